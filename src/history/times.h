// Time texts of the history: the RFC 3339 stamps of journal entries, the
// times a search is given, and the UTC stamps in segment names. Stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::history {

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" as Unix seconds (the
// fraction dropped; "t" and "z" accepted, as RFC 3339 allows). Empty when
// the text is not such a stamp. Years before 1970 give negative seconds:
// the journal's "0001-01-01T00:00:00Z" for an unreadable message time is a
// time like any other, far in the past.
std::optional<int64_t> ParseRfc3339(std::string_view text);

// A time a user gives a search: RFC 3339 (seconds optional), or Unix seconds
// as a decimal integer.
std::optional<int64_t> ParseTimeParam(std::string_view text);

// "YYYYMMDDTHHMMSSZ", the UTC form used in segment names, and back.
std::string FormatCompactUtc(int64_t unixSeconds);
std::optional<int64_t> ParseCompactUtc(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ".
std::string FormatRfc3339Utc(int64_t unixSeconds);

}  // namespace orvanta::history
