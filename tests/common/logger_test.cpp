/*
 * Tests the logger through a sink that collects each finished line. It covers the line format,
 * LogLimiter's folding of lines within its interval, LogWriter when standard error cannot be
 * written, FormatList and Fatal.
 */
#include "common/logger.h"

#include "common/losses.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <re2/re2.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace orvanta {
namespace {

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test's lines go to this vector instead of standard error; TearDown removes the sink.
    SetLogSinkForTesting([this](std::string_view line) { lines.emplace_back(line); });
  }
  void TearDown() override { SetLogSinkForTesting(nullptr); }
  std::vector<std::string> lines;
};

TEST_F(LoggerTest, LineHasLocalDateTimeAndOneLineFeed) {
  Log("hello");
  Log("already ended\n");
  Logf("Syslog server listening on {}:{}", "udp", "514");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(RE2::PartialMatch(lines[0], R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )")) << lines[0];
  // The first 20 characters are the date, time and space checked above; a line feed is added only
  // when the message has none.
  EXPECT_EQ(lines[0].substr(20), "hello\n");
  EXPECT_EQ(lines[1].substr(20), "already ended\n");
  EXPECT_EQ(lines[2].substr(20), "Syslog server listening on udp:514\n");
}

// One line per interval from a place; the folded ones are named in the next.
TEST_F(LoggerTest, LimiterFoldsLinesWithinItsInterval) {
  using std::chrono::milliseconds;
  LogLimiter limiter(milliseconds(1000));
  const auto t0 = LogLimiter::Clock::now();
  // With a 1000 ms interval, 0 is admitted, and 1 and 999 are folded, so 1000 reports 2; 1500 is
  // folded and reported at 5000.
  const struct {
    int atMs;
    bool admitted;
    uint64_t folded;
  } kSteps[] = {{0, true, 0},     {1, false, 0},   {999, false, 0}, {1000, true, 2},
                {1500, false, 0}, {5000, true, 1}, {5001, false, 0}};
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.atMs);
    // The value 99 shows that Admit writes the count when it admits.
    uint64_t folded = 99;
    EXPECT_EQ(limiter.Admit(t0 + milliseconds(step.atMs), &folded), step.admitted);
    if (step.admitted) {
      EXPECT_EQ(folded, step.folded);
    }
  }

  LogLimiter emptyMessages(milliseconds(50));
  for (int i = 0; i < 3; ++i) emptyMessages.Logf("Available keys: {}", i);
  // 60 ms passes the 50 ms interval, so the fourth call is logged and names the two folded before
  // it.
  std::this_thread::sleep_for(milliseconds(60));
  emptyMessages.Logf("Available keys: {}", 3);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(20), "Available keys: 0\n");
  EXPECT_EQ(lines[1].substr(20), "Available keys: 3 (2 more like this not logged)\n");
}

// Standard error as a full pipe that nobody reads: Log returns at once, the
// lines beyond the queue are dropped and counted, and the writer still stops
// within its drain limit.
TEST(LogWriterTest, BlockedStandardErrorNeverBlocksLog) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // The write end is non-blocking only while the pipe is filled, then blocking again, so any write
  // to it would hang.
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  const std::string filler(4096, 'x');
  while (write(ends[1], filler.data(), filler.size()) > 0) {
  }
  fcntl(ends[1], F_SETFL, 0);
  const int savedStderr = dup(STDERR_FILENO);
  ASSERT_GE(savedStderr, 0);
  dup2(ends[1], STDERR_FILENO);

  const uint64_t lostBefore = LossCount(Loss::kLogLines);
  const auto start = std::chrono::steady_clock::now();
  double logSeconds = 0, stopSeconds = 0;
  {
    // Leaving this scope stops the writer, so stopSeconds includes its drain.
    LogWriter writer;
    for (int i = 0; i < 10000; ++i) Logf("line {}", i);
    logSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  dup2(savedStderr, STDERR_FILENO);
  close(savedStderr);
  close(ends[0]);
  close(ends[1]);

  EXPECT_LT(logSeconds, 0.5);
  EXPECT_LT(stopSeconds, 3.0);
  // None could be written: every line is lost, and counted.
  EXPECT_EQ(LossCount(Loss::kLogLines) - lostBefore, 10000u);
}

// Many threads at once: exactly one line gets through per interval.
TEST_F(LoggerTest, LimiterAdmitsOneOfManyConcurrentCallers) {
  LogLimiter limiter(std::chrono::hours(1));
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      uint64_t folded = 0;
      // 8 threads make 8000 calls within one hour; one is admitted, and the next admit, two hours
      // on, reports the other 7999.
      for (int i = 0; i < 1000; ++i) admitted += limiter.Admit(LogLimiter::Clock::now(), &folded);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 1);
  uint64_t folded = 0;
  EXPECT_TRUE(limiter.Admit(LogLimiter::Clock::now() + std::chrono::hours(2), &folded));
  EXPECT_EQ(folded, 7999u);
}

TEST_F(LoggerTest, FormatListUsesPlainForm) {
  EXPECT_EQ(FormatList({}), "[]");
  // Items are joined with single spaces inside brackets.
  EXPECT_EQ(FormatList({"client", "tls_peer"}), "[client tls_peer]");
}

TEST(LoggerDeathTest, FatalExitsWithStatusOne) {
  EXPECT_EXIT(Fatal("Failed to start syslog server: boom"), ::testing::ExitedWithCode(1),
              "Failed to start syslog server: boom");
}

}  // namespace
}  // namespace orvanta
