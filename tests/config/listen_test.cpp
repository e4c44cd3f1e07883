/*
 * Tests ParseListenList for SYSLOG_LISTEN entries and ParseWebListen for WEB_LISTEN. Each parsed
 * ListenAddress is compared through its Dump line, and each failure by its exact message.
 */
#include "config/listen.h"

#include <gtest/gtest.h>

namespace orvanta::config {
namespace {

// A listen address in one line: "tls [::]:6514 v6".
std::string Dump(const ListenAddress& a) {
  // This array assumes that the transport values are 0, 1 and 2 in the order udp, tcp, tls; the
  // expected dumps below depend on that order.
  static const char* const kNames[] = {"udp", "tcp", "tls"};
  return std::string(kNames[static_cast<int>(a.transport)]) + " " + FormatHostPort(a) +
         (a.ipv6 ? " v6" : "") + " \"" + a.name + "\"";
}

// Entries are split on commas and trimmed. A bracketed host marks the address as IPv6,
// FormatHostPort puts the brackets back, and name keeps each entry's text without its surrounding
// spaces. Ports 0 and 65535, the two ends of the range, are accepted.
TEST(ParseListenListTest, Entries) {
  struct Case {
    const char* list;
    std::vector<std::string> dumps;
  } cases[] = {
      {"udp://0.0.0.0:514", {"udp 0.0.0.0:514 \"udp://0.0.0.0:514\""}},
      {"udp://0.0.0.0:514,tcp://[::]:514,tls://[::]:6514",
       {"udp 0.0.0.0:514 \"udp://0.0.0.0:514\"", "tcp [::]:514 v6 \"tcp://[::]:514\"",
        "tls [::]:6514 v6 \"tls://[::]:6514\""}},
      {" tcp://127.0.0.1:0 , udp://[::1]:65535",  // spaces, port 0
       {"tcp 127.0.0.1:0 \"tcp://127.0.0.1:0\"", "udp [::1]:65535 v6 \"udp://[::1]:65535\""}},
      {"tcp://[2001:db8::7]:1514", {"tcp [2001:db8::7]:1514 v6 \"tcp://[2001:db8::7]:1514\""}},
  };
  for (const Case& c : cases) {
    auto parsed = ParseListenList(c.list);
    ASSERT_TRUE(parsed.ok()) << c.list << ": " << parsed.message();
    std::vector<std::string> dumps;
    for (const auto& a : *parsed) dumps.push_back(Dump(a));
    EXPECT_EQ(dumps, c.dumps) << c.list;
  }
}

// The error names the first entry that fails, even after good ones. An empty list, or a trailing
// comma, yields an empty entry that fails on its scheme. Schemes must be lower case. Host names
// are not resolved: a host without brackets must be an IPv4 address. A port above 65535, a
// negative port or a missing port is invalid.
TEST(ParseListenListTest, BadEntryIsNamed) {
  struct Case {
    const char* list;
    const char* error;
  } cases[] = {
      {"", "SYSLOG_LISTEN entry \"\": the scheme must be udp://, tcp:// or tls://"},
      {"udp://0.0.0.0:514,",
       "SYSLOG_LISTEN entry \"\": the scheme must be udp://, tcp:// or tls://"},
      {"sctp://0.0.0.0:514",
       "SYSLOG_LISTEN entry \"sctp://0.0.0.0:514\": the scheme must be udp://, tcp:// or tls://"},
      {"UDP://0.0.0.0:514",
       "SYSLOG_LISTEN entry \"UDP://0.0.0.0:514\": the scheme must be udp://, tcp:// or tls://"},
      {"udp://0.0.0.0", "SYSLOG_LISTEN entry \"udp://0.0.0.0\": missing \":<port>\""},
      {"tcp://[::]", "SYSLOG_LISTEN entry \"tcp://[::]\": missing \":<port>\""},
      {"tcp://[::1:514", "SYSLOG_LISTEN entry \"tcp://[::1:514\": missing \"]\""},
      {"tcp://:::514",
       "SYSLOG_LISTEN entry \"tcp://:::514\": not an IPv4 address (IPv6 goes in brackets)"},
      {"tcp://logs.example:514",
       "SYSLOG_LISTEN entry \"tcp://logs.example:514\": not an IPv4 address (IPv6 goes in "
       "brackets)"},
      {"udp://[fe80::1%1]:514",  // zone indexes are not taken
       "SYSLOG_LISTEN entry \"udp://[fe80::1%1]:514\": not an IPv6 address"},
      {"tcp://[10.0.0.1]:514", "SYSLOG_LISTEN entry \"tcp://[10.0.0.1]:514\": not an IPv6 address"},
      {"udp://0.0.0.0:65536", "SYSLOG_LISTEN entry \"udp://0.0.0.0:65536\": invalid port"},
      {"udp://0.0.0.0:-1", "SYSLOG_LISTEN entry \"udp://0.0.0.0:-1\": invalid port"},
      {"udp://0.0.0.0:", "SYSLOG_LISTEN entry \"udp://0.0.0.0:\": invalid port"},
      {"udp://0.0.0.0:514,tcp://1.2.3.4:x",
       "SYSLOG_LISTEN entry \"tcp://1.2.3.4:x\": invalid port"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseListenList(c.list);
    ASSERT_FALSE(parsed.ok()) << c.list;
    EXPECT_EQ(parsed.message(), c.error);
  }
}

// ParseWebListen takes host:port with no scheme and reads it as tcp. Its errors start with
// WEB_LISTEN rather than naming an entry.
TEST(ParseWebListenTest, HostAndPort) {
  auto v4 = ParseWebListen("10.1.2.3:8080");
  ASSERT_TRUE(v4.ok());
  EXPECT_EQ(Dump(*v4), "tcp 10.1.2.3:8080 \"10.1.2.3:8080\"");
  auto v6 = ParseWebListen("[::1]:3000");
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(Dump(*v6), "tcp [::1]:3000 v6 \"[::1]:3000\"");
  auto bad = ParseWebListen("tcp://10.1.2.3:8080");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message(),
            "WEB_LISTEN \"tcp://10.1.2.3:8080\": not an IPv4 address (IPv6 goes in brackets)");
}

}  // namespace
}  // namespace orvanta::config
