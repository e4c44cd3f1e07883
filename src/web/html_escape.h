// The one HTML escaper of the web subsystem, for the page template and for
// the texts the HTTP layer answers with. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orvanta::web {

enum class InvalidUtf8 {
  kKeep,     // bytes that are not UTF-8 go out as they came
  kReplace,  // each such byte, and NUL, becomes U+FFFD
};

// Appends `s` with "&", "<", ">", '"' and "'" written as "&amp;", "&lt;",
// "&gt;", "&#34;" and "&#39;": safe in element text and in quoted attribute
// values.
void AppendHtmlEscaped(std::string_view s, std::string* out, InvalidUtf8 invalid);

}  // namespace orvanta::web
