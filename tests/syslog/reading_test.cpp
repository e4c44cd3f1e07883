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
                    "collector", nullptr};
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
      text(p.appName);
    else if (key == "proc_id")
      text(p.procId);
    else if (key == "msg_id")
      text(p.msgId);
    else if (key == "structured_data")
      text(p.structuredData);
    else if (key == "client")
      text(p.client);
    else if (key == "tls_peer")
      text(p.tlsPeer);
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
          // Two spaces: an empty host name (the client's), then the tag.
          {"<13>Oct 11 22:14:15  host app: x",
           rfc3164("2024-10-11T22:14:15Z", "10.1.2.3", "host", "app: x", 13)},
          // Unreadable timestamps: everything after ">" is the content, at
          // the time of receipt.
          {"<13>Feb 5 17:32:18 router1 sshd[4242]: hi",
           rfc3164(kReceipt, "10.1.2.3", "", "Feb 5 17:32:18 router1 sshd[4242]: hi", 13)},
          {"<13>Oct 32 22:14:15 h t: m",
           rfc3164(kReceipt, "10.1.2.3", "", "Oct 32 22:14:15 h t: m", 13)},
          {"<13>Oct 11 24:00:00 h t: m",
           rfc3164(kReceipt, "10.1.2.3", "", "Oct 11 24:00:00 h t: m", 13)},
          {"<13>Oct 11 22:14", rfc3164(kReceipt, "10.1.2.3", "", "Oct 11 22:14", 13)},
          {"<13>2003-10-11T22:14:15+2:00 h t: m",
           rfc3164(kReceipt, "10.1.2.3", "", "2003-10-11T22:14:15+2:00 h t: m", 13)},
          {"<13>  just text  ", rfc3164(kReceipt, "10.1.2.3", "", "just text", 13)},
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
          {"<13>1 - h a " + proc128 + "- m",
           rfc5424("0001-01-01T00:00:00Z", "h", "m", 13, 1, "a", "", "", "-")},
      },
      fixedEnv());
}

// Devices write the month in capitals or in lower case as often as not; a
// relay or a file may have dropped the PRI in front of the header.
TEST(ReadMessage, MonthNamesInAnyCase) {
  checkRows(
      {
          {"NOV 22 00:00:33 10.20.30.8-1 CMDLOGGER[4711]: user admin ran show version",
           rfc3164("2024-11-22T00:00:33Z", "10.20.30.8-1", "CMDLOGGER",
                   "user admin ran show version", 13)},
          {"<167>AUG 10 22:18:24 edge-gw dhcpd: lease renewed for 10.0.0.7",
           rfc3164("2024-08-10T22:18:24Z", "edge-gw", "dhcpd", "lease renewed for 10.0.0.7", 167)},
          {"<30>sep  9 08:00:01 ap-3 hostapd: wlan0: STA associated",
           rfc3164("2024-09-09T08:00:01Z", "ap-3", "hostapd", "wlan0: STA associated", 30)},
          {"<30>jUN 30 12:00:00 ap-3 ntpd: synchronised",
           rfc3164("2024-06-30T12:00:00Z", "ap-3", "ntpd", "synchronised", 30)},
          // No month, no header: the text stays whole.
          {"<13>NOVEMBER 22 00:00:33 h t: m",
           rfc3164(kReceipt, "10.1.2.3", "", "NOVEMBER 22 00:00:33 h t: m", 13)},
          {"Nov 22 was a quiet day",
           rfc3164(kReceipt, "10.1.2.3", "", "Nov 22 was a quiet day", 13)},
          // Without a PRI, a line that begins with an RFC 3339 date is a
          // program's own, not a header.
          {"2023-10-11 22:14:15 ERROR disk full",
           rfc3164(kReceipt, "10.1.2.3", "", "2023-10-11 22:14:15 ERROR disk full", 13)},
      },
      fixedEnv());
}

