// The receiver on a loopback port, fed by the real util-linux logger over
// UDP and TCP in both formats and both TCP framings: every message arrives
// read into the parts that the sender put into it.
#include "syslog/receiver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/losses.h"
#include "common/mutex.h"
#include "support/test_support.h"

namespace orvanta::syslog {
namespace {

using orvanta::testing::RunCommand;
using orvanta::testing::WaitFor;

struct Recorder {
  Mutex mu;
  std::vector<SyslogParts> got GUARDED_BY(mu);
  std::unique_ptr<Receiver> receiver;  // last: stopped before the rest goes

  std::vector<SyslogParts> Got() {
    MutexLock lock(&mu);
    return got;
  }
  std::vector<std::string> Contents() {
    std::vector<std::string> out;
    for (const SyslogParts& p : Got()) out.push_back(p.content);
    return out;
  }
};

std::unique_ptr<Recorder> StartRecorder(bool udp, Receiver::Options options = {}) {
  auto r = std::make_unique<Recorder>();
  auto receiver = Receiver::Create(udp, "", options);
  EXPECT_TRUE(receiver.ok()) << receiver.message();
  if (!receiver.ok()) return nullptr;
  r->receiver = std::move(receiver).value();
  Recorder* raw = r.get();
  Status s = r->receiver->Start([raw](std::span<SyslogParts> messages) {
    MutexLock lock(&raw->mu);
    raw->got.insert(raw->got.end(), messages.begin(), messages.end());
  });
  EXPECT_TRUE(s.ok()) << s.message();
  return r;
}

std::string firstLabel(const std::string& name) { return name.substr(0, name.find('.')); }

std::string ownHostname() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

TEST(Receiver, LoggerMessagesArriveAsTheirParts) {
  struct Case {
    bool udp;
    std::vector<std::string> flags;
    int facility, severity;
  } cases[] = {
      {true, {"-d", "--rfc3164", "-i", "-p", "local3.warning"}, 19, 4},
      {true, {"-d", "--rfc5424", "--msgid", "ID47", "-p", "user.notice"}, 1, 5},
      {false, {"-T", "--rfc3164", "-p", "auth.err"}, 4, 3},
      {false, {"-T", "--rfc3164", "--octet-count", "-p", "daemon.crit"}, 3, 2},
      {false, {"-T", "--rfc5424", "--octet-count", "-p", "local7.debug"}, 23, 7},
  };
  const std::string text = "Interface ge-0/0/1, changed state to down";
  for (const Case& c : cases) {
    const std::string label = c.flags[0] + " " + c.flags[1] + " " + c.flags[2];
    std::unique_ptr<Recorder> r = StartRecorder(c.udp);
    ASSERT_NE(r, nullptr);
    std::vector<std::string> argv = {
        "logger", "-n", "127.0.0.1", "-P", std::to_string(r->receiver->port()), "-t", "linkd"};
    argv.insert(argv.end(), c.flags.begin(), c.flags.end());
    argv.push_back(text);
    ASSERT_EQ(RunCommand(argv), 0) << label;
    ASSERT_TRUE(WaitFor([&] { return !r->Got().empty(); })) << label;

    const SyslogParts p = r->Got()[0];
    const bool rfc5424 = c.flags[1] == "--rfc5424";
    EXPECT_EQ(p.reading, rfc5424 ? Reading::kRfc5424 : Reading::kRfc3164) << label;
    EXPECT_EQ(firstLabel(p.hostname), firstLabel(ownHostname())) << label;
    EXPECT_EQ(p.facility, c.facility) << label;
    EXPECT_EQ(p.severity, c.severity) << label;
    EXPECT_EQ(p.priority, c.facility * 8 + c.severity) << label;
    EXPECT_EQ(p.client.rfind("127.0.0.1:", 0), 0u) << p.client;
    EXPECT_EQ(p.tlsPeer, "");

    // logger stamps local time. RFC 5424 carries the offset; the 15-character
    // RFC 3164 form is read as if that local time were UTC.
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    const int64_t expected = rfc5424 ? now : now + local.tm_gmtoff;
    EXPECT_LE(std::llabs(p.timestamp.unixSeconds - expected), 60) << label;
    EXPECT_EQ(p.timestamp.offsetSeconds, rfc5424 ? local.tm_gmtoff : 0) << label;

    if (rfc5424) {
      EXPECT_EQ(p.version, 1);
      EXPECT_EQ(p.appName, "linkd");
      EXPECT_EQ(p.msgId, c.flags[2] == "--msgid" ? "ID47" : "-");
      EXPECT_EQ(p.structuredData.rfind("[timeQuality ", 0), 0u) << p.structuredData;
      EXPECT_EQ(p.message, text);
      EXPECT_EQ(p.content, "");
    } else {
      EXPECT_EQ(p.tag, "linkd") << label;  // "-i" adds "[pid]", which is cut off
      EXPECT_EQ(p.content, text) << label;
      EXPECT_EQ(p.message, "");
    }
  }
}

TEST(Receiver, TextsWithoutHostNameTakeTheSendersAddress) {
  std::unique_ptr<Recorder> r = StartRecorder(true);
  ASSERT_NE(r, nullptr);
  orvanta::testing::SendUdp(r->receiver->port(), "<13>just words");
  orvanta::testing::SendUdp(r->receiver->port(), "<13>1 -");  // a header cut short
  ASSERT_TRUE(WaitFor([&] { return r->Got().size() >= 2; }));
  for (const SyslogParts& p : r->Got()) {
    EXPECT_EQ(p.hostname, "127.0.0.1");
    EXPECT_EQ(p.client.rfind("127.0.0.1:", 0), 0u) << p.client;
  }
  EXPECT_EQ(r->Got()[0].content, "just words");
  EXPECT_EQ(r->Got()[1].reading, Reading::kRfc5424);
}

// Fifty senders at once, each line tagged with its sender and number: every
// line arrives, and each sender's lines keep their order.
TEST(Receiver, ManyConnectionsEachKeepTheirOrder) {
  constexpr int kConnections = 50, kLines = 200;
  std::unique_ptr<Recorder> r = StartRecorder(false);
  ASSERT_NE(r, nullptr);
  std::vector<int> fds;
  for (int c = 0; c < kConnections; ++c) {
    fds.push_back(orvanta::testing::ConnectTcp(r->receiver->port()));
    ASSERT_GE(fds.back(), 0);
  }
  for (int line = 0; line < kLines; line += 20) {
    for (int c = 0; c < kConnections; ++c) {
      std::string chunk;
      for (int i = line; i < line + 20; ++i) chunk += fmt::format("<13>c{} n{}\n", c, i);
      ASSERT_TRUE(orvanta::testing::SendAll(fds[static_cast<size_t>(c)], chunk));
    }
  }
  for (int fd : fds) close(fd);
  ASSERT_TRUE(WaitFor([&] { return r->Got().size() == size_t{kConnections} * kLines; }))
      << r->Got().size();
  std::vector<int> next(kConnections, 0);
  for (const std::string& content : r->Contents()) {
    int c = -1, n = -1;
    ASSERT_EQ(sscanf(content.c_str(), "c%d n%d", &c, &n), 2) << content;
    EXPECT_EQ(n, next[static_cast<size_t>(c)]++) << content;
  }
}

TEST(Receiver, ConnectionsOverTheLimitAreClosedAtOnceAndCounted) {
  std::unique_ptr<Recorder> r = StartRecorder(false, {.maxConnections = 2, .workers = 1});
  ASSERT_NE(r, nullptr);
  const uint16_t port = r->receiver->port();
  int a = orvanta::testing::ConnectTcp(port);
  int b = orvanta::testing::ConnectTcp(port);
  ASSERT_TRUE(orvanta::testing::SendAll(a, "<13>from a\n"));
  ASSERT_TRUE(orvanta::testing::SendAll(b, "<13>from b\n"));
  ASSERT_TRUE(WaitFor([&] { return r->Got().size() == 2; }));

  const uint64_t refusedBefore = LossCount(Loss::kRefusedConnections);
  int c = orvanta::testing::ConnectTcp(port);
  ASSERT_GE(c, 0);  // the kernel completes the handshake; the receiver then closes it
  EXPECT_TRUE(orvanta::testing::WaitPeerClosed(c, std::chrono::seconds(5)));
  close(c);
  EXPECT_EQ(LossCount(Loss::kRefusedConnections) - refusedBefore, 1u);

  close(a);
  ASSERT_TRUE(WaitFor([&] { return r->receiver->OpenConnections() == 1; }));
  int d = orvanta::testing::ConnectTcp(port);
  ASSERT_TRUE(orvanta::testing::SendAll(d, "<13>from d\n"));
  ASSERT_TRUE(orvanta::testing::SendAll(b, "<13>b again\n"));  // idle meanwhile, kept
  ASSERT_TRUE(WaitFor([&] { return r->Got().size() == 4; }));
  std::vector<std::string> got = r->Contents();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"b again", "from a", "from b", "from d"}));
  close(b);
  close(d);
}

