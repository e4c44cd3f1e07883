/*
 * Keeps the journal as one active file plus closed segments and runs their lifecycle. Rotate
 * renames a full active file to a name built from a time key and publishes a new Catalogue under
 * mu; an upkeep thread then compresses plain segments to .zst with an index and deletes the oldest
 * segments by age, total bytes and free disk space. Readers take a Catalogue snapshot through
 * Sources and keep it while later edits build replacements by copy-on-write. At start recover
 * scans the directory, completes or undoes interrupted compressions and rebuilds the catalogue
 * with its name-to-key map.
 */
#include "history/history.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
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

// Wall-clock seconds; the default for options.now, which the options may replace.
int64_t systemNow() { return static_cast<int64_t>(::time(nullptr)); }

// The parts of a segment's name "<stem>-<YYYYMMDDTHHMMSSZ>[-<n>]".
struct NameKey {
  int64_t time = 0;
  // 1 stands for a name without a "-<n>" suffix, so "stem-<time>" sorts before "stem-<time>-2".
  int64_t n = 1;
  bool operator<(const NameKey& o) const { return time != o.time ? time < o.time : n < o.n; }
};

// The two temporary kinds are leftovers that recover deletes.
enum class FileKind { kLog, kZst, kZstTmp, kIdx, kIdxTmp };

struct FileName {
  std::string name;  // the segment's name
  NameKey key;
  FileKind kind;
};

// fsync on the directory makes renames and unlinks inside it durable; a failure is ignored.
void syncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The id and the time of the first line of a plain journal file.
void readFirstLine(const std::string& path, std::string* id, std::optional<int64_t>* time) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // Only the first 512 bytes are read, so a longer first line is parsed cut short.
  char buf[512];
  ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  ::close(fd);
  if (n <= 0) return;
  std::string_view line(buf, static_cast<size_t>(n));
  line = line.substr(0, line.find('\n'));
  JournalFields f;
  // When the line does not split, the id is the text before the first '|' and the time stays
  // unset.
  if (SplitJournalLine(line, &f)) {
    *id = std::string(f.id);
    *time = ParseRfc3339(f.timestamp);
  } else {
    *id = std::string(line.substr(0, line.find('|')));
  }
}

// Ends the file at `path` with a line feed when a crash cut its last line
// short, so that the next line appended stays a line of its own. The torn
// line itself stays as it is.
void endTornLine(const std::string& path) {
  // O_APPEND puts the line feed at the current end of the file.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  // Starts as a line feed so that an empty or unreadable file writes nothing.
  char last = '\n';
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 &&
      last != '\n') {
    if (::write(fd, "\n", 1) == 1) {
      Logf("History: ended the torn last line of {}", path);
    } else {
      Logf("History: cannot end the torn last line of {}: {}", path, ErrnoText(errno));
    }
  }
  ::close(fd);
}

int64_t fileSize(const std::string& path) {
  struct stat st;
  // 0 when the file cannot be stat'ed.
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Bytes of the active file and of the `closed` segments with their indexes;
// nothing when not one of these files exists.
std::optional<int64_t> journalBytes(const std::string& activePath,
                                    const std::vector<std::shared_ptr<const SegmentRef>>& closed) {
  // Tells "no files at all" apart from files totalling zero bytes.
  bool any = false;
  int64_t total = 0;
  auto add = [&](const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return;
    any = true;
    total += st.st_size;
  };
  add(activePath);
  for (const auto& ref : closed) {
    // Only one of a segment's plain and compressed files is counted.
    add(ref->compressed ? ref->zstPath : ref->logPath);
    add(ref->idxPath);
  }
  return any ? std::optional<int64_t>(total) : std::nullopt;
}

// Entry count and time range of a plain segment, for the deletion log.
SegmentSummary summarizePlain(const std::string& path) {
  SegmentSummary s;
  StatusOr<std::string> bytes = ReadWholeFile(path);
  // An unreadable file gives a summary with zero size and no entries.
  std::string_view text = bytes.ok() ? std::string_view(*bytes) : std::string_view();
  s.rawSize = text.size();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    JournalFields f;
    if (SplitJournalLine(text.substr(pos, end - pos), &f)) {
      ++s.entries;
      if (std::optional<int64_t> t = ParseRfc3339(f.timestamp)) {
        s.minTime = std::min(s.minTime, *t);
        s.maxTime = std::max(s.maxTime, *t);
      }
    }
    pos = end + 1;
  }
  return s;
}

