// Strict UTF-8 decoding for the web layer's escapers.
//
// Escaped output replaces every byte that does not start a valid sequence
// with U+FFFD, so the decoder must refuse overlong forms, surrogates and code
// points beyond U+10FFFF exactly as browsers and JSON readers do.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvanta::web {

// The length of the valid UTF-8 sequence at the front of `s` (1 to 4), with
// its code point in `*cp`; 0 when `s` is empty or its first byte starts no
// valid sequence.
inline size_t DecodeUtf8(std::string_view s, char32_t* cp) {
  if (s.empty()) return 0;
  auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = at(0);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < len || at(1) < lo || at(1) > hi) return 0;
  char32_t c = b0 & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    if (i > 1 && (at(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (at(i) & 0x3F);
  }
  *cp = c;
  return len;
}

}  // namespace orvanta::web
