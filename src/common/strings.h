// Small string helpers shared by every subsystem.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// Trims the space character (only) from both ends.
std::string_view TrimSpaces(std::string_view s);

// Unicode white space as syslog tools and browsers understand it: tab, line
// feed, vertical tab, form feed, carriage return, space, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
// Invalid UTF-8 is never white space.
bool StartsWithUnicodeSpace(std::string_view s);
bool EndsWithUnicodeSpace(std::string_view s);
std::string_view TrimUnicodeSpace(std::string_view s);

// A decimal integer: an optional "+" or "-", then one or more ASCII digits,
// nothing else. Empty when the text is not such a number or leaves the
// signed 64-bit range.
std::optional<int64_t> ParseInt64(std::string_view s);

// As ParseInt64, but a number beyond the signed 64-bit range gives the
// nearest limit instead of nothing.
std::optional<int64_t> ParseInt64Saturating(std::string_view s);

inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The length in bytes of the valid UTF-8 character at `s[pos]` (shortest
// form, no surrogates, nothing past U+10FFFF), or 0 when the bytes there are
// not one.
size_t Utf8CharLength(std::string_view s, size_t pos);

// The code point of the valid UTF-8 character at `s[pos]`, its length in
// `*len`; -1 when the bytes there are not one, with `*len` 1, so that a
// caller walking through the text moves on by one byte.
int32_t DecodeUtf8(std::string_view s, size_t pos, size_t* len);

// Whether all of `s` is valid UTF-8 in the sense of Utf8CharLength.
bool IsValidUtf8(std::string_view s);

// `s` with each byte that does not belong to a valid UTF-8 character
// replaced by U+FFFD, the replacement character.
std::string ToValidUtf8(std::string_view s);

// The length of `s` in UTF-16 code units, as Telegram and browsers count
// text; a byte that does not start a valid UTF-8 character counts as one.
size_t Utf16Length(std::string_view s);

// ASCII case-insensitive equality.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
std::string AsciiLower(std::string_view s);

}  // namespace orvanta
