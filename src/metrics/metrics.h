// The host metrics: MetricsSampler takes one host health sample per call,
// from the Linux proc files ("stat", "meminfo", "net/dev" under the proc
// root) and statfs of "/"; MetricsLoop takes one every three seconds on a
// thread of its own.
#pragma once

#include <sys/statfs.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/mutex.h"

namespace orvanta::metrics {

struct SystemMetrics {
  double CPU = 0;       // "cpu": busy share of all CPUs since the previous sample, %
  double Memory = 0;    // "memory": memory in use, %
  double Disk = 0;      // "disk": used share of the file system holding "/", %
  double IOWait = 0;    // "io_wait": I/O wait share of all CPU time since boot, %
  double NetIn = 0;     // "net_in": KiB received per second, all interfaces
  double NetOut = 0;    // "net_out": KiB sent per second, all interfaces
  std::string LogSize;  // "log_size": the journal's size as display text
};

// Keeps the previous CPU reading and network counters between calls, so
// that CPU use and network rates cover the time since the previous sample.
// Only the metrics loop calls it: not thread-safe.
class MetricsSampler {
 public:
  struct Sources {
    std::string procRoot;                          // Config::HostProc
    std::function<std::string()> logSize;          // the journal's size text
    std::function<double()> monotonicSeconds;      // the interval clock
    std::function<bool(struct statfs*)> statRoot;  // statfs of "/"
  };

  // Real sources: the proc files under `procRoot`, the monotonic clock, "/".
  static Sources DefaultSources(std::string procRoot, std::function<std::string()> logSize);

  // Takes the CPU reading that stands in before the first sample.
  explicit MetricsSampler(Sources sources);

  SystemMetrics Collect();

 private:
  struct CpuTimes {
    double user, nice, system, idle, iowait, irq, softirq, steal;
  };
  std::optional<CpuTimes> readCpuTimes() const;
  double cpuPercent();
  double memoryPercent() const;
  double diskPercent() const;
  double ioWaitPercent() const;
  void networkRates(double* in, double* out);

  Sources sources_;
  std::optional<CpuTimes> lastCpu_;  // the previous CPU reading
  uint64_t lastNetIn_ = 0;
  uint64_t lastNetOut_ = 0;
  std::optional<double> lastTime_;
};

// The metrics loop, on a thread of its own: one sample thrown away (it sets
// the baselines), then one sample every `period` passed to `publish`. Ticks
// missed while a sample was taken are dropped, not piled up. `sampler` is
// borrowed and must outlive the loop; destroying the loop stops its thread
// and waits for it.
class MetricsLoop {
 public:
  using Publish = std::function<void(const SystemMetrics&)>;

  MetricsLoop(MetricsSampler* sampler, Publish publish,
              std::chrono::milliseconds period = std::chrono::seconds(3));
  ~MetricsLoop();
  MetricsLoop(const MetricsLoop&) = delete;
  MetricsLoop& operator=(const MetricsLoop&) = delete;

 private:
  void run();

  MetricsSampler* const sampler_;
  const Publish publish_;
  const std::chrono::milliseconds period_;
  Mutex mu_;
  CondVar stopped_;
  bool stop_ GUARDED_BY(mu_) = false;
  std::thread thread_;  // last: starts once the fields above are set
};

}  // namespace orvanta::metrics
