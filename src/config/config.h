// Config: the collector's configuration, read once at start-up from the
// environment, which an optional ".env" file in the working directory can
// preset. Immutable once built, so it is read without locks.
#pragma once

#include <string>

namespace orvanta {

struct Config {
  std::string SyslogPort;      // SYSLOG_PORT, default "514"
  std::string SyslogProtocol;  // SYSLOG_PROTOCOL, default "udp"; only "udp" means UDP
  std::string LogFile;         // LOG_FILE, default "logs.log"
  std::string TelegramToken;   // TELEGRAM_TOKEN, default empty
  std::string WebPort;         // WEB_PORT, default "3000"
  std::string TelegramAPIURL;  // TELEGRAM_API_URL, the Bot API base address
  // The journal's history; read by the history subsystem.
  std::string JournalSegmentBytes;  // JOURNAL_SEGMENT_BYTES, default "128M"
  std::string RetentionDays;        // RETENTION_DAYS, default "0" (keep)
  std::string JournalMaxBytes;      // JOURNAL_MAX_BYTES, default "0" (no cap)
  std::string DiskFreeMin;          // DISK_FREE_MIN, default "10%" ("0" turns it off)
};

inline constexpr const char* kDefaultTelegramAPIURL = "https://api.telegram.org";

// Loads ".env" (never overriding a variable that exists, even when empty),
// then reads the variables. Cannot fail: everything falls back silently.
Config LoadConfig();

// The variable's value when it is present (even when empty), else `fallback`.
std::string getEnv(const char* key, const std::string& fallback);

}  // namespace orvanta
