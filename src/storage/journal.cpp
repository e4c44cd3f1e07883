#include "storage/journal.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <string_view>
#include <thread>

#include "common/logger.h"
#include "common/losses.h"
#include "common/mutex.h"
#include "common/strings.h"
#include "storage/files.h"

namespace orvanta::storage {
namespace {

using Clock = std::chrono::steady_clock;

// The count estimate takes this as the average line length.
constexpr int64_t kAverageLineBytes = 250;
// A recycled entry keeps at most this much capacity per text, so that one
// burst of huge messages does not pin memory in every queue slot.
constexpr size_t kKeepCapacity = 1024;
// A recycled chunk keeps at most this much text capacity, and at most this
// many chunks are kept for reuse.
constexpr size_t kKeepChunkBytes = size_t{1} << 20;
constexpr size_t kSpareChunks = 4;
// Write failures are logged at most this often.
constexpr auto kFailureLogInterval = std::chrono::minutes(1);

// The writers below put their text at `to` and return its end; appendLine
// sizes the string once and lets them fill it.

char* putText(char* to, std::string_view s) {
  std::memcpy(to, s.data(), s.size());
  return to + s.size();
}

// `s` with each "|" as "-" and each carriage return or line feed as a
// space: a field can then neither add a column nor start a new line. The
// loop has no branch, so the compiler vectorises it.
char* putField(char* to, std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    c = c == '|' ? '-' : c;
    c = c == '\n' || c == '\r' ? ' ' : c;
    to[i] = c;
  }
  return to + s.size();
}

constexpr size_t kUuidLength = 36;

// Every byte's two hex digits, so that a byte is one two-byte copy.
constexpr std::array<char, 512> kHexPairs = [] {
  constexpr char kHex[] = "0123456789abcdef";
  std::array<char, 512> t{};
  for (int b = 0; b < 256; ++b) {
    t[2 * b] = kHex[b >> 4];
    t[2 * b + 1] = kHex[b & 0x0F];
  }
  return t;
}();

char* putUuid(char* to, const unsigned char random[16]) {
  unsigned char b[16];
  std::memcpy(b, random, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 10
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *to++ = '-';
    std::memcpy(to, &kHexPairs[2 * b[i]], 2);
    to += 2;
  }
  return to;
}

void appendLine(std::string* out, const LogEntry& e, const unsigned char random[16]) {
  char facility[24], severity[24];
  char* facilityEnd = std::to_chars(facility, facility + sizeof facility, e.Facility).ptr;
  char* severityEnd = std::to_chars(severity, severity + sizeof severity, e.Severity).ptr;
  const size_t start = out->size();
  out->resize(start + kUuidLength + e.Timestamp.size() +
              static_cast<size_t>(facilityEnd - facility) +
              static_cast<size_t>(severityEnd - severity) + e.Hostname.size() + e.Tag.size() +
              e.Message.size() + 7);
  char* p = out->data() + start;
  p = putUuid(p, random);
  *p++ = '|';
  p = putText(p, e.Timestamp);
  *p++ = '|';
  p = putText(p, std::string_view(facility, static_cast<size_t>(facilityEnd - facility)));
  *p++ = '|';
  p = putText(p, std::string_view(severity, static_cast<size_t>(severityEnd - severity)));
  *p++ = '|';
  p = putField(p, e.Hostname);
  *p++ = '|';
  p = putField(p, e.Tag);
  *p++ = '|';
  p = putField(p, e.Message);
  *p = '\n';
}

void trimCapacity(std::string* s) {
  if (s->capacity() > kKeepCapacity) std::string().swap(*s);
}

// line := id "|" timestamp "|" facility "|" severity "|" hostname "|" tag "|" message
// The message keeps any further "|". False for anything but seven fields.
bool parseLine(std::string_view line, LogEntry* e) {
  line = TrimUnicodeSpace(line);
  if (line.empty()) return false;
  std::string_view fields[7];
  for (int i = 0; i < 6; ++i) {
    size_t bar = line.find('|');
    if (bar == std::string_view::npos) return false;
    fields[i] = line.substr(0, bar);
    line.remove_prefix(bar + 1);
  }
  fields[6] = line;
  e->ID.assign(fields[0]);
  e->Timestamp.assign(fields[1]);
  e->Facility = ParseInt64Saturating(fields[2]).value_or(0);
  e->Severity = ParseInt64Saturating(fields[3]).value_or(0);
  e->Hostname.assign(fields[4]);
  e->Tag.assign(fields[5]);
  e->Message.assign(fields[6]);
  return true;
}

// "1 entry", "2 entries".
std::string entryCount(size_t n) { return fmt::format("{} {}", n, n == 1 ? "entry" : "entries"); }

// "0.4s", "42.0s", "3m5s", "2h0m7s".
std::string formatDuration(Clock::duration d) {
  double seconds = std::chrono::duration<double>(d).count();
  if (seconds < 60) return fmt::format("{:.1f}s", seconds);
  auto whole = static_cast<int64_t>(seconds);
  if (whole < 3600) return fmt::format("{}m{}s", whole / 60, whole % 60);
  return fmt::format("{}h{}m{}s", whole / 3600, whole % 3600 / 60, whole % 60);
}

// One batch of journal lines, formatted once: the writer's unit of writing,
// and of the backlog while writing fails.
struct Chunk {
  std::string text;
  std::vector<size_t> ends;  // where each line ends in `text`
  size_t first = 0;          // the first line not yet written
  size_t capacity = 0;       // lines that make the batch whole

