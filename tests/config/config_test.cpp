#include "config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/test_support.h"

namespace orvanta::config {
namespace {

const char* const kVars[] = {"SYSLOG_PORT",
                             "SYSLOG_PROTOCOL",
                             "LOG_FILE",
                             "TELEGRAM_TOKEN",
                             "WEB_PORT",
                             "TELEGRAM_API_URL",
                             "HOST_PROC",
                             "FROM_FILE",
                             "SYSLOG_MAX_CONNECTIONS",
                             "WEB_MAX_CONNECTIONS",
                             "JOURNAL_BACKLOG_BYTES",
                             "SYSLOG_LISTEN",
                             "SYSLOG_TLS_CERT",
                             "SYSLOG_TLS_KEY",
                             "SYSLOG_TLS_CA",
                             "WEB_LISTEN",
                             "WEB_HOSTNAMES",
                             "KAFKA_BROKERS",
                             "KAFKA_TOPIC"};

// Runs each test in a fresh working directory with none of the variables set.
class LoadConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) unsetenv(v);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    for (const char* v : kVars) unsetenv(v);
  }
  testing::TempDir dir_;
  std::filesystem::path old_;
};

TEST_F(LoadConfigTest, DefaultsWithoutEnvironmentOrFile) {
  Config c = LoadConfig();
  EXPECT_EQ(c.SyslogPort, "514");
  EXPECT_EQ(c.SyslogProtocol, "udp");
  EXPECT_EQ(c.LogFile, "logs.log");
  EXPECT_EQ(c.TelegramToken, "");
  EXPECT_EQ(c.WebPort, "3000");
  EXPECT_EQ(c.TelegramAPIURL, "https://api.telegram.org");
  EXPECT_EQ(c.HostProc, "/proc");
  EXPECT_EQ(c.SyslogMaxConnections, 4096);
  EXPECT_EQ(c.JournalBacklogBytes, 64 << 20);
}

TEST_F(LoadConfigTest, EmptyVariableIsNotTheDefault) {
  setenv("SYSLOG_PORT", "", 1);
  setenv("WEB_PORT", "", 1);
  setenv("HOST_PROC", "", 1);
  Config c = LoadConfig();
  EXPECT_EQ(c.SyslogPort, "");
  EXPECT_EQ(c.WebPort, "");
  EXPECT_EQ(c.HostProc, "/proc");  // except the proc root, which must name a directory
  setenv("HOST_PROC", "/host/proc", 1);
  EXPECT_EQ(LoadConfig().HostProc, "/host/proc");
}

TEST_F(LoadConfigTest, FilePresetsOnlyAbsentVariables) {
  testing::WriteFile(".env",
                     "SYSLOG_PORT=1514\nSYSLOG_PROTOCOL=tcp\nLOG_FILE=\"/var/x.log\"\n"
                     "WEB_PORT=8080\nWEB_PORT=9090\n");
  setenv("SYSLOG_PROTOCOL", "", 1);  // present though empty: wins over the file
  Config c = LoadConfig();
  EXPECT_EQ(c.SyslogPort, "1514");
  EXPECT_EQ(c.SyslogProtocol, "");
  EXPECT_EQ(c.LogFile, "/var/x.log");
  EXPECT_EQ(c.WebPort, "9090");  // the later key wins
}

TEST_F(LoadConfigTest, MalformedFileSetsNothing) {
  testing::WriteFile(".env", "FROM_FILE=1\nSYSLOG_PORT=1514\nTELEGRAM_TOKEN=\"unclosed\n");
  Config c = LoadConfig();
  EXPECT_EQ(c.SyslogPort, "514");
  EXPECT_EQ(std::getenv("FROM_FILE"), nullptr);
}

