#include "storage/journal.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <ctime>
#include <string_view>
#include <thread>

#include "common/strings.h"
#include "storage/files.h"

namespace orvanta {
namespace {

// The count estimate takes this as the average line length.
constexpr int64_t kAverageLineBytes = 250;
// A recycled entry keeps at most this much capacity per text, so that one
// burst of huge messages does not pin memory in every queue slot.
constexpr size_t kKeepCapacity = 1024;
// A batch buffer beyond this is released after use.
constexpr size_t kKeepBufferBytes = 4 << 20;

// A bounded queue that any number of threads may put into and one thread
// takes from, without locks (after D. Vyukov's bounded queue). Each slot's
// sequence number says whose turn it is: `pos` when free for the producer of
// position `pos`, `pos + 1` when filled for the consumer.
class EntryQueue {
 public:
  explicit EntryQueue(size_t capacity) : capacity_(capacity), slots_(new Slot[capacity]) {
    for (size_t i = 0; i < capacity; ++i) slots_[i].seq.store(i, std::memory_order_relaxed);
  }
  EntryQueue(const EntryQueue&) = delete;
  EntryQueue& operator=(const EntryQueue&) = delete;

  // Copies `entry` into a free slot; false when the queue is full. `*pos`
  // receives the position taken. Sequentially consistent, which the
  // writer's wake-up protocol relies on.
  bool TryPush(const LogEntry& entry, uint64_t* pos) {
    uint64_t p = enqueuePos_.load(std::memory_order_relaxed);
    Slot* slot;
    while (true) {
      slot = &slots_[p % capacity_];
      uint64_t seq = slot->seq.load(std::memory_order_acquire);
      auto diff = static_cast<int64_t>(seq - p);
      if (diff == 0) {
        if (enqueuePos_.compare_exchange_weak(p, p + 1, std::memory_order_seq_cst,
                                              std::memory_order_relaxed))
          break;
      } else if (diff < 0) {
        return false;  // the slot still holds an entry from one lap ago
      } else {
        p = enqueuePos_.load(std::memory_order_relaxed);
      }
    }
    // Copy-assignment reuses the capacity that the slot's strings kept. The
    // identifier is not copied: the writer gives every entry a fresh one.
    slot->entry.Timestamp = entry.Timestamp;
    slot->entry.Facility = entry.Facility;
    slot->entry.Severity = entry.Severity;
    slot->entry.Hostname = entry.Hostname;
    slot->entry.Tag = entry.Tag;
    slot->entry.Message = entry.Message;
    slot->seq.store(p + 1, std::memory_order_release);
    *pos = p;
    return true;
  }

  // Consumer only: swaps the oldest entry into `*out` (whose old buffers go
  // back into the slot for reuse); false when nothing is ready.
  bool TryTake(LogEntry* out) {
    uint64_t p = dequeuePos_.load(std::memory_order_relaxed);
    Slot& slot = slots_[p % capacity_];
    if (slot.seq.load(std::memory_order_acquire) != p + 1) return false;
    std::swap(*out, slot.entry);
    slot.seq.store(p + capacity_, std::memory_order_release);
    dequeuePos_.store(p + 1, std::memory_order_seq_cst);
    return true;
  }

  uint64_t DequeuePos() const { return dequeuePos_.load(std::memory_order_seq_cst); }
  size_t Size() const {
    uint64_t head = dequeuePos_.load(std::memory_order_seq_cst);
    uint64_t tail = enqueuePos_.load(std::memory_order_seq_cst);
    return tail > head ? static_cast<size_t>(tail - head) : 0;
  }

 private:
  struct Slot {
    std::atomic<uint64_t> seq{0};
    LogEntry entry;
  };
  const size_t capacity_;
  std::unique_ptr<Slot[]> slots_;
  alignas(64) std::atomic<uint64_t> enqueuePos_{0};
  alignas(64) std::atomic<uint64_t> dequeuePos_{0};
};

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

void futexWait(std::atomic<uint32_t>* word, uint32_t expected, const timespec* timeout) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, timeout,
            nullptr, 0);
}

void futexWake(std::atomic<uint32_t>* word) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}

