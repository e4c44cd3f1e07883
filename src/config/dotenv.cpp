/*
 * Parses the text of a .env file into key-value pairs and presets the environment from them.
 * ParseDotEnv folds each CR-LF pair into a line feed, then one Parser walks the text with a single
 * cursor, skipping whitespace and "#" lines and reading one statement at a time. Each value, once
 * read, goes both into the output list and into a map that later $NAME and ${NAME} expansions
 * consult, so a name only sees values set above it. LoadDotEnv reads the file, parses it whole and
 * sets only variables the environment lacks.
 */
#include "config/dotenv.h"

#include <cstdlib>
#include <map>

#include "common/files.h"

namespace orvanta::config {
namespace {

// Only spaces and tabs: a line feed is never a blank, so skipBlanks cannot carry a statement onto
// the next line.
bool isBlank(char c) { return c == ' ' || c == '\t'; }
// Wider than isNameChar: "a.b=1" sets a key that no $a.b or ${a.b} can ever reference, since
// expansion stops at the lowercase letter.
bool isKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}
bool isNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Replaces $NAME or ${NAME} at s[i] (s[i] == '$') by the value the name got
// earlier in the file. Returns false, consuming nothing, when no name follows.
bool expandAt(std::string_view s, size_t* i, const std::map<std::string, std::string>& vars,
              std::string* out) {
  // First character after the '$'.
  size_t start = *i + 1;
  bool braced = start < s.size() && s[start] == '{';
  if (braced) ++start;
  size_t end = start;
  while (end < s.size() && isNameChar(s[end])) ++end;
  // No name character after the '$' (or after "${"): nothing is consumed and the caller copies the
  // '$' as a plain character.
  if (end == start) return false;
  if (braced) {
    // "${FOO" without its '}' is refused the same way, so the whole text stays literal.
    if (end >= s.size() || s[end] != '}') return false;
  }
  auto it = vars.find(std::string(s.substr(start, end - start)));
  // An unknown name still consumes its text and expands to nothing: "a$X b" with X unset gives "a
  // b".
  if (it != vars.end()) out->append(it->second);
  *i = braced ? end + 1 : end;
  return true;
}

// Only "\$" is an escape here; every other backslash stays as written, so "a\nb" keeps its four
// characters.
std::string expandUnquoted(std::string_view s, const std::map<std::string, std::string>& vars) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '$') {
      out.push_back('$');
      i += 2;
    } else if (s[i] == '$' && expandAt(s, &i, vars, &out)) {
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

// Every backslash pair collapses to its second character, with only n and r translated: "\t" gives
// "t", and "\$" gives a '$' that is not expanded. A lone backslash at the very end is copied as
// is.
std::string expandDoubleQuoted(std::string_view s, const std::map<std::string, std::string>& vars) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char next = s[i + 1];
      out.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next);
      i += 2;
    } else if (s[i] == '$' && expandAt(s, &i, vars, &out)) {
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

// Position of the closing `quote` for a value opened at s[open], skipping
// quotes preceded by a backslash; npos when the quote is never closed.
size_t findClosingQuote(std::string_view s, size_t open, char quote) {
  // Starting at open + 1 keeps s[i - 1] in range: at worst it is the opening quote itself.
  for (size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] == quote && s[i - 1] != '\\') return i;
  }
  return std::string_view::npos;
}

