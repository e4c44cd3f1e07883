// The two syslog readings, checked through ReadMessage (detection, reading
// and completion) with a fixed clock, zone and host name. Each row's parts
// are compared as one canonical dump of every part of its reading.
#include "syslog/reading.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace orvanta::syslog {
namespace {

using std::chrono::system_clock;

constexpr char kClient[] = "10.1.2.3:5140";

// 2024-03-01T10:20:30.600Z, in a zone one hour east of UTC.
ReadingEnv fixedEnv(int64_t unixSeconds = 1709288430, int64_t millis = 600,
                    int32_t offsetSeconds = 3600) {
  const auto now = system_clock::time_point(std::chrono::seconds(unixSeconds) +
                                            std::chrono::milliseconds(millis));
  return ReadingEnv{[now] { return now; }, [offsetSeconds](int64_t) { return offsetSeconds; },
                    "collector"};
}

// RFC 3339 in the time's own offset, with nanoseconds when there are any.
std::string formatTime(const SyslogTime& t) {
  const time_t local = static_cast<time_t>(t.unixSeconds + t.offsetSeconds);
  tm c{};
  gmtime_r(&local, &c);
  std::string s = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.tm_year + 1900, c.tm_mon + 1,
                              c.tm_mday, c.tm_hour, c.tm_min, c.tm_sec);
  if (t.nanos != 0) s += fmt::format(".{:09}", t.nanos);
  if (t.offsetSeconds == 0) return s + "Z";
  const int32_t off = t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds;
  return s +
         fmt::format("{}{:02}:{:02}", t.offsetSeconds < 0 ? '-' : '+', off / 3600, off / 60 % 60);
}

// Every part that the reading has, in Keys() order; texts quoted.
std::string dump(const SyslogParts& p) {
  std::string out;
  for (const std::string& key : p.Keys()) {
    if (!out.empty()) out += ' ';
    out += key + '=';
    auto text = [&](const std::string& s) { out += '"' + s + '"'; };
    if (key == "timestamp")
      out += formatTime(p.timestamp);
    else if (key == "hostname")
      text(p.hostname);
    else if (key == "tag")
      text(p.tag);
    else if (key == "content")
      text(p.content);
    else if (key == "message")
      text(p.message);
    else if (key == "priority")
      out += std::to_string(p.priority);
    else if (key == "facility")
      out += std::to_string(p.facility);
    else if (key == "severity")
      out += std::to_string(p.severity);
    else if (key == "version")
      out += std::to_string(p.version);
    else if (key == "app_name")
      text(p.app_name);
    else if (key == "proc_id")
      text(p.proc_id);
    else if (key == "msg_id")
      text(p.msg_id);
    else if (key == "structured_data")
      text(p.structured_data);
    else if (key == "client")
      text(p.client);
    else if (key == "tls_peer")
      text(p.tls_peer);
    else
      out += "UNKNOWN";
  }
  return out;
}

struct Row {
  std::string text;
  std::string want;
};

// One SyslogParts for every row, as on a receiving thread: nothing may
// carry over from one message to the next.
void checkRows(const std::vector<Row>& rows, const ReadingEnv& env) {
  SyslogParts parts;
  for (const Row& r : rows) {
    ReadMessage(r.text, kClient, env, &parts);
    EXPECT_EQ(dump(parts), r.want) << "text: " << r.text;
  }
}

// The time of receipt under fixedEnv(): rounded up from .600, local zone.
constexpr char kReceipt[] = "2024-03-01T11:20:31+01:00";

std::string rfc3164(std::string_view ts, std::string_view host, std::string_view tag,
                    std::string_view content, int pri) {
  return fmt::format(
      "timestamp={} hostname=\"{}\" tag=\"{}\" content=\"{}\" priority={} facility={} "
      "severity={} client=\"10.1.2.3:5140\" tls_peer=\"\"",
      ts, host, tag, content, pri, pri / 8, pri % 8);
}

// A failed RFC 3164 reading: zero values, host name from the client.
const std::string kFailed3164 = rfc3164("0001-01-01T00:00:00Z", "10.1.2.3", "", "", 0);