// Appends `s` with each "|" as "-" and each carriage return or line feed as
// a space: a field can then neither add a column nor start a new line.
void appendField(std::string* out, std::string_view s) {
  size_t start = out->size();
  out->append(s);
  for (size_t i = start; i < out->size(); ++i) {
    char& c = (*out)[i];
    if (c == '|') {
      c = '-';
    } else if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
}

void appendUuid(std::string* out, const unsigned char random[16]) {
  unsigned char b[16];
  std::copy(random, random + 16, b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 10
  static constexpr char kHex[] = "0123456789abcdef";
  char text[36];
  char* p = text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    *p++ = kHex[b[i] >> 4];
    *p++ = kHex[b[i] & 0x0F];
  }
  out->append(text, sizeof text);
}

void appendInt(std::string* out, int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, end);
}

void appendLine(std::string* out, const LogEntry& e, const unsigned char random[16]) {
  appendUuid(out, random);
  out->push_back('|');
  out->append(e.Timestamp);
  out->push_back('|');
  appendInt(out, e.Facility);
  out->push_back('|');
  appendInt(out, e.Severity);
  out->push_back('|');
  appendField(out, e.Hostname);
  out->push_back('|');
  appendField(out, e.Tag);
  out->push_back('|');
  appendField(out, e.Message);
  out->push_back('\n');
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

}  // namespace

struct Journal::Impl {
  Impl(std::string p, std::mutex* m, JournalOptions o)
      : path(std::move(p)), mu(m), options(o), logQueue(kQueueCapacity), batch(kBatchSize) {}

  void save(const LogEntry& entry);
  void batchWorker();
  bool drain();
  void flushBatch();
  void appendLines(int fd);
  void wake();

  const std::string path;
  std::mutex* const mu;  // the storage lock; every file operation holds it
  const JournalOptions options;

  EntryQueue logQueue;

  // Wake-up protocol. The writer sets `wakeWord` to 1 and sleeps on it only
  // after checking that fewer than `wakeThreshold` entries wait; a producer
  // whose entry brings the queue to the threshold swaps it back to 0 and
  // wakes the writer. At most one producer pays for the wake-up per sleep.
  std::atomic<uint32_t> wakeWord{0};
  std::atomic<size_t> wakeThreshold{kBatchSize};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> ticksRequested{0};

  std::mutex tickMu;  // guards ticksDone
  std::condition_variable tickDone;
  uint64_t ticksDone = 0;

  // State below is used by the writer thread alone.
  std::vector<LogEntry> batch;  // the first `batchCount` are the batch
  size_t batchCount = 0;
  std::string buffer;
  std::vector<size_t> lineEnds;
  std::vector<unsigned char> random;

  std::thread writer;
};

void Journal::Impl::save(const LogEntry& entry) {
  uint64_t pos;
  if (!logQueue.TryPush(entry, &pos)) return;  // full: the entry is dropped
  uint64_t pending = pos + 1 - std::min(pos + 1, logQueue.DequeuePos());
  if (pending < wakeThreshold.load() || wakeWord.load() == 0) return;
  if (wakeWord.exchange(0) == 1) futexWake(&wakeWord);
}

void Journal::Impl::wake() {
  wakeWord.store(0);
  futexWake(&wakeWord);
}

// Takes every entry that is ready, writing each batch that fills up.
bool Journal::Impl::drain() {
  bool took = false;
  while (logQueue.TryTake(&batch[batchCount])) {
    took = true;
    if (++batchCount == kBatchSize) flushBatch();
  }
  return took;
}

void Journal::Impl::batchWorker() {
  using Clock = std::chrono::steady_clock;
  auto nextTick = Clock::now() + options.tickInterval;
  uint64_t ticksHandled = 0;
  while (true) {
    bool took = drain();
    if (stop.load()) return;

    uint64_t requested = ticksRequested.load();
    bool tick = options.manualTicks ? requested > ticksHandled : Clock::now() >= nextTick;
    if (!tick) {
      size_t threshold = kBatchSize - batchCount;
      wakeThreshold.store(threshold);
      wakeWord.store(1);
      if (logQueue.Size() >= threshold || stop.load() || ticksRequested.load() > ticksHandled) {
        // Something came in meanwhile; a slot claimed but not yet filled is
        // a matter of nanoseconds.
        wakeWord.store(0);
        if (!took) std::this_thread::yield();
        continue;
      }
      if (options.manualTicks) {
        futexWait(&wakeWord, 1, nullptr);
      } else {
        auto left = std::max(nextTick - Clock::now(), Clock::duration::zero());
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        futexWait(&wakeWord, 1, &timeout);
      }
      wakeWord.store(0);
      continue;
    }

    // A tick: everything taken so far is written, an empty batch touches
    // nothing. The schedule keeps its phase: a write for a full batch does
    // not move the next tick.
    drain();
    if (batchCount > 0) flushBatch();
    if (options.manualTicks) {
      ticksHandled = requested;
      std::lock_guard<std::mutex> lock(tickMu);
      ticksDone = requested;
      tickDone.notify_all();
    } else {
      auto now = Clock::now();
      while (nextTick <= now) nextTick += options.tickInterval;
    }
  }
}

