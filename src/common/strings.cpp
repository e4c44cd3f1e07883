/*
 * UTF-8 validation and decoding, Unicode white-space trimming, integer parsing and ASCII case
 * helpers. Utf8CharLength is the one validity rule: DecodeUtf8, IsValidUtf8, ToValidUtf8 and
 * Utf16Length all step through text by its result, and the white-space helpers decode one
 * character at either end through DecodeUtf8.
 */
#include "common/strings.h"

#include <limits>

namespace orvanta {
namespace {

bool isUnicodeSpace(int32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Length of the white-space character at the front, or 0.
size_t spaceAtFront(std::string_view s) {
  if (s.empty()) return 0;
  size_t len = 0;
  int32_t cp = DecodeUtf8(s, 0, &len);
  return cp >= 0 && isUnicodeSpace(cp) ? len : 0;
}

// Length of the white-space character at the end, or 0.
size_t spaceAtBack(std::string_view s) {
  if (s.empty()) return 0;
  // A code point is at most 4 bytes; find where the last one starts.
  size_t start = s.size() - 1;
  // Steps back over continuation bytes (10xxxxxx), at most three, so start stays within the last
  // four bytes.
  while (start > 0 && s.size() - start < 4 &&
         (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  size_t len = 0;
  int32_t cp = DecodeUtf8(s, start, &len);
  // The character found must end exactly at the end of s; a truncated or stray sequence there
  // counts as no space.
  if (cp < 0 || start + len != s.size()) return 0;
  return isUnicodeSpace(cp) ? len : 0;
}

std::optional<int64_t> parseInt64(std::string_view s, bool saturate) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN fits.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  bool overflow = false;
  for (char c : s) {
    if (!IsAsciiDigit(c)) return std::nullopt;
    int digit = c - '0';
    // value < kMin / 10 means multiplying would overflow; value * 10 < kMin + digit means
    // subtracting the digit would. A non-digit after an overflow still gives nothing, so
    // saturation applies only to well-formed numbers.
    if (!overflow && (value < kMin / 10 || value * 10 < kMin + digit)) overflow = true;
    if (!overflow) value = value * 10 - digit;
  }
  if (overflow) {
    if (!saturate) return std::nullopt;
    return negative ? kMin : std::numeric_limits<int64_t>::max();
  }
  if (negative) return value;
  // "9223372036854775808" reaches kMin without overflowing: with "-" that is INT64_MIN, but
  // unsigned it cannot be negated and is out of range.
  if (value == kMin) {
    if (!saturate) return std::nullopt;
    return std::numeric_limits<int64_t>::max();
  }
  return -value;
}

}  // namespace

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool StartsWithUnicodeSpace(std::string_view s) { return spaceAtFront(s) > 0; }
bool EndsWithUnicodeSpace(std::string_view s) { return spaceAtBack(s) > 0; }

// Loops because each call removes one character, so several spaces of mixed kinds at either end
// all go.
std::string_view TrimUnicodeSpace(std::string_view s) {
  while (size_t n = spaceAtFront(s)) s.remove_prefix(n);
  while (size_t n = spaceAtBack(s)) s.remove_suffix(n);
  return s;
}

std::optional<int64_t> ParseInt64(std::string_view s) { return parseInt64(s, false); }
std::optional<int64_t> ParseInt64Saturating(std::string_view s) { return parseInt64(s, true); }

size_t Utf8CharLength(std::string_view s, size_t pos) {
  // Bytes past the end read as 0, which is no continuation byte, so a sequence cut off by the end
  // of s is rejected.
  const auto at = [&](size_t i) -> unsigned char {
    return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : 0;
  };
  const auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  const unsigned char c = at(0);
  if (pos >= s.size()) return 0;
  if (c < 0x80) return 1;
  // Lead bytes 0x80 to 0xC1 and 0xF5 upward fall through to the final 0; 0xC0 and 0xC1 could only
  // start overlong forms.
  if (c >= 0xC2 && c <= 0xDF) return cont(at(1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
    return at(1) >= lo && at(1) <= hi && cont(at(2)) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
    return at(1) >= lo && at(1) <= hi && cont(at(2)) && cont(at(3)) ? 4 : 0;
  }
  return 0;
}

int32_t DecodeUtf8(std::string_view s, size_t pos, size_t* len) {
  size_t n = Utf8CharLength(s, pos);
  if (n == 0) {
    *len = 1;
    return -1;
  }
  auto c = static_cast<unsigned char>(s[pos]);
  // The lead byte keeps 7 - n payload bits (mask 0x1F, 0x0F, 0x07 for n = 2, 3, 4); "é" as C3 A9
  // gives (0x03 << 6) | 0x29 = 0xE9.
  int32_t cp = n == 1 ? c : c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
  *len = n;
  return cp;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8CharLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8CharLength(s, i);
    if (n == 0) {
      // One replacement per rejected byte: a cut-off E2 82 becomes two U+FFFD, since 82 on its own
      // is rejected too.
      out.append("\uFFFD");
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

size_t Utf16Length(std::string_view s) {
  size_t units = 0;
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8CharLength(s, i);
    // Characters of four bytes lie past U+FFFF and take a surrogate pair.
    units += n == 4 ? 2 : 1;
    i += n == 0 ? 1 : n;
  }
  return units;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A to Z are folded; every other byte, UTF-8 ones included, must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace orvanta
