// The ".env" reader: KEY=value statements that preset environment variables.
//
// Syntax: an optional "export " prefix; a key of letters, digits, "_" and
// "."; "=" or ":"; a value that is unquoted (to the end of the line, a "#"
// after a blank starts a comment, trimmed of spaces and tabs), single-quoted
// (literal) or double-quoted (\n, \r and other backslash escapes). Quoted
// values may span lines. Unquoted and double-quoted values expand $NAME and
// ${NAME} from keys set earlier in the same file; "\$" keeps the dollar sign.
// The whole file is parsed before anything is set, and one malformed
// statement makes the whole file count for nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::config {

using DotEnvPairs = std::vector<std::pair<std::string, std::string>>;

// The statements of `text` in file order (a later key may repeat an earlier
// one), or nothing when any statement is malformed.
std::optional<DotEnvPairs> ParseDotEnv(std::string_view text);

// Reads `path` and sets each variable that is absent from the environment.
// A missing, unreadable or malformed file changes nothing.
void LoadDotEnv(const std::string& path);

}  // namespace orvanta::config
