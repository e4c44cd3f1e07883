/*
 * Compiles a template text into a tree of nodes once, then renders that tree against a map of
 * values. The parser walks the text tag by tag, merging literal text into text nodes and nesting
 * section bodies through recursive list parsing. It feeds every literal to an HtmlContext, so each
 * insertion point and each section end is checked while parsing, not while rendering. The renderer
 * walks the tree, looks each name up first in the current list row and then in the top-level data,
 * and HTML-escapes every inserted value. Create builds the immutable tree, and Render may then run
 * any number of times on it.
 */
#include "web/template.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "common/strings.h"
#include "web/html_context.h"
#include "web/html_escape.h"

namespace orvanta::web {

struct Template::Node {
  enum Kind { kText, kInsert, kSection } kind = kText;
  std::string text;       // kText
  std::string name;       // the value's name, for kInsert and kSection
  bool inverted = false;  // kSection: "{{^Name}}" rather than "{{#Name}}"
  // The tag's line, quoted in render-time errors; it stays 0 for text nodes.
  int line = 0;
  std::vector<Node> body;  // kSection
};

namespace {

using Node = Template::Node;

void insert(const TemplateScalar& value, std::string* out) {
  if (const int64_t* n = std::get_if<int64_t>(&value)) {
    // 24 bytes hold any int64_t in decimal: at most 19 digits and a sign.
    char buf[24];
    char* end = std::to_chars(buf, buf + sizeof buf, *n).ptr;
    out->append(buf, end);
    return;
  }
  // Integers produce only digits and "-", so only strings need escaping; here invalid UTF-8 bytes
  // are replaced.
  AppendHtmlEscaped(std::get<std::string_view>(value), out, InvalidUtf8::kReplace);
}

// ---- Parsing --------------------------------------------------------------
//
//   template = *( text / tag )
//   tag      = "{{" *space ( [ "#" / "^" / "/" ] name / "!" comment ) *space "}}"
//   name     = 1*( ALPHA / DIGIT / "_" )

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsAsciiDigit(c) || c == '_';
}

struct Tag {
  // readTag also sets '&', but only in order to refuse it, so no returned Tag carries it.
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
    // A closing tag that reaches the top level has no section open.
    if (close) return fail(close->line, fmt::format("{{{{/{}}}}} closes no section", close->name));
    return nodes;
  }

 private:
  Status fail(int line, std::string_view what) const {
    return Status::InvalidArgument(fmt::format("template: {}:{}: {}", name_, line, what));
  }