// What the kernel has received when Stop is called is passed on, an
// unterminated last line included; afterwards nothing is accepted.
TEST(Receiver, StopPassesOnWhatWasReceived) {
  for (bool udp : {false, true}) {
    SCOPED_TRACE(udp ? "udp" : "tcp");
    std::unique_ptr<Recorder> r = StartRecorder(udp);
    ASSERT_NE(r, nullptr);
    const uint16_t port = r->receiver->port();
    constexpr int kLines = 2000;
    int fd = -1;
    if (udp) {
      for (int i = 0; i < kLines; ++i) orvanta::testing::SendUdp(port, fmt::format("<13>n{}", i));
    } else {
      fd = orvanta::testing::ConnectTcp(port);
      std::string stream;
      for (int i = 0; i < kLines - 1; ++i) stream += fmt::format("<13>n{}\n", i);
      stream += fmt::format("<13>n{}", kLines - 1);  // no line feed, connection left open
      ASSERT_TRUE(orvanta::testing::SendAll(fd, stream));
    }
    r->receiver->Stop();
    std::vector<std::string> got = r->Contents();
    ASSERT_EQ(got.size(), size_t{kLines});
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], fmt::format("n{}", i));
    if (!udp) {
      EXPECT_TRUE(orvanta::testing::WaitPeerClosed(fd, std::chrono::seconds(1)));
      close(fd);
      EXPECT_EQ(orvanta::testing::ConnectTcp(port), -1);
    }
  }
}

