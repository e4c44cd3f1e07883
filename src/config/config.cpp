#include "config/config.h"

#include <cstdlib>

#include "config/dotenv.h"

namespace orvanta::config {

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
  // Unlike the others, an empty HOST_PROC means the default.
  config.HostProc = GetEnv("HOST_PROC", "");
  if (config.HostProc.empty()) config.HostProc = kDefaultHostProc;
  return config;
}

}  // namespace orvanta::config
