// Losses: every place where the collector gives up something it received,
// counted in one process-wide table.
//
// The intake is built to lose nothing (TCP senders are slowed down instead,
// the journal keeps what it cannot write), so what is still lost is a fact
// an operator must be able to see: each kind is counted here, a LossReporter
// logs the counters that grew at most once a minute each, and the metrics
// endpoint reads the same table. Counting is one relaxed atomic add, cheap
// enough for any path. Thread-safe.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>

#include "common/mutex.h"

namespace orvanta {

enum class Loss {
  kUdpKernelDrops,       // datagrams the kernel dropped: our receive buffer was full
  kJournalBacklogDrops,  // journal entries dropped from a full write-failure backlog
  kAlertQueueDrops,      // alerts dropped: the alert queue was full
  kBadTcpFrames,         // TCP connections closed on a frame too large or a bad count
  kRefusedConnections,   // TCP connections closed at once: over the limit, no descriptor
  kKafkaDrops,           // journal entries not forwarded to Kafka
  kLogLines,             // log lines standard error did not take (closed, no reader)
};
inline constexpr size_t kLossKinds = 7;

void CountLoss(Loss kind, uint64_t n = 1);
// The total counted since the process started.
uint64_t LossCount(Loss kind);
// A short stable key for each kind ("udp_kernel_drops", ...), for metrics.
std::string_view LossKey(Loss kind);

// Logs, for every kind whose count grew, one line such as
//   "Lost: 12 datagrams dropped by the kernel (UDP receive buffer full), 40 in total"
// at most once per `interval` and kind; the first growth is logged within
// about a second. Owns one thread, stopped and joined by the destructor.
class LossReporter {
 public:
  using Clock = std::chrono::steady_clock;

  // Counts already made before construction are not reported. The thread
  // looks at the counters every `checkEvery`.
  explicit LossReporter(Clock::duration interval = std::chrono::minutes(1),
                        Clock::duration checkEvery = std::chrono::seconds(1));
  ~LossReporter();
  LossReporter(const LossReporter&) = delete;
  LossReporter& operator=(const LossReporter&) = delete;

  // Tests: a check as the thread makes it, at `now`.
  void CheckForTesting(Clock::time_point now) { check(now); }

 private:
  void run();
  void check(Clock::time_point now);

  const Clock::duration interval_;
  const Clock::duration checkEvery_;

  // Touched by check() alone, which holds checkMu_.
  Mutex checkMu_;
  std::array<uint64_t, kLossKinds> reported_ GUARDED_BY(checkMu_){};
  std::array<Clock::time_point, kLossKinds> loggedAt_ GUARDED_BY(checkMu_){};
  std::array<bool, kLossKinds> logged_ GUARDED_BY(checkMu_){};

  Mutex stopMu_;
  CondVar stopCv_;
  bool stopping_ GUARDED_BY(stopMu_) = false;
  std::thread thread_;  // started by the constructor once the fields above are set
};

}  // namespace orvanta
