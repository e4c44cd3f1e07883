#include "web/template.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "common/strings.h"
#include "web/json_writer.h"

namespace orvanta::web {

// How an inserted value is escaped; chosen once, at parse time, from the
// place where the action stands.
enum class Escaper { kHtml, kJsString, kJsValue };

struct Template::Node {
  enum Kind { kText, kInsert, kSection } kind = kText;
  std::string text;       // kText
  std::string name;       // the value's name, for kInsert and kSection
  bool inverted = false;  // kSection: "{{^Name}}" rather than "{{#Name}}"
  Escaper escaper = Escaper::kHtml;
  int line = 0;
  std::vector<Node> body;  // kSection
};

namespace {

using Node = Template::Node;

// ---- Where the template's text leaves the reader -------------------------
//
// A small HTML tokenizer, enough to tell element text, attribute values and
// script from one another, with a JavaScript lexer inside script elements
// that tells strings, comments and regular expressions from code.

enum class Mode {
  kText,
  kTagOpen,
  kTagName,
  kInTag,
  kAttrName,
  kAfterAttrName,
  kBeforeValue,
  kValueDQ,
  kValueSQ,
  kValueUnquoted,
  kComment,
  kDecl,
  kScript,
  kStyle,
  kRcdata,
};
enum class Js { kCode, kDQ, kSQ, kTemplate, kRegex, kRegexClass, kLineComment, kBlockComment };
enum class AttrKind { kPlain, kScript, kStyle, kUrl };

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isWordChar(char c) {
  return isAlpha(c) || IsAsciiDigit(c) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

AttrKind attrKindOf(std::string_view name) {
  if (name.substr(0, 2) == "on") return AttrKind::kScript;
  if (name == "style") return AttrKind::kStyle;
  static constexpr std::string_view kUrlAttrs[] = {
      "href",   "src",        "action",   "formaction", "cite",   "data",
      "poster", "background", "longdesc", "usemap",     "srcset", "xlink:href",
      "ping",   "manifest",   "codebase", "icon",       "srcdoc", "content"};
  for (std::string_view u : kUrlAttrs) {
    if (name == u) return AttrKind::kUrl;
  }
  return AttrKind::kPlain;
}

// A word after which "/" starts a regular expression rather than a division.
bool regexFollows(std::string_view word) {
  static constexpr std::string_view kWords[] = {"return", "typeof",     "case",  "do",    "else",
                                                "in",     "instanceof", "new",   "throw", "void",
                                                "delete", "yield",      "await", "of"};
  for (std::string_view w : kWords) {
    if (word == w) return true;
  }
  return false;
}

struct Context {
  Mode mode = Mode::kText;
  std::string tag;  // lower-cased name of the tag being read, or of the raw-text element
  bool endTag = false;
  std::string attr;  // lower-cased name of the attribute being read
  AttrKind attrKind = AttrKind::kPlain;
  int dashes = 0;  // "-" just seen in a comment
  Js js = Js::kCode;
  bool jsEscape = false;    // a backslash is pending in a string or regex
  bool regexOK = true;      // "/" in code would start a regular expression
  std::string word;         // the identifier being read in code
  std::vector<int> braces;  // open "${" of template strings, with their brace depth

  bool operator==(const Context&) const = default;

  // Advances over the literal text `s`.
  void Feed(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) i = step(s, i);
  }

  // What an action here inserts with, or an error text.
  StatusOr<Escaper> EscaperHere() const {
    switch (mode) {
      case Mode::kText:
      case Mode::kRcdata:
        return Escaper::kHtml;
      case Mode::kValueDQ:
      case Mode::kValueSQ:
        if (attrKind == AttrKind::kPlain) return Escaper::kHtml;
        return Status::Error(fmt::format("cannot insert into the attribute {:s}", attr));
      case Mode::kScript:
        if (jsEscape) break;
        if (js == Js::kCode) return Escaper::kJsValue;
        if (js == Js::kDQ || js == Js::kSQ || js == Js::kTemplate) return Escaper::kJsString;
        break;
      default:
        break;
    }
    return Status::Error("cannot insert here: " + describe());
  }

  // A value was inserted in script code: it is an expression.
  void AfterInsert() {
    if (mode == Mode::kScript && js == Js::kCode) {
      word.clear();
      regexOK = false;
    }
  }

  std::string describe() const {
    switch (mode) {
      case Mode::kTagOpen:
      case Mode::kTagName:
        return "in a tag name";
      case Mode::kInTag:
      case Mode::kAttrName:
      case Mode::kAfterAttrName:
        return "in a tag";
      case Mode::kBeforeValue:
      case Mode::kValueUnquoted:
        return "in an unquoted attribute value";
      case Mode::kComment:
        return "in a comment";
      case Mode::kDecl:
        return "in a declaration";
      case Mode::kStyle:
        return "in a style sheet";
      case Mode::kScript:
        switch (js) {
          case Js::kRegex:
          case Js::kRegexClass:
            return "in a regular expression";
          case Js::kLineComment:
          case Js::kBlockComment:
            return "in a script comment";
          default:
            return "after a backslash in a script string";
        }
      default:
        return "here";
    }
  }

 private:
  // Processes s[i] (and maybe a few bytes after it); returns the index of
  // the last byte used.
  size_t step(std::string_view s, size_t i) {
    char c = s[i];
    switch (mode) {
      case Mode::kText:
        if (c == '<') mode = Mode::kTagOpen;
        return i;
      case Mode::kTagOpen:
        if (c == '!') {
          if (s.substr(i + 1, 2) == "--") {
            mode = Mode::kComment;
            dashes = 0;
            return i + 2;
          }
          mode = Mode::kDecl;
        } else if (c == '?') {
          mode = Mode::kDecl;
        } else if (c == '/') {
          mode = Mode::kTagName;
          endTag = true;
          tag.clear();
        } else if (isAlpha(c)) {
          mode = Mode::kTagName;
          endTag = false;
          tag.assign(1, lower(c));
        } else {
          mode = Mode::kText;  // a lone "<"
          return step(s, i);
        }
        return i;
      case Mode::kTagName:
        if (isSpace(c) || c == '/') {
          mode = Mode::kInTag;
        } else if (c == '>') {
          endOfTag();
        } else {
          tag.push_back(lower(c));
        }
        return i;
      case Mode::kInTag:
        if (c == '>') {
          endOfTag();
        } else if (!isSpace(c) && c != '/') {
          mode = Mode::kAttrName;
          attr.assign(1, lower(c));
        }
        return i;
      case Mode::kAttrName:
        if (isSpace(c)) {
          mode = Mode::kAfterAttrName;
        } else if (c == '=') {
          beginValue();
        } else if (c == '>') {
          endOfTag();
        } else if (c == '/') {
          mode = Mode::kInTag;
        } else {
          attr.push_back(lower(c));
        }
        return i;
      case Mode::kAfterAttrName:
        if (c == '=') {
          beginValue();
        } else if (c == '>') {
          endOfTag();
        } else if (c == '/') {
          mode = Mode::kInTag;
        } else if (!isSpace(c)) {
          mode = Mode::kAttrName;
          attr.assign(1, lower(c));
        }
        return i;
      case Mode::kBeforeValue:
        if (c == '"') {
          mode = Mode::kValueDQ;
        } else if (c == '\'') {
          mode = Mode::kValueSQ;
        } else if (c == '>') {
          endOfTag();
        } else if (!isSpace(c)) {
          mode = Mode::kValueUnquoted;
        }
        return i;
      case Mode::kValueDQ:
        if (c == '"') mode = Mode::kInTag;
        return i;
      case Mode::kValueSQ:
        if (c == '\'') mode = Mode::kInTag;
        return i;
      case Mode::kValueUnquoted:
        if (isSpace(c)) mode = Mode::kInTag;
        if (c == '>') endOfTag();
        return i;
      case Mode::kComment:
        if (c == '>' && dashes >= 2) {
          toText();
          return i;
        }
        dashes = c == '-' ? dashes + 1 : 0;
        return i;
      case Mode::kDecl:
        if (c == '>') toText();
        return i;
      case Mode::kStyle:
      case Mode::kRcdata:
        if (c == '<' && closesRawText(s, i)) return i + 1 + tag.size();
        return i;
      case Mode::kScript:
        if (c == '<' && closesRawText(s, i)) return i + 1 + tag.size();
        return stepScript(s, i);
    }
    return i;
  }

  void beginValue() {
    mode = Mode::kBeforeValue;
    attrKind = attrKindOf(attr);
  }

  // Back in element text nothing of the tag matters any more; forgetting it
  // lets two paths that both end in text compare equal.
  void toText() { *this = Context(); }

  void endOfTag() {
    if (endTag || (tag != "script" && tag != "style" && tag != "textarea" && tag != "title")) {
      toText();
      return;
    }
    attr.clear();
    attrKind = AttrKind::kPlain;
    if (tag == "script") {
      mode = Mode::kScript;
      js = Js::kCode;
      jsEscape = false;
      regexOK = true;
      word.clear();
      braces.clear();
    } else if (tag == "style") {
      mode = Mode::kStyle;
    } else if (tag == "textarea" || tag == "title") {
      mode = Mode::kRcdata;
    }
  }

  // At "<" inside a raw-text element: true when "</" and the element's name
  // follow, which ends the element whatever state its content was in.
  bool closesRawText(std::string_view s, size_t i) {
    std::string_view rest = s.substr(i);
    if (rest.size() < tag.size() + 2 || rest[1] != '/') return false;
    if (!EqualsIgnoreCase(rest.substr(2, tag.size()), tag)) return false;
    if (rest.size() > tag.size() + 2) {
      char after = rest[tag.size() + 2];
      if (!isSpace(after) && after != '/' && after != '>') return false;
    }
    mode = Mode::kTagName;
    endTag = true;
    return true;
  }

  size_t stepScript(std::string_view s, size_t i) {
    char c = s[i];
    switch (js) {
      case Js::kCode:
        if (isWordChar(c)) {
          word.push_back(c);
          regexOK = false;
          return i;
        }
        if (!word.empty()) {
          regexOK = regexFollows(word);
          word.clear();
        }
        if (isSpace(c)) return i;
        if (c == '"') {
          js = Js::kDQ;
        } else if (c == '\'') {
          js = Js::kSQ;
        } else if (c == '`') {
          js = Js::kTemplate;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
          js = Js::kLineComment;
          return i + 1;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
          js = Js::kBlockComment;
          return i + 1;
        } else if (c == '/' && regexOK) {
          js = Js::kRegex;
        } else if (c == '{' && !braces.empty()) {
          ++braces.back();
          regexOK = true;
        } else if (c == '}' && !braces.empty() && braces.back() == 0) {
          braces.pop_back();
          js = Js::kTemplate;  // back in the template string after "${...}"
        } else {
          if (c == '}' && !braces.empty()) --braces.back();
          regexOK = !(c == ')' || c == ']');
        }
        return i;
      case Js::kDQ:
      case Js::kSQ:
      case Js::kTemplate:
      case Js::kRegex:
      case Js::kRegexClass:
        if (jsEscape) {
          jsEscape = false;
        } else if (c == '\\') {
          jsEscape = true;
        } else if ((js == Js::kDQ && c == '"') || (js == Js::kSQ && c == '\'') ||
                   (js == Js::kTemplate && c == '`') || (js == Js::kRegex && c == '/')) {
          js = Js::kCode;
          regexOK = false;
        } else if (js == Js::kTemplate && c == '$' && i + 1 < s.size() && s[i + 1] == '{') {
          js = Js::kCode;
          regexOK = true;
          braces.push_back(0);
          return i + 1;
        } else if (js == Js::kRegex && c == '[') {
          js = Js::kRegexClass;
        } else if (js == Js::kRegexClass && c == ']') {
          js = Js::kRegex;
        }
        return i;
      case Js::kLineComment:
        if (c == '\n') js = Js::kCode;
        return i;
      case Js::kBlockComment:
        if (c == '*' && i + 1 < s.size() && s[i + 1] == '/') {
          js = Js::kCode;
          return i + 1;
        }
        return i;
    }
    return i;
  }
};

// ---- Escapers -------------------------------------------------------------

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool htmlPlain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
}

void escapeHtml(std::string_view s, std::string* out) {
  size_t i = 0;
  while (i < s.size()) {
    // Most text needs no escaping; copy it in runs.
    size_t run = i;
    while (run < s.size() && htmlPlain(static_cast<unsigned char>(s[run]))) ++run;
    out->append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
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
          out->append(kReplacement);
          break;
        default:
          out->push_back(static_cast<char>(c));
          break;
      }
      ++i;
      continue;
    }
    size_t len = Utf8CharLength(s, i);
    if (len == 0) {
      out->append(kReplacement);
      ++i;
    } else {
      out->append(s.data() + i, len);
      i += len;
    }
  }
}

