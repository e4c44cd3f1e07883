#include "config/config.h"

#include <cstdlib>

#include "config/dotenv.h"

namespace orvanta {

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
  config.JournalSegmentBytes = getEnv("JOURNAL_SEGMENT_BYTES", "128M");
  config.RetentionDays = getEnv("RETENTION_DAYS", "0");
  config.JournalMaxBytes = getEnv("JOURNAL_MAX_BYTES", "0");
  config.DiskFreeMin = getEnv("DISK_FREE_MIN", "10%");
  return config;
}

}  // namespace orvanta
