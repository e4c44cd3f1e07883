// What the API accepts in a record, and how a token is shown.
#include "web/validation.h"

#include <gtest/gtest.h>

#include <string>

#include "web/shown_token.h"

namespace orvanta::web {
namespace {

// "OK", or the refusal's text; every refusal must say it is the request's
// fault, so that the route answers 400.
std::string check(const Status& s) {
  if (s.ok()) return "OK";
  EXPECT_EQ(s.code(), StatusCode::kInvalidArgument) << s.message();
  return s.message();
}

TEST(Validation, RulePatterns) {
  const struct {
    std::string pattern, want;
  } kCases[] = {
      {".*", "OK"},
      {"(?i)link (up|down)", "OK"},
      {R"(BGP.*\d+\.\d+\.\d+\.\d+.*Idle)", "OK"},
      {"", "OK"},  // matches every message, as it always did
      {"([unclosed", "invalid pattern: missing ]: [unclosed"},
      {"(a", "invalid pattern: missing ): (a"},
      {"a**", "invalid pattern: bad repetition operator: **"},
      {"(?<name", "invalid pattern: invalid perl operator: (?<"},
  };
  for (const auto& c : kCases) EXPECT_EQ(check(ValidateRule({c.pattern, 1})), c.want) << c.pattern;
}

TEST(Validation, BotTokensAndContacts) {
  const std::string shape =
      "a bot token is the bot's number, \":\" and its key of letters, digits, \"-\" and \"_\", "
      "as @BotFather gives it (123456:ABC-DEF1234ghIkl-zyx57W2v1u123ew11)";
  const struct {
    std::string token;
    bool ok;
  } kCases[] = {
      {"123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw", true},
      {"7:a-_Z9", true},
      {"", false},
      {"no-colon-at-all", false},
      {":key", false},
      {"123:", false},
      {"12a:key", false},
      {"123:key with space", false},
      {"123:key:more", false},
      {"123456789:AAHdqTcv…", false},  // a shown form is never a token
      {std::string("123:ke\0y", 8), false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(check(ValidateBotToken(c.token)), c.ok ? "OK" : shape) << c.token;
    // A contact without a token of its own uses the global one.
    EXPECT_EQ(check(ValidateContact({"Ops", 5, c.token})), c.ok || c.token.empty() ? "OK" : shape)
        << c.token;
  }
}

TEST(Validation, AliasAddresses) {
  const struct {
    std::string ip, alias, want;
  } kCases[] = {
      {"192.168.88.1", "core", "OK"},
      {"10.0.0.255", "core", "OK"},
      {"fe80::1", "v6", "OK"},
      {"2001:DB8::8:800:200C:417A", "v6", "OK"},
      {"::ffff:10.0.0.1", "mapped", "OK"},
      {"not-an-ip", "x", "ip must be an IPv4 or IPv6 address such as 192.168.88.1: \"not-an-ip\""},
      {"", "x", "ip must be an IPv4 or IPv6 address such as 192.168.88.1: \"\""},
      {"10.0.0", "x", "ip must be an IPv4 or IPv6 address such as 192.168.88.1: \"10.0.0\""},
      {"10.0.0.256", "x",
       "ip must be an IPv4 or IPv6 address such as 192.168.88.1: \"10.0.0.256\""},
      {" 10.0.0.1", "x", "ip must be an IPv4 or IPv6 address such as 192.168.88.1: \" 10.0.0.1\""},
      {"fe80::1%eth0", "x",
       "ip must be an IPv4 or IPv6 address such as 192.168.88.1: \"fe80::1%eth0\""},
      {std::string("10.0.0.1\0x", 10), "x",
       std::string("ip must be an IPv4 or IPv6 address such as 192.168.88.1: \"10.0.0.1\0x\"", 69)},
      {"10.0.0.1", "", "alias must not be empty"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(check(ValidateHostAlias({c.ip, c.alias})), c.want) << c.ip;
  }
}

TEST(ShownToken, ShowsTheStartOnlyAndReadsBack) {
  const struct {
    std::string token, shown;
  } kCases[] = {
      {"", ""},
      {"123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw", "123456789:\u2026"},
      {"777:good-global", "777:goo\u2026"},  // never more than half
      {"ab", "a\u2026"},
      {"a", "\u2026"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\u2026"},  // whole characters
      {"\xE9\xE9\xE9\xE9", "\uFFFD\uFFFD\u2026"},                      // stays valid UTF-8
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ShownToken(c.token), c.shown) << c.token;
    EXPECT_EQ(IsShownFormOf(c.shown, c.token), !c.token.empty()) << c.token;
    EXPECT_FALSE(IsShownFormOf(c.token, c.token)) << c.token;
  }
  EXPECT_FALSE(IsShownFormOf("123456789:\u2026", "987654321:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw"));
}

}  // namespace
}  // namespace orvanta::web