TEST(ReadMessage, Rfc3164Table) {
  checkRows(
      {
          // The usual shape, in the current local year, as UTC.
          {"<13>Feb  5 17:32:18 router1 sshd[4242]: Accepted password for admin",
           rfc3164("2024-02-05T17:32:18Z", "router1", "sshd", "Accepted password for admin", 13)},
          {"<187>Oct 11 22:14:15 core-sw1 %LINK-3-UPDOWN: Interface Gi0/1, changed state to down",
           rfc3164("2024-10-11T22:14:15Z", "core-sw1", "%LINK-3-UPDOWN",
                   "Interface Gi0/1, changed state to down", 187)},
          {"<0>Dec 31 23:59:59 h t: m", rfc3164("2024-12-31T23:59:59Z", "h", "t", "m", 0)},
          {"<999>Jan 01 00:00:00 h t: m", rfc3164("2024-01-01T00:00:00Z", "h", "t", "m", 999)},
          // The 25-character form keeps its offset.
          {"<34>2003-10-11T22:14:15+02:00 mymachine su: 'su root' failed",
           rfc3164("2003-10-11T22:14:15+02:00", "mymachine", "su", "'su root' failed", 34)},
          {"<34>2003-10-11T22:14:15-07:30 m su: x",
           rfc3164("2003-10-11T22:14:15-07:30", "m", "su", "x", 34)},
          // A word ending in ":" is the tag of a message from this host.
          {"<30>Oct 11 22:14:15 dhclient: bound to 10.0.0.5",
           rfc3164("2024-10-11T22:14:15Z", "collector", "dhclient", "bound to 10.0.0.5", 30)},
          {"<30>Oct 11 22:14:15 app[77]: started",
           rfc3164("2024-10-11T22:14:15Z", "collector", "app", "started", 30)},
          // Tag: up to ":" or space, cut at the first "[", one space after it.
          {"<13>Oct 11 22:14:15 host tag text  here ",
           rfc3164("2024-10-11T22:14:15Z", "host", "tag", "text  here", 13)},
          {"<13>Oct 11 22:14:15 host a[1][2]: x",
           rfc3164("2024-10-11T22:14:15Z", "host", "a", "x", 13)},
          {"<13>Oct 11 22:14:15 host app:  \tpadded\t  ",
           rfc3164("2024-10-11T22:14:15Z", "host", "app", "\tpadded\t", 13)},
          {"<13>Oct 11 22:14:15 host app:", rfc3164("2024-10-11T22:14:15Z", "host", "app", "", 13)},
          {"<13>Oct 11 22:14:15 host message",
           rfc3164("2024-10-11T22:14:15Z", "host", "", "message", 13)},
          // Nothing after the host name.
          {"<13>Oct 11 22:14:15 host", rfc3164("2024-10-11T22:14:15Z", "host", "", "", 13)},
          {"<13>Oct 11 22:14:15 host ", rfc3164("2024-10-11T22:14:15Z", "host", "", "", 13)},
          // Two spaces: an empty host name (the client's), then the tag.
          {"<13>Oct 11 22:14:15  host app: x",
           rfc3164("2024-10-11T22:14:15Z", "10.1.2.3", "host", "app: x", 13)},
          // Nothing after the timestamp: a failed reading.
          {"<13>Oct 11 22:14:15", kFailed3164},
          {"<13>Oct 11 22:14:15 ", kFailed3164},
          // Unreadable timestamps: everything after ">" is the content, at
          // the time of receipt.
          {"<13>Feb 5 17:32:18 router1 sshd[4242]: hi",
           rfc3164(kReceipt, "10.1.2.3", "", "Feb 5 17:32:18 router1 sshd[4242]: hi", 13)},
          {"<13>oct 11 22:14:15 h t: m",
           rfc3164(kReceipt, "10.1.2.3", "", "oct 11 22:14:15 h t: m", 13)},
          {"<13>Oct 32 22:14:15 h t: m",
           rfc3164(kReceipt, "10.1.2.3", "", "Oct 32 22:14:15 h t: m", 13)},
          {"<13>Oct 11 24:00:00 h t: m",
           rfc3164(kReceipt, "10.1.2.3", "", "Oct 11 24:00:00 h t: m", 13)},
          {"<13>Oct 11 22:14", rfc3164(kReceipt, "10.1.2.3", "", "Oct 11 22:14", 13)},
          {"<13>2003-10-11T22:14:15Z h t: m",
           rfc3164(kReceipt, "10.1.2.3", "", "2003-10-11T22:14:15Z h t: m", 13)},
          {"<13>2003-10-11T22:14:15.5+02:00 h t: m",
           rfc3164(kReceipt, "10.1.2.3", "", "2003-10-11T22:14:15.5+02:00 h t: m", 13)},
          {"<13>  just text  ", rfc3164(kReceipt, "10.1.2.3", "", "just text", 13)},
          {"<13>", rfc3164(kReceipt, "10.1.2.3", "", "", 13)},
          // No usable PRI: the whole text, trimmed of spaces, as a notice.
          {"  hello world  ", rfc3164(kReceipt, "10.1.2.3", "", "hello world", 13)},
          {"", rfc3164(kReceipt, "10.1.2.3", "", "", 13)},
          {"<1234>Oct 11 22:14:15 h t: m",
           rfc3164(kReceipt, "10.1.2.3", "", "<1234>Oct 11 22:14:15 h t: m", 13)},
          {"<>x", rfc3164(kReceipt, "10.1.2.3", "", "<>x", 13)},
          {"<1a>x", rfc3164(kReceipt, "10.1.2.3", "", "<1a>x", 13)},
          {"<12", rfc3164(kReceipt, "10.1.2.3", "", "<12", 13)},
          // A counted frame inside a frame is not read as a count.
          {"9 <13>Oct 11", rfc3164(kReceipt, "10.1.2.3", "", "9 <13>Oct 11", 13)},
      },
      fixedEnv());
}