void appendU(char32_t c, std::string* out) {
  out->append(fmt::format("\\u{:04x}", static_cast<uint32_t>(c)));
}

// Escapes `s` for any quoted JavaScript string: quotes of all three kinds,
// the backslash, "$" (template strings), markup characters and line ends
// become escapes, so the text can neither end the string nor the script.
void escapeJsString(std::string_view s, std::string* out) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\':
          out->append("\\\\");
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
        case '/':
          out->append("\\/");
          break;
        case '"':
        case '\'':
        case '`':
        case '<':
        case '>':
        case '&':
        case '$':
        case '+':
        case '=':
          appendU(c, out);
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            appendU(c, out);
          } else {
            out->push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    size_t len = Utf8CharLength(s, i);
    if (len == 0) {
      out->append("\\ufffd");
      ++i;
    } else if (char32_t sep = LineSeparatorAt(s, i)) {
      appendU(sep, out);
      i += len;
    } else {
      out->append(s.data() + i, len);
      i += len;
    }
  }
}

Status insert(const TemplateScalar& value, Escaper escaper, std::string* out) {
  if (const int64_t* n = std::get_if<int64_t>(&value)) {
    // Spaces keep a negative number from joining a "-" before it into "--".
    char buf[24];
    char* end = std::to_chars(buf, buf + sizeof buf, *n).ptr;
    if (escaper == Escaper::kJsValue) out->push_back(' ');
    out->append(buf, end);
    if (escaper == Escaper::kJsValue) out->push_back(' ');
    return Status();
  }
  std::string_view s = std::get<std::string_view>(value);
  switch (escaper) {
    case Escaper::kHtml:
      escapeHtml(s, out);
      break;
    case Escaper::kJsString:
      escapeJsString(s, out);
      break;
    case Escaper::kJsValue:
      out->push_back('"');
      escapeJsString(s, out);
      out->push_back('"');
      break;
  }
  return Status();
}

