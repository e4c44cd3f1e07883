#include "storage/toon.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <variant>

#include "common/strings.h"

namespace orvanta::toon {
namespace {

// Integers beyond this magnitude do not survive a trip through a
// double-precision reader, so they are written as text.
constexpr int64_t kMaxSafeInteger = 9007199254740991;  // 2^53 - 1
constexpr int kIndentWidth = 2;

// ---------------------------------------------------------------------------
// Shared lexical pieces.

bool consumeDigits(std::string_view* s) {
  size_t n = 0;
  while (n < s->size() && IsAsciiDigit((*s)[n])) ++n;
  s->remove_prefix(n);
  return n > 0;
}

// number := "-"? digit+ ("." digit+)? (("e" | "E") ("+" | "-")? digit+)?
bool hasNumberShape(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  if (!consumeDigits(&s)) return false;
  if (!s.empty() && s.front() == '.') {
    s.remove_prefix(1);
    if (!consumeDigits(&s)) return false;
  }
  if (!s.empty() && (s.front() == 'e' || s.front() == 'E')) {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    if (!consumeDigits(&s)) return false;
  }
  return s.empty();
}

// key := (letter | "_") (letter | digit | "_" | ".")*
bool isBareKey(std::string_view s) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (s.empty() || !letter(s.front())) return false;
  for (char c : s.substr(1)) {
    if (!letter(c) && !IsAsciiDigit(c) && c != '.') return false;
  }
  return true;
}

// Length of the UTF-8 sequence at the front of `s` and its code point; a
// byte that starts no valid sequence counts alone, as -1.
int32_t frontCodePoint(std::string_view s, size_t* len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(0);
  *len = 1;
  if (c < 0x80) return c;
  size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || n > s.size()) return -1;
  int32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  static constexpr int32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinForLength[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  *len = n;
  return cp;
}

// Characters that an error message shows escaped: controls, format
// characters and blanks other than the plain space.
bool isShownEscaped(int32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD) return true;
  if (cp == 0x061C || cp == 0x1680 || cp == 0x180E || cp == 0x3000 || cp == 0xFEFF) return true;
  if ((cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F)) return true;
  if ((cp >= 0x205F && cp <= 0x206F) || (cp >= 0xFFF9 && cp <= 0xFFFB)) return true;
  return false;
}

// `s` between `quote` characters, with anything unprintable escaped, so that
// an error message shows exactly which bytes were found.
std::string quoteForMessage(std::string_view s, char quote) {
  std::string out(1, quote);
  while (!s.empty()) {
    size_t len = 0;
    int32_t cp = frontCodePoint(s, &len);
    if (cp < 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s.front()));
    } else if (cp == quote || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x80 && isShownEscaped(cp)) {
      out += fmt::format("\\x{:02x}", cp);
    } else if (isShownEscaped(cp)) {
      out += fmt::format("\\u{:04x}", cp);
    } else {
      out.append(s.substr(0, len));
    }
    s.remove_prefix(len);
  }
  out.push_back(quote);
  return out;
}

// A double in its shortest form that reads back exactly, in plain notation
// unless the exponent is below -4 or at least 21 ("1.5", "1e-05", "1e+21").
std::string shortestDecimal(double v) {
  char sci[64];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view s(sci, r.ptr - sci);
  size_t e = s.find('e');
  int exponent = std::atoi(s.data() + e + 1);
  if (exponent < -4 || exponent >= 21) {
    std::string out(s.substr(0, e));
    out += fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out;
  }
  char fixed[400];
  r = std::to_chars(fixed, fixed + sizeof fixed, v, std::chars_format::fixed);
  return std::string(fixed, r.ptr - fixed);
}

// ---------------------------------------------------------------------------
// Writing.

Status checkControlCharacters(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      return Status::Error(
          fmt::format("toon: unsupported control character U+{:04X} in string", c));
    }
  }
  return Status();
}

