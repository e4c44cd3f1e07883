#include "storage/toon_reader.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/strings.h"

namespace orvanta::storage {
namespace {

using Kind = ToonValue::Kind;

constexpr int kIndentWidth = 2;

bool consumeDigits(std::string_view* s) {
  size_t n = 0;
  while (n < s->size() && IsAsciiDigit((*s)[n])) ++n;
  s->remove_prefix(n);
  return n > 0;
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
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    int32_t cp = DecodeUtf8(s, i, &len);
    if (cp < 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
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
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out.push_back(quote);
  return out;
}

// The text of one character at the front of `s`, for an error message.
std::string_view frontChar(std::string_view s) {
  size_t len = 0;
  DecodeUtf8(s, 0, &len);
  return s.substr(0, len);
}

Status syntaxError(std::string message) { return Status::InvalidArgument(std::move(message)); }

Status lineError(int number, std::string_view message) {
  return Status::InvalidArgument(fmt::format("line {}: {}", number, message));
}

// ---------------------------------------------------------------------------
// Lines.

struct Line {
  int number;                // from 1, blank lines included
  int depth;                 // indentation in levels of two spaces
  std::string_view content;  // after the indentation
  bool blank;
};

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
// Values. These return the bare message; the caller adds the line.

// quoted := '"' (char | "\" ("\" | '"' | "n" | "r" | "t"))* '"'
Status readQuoted(std::string_view token, std::string* out) {
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') {
    return syntaxError("invalid quoted string");
  }
  std::string_view inner = token.substr(1, token.size() - 2);
  out->clear();
  for (size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c == '"') return syntaxError("invalid quoted string");
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (i + 1 == inner.size()) return syntaxError("unterminated escape sequence");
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
      default:
        return syntaxError(fmt::format("invalid escape sequence \\{}", frontChar(inner.substr(i))));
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
Status readPrimitive(std::string_view token, ToonValue* out) {
  *out = ToonValue();
  out->kind = Kind::kString;
  if (token.empty()) return Status();
  if (token.front() == '"') return readQuoted(token, &out->text);
  if (token == "null") {
    out->kind = Kind::kNull;
    return Status();
  }
  if (token == "true" || token == "false") {
    out->kind = Kind::kBool;
    out->boolean = token == "true";
    return Status();
  }
  if (HasToonNumberShape(token) && !hasForbiddenLeadingZero(token)) {
    double v = 0;
    auto r = std::from_chars(token.data(), token.data() + token.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; only a magnitude beyond the double range fails.
      std::string copy(token);
      errno = 0;
      v = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(v)) return syntaxError(fmt::format("number out of range: {}", token));
    }
    out->kind = Kind::kNumber;
    out->number = v;
    return Status();
  }
  out->text.assign(token);
  return Status();
}

// A key written bare or quoted. With `identifierOnly` (names in and before
// an array header) the bare form must be a plain identifier; elsewhere it
// may be any text.
Status readKey(std::string_view token, bool identifierOnly, std::string* out) {
  if (token.empty()) return syntaxError("empty key");
  if (token.front() == '"') return readQuoted(token, out);
  if (identifierOnly && !isBareKey(token)) {
    return syntaxError(fmt::format("invalid unquoted key {}", quoteForMessage(token, '"')));
  }
  out->assign(token);
  return Status();
}

// ---------------------------------------------------------------------------
// Array headers.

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
  if (close == std::string_view::npos) {
    return syntaxError("missing closing bracket in array header");
  }
  std::string_view bracket = s.substr(1, close - 1);
  if (!bracket.empty() && bracket.front() == '#') bracket.remove_prefix(1);
  std::string_view rest = bracket;
  consumeDigits(&rest);
  std::string_view digits = bracket.substr(0, bracket.size() - rest.size());
  if (rest == "|" || rest == "\t") {
    h->delimiter = rest.front();
  } else if (!rest.empty()) {
    return syntaxError(
        fmt::format("invalid delimiter symbol {}", quoteForMessage(frontChar(rest), '\'')));
  }
  if (digits.empty()) {
    return syntaxError(rest.empty() ? "missing array length" : "missing digits in array length");
  }
  h->count = ParseInt64Saturating(digits).value_or(0);

