#include "config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/test_support.h"

namespace orvanta::config {
namespace {

const char* const kVars[] = {"SYSLOG_PORT", "SYSLOG_PROTOCOL",  "LOG_FILE",  "TELEGRAM_TOKEN",
                             "WEB_PORT",    "TELEGRAM_API_URL", "HOST_PROC", "FROM_FILE"};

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

}  // namespace
}  // namespace orvanta::config
