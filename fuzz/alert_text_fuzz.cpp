// Arbitrary bytes as host name, tag and message of an alert, and as a Bot API
// reply: every alert text stays within Telegram's limit, keeps the message
// whole or as a prefix cut on a character boundary followed by "…" (the
// plain text), makes no tag of its own (the HTML text), and no reply body
// upsets the reply reader.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/strings.h"
#include "telegram/alert_text.h"
#include "telegram/bot_api.h"

namespace {

using namespace orvanta;
using namespace orvanta::telegram;

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// The input is "host\0tag\0message"; missing parts are empty.
std::string_view nextPart(std::string_view* rest) {
  size_t nul = rest->find('\0');
  std::string_view part = rest->substr(0, nul);
  rest->remove_prefix(nul == std::string_view::npos ? rest->size() : nul + 1);
  return part;
}

// `empty` is the same alert with an empty message: everything before the
// code span's content, then the closing backtick.
void checkText(const std::string& text, const std::string& empty, std::string_view message) {
  if (Utf16Length(text) > kMaxMessageLength) __builtin_trap();
  const size_t head = empty.size() - 1;
  if (text.size() < empty.size() || text.compare(0, head, empty, 0, head) != 0 ||
      text.back() != '`') {
    __builtin_trap();
  }
  std::string_view span = std::string_view(text).substr(head, text.size() - head - 1);
  if (span == message) return;
  // Cut: a prefix of the message that ends on a character boundary.
  if (span.size() < kEllipsis.size() || span.substr(span.size() - kEllipsis.size()) != kEllipsis) {
    __builtin_trap();
  }
  span.remove_suffix(kEllipsis.size());
  if (message.substr(0, span.size()) != span) __builtin_trap();
  if (Utf16Length(span) + Utf16Length(message.substr(span.size())) != Utf16Length(message)) {
    __builtin_trap();  // a character was split
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 40000) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)ParseBotReplyForTesting(input);

  std::string_view rest = input;
  const int64_t severity = rest.empty() ? 0 : static_cast<int8_t>(rest[0]);
  std::string_view hostname = nextPart(&rest);
  std::string_view tag = nextPart(&rest);
  std::string_view message = rest;
  // The HTML alert: within the limit, and no tag but the alert's own.
  const std::string html = HtmlAlertText(severity, hostname, tag, message);
  const std::string bare = HtmlAlertText(0, "", "", "");
  if (Utf16Length(html) > kMaxMessageLength) __builtin_trap();
  if (std::count(html.begin(), html.end(), '<') != std::count(bare.begin(), bare.end(), '<')) {
    __builtin_trap();
  }
  // The plain text's code span holds the message with its invalid bytes
  // replaced.
  const std::string shown = ToValidUtf8(message);
  checkText(PlainAlertText(severity, hostname, tag, message),
            PlainAlertText(severity, hostname, tag, ""), shown);
  return 0;
}
