/*
 * Escapes text for HTML by copying runs of printable ASCII straight through and writing each of
 * the five HTML-significant characters as an entity. Under kReplace, NUL and each byte that starts
 * no UTF-8 sequence become U+FFFD, while multi-byte sequences are copied whole; under kKeep, all
 * other bytes pass unchanged.
 */
#include "web/html_escape.h"

#include <array>

#include "common/strings.h"

namespace orvanta::web {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Bytes copied as they are in either mode: printable ASCII other than the
// five that HTML gives meaning to.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  // Bytes below 0x20 and from 0x80 up stay false and so reach the switch.
  for (int c = 0x20; c < 0x80; ++c)
    t[c] = c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
  return t;
}();

bool plain(unsigned char c) { return kPlain[c]; }

}  // namespace

void AppendHtmlEscaped(std::string_view s, std::string* out, InvalidUtf8 invalid) {
  const bool replace = invalid == InvalidUtf8::kReplace;
  size_t i = 0;
  while (i < s.size()) {
    // Most text needs no escaping; copy it in runs.
    size_t run = i;
    while (run < s.size() && plain(static_cast<unsigned char>(s[run]))) ++run;
    out->append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '&':
        out->append("&amp;");
        break;
      case '<':
        out->append("&lt;");
        break;
      case '>':
        out->append("&gt;");
        break;
      case '"':
        out->append("&#34;");
        break;
      case '\'':
        out->append("&#39;");
        break;
      case '\0':
        if (replace) {
          out->append(kReplacement);
        } else {
          out->push_back('\0');
        }
        break;
      default:
        if (c < 0x80 || !replace) {
          out->push_back(static_cast<char>(c));
          break;
        }
        // A length of zero means no sequence starts here; continue skips the shared one-byte step.
        if (size_t len = Utf8CharLength(s, i); len > 0) {
          out->append(s.data() + i, len);
          i += len;
          continue;
        }
        // Only this byte is replaced, so "\xC3(" gives U+FFFD then "(".
        out->append(kReplacement);
    }
    ++i;
  }
}

}  // namespace orvanta::web