// A text is quoted whenever its bare form would read back as something other
// than the same text, or would break the row or the key-and-value line.
bool needsQuotes(std::string_view s) {
  if (s.empty()) return true;
  if (StartsWithUnicodeSpace(s) || EndsWithUnicodeSpace(s)) return true;
  if (s == "true" || s == "false" || s == "null") return true;
  if (hasNumberShape(s)) return true;
  if (s.size() >= 2 && s[0] == '0' && IsAsciiDigit(s[1])) return true;
  if (s.front() == '-') return true;
  return s.find_first_of(":\\\"[]{}\n\r\t,") != std::string_view::npos;
}

Status appendText(std::string* out, std::string_view s) {
  if (Status st = checkControlCharacters(s); !st.ok()) return st;
  if (!needsQuotes(s)) {
    out->append(s);
    return Status();
  }
  out->push_back('"');
  for (char c : s) {
    switch (c) {
      case '\\':
        out->append("\\\\");
        break;
      case '"':
        out->append("\\\"");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        out->push_back(c);
    }
  }
  out->push_back('"');
  return Status();
}

void appendInteger(std::string* out, int64_t v) {
  if (v > kMaxSafeInteger || v < -kMaxSafeInteger) {
    // Its digits have the number shape, so they always stand quoted.
    fmt::format_to(std::back_inserter(*out), "\"{}\"", v);
  } else {
    fmt::format_to(std::back_inserter(*out), "{}", v);
  }
}

using Cell = std::variant<std::string_view, int64_t>;