// ---- Parsing --------------------------------------------------------------
//
//   template = *( text / tag )
//   tag      = "{{" *space ( [ "#" / "^" / "/" ] name / "!" comment ) *space "}}"
//   name     = 1*( ALPHA / DIGIT / "_" )

bool isNameChar(char c) { return isAlpha(c) || IsAsciiDigit(c) || c == '_'; }

struct Tag {
  char sigil = 0;  // 0 for an insertion, else '#', '^', '/' or '!'
  std::string_view name;
  int line = 0;
};

class Parser {
 public:
  Parser(std::string_view name, std::string_view text) : name_(name), text_(text) {}

  StatusOr<std::vector<Node>> Parse() {
    std::vector<Node> nodes;
    std::optional<Tag> close;
    if (Status s = parseList(&nodes, &close); !s.ok()) return s;
    if (close) return fail(close->line, fmt::format("{{{{/{}}}}} closes no section", close->name));
    return nodes;
  }

 private:
  Status fail(int line, std::string_view what) const {
    return Status::Error(fmt::format("template: {}:{}: {}", name_, line, what));
  }

  // Reads nodes until the end of the text or a closing tag, which goes to
  // `*close`.
  Status parseList(std::vector<Node>* nodes, std::optional<Tag>* close) {
    close->reset();
    while (pos_ < text_.size()) {
      size_t open = text_.find("{{", pos_);
      std::string_view literal =
          text_.substr(pos_, open == std::string_view::npos ? open : open - pos_);
      addText(literal, nodes);
      line_ += static_cast<int>(std::count(literal.begin(), literal.end(), '\n'));
      if (open == std::string_view::npos) {
        pos_ = text_.size();
        break;
      }
      StatusOr<Tag> tag = readTag(open);
      if (!tag.ok()) return tag.status();
      switch (tag->sigil) {
        case '!':
          break;
        case '/':
          *close = *tag;
          return Status();
        case '#':
        case '^':
          if (Status s = parseSection(*tag, nodes); !s.ok()) return s;
          break;
        default:
          if (Status s = addInsert(*tag, nodes); !s.ok()) return s;
      }
    }
    return Status();
  }

