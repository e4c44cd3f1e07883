// Template: the page renderer. An HTML template with "{{" and "}}" as
// delimiters whose every inserted value is HTML-escaped, so that no stored
// or received value can become markup.
//
// Tags:
//   {{Name}}                 insert the value Name
//   {{#Name}}...{{/Name}}    a list: the body once per row, in which a name
//                            is the row's field when the row has one, else
//                            the top value; a single value: the body once
//                            when the value is true (not 0, not "")
//   {{^Name}}...{{/Name}}    the body once when Name is false or an empty list
//   {{! comment }}
// White space inside the braces is ignored. There is no unescaped insertion.
//
// A value may stand only in element text (textarea and title included) and
// in quoted values of attributes that are not event handlers, style or URLs,
// where HTML entities make any text safe (see HtmlContext). An insertion
// anywhere else (script or style content, unquoted or event-handler, style
// and URL attributes, comments, tag names) is refused when the template is
// parsed, as is a section whose body ends in another context than it began.
// Bytes that are not valid UTF-8 come out as U+FFFD.
//
// A parsed Template is immutable and may be rendered from many threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/status.h"

namespace orvanta::web {

// Values are views: whatever they point at must outlive the rendering.
using TemplateScalar = std::variant<int64_t, std::string_view>;

struct TemplateRow {
  std::vector<std::pair<std::string_view, TemplateScalar>> fields;
};
using TemplateList = std::vector<TemplateRow>;

// A list is held by value, or borrowed when the caller keeps one ready.
using TemplateValue = std::variant<int64_t, std::string_view, TemplateList, const TemplateList*>;
using TemplateData = std::map<std::string, TemplateValue, std::less<>>;

class Template {
 public:
  // Parses `text`, a template named `name` in error texts
  // ("template: <name>:<line>: ...", kInvalidArgument).
  static StatusOr<Template> Create(std::string name, std::string_view text);

  // Appends the page made from `data` to `out`. On an error (a missing
  // value, a list where a single value belongs) `out` holds a partial page.
  Status Render(const TemplateData& data, std::string* out) const;

  struct Node;  // the parsed form, defined in template.cpp

 private:
  std::string name_;
  std::shared_ptr<const std::vector<Node>> nodes_;
};

}  // namespace orvanta::web
