/*
 * Tests PromWriter's text exposition output, then ReadProcessStats, first on a fixture /proc tree
 * and then on this process's own.
 */
#include "common/prometheus.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "support/test_support.h"

namespace orvanta {
namespace {

TEST(PromWriterTest, FamiliesSamplesAndEscapes) {
  std::string out;
  PromWriter w(&out);
  // The help text escapes backslash and line feed; label values also escape double quotes, as the
  // expected text shows.
  w.Counter("orvanta_x_total", "Lines \\ with\na break.");
  w.Sample(uint64_t{18446744073709551615u});
  w.Sample(uint64_t{3}, {{"listener", "tcp://[::]:514"}, {"kind", "a\"b\\c\nd"}});
  w.Gauge("orvanta_y", "Doubles.");
  w.Sample(1.5);
  w.Sample(std::numeric_limits<double>::quiet_NaN(), {{"k", "nan"}});
  w.Sample(std::numeric_limits<double>::infinity(), {{"k", "inf"}});
  // Doubles print in shortest form, with NaN, +Inf and exponent notation.
  w.Sample(1e21, {{"k", "big"}});
  EXPECT_EQ(out,
            "# HELP orvanta_x_total Lines \\\\ with\\na break.\n"
            "# TYPE orvanta_x_total counter\n"
            "orvanta_x_total 18446744073709551615\n"
            "orvanta_x_total{listener=\"tcp://[::]:514\",kind=\"a\\\"b\\\\c\\nd\"} 3\n"
            "# HELP orvanta_y Doubles.\n"
            "# TYPE orvanta_y gauge\n"
            "orvanta_y 1.5\n"
            "orvanta_y{k=\"nan\"} NaN\n"
            "orvanta_y{k=\"inf\"} +Inf\n"
            "orvanta_y{k=\"big\"} 1e+21\n");
}

TEST(ProcessStatsTest, ReadsAFixtureTree) {
  testing::TempDir proc;
  std::filesystem::create_directories(proc.File("self/fd"));
  for (const char* fd : {"0", "1", "2", "7"}) testing::WriteFile(proc.File("self/fd/") + fd, "");
  // comm with a space and a ")" must not shift the fields.
  testing::WriteFile(proc.File("self/stat"),
                     "4242 (orv ) x) S 1 4242 4242 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 9 0 "
                     "250 104857600 300 18446744073709551615\n");
  testing::WriteFile(proc.File("stat"), "cpu  1 2 3 4\nbtime 1700000000\nprocesses 9\n");
  // The reader must take starttime 250, vsize 104857600 and rss 300 pages from self/stat, which it
  // finds only by splitting after the comm's last ')'. The start time is btime plus 250 clock
  // ticks.
  auto stats = ReadProcessStats(proc.path());
  ASSERT_TRUE(stats.ok()) << stats.message();
  // openFds counts the four entries under self/fd.
  EXPECT_EQ(stats->openFds, 4u);
  EXPECT_EQ(stats->virtualBytes, 104857600u);
  EXPECT_EQ(stats->residentBytes, 300u * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
  EXPECT_DOUBLE_EQ(stats->startTimeSeconds,
                   1700000000.0 + 250.0 / static_cast<double>(sysconf(_SC_CLK_TCK)));

  testing::WriteFile(proc.File("self/stat"), "garbage");
  // A stat without the expected fields is an error, not zeros.
  EXPECT_FALSE(ReadProcessStats(proc.path()).ok());
}

TEST(ProcessStatsTest, CountsThisProcesssDescriptors) {
  auto before = ReadProcessStats("/proc");
  ASSERT_TRUE(before.ok()) << before.message();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The pipe's two ends must show as two more open descriptors.
  auto after = ReadProcessStats("/proc");
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->openFds, before->openFds + 2);
  EXPECT_GT(after->residentBytes, 1u << 20);
  EXPECT_GT(after->maxFds, after->openFds);
  // The other fields are only checked for plausible live values.
  EXPECT_GT(after->startTimeSeconds, 1.6e9);
}

}  // namespace
}  // namespace orvanta