  // Reads the tag at text_[open] and moves past it.
  StatusOr<Tag> readTag(size_t open) {
    Tag tag;
    tag.line = line_;
    size_t start = open + 2;
    if (text_.substr(start, 1) == "{")
      return fail(line_, "unescaped insertion {{{...}}} is not supported");
    size_t close = text_.find("}}", start);
    if (close == std::string_view::npos) return fail(line_, "unclosed tag");
    std::string_view body = text_.substr(start, close - start);
    line_ += static_cast<int>(std::count(body.begin(), body.end(), '\n'));
    pos_ = close + 2;

    while (!body.empty() && isSpace(body.front())) body.remove_prefix(1);
    while (!body.empty() && isSpace(body.back())) body.remove_suffix(1);
    if (!body.empty() && (body.front() == '#' || body.front() == '^' || body.front() == '/' ||
                          body.front() == '!' || body.front() == '&')) {
      tag.sigil = body.front();
      body.remove_prefix(1);
      while (!body.empty() && isSpace(body.front())) body.remove_prefix(1);
    }
    if (tag.sigil == '!') return tag;
    if (tag.sigil == '&') return fail(tag.line, "unescaped insertion {{&...}} is not supported");
    if (body.empty() || !std::all_of(body.begin(), body.end(), isNameChar)) {
      return fail(tag.line, fmt::format("bad name \"{}\"", body));
    }
    tag.name = body;
    return tag;
  }

