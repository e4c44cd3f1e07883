/*
 * Tracks, byte by byte, which HTML context a template's literal text leaves the output in, so that
 * insertion is allowed only where entity escaping suffices. Feed drives step, a state machine over
 * mode_ that also records the tag name, whether it is an end tag, the attribute name and kind, and
 * comment dashes. endOfTag decides whether a tag opens raw text or RCDATA. toText resets every
 * field, and InsertionHere and describe read the resulting state.
 */
#include "web/html_context.h"

#include <fmt/format.h>

#include "common/strings.h"

namespace orvanta::web {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void HtmlContext::Feed(std::string_view s) {
  // step returns the last index it consumed, so the loop's increment moves past multi-byte runs
  // such as "<!--" or "</script".
  for (size_t i = 0; i < s.size(); ++i) i = step(s, i);
}

Status HtmlContext::InsertionHere() const {
  switch (mode_) {
    case Mode::kText:
    case Mode::kRcdata:
      return Status();
    case Mode::kValueDQ:
    case Mode::kValueSQ:
      // Inside a quoted value only plain attributes are accepted; event handlers, style and URL
      // attributes are refused by name.
      if (attrKind_ == AttrKind::kPlain) return Status();
      return Status::InvalidArgument(fmt::format("cannot insert into the attribute {}", attr_));
    default:
      return Status::InvalidArgument("cannot insert here: " + describe());
  }
}

std::string HtmlContext::describe() const {
  switch (mode_) {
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
    case Mode::kRawText:
      return tag_ == "script" ? "in a script" : "in a style sheet";
    default:
      return "here";
  }
}

// Processes s[i] (and maybe a few bytes after it); returns the index of the
// last byte used.
size_t HtmlContext::step(std::string_view s, size_t i) {
  const char c = s[i];
  switch (mode_) {
    case Mode::kText:
      if (c == '<') mode_ = Mode::kTagOpen;
      return i;
    case Mode::kTagOpen:
      if (c == '!') {
        if (s.substr(i + 1, 2) == "--") {
          mode_ = Mode::kComment;
          dashes_ = 0;
          // Returns i + 2 so both dashes are consumed and dashes_ starts at 0 for the comment
          // body.
          return i + 2;
        }
        mode_ = Mode::kDecl;
      } else if (c == '?') {
        mode_ = Mode::kDecl;
      } else if (c == '/') {
        mode_ = Mode::kTagName;
        endTag_ = true;
        tag_.clear();
      } else if (isAlpha(c)) {
        mode_ = Mode::kTagName;
        endTag_ = false;
        tag_.assign(1, lower(c));
      } else {
        // A "<" followed by anything but a letter, "!", "?" or "/" is plain text. The same byte is
        // re-run in text mode, so "a < b" stays in text.
        mode_ = Mode::kText;  // a lone "<"
        return step(s, i);
      }
      return i;
    case Mode::kTagName:
      if (isSpace(c) || c == '/') {
        mode_ = Mode::kInTag;
      } else if (c == '>') {
        endOfTag();
      } else {
        tag_.push_back(lower(c));
      }
      return i;
    case Mode::kInTag:
      if (c == '>') {
        endOfTag();
      } else if (!isSpace(c) && c != '/') {
        mode_ = Mode::kAttrName;
        attr_.assign(1, lower(c));
      }
      return i;
    case Mode::kAttrName:
      if (isSpace(c)) {
        mode_ = Mode::kAfterAttrName;
      } else if (c == '=') {
        beginValue();
      } else if (c == '>') {
        endOfTag();
      } else if (c == '/') {
        mode_ = Mode::kInTag;
      } else {
        attr_.push_back(lower(c));
      }
      return i;
    case Mode::kAfterAttrName:
      if (c == '=') {
        beginValue();
      } else if (c == '>') {
        endOfTag();
      } else if (c == '/') {
        mode_ = Mode::kInTag;
      } else if (!isSpace(c)) {
        mode_ = Mode::kAttrName;
        attr_.assign(1, lower(c));
      }
      return i;
    case Mode::kBeforeValue:
      if (c == '"') {
        mode_ = Mode::kValueDQ;
      } else if (c == '\'') {
        mode_ = Mode::kValueSQ;
      } else if (c == '>') {
        endOfTag();
      } else if (!isSpace(c)) {
        mode_ = Mode::kValueUnquoted;
      }
      return i;
    case Mode::kValueDQ:
      if (c == '"') mode_ = Mode::kInTag;
      return i;
    case Mode::kValueSQ:
      if (c == '\'') mode_ = Mode::kInTag;
      return i;
    case Mode::kValueUnquoted:
      if (isSpace(c)) mode_ = Mode::kInTag;
      if (c == '>') endOfTag();
      return i;
    case Mode::kComment:
      // dashes_ counts consecutive "-", so "-->" and "--->" both close the comment, while "- ->"
      // does not.
      if (c == '>' && dashes_ >= 2) {
        toText();
        return i;
      }
      dashes_ = c == '-' ? dashes_ + 1 : 0;
      return i;
    case Mode::kDecl:
      if (c == '>') toText();
      return i;
    case Mode::kRawText:
    case Mode::kRcdata:
      // On a matching end tag, the index of the name's last byte is returned: for "</script" at i
      // that is i + 7, and the next byte is read in tag-name mode.
      if (c == '<' && closesRawText(s, i)) return i + 1 + tag_.size();
      return i;
  }
  return i;
}

void HtmlContext::beginValue() {
  mode_ = Mode::kBeforeValue;
  static constexpr std::string_view kUrlAttrs[] = {
      "href",   "src",        "action",   "formaction", "cite",   "data",
      "poster", "background", "longdesc", "usemap",     "srcset", "xlink:href",
      "ping",   "manifest",   "codebase", "icon",       "srcdoc", "content"};
  attrKind_ = AttrKind::kPlain;
  // Any name starting with "on", such as onclick, counts as an event handler.
  if (attr_.substr(0, 2) == "on") {
    attrKind_ = AttrKind::kScript;
  } else if (attr_ == "style") {
    attrKind_ = AttrKind::kStyle;
  } else {
    for (std::string_view u : kUrlAttrs) {
      if (attr_ == u) attrKind_ = AttrKind::kUrl;
    }
  }
}

// Back in element text nothing of the tag matters any more; forgetting it
// lets two paths that both end in text compare equal.
void HtmlContext::toText() { *this = HtmlContext(); }

void HtmlContext::endOfTag() {
  // Only start tags of script and style open raw text, and only those of textarea and title open
  // RCDATA. Every other tag, and any end tag, returns to text with all fields cleared.
  const bool raw = !endTag_ && (tag_ == "script" || tag_ == "style");
  const bool rcdata = !endTag_ && (tag_ == "textarea" || tag_ == "title");
  if (!raw && !rcdata) return toText();
  mode_ = raw ? Mode::kRawText : Mode::kRcdata;
  // tag_ is kept so the end tag can be recognised; the attribute state is cleared so contexts
  // compare equal.
  attr_.clear();
  attrKind_ = AttrKind::kPlain;
}

// At "<" inside a raw-text element: true when "</" and the element's name
// follow, which ends the element whatever its content was.
bool HtmlContext::closesRawText(std::string_view s, size_t i) {
  std::string_view rest = s.substr(i);
  // Needs "</" plus the whole name; the name is compared ignoring case, so "</SCRIPT>" also closes
  // a script.
  if (rest.size() < tag_.size() + 2 || rest[1] != '/') return false;
  if (!EqualsIgnoreCase(rest.substr(2, tag_.size()), tag_)) return false;
  // A byte after the name must be whitespace, "/" or ">", so "</scripts" does not close. At the
  // end of s, the name alone is enough.
  if (rest.size() > tag_.size() + 2) {
    char after = rest[tag_.size() + 2];
    if (!isSpace(after) && after != '/' && after != '>') return false;
  }
  mode_ = Mode::kTagName;
  endTag_ = true;
  return true;
}

}  // namespace orvanta::web
