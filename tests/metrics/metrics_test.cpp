/*
 * Checks MetricsSampler against a proc tree in a temporary directory. The fixture writes stat,
 * meminfo and net/dev, and Sources points the sampler at them, together with a clock the test
 * moves by hand, a fixed log size and a statfs callback fed from fixture fields. Each test builds
 * a sampler, rewrites those files or moves now_ between Collect calls, and reads one SystemMetrics
 * field at a time. CPU and network figures are differences against the previous reading, so their
 * tests run as sequences. The last test drives MetricsLoop through its ticks and its stop.
 */
#include "metrics/metrics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "support/test_support.h"

namespace orvanta::metrics {
namespace {

// A fixture proc tree whose files the test rewrites between samples, and a
// clock the test moves by hand.
class MetricsTest : public ::testing::Test {
 protected:
  // net/dev sits one level down, so its directory must exist before SetNet writes there. The
  // baseline cpu line sums to 1000, with idle 700 and iowait 100, and the later expectations count
  // from these figures.
  void SetUp() override {
    std::filesystem::create_directories(dir_.File("net"));
    SetStat("cpu  100 0 100 700 100 0 0 0 0 0");
    WriteMeminfo(1000, 400, 50, 100, 50);
    SetNet(0, 0);
  }
  // The lambdas capture this, so the sampler sees every later change to now_ and to the block
  // counts, and must not outlive the fixture.
  MetricsSampler::Sources Sources() {
    MetricsSampler::Sources s;
    s.procRoot = dir_.path();
    s.logSize = [] { return std::string("1.50 MB"); };
    s.monotonicSeconds = [this] { return now_; };
    s.statRoot = [this](struct statfs* st) {
      *st = {};
      st->f_bsize = 4096;
      st->f_blocks = blocks_;
      st->f_bfree = bfree_;
      st->f_bavail = bavail_;
      return true;
    };
    return s;
  }
  void SetStat(const std::string& cpuLine) {
    testing::WriteFile(dir_.File("stat"), cpuLine + "\ncpu0 1 2 3 4 5 6 7\nintr 1\n");
  }
  void WriteMeminfo(int total, int free, int buffers, int cached, int reclaimable) {
    testing::WriteFile(
        dir_.File("meminfo"),
        "MemTotal:       " + std::to_string(total) + " kB\nMemFree: " + std::to_string(free) +
            " kB\nMemAvailable: 1 kB\nBuffers: " + std::to_string(buffers) +
            " kB\nCached: " + std::to_string(cached) +
            " kB\nSwapCached: 9 kB\nSReclaimable: " + std::to_string(reclaimable) + " kB\n");
  }
  // Two interfaces sharing the totals; loopback counts like any other.
  void SetNet(uint64_t received, uint64_t sent) {
    std::string text =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets\n";
    auto line = [](const std::string& name, uint64_t rx, uint64_t tx) {
      return name + ": " + std::to_string(rx) + " 1 0 0 0 0 0 0 " + std::to_string(tx) +
             " 1 0 0 0 0 0 0\n";
    };
    // Integer halving gives eth0 any odd byte, so the two lines always sum to the totals passed
    // in: 7 received splits into 3 and 4.
    text += line("    lo", received / 2, sent / 2);
    text += line("  eth0", received - received / 2, sent - sent / 2);
    testing::WriteFile(dir_.File("net/dev"), text);
  }

