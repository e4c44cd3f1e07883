/*
 * Builds the collector's Config from the environment after a .env preset. LoadConfig copies the
 * basic variables through GetEnv unchecked, then hands each other variable, with a default, a
 * description and a reader, to one SettingsReader whose status is checked only after the last of
 * them. The readers in the anonymous namespace return nothing for text they reject and otherwise
 * the value to store; ParseSeconds and ParseByteSize turn suffixed numbers into plain counts.
 */
#include "config/config.h"

#include <algorithm>
#include <cstdlib>

#include "common/strings.h"
#include "config/dotenv.h"
#include "config/settings_reader.h"

namespace orvanta::config {
namespace {

// Letters, digits, "-", "_" and ".": what host names and Kafka topics are
// made of.
bool isNameChar(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '_' || c == '.';
}

bool isName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), isNameChar);
}

// The items of "a, b,,c": {"a", "b", "c"}.
std::vector<std::string_view> splitList(std::string_view rest) {
  // Items are views into rest, so they live only as long as the caller's text; only the space
  // character is trimmed and empty items are dropped: " a , ,b" gives {"a", "b"}.
  std::vector<std::string_view> items;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = TrimSpaces(rest.substr(0, comma));
    if (!item.empty()) items.push_back(item);
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
  }
  return items;
}

std::optional<std::vector<std::string>> readHostNames(std::string_view text) {
  std::vector<std::string> names;
  for (std::string_view item : splitList(text)) {
    // One bad item rejects the whole list; an empty text gives an empty list.
    if (!isName(item)) return std::nullopt;
    names.emplace_back(item);
  }
  return names;
}

// "http://" or "https://", then a host and maybe a port and a path; no white
// space or control character anywhere.
std::optional<std::string> readHttpUrl(std::string_view text) {
  // The scheme matches case-insensitively, but the text is returned as given.
  std::string lower = AsciiLower(text);
  size_t scheme = lower.starts_with("https://") ? 8 : lower.starts_with("http://") ? 7 : 0;
  if (scheme == 0) return std::nullopt;
  std::string_view authority = text.substr(scheme);
  authority = authority.substr(0, authority.find('/'));
  if (authority.empty() || authority.front() == ':') return std::nullopt;
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return std::nullopt;
  }
  return std::string(text);
}

// Kafka brokers: empty (no forwarding), or items separated by commas, each
// an optional "scheme://", a host (an IPv6 one in brackets) and an optional
// ":" and port from 1 to 65535.
std::optional<std::string> readBrokers(std::string_view text) {
  std::vector<std::string_view> items = splitList(text);
  // Blank text gives no items and is accepted as no forwarding; a text of only commas and spaces
  // names none and is rejected.
  if (items.empty() && !TrimSpaces(text).empty()) return std::nullopt;  // "," names none
  for (std::string_view item : items) {
    // Any scheme is stripped without being checked.
    if (size_t scheme = item.find("://"); scheme != std::string_view::npos) {
      item.remove_prefix(scheme + 3);
    }
    std::string_view host = item, rest;
    // "[::1]:9092" gives host "[::1]" and rest ":9092"; text after "]" that does not start with
    // ":" fails the port check below.
    if (item.starts_with('[')) {
      size_t close = item.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      host = item.substr(0, close + 1);
      rest = item.substr(close + 1);
    } else if (size_t colon = item.rfind(':'); colon != std::string_view::npos) {
      host = item.substr(0, colon);
      rest = item.substr(colon);
    }
    if (host.empty() || host == "[]") return std::nullopt;
    for (char c : host) {
      bool bad = static_cast<unsigned char>(c) <= ' ' || c == 0x7f || c == '/' ||
                 (c == ':' && !host.starts_with('['));
      if (bad) return std::nullopt;
    }
    if (rest.empty()) continue;
    std::string_view port = rest.substr(1);
    // The leading-digit test keeps out the signs ParseInt64 would accept, so ":+9092" and a bare
    // ":" are rejected like ports outside 1 to 65535.
    std::optional<int64_t> n =
        rest[0] == ':' && !port.empty() && IsAsciiDigit(port[0]) ? ParseInt64(port) : std::nullopt;
    if (!n || *n < 1 || *n > 65535) return std::nullopt;
  }
  return std::string(text);
}

// A Kafka topic name: 1 to 249 letters, digits, ".", "_" and "-".
std::optional<std::string> readTopic(std::string_view text) {
  if (!isName(text) || text.size() > 249) return std::nullopt;
  return std::string(text);
}

// "10%" (0 to 99) or a size ("5G"); "0" turns the check off.
std::optional<Config::FreeSpace> readFreeSpace(std::string_view text) {
  text = TrimSpaces(text);
  if (text.ends_with('%')) {
    std::string_view number = TrimSpaces(text.substr(0, text.size() - 1));
    // A sign is refused here too; "10%" gives percent 10, while "0%" and "0" both leave percent
    // and bytes at 0.
    if (number.empty() || !IsAsciiDigit(number[0])) return std::nullopt;
    std::optional<int64_t> pct = ParseInt64(number);
    if (!pct || *pct > 99) return std::nullopt;
    return Config::FreeSpace{.percent = *pct, .bytes = 0};
  }
  std::optional<int64_t> bytes = ParseByteSize(text);
  if (!bytes) return std::nullopt;
  return Config::FreeSpace{.percent = 0, .bytes = *bytes};
}

}  // namespace

