#include "syslog/normalize.h"

#include <arpa/inet.h>

#include <re2/re2.h>

#include <algorithm>
#include <cstring>

#include "common/calendar.h"
#include "common/strings.h"

namespace orvanta::syslog {
namespace {

RE2::Options patternOptions() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

// The fixed patterns, compiled once for the life of the process.
struct FixedPatterns {
  RE2 dottedQuad{R"(^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$)", patternOptions()};
  RE2 deviceHeader{R"(\d{4} \d{2}:\d{2}:\d{2} (\S+) %%)", patternOptions()};
  RE2 tagSearch{R"(^([a-zA-Z0-9,._-]+)[:\s<])", patternOptions()};
};

const FixedPatterns& patterns() {
  static const FixedPatterns kPatterns;
  return kPatterns;
}

char* putDigits(char* p, int64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return p + width;
}

// A dotted quad, or an IPv6 address as a sender on an IPv6 listener has it.
bool isAddress(std::string_view h) {
  if (h.find(':') != std::string_view::npos) {
    char text[INET6_ADDRSTRLEN];
    in6_addr address;
    if (h.size() >= sizeof text) return false;
    std::memcpy(text, h.data(), h.size());
    text[h.size()] = '\0';
    return inet_pton(AF_INET6, text, &address) == 1;
  }
  // A dotted quad starts with a digit: most names are settled by that alone.
  return IsAsciiDigit(h[0]) && RE2::FullMatch(h, patterns().dottedQuad);
}

// "YYYY-MM-DDTHH:MM:SS" in the time's own zone, then "Z" or "+hh:mm"/"-hh:mm".
void appendRfc3339(const SyslogTime& t, std::string* out) {
  // A busy sender stamps many messages with the same second: each intake
  // thread keeps the last text it made.
  struct Last {
    int64_t unixSeconds = SyslogTime::kZeroUnixSeconds - 1;  // matches no time
    int32_t offsetSeconds = 0;
    char text[32];
    size_t size = 0;
  };
  thread_local Last last;
  if (t.unixSeconds == last.unixSeconds && t.offsetSeconds == last.offsetSeconds) {
    out->append(last.text, last.size);
    return;
  }
  const int64_t local = t.unixSeconds + t.offsetSeconds;
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  const int64_t secs = local - days * kSecondsPerDay;
  const CivilDate date = CivilFromDays(days);
  const int64_t year = std::clamp<int64_t>(date.year, 0, 9999);
  const int month = date.month, day = date.day;

  char buf[32];
  char* p = putDigits(buf, year, 4);
  *p++ = '-';
  p = putDigits(p, month, 2);
  *p++ = '-';
  p = putDigits(p, day, 2);
  *p++ = 'T';
  p = putDigits(p, secs / 3600, 2);
  *p++ = ':';
  p = putDigits(p, secs / 60 % 60, 2);
  *p++ = ':';
  p = putDigits(p, secs % 60, 2);
  if (t.offsetSeconds == 0) {
    *p++ = 'Z';
  } else {
    int64_t off = t.offsetSeconds;
    *p++ = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    p = putDigits(p, off / 3600 % 100, 2);
    *p++ = ':';
    p = putDigits(p, off / 60 % 60, 2);
  }
  last.unixSeconds = t.unixSeconds;
  last.offsetSeconds = t.offsetSeconds;
  last.size = static_cast<size_t>(p - buf);
  std::memcpy(last.text, buf, last.size);
  out->append(buf, last.size);
}

std::string_view cleanupHostname(std::string_view hostname, std::string_view message) {
  if (!hostname.empty() && !isAddress(hostname)) return hostname;
  // Every device header ends in "%%": skip the search when there is none.
  if (message.find("%%") == std::string_view::npos) return hostname;
  re2::StringPiece device;
  if (RE2::PartialMatch(message, patterns().deviceHeader, &device)) {
    return std::string_view(device.data(), device.size());
  }
  return hostname;
}

bool extractTag(std::string* message, std::string* tag) {
  if (!tag->empty() || message->find(',') == std::string::npos) return false;
  re2::StringPiece run;
  if (!RE2::PartialMatch(*message, patterns().tagSearch, &run)) return false;
  tag->assign(run.data(), run.size());
  std::string_view rest = std::string_view(*message).substr(run.size());
  if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
  rest = TrimUnicodeSpace(rest);
  // `rest` points into `*message`: move it to the front, then cut.
  std::memmove(message->data(), rest.data(), rest.size());
  message->resize(rest.size());
  return true;
}

}  // namespace

void Normalize(const SyslogParts& parts, const AliasMap& aliases, LogEntry* entry) {
  // The first non-empty of "content", "message" (and "msg", which neither
  // reading delivers).
  const std::string& message = !parts.content.empty() ? parts.content : parts.message;
  entry->ID.clear();
  entry->Message.assign(message);

  std::string_view host = cleanupHostname(parts.hostname, message);
  auto alias = aliases.find(host);
  if (alias != aliases.end()) {
    entry->Hostname.assign(alias->second);
  } else {
    entry->Hostname.assign(host);
  }

  entry->Tag.assign(parts.tag);
  extractTag(&entry->Message, &entry->Tag);

  entry->Timestamp.clear();
  appendRfc3339(parts.timestamp, &entry->Timestamp);
  entry->Facility = parts.facility;
  entry->Severity = parts.severity;
}

std::string SafeTimeForTesting(const SyslogTime& t) {
  std::string out;
  appendRfc3339(t, &out);
  return out;
}

std::string_view CleanupHostnameForTesting(std::string_view hostname, std::string_view message) {
  return cleanupHostname(hostname, message);
}

bool ExtractTagForTesting(std::string* message, std::string* tag) {
  return extractTag(message, tag);
}

}  // namespace orvanta::syslog