// Writes the batch and empties it. Identifiers and lines are made before the
// storage lock is taken, so readers wait only for the file itself.
void Journal::Impl::flushBatch() {
  size_t n = batchCount;
  batchCount = 0;
  random.resize(16 * n);
  if (!storage::FillRandom(random.data(), random.size())) {
    // Without the random source there are no identifiers; the entries are
    // still worth keeping, so they carry the nil identifier.
    std::fill(random.begin(), random.end(), 0);
  }
  buffer.clear();
  lineEnds.clear();
  for (size_t i = 0; i < n; ++i) {
    appendLine(&buffer, batch[i], &random[16 * i]);
    lineEnds.push_back(buffer.size());
    trimCapacity(&batch[i].Hostname);
    trimCapacity(&batch[i].Tag);
    trimCapacity(&batch[i].Message);
  }
  {
    std::lock_guard<std::mutex> lock(*mu);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      appendLines(fd);
      ::close(fd);  // nothing to do about a failed close
    }
    // The file cannot be opened: this batch is dropped, the next one tries
    // again.
  }
  if (buffer.capacity() > kKeepBufferBytes) std::string().swap(buffer);
}

// Appends the lines in `buffer` with as few write calls as possible (one,
// normally). A line that cannot be written is lost alone: whatever part of it
// reached the file is cut off again, so the next line still starts a line of
// its own, and the lines after it are still tried.
void Journal::Impl::appendLines(int fd) {
  struct stat st;
  const off_t base = ::fstat(fd, &st) == 0 ? st.st_size : -1;
  off_t appended = 0;  // bytes this call added to the file
  size_t done = 0;     // bytes of `buffer` written or given up
  size_t line = 0;     // the first line not wholly written
  while (done < buffer.size()) {
    size_t end = options.writeCallPerEntry ? lineEnds[line] : buffer.size();
    ssize_t n = ::write(fd, buffer.data() + done, end - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      appended += n;
      while (line < lineEnds.size() && lineEnds[line] <= done) ++line;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    size_t lineStart = line == 0 ? 0 : lineEnds[line - 1];
    auto torn = static_cast<off_t>(done - lineStart);
    if (torn > 0 && base >= 0 && ::fstat(fd, &st) == 0 && st.st_size == base + appended &&
        ::ftruncate(fd, base + appended - torn) == 0) {
      appended -= torn;
    }
    done = lineEnds[line++];
  }
}

Journal::Journal(std::string path, std::mutex* mu, JournalOptions options)
    : impl_(std::make_unique<Impl>(std::move(path), mu, options)) {
  impl_->writer = std::thread([impl = impl_.get()] { impl->batchWorker(); });
}

Journal::~Journal() {
  impl_->stop.store(true);
  impl_->wake();
  impl_->writer.join();
}

void Journal::Save(const LogEntry& entry) { impl_->save(entry); }

void Journal::Tick() {
  uint64_t target = impl_->ticksRequested.fetch_add(1) + 1;
  impl_->wake();
  std::unique_lock<std::mutex> lock(impl_->tickMu);
  impl_->tickDone.wait(lock, [&] { return impl_->ticksDone >= target; });
}

size_t Journal::Queued() const { return impl_->logQueue.Size(); }

StatusOr<std::vector<LogEntry>> Journal::GetRecentLogs(int64_t limit) {
  std::string chunk;
  int64_t offset = 0;
  {
    std::lock_guard<std::mutex> lock(*impl_->mu);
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
  std::lock_guard<std::mutex> lock(*impl_->mu);
  struct stat st;
  if (::stat(impl_->path.c_str(), &st) != 0) return 0;
  return st.st_size / kAverageLineBytes;
}

std::string Journal::GetLogSizeHuman() {
  std::lock_guard<std::mutex> lock(*impl_->mu);
  struct stat st;
  if (::stat(impl_->path.c_str(), &st) != 0) return "0 B";
  return FormatHumanSize(st.st_size);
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

std::string FormatUuidV4(const unsigned char random[16]) {
  std::string out;
  appendUuid(&out, random);
  return out;
}

}  // namespace orvanta