  size_t lineStart(size_t i) const { return i == 0 ? 0 : ends[i - 1]; }
  size_t lineSize(size_t i) const { return ends[i] - lineStart(i); }
  size_t lines() const { return ends.size() - first; }
  bool full() const { return ends.size() == capacity; }
};

}  // namespace

struct Journal::Impl {
  Impl(std::string p, Mutex* m, JournalOptions o) : path(std::move(p)), mu(m), options(o) {}

  void save(std::span<const LogEntry> entries) EXCLUDES(queueMu);
  bool enqueue(std::span<const LogEntry> entries) REQUIRES(queueMu);
  void stop();

  // The writer thread and what only it calls.
  void batchWorker();
  void format(size_t n);
  Status writeOut(size_t lines, bool sync);
  Status appendLines(int fd, size_t lines);
  void markWritten(size_t bytes);
  void appended(const Status& st);
  void dropOldest();
  void noteResult(const Status& st, Clock::time_point now);
  // Entries still to come before the batch being filled is whole.
  size_t roomInBatch() const {
    if (!chunks.empty() && !chunks.back().full()) {
      return chunks.back().capacity - chunks.back().ends.size();
    }
    return kBatchSize - formatted % kBatchSize;
  }
  size_t fullLines() const {
    size_t n = 0;
    for (const Chunk& c : chunks) {
      if (c.full()) n += c.lines();
    }
    return n;
  }

  const std::string path;
  Mutex* const mu;  // the storage lock; every file operation holds it
  const JournalOptions options;

  // The hand-off from the producers to the writer. It has one producer in
  // practice (the intake loop), and the lock is held only to copy one entry
  // in or to swap the whole queue out, so it is seldom contended: a lock-free
  // queue measured no faster here, and waiting for room is simple this way.
  mutable Mutex queueMu;
  CondVar writerCv;  // entries to take, a tick asked for, or stop
  CondVar roomCv;    // the queue has room again, or stop
  CondVar tickDone;  // manual ticks: one was handled
  // The first `queued` entries of `queue` wait for the writer; the slots
  // beyond keep their strings' capacity for reuse.
  std::vector<LogEntry> queue GUARDED_BY(queueMu);
  size_t queued GUARDED_BY(queueMu) = 0;
  // A producer wakes the writer when `queued` reaches this.
  size_t wakeAt GUARDED_BY(queueMu) = kBatchSize;
  bool writerAsleep GUARDED_BY(queueMu) = false;
  bool stopping GUARDED_BY(queueMu) = false;
  bool writerDone GUARDED_BY(queueMu) = false;
  uint64_t ticksRequested GUARDED_BY(queueMu) = 0;
  uint64_t ticksDone GUARDED_BY(queueMu) = 0;

  std::atomic<uint64_t> written{0};
  std::atomic<uint64_t> bytesWritten{0};
  std::atomic<size_t> waiting{0};  // unwrittenLines, published for Backlog()

