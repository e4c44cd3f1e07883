// The real collector keeps what it received when the journal is slow, gone
// or full, and bounds its TCP connections.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "e2e/collector.h"
#include "support/fake_bot_api.h"
#include "support/test_support.h"

namespace orvanta {
namespace {

using testing::Collector;
using testing::FeedClient;

// "<13>Jan  1 00:00:00 host app: <prefix> <i>", and " " with `padding`
// bytes more when asked, for i in [from, to).
std::string Lines(std::string_view prefix, int from, int to, size_t padding = 0) {
  std::string pad(padding > 0 ? padding + 1 : 0, 'p');
  if (!pad.empty()) pad[0] = ' ';
  std::string out;
  for (int i = from; i < to; ++i) {
    out += fmt::format("<13>Jan  1 00:00:00 host app: {} {}{}\n", prefix, i, pad);
  }
  return out;
}

std::vector<std::string> Expected(std::string_view prefix, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(fmt::format("{} {}", prefix, i));
  return out;
}

// The journal is a pipe that nobody reads yet: its writer blocks, the queue
// fills, and the intake stops reading, so TCP holds the sender back. Once the
// pipe is read, every message arrives, in order.
TEST(Lossless, FullJournalQueueSlowsTheTcpSenderAndLosesNothing) {
  Collector c;
  ASSERT_EQ(mkfifo(c.dir.File("logs.log").c_str(), 0644), 0);
  int journal = open(c.dir.File("logs.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(journal, 0);
  c.Start("tcp");

  constexpr int kMessages = 300000;  // some 30 MB: more than the queue and the kernel hold
  const std::string stream = Lines("m", 0, kMessages, 60);
  int fd = testing::ConnectTcp(c.syslogPort);
  ASSERT_GE(fd, 0);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(testing::SendAll(fd, stream));
    sent = true;
  });
  testing::SleepMs(2000);
  EXPECT_FALSE(sent);

  std::string text;
  size_t lines = 0;
  char buf[65536];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (lines < kMessages && std::chrono::steady_clock::now() < deadline) {
    ssize_t n = read(journal, buf, sizeof buf);
    if (n <= 0) {
      testing::SleepMs(5);  // between batches nobody writes, or nothing is there yet
      continue;
    }
    for (ssize_t i = 0; i < n; ++i) lines += buf[i] == '\n';
    text.append(buf, static_cast<size_t>(n));
  }
  sender.join();
  close(fd);
  close(journal);
  ASSERT_EQ(lines, size_t{kMessages});
  std::istringstream in(text);
  int next = 0;
  for (std::string line; std::getline(in, line); ++next) {
    std::string want = fmt::format("m {} ", next);
    ASSERT_EQ(testing::Fields(line)[6].substr(0, want.size()), want) << line;
  }
}

// The journal's directory disappears while messages flow: what arrives
// meanwhile is kept and written once the directory is back.
TEST(Lossless, JournalDirectoryRemovedAndRecreatedLosesNothing) {
  Collector c;
  const std::string dir = c.dir.File("journal");
  const std::string path = dir + "/logs.log";
  std::filesystem::create_directory(dir);
  c.Start("tcp", "http://127.0.0.1:9", {{"LOG_FILE", path}});
  int fd = testing::ConnectTcp(c.syslogPort);
  ASSERT_GE(fd, 0);

  ASSERT_TRUE(testing::SendAll(fd, Lines("before", 0, 1000)));  // a full batch: written at once
  ASSERT_TRUE(testing::WaitFor([&] { return c.JournalLines(path).size() == 1000; }));
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(testing::SendAll(fd, Lines("missing", 0, 2500)));
  EXPECT_TRUE(c.process->WaitForStderr("Journal write failed: open " + path +
                                       ": no such file or directory"))
      << c.process->Stderr();
  EXPECT_FALSE(std::filesystem::exists(dir));  // not made by the collector
  std::filesystem::create_directory(dir);
  ASSERT_TRUE(testing::SendAll(fd, Lines("after", 0, 500)));
  ASSERT_TRUE(testing::WaitFor([&] { return c.JournalLines(path).size() == 3000; },
                               std::chrono::seconds(10)))
      << c.JournalLines(path).size();
  std::vector<std::string> want = Expected("missing", 0, 2500);
  for (const std::string& m : Expected("after", 0, 500)) want.push_back(m);
  EXPECT_EQ(c.Messages(path), want);
  EXPECT_TRUE(c.process->WaitForStderr("Journal written again after")) << c.process->Stderr();
  close(fd);
}

// A journal on a full disk: the live feed and the alerts go on, the log
// says why the journal is not written, and the process stays up.
TEST(Lossless, FullDiskLeavesIntakeLiveFeedAndAlertsGoing) {
  testing::FakeBotApi bot;
  bot.AddGoodToken("1234:good");
  Collector c;
  ASSERT_EQ(symlink("/dev/full", c.dir.File("logs.log").c_str()), 0);
  testing::WriteFile(c.dir.File("contacts.toon"),
                     "[1]{name,chat_id,token}:\n  NOC,7,\"1234:good\"");
  testing::WriteFile(c.dir.File("rules.toon"), "[1]{pattern,contact_id}:\n  disk test,7");
  c.Start("udp", bot.url(), {{"ALERT_GROUP_WINDOW", "0"}});
  FeedClient feed(c.webPort);
  ASSERT_TRUE(feed.connected());

  testing::SendUdp(c.syslogPort, "<11>Jan  1 00:00:00 host app: disk test one");
  EXPECT_TRUE(feed.WaitFor("disk test one"));
  EXPECT_TRUE(
      c.process->WaitForStderr("Journal write failed: write logs.log"
                               ": no space left on device (1 entry waiting)"))
      << c.process->Stderr();

  testing::SendUdp(c.syslogPort, "<11>Jan  1 00:00:00 host app: disk test two");
  EXPECT_TRUE(feed.WaitFor("disk test two"));
  EXPECT_TRUE(testing::WaitFor([&] { return bot.Requests("sendMessage").size() == 2; }));
  EXPECT_EQ(c.process->WaitExit(std::chrono::milliseconds(0)), -1);  // still running
}

TEST(Lossless, ConnectionsOverTheLimitAreClosedAtOnceAndLogged) {
  Collector c;
  c.Start("tcp", "http://127.0.0.1:9", {{"SYSLOG_MAX_CONNECTIONS", "3"}});
  std::vector<int> open;
  for (int i = 0; i < 3; ++i) open.push_back(testing::ConnectTcp(c.syslogPort));
  int over = testing::ConnectTcp(c.syslogPort);
  ASSERT_GE(over, 0);
  EXPECT_TRUE(testing::WaitPeerClosed(over, std::chrono::seconds(5)));
  close(over);
  EXPECT_TRUE(c.process->WaitForStderr(
      "Lost: 1 syslog TCP connections refused (connection limit reached or no descriptor "
      "left), 1 in total"))
      << c.process->Stderr();

  // Idle connections are kept, and a freed slot takes the next one.
  close(open[0]);
  testing::SleepMs(200);
  open[0] = testing::ConnectTcp(c.syslogPort);
  for (size_t i = 0; i < open.size(); ++i) {
    ASSERT_TRUE(testing::SendAll(open[i], fmt::format("<13>from {}\n", i)));
  }
  ASSERT_TRUE(testing::WaitFor([&] { return c.JournalLines().size() == 3; }))
      << c.process->Stderr();
  for (int fd : open) close(fd);
}

}  // namespace
}  // namespace orvanta
