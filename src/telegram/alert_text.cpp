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

// The characters that legacy Markdown reads as markup outside an entity.
bool isMarkup(char c) { return c == '_' || c == '*' || c == '`' || c == '['; }

// Appends `text` (escaped for Markdown when `escape`) using at most `budget`
// UTF-16 code units; when it does not fit, appends the longest prefix that
// leaves room for "…", then "…".
void appendWithin(std::string* out, std::string_view text, size_t budget, bool escape) {
  std::string kept;
  size_t used = 0;
  size_t keptUnits = 0;  // units of `kept` at the last point where "…" still fits
  size_t keptBytes = 0;
  for (size_t pos = 0; pos < text.size();) {
    const Char c = charAt(text, pos);
    const bool escaped = escape && c.bytes == 1 && isMarkup(text[pos]);
    const size_t units = c.units + (escaped ? 1 : 0);
    if (used + units > budget) {
      out->append(kept, 0, keptBytes);
      if (keptUnits + 1 <= budget) out->append(kEllipsis);
      return;
    }
    used += units;
    if (escaped) kept.push_back('\\');
    kept.append(text.substr(pos, c.bytes));
    pos += c.bytes;
    if (used + 1 <= budget) {
      keptUnits = used;
      keptBytes = kept.size();
    }
  }
  out->append(kept);
}

std::string alertText(int64_t severity, std::string_view rawHostname, std::string_view rawTag,
                      std::string_view rawMessage, bool markdown) {
  // The Bot API refuses any text that is not UTF-8, and devices do send
  // Latin-1: such bytes become U+FFFD rather than costing the whole alert.
  const std::string hostname = ToValidUtf8(rawHostname);
  const std::string tag = ToValidUtf8(rawTag);
  const std::string message = ToValidUtf8(rawMessage);
  std::string out = "\U0001F6A8 *Syslog Alert*\n\n*Severity:* ";
  out.append(severityName(severity));
  out.append("\n*Host:* ");
  appendWithin(&out, hostname, kMaxFieldLength, markdown);
  out.append("\n*Tag:* ");
  appendWithin(&out, tag, kMaxFieldLength, markdown);
  out.append("\n\n*Message:*\n`");
  // The message stays as given inside its code span; only its length is
  // bounded, leaving room for the closing backtick.
  const size_t used = Utf16Length(out) + 1;
  appendWithin(&out, message, kMaxMessageLength - used, false);
  out.push_back('`');
  return out;
}

}  // namespace

std::string_view SeverityNameForTesting(int64_t severity) { return severityName(severity); }

std::string MarkdownAlertText(int64_t severity, std::string_view hostname, std::string_view tag,
                              std::string_view message) {
  return alertText(severity, hostname, tag, message, true);
}

std::string PlainAlertText(int64_t severity, std::string_view hostname, std::string_view tag,
                           std::string_view message) {
  return alertText(severity, hostname, tag, message, false);
}

}  // namespace orvanta::telegram
