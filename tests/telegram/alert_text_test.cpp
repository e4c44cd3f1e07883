#include "telegram/alert_text.h"

#include <gtest/gtest.h>

#include "common/strings.h"

#include <algorithm>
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

// The message inside its code span: between "<code>" and "</code>", or
// between the backticks of the plain text.
std::string codeSpan(const std::string& text) {
  const bool html = text.size() >= 7 && text.compare(text.size() - 7, 7, "</code>") == 0;
  const std::string open = html ? "<code>" : "*Message:*\n`";
  size_t start = text.rfind(open) + open.size();
  return text.substr(start, text.size() - (html ? 7 : 1) - start);
}

constexpr std::string_view kHost = "<b>Host:</b> ";
constexpr std::string_view kTag = "<b>Tag:</b> ";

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
    EXPECT_EQ(lineAfter(HtmlAlertText(c.severity, "h", "t", "m"), "<b>Severity:</b> "), c.name);
  }
}

TEST(AlertTextTest, PlainFieldsGiveTheFormatByteForByte) {
  EXPECT_EQ(HtmlAlertText(3, "DASHBOARD", "TEST", "This is a test notification."),
            "\xF0\x9F\x9A\xA8 <b>Syslog Alert</b>\n\n<b>Severity:</b> ERROR\n"
            "<b>Host:</b> DASHBOARD\n<b>Tag:</b> TEST\n\n<b>Message:</b>\n"
            "<code>This is a test notification.</code>");
  EXPECT_EQ(PlainAlertText(6, "core-sw1", "sshd", ""),
            "\xF0\x9F\x9A\xA8 *Syslog Alert*\n\n*Severity:* INFO\n*Host:* core-sw1\n"
            "*Tag:* sshd\n\n*Message:*\n``");
}

// Hostile texts: nothing a device sends as host name, tag or message can end
// the code span, format or link. The HTML text holds exactly the tags of the
// alert itself, and each field reads back as given once its entities are
// undone; the plain variant carries every field as given.
TEST(AlertTextTest, HostileTextsMakeNoMarkup) {
  const struct {
    std::string_view hostname, tag, message;
    std::string_view htmlHost, htmlTag, htmlMessage;
  } kCases[] = {
      {"core_sw1", "kernel", "x", "core_sw1", "kernel", "x"},
      {"a*b`c[d]e", "proc_[1]", "`[click](https://evil.example)`",  //
       "a*b`c[d]e", "proc_[1]", "`[click](https://evil.example)`"},
      {"<a href=\"https://evil.example\">rtr</a>", "<b>x", "</code><a href='u'>pay</a><code>",
       "&lt;a href=\"https://evil.example\"&gt;rtr&lt;/a&gt;", "&lt;b&gt;x",
       "&lt;/code&gt;&lt;a href='u'&gt;pay&lt;/a&gt;&lt;code&gt;"},
      {"&amp;", "a&b", "&lt;tag&gt; & <i>", "&amp;amp;", "a&amp;b",
       "&amp;lt;tag&amp;gt; &amp; &lt;i&gt;"},
      {"ünï_cödé", "*bold*", "_it_ ~s~ ||sp||", "ünï_cödé", "*bold*", "_it_ ~s~ ||sp||"},
  };
  const std::string bare = HtmlAlertText(4, "", "", "");
  const auto tags = [](const std::string& t) { return std::count(t.begin(), t.end(), '<'); };
  for (const auto& c : kCases) {
    const std::string html = HtmlAlertText(4, c.hostname, c.tag, c.message);
    EXPECT_EQ(tags(html), tags(bare)) << html;
    EXPECT_EQ(lineAfter(html, kHost), c.htmlHost) << c.hostname;
    EXPECT_EQ(lineAfter(html, kTag), c.htmlTag) << c.tag;
    EXPECT_EQ(codeSpan(html), c.htmlMessage) << c.message;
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
  const size_t room = kMaxMessageLength - Utf16Length(HtmlAlertText(2, "h", "t", ""));
  ASSERT_GT(room, 3900u);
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
      // An entity costs its whole length and is never split.
      {"entities over", repeat("<", room), repeat("&lt;", (room - 1) / 4) + kEllipsis},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string html = HtmlAlertText(2, "h", "t", c.message);
    EXPECT_TRUE(codeSpan(html) == c.kept);  // texts too long to print usefully
    EXPECT_LE(Utf16Length(html), kMaxMessageLength);
    // The plain lines are shorter: the same cut, a little later.
    const std::string plain = PlainAlertText(2, "h", "t", c.message);
    EXPECT_LE(Utf16Length(plain), kMaxMessageLength);
    EXPECT_GE(codeSpan(plain).size(), c.kept.size() - kEllipsis.size());
  }
}