// Sorts closed segments by their keys (rotation order).
void sortByKey(const std::map<std::string, NameKey>& keys,
               std::vector<std::shared_ptr<const SegmentRef>>* closed) {
  // Every segment in the list must have an entry in `keys`: at() throws otherwise.
  std::sort(closed->begin(), closed->end(),
            [&keys](const auto& a, const auto& b) { return keys.at(a->name) < keys.at(b->name); });
}

}  // namespace

struct History::Impl {
  // Splits the journal path: "/d/journal.log" gives dir "/d", prefix "/d/", stem "journal" and ext
  // ".log"; "/j.log" gives dir "/"; a base of "journal" or ".hidden" keeps the whole base as stem
  // and takes ".log".
  explicit Impl(HistoryOptions o) : options(std::move(o)) {
    const std::string& path = options.journalPath;
    size_t slash = path.rfind('/');
    dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) {
      stem = base;
      ext = ".log";
    } else {
      stem = base.substr(0, dot);
      ext = base.substr(dot);
    }
    if (!options.now) options.now = systemNow;
  }

  std::optional<FileName> parseFileName(std::string_view file) const;
  std::shared_ptr<SegmentRef> makeRef(const std::string& name, bool compressed) const;
  Status recover();
  void compressPending();
  void applyRetention();
  void deleteSegment(const SegmentRef& ref, std::string_view reason);
  void upkeepLoop();

  // Copy-on-write changes of the catalogue.
  void publish(const std::function<void(std::vector<std::shared_ptr<const SegmentRef>>*)>& edit)
      EXCLUDES(mu);
  // The same with `mu` held.
  void publishLocked(
      const std::function<void(std::vector<std::shared_ptr<const SegmentRef>>*)>& edit)
      REQUIRES(mu);

  HistoryOptions options;
  std::string dir, prefix, stem, ext;

  mutable Mutex mu;
  // Replaced whole under mu and never edited in place, so a snapshot held by a reader never
  // changes.
  std::shared_ptr<const Catalogue> catalogue GUARDED_BY(mu);
  // Name -> sort key, of every closed segment.
  std::map<std::string, NameKey> keys GUARDED_BY(mu);
  bool stop GUARDED_BY(mu) = false;
  bool work GUARDED_BY(mu) = false;  // a rotation happened since the thread last looked
  // Signalled by Rotate and the destructor to cut the upkeep wait short.
  CondVar wake;

  // Read without the lock, also by CompressSegment, so that a long compression can give up when
  // the History is destroyed.
  std::atomic<bool> stopFlag{false};
  std::thread upkeep;  // the compressor; joined by ~History
};

// Suffixes are tested longest first: a name ending in ext + ".zst.tmp" must not be taken for ext +
// ".zst". "stem-<16-char time>-2.log.zst" gives kind kZst, name "stem-<time>-2", key n 2.
std::optional<FileName> History::Impl::parseFileName(std::string_view file) const {
  FileName out;
  if (file.starts_with('.')) {
    // ".<name>.idx.tmp-<salt>": an index that was being written.
    size_t tmp = file.find(".idx.tmp-");
    if (tmp == std::string_view::npos) return std::nullopt;
    out.kind = FileKind::kIdxTmp;
    // Drops the leading dot and everything from ".idx.tmp-" on.
    file = file.substr(1, tmp - 1);
  } else if (file.ends_with(ext + ".zst.tmp")) {
    out.kind = FileKind::kZstTmp;
    // 8 is the length of ".zst.tmp".
    file.remove_suffix(ext.size() + 8);
  } else if (file.ends_with(ext + ".zst")) {
    out.kind = FileKind::kZst;
    // 4 is the length of ".zst".
    file.remove_suffix(ext.size() + 4);
  } else if (file.ends_with(".idx")) {
    out.kind = FileKind::kIdx;
    file.remove_suffix(4);
  } else if (file.ends_with(ext)) {
    out.kind = FileKind::kLog;
    file.remove_suffix(ext.size());
  } else {
    return std::nullopt;
  }
  if (!file.starts_with(stem + "-")) return std::nullopt;
  std::string_view rest = file.substr(stem.size() + 1);
  std::optional<int64_t> time = ParseCompactUtc(rest.substr(0, 16));
  if (!time) return std::nullopt;
  out.key.time = *time;
  rest.remove_prefix(16);
  if (!rest.empty()) {
    std::optional<int64_t> n = rest.starts_with('-') ? ParseInt64(rest.substr(1)) : std::nullopt;
    // "-0" and "-1" are refused: 1 is spelled as no suffix, so each key has only one name.
    if (!n || *n < 2) return std::nullopt;
    out.key.n = *n;
  }
  out.name = std::string(file);
  return out;
}

