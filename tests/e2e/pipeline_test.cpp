// The whole collector from the syslog port to the journal and to a fake Bot
// API, driven by the real util-linux logger.
#include <gtest/gtest.h>
#include <unistd.h>

#include <re2/re2.h>

#include <map>

#include "e2e/collector.h"
#include "support/fake_bot_api.h"
#include "support/test_support.h"
#include "web/http_client.h"

namespace orvanta {
namespace {

using testing::Collector;
using testing::FakeBotApi;
using testing::Fields;

TEST(Pipeline, LoggerMessageIsJournaledWithAliasAndTagAndAlerts) {
  FakeBotApi bot;
  bot.AddGoodToken("1234:good");
  Collector c;
  char host[256] = {};
  gethostname(host, sizeof host - 1);  // logger names this machine as the sender
  testing::WriteFile(c.dir.File("aliases.toon"),
                     std::string("[1]{ip,alias}:\n  \"") + host + "\",lab-router");
  testing::WriteFile(c.dir.File("contacts.toon"),
                     "[1]{name,chat_id,token}:\n  NOC,-4242,\"1234:good\"");
  testing::WriteFile(c.dir.File("rules.toon"), "[1]{pattern,contact_id}:\n  (?i)LINK DOWN,-4242");
  c.Start("udp", bot.url());

  ASSERT_EQ(testing::RunCommand({"logger", "-n", "127.0.0.1", "-P", std::to_string(c.syslogPort),
                                 "-d", "--rfc3164", "-p", "local4.err", "-t", "interface,warning",
                                 "ether1 link down"}),
            0);
  ASSERT_TRUE(testing::WaitFor([&] { return !c.JournalLines().empty(); }, std::chrono::seconds(8)));
  std::vector<std::string> f = Fields(c.JournalLines().at(0));
  EXPECT_TRUE(
      RE2::FullMatch(f[0], "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
      << f[0];
  EXPECT_EQ(f[2], "20");  // local4
  EXPECT_EQ(f[3], "3");   // err
  EXPECT_EQ(f[4], "lab-router");
  EXPECT_EQ(f[5], "interface,warning");
  EXPECT_EQ(f[6], "ether1 link down");

  ASSERT_TRUE(testing::WaitFor([&] { return !bot.Requests("sendMessage").empty(); }));
  testing::BotRequest alert = bot.Requests("sendMessage").at(0);
  EXPECT_EQ(alert.token, "1234:good");
  EXPECT_EQ(alert.Param("chat_id"), "-4242");
  EXPECT_EQ(alert.Param("text"),
            "\xF0\x9F\x9A\xA8 <b>Syslog Alert</b>\n\n<b>Severity:</b> ERROR\n"
            "<b>Host:</b> lab-router\n<b>Tag:</b> interface,warning\n\n<b>Message:</b>\n"
            "<code>ether1 link down</code>");
}

// Aliases stored through the API for device names rename that device's
// messages: those naming it as their host, and those from a bare address
// whose text carries the device's own header (where an alias for the
// address does not apply). An empty alias blanks the host name.
TEST(Pipeline, AliasForADeviceNameRenamesThatDevicesMessages) {
  Collector c;
  c.Start("udp");
  for (const char* alias :
       {R"({"ip":"HQ-CORE-01","alias":"core-1"})", R"({"ip":"10.1.1.1","alias":"by-address"})",
        R"({"ip":"lab-sw2","alias":""})"}) {
    web::testing::HttpReply r = web::testing::Exchange(
        c.webPort, "POST", "/aliases", {{"Content-Type", "application/json"}}, alias);
    ASSERT_EQ(r.status, 201) << alias << ": " << r.body;
  }
  testing::SendUdp(c.syslogPort, "<189>Jan 15 08:30:12 HQ-CORE-01 app: named in the header");
  testing::SendUdp(c.syslogPort,
                   "<189>Jan 15 08:30:12 10.1.1.1 Jan 15 2025 08:30:12 HQ-CORE-01 "
                   "%%01IFNET/4/LINK_STATE(l): named in the text");
  testing::SendUdp(c.syslogPort, "<189>Jan 15 08:30:12 lab-sw2 app: blanked");
  testing::SendUdp(c.syslogPort, "<189>Jan 15 08:30:12 10.1.1.1 app: from the address");
  ASSERT_TRUE(testing::WaitFor([&] { return c.JournalLines().size() == 4; }))
      << c.JournalLines().size();
  std::map<std::string, std::string> hostOf;  // by the message's last words
  for (const std::string& line : c.JournalLines()) {
    std::vector<std::string> f = Fields(line);
    for (const char* end :
         {"named in the header", "named in the text", "blanked", "from the address"}) {
      if (f[6].ends_with(end)) hostOf[end] = f[4];
    }
  }
  EXPECT_EQ(hostOf, (std::map<std::string, std::string>{{"named in the header", "core-1"},
                                                        {"named in the text", "core-1"},
                                                        {"blanked", ""},
                                                        {"from the address", "by-address"}}));
}

TEST(Pipeline, SlowBotApiNeverHoldsUpTheJournal) {
  FakeBotApi bot;
  bot.AddGoodToken("1234:good");
  bot.SetDelay(std::chrono::seconds(5));
  Collector c;
  testing::WriteFile(c.dir.File("contacts.toon"),
                     "[1]{name,chat_id,token}:\n  NOC,1,\"1234:good\"");
  testing::WriteFile(c.dir.File("rules.toon"), "[1]{pattern,contact_id}:\n  alert me,1");
  c.Start("tcp", bot.url(), {{"ALERT_GROUP_WINDOW", "2"}});

  constexpr int kMessages = 10000;
  std::string stream;
  for (int i = 0; i < kMessages; ++i) {
    stream += "<11>Jan  1 00:00:00 host app: alert me " + std::to_string(i) + "\n";
  }
  int fd = testing::ConnectTcp(c.syslogPort);
  ASSERT_GE(fd, 0);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(testing::SendAll(fd, stream));
  close(fd);
  ASSERT_TRUE(testing::WaitFor([&] { return c.JournalLines().size() == kMessages; },
                               std::chrono::seconds(20)))
      << c.JournalLines().size();
  // Every message waited for its alert would take 10,000 x 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  std::vector<std::string> lines = c.JournalLines();
  EXPECT_EQ(Fields(lines.front())[6], "alert me 0");
  EXPECT_EQ(Fields(lines.back())[6], "alert me 9999");
  // Nothing is dropped: the first alert goes out once the Bot API answers,
  // the other 9,999 fold into one digest at the end of the window.
  bot.SetDelay(std::chrono::milliseconds(0));
  ASSERT_TRUE(testing::WaitFor([&] { return bot.Requests("sendMessage").size() >= 2; }));
  std::vector<testing::BotRequest> sends = bot.Requests("sendMessage");
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_NE(sends[0].Param("text").find("<code>alert me 0</code>"), std::string::npos);
  EXPECT_EQ(sends[1].Param("text"),
            "\u2026and 9999 more from host matching alert me (last: alert me 9999)");
  EXPECT_EQ(c.process->Stderr().find("alerts dropped"), std::string::npos);
}

}  // namespace
}  // namespace orvanta
