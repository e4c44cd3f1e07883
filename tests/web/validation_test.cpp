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

// An alias key is a host name as a message carries it: an address or a
// device name. Refused is only what no message can carry; the alias itself
// may be empty.
TEST(Validation, AliasKeysAreHostNames) {
  const std::string edge = "ip must not begin or end with white space: ";
  const std::string control = "ip must not hold a control character: ";
  const struct {
    std::string ip, alias, want;
  } kCases[] = {
      {"192.168.88.1", "core", "OK"},
      {"fe80::1", "v6", "OK"},
      {"fe80::1%eth0", "zoned", "OK"},
      {"HQ-CORE-01", "core", "OK"},
      {"not-an-ip", "x", "OK"},
      {"rack 4/sw#2", "odd but a name", "OK"},
      {"r\xC3\xA9seau-1", "utf-8", "OK"},
      {"10.0.0.1", "", "OK"},  // the host name is shown empty
      {"", "x", "ip must name a host: an IP address or a device name"},
      {" 10.0.0.1", "x", edge + "\" 10.0.0.1\""},
      {"core\t", "x", edge + "\"core\\t\""},
      {"core\xC2\xA0", "x", edge + "\"core\\xa0\""},  // a no-break space too
      {"co\x01re", "x", control + "\"co\\x01re\""},
      {std::string("10.0.0.1\0x", 10), "x", control + "\"10.0.0.1\\x00x\""},
      {"core\x7f", "x", control + "\"core\\x7f\""},
      {"..", "x", "ip cannot be a host name: \"..\""},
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