  Mutex stopMu;  // serialises Stop's join; taken before queueMu

  // State below belongs to the writer thread.
  std::vector<LogEntry> taken;  // swapped with `queue`
  std::deque<Chunk> chunks;     // lines not yet written, oldest first
  std::vector<Chunk> spare;
  uint64_t formatted = 0;  // entries taken since the start
  size_t unwrittenLines = 0;
  size_t unwrittenBytes = 0;
  std::vector<unsigned char> random;
  std::vector<iovec> iov;
  // A line that a failed write left in the file in part and that could not
  // be cut off again: its first `tornBytes` are in the file identified
  // below, and the next write to that same file completes the line.
  size_t tornBytes = 0;
  dev_t tornDev = 0;
  ino_t tornIno = 0;
  off_t tornSize = 0;
  // The file's size after the last append (-1 when unknown), for
  // options.afterAppend.
  int64_t appendedSize = -1;
  bool failing = false;
  Clock::time_point failingSince;
  Clock::time_point failureLogged;
  bool failureEverLogged = false;

  std::thread writer;
};

void Journal::Impl::save(std::span<const LogEntry> entries) {
  bool wake = false;
  {
    MutexLock lock(&queueMu);
    wake = enqueue(entries);
  }
  if (wake) writerCv.Signal();
}

// Copies `entries` into the queue, waiting for room as it fills; true when
// the writer is to be woken once the lock is let go.
bool Journal::Impl::enqueue(std::span<const LogEntry> entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (queued == kQueueCapacity && !stopping) {
      // The writer must take what is queued before more fits.
      if (writerAsleep) {
        writerAsleep = false;
        writerCv.Signal();
      }
      while (queued == kQueueCapacity && !stopping) roomCv.Wait(&queueMu);
    }
    if (stopping) {
      CountLoss(Loss::kJournalBacklogDrops, entries.size() - i);
      return false;
    }
    if (queued == queue.size()) queue.emplace_back();
    // Copy-assignment reuses the capacity that the slot's strings kept. The
    // identifier is not copied: the writer gives every entry a fresh one.
    const LogEntry& entry = entries[i];
    LogEntry& slot = queue[queued++];
    slot.Timestamp = entry.Timestamp;
    slot.Facility = entry.Facility;
    slot.Severity = entry.Severity;
    slot.Hostname = entry.Hostname;
    slot.Tag = entry.Tag;
    slot.Message = entry.Message;
  }
  if (writerAsleep && queued >= wakeAt) {
    writerAsleep = false;  // one wake-up per sleep
    return true;
  }
  return false;
}

void Journal::Impl::batchWorker() {
  auto nextTick = Clock::now() + options.tickInterval;
  while (true) {
    bool tick = false;
    bool stop = false;
    uint64_t tickTarget = 0;
    size_t n = 0;
    {
      MutexLock lock(&queueMu);
      // While writing fails, entries are still taken a batch at a time, so
      // that the queue never fills and the intake never waits for a disk
      // that is not coming back soon.
      wakeAt = failing ? kBatchSize : roomInBatch();
      while (true) {
        if (stopping) {
          stop = true;
          break;
        }
        if (options.manualTicks ? ticksRequested > ticksDone : Clock::now() >= nextTick) {
          tick = true;
          tickTarget = ticksRequested;
          break;
        }
        if (queued >= wakeAt) break;
        writerAsleep = true;
        if (options.manualTicks) {
          writerCv.Wait(&queueMu);
        } else {
          writerCv.WaitUntil(&queueMu, nextTick);
        }
        writerAsleep = false;
      }
      std::swap(queue, taken);
      n = queued;
      queued = 0;
    }
    roomCv.SignalAll();
    format(n);

    if (stop) {
      Status st = writeOut(unwrittenLines, /*sync=*/true);
      noteResult(st, Clock::now());
      if (!st.ok() && unwrittenLines > 0) {
        Logf("Journal write failed: {} ({} lost)", st.message(), entryCount(unwrittenLines));
        CountLoss(Loss::kJournalBacklogDrops, unwrittenLines);
      }
      MutexLock lock(&queueMu);
      writerDone = true;
      tickDone.SignalAll();
      return;
    }

    const Clock::time_point now = Clock::now();
    if (tick) {
      // Everything taken so far is written (or tried again, while writing
      // fails); an empty batch touches nothing.
      if (unwrittenLines > 0) appended(writeOut(unwrittenLines, false));
      // The schedule keeps its phase, counted from when this tick began: a
      // tick that came due while this one was written fires at once.
      while (nextTick <= now) nextTick += options.tickInterval;
    } else if (!failing) {
      if (size_t lines = fullLines(); lines > 0) appended(writeOut(lines, false));
    }
    if (failing) dropOldest();
    waiting.store(unwrittenLines, std::memory_order_relaxed);
    if (tick && options.manualTicks) {
      MutexLock lock(&queueMu);
      ticksDone = tickTarget;
      tickDone.SignalAll();
    }
  }
}

