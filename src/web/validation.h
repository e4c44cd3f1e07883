// What the HTTP API accepts in the reference records it stores.
//
// Each record has one check here, which the routes that store the record run
// before the storage operation; a refusal becomes a 400 reply with the check's
// text. Stored files are never checked: a file written before a check existed
// (or edited by hand) still loads, and the collector treats its values as it
// always did. Whether a chat ID is already taken depends on the other
// contacts, so the storage operations check that under their lock.
#pragma once

#include <chrono>
#include <string_view>

#include "common/status.h"
#include "storage/records.h"

namespace orvanta::web {

// The pattern and the host pattern compile as regular expressions ("invalid
// pattern: " or "invalid host pattern: " and the regular-expression
// engine's own words otherwise); the minimum severity is 0 to 7 (or unset);
// a mute time is an RFC 3339 time after `now`; the kind is empty or
// "silence", and a silence rule waits 1 to 1440 minutes.
Status ValidateRule(const storage::Rule& rule,
                    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The contact's own token is empty (the global token is used) or has a bot
// token's shape.
Status ValidateContact(const storage::Contact& contact);

// The key ("ip") is a host name as a message may carry it: an IP address or
// a device name. It is refused only when empty, when it begins or ends with
// white space, when it holds a control character, or when it is "." or "..",
// which no request path can name. The alias may be empty: the host's entries
// then show an empty host name.
Status ValidateHostAlias(const storage::HostAlias& alias);

// A bot token's shape, as @BotFather gives it: the bot's number, ":", then
// letters, digits, "-" and "_". Whether the Bot API takes it is another
// question, which only getMe answers.
Status ValidateBotToken(std::string_view token);

}  // namespace orvanta::web