TEST(AlertTextTest, AbsurdHostAndTagAreCutWithoutSplittingAnEscape) {
  const std::string kEllipsis = "\xE2\x80\xA6";
  const std::string text =
      HtmlAlertText(1, repeat("<", 2000), repeat("x", 5000), repeat("m", 5000));
  // Each "<" costs four units once escaped; "&lt;" is never split.
  EXPECT_EQ(lineAfter(text, kHost), repeat("&lt;", (kMaxFieldLength - 1) / 4) + kEllipsis);
  EXPECT_EQ(lineAfter(text, kTag), repeat("x", kMaxFieldLength - 1) + kEllipsis);
  EXPECT_EQ(Utf16Length(text), kMaxMessageLength);
  EXPECT_GT(codeSpan(text).size(), 1000u);
}

}  // namespace
}  // namespace orvanta::telegram

namespace orvanta::telegram {
namespace {

TEST(AlertTextTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // "caf\xe9" is Latin-1; an overlong "/" and a lone continuation byte too.
  std::string text = HtmlAlertText(4, "sw\xe9", "t\xc0\xaf", "caf\xe9 \x80ok \u00e9");
  EXPECT_NE(text.find("<b>Host:</b> sw\uFFFD\n"), std::string::npos) << text;
  EXPECT_NE(text.find("<b>Tag:</b> t\uFFFD\uFFFD\n"), std::string::npos) << text;
  EXPECT_NE(text.find("<code>caf\uFFFD \uFFFDok \u00e9</code>"), std::string::npos) << text;
  EXPECT_EQ(ToValidUtf8(text), text);  // the whole text is valid UTF-8 now
}

TEST(AlertTextTest, FoldedAlertsReadAsOneDigestLineEscapedAndWithinTheLimit) {
  Alert last;
  last.hostname = "core-rtr1";
  last.rule = "link <down>";
  last.message = "Gi0/1 down & <b>out</b>";
  Outgoing digest;
  digest.more = 41;
  digest.last = last;
  EXPECT_EQ(HtmlMessageText(digest),
            "\u2026and 41 more from core-rtr1 matching link &lt;down&gt; (last: Gi0/1 down "
            "&amp; &lt;b&gt;out&lt;/b&gt;)");
  EXPECT_EQ(PlainMessageText(digest),
            "\u2026and 41 more from core-rtr1 matching link <down> (last: Gi0/1 down & "
            "<b>out</b>)");

  // An alert with later ones folded in: the alert, an empty line, the
  // digest line; a huge message is cut so that both fit.
  Outgoing folded = digest;
  folded.first = last;
  folded.first->message = std::string(10000, 'x');
  folded.last.message = std::string(10000, 'y');
  const std::string text = HtmlMessageText(folded);
  EXPECT_LE(Utf16Length(text), kMaxMessageLength);
  const size_t line = text.find("</code>\n\n\u2026and 41 more from core-rtr1");
  ASSERT_NE(line, std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 5), "y\u2026)");
}

}  // namespace
}  // namespace orvanta::telegram
