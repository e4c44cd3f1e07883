// Prometheus: the text exposition format (version 0.0.4) that GET /metrics
// answers in, and the process figures every exporter shows.
//
// A PromWriter appends families to a caller-owned string: each family's
// "# HELP" and "# TYPE" lines, then its samples, one per line, labels in the
// order given. Label values and help texts are escaped as the format asks.
// Names are the caller's and not checked. Not thread-safe.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "common/status.h"

namespace orvanta {

inline constexpr const char* kPrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";

class PromWriter {
 public:
  using Labels = std::initializer_list<std::pair<std::string_view, std::string_view>>;

  explicit PromWriter(std::string* out) : out_(out) {}
  PromWriter(const PromWriter&) = delete;
  PromWriter& operator=(const PromWriter&) = delete;

  void Counter(std::string_view name, std::string_view help) { family(name, "counter", help); }
  void Gauge(std::string_view name, std::string_view help) { family(name, "gauge", help); }

  // One sample of the family begun last; integers are written exactly.
  void Sample(uint64_t value, Labels labels = {});
  void Sample(double value, Labels labels = {});

 private:
  void family(std::string_view name, std::string_view type, std::string_view help);
  void beginSample(Labels labels);

  std::string* const out_;
  std::string name_;  // the family begun last
};

// The process's own figures, as Prometheus client libraries name them.
struct ProcessStats {
  double cpuSeconds = 0;        // user and system time
  uint64_t residentBytes = 0;   // resident set size
  uint64_t virtualBytes = 0;    // virtual memory size
  uint64_t openFds = 0;         // open file descriptors
  uint64_t maxFds = 0;          // the soft limit on them
  double startTimeSeconds = 0;  // since the Unix epoch
};

// Reads them from `procRoot` ("/proc" in production) for this process.
StatusOr<ProcessStats> ReadProcessStats(const std::string& procRoot);

}  // namespace orvanta