std::shared_ptr<SegmentRef> History::Impl::makeRef(const std::string& name, bool compressed) const {
  auto ref = std::make_shared<SegmentRef>();
  ref->name = name;
  // Every path follows from the name; the compressed path is the plain path plus ".zst".
  ref->logPath = prefix + name + ext;
  ref->zstPath = ref->logPath + ".zst";
  ref->idxPath = prefix + name + ".idx";
  ref->compressed = compressed;
  return ref;
}

void History::Impl::publish(
    const std::function<void(std::vector<std::shared_ptr<const SegmentRef>>*)>& edit) {
  MutexLock lock(&mu);
  publishLocked(edit);
}

void History::Impl::publishLocked(
    const std::function<void(std::vector<std::shared_ptr<const SegmentRef>>*)>& edit) {
  // A copy, so readers holding the old pointer see no change; the edited list is then re-sorted by
  // key.
  auto next = std::make_shared<Catalogue>(*catalogue);
  edit(&next->closed);
  sortByKey(keys, &next->closed);
  catalogue = std::move(next);
}

Status History::Impl::recover() {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    // A missing directory is an empty history, not an error.
    if (errno == ENOENT) return Status();  // nothing written yet
    return PathError("open", dir, errno);
  }
  struct Found {
    NameKey key;
    bool log = false, zst = false, idx = false;
  };
  // Groups the files found by segment name, noting which of the plain, compressed and index files
  // exist.
  std::map<std::string, Found> found;
  std::vector<std::string> leftovers;
  while (dirent* e = ::readdir(d)) {
    std::optional<FileName> f = parseFileName(e->d_name);
    if (!f) continue;
    Found& g = found[f->name];
    g.key = f->key;
    switch (f->kind) {
      case FileKind::kLog:
        g.log = true;
        break;
      case FileKind::kZst:
        g.zst = true;
        break;
      case FileKind::kIdx:
        g.idx = true;
        break;
      case FileKind::kZstTmp:
      case FileKind::kIdxTmp:
        leftovers.push_back(prefix + e->d_name);
        break;
    }
  }
  ::closedir(d);
  for (const std::string& path : leftovers) ::unlink(path.c_str());
  endTornLine(options.journalPath);

  auto next = std::make_shared<Catalogue>();
  std::map<std::string, NameKey> sortKeys;
  next->activePath = options.journalPath;
  for (auto& [name, g] : found) {
    std::shared_ptr<SegmentRef> ref = makeRef(name, false);
    // Both compressed file and index exist: a readable index marks the segment compressed;
    // otherwise, with the plain file present, the compressed results are dropped so compression
    // runs again.
    if (g.zst && g.idx) {
      StatusOr<SegmentIndex> index = ReadIndexFile(ref->idxPath, true);
      if (index.ok()) {
        // Compression had finished; only the plain file was left to remove.
        if (g.log) ::unlink(ref->logPath.c_str());
        ref->compressed = true;
        ref->summary = std::move(index->summary);
      } else if (g.log) {
        ::unlink(ref->zstPath.c_str());
        ::unlink(ref->idxPath.c_str());
      } else {
        Logf("History: rebuilding the index of {}: {}", ref->zstPath, index.message());
        // Falls through to the rebuild below.
        g.idx = false;
      }
    }
    if (g.zst && !g.idx) {
      if (g.log) {
        // Interrupted between the two renames: the plain file is whole, so
        // compress it again.
        ::unlink(ref->zstPath.c_str());
      } else if (Status s = RebuildIndex(ref->zstPath, ref->idxPath); s.ok()) {
        StatusOr<SegmentIndex> index = ReadIndexFile(ref->idxPath, true);
        if (index.ok()) {
          ref->compressed = true;
          ref->summary = std::move(index->summary);
        }
      } else {
        Logf("History: cannot rebuild the index of {}: {}", ref->zstPath, s.message());
        // A segment whose index cannot be rebuilt is left out of the catalogue; its files stay on
        // disk.
        continue;
      }
    }
    // Plain segment: only the first id and the byte size are known, the entry count is not.
    if (!ref->compressed) {
      if (!g.log) {
        if (g.idx && !g.zst) ::unlink(ref->idxPath.c_str());  // an orphaned index
        continue;
      }
      std::optional<int64_t> time;
      readFirstLine(ref->logPath, &ref->summary.firstId, &time);
      ref->summary.rawSize = static_cast<uint64_t>(fileSize(ref->logPath));
    }
    sortKeys[name] = g.key;
    next->closed.push_back(std::move(ref));
  }
  // Makes the unlinks above durable before the catalogue depends on them.
  syncDirectory(dir);
  sortByKey(sortKeys, &next->closed);
  // The lock is held only for the swap; the directory work above runs unlocked before any other
  // thread exists.
  MutexLock lock(&mu);
  keys = std::move(sortKeys);
  catalogue = std::move(next);
  return Status();
}

