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

// The one UTF-8 decoder: shortest forms only, no surrogates, nothing past
// U+10FFFF; whatever is not valid counts byte by byte.
TEST(Utf8, DecodesStrictlyAndCountsUtf16Units) {
  const struct {
    std::string_view text;
    int32_t first;  // the code point at the front, or -1
    size_t firstLength;
    bool valid;
    size_t units;  // UTF-16 code units
  } kCases[] = {
      {"", -1, 1, true, 0},
      {"abc", 'a', 1, true, 3},
      {"\xC3\xA9", 0xE9, 2, true, 1},              // é
      {"\xE2\x80\xA6x", 0x2026, 3, true, 2},       // …
      {"\xF0\x9F\x9A\xA8", 0x1F6A8, 4, true, 2},   // a surrogate pair in UTF-16
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true, 2},  // the last code point
      {"\xFF\xFE", -1, 1, false, 2},               // invalid bytes count one each
      {"\xC3", -1, 1, false, 1},                   // truncated sequence
      {"\xC0\xAF", -1, 1, false, 2},               // overlong form
      {"\xE0\x80\x80", -1, 1, false, 3},           // overlong form
      {"\xED\xA0\x80", -1, 1, false, 3},           // encoded surrogate
      {"\xF4\x90\x80\x80", -1, 1, false, 4},       // past U+10FFFF
      {"a\x80", 'a', 1, false, 2},                 // a stray continuation byte
  };
  for (const auto& c : kCases) {
    size_t len = 0;
    EXPECT_EQ(DecodeUtf8(c.text, 0, &len), c.first) << c.text;
    EXPECT_EQ(len, c.firstLength) << c.text;
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
    EXPECT_EQ(Utf16Length(c.text), c.units) << c.text;
    EXPECT_EQ(ToValidUtf8(c.text) == c.text, c.valid) << c.text;
  }
  EXPECT_EQ(ToValidUtf8("a\xFF\xC3\xA9"), "a\uFFFD\u00e9");
}

TEST(Strings, CaseHelpers) {
  EXPECT_TRUE(EqualsIgnoreCase("WebSocket", "websocket"));
  EXPECT_FALSE(EqualsIgnoreCase("web", "webs"));
  EXPECT_EQ(AsciiLower("Core-SW1"), "core-sw1");
}

}  // namespace
}  // namespace orvanta