  std::string_view after = s.substr(close + 1);
  if (!after.empty() && after.front() == '{') {
    size_t end = findOutsideQuotes(after, '}');
    std::vector<std::string_view> names;
    if (end == std::string_view::npos ||
        !splitDelimited(after.substr(1, end - 1), h->delimiter, &names)) {
      return syntaxError("invalid field segment in array header");
    }
    h->hasFields = true;
    for (std::string_view name : names) {
      std::string key;
      if (Status st = readKey(TrimUnicodeSpace(name), true, &key); !st.ok()) return st;
      h->fields.push_back(std::move(key));
    }
    after.remove_prefix(end + 1);
  }
  if (after.empty() || after.front() != ':') {
    return syntaxError("invalid field segment in array header");
  }
  h->inlineValues = TrimUnicodeSpace(after.substr(1));
  return Status();
}

// ---------------------------------------------------------------------------
// The document.

// Where an array's content goes; null members discard it (nested arrays).
struct ArrayTarget {
  std::vector<std::vector<ToonValue>>* rows = nullptr;
  std::vector<ToonValue>* items = nullptr;
};

class Parser {
 public:
  explicit Parser(std::vector<Line> lines) : lines_(std::move(lines)) {}

  // document := blank* (root-array | single-value | object)
  Status Document(ToonDocument* doc) {
    while (pos_ < lines_.size() && lines_[pos_].blank) ++pos_;
    if (pos_ == lines_.size()) return Status();  // an empty object
    const Line& first = lines_[pos_];
    size_t colon = findOutsideQuotes(first.content, ':');
    if (first.depth == 0 && first.content.front() == '[' && colon != std::string_view::npos) {
      Header h;
      if (Status st = readHeader(first.content, &h); !st.ok()) {
        return lineError(first.number, st.message());
      }
      ++pos_;
      doc->kind = Kind::kArray;
      doc->columns = h.fields;
      // Whatever follows the root list is not read.
      return arrayBody(h, first.number, 0, {&doc->rows, &doc->items});
    }
    if ((colon == std::string_view::npos || colon == 0) && onlyNonBlank()) {
      Status st = readPrimitive(TrimUnicodeSpace(first.content), &doc->value);
      doc->kind = doc->value.kind;
      return st.ok() ? st : lineError(first.number, st.message());
    }
    return objectBody(0, &doc->fields);
  }

 private:
  using Fields = std::vector<std::pair<std::string, ToonValue>>;

  bool onlyNonBlank() const {
    for (size_t i = pos_ + 1; i < lines_.size(); ++i) {
      if (!lines_[i].blank) return false;
    }
    return true;
  }

  // object := (key ":" value)* at one depth; a shallower line ends it.
  // `fields` null: the object is nested, and only checked.
  Status objectBody(int depth, Fields* fields) {
    while (pos_ < lines_.size()) {
      const Line& line = lines_[pos_];
      if (line.blank) {
        ++pos_;
        continue;
      }
      if (line.depth < depth) return Status();
      if (line.depth > depth) return lineError(line.number, "unexpected indentation");
      ++pos_;
      if (Status st = field(line.content, line.number, depth, fields); !st.ok()) return st;
    }
    return Status();
  }

  // field := key ":" value | key ":" (nested object below) | key header
  // The line itself is already consumed; nested lines are at depth + 1.
  Status field(std::string_view content, int number, int depth, Fields* fields) {
    size_t colon = findOutsideQuotes(content, ':');
    if (colon == std::string_view::npos) return lineError(number, "missing colon after key");
    std::string_view keyPart = TrimUnicodeSpace(content.substr(0, colon));
    size_t bracket = findOutsideQuotes(keyPart, '[');
    std::string key;
    ToonValue value;
    if (bracket != std::string_view::npos) {
      Status st = readKey(TrimUnicodeSpace(keyPart.substr(0, bracket)), true, &key);
      Header h;
      size_t at = static_cast<size_t>(keyPart.data() - content.data()) + bracket;
      if (st.ok()) st = readHeader(content.substr(at), &h);
      if (!st.ok()) return lineError(number, st.message());
      if (st = arrayBody(h, number, depth, {}); !st.ok()) return st;
      value.kind = Kind::kArray;
    } else {
      if (Status st = readKey(keyPart, false, &key); !st.ok()) {
        return lineError(number, st.message());
      }
      std::string_view rest = TrimUnicodeSpace(content.substr(colon + 1));
      if (rest.empty()) {
        if (Status st = objectBody(depth + 1, nullptr); !st.ok()) return st;
        value.kind = Kind::kObject;
      } else if (Status st = readPrimitive(rest, &value); !st.ok()) {
        return lineError(number, st.message());
      }
    }
    if (fields != nullptr) fields->emplace_back(std::move(key), std::move(value));
    return Status();
  }

