// Faults and attacks that a peer or the environment can bring about, against
// the real binary: a standard error that cannot be written or blocks, a host
// name rebound to the collector's address.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <thread>

#include "e2e/collector.h"
#include "storage/toon.h"
#include "support/fake_bot_api.h"
#include "support/test_support.h"
#include "web/http_client.h"

namespace orvanta {
namespace {

using testing::Collector;
using testing::StderrTo;

// A service whose standard error nobody reads (a pipe whose reader has
// gone) or that has none: every sender can make the collector log (an empty
// message does), so a failed log write must cost the line, never the
// process, and the line must never land in the journal instead.
TEST(Faults, UnwritableStandardErrorDropsLogLines) {
  for (StderrTo to : {StderrTo::kPipeWithoutReader, StderrTo::kClosed}) {
    SCOPED_TRACE(to == StderrTo::kClosed ? "closed" : "pipe without reader");
    Collector c;
    c.Start("udp", "http://127.0.0.1:9", {}, to);
    testing::SendUdp(c.syslogPort, "<13>Jan  1 00:00:00 host app: ");
    testing::SendUdp(c.syslogPort, "<13>Jan  1 00:00:00 host app: after the lost lines");
    ASSERT_TRUE(testing::WaitFor([&] { return c.JournalLines().size() == 2; })) << c.process->pid();
    EXPECT_EQ(c.Messages(), (std::vector<std::string>{"", "after the lost lines"}));
    EXPECT_EQ(c.process->WaitExit(std::chrono::milliseconds(0)), -1) << "the collector ended";

    if (to == StderrTo::kClosed) continue;  // the lines went to /dev/null
    web::testing::HttpReply metrics = web::testing::Exchange(c.webPort, "GET", "/metrics");
    ASSERT_EQ(metrics.status, 200);
    const std::string key = "orvanta_losses_total{kind=\"log_lines_dropped\"} ";
    size_t at = metrics.body.find(key);
    ASSERT_NE(at, std::string::npos) << metrics.body;
    // At least the start-up lines and the empty message's line.
    EXPECT_GE(std::stoul(metrics.body.substr(at + key.size())), 3u);
  }
}

// A standard error that nobody reads (a full pipe) blocks every write to
// it. Log lines about received messages must not hold up the intake: every
// message is journalled promptly, the lines about them are folded into at
// most one a second, and the collector still stops cleanly.
TEST(Faults, BlockedStandardErrorNeverStallsIntake) {
  Collector c;
  c.Start("tcp", "http://127.0.0.1:9", {}, StderrTo::kFullPipe);
  constexpr int kMessages = 3000;
  std::string stream;
  for (int i = 0; i < kMessages; ++i) {
    // Every other message is empty: each one asks for a log line.
    stream += i % 2 == 0 ? "<13>Jan  1 00:00:00 host app: \n"
                         : fmt::format("<13>Jan  1 00:00:00 host app: m {}\n", i);
  }
  int fd = testing::ConnectTcp(c.syslogPort);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(testing::SendAll(fd, stream));
  EXPECT_TRUE(testing::WaitFor([&] { return c.JournalLines().size() == kMessages; },
                               std::chrono::seconds(10)))
      << c.JournalLines().size() << " of " << kMessages << " journalled";
  close(fd);

  c.process->Signal(SIGTERM);
  EXPECT_EQ(c.process->WaitExit(std::chrono::seconds(15)), 0);
}

// Idle connections to the web port beyond what the descriptor limit allows
// (at a small scale: a limit of 256, 300 connections that send nothing). The
// web side keeps a reserve of descriptors free, so the journal keeps growing;
// the refusal is logged; idle connections are closed after the header time,
// and the dashboard answers again.
TEST(Faults, IdleWebConnectionsCannotExhaustDescriptors) {
  Collector c;
  c.openFileLimit = 256;
  c.Start("udp");
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    int fd = testing::ConnectTcp(c.webPort);
    if (fd >= 0) idle.push_back(fd);
  }
  testing::SleepMs(200);
  for (int i = 0; i < 20; ++i) {
    testing::SendUdp(c.syslogPort, fmt::format("<13>Jan  1 00:00:00 host app: during {}", i));
  }
  EXPECT_TRUE(
      testing::WaitFor([&] { return c.JournalLines().size() == 20; }, std::chrono::seconds(10)))
      << c.JournalLines().size() << " of 20 journalled";
  EXPECT_TRUE(
      c.process->WaitForStderr("Web server: refused a connection: descriptors are running out"))
      << c.process->Stderr();