// While the handler waits, nothing more is read: the sender's writes stall
// once the kernel's buffers are full, and every line arrives once the
// handler goes on.
TEST(Receiver, WaitingHandlerSlowsTheTcpSenderAndLosesNothing) {
  Mutex mu;
  CondVar cv;
  bool open = false;  // guarded by mu
  std::atomic<int> count{0}, outOfOrder{0};
  auto receiver = Receiver::Create(false, "");
  ASSERT_TRUE(receiver.ok());
  ASSERT_TRUE((*receiver)
                  ->Start([&](std::span<SyslogParts> messages) {
                    {
                      MutexLock lock(&mu);
                      while (!open) cv.Wait(&mu);
                    }
                    for (const SyslogParts& p : messages) {
                      if (p.content.rfind(fmt::format("n{} ", count.load()), 0) != 0) ++outOfOrder;
                      ++count;
                    }
                  })
                  .ok());
  constexpr int kLines = 200000;  // 22 MB, well beyond what the kernel's buffers hold
  const std::string pad(100, 'x');
  std::string stream;
  for (int i = 0; i < kLines; ++i) stream += fmt::format("<13>n{} {}\n", i, pad);
  int fd = orvanta::testing::ConnectTcp((*receiver)->port());
  ASSERT_GE(fd, 0);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(orvanta::testing::SendAll(fd, stream));
    sent = true;
  });
  orvanta::testing::SleepMs(500);
  EXPECT_FALSE(sent);  // held up by flow control
  {
    MutexLock lock(&mu);
    open = true;
  }
  cv.SignalAll();
  sender.join();
  close(fd);
  ASSERT_TRUE(WaitFor([&] { return count.load() == kLines; })) << count.load();
  EXPECT_EQ(outOfOrder.load(), 0);
}

// With the parser held up and little room for waiting datagrams, the
// kernel drops some of a flood: every datagram is either passed on or
// counted as dropped (the count arrives with the next datagram read).
TEST(Receiver, DatagramsTheKernelDropsAreCounted) {
  Mutex mu;
  CondVar cv;
  bool open = false;  // guarded by mu
  std::atomic<uint64_t> received{0};
  auto receiver = Receiver::Create(true, "", {.udpQueueBytes = 1 << 20});
  ASSERT_TRUE(receiver.ok());
  ASSERT_TRUE((*receiver)
                  ->Start([&](std::span<SyslogParts> messages) {
                    {
                      MutexLock lock(&mu);
                      while (!open) cv.Wait(&mu);
                    }
                    received += messages.size();
                  })
                  .ok());
  const uint64_t dropsBefore = LossCount(Loss::kUdpKernelDrops);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons((*receiver)->port());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  constexpr uint64_t kFlood = 150000;
  const std::string datagram = "<13>flood " + std::string(90, 'x');
  for (uint64_t i = 0; i < kFlood; ++i) ASSERT_GT(send(fd, datagram.data(), datagram.size(), 0), 0);
  {
    MutexLock lock(&mu);
    open = true;
  }
  cv.SignalAll();
  uint64_t settled = 0;
  ASSERT_TRUE(WaitFor([&] {  // until nothing more arrives
    uint64_t now = received.load();
    bool still = now == settled;
    settled = now;
    orvanta::testing::SleepMs(100);
    return still && received.load() == now;
  }));
  ASSERT_GT(send(fd, "<13>last", 8, 0), 0);
  ASSERT_TRUE(WaitFor([&] { return received.load() == settled + 1; }));
  close(fd);
  const uint64_t drops = LossCount(Loss::kUdpKernelDrops) - dropsBefore;
  EXPECT_GT(drops, 0u);
  EXPECT_EQ(received.load() + drops, kFlood + 1);
}

}  // namespace
}  // namespace orvanta::syslog
