// HtmlContext: where a place in an HTML text stands, as far as the page
// template needs to know it (internal to the template).
//
// It follows the text through tags, attributes, comments and the raw text
// of script and style elements, enough to tell the two places where an
// inserted value can be escaped safely with HTML entities (element text,
// including that of textarea and title, and quoted values of attributes that
// are neither event handlers, style nor URLs) from every other place. Script
// and style content is skipped whole up to its end tag, which is where the
// browser ends it too, whatever the script's own syntax.
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"

namespace orvanta::web {

class HtmlContext {
 public:
  // Advances over the literal text `s`.
  void Feed(std::string_view s);

  // OK when a value inserted here is safe once HTML-escaped; otherwise the
  // reason, such as "cannot insert into the attribute href" or "cannot
  // insert here: in a script".
  Status InsertionHere() const;

  // Two paths through a text end in the same context: a section of the
  // template may run any number of times only when its body leaves the
  // context as it found it.
  bool operator==(const HtmlContext&) const = default;

 private:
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
    kRawText,  // script or style: nothing may be inserted
    kRcdata,   // textarea or title: text, escaped like element text
  };
  enum class AttrKind { kPlain, kScript, kStyle, kUrl };

  size_t step(std::string_view s, size_t i);
  void beginValue();
  void toText();
  void endOfTag();
  bool closesRawText(std::string_view s, size_t i);
  std::string describe() const;

  Mode mode_ = Mode::kText;
  std::string tag_;  // lower-cased name of the tag being read, or of the raw-text element
  bool endTag_ = false;
  std::string attr_;  // lower-cased name of the attribute being read
  AttrKind attrKind_ = AttrKind::kPlain;
  int dashes_ = 0;  // "-" just seen in a comment
};

}  // namespace orvanta::web