std::string rfc5424(std::string_view ts, std::string_view host, std::string_view message, int pri,
                    int version, std::string_view app, std::string_view proc,
                    std::string_view msgId, std::string_view sd) {
  return fmt::format(
      "timestamp={} hostname=\"{}\" message=\"{}\" priority={} facility={} severity={} "
      "version={} app_name=\"{}\" proc_id=\"{}\" msg_id=\"{}\" structured_data=\"{}\" "
      "client=\"10.1.2.3:5140\" tls_peer=\"\"",
      ts, host, message, pri, pri / 8, pri % 8, version, app, proc, msgId, sd);
}

const std::string kFailed5424 =
    rfc5424("0001-01-01T00:00:00Z", "10.1.2.3", "", 0, 0, "", "", "", "");

TEST(ReadMessage, Rfc5424Table) {
  const std::string app48(48, 'a'), proc128(128, 'p'), msg32(32, 'm');
  checkRows(
      {
          {"<34>1 2003-10-11T22:14:15.003Z mymachine.example.com su - ID47 - "
           "\xEF\xBB\xBF'su root' failed",
           rfc5424("2003-10-11T22:14:15.003000000Z", "mymachine.example.com",
                   "\xEF\xBB\xBF'su root' failed", 34, 1, "su", "-", "ID47", "-")},
          {"<165>1 2003-08-24T05:14:15.000003-07:00 192.0.2.1 myproc 8710 - - %% It's time",
           rfc5424("2003-08-24T05:14:15.000003000-07:00", "192.0.2.1", "%% It's time", 165, 1,
                   "myproc", "8710", "-", "-")},
          {"<165>1 2003-10-11T22:14:15+05:45 host evntslog - ID47 "
           "[exampleSDID@32473 iut=\"3\"][x@1 a=\"b\"] An application event",
           rfc5424("2003-10-11T22:14:15+05:45", "host", "An application event", 165, 1, "evntslog",
                   "-", "ID47", "[exampleSDID@32473 iut=\"3\"][x@1 a=\"b\"]")},
          // Structured data ends at the first "]" followed by a space or the end.
          {"<13>1 - h a - - [a x=\"1]2\"] msg",
           rfc5424("0001-01-01T00:00:00Z", "h", "msg", 13, 1, "a", "-", "-", "[a x=\"1]2\"]")},
          {"<13>1 - h a - - [a]",
           rfc5424("0001-01-01T00:00:00Z", "h", "", 13, 1, "a", "-", "-", "[a]")},
          // The message is taken unchanged; nothing after the data is empty.
          {"<13>1 2024-01-02T03:04:05Z h a - - -   spaced  ",
           rfc5424("2024-01-02T03:04:05Z", "h", "  spaced  ", 13, 1, "a", "-", "-", "-")},
          {"<13>1 2024-01-02T03:04:05Z h a - - -",
           rfc5424("2024-01-02T03:04:05Z", "h", "", 13, 1, "a", "-", "-", "-")},
          {"<13>1 2024-01-02T03:04:05Z h a - - - ",
           rfc5424("2024-01-02T03:04:05Z", "h", "", 13, 1, "a", "-", "-", "-")},
          // Host name "-" stays, the version is any digit, PRI has no range.
          {"<999>7 0001-01-01T00:00:00Z - a 1 2 - m",
           rfc5424("0001-01-01T00:00:00Z", "-", "m", 999, 7, "a", "1", "2", "-")},
          // Field limits: exactly at the limit is fine.
          {"<13>1 - h " + app48 + " " + proc128 + " " + msg32 + " - m",
           rfc5424("0001-01-01T00:00:00Z", "h", "m", 13, 1, app48, proc128, msg32, "-")},
          // An over-long PROCID or MSGID empties itself and what follows;
          // structured data is looked for where the scan stopped.
          {"<13>1 - h a " + proc128 + "p ID - m",
           rfc5424("0001-01-01T00:00:00Z", "h", "", 13, 1, "a", "", "", "")},
          {"<13>1 - h a " + proc128 + "- m",
           rfc5424("0001-01-01T00:00:00Z", "h", "m", 13, 1, "a", "", "", "-")},
          {"<13>1 - h a 12 " + msg32 + "m - m",
           rfc5424("0001-01-01T00:00:00Z", "h", "", 13, 1, "a", "12", "", "")},
          // ... and one that runs to the end leaves "-" as structured data.
          {"<13>1 - h a 12", rfc5424("0001-01-01T00:00:00Z", "h", "", 13, 1, "a", "", "", "-")},
          {"<13>1 - h a 12 ID",
           rfc5424("0001-01-01T00:00:00Z", "h", "", 13, 1, "a", "12", "", "-")},
          // Unreadable structured data keeps the header only.
          {"<13>1 2024-01-02T03:04:05Z h a 1 2 x msg",
           rfc5424("2024-01-02T03:04:05Z", "h", "", 13, 1, "a", "1", "2", "")},
          {"<13>1 - h a 1 2 [open x=\"y\"",
           rfc5424("0001-01-01T00:00:00Z", "h", "", 13, 1, "a", "1", "2", "")},
          {"<13>1 - h a 1 2 [a]b c",
           rfc5424("0001-01-01T00:00:00Z", "h", "", 13, 1, "a", "1", "2", "")},
          // Failures up to APP-NAME: nothing is delivered but the client.
          {"<13>1 - h " + app48 + "a - - - m", kFailed5424},
          {"<13>1 - h app", kFailed5424},
          {"<13>1 - h", kFailed5424},
          {"<13>1 -", kFailed5424},
          {"<ab>1 - h a - - - m", kFailed5424},
          {"<13>1 2003-10-11T22:14:15.0000001Z h a - - - m", kFailed5424},
          {"<13>1 2003-10-11T22:14:15.Z h a - - - m", kFailed5424},
          {"<13>1 2003-10-11T22:14:15", kFailed5424},
          {"<13>1 2003-13-11T22:14:15Z h a - - - m", kFailed5424},
          {"<13>1 2003-10-11T24:14:15Z h a - - - m", kFailed5424},
          {"<13>1 2003-10-11T22:14:15+2:00 h a - - - m", kFailed5424},
          {"<13>1 2003-10-11 22:14:15Z h a - - - m", kFailed5424},
      },
      fixedEnv());
}

