// The text of one Telegram alert.
//
// An alert names the severity and shows the host, the tag and the message in
// the Bot API's HTML markup: a bold title and labels, the message in a code
// span. Every "&", "<" and ">" of the host name, tag and message is written
// as an entity, so no text from a device can end the code span, add
// formatting or make a link (legacy Markdown has no escape inside a code
// span: a backtick there ended it). The whole text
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

#include "telegram/alert.h"

namespace orvanta::telegram {

// Telegram's limit for one message text. Counted here in UTF-16 code units
// over the whole text, markup included: never less than what the service
// counts after parsing the markup, so a text within it is never too long.
inline constexpr size_t kMaxMessageLength = 4096;

// Host names and tags are cut to this many code units (after escaping), so
// the message always keeps most of the room.
inline constexpr size_t kMaxFieldLength = 1024;

// In the line that tells of alerts folded into a message, the host name and
// the rule are cut to this many code units, the newest message to the next.
inline constexpr size_t kMaxDigestFieldLength = 256;
inline constexpr size_t kMaxDigestMessageLength = 1024;

// "EMERGENCY" .. "DEBUG" for 0 to 7, "UNKNOWN" for every other value.
std::string_view SeverityNameForTesting(int64_t severity);

// The alert for parse mode "HTML": host name, tag and message escaped, the
// message inside <code> (cut when too long).
std::string HtmlAlertText(int64_t severity, std::string_view hostname, std::string_view tag,
                          std::string_view message);

// The same alert for sending without parse mode, as it has always read:
// "*Syslog Alert*", "*Host:* " and so on, the message between backticks,
// nothing escaped, since no markup will be read.
std::string PlainAlertText(int64_t severity, std::string_view hostname, std::string_view tag,
                           std::string_view message);

// One outgoing message for parse mode "HTML": the alert when it stands alone;
// the alert, an empty line and "…and N more from <host> matching <rule>
// (last: <newest message>)" when later ones were folded into it; that line
// alone for a digest at the end of a grouping window. Values are escaped as
// in the alert.
std::string HtmlMessageText(const Outgoing& message);
// The same without markup, nothing escaped.
std::string PlainMessageText(const Outgoing& message);

}  // namespace orvanta::telegram