TEST_F(LoadConfigTest, BoundsReadAsNumbersOrFallBackToTheirDefaults) {
  struct Case {
    const char* connections;
    const char* backlog;
    int64_t wantConnections;
    int64_t wantBacklog;
  } cases[] = {
      {"100", "1M", 100, 1 << 20},
      // No connection at all makes no sense; no backlog does.
      {"0", "0", 4096, 0},
      {"lots", "much", 4096, 64 << 20},
      {"-5", "-5", 4096, 64 << 20},
      {"+7", "", 4096, 64 << 20},
  };
  for (const Case& c : cases) {
    setenv("SYSLOG_MAX_CONNECTIONS", c.connections, 1);
    setenv("WEB_MAX_CONNECTIONS", c.connections, 1);
    setenv("JOURNAL_BACKLOG_BYTES", c.backlog, 1);
    Config config = LoadConfig();
    EXPECT_EQ(config.SyslogMaxConnections, c.wantConnections) << c.connections;
    // The same reading, its own default.
    EXPECT_EQ(config.WebMaxConnections, c.wantConnections == 4096 ? 512 : c.wantConnections)
        << c.connections;
    EXPECT_EQ(config.JournalBacklogBytes, c.wantBacklog) << c.backlog;
  }
}

TEST(ParseByteSize, CountsWithOptionalBinaryUnits) {
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  } cases[] = {
      {"65536", 65536},
      {"2K", 2048},
      {"64M", 64 << 20},
      {"64MiB", 64 << 20},
      {"64mb", 64 << 20},
      {"1g", 1 << 30},
      {"8589934591G", int64_t{8589934591} << 30},
      {"8589934592G", std::nullopt},  // beyond 64 bits
      {"", std::nullopt},
      {"M", std::nullopt},
      {"1.5M", std::nullopt},
      {"64MiBs", std::nullopt},
      {"8T", int64_t{8} << 40},
      {"128 MiB", 128 << 20},
      {"1KB", 1024},
      {"0", 0},
      {"-1", std::nullopt},
      {"12X", std::nullopt},
      {"99999999999T", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseByteSize(c.text), c.want) << c.text;
}

TEST(ParseSeconds, ReadsSecondsMinutesAndHours) {
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  } cases[] = {
      {"60", 60},
      {"0", 0},
      {"90s", 90},
      {"5m", 300},
      {"1h", 3600},
      {"", std::nullopt},
      {"m", std::nullopt},
      {"-5", std::nullopt},
      {"1.5m", std::nullopt},
      {"2d", std::nullopt},
      {"999999h", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseSeconds(c.text), c.want) << c.text;
}

TEST_F(LoadConfigTest, OperationsSettings) {
  Config defaults = LoadConfig();
  EXPECT_EQ(defaults.SyslogListen, "");
  EXPECT_EQ(defaults.WebListen, "");
  EXPECT_TRUE(defaults.WebHostnames.empty());
  EXPECT_EQ(defaults.KafkaBrokers, "");
  EXPECT_EQ(defaults.KafkaTopic, "syslog");

  testing::WriteFile(".env",
                     "SYSLOG_LISTEN=udp://0.0.0.0:514,tls://[::]:6514\n"
                     "SYSLOG_TLS_CERT=/etc/orvanta/cert.pem\nSYSLOG_TLS_KEY=/etc/orvanta/key.pem\n"
                     "SYSLOG_TLS_CA=/etc/orvanta/ca.pem\nWEB_LISTEN=[::1]:3000\n"
                     "KAFKA_BROKERS=k1:9092,k2:9092\nKAFKA_TOPIC=netlogs\n"
                     "WEB_HOSTNAMES= logs.example, ,NOC.example,\n");
  Config c = LoadConfig();
  EXPECT_EQ(c.SyslogListen, "udp://0.0.0.0:514,tls://[::]:6514");
  EXPECT_EQ(c.SyslogTlsCert, "/etc/orvanta/cert.pem");
  EXPECT_EQ(c.SyslogTlsKey, "/etc/orvanta/key.pem");
  EXPECT_EQ(c.SyslogTlsCA, "/etc/orvanta/ca.pem");
  EXPECT_EQ(c.WebListen, "[::1]:3000");
  EXPECT_EQ(c.WebHostnames, (std::vector<std::string>{"logs.example", "NOC.example"}));
  EXPECT_EQ(c.KafkaBrokers, "k1:9092,k2:9092");
  EXPECT_EQ(c.KafkaTopic, "netlogs");
}

}  // namespace
}  // namespace orvanta::config
