#include "history/query.h"

#include <fcntl.h>
#include <hs/hs.h>
#include <re2/re2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

#include "common/logger.h"
#include "common/mutex.h"
#include "common/strings.h"
#include "history/journal_line.h"
#include "history/times.h"
#include "storage/files.h"

namespace orvanta::history {
namespace {

constexpr size_t kBoundaryWindow = 64 << 10;
// The niceness of the threads that scan beyond a search's first piece.
constexpr int kHelperNice = 10;

inline char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Whether `hay` holds `needle` (already folded), ASCII case ignored.
bool containsFolded(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  if (hay.size() < needle.size()) return false;
  const char first = needle[0];
  const char upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 32) : first;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    if (hay[i] != first && hay[i] != upper) continue;
    size_t k = 1;
    while (k < needle.size() && fold(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

ssize_t preadFull(int fd, char* p, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, p + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// The largest p <= pos where a line starts (0, or just after a line feed).
uint64_t lineStartAtOrBefore(int fd, uint64_t pos) {
  char buf[kBoundaryWindow];
  while (pos > 0) {
    uint64_t from = pos > sizeof buf ? pos - sizeof buf : 0;
    ssize_t n = preadFull(fd, buf, static_cast<size_t>(pos - from), from);
    if (n <= 0) return 0;
    const void* nl = ::memrchr(buf, '\n', static_cast<size_t>(n));
    if (nl != nullptr) return from + static_cast<uint64_t>(static_cast<const char*>(nl) - buf) + 1;
    pos = from;
  }
  return 0;
}

// The smallest p >= pos where a line starts, or `end`.
uint64_t lineStartAtOrAfter(int fd, uint64_t pos, uint64_t end) {
  if (pos == 0) return 0;
  char buf[kBoundaryWindow];
  uint64_t at = pos - 1;  // a line starts at pos when the byte before it ends one
  while (at < end) {
    ssize_t n =
        preadFull(fd, buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, end - at)), at);
    if (n <= 0) return end;
    const void* nl = std::memchr(buf, '\n', static_cast<size_t>(n));
    if (nl != nullptr) return at + static_cast<uint64_t>(static_cast<const char*>(nl) - buf) + 1;
    at += static_cast<uint64_t>(n);
  }
  return end;
}

// The entry of a journal line as the journal reader gives it.
bool parseEntry(std::string_view line, LogEntry* e) {
  JournalFields f;
  if (!SplitJournalLine(line, &f)) return false;
  e->ID.assign(f.id);
  e->Timestamp.assign(f.timestamp);
  e->Facility = NumberField(f.facility);
  e->Severity = NumberField(f.severity);
  e->Hostname.assign(f.hostname);
  e->Tag.assign(f.tag);
  e->Message.assign(f.message);
  return true;
}

}  // namespace

// ---- Matcher ----

struct Matcher::Compiled {
  std::string q;  // folded
  std::string tag;
  std::unique_ptr<RE2> re;
  // A literal every passing line holds (the text query, or the id), which
  // Hyperscan finds far faster than lines can be split.
  hs_database_t* needle = nullptr;
  std::vector<uint32_t> trigrams;  // of q
  std::vector<uint32_t> numbers;   // number 5-grams of q
  uint16_t severities = 0;         // the severity bits a passing entry may have
  // Whether the filter passes all severities outside 0 to 7 or none, so
  // that the entries under their shared bit pass or fail alike.
  bool otherSeveritiesAlike = false;
  // Whether only time, host and severity matter (see CountFrame).
  bool countable = false;