// Holds the cursor, the pairs found so far and the map of latest values that expansion reads; one
// Parse call per instance.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::optional<DotEnvPairs> Parse() {
    while (true) {
      skipWhitespace();
      // End of text after whitespace: success, even for an empty file, which gives an empty list.
      if (pos_ >= s_.size()) return std::move(pairs_);
      // A '#' counts as a comment only where a statement could begin.
      if (s_[pos_] == '#') {
        skipToLineEnd();
        continue;
      }
      // One malformed statement discards every pair collected so far.
      if (!parseStatement()) return std::nullopt;
    }
  }

 private:
  // Crosses line feeds and other whitespace, so statements may be separated by any amount of blank
  // space.
  void skipWhitespace() {
    while (pos_ < s_.size() && (isBlank(s_[pos_]) || s_[pos_] == '\n' || s_[pos_] == '\r' ||
                                s_[pos_] == '\v' || s_[pos_] == '\f')) {
      ++pos_;
    }
  }
  void skipBlanks() {
    while (pos_ < s_.size() && isBlank(s_[pos_])) ++pos_;
  }
  // Stops on the line feed, leaving it for skipWhitespace.
  void skipToLineEnd() {
    while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
  }

  // statement = ["export" blank+] key blank* ("=" | ":") blank* value
  bool parseStatement() {
    constexpr std::string_view kExport = "export";
    // "export" counts only when a blank follows it, so "exportFOO=1" sets key "exportFOO" and
    // "export=1" sets key "export".
    if (s_.substr(pos_, kExport.size()) == kExport && pos_ + kExport.size() < s_.size() &&
        isBlank(s_[pos_ + kExport.size()])) {
      pos_ += kExport.size();
      skipBlanks();
    }
    size_t keyStart = pos_;
    while (pos_ < s_.size() && isKeyChar(s_[pos_])) ++pos_;
    std::string key(s_.substr(keyStart, pos_ - keyStart));
    skipBlanks();
    // "FOO BAR=1" reads key "FOO", then finds 'B' instead of '=' or ':', which makes the whole
    // file malformed.
    if (key.empty() || pos_ >= s_.size() || (s_[pos_] != '=' && s_[pos_] != ':')) return false;
    ++pos_;
    skipBlanks();

    std::string value;
    if (pos_ < s_.size() && (s_[pos_] == '\'' || s_[pos_] == '"')) {
      char quote = s_[pos_];
      size_t close = findClosingQuote(s_, pos_, quote);
      if (close == std::string_view::npos) return false;
      std::string_view inner = s_.substr(pos_ + 1, close - pos_ - 1);
      // Single-quoted text is copied byte for byte, backslashes included.
      value = quote == '\'' ? std::string(inner) : expandDoubleQuoted(inner, vars_);
      pos_ = close + 1;  // what follows reads as the start of a statement
    } else {
      size_t valueStart = pos_;
      skipToLineEnd();
      size_t end = pos_;
      // The last "#" that follows a blank starts the comment.
      for (size_t i = end; i > valueStart; --i) {
        // The guard keeps s_[i - 2] in range. "KEY= #x" gives an empty value, since the blank
        // before '#' lies just before the value, while "KEY=#x" gives "#x".
        if (s_[i - 1] == '#' && i - 1 > 0 && isBlank(s_[i - 2])) {
          end = i - 1;
          break;
        }
      }
      std::string_view raw = s_.substr(valueStart, end - valueStart);
      while (!raw.empty() && isBlank(raw.back())) raw.remove_suffix(1);
      value = expandUnquoted(raw, vars_);
    }
    // The map keeps only the latest value for later expansions; the list keeps every statement,
    // repeats included.
    vars_[key] = value;
    pairs_.emplace_back(std::move(key), std::move(value));
    return true;
  }

  // A view: the text must outlive the Parser, as the normalized string in ParseDotEnv does.
  std::string_view s_;
  size_t pos_ = 0;
  DotEnvPairs pairs_;
  std::map<std::string, std::string> vars_;
};

}  // namespace

// Only CR-LF pairs are folded; a lone CR is kept and, inside an unquoted value, stays part of that
// value.
std::optional<DotEnvPairs> ParseDotEnv(std::string_view text) {
  std::string normalized;
  normalized.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normalized.push_back(text[i]);
  }
  // The Parser views `normalized`, which lives until Parse returns.
  return Parser(normalized).Parse();
}

void LoadDotEnv(const std::string& path) {
  StatusOr<std::string> content = ReadWholeFile(path);
  if (!content.ok()) return;
  std::optional<DotEnvPairs> pairs = ParseDotEnv(*content);
  if (!pairs) return;
  // Decide which keys the file may set before setting any, so that a key
  // given twice takes its later value.
  std::map<std::string, std::string> absent;
  for (const auto& [key, value] : *pairs) {
    // Every key is checked against the environment as it was before any of them is set.
    if (std::getenv(key.c_str()) == nullptr) absent[key] = value;
  }
  // Keys are set in the map's sorted order, not file order; only keys found absent reach this
  // call.
  for (const auto& [key, value] : absent) ::setenv(key.c_str(), value.c_str(), 1);
}

}  // namespace orvanta::config
