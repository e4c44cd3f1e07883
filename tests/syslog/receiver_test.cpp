// The receiver on a loopback port, fed by the real util-linux logger over
// UDP and TCP in both formats and both TCP framings: every message arrives
// read into the parts that the sender put into it.
#include "syslog/receiver.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "support/test_support.h"

namespace orvanta::syslog {
namespace {

using orvanta::testing::RunCommand;
using orvanta::testing::WaitFor;

struct Recorder {
  std::unique_ptr<Receiver> receiver;
  Mutex mu;
  std::vector<SyslogParts> got GUARDED_BY(mu);

  std::vector<SyslogParts> Got() {
    MutexLock lock(&mu);
    return got;
  }
};

// A Receiver has no stop: each one stays reachable here until the process
// ends, so its threads never see it go away.
Recorder* StartRecorder(bool udp) {
  static auto* live = new std::vector<Recorder*>;
  auto* r = new Recorder;
  live->push_back(r);
  auto receiver = Receiver::Listen(udp, "");
  EXPECT_TRUE(receiver.ok()) << receiver.message();
  if (!receiver.ok()) return nullptr;
  r->receiver = std::move(receiver).value();
  r->receiver->Start([r](SyslogParts* parts) {
    MutexLock lock(&r->mu);
    r->got.push_back(*parts);
  });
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
    Recorder* r = StartRecorder(c.udp);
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
  Recorder* r = StartRecorder(true);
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

}  // namespace
}  // namespace orvanta::syslog