// Time stamps as routers and firewalls write them: the device's own time is
// used and the header is read on after it.
TEST(ReadMessage, DeviceTimeStamps) {
  checkRows(
      {
          // A fraction of a second belongs to the time, not to the host name.
          {"<13>Oct 11 22:14:15.57643 mymachine su: session opened for root",
           rfc3164("2024-10-11T22:14:15.576430000Z", "mymachine", "su", "session opened for root",
                   13)},
          // A year after the day stands for the current one.
          {"<166>Oct 11 2023 22:14:15 asa-fw1 : %ASA-6-302013: Built outbound TCP connection",
           rfc3164("2023-10-11T22:14:15Z", "asa-fw1", "",
                   "%ASA-6-302013: Built outbound TCP connection", 166)},
          // Clock marks, sequence numbers, a trailing ":" with or without a
          // zone name. These headers have no host name: a word ending in ":"
          // is the tag of a message from this host, as for any header.
          {"<189>*Mar  1 18:48:50.483 UTC: %SYS-5-CONFIG_I: Configured from console by vty0",
           rfc3164("2024-03-01T18:48:50.483000000Z", "collector", "%SYS-5-CONFIG_I",
                   "Configured from console by vty0", 189)},
          {"<187>000123: Mar  1 18:48:50.483: %LINK-3-UPDOWN: Interface Gi0/2, changed state to up",
           rfc3164("2024-03-01T18:48:50.483000000Z", "collector", "%LINK-3-UPDOWN",
                   "Interface Gi0/2, changed state to up", 187)},
          {"<187>57: .Mar  1 2023 18:48:50 CEST: %LINK-3-UPDOWN: Interface Gi0/2, down",
           rfc3164("2023-03-01T18:48:50Z", "collector", "%LINK-3-UPDOWN", "Interface Gi0/2, down",
                   187)},
          {"<189>Mar  1 18:48:50 UTC: %SYS-5-CONFIG_I: Configured",
           rfc3164("2024-03-01T18:48:50Z", "collector", "%SYS-5-CONFIG_I", "Configured", 189)},
          // ... but after a plain time a word and a colon is a tag.
          {"<30>Oct 11 22:14:15 CRON: job done",
           rfc3164("2024-10-11T22:14:15Z", "collector", "CRON", "job done", 30)},
          // A numeric offset after the time is kept.
          {"<189>Oct 11 2023 22:14:15+08:00 HUAWEI %%01SHELL/5/CMDRECORD(s)[0]:Recorded command",
           rfc3164("2023-10-11T22:14:15+08:00", "HUAWEI", "%%01SHELL/5/CMDRECORD(s)",
                   "Recorded command", 189)},
          // RFC 3339 with a fraction, "Z", or no zone at all (UTC).
          {"<13>2023-10-11T22:14:15.123456+02:00 web-1 nginx: GET /",
           rfc3164("2023-10-11T22:14:15.123456000+02:00", "web-1", "nginx", "GET /", 13)},
          {"<13>2023-10-11T22:14:15Z web-1 nginx: GET /",
           rfc3164("2023-10-11T22:14:15Z", "web-1", "nginx", "GET /", 13)},
          {"<13>2023-10-11T22:14:15 web-1 nginx: GET /",
           rfc3164("2023-10-11T22:14:15Z", "web-1", "nginx", "GET /", 13)},
          // A sequence number with no time after it is text.
          {"<187>000123: %LINK-3-UPDOWN: Interface Gi0/2",
           rfc3164(kReceipt, "10.1.2.3", "", "000123: %LINK-3-UPDOWN: Interface Gi0/2", 187)},
          {"<13>12345678901: Mar  1 18:48:50: x",
           rfc3164(kReceipt, "10.1.2.3", "", "12345678901: Mar  1 18:48:50: x", 13)},
      },
      fixedEnv());
}

