#include "telegram/alert_text.h"

#include "common/strings.h"

namespace orvanta::telegram {
namespace {

constexpr std::string_view kEllipsis = "\u2026";  // one UTF-16 code unit

// One character of `text` at `pos`: its length in bytes and in UTF-16 code
// units. A byte that does not start a valid UTF-8 sequence is a character of
// one byte and one unit, so a cut never splits a valid sequence and still
// makes progress through invalid input.
struct Char {
  size_t bytes;
  size_t units;
};

Char charAt(std::string_view text, size_t pos) {
  size_t n = Utf8CharLength(text, pos);
  if (n == 0) return {1, 1};
  return {n, n == 4 ? size_t{2} : size_t{1}};
}

std::string_view severityName(int64_t severity) {
  static constexpr std::string_view kNames[] = {"EMERGENCY", "ALERT",  "CRITICAL", "ERROR",
                                                "WARNING",   "NOTICE", "INFO",     "DEBUG"};
  if (severity < 0 || severity > 7) return "UNKNOWN";
  return kNames[severity];
}

// The entity that stands for `c` in the Bot API's HTML, or nothing for a
// character that is text as it is. These three are all the markup HTML
// reads, so no host, tag or message can open a tag or a link.
std::string_view htmlEntity(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return {};
  }
}

// Appends `text` (escaped for HTML when `html`) using at most `budget`
// UTF-16 code units; when it does not fit, appends the longest prefix that
// leaves room for "…", then "…". An entity is never split.
void appendWithin(std::string* out, std::string_view text, size_t budget, bool html) {
  std::string kept;
  size_t used = 0;
  size_t keptUnits = 0;  // units of `kept` at the last point where "…" still fits
  size_t keptBytes = 0;
  for (size_t pos = 0; pos < text.size();) {
    const Char c = charAt(text, pos);
    const std::string_view entity = html && c.bytes == 1 ? htmlEntity(text[pos]) : "";
    const size_t units = entity.empty() ? c.units : entity.size();
    if (used + units > budget) {
      out->append(kept, 0, keptBytes);
      if (keptUnits + 1 <= budget) out->append(kEllipsis);
      return;
    }
    used += units;
    if (entity.empty()) {
      kept.append(text.substr(pos, c.bytes));
    } else {
      kept.append(entity);
    }
    pos += c.bytes;
    if (used + 1 <= budget) {
      keptUnits = used;
      keptBytes = kept.size();
    }
  }
  out->append(kept);
}

// The lines of an alert in one of its two looks: HTML markup, or the same
// lines as plain text (with the asterisks and backticks the alert has always
// shown when no markup is read).
struct Look {
  bool html;
  std::string_view title, severity, host, tag, message, codeOpen, codeClose;
};

constexpr Look kHtml = {true,
                        "\U0001F6A8 <b>Syslog Alert</b>\n\n",
                        "<b>Severity:</b> ",
                        "\n<b>Host:</b> ",
                        "\n<b>Tag:</b> ",
                        "\n\n<b>Message:</b>\n",
                        "<code>",
                        "</code>"};
constexpr Look kPlain = {false,
                         "\U0001F6A8 *Syslog Alert*\n\n",
                         "*Severity:* ",
                         "\n*Host:* ",
                         "\n*Tag:* ",
                         "\n\n*Message:*\n",
                         "`",
                         "`"};

// `reserve`: UTF-16 code units to leave free after the alert.
std::string alertText(int64_t severity, std::string_view rawHostname, std::string_view rawTag,
                      std::string_view rawMessage, const Look& look, size_t reserve = 0) {
  // The Bot API refuses any text that is not UTF-8, and devices do send
  // Latin-1: such bytes become U+FFFD rather than costing the whole alert.
  const std::string hostname = ToValidUtf8(rawHostname);
  const std::string tag = ToValidUtf8(rawTag);
  const std::string message = ToValidUtf8(rawMessage);
  std::string out(look.title);
  out.append(look.severity);
  out.append(severityName(severity));
  out.append(look.host);
  appendWithin(&out, hostname, kMaxFieldLength, look.html);
  out.append(look.tag);
  appendWithin(&out, tag, kMaxFieldLength, look.html);
  out.append(look.message);
  out.append(look.codeOpen);
  // Only the message's length is bounded, leaving room for the closing tag.
  const size_t used = Utf16Length(out) + look.codeClose.size() + reserve;
  appendWithin(&out, message, kMaxMessageLength - used, look.html);
  out.append(look.codeClose);
  return out;
}

// "…and 41 more from core-rtr1 matching link down (last: ...)", each value
// escaped as in the alert and cut so that the line stays well within the
// message limit beside a whole alert.
std::string digestLine(uint64_t more, const Alert& last, const Look& look) {
  std::string out(kEllipsis);
  out.append("and ").append(std::to_string(more)).append(" more from ");
  appendWithin(&out, ToValidUtf8(last.hostname), kMaxDigestFieldLength, look.html);
  out.append(" matching ");
  appendWithin(&out, ToValidUtf8(last.rule), kMaxDigestFieldLength, look.html);
  out.append(" (last: ");
  appendWithin(&out, ToValidUtf8(last.message), kMaxDigestMessageLength, look.html);
  out.append(")");
  return out;
}

std::string messageText(const Outgoing& m, const Look& look) {
  if (!m.first) return digestLine(m.more, m.last, look);
  const Alert& a = *m.first;
  if (m.more == 0) return alertText(a.severity, a.hostname, a.tag, a.message, look);
  const std::string digest = "\n\n" + digestLine(m.more, m.last, look);
  return alertText(a.severity, a.hostname, a.tag, a.message, look, Utf16Length(digest)) + digest;
}

}  // namespace

std::string HtmlMessageText(const Outgoing& message) { return messageText(message, kHtml); }

std::string PlainMessageText(const Outgoing& message) { return messageText(message, kPlain); }

std::string_view SeverityNameForTesting(int64_t severity) { return severityName(severity); }

std::string HtmlAlertText(int64_t severity, std::string_view hostname, std::string_view tag,
                          std::string_view message) {
  return alertText(severity, hostname, tag, message, kHtml);
}

std::string PlainAlertText(int64_t severity, std::string_view hostname, std::string_view tag,
                           std::string_view message) {
  return alertText(severity, hostname, tag, message, kPlain);
}

}  // namespace orvanta::telegram