template <typename Record, size_t N>
StatusOr<std::string> encodeTable(const std::vector<Record>& records,
                                  const std::array<std::string_view, N>& keys,
                                  std::array<Cell, N> (*cells)(const Record&)) {
  if (records.empty()) return std::string("[0]:");
  std::string out = fmt::format("[{}]{{", records.size());
  for (size_t k = 0; k < N; ++k) {
    if (k > 0) out.push_back(',');
    out.append(keys[k]);
  }
  out.append("}:");
  for (const Record& record : records) {
    out.append("\n").append(kIndentWidth, ' ');
    std::array<Cell, N> row = cells(record);
    for (size_t k = 0; k < N; ++k) {
      if (k > 0) out.push_back(',');
      if (const int64_t* n = std::get_if<int64_t>(&row[k])) {
        appendInteger(&out, *n);
      } else if (Status st = appendText(&out, std::get<std::string_view>(row[k])); !st.ok()) {
        return st;
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Reading: the document model.

struct Field;

struct Value {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kObject;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Value> items;
  // In document order; when a key repeats, the last one counts.
  std::vector<Field> fields;

  const Value* find(std::string_view key) const;
};

struct Field {
  std::string key;
  Value value;
};

const Value* Value::find(std::string_view key) const {
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

const char* kindName(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kNumber:
      return "number";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kArray:
      return "array";
    case Value::Kind::kObject:
      return "object";
  }
  return "unknown";
}

Value makeText(std::string text) {
  Value v;
  v.kind = Value::Kind::kString;
  v.text = std::move(text);
  return v;
}

// ---------------------------------------------------------------------------
// Reading: lines.

struct Line {
  int number;                // from 1, blank lines included
  int depth;                 // indentation in levels of two spaces
  std::string_view content;  // after the indentation
  bool blank;
};

Status lineError(int number, std::string_view message) {
  return Status::Error(fmt::format("line {}: {}", number, message));
}

// Splits the text at line feeds ("\r\n" counting as one) and measures each
// line's indentation. Every line is checked, also lines that a root list
// would ignore after its rows.
Status scanLines(std::string_view text, std::vector<Line>* lines) {
  int number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    ++number;
    size_t spaces = raw.find_first_not_of(' ');
    if (spaces == std::string_view::npos) {
      lines->push_back({number, 0, std::string_view(), true});
      continue;
    }
    size_t lead = raw.find_first_not_of(" \t");
    if (raw.substr(0, lead).find('\t') != std::string_view::npos) {
      return lineError(number, "tabs are not allowed in indentation (strict mode)");
    }
    if (spaces % kIndentWidth != 0) {
      return lineError(number,
                       fmt::format("indentation must be a multiple of {} spaces", kIndentWidth));
    }
    lines->push_back({number, static_cast<int>(spaces / kIndentWidth), raw.substr(spaces), false});
  }
  return Status();
}

// Position of the first `c` at or after `from` outside double quotes (a
// backslash inside quotes protects the character after it), or npos; then
// `*unclosed` tells whether the text ends inside a quote.
size_t findOutsideQuotes(std::string_view s, char c, size_t from = 0, bool* unclosed = nullptr) {
  bool quoted = false;
  for (size_t i = from; i < s.size(); ++i) {
    if (quoted) {
      if (s[i] == '\\') {
        ++i;
      } else if (s[i] == '"') {
        quoted = false;
      }
    } else if (s[i] == '"') {
      quoted = true;
    } else if (s[i] == c) {
      return i;
    }
  }
  if (unclosed != nullptr) *unclosed = quoted;
  return std::string_view::npos;
}

// Splits at `delimiter` outside double quotes. False when a quote is left
// open.
bool splitDelimited(std::string_view s, char delimiter, std::vector<std::string_view>* out) {
  out->clear();
  for (size_t start = 0;;) {
    bool unclosed = false;
    size_t at = findOutsideQuotes(s, delimiter, start, &unclosed);
    if (at == std::string_view::npos) {
      if (unclosed) return false;
      out->push_back(s.substr(start));
      return true;
    }
    out->push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// ---------------------------------------------------------------------------
// Reading: values. These return the bare message; the caller adds the line.

// quoted := '"' (char | "\" ("\" | '"' | "n" | "r" | "t"))* '"'
Status readQuoted(std::string_view token, std::string* out) {
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') {
    return Status::Error("invalid quoted string");
  }
  std::string_view inner = token.substr(1, token.size() - 2);
  out->clear();
  for (size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c == '"') return Status::Error("invalid quoted string");
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (i + 1 == inner.size()) return Status::Error("unterminated escape sequence");
    switch (inner[++i]) {
      case '\\':
        out->push_back('\\');
        break;
      case '"':
        out->push_back('"');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      default: {
        size_t len = 0;
        frontCodePoint(inner.substr(i), &len);
        return Status::Error(fmt::format("invalid escape sequence \\{}", inner.substr(i, len)));
      }
    }
  }
  return Status();
}

// A "0" or "-0" followed by another digit is text unless a fraction or an
// exponent makes it a plain decimal.
bool hasForbiddenLeadingZero(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  if (s.size() < 2 || s[0] != '0' || !IsAsciiDigit(s[1])) return false;
  return s.find_first_of(".eE") == std::string_view::npos;
}

// value := "" | quoted | "null" | "true" | "false" | number | text
// The token is taken exactly as found: no trimming.
Status readPrimitive(std::string_view token, Value* out) {
  *out = Value();
  if (token.empty()) {
    out->kind = Value::Kind::kString;
    return Status();
  }
  if (token.front() == '"') {
    out->kind = Value::Kind::kString;
    return readQuoted(token, &out->text);
  }
  if (token == "null") {
    out->kind = Value::Kind::kNull;
    return Status();
  }
  if (token == "true" || token == "false") {
    out->kind = Value::Kind::kBool;
    out->boolean = token == "true";
    return Status();
  }
  if (hasNumberShape(token) && !hasForbiddenLeadingZero(token)) {
    double v = 0;
    auto r = std::from_chars(token.data(), token.data() + token.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; only a magnitude beyond the double range fails.
      std::string copy(token);
      errno = 0;
      v = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(v)) return Status::Error(fmt::format("number out of range: {}", token));
    }
    out->kind = Value::Kind::kNumber;
    out->number = v;
    return Status();
  }
  *out = makeText(std::string(token));
  return Status();
}

// A key written bare or quoted. With `identifierOnly` (names in and before
// an array header) the bare form must be a plain identifier; elsewhere it
// may be any text.
Status readKey(std::string_view token, bool identifierOnly, std::string* out) {
  if (token.empty()) return Status::Error("empty key");
  if (token.front() == '"') return readQuoted(token, out);
  if (identifierOnly && !isBareKey(token)) {
    return Status::Error(fmt::format("invalid unquoted key {}", quoteForMessage(token, '"')));
  }
  out->assign(token);
  return Status();
}

// ---------------------------------------------------------------------------
// Reading: array headers.

struct Header {
  int64_t count = 0;
  char delimiter = ',';
  bool hasFields = false;
  std::vector<std::string> fields;
  std::string_view inlineValues;  // after the colon, trimmed
};

// header := "[" "#"? digits ("|" | TAB)? "]" ("{" name (delim name)* "}")? ":" inline
// `s` starts at the "[".
Status readHeader(std::string_view s, Header* h) {
  size_t close = s.find(']');
  if (close == std::string_view::npos)
    return Status::Error("missing closing bracket in array header");
  std::string_view bracket = s.substr(1, close - 1);
  if (!bracket.empty() && bracket.front() == '#') bracket.remove_prefix(1);
  std::string_view rest = bracket;
  consumeDigits(&rest);
  std::string_view digits = bracket.substr(0, bracket.size() - rest.size());
  if (rest == "|" || rest == "\t") {
    h->delimiter = rest.front();
  } else if (!rest.empty()) {
    size_t len = 0;
    frontCodePoint(rest, &len);
    return Status::Error(
        fmt::format("invalid delimiter symbol {}", quoteForMessage(rest.substr(0, len), '\'')));
  }
  if (digits.empty()) {
    return Status::Error(rest.empty() ? "missing array length" : "missing digits in array length");
  }
  h->count = ParseInt64Saturating(digits).value_or(0);

  std::string_view after = s.substr(close + 1);
  if (!after.empty() && after.front() == '{') {
    size_t end = findOutsideQuotes(after, '}');
    if (end == std::string_view::npos)
      return Status::Error("invalid field segment in array header");
    std::vector<std::string_view> names;
    if (!splitDelimited(after.substr(1, end - 1), h->delimiter, &names)) {
      return Status::Error("invalid field segment in array header");
    }
    h->hasFields = true;
    for (std::string_view name : names) {
      std::string key;
      if (Status st = readKey(TrimUnicodeSpace(name), true, &key); !st.ok()) return st;
      h->fields.push_back(std::move(key));
    }
    after.remove_prefix(end + 1);
  }
  if (after.empty() || after.front() != ':')
    return Status::Error("invalid field segment in array header");
  h->inlineValues = TrimUnicodeSpace(after.substr(1));
  return Status();
}

// ---------------------------------------------------------------------------
// Reading: the document.

class Parser {
 public:
  explicit Parser(std::vector<Line> lines) : lines_(std::move(lines)) {}

  // document := blank* (root-array | single-value | object)
  Status Document(Value* out) {
    while (pos_ < lines_.size() && lines_[pos_].blank) ++pos_;
    if (pos_ == lines_.size()) {
      *out = Value();  // an empty object
      return Status();
    }
    const Line& first = lines_[pos_];
    size_t colon = findOutsideQuotes(first.content, ':');
    if (first.depth == 0 && first.content.front() == '[' && colon != std::string_view::npos) {
      Header h;
      if (Status st = readHeader(first.content, &h); !st.ok())
        return lineError(first.number, st.message());
      ++pos_;
      // Whatever follows the root list is not read.
      return arrayBody(h, first.number, 0, out);
    }
    if ((colon == std::string_view::npos || colon == 0) && onlyNonBlank()) {
      Status st = readPrimitive(TrimUnicodeSpace(first.content), out);
      return st.ok() ? st : lineError(first.number, st.message());
    }
    *out = Value();
    return objectBody(0, out);
  }

 private:
  bool onlyNonBlank() const {
    for (size_t i = pos_ + 1; i < lines_.size(); ++i) {
      if (!lines_[i].blank) return false;
    }
    return true;
  }

  // object := (key ":" value)* at one depth; a shallower line ends it.
  Status objectBody(int depth, Value* obj) {
    while (pos_ < lines_.size()) {
      const Line& line = lines_[pos_];
      if (line.blank) {
        ++pos_;
        continue;
      }
      if (line.depth < depth) return Status();
      if (line.depth > depth) return lineError(line.number, "unexpected indentation");
      ++pos_;
      if (Status st = field(line.content, line.number, depth, obj); !st.ok()) return st;
    }
    return Status();
  }

  // field := key ":" value | key ":" (nested object below) | key header
  // The line itself is already consumed; nested lines are at depth + 1.
  Status field(std::string_view content, int number, int depth, Value* obj) {
    size_t colon = findOutsideQuotes(content, ':');
    if (colon == std::string_view::npos) return lineError(number, "missing colon after key");
    std::string_view keyPart = TrimUnicodeSpace(content.substr(0, colon));
    size_t bracket = findOutsideQuotes(keyPart, '[');
    std::string key;
    Value value;
    if (bracket != std::string_view::npos) {
      Status st = readKey(TrimUnicodeSpace(keyPart.substr(0, bracket)), true, &key);
      Header h;
      size_t at = static_cast<size_t>(keyPart.data() - content.data()) + bracket;
      if (st.ok()) st = readHeader(content.substr(at), &h);
      if (!st.ok()) return lineError(number, st.message());
      if (st = arrayBody(h, number, depth, &value); !st.ok()) return st;
    } else {
      if (Status st = readKey(keyPart, false, &key); !st.ok())
        return lineError(number, st.message());
      std::string_view rest = TrimUnicodeSpace(content.substr(colon + 1));
      if (rest.empty()) {
        if (Status st = objectBody(depth + 1, &value); !st.ok()) return st;
      } else if (Status st = readPrimitive(rest, &value); !st.ok()) {
        return lineError(number, st.message());
      }
    }
    obj->fields.push_back({std::move(key), std::move(value)});
    return Status();
  }

  // The body of an array whose header stands on line `number` at `depth`.
  Status arrayBody(const Header& h, int number, int depth, Value* out) {
    *out = Value();
    out->kind = Value::Kind::kArray;
    if (!h.inlineValues.empty()) return inlineItems(h, number, out);
    if (h.hasFields) return tabularRows(h, number, depth, out);
    if (h.count == 0) return Status();
    return listItems(h, number, depth, out);
  }

  // inline := value (delim value)*, on the header line.
  Status inlineItems(const Header& h, int number, Value* out) {
    std::vector<std::string_view> tokens;
    if (!splitDelimited(h.inlineValues, h.delimiter, &tokens)) {
      return lineError(number, "unterminated string in delimited values");
    }
    if (static_cast<int64_t>(tokens.size()) != h.count) {
      return lineError(number,
                       fmt::format("inline array length mismatch; expected {} values", h.count));
    }
    for (std::string_view token : tokens) {
      Value v;
      if (Status st = readPrimitive(token, &v); !st.ok()) return lineError(number, st.message());
      out->items.push_back(std::move(v));
    }
    return Status();
  }

  // rows := (INDENT value (delim value)*)^count, one level below the header.
  // A line with a colon, or at the header's level or shallower, ends them;
  // blank lines may stand only where the rows end.
  Status tabularRows(const Header& h, int number, int depth, Value* out) {
    int lastRead = number;
    int blankAt = 0;
    std::vector<std::string_view> tokens;
    while (pos_ < lines_.size()) {
      const Line& line = lines_[pos_];
      if (line.blank) {
        if (blankAt == 0) blankAt = line.number;
        ++pos_;
        continue;
      }
      if (line.depth <= depth) break;
      if (line.depth > depth + 1)
        return lineError(line.number, "invalid indentation for tabular row");
      if (findOutsideQuotes(line.content, ':') != std::string_view::npos) break;
      if (blankAt != 0) return lineError(blankAt, "blank line inside tabular array");
      if (static_cast<int64_t>(out->items.size()) == h.count) {
        return lineError(line.number, fmt::format("too many tabular rows (expected {})", h.count));
      }
      if (!splitDelimited(TrimUnicodeSpace(line.content), h.delimiter, &tokens)) {
        return lineError(line.number, "unterminated string in delimited values");
      }
      if (tokens.size() != h.fields.size())
        return lineError(line.number, "tabular row width mismatch");
      Value row;
      for (size_t k = 0; k < tokens.size(); ++k) {
        Value v;
        if (Status st = readPrimitive(tokens[k], &v); !st.ok())
          return lineError(line.number, st.message());
        row.fields.push_back({h.fields[k], std::move(v)});
      }
      out->items.push_back(std::move(row));
      lastRead = line.number;
      ++pos_;
    }
    if (static_cast<int64_t>(out->items.size()) < h.count) {
      return lineError(lastRead, fmt::format("tabular length mismatch; expected {} rows", h.count));
    }
    return Status();
  }

  // items := (INDENT "-" (" " item)?)^count, one level below the header; an
  // object item carries its first field on the "-" line and the others two
  // levels below the header.
  Status listItems(const Header& h, int number, int depth, Value* out) {
    int lastRead = number;
    int blankAt = 0;
    while (pos_ < lines_.size()) {
      const Line& line = lines_[pos_];
      if (line.blank) {
        if (blankAt == 0) blankAt = line.number;
        ++pos_;
        continue;
      }
      if (line.depth <= depth) break;
      if (line.depth > depth + 1) return lineError(line.number, "unexpected indentation");
      std::string_view content = line.content;
      if (content != "-" && content.substr(0, 2) != "- ") break;
      if (blankAt != 0) return lineError(blankAt, "blank line inside list array");
      if (static_cast<int64_t>(out->items.size()) == h.count) {
        return lineError(line.number, fmt::format("too many list items (expected {})", h.count));
      }
      ++pos_;
      Value item;
      if (Status st = listItem(TrimUnicodeSpace(content.substr(1)), line.number, depth + 1, &item);
          !st.ok()) {
        return st;
      }
      out->items.push_back(std::move(item));
      lastRead = line.number;
    }
    if (static_cast<int64_t>(out->items.size()) < h.count) {
      return lineError(lastRead, fmt::format("list length mismatch; expected {} items", h.count));
    }
    return Status();
  }

  Status listItem(std::string_view content, int number, int depth, Value* item) {
    size_t colon = findOutsideQuotes(content, ':');
    if (content.empty()) {
      *item = Value();  // "-" alone: an empty object
      return Status();
    }
    if (content.front() == '[' && colon != std::string_view::npos) {
      Header h;
      if (Status st = readHeader(content, &h); !st.ok()) return lineError(number, st.message());
      return arrayBody(h, number, depth, item);
    }
    if (colon == std::string_view::npos) {
      Status st = readPrimitive(content, item);
      return st.ok() ? st : lineError(number, st.message());
    }
    *item = Value();
    if (Status st = field(content, number, depth + 1, item); !st.ok()) return st;
    return objectBody(depth + 1, item);
  }

  std::vector<Line> lines_;
  size_t pos_ = 0;
};

Status parseDocument(std::string_view text, Value* doc) {
  std::vector<Line> lines;
  if (Status st = scanLines(text, &lines); !st.ok()) return st;
  return Parser(std::move(lines)).Document(doc);
}

// ---------------------------------------------------------------------------
// Reading: binding the document to records.

Status bindText(const Value& v, std::string* out) {
  if (v.kind != Value::Kind::kString) {
    return Status::Error(fmt::format("toon: cannot assign {} to string", kindName(v)));
  }
  *out = v.text;
  return Status();
}

Status bindInteger(const Value& v, int64_t* out) {
  if (v.kind != Value::Kind::kNumber) {
    return Status::Error(fmt::format("toon: cannot assign {} to int", kindName(v)));
  }
  if (std::trunc(v.number) != v.number) {
    return Status::Error(
        fmt::format("toon: cannot assign non-integer {} to int64", shortestDecimal(v.number)));
  }
  // 2^63 is exact as a double; anything from there on does not fit.
  if (v.number >= 9223372036854775808.0 || v.number < -9223372036854775808.0) {
    return Status::Error(
        fmt::format("toon: cannot assign out-of-range {} to int64", shortestDecimal(v.number)));
  }
  *out = static_cast<int64_t>(v.number);
  return Status();
}

// One column of a record: its key and how the value is stored.
template <typename Record>
struct Binding {
  std::string_view key;
  std::string Record::*text = nullptr;
  int64_t Record::*integer = nullptr;
};

template <typename Record, size_t N>
Status bindRecord(const Value& obj, const std::array<Binding<Record>, N>& bindings, Record* r) {
  if (obj.kind != Value::Kind::kObject) {
    return Status::Error(fmt::format("toon: expected object for struct, got {}", kindName(obj)));
  }
  for (const Binding<Record>& b : bindings) {
    const Value* v = obj.find(b.key);
    if (v == nullptr) continue;
    Status st = b.text != nullptr ? bindText(*v, &(r->*b.text)) : bindInteger(*v, &(r->*b.integer));
    if (!st.ok()) return Status::Error(fmt::format("{}: {}", b.key, st.message()));
  }
  return Status();
}

template <typename Record, size_t N>
StatusOr<std::vector<Record>> decodeList(std::string_view text,
                                         const std::array<Binding<Record>, N>& bindings) {
  Value doc;
  if (Status st = parseDocument(text, &doc); !st.ok()) return st;
  if (doc.kind != Value::Kind::kArray) {
    return Status::Error(fmt::format("toon: expected array for slice, got {}", kindName(doc)));
  }
  std::vector<Record> records(doc.items.size());
  for (size_t i = 0; i < doc.items.size(); ++i) {
    if (Status st = bindRecord(doc.items[i], bindings, &records[i]); !st.ok()) {
      return Status::Error(fmt::format("index {}: {}", i, st.message()));
    }
  }
  return records;
}

const std::array<Binding<Rule>, 2> kRuleBindings = {{
    {"pattern", &Rule::Pattern, nullptr},
    {"contact_id", nullptr, &Rule::ContactID},
}};
const std::array<Binding<Contact>, 3> kContactBindings = {{
    {"name", &Contact::Name, nullptr},
    {"chat_id", nullptr, &Contact::ChatID},
    {"token", &Contact::Token, nullptr},
}};
const std::array<Binding<HostAlias>, 2> kAliasBindings = {{
    {"ip", &HostAlias::IP, nullptr},
    {"alias", &HostAlias::Alias, nullptr},
}};
const std::array<Binding<BotSettings>, 1> kSettingsBindings = {{
    {"token", &BotSettings::Token, nullptr},
}};

}  // namespace

StatusOr<std::string> EncodeRules(const std::vector<Rule>& rules) {
  return encodeTable<Rule, 2>(rules, {"pattern", "contact_id"}, [](const Rule& r) {
    return std::array<Cell, 2>{std::string_view(r.Pattern), r.ContactID};
  });
}

StatusOr<std::string> EncodeContacts(const std::vector<Contact>& contacts) {
  return encodeTable<Contact, 3>(contacts, {"name", "chat_id", "token"}, [](const Contact& c) {
    return std::array<Cell, 3>{std::string_view(c.Name), c.ChatID, std::string_view(c.Token)};
  });
}

StatusOr<std::string> EncodeAliases(const std::vector<HostAlias>& aliases) {
  return encodeTable<HostAlias, 2>(aliases, {"ip", "alias"}, [](const HostAlias& a) {
    return std::array<Cell, 2>{std::string_view(a.IP), std::string_view(a.Alias)};
  });
}

StatusOr<std::string> EncodeBotSettings(const BotSettings& settings) {
  std::string out = "token: ";
  if (Status st = appendText(&out, settings.Token); !st.ok()) return st;
  return out;
}

StatusOr<std::vector<Rule>> DecodeRules(std::string_view text) {
  return decodeList(text, kRuleBindings);
}

StatusOr<std::vector<Contact>> DecodeContacts(std::string_view text) {
  return decodeList(text, kContactBindings);
}

StatusOr<std::vector<HostAlias>> DecodeAliases(std::string_view text) {
  return decodeList(text, kAliasBindings);
}

StatusOr<BotSettings> DecodeBotSettings(std::string_view text) {
  Value doc;
  if (Status st = parseDocument(text, &doc); !st.ok()) return st;
  BotSettings settings;
  if (Status st = bindRecord(doc, kSettingsBindings, &settings); !st.ok()) return st;
  return settings;
}

}  // namespace orvanta::toon
