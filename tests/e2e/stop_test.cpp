// The real collector stops cleanly on SIGTERM and SIGINT.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include "e2e/collector.h"
#include "support/fake_bot_api.h"
#include "support/test_support.h"

namespace orvanta {
namespace {

using testing::Collector;
using testing::FeedClient;

// SIGTERM straight after a burst: every message the sender handed over is
// journaled, the live feed is told the server is going away, and the
// process says so and exits with status 0.
TEST(Stop, SignalRightAfterABurstLeavesEveryMessageInTheJournal) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    Collector c;
    c.Start("tcp");
    FeedClient feed(c.webPort);
    ASSERT_TRUE(feed.connected());

    constexpr int kMessages = 20000;
    std::string stream;
    for (int i = 0; i < kMessages; ++i) {
      stream += fmt::format("<13>Jan  1 00:00:00 host app: burst {}\n", i);
    }
    int fd = testing::ConnectTcp(c.syslogPort);
    ASSERT_TRUE(testing::SendAll(fd, stream));
    c.process->Signal(sig);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.process->WaitExit(std::chrono::seconds(10)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    close(fd);

    std::vector<std::string> messages = c.Messages();
    ASSERT_EQ(messages.size(), size_t{kMessages});
    for (int i = 0; i < kMessages; ++i) {
      ASSERT_EQ(messages[static_cast<size_t>(i)], fmt::format("burst {}", i));
    }
    EXPECT_EQ(feed.WaitClose(), 1001);
    const std::string log = c.process->Stderr();
    EXPECT_NE(log.find(" Shutting down\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" Stopped: 20000 entries written\n"), std::string::npos) << log;
  }
}

// Alerts queued for a Bot API that never answers get five seconds; the
// request in progress is then given up, and the process still exits with
// status 0 in time. A second signal during the stop ends it at once.
TEST(Stop, HangingBotApiHoldsTheStopFiveSecondsAndASecondSignalEndsItAtOnce) {
  for (bool second : {false, true}) {
    SCOPED_TRACE(second ? "second signal" : "one signal");
    testing::FakeBotApi bot;
    bot.AddGoodToken("1234:good");
    bot.SetDelay(std::chrono::seconds(60));
    Collector c;
    testing::WriteFile(c.dir.File("contacts.toon"),
                       "[1]{name,chat_id,token}:\n  NOC,7,\"1234:good\"");
    testing::WriteFile(c.dir.File("rules.toon"), "[1]{pattern,contact_id}:\n  alert,7");
    c.Start("udp", bot.url());
    testing::SendUdp(c.syslogPort, "<11>Jan  1 00:00:00 host app: alert one");
    testing::SendUdp(c.syslogPort, "<11>Jan  1 00:00:00 host app: alert two");
    ASSERT_TRUE(bot.WaitForRequests(1));  // held back

    const auto start = std::chrono::steady_clock::now();
    c.process->Signal(SIGTERM);
    ASSERT_TRUE(c.process->WaitForStderr("Shutting down"));
    if (second) {
      c.process->Signal(SIGTERM);
      EXPECT_EQ(c.process->WaitExit(std::chrono::seconds(2)), 1);
      EXPECT_NE(c.process->Stderr().find("Second signal, exiting at once"), std::string::npos);
    } else {
      EXPECT_EQ(c.process->WaitExit(std::chrono::seconds(10)), 0);
      auto took = std::chrono::steady_clock::now() - start;
      EXPECT_GE(took, std::chrono::seconds(5));
      EXPECT_LT(took, std::chrono::seconds(8));
      EXPECT_TRUE(c.process->WaitForStderr("Stopped: 2 entries written"));
    }
    bot.SetDelay(std::chrono::milliseconds(0));
  }
}

}  // namespace
}  // namespace orvanta