  ~Compiled() {
    if (needle != nullptr) hs_free_database(needle);
  }
};

Matcher::Matcher(Filter filter) : filter_(std::move(filter)), compiled_(new Compiled) {}
Matcher::~Matcher() = default;

StatusOr<std::shared_ptr<const Matcher>> Matcher::Compile(const Filter& filter) {
  std::shared_ptr<Matcher> m(new Matcher(filter));
  Compiled& c = *m->compiled_;
  c.q = AsciiLower(filter.q);
  c.tag = AsciiLower(filter.tag);
  if (!filter.re.empty()) {
    RE2::Options options;
    options.set_log_errors(false);
    c.re = std::make_unique<RE2>(filter.re, options);
    if (!c.re->ok()) return Status::InvalidArgument(c.re->error());
  }
  for (size_t i = 0; i + 3 <= c.q.size(); ++i) c.trigrams.push_back(TrigramBit(&c.q[i]));
  ForEachNumberGram(c.q, [&](uint32_t bit) { c.numbers.push_back(bit); });
  for (int64_t s = 0; s <= 8; ++s) {
    bool any = s < 8 ? filter.severityMin <= s && s <= filter.severityMax
                     : filter.severityMin < 0 || filter.severityMax > 7;
    if (any) c.severities |= static_cast<uint16_t>(1u << s);
  }
  c.otherSeveritiesAlike = filter.severityMin > filter.severityMax ||
                           (filter.severityMin >= 0 && filter.severityMax <= 7) ||
                           (filter.severityMin == INT64_MIN && filter.severityMax == INT64_MAX);
  c.countable = filter.q.empty() && filter.re.empty() && filter.tag.empty() && filter.id.empty();
  // The most selective literal that every passing line holds: the id, the
  // text, or the host between its field separators.
  std::string literal = filter.id;
  if (literal.empty() && filter.q.size() >= 3) literal = filter.q;
  if (literal.empty() && !filter.host.empty()) literal = "|" + filter.host + "|";
  if (literal.empty()) literal = filter.q;
  if (!literal.empty()) {
    hs_compile_error_t* err = nullptr;
    unsigned flags = filter.id.empty() ? HS_FLAG_CASELESS : 0;
    if (hs_compile_lit(literal.data(), flags, literal.size(), HS_MODE_BLOCK, nullptr, &c.needle,
                       &err) != HS_SUCCESS) {
      // Lines are then tested one by one, which gives the same result.
      hs_free_compile_error(err);
      c.needle = nullptr;
    }
  }
  return std::shared_ptr<const Matcher>(std::move(m));
}

bool Matcher::Matches(std::string_view line) const {
  const Compiled& c = *compiled_;
  JournalFields f;
  if (!SplitJournalLine(TrimUnicodeSpace(line), &f)) return false;
  if (!filter_.id.empty() && f.id != filter_.id) return false;
  if (filter_.severityMin != INT64_MIN || filter_.severityMax != INT64_MAX) {
    int64_t s = NumberField(f.severity);
    if (s < filter_.severityMin || s > filter_.severityMax) return false;
  }
  if (!filter_.host.empty() && !EqualsIgnoreCase(f.hostname, filter_.host)) return false;
  if (!c.tag.empty() && !containsFolded(f.tag, c.tag)) return false;
  if (filter_.from || filter_.to) {
    std::optional<int64_t> t = ParseRfc3339(f.timestamp);
    if (!t || (filter_.from && *t < *filter_.from) || (filter_.to && *t > *filter_.to)) {
      return false;
    }
  }
  if (!c.q.empty() && !containsFolded(f.message, c.q) && !containsFolded(f.hostname, c.q) &&
      !containsFolded(f.tag, c.q)) {
    return false;
  }
  if (c.re && !RE2::PartialMatch(f.message, *c.re)) return false;
  return true;
}

namespace {

// Indexes of the segment's names that a filter value admits; empty optional
// when the segment cannot tell (its list is incomplete, or no filter).
std::optional<std::vector<size_t>> admittedNames(const std::vector<std::string>& names,
                                                 bool complete, std::string_view value,
                                                 bool substring) {
  if (value.empty() || !complete) return std::nullopt;
  std::vector<size_t> out;
  std::string folded = AsciiLower(value);
  for (size_t i = 0; i < names.size(); ++i) {
    if (substring ? containsFolded(names[i], folded) : EqualsIgnoreCase(names[i], value)) {
      out.push_back(i);
    }
  }
  return out;
}

bool anyBit(const BitsView& bits, const std::vector<size_t>& indexes) {
  for (size_t i : indexes) {
    if (bits.Test(i)) return true;
  }
  return false;
}

bool timesOverlap(int64_t min, int64_t max, const Filter& f) {
  if (!f.from && !f.to) return true;
  if (min > max) return false;  // no entry with a readable time
  return !(f.from && max < *f.from) && !(f.to && min > *f.to);
}

}  // namespace

bool Matcher::MayMatch(const SegmentSummary& s) const {
  if (!timesOverlap(s.minTime, s.maxTime, filter_)) return false;
  if ((s.severities & compiled_->severities) == 0 && s.entries > 0) return false;
  auto hosts = admittedNames(s.hosts, s.hostsComplete, filter_.host, false);
  if (hosts && hosts->empty()) return false;
  auto tags = admittedNames(s.tags, s.tagsComplete, filter_.tag, true);
  if (tags && tags->empty()) return false;
  return true;
}

bool Matcher::MayMatch(const SegmentSummary& s, const FrameInfo& f) const {
  if (!timesOverlap(f.minTime, f.maxTime, filter_)) return false;
  if ((f.severities & compiled_->severities) == 0) return false;
  for (uint32_t bit : compiled_->trigrams) {
    if (!f.trigramBits.Test(bit)) return false;
  }
  for (uint32_t bit : compiled_->numbers) {
    if (!f.numberBits.Test(bit)) return false;
  }
  auto hosts = admittedNames(s.hosts, s.hostsComplete, filter_.host, false);
  if (hosts && !anyBit(f.hostBits, *hosts)) return false;
  auto tags = admittedNames(s.tags, s.tagsComplete, filter_.tag, true);
  if (tags && !anyBit(f.tagBits, *tags)) return false;
  return true;
}

bool Matcher::CountFrame(const SegmentSummary& s, const FrameInfo& f, const BucketLayout& layout,
                         std::map<int64_t, int64_t>* perMinute) const {
  const Compiled& c = *compiled_;
  if (!c.countable || !f.hasCounts) return false;
  if ((f.severities >> kOtherSeverityBit & 1) != 0 && !c.otherSeveritiesAlike) return false;
  // The host rows know nothing of severities, the severity rows nothing of
  // hosts.
  const bool bySeverity = (f.severities & ~c.severities) != 0;
  const bool byHost = !filter_.host.empty();
  if (byHost && bySeverity) return false;
  size_t host = 0;
  if (byHost) {
    if (!s.hostsComplete) return false;
    // Names are distinct without regard to case: at most one is admitted.
    std::optional<std::vector<size_t>> hosts = admittedNames(s.hosts, true, filter_.host, false);
    if (hosts->empty()) return true;
    host = hosts->front();
  }
  const MinuteCountsView& rows = byHost ? f.hostCounts : f.severityCounts;
  // Whether each row of passing entries can be placed, then placing them.
  auto visit = [&](bool add) {
    for (size_t i = 0; i < rows.rows; ++i) {
      MinuteCount r = rows[i];
      if (byHost ? r.key != host : (c.severities >> r.key & 1) == 0) continue;
      int64_t first = r.minute * 60, last = first + 59;
      if ((filter_.from && last < *filter_.from) || (filter_.to && first > *filter_.to)) continue;
      if (add) {
        (*perMinute)[r.minute] += r.count;
      } else if ((filter_.from && first < *filter_.from) || (filter_.to && last > *filter_.to) ||
                 !layout.HoldsMinute(r.minute)) {
        return false;
      }
    }
    return true;
  };
  if (!visit(false)) return false;
  visit(true);
  return true;
}

// ---- Cursors ----

std::string EncodeCursor(const Position& p) { return p.source + "." + std::to_string(p.offset); }

std::optional<Position> DecodeCursor(std::string_view text) {
  size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::optional<int64_t> offset = ParseInt64(text.substr(dot + 1));
  if (!offset || *offset < 0 || text[dot + 1] == '+' || text[dot + 1] == '-') return std::nullopt;
  return Position{std::string(text.substr(0, dot)), static_cast<uint64_t>(*offset)};
}

// ---- Scanner ----

namespace {

struct Source {
  std::shared_ptr<const SegmentRef> ref;  // null for the active file
  std::string id;
  bool compressed = false;
  int fd = -1;
  uint64_t end = 0;  // plain: the end of the last whole line; compressed: the text's size
  std::shared_ptr<const SegmentIndex> index;
  bool opened = false, exhausted = false;
  // Lines whose offsets lie in [lo, hi) are given.
  uint64_t lo = 0, hi = UINT64_MAX;
  // Planning: plain files by offset, compressed ones by frame.
  uint64_t planPos = 0;
  size_t planFrame = 0;
};

struct Task {
  Source* source = nullptr;
  std::optional<FrameInfo> frame;  // compressed (its offsets only are used)
  uint64_t begin = 0, end = 0;     // plain
  std::vector<Hit> hits;
  Status error;
  bool claimed = false, done = false;
};

}  // namespace

struct Scanner::Impl {
  Impl(std::shared_ptr<const Catalogue> c, std::shared_ptr<const Matcher> m, ScanOptions o)
      : catalogue(std::move(c)), matcher(std::move(m)), options(std::move(o)) {}
  ~Impl();