  // The held connections sent no header: they are closed within the header
  // time, and requests are served again meanwhile or right after.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(testing::WaitFor(
      [&] { return web::testing::Exchange(c.webPort, "GET", "/rules").status == 200; },
      std::chrono::seconds(20)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_TRUE(c.process->WaitForStderr("sent no complete request header within 10 s"));
  for (int fd : idle) close(fd);
  EXPECT_EQ(c.process->WaitExit(std::chrono::milliseconds(0)), -1) << "the collector ended";
}

// SIGKILL in the middle of a burst of rule, contact and alias changes: each
// reference file is whole afterwards, one of the states the burst went
// through (at least every change acknowledged, at most every change sent),
// and keeps its mode (contacts hold bot tokens).
TEST(Faults, KillDuringReferenceChangesLeavesWholeFiles) {
  const std::string json = "Content-Type: application/json";
  for (int killAfterMs : {150, 400, 700}) {
    SCOPED_TRACE(killAfterMs);
    Collector c;
    c.Start("udp");
    auto post = [&](const std::string& target, const std::string& body) {
      return web::testing::Exchange(c.webPort, "POST", target,
                                    {{"Content-Type", "application/json"}}, body)
          .status;
    };
    ASSERT_EQ(post("/contacts", R"({"name":"NOC","chat_id":-4242,"token":"1:a"})"), 201);
    struct Burst {
      std::string file;
      std::function<std::string(int)> body;
      std::string target;
      std::atomic<int> sent{0}, acknowledged{0};
    };
    Burst bursts[3];
    bursts[0].file = "rules.toon";
    bursts[0].target = "/rules";
    bursts[0].body = [](int i) {
      return fmt::format(R"({{"pattern":"event {}","contact_id":-4242}})", i);
    };
    bursts[1].file = "contacts.toon";
    bursts[1].target = "/contacts";
    bursts[1].body = [](int i) {
      return fmt::format(R"({{"name":"c{}","chat_id":{},"token":"{}:tok"}})", i, i + 1, i);
    };
    bursts[2].file = "aliases.toon";
    bursts[2].target = "/aliases";
    bursts[2].body = [](int i) {
      return fmt::format(R"({{"ip":"10.0.{}.{}","alias":"sw{}"}})", i / 250, i % 250, i);
    };
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (Burst& b : bursts) {
      threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
          ++b.sent;
          if (post(b.target, b.body(i)) == 201) ++b.acknowledged;
        }
      });
    }
    testing::SleepMs(killAfterMs);
    c.process->Kill();
    stop = true;
    for (std::thread& t : threads) t.join();

    for (Burst& b : bursts) {
      SCOPED_TRACE(b.file);
      const std::string path = c.dir.File(b.file);
      const std::string text = testing::ReadFile(path);
      size_t records = 0;
      if (b.file == "rules.toon") {
        auto rules = storage::DecodeRules(text);
        ASSERT_TRUE(rules.ok()) << rules.message();
        records = rules->size();
      } else if (b.file == "contacts.toon") {
        auto contacts = storage::DecodeContacts(text);
        ASSERT_TRUE(contacts.ok()) << contacts.message();
        records = contacts->size() - 1;  // NOC came first
      } else {
        auto aliases = storage::DecodeAliases(text);
        ASSERT_TRUE(aliases.ok()) << aliases.message();
        records = aliases->size();
      }
      EXPECT_GT(b.acknowledged.load(), 0);
      EXPECT_GE(records, static_cast<size_t>(b.acknowledged.load()));
      EXPECT_LE(records, static_cast<size_t>(b.sent.load()));
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, b.file == "contacts.toon" ? 0600u : 0644u);
    }
  }
}

