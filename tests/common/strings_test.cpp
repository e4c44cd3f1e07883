#include "common/strings.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvanta {
namespace {

TEST(ParseInt64, Table) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* in;
    std::optional<int64_t> strict;
    std::optional<int64_t> saturating;
  } cases[] = {
      {"0", 0, 0},
      {"+7", 7, 7},
      {"-12345", -12345, -12345},
      {"007", 7, 7},
      {"9223372036854775807", kMax, kMax},
      {"-9223372036854775808", kMin, kMin},
      {"9223372036854775808", std::nullopt, kMax},
      {"-9223372036854775809", std::nullopt, kMin},
      {"99999999999999999999999", std::nullopt, kMax},
      {"", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"1.5", std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt},
      {"5x", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseInt64(c.in), c.strict) << c.in;
    EXPECT_EQ(ParseInt64Saturating(c.in), c.saturating) << c.in;
  }
}

TEST(UnicodeSpace, TrimsAsciiAndUnicodeBlanksOnly) {
  EXPECT_EQ(TrimUnicodeSpace(" \t\r\nabc \v\f"), "abc");
  EXPECT_EQ(TrimUnicodeSpace("\u00a0x\u3000"), "x");
  EXPECT_EQ(TrimUnicodeSpace("\u2028\u2029x\u200a"), "x");
  EXPECT_EQ(TrimUnicodeSpace("\xe9x\xe9"), "\xe9x\xe9");  // invalid UTF-8 stays
  EXPECT_EQ(TrimUnicodeSpace("\u200bx"), "\u200bx");      // zero-width space is no blank
  EXPECT_TRUE(StartsWithUnicodeSpace("\u0085a"));
  EXPECT_TRUE(EndsWithUnicodeSpace("a\u205f"));
  EXPECT_FALSE(EndsWithUnicodeSpace("a\xa0"));  // a lone continuation byte
  EXPECT_EQ(TrimSpaces("  a b \t "), "a b \t");
}

TEST(Strings, CaseHelpers) {
  EXPECT_TRUE(EqualsIgnoreCase("WebSocket", "websocket"));
  EXPECT_FALSE(EqualsIgnoreCase("web", "webs"));
  EXPECT_EQ(AsciiLower("Core-SW1"), "core-sw1");
}

}  // namespace
}  // namespace orvanta