  void addText(std::string_view literal, std::vector<Node>* nodes) {
    if (literal.empty()) return;
    context_.Feed(literal);
    if (!nodes->empty() && nodes->back().kind == Node::kText) {
      nodes->back().text += literal;
      return;
    }
    Node n;
    n.kind = Node::kText;
    n.text = std::string(literal);
    nodes->push_back(std::move(n));
  }

  Status addInsert(const Tag& tag, std::vector<Node>* nodes) {
    StatusOr<Escaper> escaper = context_.EscaperHere();
    if (!escaper.ok()) return fail(tag.line, escaper.message());
    Node node;
    node.kind = Node::kInsert;
    node.name = std::string(tag.name);
    node.line = tag.line;
    node.escaper = *escaper;
    context_.AfterInsert();
    nodes->push_back(std::move(node));
    return Status();
  }

  // A section's body, up to its closing tag. The body may run any number of
  // times, none included, so it must leave the reader where it found it, or
  // escaping after the section would depend on the data.
  Status parseSection(const Tag& tag, std::vector<Node>* nodes) {
    Node node;
    node.kind = Node::kSection;
    node.name = std::string(tag.name);
    node.inverted = tag.sigil == '^';
    node.line = tag.line;
    const Context before = context_;
    std::optional<Tag> close;
    if (Status s = parseList(&node.body, &close); !s.ok()) return s;
    if (!close) return fail(tag.line, fmt::format("section {} is not closed", tag.name));
    if (close->name != tag.name) {
      return fail(close->line, fmt::format("{{{{/{}}}}} closes section {}", close->name, tag.name));
    }
    if (!(context_ == before)) {
      return fail(tag.line,
                  fmt::format("section {} ends in another context than it began", tag.name));
    }
    nodes->push_back(std::move(node));
    return Status();
  }

