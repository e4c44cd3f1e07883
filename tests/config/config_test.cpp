/*
 * Tests LoadConfig against environment variables and a .env file in the working directory, plus
 * the ParseByteSize and ParseSeconds readers. The LoadConfigTest fixture unsets every listed
 * variable and moves into a fresh temporary directory before each test, then restores both
 * afterwards, so each test sees only what it sets itself. load() wraps LoadConfig and marks the
 * test failed when it returns an error. Failing settings are checked by their exact error text,
 * including the combined message that names several bad settings at once.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "support/test_support.h"

namespace orvanta::config {
namespace {

// Every variable a test here sets, directly or through .env. SetUp and TearDown unset each one, so
// a value left by one test, or by the shell running the tests, cannot leak into another. A
// variable missing from this list would survive between tests.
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
                             "KAFKA_TOPIC",
                             "ALERT_GROUP_WINDOW",
                             "JOURNAL_SEGMENT_BYTES",
                             "RETENTION_DAYS",
                             "JOURNAL_MAX_BYTES",
                             "DISK_FREE_MIN"};

// Runs each test in a fresh working directory with none of the variables set.
class LoadConfigTest : public ::testing::Test {
 protected:
  // The variables are cleared and the old working directory is remembered before changing into the
  // temporary one, so TearDown can go back. The tests write ".env" by a relative path and
  // LoadConfig picks it up, which is why each test runs inside dir_.
  void SetUp() override {
    for (const char* v : kVars) unsetenv(v);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  // The directory is restored here, before dir_ is destroyed along with the fixture; the variables
  // are unset again so nothing a test set outlives it.
  void TearDown() override {
    std::filesystem::current_path(old_);
    for (const char* v : kVars) unsetenv(v);
  }
  testing::TempDir dir_;
  std::filesystem::path old_;
};

// LoadConfig's result, which must be a configuration.
Config load() {
  StatusOr<Config> c = LoadConfig();
  EXPECT_TRUE(c.ok()) << c.message();
  // On failure a default-constructed Config is still returned so the caller's field checks can
  // run; the EXPECT above has already marked the test failed.
  return c.ok() ? *c : Config{};
}

TEST_F(LoadConfigTest, DefaultsWithoutEnvironmentOrFile) {
  Config c = load();
  EXPECT_EQ(c.SyslogPort, "514");
  EXPECT_EQ(c.SyslogProtocol, "udp");
  EXPECT_EQ(c.LogFile, "logs.log");
  EXPECT_EQ(c.TelegramToken, "");
  EXPECT_EQ(c.WebPort, "3000");
  EXPECT_EQ(c.TelegramAPIURL, "https://api.telegram.org");
  EXPECT_EQ(c.HostProc, "/proc");
  EXPECT_EQ(c.SyslogMaxConnections, 4096);
  // 64 << 20 is 64 MiB, 67,108,864 bytes.
  EXPECT_EQ(c.JournalBacklogBytes, 64 << 20);
}

TEST_F(LoadConfigTest, EmptyVariableIsNotTheDefault) {
  setenv("SYSLOG_PORT", "", 1);
  setenv("WEB_PORT", "", 1);
  setenv("HOST_PROC", "", 1);
  Config c = load();
  // A variable that is set but empty is taken as given: the ports come back empty rather than 514
  // and 3000.
  EXPECT_EQ(c.SyslogPort, "");
  EXPECT_EQ(c.WebPort, "");
  EXPECT_EQ(c.HostProc, "/proc");  // except the proc root, which must name a directory
  setenv("HOST_PROC", "/host/proc", 1);
  EXPECT_EQ(load().HostProc, "/host/proc");
}

TEST_F(LoadConfigTest, FilePresetsOnlyAbsentVariables) {
  // SYSLOG_PORT is not in the environment, so the file's 1514 applies. The quotes around LOG_FILE
  // are stripped. WEB_PORT is given twice.
  testing::WriteFile(".env",
                     "SYSLOG_PORT=1514\nSYSLOG_PROTOCOL=tcp\nLOG_FILE=\"/var/x.log\"\n"
                     "WEB_PORT=8080\nWEB_PORT=9090\n");
  setenv("SYSLOG_PROTOCOL", "", 1);  // present though empty: wins over the file
  Config c = load();
  EXPECT_EQ(c.SyslogPort, "1514");
  EXPECT_EQ(c.SyslogProtocol, "");
  EXPECT_EQ(c.LogFile, "/var/x.log");
  EXPECT_EQ(c.WebPort, "9090");  // the later key wins
}

TEST_F(LoadConfigTest, MalformedFileSetsNothing) {
  // The unclosed quote on the last line makes the whole file malformed. Even FROM_FILE and
  // SYSLOG_PORT from the earlier lines are not applied: the port keeps its default of 514, and
  // FROM_FILE never enters the process environment.
  testing::WriteFile(".env", "FROM_FILE=1\nSYSLOG_PORT=1514\nTELEGRAM_TOKEN=\"unclosed\n");
  Config c = load();
  EXPECT_EQ(c.SyslogPort, "514");
  EXPECT_EQ(std::getenv("FROM_FILE"), nullptr);
}

// Each setting beyond the basic ones, set to a value that reads: the value
// it gives.
TEST_F(LoadConfigTest, SettingsThatRead) {
  Config defaults = load();
  // 128 << 20 is 128 MiB; when nothing is set, DiskFreeMin holds a share of 10 percent.
  EXPECT_EQ(defaults.JournalSegmentBytes, 128 << 20);
  EXPECT_EQ(defaults.RetentionDays, 0);
  EXPECT_EQ(defaults.DiskFreeMin.percent, 10);
  EXPECT_EQ(defaults.AlertGroupWindowSeconds, 60);
  // field picks the value under test out of the loaded Config, widened to int64_t. This lets one
  // loop check fields of different types, and even the size of WebHostnames.
  struct Case {
    const char* key;
    const char* value;
    std::function<int64_t(const Config&)> field;
    int64_t want;
  } cases[] = {
      {"SYSLOG_MAX_CONNECTIONS", " 100 ", [](const Config& c) { return c.SyslogMaxConnections; },
       100},
      {"WEB_MAX_CONNECTIONS", "1", [](const Config& c) { return c.WebMaxConnections; }, 1},
      {"JOURNAL_BACKLOG_BYTES", "0", [](const Config& c) { return c.JournalBacklogBytes; }, 0},
      {"ALERT_GROUP_WINDOW", "5m", [](const Config& c) { return c.AlertGroupWindowSeconds; }, 300},
      {"JOURNAL_SEGMENT_BYTES", "1M", [](const Config& c) { return c.JournalSegmentBytes; },
       1 << 20},
      {"RETENTION_DAYS", "36500", [](const Config& c) { return c.RetentionDays; }, 36500},
      {"JOURNAL_MAX_BYTES", "2 GiB", [](const Config& c) { return c.JournalMaxBytes; },
       int64_t{2} << 30},
      {"DISK_FREE_MIN", "5G", [](const Config& c) { return c.DiskFreeMin.bytes; },
       int64_t{5} << 30},
      {"DISK_FREE_MIN", "5G", [](const Config& c) { return c.DiskFreeMin.percent; }, 0},
      {"DISK_FREE_MIN", "99 %", [](const Config& c) { return c.DiskFreeMin.percent; }, 99},
      {"DISK_FREE_MIN", "0", [](const Config& c) { return c.DiskFreeMin.percent; }, 0},
      {"WEB_HOSTNAMES", "logs.noc.example,NOC_2",
       [](const Config& c) { return static_cast<int64_t>(c.WebHostnames.size()); }, 2},
  };
  // Each case is set alone, loaded and then unset, so every other setting stays at its default.
  // Worked values from the table: " 100 " is trimmed to 100; "5m" is 5 × 60 = 300 seconds; "1M" is
  // 1 << 20 = 1,048,576; "2 GiB" with a space is 2 << 30. DISK_FREE_MIN "5G" sets bytes to 5 << 30
  // and percent to 0, so a size replaces the default share.
  for (const Case& c : cases) {
    setenv(c.key, c.value, 1);
    EXPECT_EQ(c.field(load()), c.want) << c.key << "=" << c.value;
    unsetenv(c.key);
  }
  // TELEGRAM_API_URL is kept exactly as written: an upper-case scheme and a trailing slash pass
  // unchanged.
  for (const char* url : {"http://127.0.0.1:9", "HTTPS://bot.example/proxy/"}) {
    setenv("TELEGRAM_API_URL", url, 1);
    EXPECT_EQ(load().TelegramAPIURL, url);
  }
  // KAFKA_BROKERS is also kept exactly as written, spaces included. An empty value is accepted
  // here, while the failing cases below show that a lone comma is not.
  for (const char* brokers : {"", "k1:9092, k2", "[::1]:9092,SSL://k3:9093", "10.0.0.1:1"}) {
    setenv("KAFKA_BROKERS", brokers, 1);
    EXPECT_EQ(load().KafkaBrokers, brokers);
  }
}

// A value that does not read, or lies outside its range, stops the start:
// the error names the setting, the value as given and what is allowed, and
// every such setting is named at once.
TEST_F(LoadConfigTest, SettingsThatDoNotReadStopTheStart) {
  // Each string is the exact tail of an error, after the setting name and its quoted value. The
  // checks below compare whole messages, so any change to a message's wording must be copied here.
  const std::string count = "must be a whole number of at least 1";
  const std::string size = "must be a size in bytes, or with a K, M, G or T suffix (64M)";
  const std::string segment =
      "must be a size of at least 1M, in bytes or with a K, M, G or T suffix";
  const std::string days = "must be a whole number of days from 0 to 36500";
  const std::string seconds =
      "must be a number of seconds, or of minutes or hours with an m or h suffix (90, 90s, 5m, "
      "1h), a week at most";
  const std::string share =
      "must be a share of the file system from 0% to 99%, or a size such as 5G (0 turns it off)";
  const std::string url = "must be an http:// or https:// address such as https://api.telegram.org";
  const std::string hosts =
      "must be host names separated by commas, such as logs.noc.example (letters, digits, \"-\", "
      "\"_\" and \".\"; no scheme or port)";
  const std::string brokers = "must be brokers separated by commas, such as k1:9092,k2:9092";
  const std::string topic =
      "must be a Kafka topic name: 1 to 249 letters, digits, \".\", \"_\" and \"-\"";
  // Notes on some cases: a leading plus is refused for connection counts; "256K" is below the 1M
  // segment minimum; "10%" is read as a share only for DISK_FREE_MIN; "169h" is one hour more than
  // a week (168 h); "7d" has no day suffix to read.
  const struct {
    const char* key;
    std::string value, allowed;
  } cases[] = {
      {"SYSLOG_MAX_CONNECTIONS", "0", count},
      {"SYSLOG_MAX_CONNECTIONS", "lots", count},
      {"WEB_MAX_CONNECTIONS", "+7", count},
      {"WEB_MAX_CONNECTIONS", "", count},
      {"JOURNAL_BACKLOG_BYTES", "-5", size},
      {"JOURNAL_BACKLOG_BYTES", "much", size},
      {"JOURNAL_SEGMENT_BYTES", "256K", segment},
      {"JOURNAL_SEGMENT_BYTES", "1.5G", segment},
      {"JOURNAL_MAX_BYTES", "10%", size},
      {"RETENTION_DAYS", "abc", days},
      {"RETENTION_DAYS", "-1", days},
      {"RETENTION_DAYS", "36501", days},
      {"RETENTION_DAYS", "7d", days},
      {"ALERT_GROUP_WINDOW", "2d", seconds},
      {"ALERT_GROUP_WINDOW", "169h", seconds},
      {"DISK_FREE_MIN", "100%", share},
      {"DISK_FREE_MIN", "ten%", share},
      {"DISK_FREE_MIN", "", share},
      {"TELEGRAM_API_URL", "api.telegram.org", url},
      {"TELEGRAM_API_URL", "ftp://api.telegram.org", url},
      {"TELEGRAM_API_URL", "https://", url},
      {"TELEGRAM_API_URL", "https://api telegram", url},
      {"WEB_HOSTNAMES", "logs.example,http://noc.example", hosts},
      {"WEB_HOSTNAMES", "logs.example:3000", hosts},
      {"KAFKA_BROKERS", "k1:port", brokers},
      {"KAFKA_BROKERS", "k1:0", brokers},
      {"KAFKA_BROKERS", "::1:9092", brokers},
      {"KAFKA_BROKERS", "[::1:9092", brokers},
      {"KAFKA_BROKERS", ",", brokers},
      {"KAFKA_TOPIC", "", topic},
      {"KAFKA_TOPIC", "net logs", topic},
      {"KAFKA_TOPIC", std::string(250, 't'), topic},
  };
  // Each bad value is loaded alone. The load must fail with kInvalidArgument and the message
  // Invalid configuration: KEY "value": followed by the allowed text.
  for (const auto& c : cases) {
    setenv(c.key, c.value.c_str(), 1);
    StatusOr<Config> config = LoadConfig();
    ASSERT_FALSE(config.ok()) << c.key << "=" << c.value;
    EXPECT_EQ(config.code(), StatusCode::kInvalidArgument);
    EXPECT_EQ(config.message(), "Invalid configuration: " + std::string(c.key) + " \"" + c.value +
                                    "\": " + c.allowed);
    unsetenv(c.key);
  }

  // Every one at once, in the order they are read, the value escaped.
  setenv("RETENTION_DAYS", "abc", 1);
  setenv("JOURNAL_SEGMENT_BYTES", "256K", 1);
  // The control byte \x01 appears escaped as \\x01 in the message.
  setenv("SYSLOG_MAX_CONNECTIONS", "4\x01", 1);
  StatusOr<Config> config = LoadConfig();
  ASSERT_FALSE(config.ok());
  // The settings are listed in the order LoadConfig reads them, SYSLOG_MAX_CONNECTIONS first, not
  // in the order they were set above, and they are joined by "; ".
  EXPECT_EQ(config.message(), "Invalid configuration: SYSLOG_MAX_CONNECTIONS \"4\\x01\": " + count +
                                  "; JOURNAL_SEGMENT_BYTES \"256K\": " + segment +
                                  "; RETENTION_DAYS \"abc\": " + days);
}

// K, M, G and T are powers of 1024 in either case; they may be followed by B or iB, and a space
// may come before the unit. 8589934591G is (2^33 − 1) × 2^30 = 2^63 − 2^30, which fits in int64_t.
// One more gives 2^63 and overflows, so it is refused.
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

// A bare number or an s suffix means seconds, m multiplies by 60 and h by 3600, so 5m gives 300.
// Signs, fractions and a d suffix are not read, and the parser itself refuses 999999h.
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

// With nothing set, both listen values are empty, there are no host names or brokers, and the
// topic is syslog. The .env file then supplies each of these.
TEST_F(LoadConfigTest, OperationsSettings) {
  Config defaults = load();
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
  Config c = load();
  EXPECT_EQ(c.SyslogListen, "udp://0.0.0.0:514,tls://[::]:6514");
  EXPECT_EQ(c.SyslogTlsCert, "/etc/orvanta/cert.pem");
  EXPECT_EQ(c.SyslogTlsKey, "/etc/orvanta/key.pem");
  EXPECT_EQ(c.SyslogTlsCA, "/etc/orvanta/ca.pem");
  EXPECT_EQ(c.WebListen, "[::1]:3000");
  // WEB_HOSTNAMES is split on commas, each name is trimmed and empty entries are dropped, so "
  // logs.example, ,NOC.example," gives two names with their case kept.
  EXPECT_EQ(c.WebHostnames, (std::vector<std::string>{"logs.example", "NOC.example"}));
  EXPECT_EQ(c.KafkaBrokers, "k1:9092,k2:9092");
  EXPECT_EQ(c.KafkaTopic, "netlogs");
}

}  // namespace
}  // namespace orvanta::config