// One segment per pass, the first plain one in key order, with the lock held only while choosing
// it; loops until none is left, an error, or stop.
void History::Impl::compressPending() {
  while (!stopFlag.load()) {
    std::shared_ptr<const SegmentRef> plain;
    {
      MutexLock lock(&mu);
      for (const auto& ref : catalogue->closed) {
        if (!ref->compressed) {
          plain = ref;
          break;
        }
      }
    }
    if (!plain) return;
    // stopFlag lets CompressSegment give up when the History is destroyed.
    Status s = CompressSegment(plain->logPath, plain->zstPath, plain->idxPath, options.zstdLevel,
                               &stopFlag);
    if (!s.ok()) {
      if (!stopFlag.load()) Logf("History: cannot compress {}: {}", plain->logPath, s.message());
      return;  // tried again at the next upkeep
    }
    // The compressed file keeps the plain file's time, which retention by
    // age reads.
    struct stat st;
    if (::stat(plain->logPath.c_str(), &st) == 0) {
      timespec times[2] = {st.st_atim, st.st_mtim};
      ::utimensat(AT_FDCWD, plain->zstPath.c_str(), times, 0);
    }
    // The index written by compression supplies the summary of the new reference.
    StatusOr<SegmentIndex> index = ReadIndexFile(plain->idxPath, true);
    if (!index.ok()) {
      Logf("History: cannot read the index just written: {}", index.message());
      return;
    }
    auto done = makeRef(plain->name, true);
    done->summary = std::move(index->summary);
    // Searches that had the plain file open keep reading it; new ones read
    // the compressed file.
    publish([&](auto* closed) {
      for (auto& ref : *closed) {
        if (ref->name == done->name) ref = done;
      }
    });
    ::unlink(plain->logPath.c_str());
    syncDirectory(dir);
  }
}