// An RFC 5424 time without a zone is UTC, with "T" or a space before the
// clock; one that cannot be read gives way to the time of receipt, and the
// rest of the header is read as usual.
TEST(ReadMessage, Rfc5424TimeWithoutZoneOrUnreadable) {
  checkRows(
      {
          {"<134>1 2018-03-21 17:25:25 fw-01 CheckPoint 12 - [action:\"Drop\" src:\"10.0.0.9\"] "
           "policy drop",
           rfc5424("2018-03-21T17:25:25Z", "fw-01", "policy drop", 134, 1, "CheckPoint", "12", "-",
                   "[action:\"Drop\" src:\"10.0.0.9\"]")},
          {"<134>1 2018-03-21T17:25:25 fw-01 CheckPoint 12 - - accepted ssh",
           rfc5424("2018-03-21T17:25:25Z", "fw-01", "accepted ssh", 134, 1, "CheckPoint", "12", "-",
                   "-")},
          {"<134>1 2018-03-21 17:25:25+01:00 fw-01 CheckPoint 12 - - accepted ssh",
           rfc5424("2018-03-21T17:25:25+01:00", "fw-01", "accepted ssh", 134, 1, "CheckPoint", "12",
                   "-", "-")},
          // Seven digits of fraction, as .NET writes them.
          {"<14>1 2023-10-11T22:14:15.1234567+02:00 dc-01 nxlog 812 - - Service started",
           rfc5424("2023-10-11T22:14:15.123456700+02:00", "dc-01", "Service started", 14, 1,
                   "nxlog", "812", "-", "-")},
          {"<134>1 21/03/2018-17:25:25 fw-01 CheckPoint 12 - - odd clock",
           rfc5424(kReceipt, "fw-01", "odd clock", 134, 1, "CheckPoint", "12", "-", "-")},
          {"<13>1 2003-13-11T22:14:15Z h a - - - m",
           rfc5424(kReceipt, "h", "m", 13, 1, "a", "-", "-", "-")},
          {"<13>1 2003-10-11T24:14:15Z h a - - - m",
           rfc5424(kReceipt, "h", "m", 13, 1, "a", "-", "-", "-")},
          {"<13>1 2003-10-11T22:14:15+2:00 h a - - - m",
           rfc5424(kReceipt, "h", "m", 13, 1, "a", "-", "-", "-")},
          {"<13>1 2003-10-11T22:14:15.Z h a - - - m",
           rfc5424(kReceipt, "h", "m", 13, 1, "a", "-", "-", "-")},
          {"<13>1 2003-10-11T22:14:15junk h a - - - m",
           rfc5424(kReceipt, "h", "m", 13, 1, "a", "-", "-", "-")},
      },
      fixedEnv());
}

// Devices that say everything in structured data write no MSG, or "-": the
// message is then MSGID and the structured data.
TEST(ReadMessage, Rfc5424WithoutMsgTakesMsgIdAndStructuredData) {
  const std::string deny =
      "[junos@2636.1.1.1.2.129 source-address=\"10.0.0.1\" destination-address=\"10.9.9.9\"]";
  const std::string head = "<14>1 2023-10-11T22:14:15.123+02:00 srx-1 RT_FLOW - ";
  auto srx = [&](std::string_view message, std::string_view msgId, std::string_view sd) {
    return rfc5424("2023-10-11T22:14:15.123000000+02:00", "srx-1", message, 14, 1, "RT_FLOW", "-",
                   msgId, sd);
  };
  checkRows(
      {
          {head + "RT_FLOW_SESSION_DENY " + deny,
           srx("RT_FLOW_SESSION_DENY " + deny, "RT_FLOW_SESSION_DENY", deny)},
          {head + "RT_FLOW_SESSION_DENY " + deny + " -",
           srx("RT_FLOW_SESSION_DENY " + deny, "RT_FLOW_SESSION_DENY", deny)},
          {head + "- " + deny + " ", srx(deny, "-", deny)},
          {head + "RT_FLOW_SESSION_CLOSE -",
           srx("RT_FLOW_SESSION_CLOSE", "RT_FLOW_SESSION_CLOSE", "-")},
          // With MSG the message is MSG, "-" too when nothing else was said.
          {head + "RT_FLOW_SESSION_DENY " + deny + " session denied",
           srx("session denied", "RT_FLOW_SESSION_DENY", deny)},
          {head + "- - -", srx("-", "-", "-")},
      },
      fixedEnv());
}

