// Config: the collector's configuration, read once at start-up from the
// environment, which an optional ".env" file in the working directory can
// preset. Immutable once built, so it is read without locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace orvanta::config {

struct Config {
  std::string SyslogPort;      // SYSLOG_PORT, default "514"
  std::string SyslogProtocol;  // SYSLOG_PROTOCOL, default "udp"; only "udp" means UDP
  std::string LogFile;         // LOG_FILE, default "logs.log"
  std::string TelegramToken;   // TELEGRAM_TOKEN, default empty
  std::string WebPort;         // WEB_PORT, default "3000"
  std::string TelegramAPIURL;  // TELEGRAM_API_URL, the Bot API base address
  std::string HostProc;        // HOST_PROC when set and not empty, else "/proc"
  // SYSLOG_MAX_CONNECTIONS: TCP syslog connections open at once.
  int64_t SyslogMaxConnections = 4096;
  // WEB_MAX_CONNECTIONS: HTTP connections open at once (live feeds, once
  // upgraded, are not counted).
  int64_t WebMaxConnections = 512;
  // JOURNAL_BACKLOG_BYTES: what the journal keeps while it cannot write; a
  // number of bytes, or with a K, M or G suffix (powers of 1024, "MiB" and
  // "MB" read alike).
  int64_t JournalBacklogBytes = int64_t{64} << 20;
  // SYSLOG_LISTEN: the syslog listeners (see config/listen.h); empty (or
  // unset) keeps SyslogPort and SyslogProtocol.
  std::string SyslogListen;
  std::string SyslogTlsCert;  // SYSLOG_TLS_CERT: PEM chain of the tls:// listeners
  std::string SyslogTlsKey;   // SYSLOG_TLS_KEY: its private key
  std::string SyslogTlsCA;    // SYSLOG_TLS_CA: when set, clients need a certificate from it
  // WEB_LISTEN: "<host>:<port>" for the web server; empty (or unset) keeps
  // ":" + WebPort on IPv4.
  std::string WebListen;
  // WEB_HOSTNAMES: comma-separated host names the dashboard is served under,
  // besides IP literals and "localhost"; empty by default.
  std::vector<std::string> WebHostnames;
  // ALERT_GROUP_WINDOW: seconds within which alerts for one rule, host and
  // contact go out as one message and a digest ("60", "90s", "5m"); 0 sends
  // one message per match.
  int64_t AlertGroupWindowSeconds = 60;
  std::string KafkaBrokers;  // KAFKA_BROKERS, empty: no Kafka forwarding
  std::string KafkaTopic;    // KAFKA_TOPIC, default "syslog"
  // The journal's history; read by the history subsystem.
  int64_t JournalSegmentBytes = int64_t{128} << 20;  // JOURNAL_SEGMENT_BYTES, at least 1M
  int64_t RetentionDays = 0;    // RETENTION_DAYS, 0 to 36500; 0 keeps every segment
  int64_t JournalMaxBytes = 0;  // JOURNAL_MAX_BYTES; 0 is no cap
  // DISK_FREE_MIN: free space to keep on the journal's file system, a share
  // of its size ("10%", 0 to 99) or a size ("5G"); "0" turns the check off.
  struct FreeSpace {
    int64_t percent = 10;
    int64_t bytes = 0;
  };
  FreeSpace DiskFreeMin;
};

inline constexpr const char* kDefaultTelegramAPIURL = "https://api.telegram.org";
inline constexpr const char* kDefaultHostProc = "/proc";
// RETENTION_DAYS at most: a hundred years.
inline constexpr int64_t kMaxRetentionDays = 36500;

// Loads ".env" (never overriding a variable that exists, even when empty),
// then reads the variables. A malformed ".env" is ignored. The basic
// settings are taken as they stand; every other one must read and lie in
// its range, or the result is an error naming each that does not (see
// config/settings_reader.h), on which the start stops.
StatusOr<Config> LoadConfig();

// The variable's value when it is present (even when empty), else `fallback`.
std::string GetEnv(const char* key, const std::string& fallback);

// "90", "90s", "5m", "1h": a number of seconds, or of minutes or hours with
// the suffix; nothing when the text is not of that shape.
std::optional<int64_t> ParseSeconds(std::string_view text);

// "65536", "64M", "64MiB", "128 MiB", "1g": a byte count, K, M, G or T in
// powers of 1024 with an optional "B" or "iB"; spaces around the number and
// the unit are allowed. Empty for anything else, or beyond the signed 64-bit
// range.
std::optional<int64_t> ParseByteSize(std::string_view text);

}  // namespace orvanta::config
