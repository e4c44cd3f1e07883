#include "common/logger.h"

#include <limits.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <thread>

#include "common/losses.h"
#include "common/mutex.h"

namespace orvanta {
namespace {

using Clock = std::chrono::steady_clock;

// What the queue holds before lines are dropped: far more than the collector
// logs in a burst, far less than would matter in memory.
constexpr size_t kQueueLines = 4096;
constexpr size_t kQueueBytes = 512 * 1024;
// How long a stop or a fatal error waits for standard error to take lines.
constexpr Clock::duration kDrainLimit = std::chrono::seconds(1);

Mutex sinkMu;
std::function<void(std::string_view)> sink GUARDED_BY(sinkMu);

// The queue between Log and the LogWriter's thread.
struct Queue {
  Mutex mu;
  CondVar wake;  // lines queued, or stopping
  CondVar idle;  // the writer has written everything it took
  std::deque<std::string> lines GUARDED_BY(mu);
  size_t bytes GUARDED_BY(mu) = 0;
  bool running GUARDED_BY(mu) = false;  // a LogWriter exists
  bool stopping GUARDED_BY(mu) = false;
  bool writing GUARDED_BY(mu) = false;  // the writer holds lines taken from `lines`
};
Queue queue;

// Writers waiting for standard error give up at this time (steady clock
// ticks): never, until a stop or a fatal error sets it.
std::atomic<int64_t> giveUpAt{INT64_MAX};

void giveUpAfter(Clock::duration limit) {
  giveUpAt.store((Clock::now() + limit).time_since_epoch().count());
}

std::string formatLine(std::string_view message) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  std::string line =
      fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

// False when standard error did not take the whole line: it is closed, a
// pipe whose reader has gone (SIGPIPE is ignored, see GuardStandardStreams),
// or it stayed full until giveUpAt. Waits in poll, never in write: a pipe
// with room for PIPE_BUF bytes takes a write of that size whole, so a full
// pipe cannot hold the writer past giveUpAt.
bool writeLine(std::string_view line) {
  while (!line.empty()) {
    // Past giveUpAt, a look without waiting decides.
    const int64_t left = giveUpAt.load() - Clock::now().time_since_epoch().count();
    const int waitMs =
        left <= 0
            ? 0
            : static_cast<int>(std::min<int64_t>(
                  100, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(left))
                           .count()));
    pollfd p{STDERR_FILENO, POLLOUT, 0};
    int ready = ::poll(&p, 1, waitMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) {
      if (left <= 0) return false;
      continue;
    }
    if ((p.revents & POLLNVAL) != 0) return false;
    ssize_t n = ::write(STDERR_FILENO, line.data(), std::min<size_t>(line.size(), PIPE_BUF));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    line.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void writerLoop() {
  std::deque<std::string> batch;
  for (;;) {
    {
      MutexLock lock(&queue.mu);
      queue.writing = false;
      queue.idle.SignalAll();
      while (queue.lines.empty() && !queue.stopping) queue.wake.Wait(&queue.mu);
      if (queue.lines.empty()) return;  // stopping, and everything written
      batch.swap(queue.lines);
      queue.bytes = 0;
      queue.writing = true;
    }
    for (const std::string& line : batch) {
      if (!writeLine(line)) CountLoss(Loss::kLogLines);
    }
    batch.clear();
  }
}

std::thread writerThread;  // owned by the one LogWriter

}  // namespace

void Log(std::string_view message) {
  std::string line = formatLine(message);
  {
    MutexLock lock(&sinkMu);
    if (sink) sink(line);
  }
  {
    MutexLock lock(&queue.mu);
    if (queue.running) {
      if (queue.lines.size() >= kQueueLines || queue.bytes + line.size() > kQueueBytes) {
        CountLoss(Loss::kLogLines);
        return;
      }
      queue.bytes += line.size();
      queue.lines.push_back(std::move(line));
      queue.wake.Signal();
      return;
    }
  }
  if (!writeLine(line)) CountLoss(Loss::kLogLines);
}

void Fatal(std::string_view message) {
  giveUpAfter(kDrainLimit);
  Log(message);
  {
    MutexLock lock(&queue.mu);
    auto deadline = Clock::now() + kDrainLimit + std::chrono::milliseconds(200);
    while (queue.running && (!queue.lines.empty() || queue.writing)) {
      if (!queue.idle.WaitUntil(&queue.mu, deadline)) break;
    }
  }
  std::_Exit(1);
}

LogWriter::LogWriter() {
  MutexLock lock(&queue.mu);
  queue.running = true;
  queue.stopping = false;
  giveUpAt.store(INT64_MAX);
  writerThread = std::thread(writerLoop);
}

LogWriter::~LogWriter() {
  giveUpAfter(kDrainLimit);
  {
    MutexLock lock(&queue.mu);
    queue.stopping = true;
    queue.wake.Signal();
  }
  writerThread.join();
  MutexLock lock(&queue.mu);
  queue.running = false;
  giveUpAt.store(INT64_MAX);
}

bool LogLimiter::Admit(Clock::time_point now, uint64_t* folded) {
  const int64_t at = now.time_since_epoch().count();
  int64_t next = next_.load(std::memory_order_relaxed);
  // One caller per interval wins the exchange; the others fold.
  if (at < next ||
      !next_.compare_exchange_strong(next, at + interval_.count(), std::memory_order_relaxed)) {
    folded_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  *folded = folded_.exchange(0, std::memory_order_relaxed);
  return true;
}

std::string FormatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += items[i];
  }
  out.push_back(']');
  return out;
}

void SetLogSinkForTesting(std::function<void(std::string_view)> fn) {
  MutexLock lock(&sinkMu);
  sink = std::move(fn);
}

}  // namespace orvanta
