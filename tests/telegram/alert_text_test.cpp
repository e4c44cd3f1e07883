#include "telegram/alert_text.h"

#include <gtest/gtest.h>

#include "common/strings.h"

#include <cstdint>
#include <limits>
#include <string>

namespace orvanta::telegram {
namespace {

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.append(piece);
  return out;
}

// The line of `text` that starts with `prefix`, without the prefix.
std::string lineAfter(const std::string& text, std::string_view prefix) {
  std::string wanted = "\n";
  wanted.append(prefix);
  size_t start = text.find(wanted);
  if (start == std::string::npos) return "<no line>";
  start += 1 + prefix.size();
  return text.substr(start, text.find('\n', start) - start);
}

// The message between the code span's backticks.
std::string codeSpan(const std::string& text) {
  const std::string open = "*Message:*\n`";
  size_t start = text.find(open) + open.size();
  return text.substr(start, text.size() - 1 - start);
}

TEST(AlertTextTest, SeverityNames) {
  const struct {
    int64_t severity;
    std::string_view name;
  } kCases[] = {
      {0, "EMERGENCY"},
      {1, "ALERT"},
      {2, "CRITICAL"},
      {3, "ERROR"},
      {4, "WARNING"},
      {5, "NOTICE"},
      {6, "INFO"},
      {7, "DEBUG"},
      {8, "UNKNOWN"},
      {-1, "UNKNOWN"},
      {std::numeric_limits<int64_t>::min(), "UNKNOWN"},
      {std::numeric_limits<int64_t>::max(), "UNKNOWN"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(SeverityNameForTesting(c.severity), c.name) << c.severity;
    EXPECT_EQ(lineAfter(MarkdownAlertText(c.severity, "h", "t", "m"), "*Severity:* "), c.name);
  }
}

TEST(AlertTextTest, PlainFieldsGiveTheFormatByteForByte) {
  EXPECT_EQ(MarkdownAlertText(3, "DASHBOARD", "TEST", "This is a test notification."),
            "\xF0\x9F\x9A\xA8 *Syslog Alert*\n\n*Severity:* ERROR\n*Host:* DASHBOARD\n"
            "*Tag:* TEST\n\n*Message:*\n`This is a test notification.`");
  EXPECT_EQ(PlainAlertText(6, "core-sw1", "sshd", ""),
            "\xF0\x9F\x9A\xA8 *Syslog Alert*\n\n*Severity:* INFO\n*Host:* core-sw1\n"
            "*Tag:* sshd\n\n*Message:*\n``");
}

// Host names and tags lose their power as markup; the message inside its code
// span, and everything in the plain variant, stays as given.
TEST(AlertTextTest, MarkupInHostAndTag) {
  const struct {
    std::string_view hostname, tag, message;
    std::string_view markdownHost, markdownTag;
  } kCases[] = {
      {"core_sw1", "kernel", "x", "core\\_sw1", "kernel"},
      {"a*b`c[d]e", "proc_[1]", "x", "a\\*b\\`c\\[d]e", "proc\\_\\[1]"},
      {"__", "**", "_*`[ stays", "\\_\\_", "\\*\\*"},
      {"plain.host", "ünï_cödé", "x", "plain.host", "ünï\\_cödé"},
      {"back\\slash", "(paren)", "x", "back\\slash", "(paren)"},
  };
  for (const auto& c : kCases) {
    const std::string markdown = MarkdownAlertText(4, c.hostname, c.tag, c.message);
    EXPECT_EQ(lineAfter(markdown, "*Host:* "), c.markdownHost) << c.hostname;
    EXPECT_EQ(lineAfter(markdown, "*Tag:* "), c.markdownTag) << c.tag;
    EXPECT_EQ(codeSpan(markdown), c.message);
    const std::string plain = PlainAlertText(4, c.hostname, c.tag, c.message);
    EXPECT_EQ(lineAfter(plain, "*Host:* "), c.hostname);
    EXPECT_EQ(lineAfter(plain, "*Tag:* "), c.tag);
    EXPECT_EQ(codeSpan(plain), c.message);
  }
}

// Long messages are cut on a character boundary so that the whole text stays
// within the limit, ending the cut with "…".
TEST(AlertTextTest, LongMessageIsCutWithinTheLimit) {
  // Units left for the message beside host "h" and tag "t".
  const size_t room = kMaxMessageLength - Utf16Length(MarkdownAlertText(2, "h", "t", ""));
  ASSERT_GT(room, 4000u);
  const std::string kEllipsis = "\xE2\x80\xA6";
  const struct {
    std::string name;
    std::string message;
    std::string kept;  // expected code span
  } kCases[] = {
      {"ascii fits", repeat("a", room), repeat("a", room)},
      {"ascii one over", repeat("a", room + 1), repeat("a", room - 1) + kEllipsis},
      {"two-byte fits", repeat("\xC3\xA9", room), repeat("\xC3\xA9", room)},
      {"two-byte over", repeat("\xC3\xA9", room + 5), repeat("\xC3\xA9", room - 1) + kEllipsis},
      {"surrogate pairs over", repeat("\xF0\x9F\x98\x80", room),
       repeat("\xF0\x9F\x98\x80", (room - 1) / 2) + kEllipsis},
      // Bytes that are not UTF-8 are replaced (one unit each) before the cut.
      {"invalid bytes over", repeat("\xFF", room + 1),
       repeat("\xEF\xBF\xBD", room - 1) + kEllipsis},
      {"markup is not escaped", repeat("_", room + 1), repeat("_", room - 1) + kEllipsis},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string markdown = MarkdownAlertText(2, "h", "t", c.message);
    EXPECT_TRUE(codeSpan(markdown) == c.kept);  // texts too long to print usefully
    EXPECT_LE(Utf16Length(markdown), kMaxMessageLength);
    const std::string plain = PlainAlertText(2, "h", "t", c.message);
    EXPECT_TRUE(codeSpan(plain) == c.kept);
  }
}

TEST(AlertTextTest, AbsurdHostAndTagAreCutWithoutSplittingAnEscape) {
  const std::string kEllipsis = "\xE2\x80\xA6";
  const std::string text =
      MarkdownAlertText(1, repeat("_", 2000), repeat("x", 5000), repeat("m", 5000));
  // Each "_" costs two units once escaped; the pair is never split.
  EXPECT_EQ(lineAfter(text, "*Host:* "), repeat("\\_", (kMaxFieldLength - 1) / 2) + kEllipsis);
  EXPECT_EQ(lineAfter(text, "*Tag:* "), repeat("x", kMaxFieldLength - 1) + kEllipsis);
  EXPECT_EQ(Utf16Length(text), kMaxMessageLength);
  EXPECT_GT(codeSpan(text).size(), 1000u);
}

}  // namespace
}  // namespace orvanta::telegram

namespace orvanta::telegram {
namespace {

TEST(AlertTextTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // "caf\xe9" is Latin-1; an overlong "/" and a lone continuation byte too.
  std::string text = MarkdownAlertText(4, "sw\xe9", "t\xc0\xaf", "caf\xe9 \x80ok \u00e9");
  EXPECT_NE(text.find("*Host:* sw\uFFFD\n"), std::string::npos) << text;
  EXPECT_NE(text.find("*Tag:* t\uFFFD\uFFFD\n"), std::string::npos) << text;
  EXPECT_NE(text.find("`caf\uFFFD \uFFFDok \u00e9`"), std::string::npos) << text;
  EXPECT_EQ(ToValidUtf8(text), text);  // the whole text is valid UTF-8 now
}

}  // namespace
}  // namespace orvanta::telegram
