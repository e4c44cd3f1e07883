#include "config/config.h"

#include <cstdlib>

#include "common/logger.h"
#include "common/strings.h"
#include "config/dotenv.h"

namespace orvanta {
namespace {

// The variable as a number read by `parse` and at least `min`; the fallback,
// with a log line, when it is set but does not read.
template <typename Parse>
int64_t numberEnv(const char* key, int64_t fallback, int64_t min, Parse parse) {
  const char* value = std::getenv(key);
  if (value == nullptr) return fallback;
  std::optional<int64_t> n = parse(std::string_view(value));
  if (n && *n >= min) return *n;
  Logf("Invalid {} \"{}\", using {}", key, value, fallback);
  return fallback;
}

// "a, b,,c" as {"a", "b", "c"}.
std::vector<std::string> listEnv(const char* key) {
  std::vector<std::string> items;
  std::string_view rest = std::getenv(key) != nullptr ? std::getenv(key) : "";
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = TrimSpaces(rest.substr(0, comma));
    if (!item.empty()) items.emplace_back(item);
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
  }
  return items;
}

}  // namespace

std::string getEnv(const char* key, const std::string& fallback) {
  const char* value = std::getenv(key);
  return value != nullptr ? std::string(value) : fallback;
}

Config LoadConfig() {
  LoadDotEnv(".env");
  Config config;
  config.SyslogPort = getEnv("SYSLOG_PORT", "514");
  config.SyslogProtocol = getEnv("SYSLOG_PROTOCOL", "udp");
  config.LogFile = getEnv("LOG_FILE", "logs.log");
  config.TelegramToken = getEnv("TELEGRAM_TOKEN", "");
  config.WebPort = getEnv("WEB_PORT", "3000");
  config.TelegramAPIURL = getEnv("TELEGRAM_API_URL", kDefaultTelegramAPIURL);
  config.SyslogMaxConnections =
      numberEnv("SYSLOG_MAX_CONNECTIONS", config.SyslogMaxConnections, 1, [](std::string_view v) {
        return v.empty() || !IsAsciiDigit(v[0]) ? std::nullopt : ParseInt64(v);
      });
  config.JournalBacklogBytes =
      numberEnv("JOURNAL_BACKLOG_BYTES", config.JournalBacklogBytes, 0, ParseByteSize);
  config.SyslogListen = getEnv("SYSLOG_LISTEN", "");
  config.SyslogTlsCert = getEnv("SYSLOG_TLS_CERT", "");
  config.SyslogTlsKey = getEnv("SYSLOG_TLS_KEY", "");
  config.SyslogTlsCA = getEnv("SYSLOG_TLS_CA", "");
  config.WebListen = getEnv("WEB_LISTEN", "");
  config.WebHostnames = listEnv("WEB_HOSTNAMES");
  config.KafkaBrokers = getEnv("KAFKA_BROKERS", "");
  config.KafkaTopic = getEnv("KAFKA_TOPIC", "syslog");
  config.JournalSegmentBytes = getEnv("JOURNAL_SEGMENT_BYTES", "128M");
  config.RetentionDays = getEnv("RETENTION_DAYS", "0");
  config.JournalMaxBytes = getEnv("JOURNAL_MAX_BYTES", "0");
  config.DiskFreeMin = getEnv("DISK_FREE_MIN", "10%");
  return config;
}

std::optional<int64_t> ParseByteSize(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && IsAsciiDigit(text[digits])) ++digits;
  if (digits == 0) return std::nullopt;
  std::optional<int64_t> n = ParseInt64(text.substr(0, digits));
  if (!n) return std::nullopt;
  std::string suffix = AsciiLower(text.substr(digits));
  int shift = 0;
  if (!suffix.empty()) {
    const std::string_view units = "kmg";
    size_t unit = units.find(suffix[0]);
    std::string_view rest = std::string_view(suffix).substr(1);
    if (unit == std::string_view::npos || !(rest.empty() || rest == "b" || rest == "ib")) {
      return std::nullopt;
    }
    shift = 10 * static_cast<int>(unit + 1);
  }
  if (*n > (INT64_MAX >> shift)) return std::nullopt;
  return *n << shift;
}

}  // namespace orvanta