// A header cut short or malformed keeps what was read of it, and its whole
// text as the message: an entry is never empty when its text was not.
TEST(ReadMessage, HeaderCutShortKeepsItsWholeText) {
  const std::string app49(49, 'a'), proc129(129, 'p'), msg33(33, 'm');
  constexpr char kZero[] = "0001-01-01T00:00:00Z";
  const std::string noApp = "<13>1 - h " + app49 + " - - - m";
  const std::string longProc = "<13>1 - h a " + proc129 + " ID - m";
  const std::string longMsgId = "<13>1 - h a 12 " + msg33 + " - m";
  checkRows(
      {
          {"<13>", rfc3164(kReceipt, "10.1.2.3", "", "<13>", 13)},
          {"<13>   ", rfc3164(kReceipt, "10.1.2.3", "", "<13>", 13)},
          {"<13>Oct 11 22:14:15",
           rfc3164("2024-10-11T22:14:15Z", "10.1.2.3", "", "<13>Oct 11 22:14:15", 13)},
          {"<13>Oct 11 22:14:15 ",
           rfc3164("2024-10-11T22:14:15Z", "10.1.2.3", "", "<13>Oct 11 22:14:15", 13)},
          {"Nov 22 00:00:33",
           rfc3164("2024-11-22T00:00:33Z", "10.1.2.3", "", "Nov 22 00:00:33", 13)},
          {"<13>Oct 11 22:14:15 host",
           rfc3164("2024-10-11T22:14:15Z", "host", "", "<13>Oct 11 22:14:15 host", 13)},
          {"<13>Oct 11 22:14:15 host ",
           rfc3164("2024-10-11T22:14:15Z", "host", "", "<13>Oct 11 22:14:15 host", 13)},
          // RFC 5424, field by field.
          {"<1234>1 - h a - - - m",
           rfc5424(kReceipt, "10.1.2.3", "<1234>1 - h a - - - m", 13, 0, "", "", "", "")},
          {"<ab>1 - h a - - - m",
           rfc5424(kReceipt, "10.1.2.3", "<ab>1 - h a - - - m", 13, 0, "", "", "", "")},
          {"<13>1 -", rfc5424(kZero, "10.1.2.3", "<13>1 -", 13, 1, "", "", "", "")},
          {"<13>1 2003-10-11T22:14:15",
           rfc5424("2003-10-11T22:14:15Z", "10.1.2.3", "<13>1 2003-10-11T22:14:15", 13, 1, "", "",
                   "", "")},
          {"<13>1 - h", rfc5424(kZero, "h", "<13>1 - h", 13, 1, "", "", "", "")},
          {"<13>1 - h app", rfc5424(kZero, "h", "<13>1 - h app", 13, 1, "", "", "", "")},
          {noApp, rfc5424(kZero, "h", noApp, 13, 1, "", "", "", "")},
          {"<13>1 - h a 12", rfc5424(kZero, "h", "<13>1 - h a 12", 13, 1, "a", "", "", "-")},
          {"<13>1 - h a 12 ID",
           rfc5424(kZero, "h", "<13>1 - h a 12 ID", 13, 1, "a", "12", "", "-")},
          {longProc, rfc5424(kZero, "h", longProc, 13, 1, "a", "", "", "")},
          {longMsgId, rfc5424(kZero, "h", longMsgId, 13, 1, "a", "12", "", "")},
          // MSG without structured data, and structured data left open.
          {"<134>1 2024-01-02T03:04:05Z fw-01 app 1 2 x msg",
           rfc5424("2024-01-02T03:04:05Z", "fw-01",
                   "<134>1 2024-01-02T03:04:05Z fw-01 app 1 2 x msg", 134, 1, "app", "1", "2", "")},
          {"<13>1 - h a 1 2 [open x=\"y\"",
           rfc5424(kZero, "h", "<13>1 - h a 1 2 [open x=\"y\"", 13, 1, "a", "1", "2", "")},
          {"<13>1 - h a 1 2 [a]b c",
           rfc5424(kZero, "h", "<13>1 - h a 1 2 [a]b c", 13, 1, "a", "1", "2", "")},
      },
      fixedEnv());
}