// Formats the `n` entries just taken into lines, identifiers included.
void Journal::Impl::format(size_t n) {
  if (n == 0) return;
  random.resize(16 * n);
  if (!FillRandom(random.data(), random.size())) {
    // Without the random source there are no identifiers; the entries are
    // still worth keeping, so they carry the nil identifier.
    std::fill(random.begin(), random.end(), 0);
  }
  for (size_t i = 0; i < n; ++i) {
    if (chunks.empty() || chunks.back().full()) {
      // Batches end at every thousandth entry since the start, so that a
      // tick that writes a batch in part does not shift the boundaries: a
      // burst of whole thousands is written as soon as it is through.
      size_t capacity = roomInBatch();
      if (spare.empty()) {
        chunks.emplace_back();
      } else {
        chunks.push_back(std::move(spare.back()));
        spare.pop_back();
      }
      chunks.back().capacity = capacity;
    }
    ++formatted;
    Chunk& c = chunks.back();
    size_t before = c.text.size();
    LogEntry& e = taken[i];
    appendLine(&c.text, e, &random[16 * i]);
    c.ends.push_back(c.text.size());
    unwrittenBytes += c.text.size() - before;
    ++unwrittenLines;
    trimCapacity(&e.Hostname);
    trimCapacity(&e.Tag);
    trimCapacity(&e.Message);
  }
}

// Appends the first `lines` unwritten lines to the journal under the storage
// lock; with `sync`, also flushes the file to disk (even with nothing to
// write, when the file exists).
Status Journal::Impl::writeOut(size_t lines, bool sync) {
  MutexLock lock(mu);
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (lines > 0 ? O_CREAT : 0);
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    if (lines == 0) return Status();
    return PathError("open", path, errno);
  }
  Status st = lines > 0 ? appendLines(fd, lines) : Status();
  if (sync && ::fsync(fd) != 0 && st.ok()) st = PathError("sync", path, errno);
  ::close(fd);  // nothing to do about a failed close
  return st;
}

