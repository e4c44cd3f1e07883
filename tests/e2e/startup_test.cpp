// Starts the real binary in a temporary directory.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include "support/test_support.h"

namespace orvanta {
namespace {

using testing::Process;
using testing::TempDir;

// Each case starts its own process in a fresh directory, and the banner must echo the protocol
// exactly as configured, uppercase "TCP" included.
TEST(Startup, LogsTheConfiguredProtocolAndPort) {
  struct Case {
    std::string protocol;
    bool portEmpty;
  } cases[] = {{"udp", false}, {"TCP", false}, {"tcp", true}};
  for (const Case& c : cases) {
    TempDir dir;
    // In the portEmpty case SYSLOG_PORT is passed with an empty value, so the expected line ends
    // in "tcp:" with nothing after the colon.
    std::string port = c.portEmpty ? "" : std::to_string(testing::FreePort());
    Process p({testing::OrvantaBinary()},
              {{"SYSLOG_PORT", port},
               {"SYSLOG_PROTOCOL", c.protocol},
               {"WEB_PORT", std::to_string(testing::FreePort())}},
              dir.path());
    std::string want = "Syslog server listening on " + c.protocol + ":" + port + "\n";
    ASSERT_TRUE(p.WaitForStderr(want)) << p.Stderr();
    // The banner line must also open with a "YYYY/MM/DD HH:MM:SS" timestamp, either at the very
    // start of stderr or right after a line feed.
    EXPECT_TRUE(RE2::PartialMatch(
        p.Stderr(), R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Syslog server listening)"))
        << p.Stderr();
  }
}

// Only WEB_PORT comes from the environment here, so the syslog port and protocol can come only
// from the .env file, which uses an "export" prefix and a single-quoted value.
TEST(Startup, DotEnvInTheWorkingDirectoryConfiguresTheCollector) {
  TempDir dir;
  std::string port = std::to_string(testing::FreePort());
  testing::WriteFile(dir.File(".env"), "export SYSLOG_PORT=" + port + "\nSYSLOG_PROTOCOL='tcp'\n");
  Process p({testing::OrvantaBinary()}, {{"WEB_PORT", std::to_string(testing::FreePort())}},
            dir.path());
  EXPECT_TRUE(p.WaitForStderr("Syslog server listening on tcp:" + port + "\n")) << p.Stderr();
}

// Both processes want the same syslog port. The first gets its own free web port, so the only
// collision is on the syslog side.
TEST(Startup, TakenSyslogPortEndsTheProcessBeforeTheWebPortOpens) {
  TempDir dir;
  uint16_t syslogPort = testing::FreePort();
  uint16_t webPort = testing::FreePort();
  Process first({testing::OrvantaBinary()},
                {{"SYSLOG_PORT", std::to_string(syslogPort)},
                 {"SYSLOG_PROTOCOL", "udp"},
                 {"WEB_PORT", std::to_string(testing::FreePort())}},
                dir.path());
  // Waiting for the banner makes sure the port is bound before the second process starts.
  ASSERT_TRUE(first.WaitForStderr("Syslog server listening"));

  TempDir dir2;
  Process second({testing::OrvantaBinary()},
                 {{"SYSLOG_PORT", std::to_string(syslogPort)},
                  {"SYSLOG_PROTOCOL", "udp"},
                  {"WEB_PORT", std::to_string(webPort)}},
                 dir2.path());
  EXPECT_EQ(second.WaitExit(), 1);
  EXPECT_NE(second.Stderr().find("Failed to start syslog server: listen udp 0.0.0.0:" +
                                 std::to_string(syslogPort) + ": bind: Address already in use\n"),
            std::string::npos)
      << second.Stderr();
  // A result of -1 means nothing accepted the connection, so the second process never bound its
  // web port.
  EXPECT_EQ(testing::ConnectTcp(webPort), -1) << "web port must never open";
}

TEST(Startup, WebServerListensAfterSyslogAndPrintsItsBanner) {
  TempDir dir;
  std::string webPort = std::to_string(testing::FreePort());
  Process p({testing::OrvantaBinary()},
            {{"SYSLOG_PORT", std::to_string(testing::FreePort())}, {"WEB_PORT", webPort}},
            dir.path());
  ASSERT_TRUE(p.WaitForStderr("Web GUI listening on port " + webPort + "\n")) << p.Stderr();
  std::string err = p.Stderr();
  // If the syslog line were missing, find would return npos, which is never less than a real
  // position, so the check would fail.
  EXPECT_LT(err.find("Syslog server listening"), err.find("Web GUI listening"));
  // The stdout banner is polled because it can arrive after the stderr line that was already
  // awaited.
  ASSERT_TRUE(testing::WaitFor([&] { return p.Stdout().find("Orvanta") != std::string::npos; }));
  EXPECT_NE(p.Stdout().find(webPort), std::string::npos) << p.Stdout();
  EXPECT_NE(p.Stdout().find(std::to_string(p.pid())), std::string::npos) << p.Stdout();
}

// The same collision as above on the web side: both processes get fresh syslog ports, and only the
// web port is shared.
TEST(Startup, TakenWebPortEndsTheProcess) {
  TempDir dir;
  uint16_t webPort = testing::FreePort();
  Process first(
      {testing::OrvantaBinary()},
      {{"SYSLOG_PORT", std::to_string(testing::FreePort())}, {"WEB_PORT", std::to_string(webPort)}},
      dir.path());
  ASSERT_TRUE(first.WaitForStderr("Web GUI listening"));
  TempDir dir2;
  Process second(
      {testing::OrvantaBinary()},
      {{"SYSLOG_PORT", std::to_string(testing::FreePort())}, {"WEB_PORT", std::to_string(webPort)}},
      dir2.path());
  EXPECT_EQ(second.WaitExit(), 1);
  EXPECT_NE(second.Stderr().find("Failed to start web server: failed to listen: "),
            std::string::npos)
      << second.Stderr();
}

}  // namespace
}  // namespace orvanta
