#include "config/config.h"

#include <cstdlib>

#include "common/logger.h"
#include "common/strings.h"
#include "config/dotenv.h"

namespace orvanta::config {
namespace {

// A count: digits only (no sign, no space).
std::optional<int64_t> parseCount(std::string_view v) {
  return v.empty() || !IsAsciiDigit(v[0]) ? std::nullopt : ParseInt64(v);
}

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

std::optional<int64_t> ParseSeconds(std::string_view text) {
  text = TrimSpaces(text);
  int64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 's':
        text.remove_suffix(1);
        break;
      case 'm':
        unit = 60;
        text.remove_suffix(1);
        break;
      case 'h':
        unit = 3600;
        text.remove_suffix(1);
        break;
    }
  }
  if (text.empty() || !IsAsciiDigit(text[0])) return std::nullopt;
  std::optional<int64_t> n = ParseInt64(text);
  // A week is longer than any window worth having.
  if (!n || *n > 7 * 24 * 3600 / unit) return std::nullopt;
  return *n * unit;
}

std::string GetEnv(const char* key, const std::string& fallback) {
  const char* value = std::getenv(key);
  return value != nullptr ? std::string(value) : fallback;
}

Config LoadConfig() {
  LoadDotEnv(".env");
  Config config;
  config.SyslogPort = GetEnv("SYSLOG_PORT", "514");
  config.SyslogProtocol = GetEnv("SYSLOG_PROTOCOL", "udp");
  config.LogFile = GetEnv("LOG_FILE", "logs.log");
  config.TelegramToken = GetEnv("TELEGRAM_TOKEN", "");
  config.WebPort = GetEnv("WEB_PORT", "3000");
  config.TelegramAPIURL = GetEnv("TELEGRAM_API_URL", kDefaultTelegramAPIURL);
  config.SyslogMaxConnections =
      numberEnv("SYSLOG_MAX_CONNECTIONS", config.SyslogMaxConnections, 1, parseCount);
  config.WebMaxConnections =
      numberEnv("WEB_MAX_CONNECTIONS", config.WebMaxConnections, 1, parseCount);
  config.JournalBacklogBytes =
      numberEnv("JOURNAL_BACKLOG_BYTES", config.JournalBacklogBytes, 0, ParseByteSize);
  config.AlertGroupWindowSeconds =
      numberEnv("ALERT_GROUP_WINDOW", config.AlertGroupWindowSeconds, 0, ParseSeconds);
  config.SyslogListen = GetEnv("SYSLOG_LISTEN", "");
  config.SyslogTlsCert = GetEnv("SYSLOG_TLS_CERT", "");
  config.SyslogTlsKey = GetEnv("SYSLOG_TLS_KEY", "");
  config.SyslogTlsCA = GetEnv("SYSLOG_TLS_CA", "");
  config.WebListen = GetEnv("WEB_LISTEN", "");
  config.WebHostnames = listEnv("WEB_HOSTNAMES");
  config.KafkaBrokers = GetEnv("KAFKA_BROKERS", "");
  config.KafkaTopic = GetEnv("KAFKA_TOPIC", "syslog");
  config.JournalSegmentBytes = GetEnv("JOURNAL_SEGMENT_BYTES", "128M");
  config.RetentionDays = GetEnv("RETENTION_DAYS", "0");
  config.JournalMaxBytes = GetEnv("JOURNAL_MAX_BYTES", "0");
  config.DiskFreeMin = GetEnv("DISK_FREE_MIN", "10%");
  // Unlike the others, an empty HOST_PROC means the default.
  config.HostProc = GetEnv("HOST_PROC", "");
  if (config.HostProc.empty()) config.HostProc = kDefaultHostProc;
  return config;
}

std::optional<int64_t> ParseByteSize(std::string_view text) {
  text = TrimSpaces(text);
  size_t digits = 0;
  while (digits < text.size() && IsAsciiDigit(text[digits])) ++digits;
  if (digits == 0) return std::nullopt;
  std::optional<int64_t> n = ParseInt64(text.substr(0, digits));
  if (!n) return std::nullopt;
  std::string unit = AsciiLower(TrimSpaces(text.substr(digits)));
  if (unit.ends_with("ib")) {
    unit.resize(unit.size() - 2);
  } else if (unit.ends_with("b")) {
    unit.pop_back();
  }
  int shift = unit.empty()  ? 0
              : unit == "k" ? 10
              : unit == "m" ? 20
              : unit == "g" ? 30
              : unit == "t" ? 40
                            : -1;
  if (shift < 0 || *n > (INT64_MAX >> shift)) return std::nullopt;
  return *n << shift;
}

}  // namespace orvanta::config
