/*
 * Samples host health from the proc files under a configurable root and from statfs, and runs the
 * periodic sampling thread. Collect reads memory, CPU, disk, I/O wait and network in turn; CPU and
 * network figures are differences against state kept from the previous call, so the sampler is
 * stateful and single-threaded. Any failed read gives 0 for that figure, not an error.
 * MetricsLoop's thread calls Collect once to set baselines, then publishes one sample per period
 * until the destructor sets stop_ and wakes it.
 */
#include "metrics/metrics.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "common/files.h"

namespace orvanta::metrics {
namespace {

// Whitespace-separated unsigned numbers of `line`; stops at the first word
// that is not one.
std::vector<double> numbers(std::string_view line) {
  std::vector<double> out;
  std::istringstream in{std::string(line)};
  std::string word;
  while (in >> word) {
    char* end = nullptr;
    double v = std::strtod(word.c_str(), &end);
    // A word with trailing text ends the list, so the meminfo line "MemTotal: 16384 kB" gives
    // {16384}.
    if (end == word.c_str() || *end != '\0') break;
    out.push_back(v);
  }
  return out;
}

double clampPercent(double v) { return std::min(100.0, std::max(0.0, v)); }

}  // namespace

MetricsSampler::Sources MetricsSampler::DefaultSources(std::string procRoot,
                                                       std::function<std::string()> logSize) {
  Sources s;
  s.procRoot = std::move(procRoot);
  s.logSize = std::move(logSize);
  s.monotonicSeconds = [] {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  };
  // Always queries "/" itself, independent of procRoot.
  s.statRoot = [](struct statfs* st) { return ::statfs("/", st) == 0; };
  return s;
}

MetricsSampler::MetricsSampler(Sources sources) : sources_(std::move(sources)) {
  // A baseline here means even the first Collect has an interval to measure CPU use over.
  lastCpu_ = readCpuTimes();
}

// The aggregate "cpu" line of "stat": user nice system idle iowait irq
// softirq [steal [guest [guest_nice]]]. Guest time is already counted in
// user and nice, so it is left out.
std::optional<MetricsSampler::CpuTimes> MetricsSampler::readCpuTimes() const {
  StatusOr<std::string> text = ReadWholeFile(sources_.procRoot + "/stat");
  if (!text.ok()) return std::nullopt;
  std::string_view line(*text);
  line = line.substr(0, line.find('\n'));
  // The trailing space selects the aggregate line, not per-CPU lines such as "cpu0".
  if (line.substr(0, 4) != "cpu ") return std::nullopt;
  std::vector<double> v = numbers(line.substr(4));
  if (v.size() < 7) return std::nullopt;
  // Seven numbers are required; a line without steal is padded, so steal reads 0.
  v.resize(std::max<size_t>(v.size(), 8), 0);
  return CpuTimes{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
}

double MetricsSampler::cpuPercent() {
  std::optional<CpuTimes> now = readCpuTimes();
  std::optional<CpuTimes> prev = lastCpu_;
  lastCpu_ = now;  // a failed reading leaves no previous one
  if (!now || !prev) return 0;
  auto total = [](const CpuTimes& t) {
    return t.user + t.nice + t.system + t.idle + t.iowait + t.irq + t.softirq + t.steal;
  };
  double busy = total(*now) - now->idle - now->iowait;
  double prevBusy = total(*prev) - prev->idle - prev->iowait;
  // Counters that did not grow give 0; busy time that grew while the total did not gives 100.
  // Example: busy 100→150 and total 1000→1200 give 50/200, 25%.
  if (busy <= prevBusy) return 0;
  if (total(*now) <= total(*prev)) return 100;
  return clampPercent((busy - prevBusy) / (total(*now) - total(*prev)) * 100);
}

double MetricsSampler::memoryPercent() const {
  StatusOr<std::string> text = ReadWholeFile(sources_.procRoot + "/meminfo");
  if (!text.ok()) return 0;
  double total = 0, free = 0, buffers = 0, cached = 0, reclaimable = 0;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string_view key(line.data(), colon);
    std::vector<double> v = numbers(std::string_view(line).substr(colon + 1));
    if (v.empty()) continue;
    // meminfo values are in kB; only the ratio is returned, so the unit cancels out.
    double bytes = v[0] * 1024;
    if (key == "MemTotal")
      total = bytes;
    else if (key == "MemFree")
      free = bytes;
    else if (key == "Buffers")
      buffers = bytes;
    else if (key == "Cached")
      cached = bytes;
    else if (key == "SReclaimable")
      reclaimable = bytes;
  }
  if (total <= 0) return 0;
  // Example: total 8000, free 2000, buffers 500, cached 1500 give 4000/8000, 50%.
  return (total - free - buffers - (cached + reclaimable)) / total * 100;
}

double MetricsSampler::diskPercent() const {
  struct statfs st {};
  if (!sources_.statRoot || !sources_.statRoot(&st)) return 0;
  double bsize = static_cast<double>(st.f_bsize);
  double used = static_cast<double>(st.f_blocks - st.f_bfree) * bsize;
  double available = static_cast<double>(st.f_bavail) * bsize;
  // The denominator leaves out root-reserved blocks: blocks 100, free 30, available 20 give 70/90,
  // about 77.8%.
  if (used + available == 0) return 0;
  return used / (used + available) * 100;
}

double MetricsSampler::ioWaitPercent() const {
  std::optional<CpuTimes> t = readCpuTimes();
  if (!t) return 0;
  // Cumulative counters since boot, not an interval, unlike cpuPercent.
  double sum = t->user + t->system + t->idle + t->nice + t->iowait + t->irq + t->softirq + t->steal;
  return sum > 0 ? t->iowait / sum * 100 : 0;
}

// "net/dev": two heading lines, then "<interface>: rx_bytes ... (16 numbers)",
// bytes received first and bytes sent ninth.
void MetricsSampler::networkRates(double* in, double* out) {
  *in = *out = 0;
  StatusOr<std::string> text = ReadWholeFile(sources_.procRoot + "/net/dev");
  if (!text.ok()) return;
  uint64_t received = 0, sent = 0;
  std::istringstream lines(*text);
  std::string line;
  for (int n = 0; std::getline(lines, line); ++n) {
    // The first two lines of net/dev are headings.
    if (n < 2) continue;
    size_t colon = line.rfind(':');
    if (colon == std::string::npos) continue;
    std::istringstream fields(line.substr(colon + 1));
    uint64_t v[16] = {};
    int got = 0;
    while (got < 16 && fields >> v[got]) ++got;
    // A line with fewer than 16 counters is skipped and adds nothing to the sums.
    if (got < 16) continue;
    received += v[0];
    sent += v[8];
  }
  double now = sources_.monotonicSeconds();
  // On the first call there is no previous time, so both rates stay 0 and only the baselines are
  // set.
  if (lastTime_) {
    double seconds = now - *lastTime_;
    // A summed counter that went backwards (an interface went away or was
    // reset) gives no rate for this sample rather than a huge one.
    if (seconds > 0) {
      *in =
          received >= lastNetIn_ ? static_cast<double>(received - lastNetIn_) / 1024 / seconds : 0;
      *out = sent >= lastNetOut_ ? static_cast<double>(sent - lastNetOut_) / 1024 / seconds : 0;
    }
  }
  // Baselines move even when no rate was given, so the next sample measures from here.
  lastNetIn_ = received;
  lastNetOut_ = sent;
  lastTime_ = now;
}

SystemMetrics MetricsSampler::Collect() {
  SystemMetrics m;
  m.Memory = memoryPercent();
  m.CPU = cpuPercent();
  m.Disk = diskPercent();
  m.IOWait = ioWaitPercent();
  networkRates(&m.NetIn, &m.NetOut);
  // Without a size callback the text reads "0 B".
  m.LogSize = sources_.logSize ? sources_.logSize() : "0 B";
  return m;
}

MetricsLoop::MetricsLoop(MetricsSampler* sampler, Publish publish, std::chrono::milliseconds period)
    : sampler_(sampler),
      publish_(std::move(publish)),
      period_(period),
      thread_([this] { run(); }) {}

MetricsLoop::~MetricsLoop() {
  {
    MutexLock lock(&mu_);
    // Set under mu_ so run cannot miss it between its check and its wait.
    stop_ = true;
  }
  stopped_.SignalAll();
  thread_.join();
}

void MetricsLoop::run() {
  sampler_->Collect();  // sets the baselines; never sent
  auto next = std::chrono::steady_clock::now() + period_;
  while (true) {
    {
      MutexLock lock(&mu_);
      while (!stop_ && std::chrono::steady_clock::now() < next) stopped_.WaitUntil(&mu_, next);
      if (stop_) return;
    }
    // Called without mu_ held; the destructor's join still waits for a publish in progress.
    publish_(sampler_->Collect());
    // Ticks that passed while sampling are dropped, not piled up.
    auto now = std::chrono::steady_clock::now();
    next += period_;
    while (next <= now) next += period_;
  }
}

}  // namespace orvanta::metrics