// A Bot API that refuses connections, never answers, or answers in 5 s:
// alerts wait or fail on their own, and the intake, the journal and the live
// feed go on at full speed.
TEST(Faults, BotApiFaultsNeverSlowIntakeJournalOrFeed) {
  enum class Fault { kRefused, kHangs, kSlow };
  for (Fault fault : {Fault::kRefused, Fault::kHangs, Fault::kSlow}) {
    SCOPED_TRACE(static_cast<int>(fault));
    testing::FakeBotApi bot;
    bot.AddGoodToken("1234:good");
    std::string url = bot.url();
    if (fault == Fault::kRefused) url = "http://127.0.0.1:" + std::to_string(testing::FreePort());
    if (fault == Fault::kHangs) bot.SetDelay(std::chrono::hours(1));
    if (fault == Fault::kSlow) bot.SetDelay(std::chrono::seconds(5));
    Collector c;
    testing::WriteFile(c.dir.File("contacts.toon"),
                       "[1]{name,chat_id,token}:\n  NOC,1,\"1234:good\"");
    testing::WriteFile(c.dir.File("rules.toon"), "[1]{pattern,contact_id}:\n  alert me,1");
    c.Start("tcp", url);
    testing::FeedClient feed(c.webPort);
    ASSERT_TRUE(feed.connected());

    constexpr int kMessages = 3000;
    std::string stream;
    for (int i = 0; i < kMessages; ++i) {
      stream += fmt::format("<11>Jan  1 00:00:00 host app: alert me {}\n", i);
    }
    int fd = testing::ConnectTcp(c.syslogPort);
    ASSERT_GE(fd, 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(testing::SendAll(fd, stream));
    EXPECT_TRUE(testing::WaitFor([&] { return c.JournalLines().size() == kMessages; },
                                 std::chrono::seconds(10)))
        << c.JournalLines().size();
    EXPECT_TRUE(feed.WaitFor(fmt::format("alert me {}", kMessages - 1), std::chrono::seconds(10)));
    // Every message that waited for its alert would take 3,000 x 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    close(fd);
    EXPECT_EQ(c.Messages().back(), fmt::format("alert me {}", kMessages - 1));
  }
}

// DNS rebinding: a page on a name the attacker controls, once that name
// resolves to the collector, sends it as Host and as Origin. Reads (which
// hold tokens), changes and the live feed are refused under such a name;
// names the operator lists in WEB_HOSTNAMES pass.
TEST(Faults, RebindingHostNamesAreRefused) {
  Collector c;
  c.Start("udp", "http://127.0.0.1:9", {{"WEB_HOSTNAMES", "logs.noc.example"}});
  auto request = [&](const std::string& host, const std::string& method, const std::string& target,
                     const std::string& headers = "", const std::string& body = "") {
    std::string name = host + ":" + std::to_string(c.webPort);
    return web::testing::RawExchange(c.webPort,
                                     method + " " + target + " HTTP/1.1\r\nHost: " + name +
                                         "\r\nOrigin: http://" + name + "\r\n" + headers + "\r\n" +
                                         body,
                                     method == "HEAD");
  };
  const std::string rule = R"({"pattern":"x","contact_id":1})";
  const std::string json =
      "Content-Type: application/json\r\nContent-Length: " + std::to_string(rule.size()) + "\r\n";
  const std::string upgrade =
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  for (const std::string target : {"/settings", "/contacts", "/rules", "/"}) {
    web::testing::HttpReply r = request("evil.example", "GET", target);
    EXPECT_EQ(r.status, 403) << target;
    EXPECT_NE(r.body.find("WEB_HOSTNAMES"), std::string::npos) << r.body;
  }
  EXPECT_EQ(request("evil.example", "POST", "/rules", json, rule).status, 403);
  EXPECT_EQ(request("evil.example", "GET", "/ws", upgrade).status, 403);
  EXPECT_EQ(testing::ReadFile(c.dir.File("rules.toon")), "");

  EXPECT_EQ(request("logs.noc.example", "GET", "/settings").status, 200);
  EXPECT_EQ(request("127.0.0.1", "GET", "/settings").status, 200);
  EXPECT_EQ(request("LOCALHOST", "POST", "/rules", json, rule).status, 201);
  EXPECT_EQ(request("logs.noc.example", "GET", "/ws", upgrade).status, 101);
}

}  // namespace
}  // namespace orvanta