  // Reads nodes until the end of the text or a closing tag, which goes to
  // `*close`.
  Status parseList(std::vector<Node>* nodes, std::optional<Tag>* close) {
    // The tag is reset so that the caller sees a closing tag only when this call met one.
    close->reset();
    while (pos_ < text_.size()) {
      size_t open = text_.find("{{", pos_);
      std::string_view literal =
          text_.substr(pos_, open == std::string_view::npos ? open : open - pos_);
      addText(literal, nodes);
      // Lines are counted after the literal, so the next tag records the line it starts on.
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
        // The closing tag goes back to parseSection, which checks its name; at the top level,
        // Parse reports it.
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
    // Triple braces are refused outright rather than being read as a tag whose name starts with
    // "{".
    if (text_.substr(start, 1) == "{") {
      return fail(line_, "unescaped insertion {{{...}}} is not supported");
    }
    // The tag ends at the first "}}", so a comment cannot hold "}}".
    size_t close = text_.find("}}", start);
    if (close == std::string_view::npos) return fail(line_, "unclosed tag");
    std::string_view body = text_.substr(start, close - start);
    line_ += static_cast<int>(std::count(body.begin(), body.end(), '\n'));
    pos_ = close + 2;

    while (!body.empty() && isSpace(body.front())) body.remove_prefix(1);
    while (!body.empty() && isSpace(body.back())) body.remove_suffix(1);
    // Spaces may follow the sigil, so "{{# Name }}" reads the same as "{{#Name}}".
    if (!body.empty() && (body.front() == '#' || body.front() == '^' || body.front() == '/' ||
                          body.front() == '!' || body.front() == '&')) {
      tag.sigil = body.front();
      body.remove_prefix(1);
      while (!body.empty() && isSpace(body.front())) body.remove_prefix(1);
    }
    // A comment's body is never checked as a name.
    if (tag.sigil == '!') return tag;
    if (tag.sigil == '&') return fail(tag.line, "unescaped insertion {{&...}} is not supported");
    // Only ASCII letters, digits and "_" are allowed, so "{{a b}}" and "{{a.b}}" are refused.
    if (body.empty() || !std::all_of(body.begin(), body.end(), isNameChar)) {
      return fail(tag.line, fmt::format("bad name \"{}\"", body));
    }
    tag.name = body;
    return tag;
  }

  void addText(std::string_view literal, std::vector<Node>* nodes) {
    if (literal.empty()) return;
    // Every literal is fed in text order, merged or not, so the context follows the whole
    // template.
    context_.Feed(literal);
    // Text on both sides of a comment merges: "a{{! x }}b" yields one text node "ab".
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
    // The context refuses places such as script content or URL attributes; its message is quoted
    // together with the tag's line.
    if (Status here = context_.InsertionHere(); !here.ok()) return fail(tag.line, here.message());
    Node node;
    node.kind = Node::kInsert;
    node.name = std::string(tag.name);
    node.line = tag.line;
    nodes->push_back(std::move(node));
    return Status();
  }

  // A section's body, up to its closing tag. The body may run any number of
  // times, none included, so it must leave the context where it found it,
  // or what follows the section would land in a place that depends on the
  // data.
  Status parseSection(const Tag& tag, std::vector<Node>* nodes) {
    Node node;
    node.kind = Node::kSection;
    node.name = std::string(tag.name);
    node.inverted = tag.sigil == '^';
    node.line = tag.line;
    // A copy of the context, compared after the body; for example, a body that opens an attribute
    // quote and never closes it is refused.
    const HtmlContext before = context_;
    std::optional<Tag> close;
    if (Status s = parseList(&node.body, &close); !s.ok()) return s;
    if (!close) return fail(tag.line, fmt::format("section {} is not closed", tag.name));
    // For example, "{{#a}}...{{/b}}" is refused at the closing tag's line.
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
  HtmlContext context_;
};

// ---- Rendering ------------------------------------------------------------

bool truthy(const TemplateValue& v) {
  // Integers are true when not 0, strings when not empty, and lists, held or borrowed, when they
  // have rows.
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
    return Status::InvalidArgument(fmt::format("template: {}:{}: {}", name_, n.line, what));
  }

  // A name inside a list section means the row's field when the row has
  // one, else the top value.
  const TemplateScalar* rowField(const Node& n, const TemplateRow* row) const {
    if (row == nullptr) return nullptr;
    // A linear search in which the first field with the name wins.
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
    // A row field takes precedence over a top-level value of the same name.
    if (const TemplateScalar* f = rowField(n, row)) {
      if (n.kind == Node::kInsert) {
        insert(*f, out_);
        return Status();
      }
      // A row field is never a list, so a section on it acts as a condition and runs its body with
      // the same row.
      bool truth = std::holds_alternative<int64_t>(*f) ? std::get<int64_t>(*f) != 0
                                                       : !std::get<std::string_view>(*f).empty();
      // The body runs when the truth differs from `inverted`: a false field with "{{^...}}"
      // renders it.
      return truth != n.inverted ? RenderList(n.body, row) : Status();
    }
    auto it = data_.find(n.name);
    // A missing name fails even inside a section that would not run, leaving whatever was appended
    // so far in `out`.
    if (it == data_.end()) return fail(n, fmt::format("no value for {}", n.name));
    const TemplateValue& value = it->second;

    if (n.kind == Node::kInsert) {
      if (const int64_t* i = std::get_if<int64_t>(&value)) {
        insert(*i, out_);
      } else if (const auto* s = std::get_if<std::string_view>(&value)) {
        insert(*s, out_);
      } else {
        return fail(n, fmt::format("cannot insert the list {}", n.name));
      }
      return Status();
    }
    // An inverted section never enters a list's rows; its body runs once, with the current row.
    if (n.inverted) return truthy(value) ? Status() : RenderList(n.body, row);
    const TemplateList* list = std::get_if<TemplateList>(&value);
    // A value holds only one alternative, so at most one of these two lines finds a list.
    if (const auto* borrowed = std::get_if<const TemplateList*>(&value)) list = *borrowed;
    if (list != nullptr) {
      for (const TemplateRow& r : *list) {
        // Each row replaces the current row, so inside a nested list section the outer row's
        // fields are no longer visible, and only the top values are.
        if (Status s = RenderList(n.body, &r); !s.ok()) return s;
      }
      return Status();
    }
    // A section on a single top value keeps the current row.
    return truthy(value) ? RenderList(n.body, row) : Status();
  }

  std::string_view name_;
  const TemplateData& data_;
  std::string* out_;
};

}  // namespace

StatusOr<Template> Template::Create(std::string name, std::string_view text) {
  Parser parser(name, text);
  StatusOr<std::vector<Node>> nodes = parser.Parse();
  if (!nodes.ok()) return nodes.status();
  Template t;
  t.name_ = std::move(name);
  // Held as const and shared, so copies of a Template share one tree, which is never changed after
  // this.
  t.nodes_ = std::make_shared<const std::vector<Node>>(std::move(*nodes));
  return t;
}

Status Template::Render(const TemplateData& data, std::string* out) const {
  Renderer renderer(name_, data, out);
  // Rendering starts with no row, so names resolve only against `data`.
  return renderer.RenderList(*nodes_, nullptr);
}

}  // namespace orvanta::web
