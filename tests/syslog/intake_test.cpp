// The intake in-process on a loopback port, fed by raw sockets and by the
// real util-linux logger; entries are observed through the per-entry
// callback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/losses.h"
#include "common/mutex.h"
#include "storage/toon_storage.h"
#include "support/test_support.h"
#include "syslog/server.h"

namespace orvanta::syslog {
namespace {

using orvanta::testing::ConnectTcp;
using orvanta::testing::SendAll;
using orvanta::testing::WaitFor;

// The state of one in-process intake: its config, optional storage in its own temporary directory,
// and the entries the server's callback collected. Members are destroyed in reverse order, so
// server goes first, while the storage, directory and entries it uses still exist.
struct Intake {
  config::Config config;
  std::unique_ptr<orvanta::testing::TempDir> dir;
  std::unique_ptr<storage::ToonStorage> storage;  // only when asked for
  Mutex mu;
  std::vector<LogEntry> entries GUARDED_BY(mu);
  std::unique_ptr<Server> server;  // last: stopped before the rest goes

  // Returns a copy made under mu, so callers can inspect it while the server's thread keeps
  // appending.
  std::vector<LogEntry> Entries() {
    MutexLock lock(&mu);
    return entries;
  }
  bool WaitForCount(size_t n) {
    return WaitFor([&] { return Entries().size() >= n; });
  }
};

// Starts a Server on a port FreePort reported free; a failed Start is recorded as a test failure,
// yet the Intake is still returned, so the caller's waits then time out. The callback's raw
// pointer stays valid because the Intake is heap-allocated and owns the server.
std::unique_ptr<Intake> StartIntake(const std::string& protocol, bool withStorage = false) {
  auto owned = std::make_unique<Intake>();
  Intake* in = owned.get();
  in->config.SyslogProtocol = protocol;
  in->config.SyslogPort = std::to_string(orvanta::testing::FreePort());
  if (withStorage) {
    in->dir = std::make_unique<orvanta::testing::TempDir>();
    in->storage = std::make_unique<storage::ToonStorage>(in->dir->File("logs.log"));
  }
  in->server = std::make_unique<Server>(in->config, in->storage.get(), nullptr);
  in->server->SetOnLog([in](const LogEntry& e) {
    MutexLock lock(&in->mu);
    in->entries.push_back(e);
  });
  Status s = in->server->Start();
  EXPECT_TRUE(s.ok()) << s.message();
  return owned;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Sends each line of `lines` as one message with util-linux logger.
void SendWithLogger(const Intake& in, std::vector<std::string> flags,
                    const std::vector<std::string>& lines) {
  orvanta::testing::TempDir dir;
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  orvanta::testing::WriteFile(dir.File("lines"), text);
  std::vector<std::string> argv = {
      "logger", "-n", "127.0.0.1",      "-P", in.config.SyslogPort, "-t",
      "app",    "-f", dir.File("lines")};
  // ASSERT_EQ in this void helper only returns from the helper; the calling test goes on and then
  // fails at its own wait.
  argv.insert(argv.end(), flags.begin(), flags.end());
  ASSERT_EQ(orvanta::testing::RunCommand(argv), 0);
}

TEST(Intake, LoggerMessagesArriveWholeAndInOrder) {
  struct Case {
    std::string protocol;
    std::vector<std::string> flags;
  } cases[] = {
      {"udp", {"-d", "--rfc3164"}},
      {"udp", {"-d", "--rfc5424"}},
      {"tcp", {"-T", "--rfc3164"}},
      {"tcp", {"-T", "--rfc5424"}},
      {"tcp", {"-T", "--rfc5424", "--octet-count"}},
      {"TCP", {"-T", "--rfc3164", "--octet-count"}},
  };
  std::vector<std::string> lines;
  // Each line ends in a fixed word, so entries are matched by suffix, whatever header the intake
  // leaves in front of the text.
  for (int i = 0; i < 50; ++i) lines.push_back("message number " + std::to_string(i) + " end");
  for (const Case& c : cases) {
    std::unique_ptr<Intake> in = StartIntake(c.protocol);
    SendWithLogger(*in, c.flags, lines);
    ASSERT_TRUE(in->WaitForCount(lines.size())) << c.protocol << " " << c.flags.back();
    auto got = in->Entries();
    ASSERT_EQ(got.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(EndsWith(got[i].Message, lines[i])) << got[i].Message;
    }
  }
}

TEST(Intake, OversizedTcpLineClosesOnlyItsConnection) {
  std::unique_ptr<Intake> in = StartIntake("tcp");
  uint16_t port = in->server->port();
  // idle connects before the oversized sender and stays silent; its later message shows that
  // closing big left other connections open.
  int idle = ConnectTcp(port);  // another sender, open throughout
  int big = ConnectTcp(port);
  ASSERT_GE(big, 0);
  const uint64_t badBefore = LossCount(Loss::kBadTcpFrames);
  // 70000 bytes without a line end exceed the largest frame, so the server closes this connection
  // and counts exactly one bad TCP frame.
  SendAll(big, std::string(70000, 'a'));
  EXPECT_TRUE(orvanta::testing::WaitPeerClosed(big, std::chrono::seconds(5)));
  close(big);
  EXPECT_EQ(LossCount(Loss::kBadTcpFrames) - badBefore, 1u);

  int next = ConnectTcp(port);
  ASSERT_TRUE(SendAll(next, "<13>after the big one\n"));
  ASSERT_TRUE(SendAll(idle, "<13>from the idle one\n"));
  ASSERT_TRUE(in->WaitForCount(2));
  auto got = in->Entries();
  // The two messages come over different connections, so their arrival order is not fixed; sorting
  // makes the check independent of it.
  std::vector<std::string> messages = {got[0].Message, got[1].Message};
  std::sort(messages.begin(), messages.end());
  EXPECT_TRUE(EndsWith(messages[0], "after the big one"));
  EXPECT_TRUE(EndsWith(messages[1], "from the idle one"));
  close(next);
  close(idle);
}

TEST(Intake, BadCountClosesConnectionAndDatagramsAreCutAsSpecified) {
  std::unique_ptr<Intake> tcp = StartIntake("tcp");
  int fd = ConnectTcp(tcp->server->port());
  const uint64_t badBefore = LossCount(Loss::kBadTcpFrames);
  // "5 <13>a" is a complete octet-counted frame and is delivered; the next count, -3, is negative,
  // which closes the connection.
  SendAll(fd, "5 <13>a-3 x");
  EXPECT_TRUE(orvanta::testing::WaitPeerClosed(fd, std::chrono::seconds(5)));
  close(fd);
  EXPECT_EQ(LossCount(Loss::kBadTcpFrames) - badBefore, 1u);
  ASSERT_TRUE(tcp->WaitForCount(1));
  EXPECT_TRUE(EndsWith(tcp->Entries()[0].Message, "a"));

  std::unique_ptr<Intake> udp = StartIntake("udp");
  orvanta::testing::SendUdp(udp->server->port(), "\r\n\t");  // dropped
  // Only the first line of a datagram is kept, so "two" never arrives; the all-control datagram
  // before it yields no entry at all.
  orvanta::testing::SendUdp(udp->server->port(), "<13>one\r\n<13>two\n");
  orvanta::testing::SendUdp(udp->server->port(), "<13>three");
  ASSERT_TRUE(udp->WaitForCount(2));
  // A pause before counting lets any stray third entry arrive, so the exact size check can catch
  // it.
  orvanta::testing::SleepMs(100);
  auto got = udp->Entries();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(EndsWith(got[0].Message, "one"));
  EXPECT_TRUE(EndsWith(got[1].Message, "three"));
}

// An alias change through the store applies from the next message on, and
// a hand edit of "aliases.toon" as soon as the kernel reports it, without a
// restart.
TEST(Intake, AliasChangesApplyFromTheNextMessage) {
  std::unique_ptr<Intake> in = StartIntake("udp", /*withStorage=*/true);
  auto hostOfNext = [&](const std::string& text) {
    size_t before = in->Entries().size();
    orvanta::testing::SendUdp(in->server->port(), "<13>Jan  1 00:00:00 10.0.0.9 app: " + text);
    if (!in->WaitForCount(before + 1)) return std::string("(nothing arrived)");
    return in->Entries().back().Hostname;
  };
  EXPECT_EQ(hostOfNext("one"), "10.0.0.9");
  ASSERT_TRUE(in->storage->SaveAlias("10.0.0.9", "edge").ok());
  EXPECT_EQ(hostOfNext("two"), "edge");
  orvanta::testing::WriteFile(in->dir->File("aliases.toon"), "[1]{ip,alias}:\n  10.0.0.9,core");
  // The file change is noticed asynchronously, so each poll sends a fresh message until one
  // carries the new alias.
  EXPECT_TRUE(WaitFor([&] { return hostOfNext("three") == "core"; }));
  // A file that cannot be read applies no alias until it is mended.
  orvanta::testing::WriteFile(in->dir->File("aliases.toon"), "[2]{ip,alias}:\n  10.0.0.9,core");
  // The header announces two rows while only one follows, so the file cannot be read and the raw
  // address comes back.
  EXPECT_TRUE(WaitFor([&] { return hostOfNext("four") == "10.0.0.9"; }));
}

TEST(Intake, StartReturnsTheListenErrorWhenThePortIsTaken) {
  std::unique_ptr<Intake> first = StartIntake("tcp");
  config::Config config;
  config.SyslogProtocol = "tcp";
  config.SyslogPort = first->config.SyslogPort;
  // Same port as the running first intake, so its bind fails with the error text the message check
  // spells out.
  auto second = std::make_unique<Server>(config, nullptr, nullptr);
  Status s = second->Start();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(),
            "listen tcp 0.0.0.0:" + config.SyslogPort + ": bind: Address already in use");

  // A port that is neither a number nor a known service name must also make Start fail.
  config.SyslogPort = "no-such-service";
  Status bad = std::make_unique<Server>(config, nullptr, nullptr)->Start();
  EXPECT_FALSE(bad.ok());
}

}  // namespace
}  // namespace orvanta::syslog