  struct Worker {
    explicit Worker(const Matcher& m) {
      if (m.compiled_->needle != nullptr) hs_alloc_scratch(m.compiled_->needle, &scratch);
    }
    ~Worker() {
      if (scratch != nullptr) hs_free_scratch(scratch);
    }
    FrameReader frames;
    hs_scratch_t* scratch = nullptr;
    std::string text;
    std::vector<std::pair<size_t, size_t>> lines;
  };

  void setUp();
  void openSource(Source* s);
  bool plan(Task* t);
  bool planPiece(Source* s, Task* t);
  void run(Task* t, Worker* w);
  void helperLoop();
  // The first task of the window that no thread has taken yet, or null.
  std::shared_ptr<Task> firstUnclaimed() REQUIRES(mu);
  void startHelpers();
  std::optional<End> stopped() const;

  std::shared_ptr<const Catalogue> catalogue;
  std::shared_ptr<const Matcher> matcher;
  ScanOptions options;
  std::vector<Source> sources;  // in scan order
  size_t planSource = 0;
  bool planDone = false;
  std::unique_ptr<Worker> own;
  std::shared_ptr<Task> current;
  size_t currentHit = 0;
  std::atomic<uint64_t> bytes{0};
  std::map<int64_t, int64_t> minuteCounts;  // by the caller's thread, when planning

