#include "common/logger.h"

#include <gtest/gtest.h>

#include <re2/re2.h>
#include <string>
#include <thread>
#include <vector>

namespace orvanta {
namespace {

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  EXPECT_EQ(lines[0].substr(20), "hello\n");
  EXPECT_EQ(lines[1].substr(20), "already ended\n");
  EXPECT_EQ(lines[2].substr(20), "Syslog server listening on udp:514\n");
}

TEST_F(LoggerTest, FormatListUsesPlainForm) {
  EXPECT_EQ(FormatList({}), "[]");
  EXPECT_EQ(FormatList({"client", "tls_peer"}), "[client tls_peer]");
}

TEST(LoggerDeathTest, FatalExitsWithStatusOne) {
  EXPECT_EXIT(Fatal("Failed to start syslog server: boom"), ::testing::ExitedWithCode(1),
              "Failed to start syslog server: boom");
}

}  // namespace
}  // namespace orvanta