std::optional<int64_t> ParseSeconds(std::string_view text) {
  text = TrimSpaces(text);
  int64_t unit = 1;
  if (!text.empty()) {
    // Only lower-case s, m and h are units; any other last character stays and must be a digit. A
    // bare "m" leaves nothing and is rejected.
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
  // The bound is in the given unit (604800 s, 10080 m or 168 h at most), so this product cannot
  // overflow.
  return *n * unit;
}

std::string GetEnv(const char* key, const std::string& fallback) {
  const char* value = std::getenv(key);
  return value != nullptr ? std::string(value) : fallback;
}

StatusOr<Config> LoadConfig() {
  // Runs first so that its values are visible to every getenv below.
  LoadDotEnv(".env");
  Config config;
  config.SyslogPort = GetEnv("SYSLOG_PORT", "514");
  config.SyslogProtocol = GetEnv("SYSLOG_PROTOCOL", "udp");
  config.LogFile = GetEnv("LOG_FILE", "logs.log");
  config.TelegramToken = GetEnv("TELEGRAM_TOKEN", "");
  config.WebPort = GetEnv("WEB_PORT", "3000");
  // Unlike the others, an empty HOST_PROC means the default.
  config.HostProc = GetEnv("HOST_PROC", "");
  if (config.HostProc.empty()) config.HostProc = kDefaultHostProc;

  // Every setting below must read; see config/settings_reader.h.
  SettingsReader settings;
  // Each call passes a default; the numeric calls pass the field's current value, so the
  // initializers in Config are the defaults they receive.
  config.TelegramAPIURL = settings.Read<std::string>(
      "TELEGRAM_API_URL", kDefaultTelegramAPIURL,
      "an http:// or https:// address such as https://api.telegram.org", readHttpUrl);
  config.SyslogMaxConnections =
      settings.Count("SYSLOG_MAX_CONNECTIONS", config.SyslogMaxConnections, 1);
  config.WebMaxConnections = settings.Count("WEB_MAX_CONNECTIONS", config.WebMaxConnections, 1);
  config.JournalBacklogBytes =
      settings.ByteSize("JOURNAL_BACKLOG_BYTES", config.JournalBacklogBytes, 0);
  config.AlertGroupWindowSeconds =
      settings.Seconds("ALERT_GROUP_WINDOW", config.AlertGroupWindowSeconds);
  // The listen lists and the TLS files are read where they are opened, and
  // stop the start there, naming the entry or file.
  config.SyslogListen = GetEnv("SYSLOG_LISTEN", "");
  config.SyslogTlsCert = GetEnv("SYSLOG_TLS_CERT", "");
  config.SyslogTlsKey = GetEnv("SYSLOG_TLS_KEY", "");
  config.SyslogTlsCA = GetEnv("SYSLOG_TLS_CA", "");
  config.WebListen = GetEnv("WEB_LISTEN", "");
  config.WebHostnames = settings.Read<std::vector<std::string>>(
      "WEB_HOSTNAMES", {},
      "host names separated by commas, such as logs.noc.example (letters, digits, \"-\", "
      "\"_\" and \".\"; no scheme or port)",
      readHostNames);
  config.KafkaBrokers = settings.Read<std::string>(
      "KAFKA_BROKERS", "", "brokers separated by commas, such as k1:9092,k2:9092", readBrokers);
  config.KafkaTopic = settings.Read<std::string>(
      "KAFKA_TOPIC", "syslog",
      "a Kafka topic name: 1 to 249 letters, digits, \".\", \"_\" and \"-\"", readTopic);
  config.JournalSegmentBytes =
      settings.ByteSize("JOURNAL_SEGMENT_BYTES", config.JournalSegmentBytes, int64_t{1} << 20);
  config.RetentionDays =
      settings.Count("RETENTION_DAYS", config.RetentionDays, 0, kMaxRetentionDays, "days");
  config.JournalMaxBytes = settings.ByteSize("JOURNAL_MAX_BYTES", config.JournalMaxBytes, 0);
  config.DiskFreeMin = settings.Read<Config::FreeSpace>(
      "DISK_FREE_MIN", config.DiskFreeMin,
      "a share of the file system from 0% to 99%, or a size such as 5G (0 turns it off)",
      readFreeSpace);
  // Checked once, after every setting has been read, so the returned error is whatever the reader
  // holds at that point.
  if (Status s = settings.status(); !s.ok()) return s;
  return config;
}

std::optional<int64_t> ParseByteSize(std::string_view text) {
  text = TrimSpaces(text);
  size_t digits = 0;
  while (digits < text.size() && IsAsciiDigit(text[digits])) ++digits;
  if (digits == 0) return std::nullopt;
  // Only the leading digits reach ParseInt64, so no sign is accepted, and a count beyond the
  // signed 64-bit range gives nothing.
  std::optional<int64_t> n = ParseInt64(text.substr(0, digits));
  if (!n) return std::nullopt;
  std::string unit = AsciiLower(TrimSpaces(text.substr(digits)));
  // "128 MiB" becomes "mib" and then "m"; "5B" and "5iB" leave no unit and mean 5 bytes.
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
  // INT64_MAX >> shift is the largest count the unit allows: for T (shift 40) it is 8388607, so
  // "8388608T" is rejected instead of overflowing.
  if (shift < 0 || *n > (INT64_MAX >> shift)) return std::nullopt;
  return *n << shift;
}

}  // namespace orvanta::config
