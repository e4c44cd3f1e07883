/*
 * Builds the shortened display form of a bot token, and recognises that form when a form sends it
 * back, by rebuilding it from the stored token and comparing.
 */
#include "web/shown_token.h"

#include <algorithm>

#include "common/strings.h"

namespace orvanta::web {

std::string ShownToken(std::string_view token) {
  if (token.empty()) return "";
  // A 46-byte token keeps 10 bytes and a 6-byte token keeps 3; a character that would cross the
  // limit is dropped whole.
  const size_t keep = std::min<size_t>(10, token.size() / 2);
  size_t end = 0;
  while (end < keep) {
    size_t n = std::max<size_t>(1, Utf8CharLength(token, end));
    if (end + n > keep) break;
    end += n;
  }
  return ToValidUtf8(token.substr(0, end)) + "\u2026";
}

bool IsShownFormOf(std::string_view text, std::string_view token) {
  return !token.empty() && text == ShownToken(token);
}

}  // namespace orvanta::web
