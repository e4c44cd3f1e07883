/*
 * Tests the helpers that turn read syslog parts into a LogEntry: time text, host-name repair, tag
 * extraction from the message, and Normalize, which combines them and then applies host aliases.
 */
#include "syslog/normalize.h"

#include <gtest/gtest.h>

namespace orvanta::syslog {
namespace {

TEST(SafeTime, FormatsInTheTimesOwnZoneWithoutFraction) {
  struct Case {
    SyslogTime t;
    const char* want;
  } cases[] = {
      {SyslogTime{}, "0001-01-01T00:00:00Z"},
      {{0, 0, 0}, "1970-01-01T00:00:00Z"},
      {{1736929812, 999999999, 7 * 3600}, "2025-01-15T15:30:12+07:00"},
      {{1736929812, 500000000, 0}, "2025-01-15T08:30:12Z"},
      {{1736929812, 0, -(5 * 3600 + 30 * 60)}, "2025-01-15T03:00:12-05:30"},
      // The same second again, after others in other zones (each thread
      // keeps its last text).
      {{1736929812, 0, -(5 * 3600 + 30 * 60)}, "2025-01-15T03:00:12-05:30"},
      {{1736929812, 0, 7 * 3600}, "2025-01-15T15:30:12+07:00"},
      {{951782400, 0, 0}, "2000-02-29T00:00:00Z"},
      {{-1, 0, 0}, "1969-12-31T23:59:59Z"},
      {{253402300799, 0, 0}, "9999-12-31T23:59:59Z"},
  };
  // The fraction is dropped, not rounded: 1736929812 plus 7 hours gives 15:30:12 local time, even
  // with 999999999 nanoseconds. The unix seconds are printed on failure to identify the row.
  for (const Case& c : cases) EXPECT_EQ(SafeTimeForTesting(c.t), c.want) << c.t.unixSeconds;
}

TEST(CleanupHostname, DeviceHeaderOnlyForAddressesOrEmptyNames) {
  // A device name is taken from the word before a "%%" marker after the time. It replaces the
  // sender only when the sender is empty or looks like an IPv4 or IPv6 address.
  const std::string huawei = "Jan 15 2025 08:30:12 HW-Core-01 %%01IFNET/4/LINK_STATE(l): down";
  struct Case {
    std::string host, message, want;
  } cases[] = {
      {"10.0.0.1", huawei, "HW-Core-01"},
      {"", huawei, "HW-Core-01"},
      {"999.1.2.3", huawei, "HW-Core-01"},  // no range check
      {"core-sw1", huawei, "core-sw1"},
      {"10.0.0.1.5", huawei, "10.0.0.1.5"},
      {"2001:db8::7", huawei, "HW-Core-01"},  // an IPv6 sender
      {"::ffff:10.0.0.1", huawei, "HW-Core-01"},
      {"fw:01", huawei, "fw:01"},  // a name with a colon is no address
      {"10.0.0.1", "link down", "10.0.0.1"},
      {"10.0.0.1", "2025 08:30:12 dev %% x", "dev"},
      {"10.0.0.1", "2025 08:30:12 dev % x", "10.0.0.1"},
      {"", "nothing here", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CleanupHostnameForTesting(c.host, c.message), c.want) << c.message;
}

TEST(ExtractTag, OnlyForEmptyTagsAndMessagesWithAComma) {
  struct Case {
    std::string tag, message, wantTag, wantMessage;
  } cases[] = {
      {"", "system,info,account user admin logged in", "system,info,account",
       "user admin logged in"},
      {"", "firewall,info: input: in:ether1", "firewall,info", "input: in:ether1"},
      {"", "route,ospf<neighbor up>, state", "route,ospf", "<neighbor up>, state"},
      {"", "script,error:", "script,error", ""},
      {"", "  leading, space", "", "  leading, space"},  // must start the message
      {"", "kernel: no comma here", "", "kernel: no comma here"},
      {"sshd", "a,b: text", "sshd", "a,b: text"},
      {"", "a,b:\u3000 text \t", "a,b", "text"},  // Unicode white space trimmed
      {"", "a,b", "", "a,b"},                     // nothing follows the run
  };
  // ExtractTagForTesting edits both strings in place. The tag is filled only from a comma-joined
  // run that starts the message and is followed by ":", a space or "<", and the rest becomes the
  // message.
  for (const Case& c : cases) {
    std::string tag = c.tag, message = c.message;
    ExtractTagForTesting(&message, &tag);
    EXPECT_EQ(tag, c.wantTag) << c.message;
    EXPECT_EQ(message, c.wantMessage) << c.message;
  }
}

TEST(Normalize, BuildsTheEntryWithAliasAndTag) {
  SyslogParts parts;
  parts.Reset(Reading::kRfc3164);
  parts.hostname = "192.168.88.1";
  parts.content = "system,info,account user admin logged in";
  parts.facility = 23;
  parts.severity = 3;
  parts.timestamp = {1736929812, 0, 7 * 3600};
  AliasMap aliases = {{"192.168.88.1", "Mikrotik-Core"}};
  LogEntry e;
  // A stale ID shows that Normalize overwrites every field of the entry, not only the ones it
  // sets.
  e.ID = "stale";
  // For RFC 3164 the text comes from content. Its leading "system,info,account" becomes the tag,
  // and the IP host is replaced through the alias map.
  Normalize(parts, aliases, &e);
  EXPECT_EQ(e.ID, "");
  EXPECT_EQ(e.Timestamp, "2025-01-15T15:30:12+07:00");
  EXPECT_EQ(e.Facility, 23);
  EXPECT_EQ(e.Severity, 3);
  EXPECT_EQ(e.Hostname, "Mikrotik-Core");
  EXPECT_EQ(e.Tag, "system,info,account");
  EXPECT_EQ(e.Message, "user admin logged in");
}

TEST(Normalize, AliasAppliesToTheRepairedNameAndMayBeEmpty) {
  SyslogParts parts;
  parts.Reset(Reading::kRfc5424);
  parts.hostname = "10.0.0.9";
  parts.message = "2025 08:30:12 HW-Edge %%01 down";
  LogEntry e;
  // Aliases are looked up after the host-name repair, so "HW-Edge" maps to "edge" and the IP key
  // is never consulted.
  Normalize(parts, {{"10.0.0.9", "by-ip"}, {"HW-Edge", "edge"}}, &e);
  EXPECT_EQ(e.Hostname, "edge");        // the sender's IP alias no longer applies
  EXPECT_EQ(e.Message, parts.message);  // RFC 5424 text comes from "message"

  parts.message = "plain";
  // A matching alias with an empty value still replaces the host, leaving it empty.
  Normalize(parts, {{"10.0.0.9", ""}}, &e);
  EXPECT_EQ(e.Hostname, "");
  // Keys must match exactly; the trailing space means no alias applies.
  Normalize(parts, {{"10.0.0.9 ", "padded keys never match"}}, &e);
  EXPECT_EQ(e.Hostname, "10.0.0.9");
}

}  // namespace
}  // namespace orvanta::syslog