  std::string_view name_;
  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
  Context context_;
};

// ---- Rendering ------------------------------------------------------------

bool truthy(const TemplateValue& v) {
  if (const int64_t* i = std::get_if<int64_t>(&v)) return *i != 0;
  if (const auto* s = std::get_if<std::string_view>(&v)) return !s->empty();
  if (const auto* list = std::get_if<TemplateList>(&v)) return !list->empty();
  return !std::get<const TemplateList*>(v)->empty();
}

class Renderer {
 public:
  Renderer(std::string_view name, const TemplateData& data, std::string* out)
      : name_(name), data_(data), out_(out) {}

  Status RenderList(const std::vector<Node>& nodes, const TemplateRow* row) {
    for (const Node& n : nodes) {
      if (Status s = renderNode(n, row); !s.ok()) return s;
    }
    return Status();
  }

 private:
  Status fail(const Node& n, std::string_view what) const {
    return Status::Error(fmt::format("template: {}:{}: {}", name_, n.line, what));
  }

  // A name inside a list section means the row's field when the row has
  // one, else the top value.
  const TemplateScalar* rowField(const Node& n, const TemplateRow* row) const {
    if (row == nullptr) return nullptr;
    for (const auto& [name, value] : row->fields) {
      if (name == n.name) return &value;
    }
    return nullptr;
  }

  Status renderNode(const Node& n, const TemplateRow* row) {
    if (n.kind == Node::kText) {
      out_->append(n.text);
      return Status();
    }
    if (const TemplateScalar* f = rowField(n, row)) {
      if (n.kind == Node::kInsert) return insert(*f, n.escaper, out_);
      bool truth = std::holds_alternative<int64_t>(*f) ? std::get<int64_t>(*f) != 0
                                                       : !std::get<std::string_view>(*f).empty();
      return truth != n.inverted ? RenderList(n.body, row) : Status();
    }
    auto it = data_.find(n.name);
    if (it == data_.end()) return fail(n, fmt::format("no value for {}", n.name));
    const TemplateValue& value = it->second;

    if (n.kind == Node::kInsert) {
      if (const int64_t* i = std::get_if<int64_t>(&value)) return insert(*i, n.escaper, out_);
      if (const auto* s = std::get_if<std::string_view>(&value)) return insert(*s, n.escaper, out_);
      return fail(n, fmt::format("cannot insert the list {}", n.name));
    }
    if (n.inverted) return truthy(value) ? Status() : RenderList(n.body, row);
    const TemplateList* list = std::get_if<TemplateList>(&value);
    if (const auto* borrowed = std::get_if<const TemplateList*>(&value)) list = *borrowed;
    if (list != nullptr) {
      for (const TemplateRow& r : *list) {
        if (Status s = RenderList(n.body, &r); !s.ok()) return s;
      }
      return Status();
    }
    return truthy(value) ? RenderList(n.body, row) : Status();
  }

  std::string_view name_;
  const TemplateData& data_;
  std::string* out_;
};

}  // namespace

StatusOr<Template> Template::Parse(std::string name, std::string_view text) {
  Parser parser(name, text);
  StatusOr<std::vector<Node>> nodes = parser.Parse();
  if (!nodes.ok()) return nodes.status();
  Template t;
  t.name_ = std::move(name);
  t.nodes_ = std::make_shared<const std::vector<Node>>(std::move(*nodes));
  return t;
}

Status Template::Render(const TemplateData& data, std::string* out) const {
  Renderer renderer(name_, data, out);
  return renderer.RenderList(*nodes_, nullptr);
}

}  // namespace orvanta::web