  // Also guards the claimed and done flags of the tasks in the window.
  Mutex mu;
  CondVar cv;
  std::deque<std::shared_ptr<Task>> window GUARDED_BY(mu);
  bool stopping GUARDED_BY(mu) = false;
  std::vector<std::thread> helpers;
};

Scanner::Impl::~Impl() {
  {
    MutexLock lock(&mu);
    stopping = true;
  }
  cv.SignalAll();
  for (std::thread& t : helpers) t.join();
  for (Source& s : sources) {
    if (s.fd >= 0) ::close(s.fd);
  }
}

void Scanner::Impl::setUp() {
  own = std::make_unique<Worker>(*matcher);
  Source active;
  active.fd = ::open(catalogue->activePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (active.fd >= 0) {
    char buf[512];
    ssize_t n = ::pread(active.fd, buf, sizeof buf, 0);
    std::string_view head(buf, n > 0 ? static_cast<size_t>(n) : 0);
    active.id = std::string(head.substr(0, std::min(head.find('|'), head.find('\n'))));
    struct stat st;
    uint64_t size = ::fstat(active.fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // Only whole lines: the writer may be in the middle of a batch.
    active.end = lineStartAtOrBefore(active.fd, size);
  }
  for (const auto& ref : catalogue->closed) {
    Source s;
    s.ref = ref;
    s.id = ref->summary.firstId;
    sources.push_back(std::move(s));
  }
  sources.push_back(std::move(active));  // oldest first, the active file last
  if (!options.forward) std::reverse(sources.begin(), sources.end());

  if (options.start) {
    auto it = std::find_if(sources.begin(), sources.end(),
                           [&](const Source& s) { return s.id == options.start->source; });
    if (it == sources.end()) {
      // The source is gone (retention deleted it, and with it everything
      // older), or the cursor names none.
      planDone = true;
      return;
    }
    planSource = static_cast<size_t>(it - sources.begin());
    if (options.forward) {
      it->lo = options.start->offset + 1;
    } else {
      it->hi = options.start->offset;
    }
  }
}

void Scanner::Impl::openSource(Source* s) {
  s->opened = true;
  if (!s->ref) {  // the active file, opened by setUp
    s->exhausted = s->fd < 0 || s->end == 0;
    return;
  }
  const SegmentRef& ref = *s->ref;
  if (!ref.compressed) {
    s->fd = ::open(ref.logPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (s->fd >= 0) {
      struct stat st;
      s->end = ::fstat(s->fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
      s->exhausted = s->end == 0;
      return;
    }
    // Compressed meanwhile: read the compressed twin.
  }
  StatusOr<SegmentIndex> index =
      ReadIndexFile(ref.idxPath, false, options.countFromIndex != nullptr);
  if (!index.ok()) {
    s->exhausted = true;
    struct stat st;
    if (::stat(ref.zstPath.c_str(), &st) == 0 || errno != ENOENT) {
      Logf("History: skipping {}: {}", ref.zstPath, index.message());
    }
    return;  // deleted by retention meanwhile
  }
  if (!matcher->MayMatch(index->summary)) {
    s->exhausted = true;
    return;
  }
  s->fd = ::open(ref.zstPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (s->fd < 0) {
    s->exhausted = true;
    return;
  }
  s->compressed = true;
  s->end = index->summary.rawSize;
  s->index = std::make_shared<const SegmentIndex>(std::move(*index));
  s->planFrame = options.forward ? 0 : s->index->frames.size();
}

bool Scanner::Impl::planPiece(Source* s, Task* t) {
  if (!s->opened) {
    if (s->ref && s->ref->compressed && !matcher->MayMatch(s->ref->summary)) {
      s->opened = s->exhausted = true;
      return false;
    }
    openSource(s);
    if (s->exhausted) return false;
    if (!s->compressed) {
      if (options.forward) {
        s->planPos = s->lo == 0 ? 0 : lineStartAtOrAfter(s->fd, s->lo, s->end);
      } else {
        s->planPos = s->hi >= s->end ? s->end : lineStartAtOrAfter(s->fd, s->hi, s->end);
      }
    }
  }
  if (s->exhausted) return false;
  t->source = s;
  if (s->compressed) {
    const std::vector<FrameInfo>& frames = s->index->frames;
    while (options.forward ? s->planFrame < frames.size() : s->planFrame > 0) {
      const FrameInfo& f = options.forward ? frames[s->planFrame++] : frames[--s->planFrame];
      if (f.rawOffset >= s->hi || f.rawOffset + f.rawSize <= s->lo) continue;
      if (!matcher->MayMatch(s->index->summary, f)) continue;
      if (options.countFromIndex != nullptr && f.rawOffset >= s->lo &&
          f.rawOffset + f.rawSize <= s->hi &&
          matcher->CountFrame(s->index->summary, f, *options.countFromIndex, &minuteCounts)) {
        continue;
      }
      t->frame = f;
      return true;
    }
    // Planned whole; the index's views die with the next index read.
    s->exhausted = true;
    s->index.reset();
    return false;
  }
  if (options.forward) {
    if (s->planPos >= s->end) {
      s->exhausted = true;
      return false;
    }
    t->begin = s->planPos;
    t->end = s->planPos + kFrameBytes >= s->end
                 ? s->end
                 : lineStartAtOrAfter(s->fd, s->planPos + kFrameBytes, s->end);
    s->planPos = t->end;
  } else {
    if (s->planPos == 0) {
      s->exhausted = true;
      return false;
    }
    t->end = s->planPos;
    t->begin = t->end <= kFrameBytes ? 0 : lineStartAtOrBefore(s->fd, t->end - kFrameBytes);
    s->planPos = t->begin;
  }
  return true;
}

bool Scanner::Impl::plan(Task* t) {
  while (!planDone && planSource < sources.size()) {
    if (planPiece(&sources[planSource], t)) return true;
    ++planSource;
  }
  planDone = true;
  return false;
}

void Scanner::Impl::run(Task* t, Worker* w) {
  Source& s = *t->source;
  uint64_t base;
  if (t->frame) {
    t->error = w->frames.Read(s.fd, *t->frame, &w->text);
    if (!t->error.ok()) return;
    base = t->frame->rawOffset;
  } else {
    w->text.resize(t->end - t->begin);
    ssize_t n = preadFull(s.fd, w->text.data(), w->text.size(), t->begin);
    if (n < 0) {
      t->error = Status::Unavailable("read journal: " + ErrnoText(errno));
      return;
    }
    w->text.resize(static_cast<size_t>(n));
    base = t->begin;
  }
  bytes.fetch_add(w->text.size(), std::memory_order_relaxed);
  std::string_view text = w->text;

  // The candidate lines, as [start, end) in `text`.
  auto& lines = w->lines;
  lines.clear();
  if (hs_database_t* db = matcher->compiled_->needle) {
    struct Ctx {
      std::string_view text;
      std::vector<std::pair<size_t, size_t>>* lines;
      size_t lineEnd = 0;
    } ctx{text, &lines};
    hs_scan(
        db, text.data(), static_cast<unsigned>(text.size()), 0, w->scratch,
        [](unsigned, unsigned long long, unsigned long long to, unsigned, void* p) -> int {
          auto* c = static_cast<Ctx*>(p);
          if (to <= c->lineEnd && !c->lines->empty()) return 0;  // the same line again
          size_t from = c->lines->empty() ? 0 : c->lineEnd + 1;
          const void* nl = ::memrchr(c->text.data() + from, '\n', static_cast<size_t>(to) - from);
          size_t start =
              nl == nullptr
                  ? from
                  : static_cast<size_t>(static_cast<const char*>(nl) - c->text.data()) + 1;
          const void* e = std::memchr(c->text.data() + to, '\n', c->text.size() - to);
          c->lineEnd = e == nullptr
                           ? c->text.size()
                           : static_cast<size_t>(static_cast<const char*>(e) - c->text.data());
          c->lines->emplace_back(start, c->lineEnd);
          return 0;
        },
        &ctx);
  } else {
    size_t pos = 0;
    while (pos < text.size()) {
      const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
      size_t end = nl == nullptr ? text.size()
                                 : static_cast<size_t>(static_cast<const char*>(nl) - text.data());
      lines.emplace_back(pos, end);
      pos = end + 1;
    }
  }

  for (auto [start, end] : lines) {
    uint64_t offset = base + start;
    if (offset < s.lo || offset >= s.hi) continue;
    std::string_view line = text.substr(start, end - start);
    if (!matcher->Matches(line)) continue;
    Hit hit;
    if (!options.timesOnly) hit.position = Position{s.id, offset};
    std::string_view trimmed = TrimUnicodeSpace(line);
    JournalFields f;
    SplitJournalLine(trimmed, &f);
    hit.time = ParseRfc3339(f.timestamp);
    if (!options.timesOnly) parseEntry(trimmed, &hit.entry);
    t->hits.push_back(std::move(hit));
  }
  if (!options.forward) std::reverse(t->hits.begin(), t->hits.end());
}

void Scanner::Impl::helperLoop() {
  Worker w(*matcher);
  while (true) {
    std::shared_ptr<Task> task;
    {
      MutexLock lock(&mu);
      while (!stopping && (task = firstUnclaimed()) == nullptr) cv.Wait(&mu);
      if (stopping) return;
      task->claimed = true;
    }
    if (!stopped()) run(task.get(), &w);
    {
      MutexLock lock(&mu);
      task->done = true;
    }
    cv.SignalAll();
  }
}

std::shared_ptr<Task> Scanner::Impl::firstUnclaimed() {
  for (const auto& t : window) {
    if (!t->claimed) return t;
  }
  return nullptr;
}

void Scanner::Impl::startHelpers() {
  for (int i = 0; i < std::max(1, options.threads); ++i) {
    helpers.emplace_back([this] {
      // Bulk scanning yields the processor to intake and to the web
      // server: a long search must not slow the collector down.
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kHelperNice);
      helperLoop();
    });
  }
}

std::optional<Scanner::End> Scanner::Impl::stopped() const {
  if (options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed)) {
    return End::kCancelled;
  }
  if (options.deadline != std::chrono::steady_clock::time_point::max() &&
      std::chrono::steady_clock::now() >= options.deadline) {
    return End::kDeadline;
  }
  return std::nullopt;
}

Scanner::Scanner(std::shared_ptr<const Catalogue> sources, std::shared_ptr<const Matcher> matcher,
                 ScanOptions options)
    : impl_(std::make_unique<Impl>(std::move(sources), std::move(matcher), std::move(options))) {
  impl_->setUp();
}

Scanner::Scanner(const History& history, std::shared_ptr<const Matcher> matcher,
                 ScanOptions options) {
  while (true) {
    std::shared_ptr<const Catalogue> sources = history.Sources();
    impl_ = std::make_unique<Impl>(sources, matcher, options);
    impl_->setUp();
    // A rotation renames the active file and publishes its segment under
    // the history's lock: an unchanged catalogue means the active file
    // opened is the one it goes with.
    if (history.Sources() == sources) return;
  }
}

Scanner::~Scanner() = default;

uint64_t Scanner::bytesRead() const { return impl_->bytes.load(); }

const std::map<int64_t, int64_t>& Scanner::minuteCounts() const { return impl_->minuteCounts; }

bool Scanner::Next(Hit* hit) {
  Impl& i = *impl_;
  if (end_ != End::kNone) return false;
  while (true) {
    if (i.current && i.currentHit < i.current->hits.size()) {
      *hit = std::move(i.current->hits[i.currentHit++]);
      return true;
    }
    bool first = false;
    {
      MutexLock lock(&i.mu);
      first = !i.current && i.helpers.empty() && i.window.empty();
    }
    i.current.reset();
    if (std::optional<End> why = i.stopped()) {
      end_ = *why;
      return false;
    }
    // Keep the helpers busy ahead of the caller; until the first piece has
    // been read, work alone (a recent hit may end the search there).
    size_t ahead = i.helpers.empty() ? 1 : static_cast<size_t>(2 * i.options.threads);
    if (!first && i.helpers.empty()) {
      i.startHelpers();
      ahead = static_cast<size_t>(2 * i.options.threads);
    }
    while (true) {
      {
        MutexLock lock(&i.mu);
        if (i.window.size() >= ahead) break;
      }
      auto task = std::make_shared<Task>();
      if (!i.plan(task.get())) break;
      {
        MutexLock lock(&i.mu);
        i.window.push_back(std::move(task));
      }
      i.cv.SignalAll();
    }
    std::shared_ptr<Task> task;
    bool runHere = false;
    {
      MutexLock lock(&i.mu);
      if (i.window.empty()) {
        end_ = End::kDone;
        return false;
      }
      task = i.window.front();
      runHere = !task->claimed && i.helpers.empty();
      if (runHere) {
        task->claimed = true;
      } else {
        while (!task->done) i.cv.Wait(&i.mu);
        i.window.pop_front();
      }
    }
    if (runHere) {
      // Only this thread takes tasks out of the window: it is still first.
      i.run(task.get(), i.own.get());
      MutexLock lock(&i.mu);
      task->done = true;
      i.window.pop_front();
    }
    if (!task->error.ok()) {
      end_ = End::kError;
      error_ = task->error;
      return false;
    }
    i.current = std::move(task);
    i.currentHit = 0;
  }
}

BucketLayout BucketLayout::For(const Filter& f, int64_t buckets) {
  BucketLayout l;
  l.fixed = f.from && f.to;
  if (l.fixed) {
    l.from = *f.from;
    l.width = std::max<int64_t>(1, (*f.to - *f.from + buckets) / buckets);
  }
  return l;
}

bool BucketLayout::HoldsMinute(int64_t m) const {
  // Without both bounds, buckets are whole minutes and entries are placed
  // by their minute anyway.
  if (!fixed) return true;
  int64_t first = m * 60 - from;
  return first >= 0 && first / width == (first + 59) / width;
}

Histogram CountPerBucket(Scanner* scanner, const Filter& f, int64_t buckets) {
  // With both bounds given the buckets are known at once; otherwise they
  // follow the times found, counted per minute meanwhile. Entries whose time
  // does not read, or lies before 1970 (a device without a clock), stay out
  // of a range that the data decides.
  const BucketLayout layout = BucketLayout::For(f, buckets);
  bool fixed = layout.fixed;
  int64_t from = layout.from, to = fixed ? *f.to : 0;
  int64_t width = layout.width;
  std::vector<int64_t> counts(fixed ? static_cast<size_t>(buckets) : 0);
  std::map<int64_t, int64_t> perMinute;
  // Neighbouring entries mostly share their minute.
  int64_t minute = INT64_MIN, inMinute = 0;
  int64_t total = 0;
  Hit hit;
  while (scanner->Next(&hit)) {
    if (!hit.time) continue;
    int64_t t = *hit.time;
    if (fixed) {
      size_t i = static_cast<size_t>((t - from) / width);
      if (i < counts.size()) ++counts[i];
      ++total;
    } else if (t >= 0 && (!f.from || t >= *f.from) && (!f.to || t <= *f.to)) {
      if (t / 60 != minute) {
        if (inMinute > 0) perMinute[minute] += inMinute;
        minute = t / 60;
        inMinute = 0;
      }
      ++inMinute;
      ++total;
    }
  }
  if (inMinute > 0) perMinute[minute] += inMinute;
  // What the segments' indexes counted: minutes wholly inside the range
  // and inside one bucket.
  for (const auto& [m, n] : scanner->minuteCounts()) {
    if (fixed) {
      size_t i = static_cast<size_t>((m * 60 - from) / width);
      if (i < counts.size()) counts[i] += n;
      total += n;
    } else if (m >= 0) {
      perMinute[m] += n;
      total += n;
    }
  }
  if (!fixed) {
    if (perMinute.empty()) {
      from = f.from.value_or(f.to.value_or(0));
      to = f.to.value_or(from);
    } else {
      from = f.from.value_or(perMinute.begin()->first * 60);
      to = f.to.value_or(perMinute.rbegin()->first * 60 + 59);
    }
    int64_t span = to - from + 1;
    width = std::max<int64_t>(60, (span + buckets - 1) / buckets);
    width = (width + 59) / 60 * 60;
    counts.assign(static_cast<size_t>((span + width - 1) / width), 0);
    for (const auto& [minute, count] : perMinute) {
      size_t i = static_cast<size_t>(std::max<int64_t>(0, minute * 60 - from) / width);
      counts[std::min(i, counts.size() - 1)] += count;
    }
  }

  return Histogram{from, to, width, total, std::move(counts)};
}

}  // namespace orvanta::history
