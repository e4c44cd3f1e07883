// Faults and attacks that a peer or the environment can bring about, against
// the real binary: a standard error that cannot be written, a host name
// rebound to the collector's address.
#include <gtest/gtest.h>

#include "e2e/collector.h"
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