TEST(ReadMessage, FifteenCharacterTimestampTakesTheLocalYear) {
  // 2024-12-31T23:30:00Z is already 2025 one hour east of UTC.
  SyslogParts parts;
  ReadMessage("<13>Jan  1 00:10:00 h t: m", kClient, fixedEnv(1735687800, 0, 3600), &parts);
  EXPECT_EQ(formatTime(parts.timestamp), "2025-01-01T00:10:00Z");
  ReadMessage("<13>Jan  1 00:10:00 h t: m", kClient, fixedEnv(1735687800, 0, -3600), &parts);
  EXPECT_EQ(formatTime(parts.timestamp), "2024-01-01T00:10:00Z");
}

TEST(ReadMessage, TimeOfReceiptRoundsToTheNearestSecondInItsOwnOffset) {
  struct Case {
    int64_t millis;
    int32_t offset;
    const char* want;
  } cases[] = {
      {499, 3600, "2024-03-01T11:20:30+01:00"},
      {500, 3600, "2024-03-01T11:20:31+01:00"},
      {0, 0, "2024-03-01T10:20:30Z"},
      {999, -34200, "2024-03-01T00:50:31-09:30"},
  };
  SyslogParts parts;
  for (const Case& c : cases) {
    ReadMessage("no pri", kClient, fixedEnv(1709288430, c.millis, c.offset), &parts);
    EXPECT_EQ(formatTime(parts.timestamp), c.want) << c.millis;
    EXPECT_EQ(parts.timestamp.nanos, 0);
  }
}