  // The body of an array whose header stands on line `number` at `depth`: a
  // table's rows, or the values on the header line.
  Status arrayBody(const Header& h, int number, int depth, ArrayTarget out) {
    if (h.hasFields && h.inlineValues.empty()) return tabularRows(h, number, depth, out.rows);
    return inlineItems(h, number, out.items);
  }

  // inline := (value (delim value)*)?, on the header line.
  Status inlineItems(const Header& h, int number, std::vector<ToonValue>* items) {
    std::vector<std::string_view> tokens;
    if (!h.inlineValues.empty() && !splitDelimited(h.inlineValues, h.delimiter, &tokens)) {
      return lineError(number, "unterminated string in delimited values");
    }
    if (static_cast<int64_t>(tokens.size()) != h.count) {
      return lineError(number,
                       fmt::format("inline array length mismatch; expected {} values", h.count));
    }
    for (std::string_view token : tokens) {
      ToonValue v;
      if (Status st = readPrimitive(token, &v); !st.ok()) return lineError(number, st.message());
      if (items != nullptr) items->push_back(std::move(v));
    }
    return Status();
  }

  // rows := (INDENT value (delim value)*)^count, one level below the header.
  // A line with a colon, or at the header's level or shallower, ends them;
  // blank lines may stand only where the rows end.
  Status tabularRows(const Header& h, int number, int depth,
                     std::vector<std::vector<ToonValue>>* rows) {
    int lastRead = number;
    int blankAt = 0;
    int64_t read = 0;
    std::vector<std::string_view> tokens;
    while (pos_ < lines_.size()) {
      const Line& line = lines_[pos_];
      if (line.blank) {
        if (blankAt == 0) blankAt = line.number;
        ++pos_;
        continue;
      }
      if (line.depth <= depth) break;
      if (line.depth > depth + 1) {
        return lineError(line.number, "invalid indentation for tabular row");
      }
      if (findOutsideQuotes(line.content, ':') != std::string_view::npos) break;
      if (blankAt != 0) return lineError(blankAt, "blank line inside tabular array");
      if (read == h.count) {
        return lineError(line.number, fmt::format("too many tabular rows (expected {})", h.count));
      }
      if (!splitDelimited(TrimUnicodeSpace(line.content), h.delimiter, &tokens)) {
        return lineError(line.number, "unterminated string in delimited values");
      }
      if (tokens.size() != h.fields.size()) {
        return lineError(line.number, "tabular row width mismatch");
      }
      std::vector<ToonValue> row(tokens.size());
      for (size_t k = 0; k < tokens.size(); ++k) {
        if (Status st = readPrimitive(tokens[k], &row[k]); !st.ok()) {
          return lineError(line.number, st.message());
        }
      }
      if (rows != nullptr) rows->push_back(std::move(row));
      ++read;
      lastRead = line.number;
      ++pos_;
    }
    if (read < h.count) {
      return lineError(lastRead, fmt::format("tabular length mismatch; expected {} rows", h.count));
    }
    return Status();
  }

  std::vector<Line> lines_;
  size_t pos_ = 0;
};

}  // namespace

const char* ToonKindName(ToonValue::Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
  }
  return "unknown";
}

bool HasToonNumberShape(std::string_view s) {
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

Status ReadToonDocument(std::string_view text, ToonDocument* doc) {
  *doc = ToonDocument();
  std::vector<Line> lines;
  if (Status st = scanLines(text, &lines); !st.ok()) return st;
  return Parser(std::move(lines)).Document(doc);
}

}  // namespace orvanta::storage