// Event-log forwarders separate their fields by TAB: the tag ends at the
// first one.
TEST(ReadMessage, TabEndsTheTag) {
  checkRows(
      {
          {"<13>Oct 11 22:14:15 winhost MSWinEventLog\t1\tSecurity\t4624\tAn account was logged on",
           rfc3164("2024-10-11T22:14:15Z", "winhost", "MSWinEventLog",
                   "1\tSecurity\t4624\tAn account was logged on", 13)},
          {"<14>Mar  1 08:00:00 dc-01 EventLog[312]\tSecurity\tlogon",
           rfc3164("2024-03-01T08:00:00Z", "dc-01", "EventLog", "Security\tlogon", 14)},
          {"<13>Oct 11 22:14:15 host app msg\twith a tab",
           rfc3164("2024-10-11T22:14:15Z", "host", "app", "msg\twith a tab", 13)},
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
      {"[2001:db8::7]:514", "2001:db8::7"},  // an IPv6 sender
      {"[::1]:600", "::1"},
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
    ReadMessage("<13>1 -", c.client, fixedEnv(), &parts);  // a header cut short
    EXPECT_EQ(parts.hostname, c.hostname) << c.client;
  }
}

TEST(ReadMessage, FellBackWhenNoHeaderCouldBeTrusted) {
  struct Case {
    const char* text;
    bool fellBack;
  } cases[] = {
      {"<13>Oct 11 22:14:15 host tag: message", false},
      {"<13>1 2024-10-11T22:14:15Z host app - - - message", false},
      {"<13>link down", true},                    // no time stamp
      {"plain text from a script", true},         // no PRI, no time stamp
      {"<13>Oct 11 22:14:15", true},              // cut short after the time stamp
      {"<13>1 2024-10-11T22:14:15Z host", true},  // RFC 5424 header cut short
  };
  SyslogParts parts;
  for (const Case& c : cases) {
    ReadMessage(c.text, kClient, fixedEnv(), &parts);
    EXPECT_EQ(parts.fellBack, c.fellBack) << c.text;
  }
}

TEST(ReadMessage, PartsOfTheOtherReadingDoNotCarryOver) {
  SyslogParts parts;
  ReadMessage("<13>1 - h a p m [sd] five", kClient, fixedEnv(), &parts);
  ASSERT_EQ(parts.message, "five");
  ReadMessage("<13>Oct 11 22:14:15 host", kClient, fixedEnv(), &parts);
  EXPECT_EQ(parts.reading, Reading::kRfc3164);
  EXPECT_EQ(parts.message, "");
  EXPECT_EQ(parts.structuredData, "");
  EXPECT_EQ(parts.appName, "");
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
  for (int i = 0; i < 2; ++i) {  // the second year comes from the thread's cache
    ReadMessage("<13>Oct 11 22:14:15 app: x", kClient, &parts);
    EXPECT_EQ(parts.hostname, name);
    EXPECT_EQ(formatTime(parts.timestamp), fmt::format("{}-10-11T22:14:15Z", local.tm_year + 1900));
  }
  ReadMessage("not syslog", kClient, &parts);
  EXPECT_LE(std::abs(parts.timestamp.unixSeconds - now), 5);
  EXPECT_EQ(parts.timestamp.offsetSeconds, local.tm_gmtoff);
}

}  // namespace
}  // namespace orvanta::syslog
