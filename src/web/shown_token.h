// How a bot token is shown outside the requests to the Bot API: the page and
// the read routes show only its first characters and "…", so that whoever
// opens the dashboard cannot take the bot over.
//
// A form that shows a token sends the shown form back when the operator
// changed nothing; the routes then keep the stored token. The shown form ends
// in "…", which no token has, so it can never be stored as a token itself.
#pragma once

#include <string>
#include <string_view>

namespace orvanta::web {

// The first characters of `token` (at most 10 bytes, and never more than
// half of it, cut at a character's end) followed by "…"; empty for an empty
// token. Always valid UTF-8, so it reads back the same after a trip through
// JSON or HTML.
std::string ShownToken(std::string_view token);

// True when `text` is the shown form of the non-empty `token`.
bool IsShownFormOf(std::string_view text, std::string_view token);

}  // namespace orvanta::web
