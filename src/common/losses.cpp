/*
 * Holds the process-wide loss counters, one relaxed atomic per Loss kind indexed by the enum
 * value, with a key and a log text per kind in a table of the same order. LossReporter snapshots
 * the counters at construction, and its thread calls check every checkEvery_. check logs each
 * counter that grew past reported_, at most once per interval_ for each kind. The destructor stops
 * the thread and runs one last check.
 */
#include "common/losses.h"

#include "common/logger.h"

namespace orvanta {
namespace {

std::array<std::atomic<uint64_t>, kLossKinds> counters;

struct Kind {
  std::string_view key;
  std::string_view what;  // completes "Lost: N ..."
};

// Entries must follow the order of the Loss enum, since index() turns the enum directly into a
// position here.
constexpr Kind kKinds[kLossKinds] = {
    {"udp_kernel_drops", "datagrams dropped by the kernel (UDP receive buffer full)"},
    {"journal_backlog_drops", "journal entries dropped (write-failure backlog full)"},
    {"alert_queue_drops", "alerts dropped (alert queue full)"},
    {"bad_tcp_frames", "syslog TCP connections closed on an oversized or malformed frame"},
    {"refused_connections",
     "syslog TCP connections refused (connection limit reached or no descriptor left)"},
    {"kafka_drops", "journal entries not forwarded to Kafka (buffer full or brokers unreachable)"},
    {"log_lines_dropped", "log lines dropped (standard error closed or not read)"},
};

size_t index(Loss kind) { return static_cast<size_t>(kind); }

}  // namespace

void CountLoss(Loss kind, uint64_t n) {
  counters[index(kind)].fetch_add(n, std::memory_order_relaxed);
}

uint64_t LossCount(Loss kind) { return counters[index(kind)].load(std::memory_order_relaxed); }

std::string_view LossKey(Loss kind) { return kKinds[index(kind)].key; }

LossReporter::LossReporter(Clock::duration interval, Clock::duration checkEvery)
    : interval_(interval), checkEvery_(checkEvery) {
  for (size_t i = 0; i < kLossKinds; ++i)
    reported_[i] = counters[i].load(std::memory_order_relaxed);
  thread_ = std::thread([this] { run(); });
}

LossReporter::~LossReporter() {
  {
    MutexLock lock(&stopMu_);
    stopping_ = true;
  }
  stopCv_.SignalAll();
  thread_.join();
  check(Clock::now() + interval_);  // what grew since the last line is not left unsaid
}

void LossReporter::run() {
  while (true) {
    {
      MutexLock lock(&stopMu_);
      const Clock::time_point deadline = Clock::now() + checkEvery_;
      // The loop is empty on purpose: it waits out the whole checkEvery_ despite early wakeups,
      // and leaves before the deadline only when stopping_ is set.
      while (!stopping_ && stopCv_.WaitUntil(&stopMu_, deadline)) {
      }
      if (stopping_) return;
    }
    check(Clock::now());
  }
}

void LossReporter::check(Clock::time_point now) {
  MutexLock lock(&checkMu_);
  for (size_t i = 0; i < kLossKinds; ++i) {
    uint64_t total = counters[i].load(std::memory_order_relaxed);
    if (total <= reported_[i]) continue;
    // Example: with a one-minute interval_, growth 20 s after the last line is skipped here but
    // stays in the counter, and it is reported with later growth at the first check a minute after
    // that line.
    if (logged_[i] && now - loggedAt_[i] < interval_) continue;
    Logf("Lost: {} {}, {} in total", total - reported_[i], kKinds[i].what, total);
    // Raising reported_ to total means the next line gives only growth after this one.
    reported_[i] = total;
    loggedAt_[i] = now;
    logged_[i] = true;
  }
}

}  // namespace orvanta