void History::Impl::deleteSegment(const SegmentRef& ref, std::string_view reason) {
  // Taken before the unlink, since a plain segment is summarized by reading its file.
  SegmentSummary s = ref.compressed ? ref.summary : summarizePlain(ref.logPath);
  const std::string& path = ref.compressed ? ref.zstPath : ref.logPath;
  // A file already gone still counts as deleted; any other failure leaves the segment in place and
  // in the catalogue.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    Logf("History: cannot delete {}: {}", path, ErrnoText(errno));
    return;
  }
  ::unlink(ref.idxPath.c_str());
  // A plain segment may have a partial compressed file left beside it.
  if (!ref.compressed) ::unlink(ref.zstPath.c_str());
  std::string range = s.minTime <= s.maxTime
                          ? FormatRfc3339Utc(s.minTime) + " to " + FormatRfc3339Utc(s.maxTime)
                          : std::string("no readable times");
  Logf("History: deleted {} ({}, {} entries): {}", path, range, s.entries, reason);
  publish([&](auto* closed) {
    std::erase_if(*closed, [&](const auto& r) { return r->name == ref.name; });
  });
  MutexLock lock(&mu);
  keys.erase(ref.name);
}

void History::Impl::applyRetention() {
  // Returns a copy of the current list, taken under the lock, so deletions can run unlocked.
  auto closed = [this] {
    MutexLock lock(&mu);
    return catalogue->closed;
  };
  if (options.retentionDays > 0) {
    // With 7 days the cutoff is now minus 604800 seconds.
    int64_t cutoff = options.now() - options.retentionDays * 86400;
    for (const auto& ref : closed()) {
      struct stat st;
      const std::string& path = ref->compressed ? ref->zstPath : ref->logPath;
      // Stops at the first segment not older than the cutoff, or not stat'able; relies on
      // oldest-first order, so later segments are not checked.
      if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec >= cutoff) break;
      deleteSegment(*ref, fmt::format("older than RETENTION_DAYS ({})", options.retentionDays));
    }
  }
  if (options.maxBytes > 0) {
    while (true) {
      auto list = closed();
      if (list.empty()) break;
      // No files at all count as 0 bytes and end the loop; sizes are re-read after each deletion.
      if (journalBytes(options.journalPath, list).value_or(0) <= options.maxBytes) break;
      deleteSegment(*list.front(),
                    fmt::format("journal over JOURNAL_MAX_BYTES ({} bytes)", options.maxBytes));
    }
  }
  if (options.diskFreeMinPercent > 0 || options.diskFreeMinBytes > 0) {
    while (true) {
      auto list = closed();
      struct statvfs vfs;
      if (list.empty() || ::statvfs(dir.c_str(), &vfs) != 0) break;
      double size = static_cast<double>(vfs.f_blocks) * static_cast<double>(vfs.f_frsize);
      double free = static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
      // A byte minimum overrides the percentage; with 5 percent of a 100 GB file system, 5 GB must
      // stay free.
      double want = options.diskFreeMinBytes > 0 ? static_cast<double>(options.diskFreeMinBytes)
                                                 : size * options.diskFreeMinPercent / 100;
      if (free >= want) break;
      deleteSegment(*list.front(), "free space below DISK_FREE_MIN");
    }
  }
}

void History::Impl::upkeepLoop() {
  while (true) {
    compressPending();
    applyRetention();
    MutexLock lock(&mu);
    const auto deadline = std::chrono::steady_clock::now() + options.upkeepInterval;
    // Waits while neither stop nor work is set and WaitUntil returns true.
    while (!stop && !work && wake.WaitUntil(&mu, deadline)) {
    }
    if (stop) return;
    // Cleared under the lock so that a rotation arriving during the next pass sets it again.
    work = false;
  }
}