  testing::TempDir dir_;
  double now_ = 100;
  // With 1000 blocks, 400 free and 200 available, used is 600, and Disk = 600 / (600 + 200) = 75.
  uint64_t blocks_ = 1000, bfree_ = 400, bavail_ = 200;
};

TEST_F(MetricsTest, FiguresFromTheProcFiles) {
  MetricsSampler sampler(Sources());
  SystemMetrics m = sampler.Collect();
  EXPECT_DOUBLE_EQ(m.IOWait, 10);  // 100 of 1000
  EXPECT_DOUBLE_EQ(m.Memory, 40);  // (1000-400-50-(100+50)) / 1000
  EXPECT_DOUBLE_EQ(m.Disk, 75);    // used 600 blocks, available 200
  EXPECT_EQ(m.LogSize, "1.50 MB");

  // With every count at zero, Disk must come out as 0 rather than dividing by zero.
  bfree_ = bavail_ = blocks_ = 0;
  EXPECT_DOUBLE_EQ(sampler.Collect().Disk, 0);
}

TEST_F(MetricsTest, CpuShareAgainstThePreviousReading) {
  MetricsSampler sampler(Sources());            // baseline: busy 200, total 1000
  SetStat("cpu  100 0 100 800 100 0 0 0 0 0");  // only idle grew
  EXPECT_DOUBLE_EQ(sampler.Collect().CPU, 0);
  SetStat("cpu  150 0 150 850 150 0 0 0 0 0");  // busy +100, total +200
  EXPECT_DOUBLE_EQ(sampler.Collect().CPU, 50);
  SetStat("cpu  200 0 200 750 100 0 0 0 0 0");  // busy +100, total unchanged
  EXPECT_DOUBLE_EQ(sampler.Collect().CPU, 100);
  SetStat("cpu  200 0");  // unreadable: 0, and no previous reading is left
  EXPECT_DOUBLE_EQ(sampler.Collect().CPU, 0);
  EXPECT_DOUBLE_EQ(sampler.Collect().IOWait, 0);
  SetStat("cpu  900 0 900 750 100 0 0");       // seven numbers suffice
  EXPECT_DOUBLE_EQ(sampler.Collect().CPU, 0);  // nothing to compare with
  SetStat("cpu  100 0 100 700 100");           // five numbers: not read
  EXPECT_DOUBLE_EQ(sampler.Collect().IOWait, 0);
}

TEST_F(MetricsTest, NetworkRatesOnTheIntervalClock) {
  MetricsSampler sampler(Sources());
  SystemMetrics first = sampler.Collect();
  EXPECT_EQ(first.NetIn, 0);  // nothing to compare with yet

  // 3072000 bytes in 3 s is 1024000 B/s, and the test expects 1000, so rates are counted in units
  // of 1024 bytes per second; 1536000 sent gives 500.
  now_ += 3;
  SetNet(3072000, 1536000);
  SystemMetrics m = sampler.Collect();
  EXPECT_DOUBLE_EQ(m.NetIn, 1000);
  EXPECT_DOUBLE_EQ(m.NetOut, 500);

  now_ += 3;
  // A counter lower than before gives 0, not a negative or wrapped rate, while the sent counter
  // still rates normally.
  SetNet(1000, 1536000 + 3072);  // received counter reset
  m = sampler.Collect();
  EXPECT_DOUBLE_EQ(m.NetIn, 0);
  EXPECT_DOUBLE_EQ(m.NetOut, 1);  // 3 KiB in 3 s

  std::filesystem::remove(dir_.File("net/dev"));  // unreadable: 0, state kept
  now_ += 3;
  EXPECT_DOUBLE_EQ(sampler.Collect().NetIn, 0);
  SetNet(1000 + 6 * 1024, 1536000 + 3072);
  now_ += 3;
  EXPECT_DOUBLE_EQ(sampler.Collect().NetIn, 1);  // averaged over the 6 s gap
}

// Only Memory falls to 0; the stat-based IOWait is still 10, so one missing file does not void the
// whole sample.
TEST_F(MetricsTest, MissingMeminfoStillGivesASample) {
  std::filesystem::remove(dir_.File("meminfo"));
  MetricsSampler sampler(Sources());
  SystemMetrics m = sampler.Collect();
  EXPECT_EQ(m.Memory, 0);
  EXPECT_DOUBLE_EQ(m.IOWait, 10);
}

// At least three publishes, then none in the 60 ms after the loop is destroyed, show that the
// destructor ends the ticking for good.
TEST_F(MetricsTest, LoopThrowsAwayTheFirstSampleTicksAndStops) {
  MetricsSampler sampler(Sources());
  std::atomic<int> published{0};
  {
    MetricsLoop loop(
        &sampler, [&](const SystemMetrics&) { ++published; }, std::chrono::milliseconds(20));
    EXPECT_TRUE(testing::WaitFor([&] { return published.load() >= 3; }));
  }
  const int atStop = published.load();
  testing::SleepMs(60);
  EXPECT_EQ(published.load(), atStop);

  // A loop whose period has not come yet stops at once.
  auto start = std::chrono::steady_clock::now();
  {
    // With a one-hour period, the destructor must cut the wait short; the 5 s bound catches a stop
    // that waits out the period.
    MetricsLoop idle(
        &sampler, [](const SystemMetrics&) {}, std::chrono::hours(1));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace orvanta::metrics
