// The text of one Telegram alert.
//
// An alert names the severity and shows the host, the tag and the message in
// the Bot API's legacy "Markdown" markup. Host names and tags are escaped so
// that a device called "core_sw1" cannot break the markup, and the whole text
// is kept within Telegram's message limit by cutting the message (and, when
// they are absurdly long, the host name and the tag) on a character boundary,
// ending each cut with "…". Bytes that are not UTF-8 (Latin-1 from older
// devices) become U+FFFD, since the service refuses any other text. Pure
// functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvanta::telegram {

// Telegram's limit for one message text. Counted here in UTF-16 code units
// over the whole text, markup included: never less than what the service
// counts after parsing the markup, so a text within it is never too long.
inline constexpr size_t kMaxMessageLength = 4096;

// Host names and tags are cut to this many code units (after escaping), so
// the message always keeps most of the room.
inline constexpr size_t kMaxFieldLength = 1024;

// "EMERGENCY" .. "DEBUG" for 0 to 7, "UNKNOWN" for every other value.
std::string_view SeverityNameForTesting(int64_t severity);

// The alert for parse mode "Markdown": host name and tag escaped, the message
// inside an inline code span exactly as given (cut when too long).
std::string MarkdownAlertText(int64_t severity, std::string_view hostname, std::string_view tag,
                              std::string_view message);

// The same alert for sending without parse mode: the same lines with the host
// name and the tag unescaped, since no markup will be read.
std::string PlainAlertText(int64_t severity, std::string_view hostname, std::string_view tag,
                           std::string_view message);

}  // namespace orvanta::telegram
