// Config: the collector's configuration, read once at start-up from the
// environment, which an optional ".env" file in the working directory can
// preset. Immutable once built, so it is read without locks.
#pragma once

#include <string>

namespace orvanta::config {

struct Config {
  std::string SyslogPort;      // SYSLOG_PORT, default "514"
  std::string SyslogProtocol;  // SYSLOG_PROTOCOL, default "udp"; only "udp" means UDP
  std::string LogFile;         // LOG_FILE, default "logs.log"
  std::string TelegramToken;   // TELEGRAM_TOKEN, default empty
  std::string WebPort;         // WEB_PORT, default "3000"
  std::string TelegramAPIURL;  // TELEGRAM_API_URL, the Bot API base address
  std::string HostProc;        // HOST_PROC when set and not empty, else "/proc"
};

inline constexpr const char* kDefaultTelegramAPIURL = "https://api.telegram.org";
inline constexpr const char* kDefaultHostProc = "/proc";

// Loads ".env" (never overriding a variable that exists, even when empty),
// then reads the variables. Cannot fail: everything falls back silently.
Config LoadConfig();

// The variable's value when it is present (even when empty), else `fallback`.
std::string GetEnv(const char* key, const std::string& fallback);

}  // namespace orvanta::config
