/*
 * Tests LossReporter, which logs for each loss kind how much it grew since its last line and the
 * process-wide total, with its checks driven by hand at chosen times.
 */
#include "common/losses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/logger.h"

namespace orvanta {
namespace {

using Clock = LossReporter::Clock;
using std::chrono::seconds;

class LossReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // substr(20) drops the date and time before each line.
    SetLogSinkForTesting([this](std::string_view line) { lines.emplace_back(line.substr(20)); });
  }
  void TearDown() override { SetLogSinkForTesting(nullptr); }
  std::vector<std::string> lines;
};

TEST_F(LossReporterTest, LogsEachKindThatGrewAtMostOncePerInterval) {
  CountLoss(Loss::kRefusedConnections, 5);  // before the reporter: not reported
  const uint64_t total = LossCount(Loss::kRefusedConnections);
  // The thread never looks during the test; the checks below are made by hand.
  LossReporter reporter(std::chrono::minutes(1), std::chrono::hours(1));
  const Clock::time_point t0 = Clock::now();
  // The first check at t0 logs nothing: the 5 counted before the reporter existed are not
  // reported.
  reporter.CheckForTesting(t0);
  EXPECT_TRUE(lines.empty());

  CountLoss(Loss::kRefusedConnections, 2);
  CountLoss(Loss::kUdpKernelDrops, 40);
  const uint64_t drops = LossCount(Loss::kUdpKernelDrops);
  // Both kinds grew, so each gets a line, and the drops line comes first.
  reporter.CheckForTesting(t0 + seconds(1));
  CountLoss(Loss::kRefusedConnections);
  reporter.CheckForTesting(t0 + seconds(30));  // within the minute: folded into the next line
  // 61 seconds is a minute past the refused line at 1 second, so the one refusal folded at 30
  // seconds is logged now, with a total that includes the first 5.
  reporter.CheckForTesting(t0 + seconds(61));
  reporter.CheckForTesting(t0 + seconds(200));  // nothing new
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Lost: 40 datagrams dropped by the kernel (UDP receive buffer full), " +
                           std::to_string(drops) + " in total\n",
                       "Lost: 2 syslog TCP connections refused (connection limit reached or no "
                       "descriptor left), " +
                           std::to_string(total + 2) + " in total\n",
                       "Lost: 1 syslog TCP connections refused (connection limit reached or no "
                       "descriptor left), " +
                           std::to_string(total + 3) + " in total\n",
                   }));
}

}  // namespace
}  // namespace orvanta