History::History(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StatusOr<std::unique_ptr<History>> History::Create(HistoryOptions options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  // recover finishes before the upkeep thread exists, so the two never run together.
  if (Status s = impl->recover(); !s.ok()) return s;
  std::unique_ptr<History> h(new History(std::move(impl)));
  // With manualUpkeep no thread starts; RunUpkeepForTesting then does the work on the caller's
  // thread.
  if (!h->impl_->options.manualUpkeep) {
    Impl* i = h->impl_.get();
    i->upkeep = std::thread([i] { i->upkeepLoop(); });
  }
  return h;
}

History::~History() {
  {
    MutexLock lock(&impl_->mu);
    // Set under mu so that the wait loop in upkeepLoop sees it.
    impl_->stop = true;
  }
  // Lets a running compression give up before the join.
  impl_->stopFlag.store(true);
  impl_->wake.SignalAll();
  if (impl_->upkeep.joinable()) impl_->upkeep.join();
}

void History::OnJournalAppended(int64_t activeSize) {
  // Rotates only once the active file has reached segmentBytes.
  if (activeSize < impl_->options.segmentBytes) return;
  if (Status s = Rotate(); !s.ok())
    Logf("History: cannot close the journal segment: {}", s.message());
}

Status History::Rotate() {
  Impl& i = *impl_;
  const std::string& active = i.options.journalPath;
  struct stat st;
  // A missing or empty active file has nothing to close.
  if (::stat(active.c_str(), &st) != 0 || st.st_size == 0) return Status();

  // A nameless reference used only to gather the summary.
  auto ref = i.makeRef("", false);
  std::optional<int64_t> first;
  readFirstLine(active, &ref->summary.firstId, &first);
  ref->summary.rawSize = static_cast<uint64_t>(st.st_size);

  // Named after its first entry, but never before the segment closed last
  // nor after now, so that names sort in rotation order even when a device
  // clock is wrong.
  NameKey key;
  int64_t now = i.options.now();
  {
    MutexLock lock(&i.mu);
    int64_t newest = INT64_MIN;
    for (const auto& [name, k] : i.keys) newest = std::max(newest, k.time);
    // First entry at 100 with now 200 and newest key 150 gives 150; a first entry at 300, ahead of
    // now, gives 200.
    key.time = std::max(std::min(first.value_or(now), now), newest);
    for (const auto& [name, k] : i.keys) {
      // One above the highest suffix already used at that time: keys at 150 with n 1 and 2 give n
      // 3.
      if (k.time == key.time) key.n = std::max(key.n, k.n + 1);
    }
  }
  std::string name = i.stem + "-" + FormatCompactUtc(key.time);
  if (key.n > 1) name += "-" + std::to_string(key.n);
  auto named = i.makeRef(name, false);
  named->summary = ref->summary;
  {
    // The rename and the new catalogue are one step for Scanner, which
    // checks that no catalogue came between its look at the catalogue and
    // its opening of the active file.
    MutexLock lock(&i.mu);
    // A failed rename publishes nothing and leaves the active file in place.
    if (::rename(active.c_str(), named->logPath.c_str()) != 0) {
      return PathError("rename", active, errno);
    }
    i.keys[name] = key;
    i.publishLocked([&](auto* closed) { closed->push_back(named); });
    // Set under mu; upkeepLoop reads it under the same lock.
    i.work = true;
  }
  syncDirectory(i.dir);
  i.wake.SignalAll();
  return Status();
}

std::shared_ptr<const Catalogue> History::Sources() const {
  MutexLock lock(&impl_->mu);
  // The caller may keep this snapshot after later rotations replace it.
  return impl_->catalogue;
}

void History::RunUpkeepForTesting() {
  impl_->compressPending();
  impl_->applyRetention();
}

std::optional<int64_t> History::DiskBytes() const {
  return journalBytes(impl_->options.journalPath, Sources()->closed);
}

HistoryOptions HistoryOptionsFor(const config::Config& config) {
  HistoryOptions o;
  o.journalPath = config.LogFile;
  o.segmentBytes = config.JournalSegmentBytes;
  o.retentionDays = config.RetentionDays;
  o.maxBytes = config.JournalMaxBytes;
  o.diskFreeMinPercent = static_cast<double>(config.DiskFreeMin.percent);
  o.diskFreeMinBytes = config.DiskFreeMin.bytes;
  return o;
}

int64_t History::ClosedEntries() const {
  int64_t total = 0;
  for (const auto& ref : Sources()->closed) {
    // Plain segments count as rawSize / 250: 1000000 bytes count as 4000.
    total += ref->compressed ? static_cast<int64_t>(ref->summary.entries)
                             : static_cast<int64_t>(ref->summary.rawSize) / 250;
  }
  return total;
}

}  // namespace orvanta::history