TEST(ReadMessage, ZeroTimestampIsTheZeroPointInTime) {
  SyslogParts parts;
  ReadMessage("<13>1 - h a - - - m", kClient, fixedEnv(), &parts);
  EXPECT_EQ(parts.timestamp, SyslogTime{});
  ReadMessage("<13>1 0001-01-01T00:00:00Z h a - - - m", kClient, fixedEnv(), &parts);
  EXPECT_EQ(parts.timestamp, SyslogTime{});
  ReadMessage("<13>1 1970-01-01T01:00:00.5+01:00 h a - - - m", kClient, fixedEnv(), &parts);
  EXPECT_EQ(parts.timestamp, (SyslogTime{0, 500000000, 3600}));
}

TEST(ReadMessage, EmptyHostNameBecomesTheClientHost) {
  struct Case {
    const char* client;
    const char* hostname;
  } cases[] = {
      {"192.0.2.7:514", "192.0.2.7"},
      {"ab:1", "ab"},
      {"a:1", "a:1"},  // a ":" at position 1 leaves the client whole
      {":514", ":514"},
      {"nocolon", "nocolon"},
      {"", ""},
  };
  SyslogParts parts;
  for (const Case& c : cases) {
    ReadMessage("<13>text", c.client, fixedEnv(), &parts);
    EXPECT_EQ(parts.hostname, c.hostname) << c.client;
    EXPECT_EQ(parts.client, c.client);
    ReadMessage("<13>1 -", c.client, fixedEnv(), &parts);  // failed reading
    EXPECT_EQ(parts.hostname, c.hostname) << c.client;
  }
}

TEST(ReadMessage, PartsOfTheOtherReadingDoNotCarryOver) {
  SyslogParts parts;
  ReadMessage("<13>1 - h a p m [sd] five", kClient, fixedEnv(), &parts);
  ASSERT_EQ(parts.message, "five");
  ReadMessage("<13>Oct 11 22:14:15 host", kClient, fixedEnv(), &parts);
  EXPECT_EQ(parts.reading, Reading::kRfc3164);
  EXPECT_EQ(parts.message, "");
  EXPECT_EQ(parts.structured_data, "");
  EXPECT_EQ(parts.app_name, "");
  ReadMessage("<13>1 - h a p m - ", kClient, fixedEnv(), &parts);
  EXPECT_EQ(parts.reading, Reading::kRfc5424);
  EXPECT_EQ(parts.content, "");
  EXPECT_EQ(parts.tag, "");
}

TEST(ReadingEnv, DefaultUsesThisHostAndItsClock) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  const ReadingEnv& env = ReadingEnv::Default();
  EXPECT_EQ(env.hostname, name);

  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  EXPECT_EQ(env.localOffset(now), local.tm_gmtoff);
  EXPECT_EQ(env.localOffset(now), local.tm_gmtoff);  // from the cache

  SyslogParts parts;
  ReadMessage("<13>Oct 11 22:14:15 app: x", kClient, &parts);
  EXPECT_EQ(parts.hostname, name);
  EXPECT_EQ(formatTime(parts.timestamp), fmt::format("{}-10-11T22:14:15Z", local.tm_year + 1900));
  ReadMessage("not syslog", kClient, &parts);
  EXPECT_LE(std::abs(parts.timestamp.unixSeconds - now), 5);
  EXPECT_EQ(parts.timestamp.offsetSeconds, local.tm_gmtoff);
}

}  // namespace
}  // namespace orvanta::syslog