// Writes the lines with as few write calls as possible (one, normally).
// When a write fails, the lines wholly written are done, the part of a line
// that reached the file is cut off again, and that line and the rest stay
// unwritten for the next attempt.
Status Journal::Impl::appendLines(int fd, size_t lines) {
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  const off_t base = known ? st.st_size : -1;
  size_t resume = 0;
  if (tornBytes > 0) {
    // Only the same file, untouched since, may have its line completed; a
    // new file starts that line afresh.
    if (known && st.st_dev == tornDev && st.st_ino == tornIno && st.st_size == tornSize) {
      resume = tornBytes;
    }
    tornBytes = 0;
  }

  iov.clear();
  size_t left = lines;
  for (const Chunk& c : chunks) {
    if (left == 0) break;
    size_t take = std::min(left, c.lines());
    for (size_t i = c.first; i < c.first + take;) {
      // One line per iovec when each line gets a write call of its own.
      size_t last = options.writeCallPerEntry ? i : c.first + take - 1;
      size_t from = c.lineStart(i) + (iov.empty() ? resume : 0);
      iov.push_back({const_cast<char*>(c.text.data()) + from, c.ends[last] - from});
      i = last + 1;
    }
    left -= take;
  }

  size_t done = 0;  // bytes appended by this call
  int err = 0;
  for (size_t idx = 0; idx < iov.size();) {
    int count = options.writeCallPerEntry
                    ? 1
                    : static_cast<int>(std::min<size_t>(iov.size() - idx, IOV_MAX));
    ssize_t n = ::writev(fd, &iov[idx], count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
    for (auto rest = static_cast<size_t>(n); rest > 0;) {
      size_t step = std::min(rest, iov[idx].iov_len);
      iov[idx].iov_base = static_cast<char*>(iov[idx].iov_base) + step;
      iov[idx].iov_len -= step;
      rest -= step;
      if (iov[idx].iov_len == 0) ++idx;
    }
  }
  markWritten(resume + done);
  appendedSize = err == 0 && known ? base + static_cast<off_t>(done) : -1;
  if (err == 0) return Status();

  if (tornBytes > 0) {
    off_t size = base + static_cast<off_t>(done);
    if (base >= 0 && ::fstat(fd, &st) == 0 && st.st_size == size &&
        ::ftruncate(fd, size - static_cast<off_t>(tornBytes)) == 0) {
      tornBytes = 0;
    } else {
      tornDev = st.st_dev;
      tornIno = st.st_ino;
      tornSize = size;
    }
  }
  return PathError("write", path, err);
}

// Marks the lines covered by the first `bytes` of the unwritten text as
// written; a line covered in part is left unwritten with its written part
// in `tornBytes`.
void Journal::Impl::markWritten(size_t bytes) {
  bytesWritten.fetch_add(bytes, std::memory_order_relaxed);
  size_t lines = 0;
  while (bytes > 0 && !chunks.empty()) {
    Chunk& c = chunks.front();
    size_t size = c.lineSize(c.first);
    if (bytes < size) {
      tornBytes = bytes;
      break;
    }
    bytes -= size;
    unwrittenBytes -= size;
    ++lines;
    if (++c.first == c.ends.size()) {
      if (spare.size() < kSpareChunks) {
        c.text.clear();
        if (c.text.capacity() > kKeepChunkBytes) std::string().swap(c.text);
        c.ends.clear();
        c.first = 0;
        spare.push_back(std::move(c));
      }
      chunks.pop_front();
    }
  }
  unwrittenLines -= lines;
  written.fetch_add(lines, std::memory_order_relaxed);
}

// Keeps the backlog within its bound by dropping its oldest lines. A line
// whose start is in the file already is kept, so that it can be completed:
// the lines after it go first.
void Journal::Impl::dropOldest() {
  size_t dropped = 0;
  while (unwrittenBytes > options.backlogBytes && !chunks.empty()) {
    size_t at = tornBytes > 0 ? 1 : 0;
    if (at >= chunks.size()) break;
    Chunk& c = chunks[at];
    unwrittenBytes -= c.lineSize(c.first);
    ++dropped;
    if (++c.first == c.ends.size()) chunks.erase(chunks.begin() + static_cast<ptrdiff_t>(at));
  }
  if (dropped == 0) return;
  unwrittenLines -= dropped;
  CountLoss(Loss::kJournalBacklogDrops, dropped);
}

// Notes the result of a write and, when it appended whole lines, tells
// options.afterAppend the file's size.
void Journal::Impl::appended(const Status& st) {
  noteResult(st, Clock::now());
  if (st.ok() && appendedSize >= 0 && options.afterAppend) options.afterAppend(appendedSize);
}

void Journal::Impl::noteResult(const Status& st, Clock::time_point now) {
  if (st.ok()) {
    if (failing) Logf("Journal written again after {}", formatDuration(now - failingSince));
    failing = false;
    return;
  }
  if (!failing) {
    failing = true;
    failingSince = now;
  }
  if (!failureEverLogged || now - failureLogged >= kFailureLogInterval) {
    Logf("Journal write failed: {} ({} waiting)", st.message(), entryCount(unwrittenLines));
    failureLogged = now;
    failureEverLogged = true;
  }
}

void Journal::Impl::stop() {
  MutexLock serial(&stopMu);
  {
    MutexLock lock(&queueMu);
    stopping = true;
  }
  writerCv.Signal();
  roomCv.SignalAll();
  if (writer.joinable()) writer.join();
}

Journal::Journal(std::string path, Mutex* mu, JournalOptions options)
    : impl_(std::make_unique<Impl>(std::move(path), mu, options)) {
  impl_->writer = std::thread([impl = impl_.get()] { impl->batchWorker(); });
}

Journal::~Journal() { impl_->stop(); }

void Journal::Save(const LogEntry& entry) { impl_->save(std::span(&entry, 1)); }

void Journal::SaveAll(std::span<const LogEntry> entries) { impl_->save(entries); }

void Journal::Stop() { impl_->stop(); }

uint64_t Journal::Written() const { return impl_->written.load(std::memory_order_relaxed); }

size_t Journal::Backlog() const { return impl_->waiting.load(std::memory_order_relaxed); }

uint64_t Journal::BytesWritten() const {
  return impl_->bytesWritten.load(std::memory_order_relaxed);
}

bool Journal::Running() const {
  MutexLock lock(&impl_->queueMu);
  return !impl_->writerDone;
}

void Journal::TickForTesting() {
  MutexLock lock(&impl_->queueMu);
  uint64_t target = ++impl_->ticksRequested;
  impl_->writerAsleep = false;
  impl_->writerCv.Signal();
  while (impl_->ticksDone < target && !impl_->writerDone) impl_->tickDone.Wait(&impl_->queueMu);
}

size_t Journal::Queued() const {
  MutexLock lock(&impl_->queueMu);
  return impl_->queued;
}

StatusOr<std::vector<LogEntry>> Journal::GetRecentLogs(int64_t limit) {
  std::string chunk;
  int64_t offset = 0;
  {
    MutexLock lock(impl_->mu);
    const std::string& path = impl_->path;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return std::vector<LogEntry>();
      return PathError("open", path, errno);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      Status s = PathError("stat", path, errno);
      ::close(fd);
      return s;
    }
    int64_t size = st.st_size;
    int64_t want = std::min(size, kReadChunk);
    offset = size - want;
    chunk.resize(static_cast<size_t>(want));
    size_t got = 0;
    while (got < chunk.size()) {
      ssize_t n =
          ::pread(fd, chunk.data() + got, chunk.size() - got, offset + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Status s = PathError("read", path, errno);
        ::close(fd);
        return s;
      }
      if (n == 0) break;  // the file shrank meanwhile: use what is there
      got += static_cast<size_t>(n);
    }
    chunk.resize(got);
    ::close(fd);
  }

  // Walk the lines from the end. When the chunk starts inside the file, its
  // first piece may be the tail of an older line and is never used.
  std::vector<LogEntry> out;
  if (limit <= 0) return out;
  std::string_view data = chunk;
  size_t end = data.size();
  while (true) {
    size_t nl = end == 0 ? std::string_view::npos : data.rfind('\n', end - 1);
    bool first = nl == std::string_view::npos;
    size_t start = first ? 0 : nl + 1;
    LogEntry e;
    if (!(first && offset > 0) && parseLine(data.substr(start, end - start), &e)) {
      out.push_back(std::move(e));
      if (static_cast<int64_t>(out.size()) == limit) break;
    }
    if (first) break;
    end = nl;
  }
  return out;
}

int64_t Journal::GetTotalLogsCount() {
  MutexLock lock(impl_->mu);
  struct stat st;
  if (::stat(impl_->path.c_str(), &st) != 0) return 0;
  return st.st_size / kAverageLineBytes;
}

std::string Journal::GetLogSizeHuman() {
  MutexLock lock(impl_->mu);
  struct stat st;
  bool exists = ::stat(impl_->path.c_str(), &st) == 0;
  return JournalSizeHuman(exists ? std::optional<int64_t>(st.st_size) : std::nullopt);
}

std::string FormatHumanSize(int64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double size = static_cast<double>(bytes);
  size_t unit = 0;
  while (size >= 1024 && unit + 1 < std::size(kUnits)) {
    size /= 1024;
    ++unit;
  }
  return fmt::format("{:.2f} {}", size, kUnits[unit]);
}

std::string JournalSizeHuman(std::optional<int64_t> bytes) {
  return bytes ? FormatHumanSize(*bytes) : "0 B";
}

std::string FormatUuidV4(const unsigned char random[16]) {
  std::string out(kUuidLength, '\0');
  putUuid(out.data(), random);
  return out;
}

}  // namespace orvanta::storage
