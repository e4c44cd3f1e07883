/*
 * Checks the HTML template engine. Template::Create parses the text and refuses, naming the
 * template and line, any insertion in a place it cannot escape for. Render then fills the template
 * from a TemplateData map, escaping each value for where it lands. Data supplies shared values: a
 * string full of markup, invalid UTF-8, a U+2028 string, zero, an empty string, a list of rows and
 * an empty list. Render folds parse and render errors into strings, so each case is one
 * comparison. The last test renders the compiled-in dashboard page with hostile text in every
 * string field.
 */
#include "web/template.h"

#include <gtest/gtest.h>

namespace orvanta::web {
namespace {

const TemplateData& Data() {
  // Built once on first call and never destroyed. Its string_views point at literals, so they stay
  // valid for the whole run.
  static const TemplateData* data = new TemplateData{
      {"Name", std::string_view("<b>\"x\" & 'y'</b>")},
      {"N", int64_t{-5}},
      {"Zero", int64_t{0}},
      {"Empty", std::string_view("")},
      {"Bad", std::string_view("a\xE9z")},
      {"Sep", std::string_view("l\xE2\x80\xA8p")},
      {"Rows", TemplateList{{{{"Host", std::string_view("a<")}, {"Sev", int64_t{3}}}},
                            {{{"Host", std::string_view("b")}, {"Sev", int64_t{0}}}}}},
      {"None", TemplateList{}},
  };
  return *data;
}

// The rendered text, or "parse: <error>" / "render: <error>".
std::string Render(const std::string& text) {
  StatusOr<Template> t = Template::Create("t", text);
  if (!t.ok()) return "parse: " + t.message();
  std::string out;
  if (Status s = t->Render(Data(), &out); !s.ok()) return "render: " + s.message();
  return out;
}

// < and > become named entities, & becomes &amp;, and both quote marks become numeric entities.
constexpr const char* kNameHtml = "&lt;b&gt;&#34;x&#34; &amp; &#39;y&#39;&lt;/b&gt;";

// Numbers print plainly. The invalid byte becomes the UTF-8 bytes of U+FFFD, while U+2028 passes
// through unlike in JSON. A section over a list repeats once per row and still sees top-level
// values like N. An empty string, zero and an empty list count as false, and {{^…}} renders only
// when the value is false.
TEST(Template, EscapesForWhereTheValueLands) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"<p>{{Name}}</p>", std::string("<p>") + kNameHtml + "</p>"},
      {"<input value=\"{{ Name }}\">", std::string("<input value=\"") + kNameHtml + "\">"},
      {"<input data-x = '{{Name}}' >", std::string("<input data-x = '") + kNameHtml + "' >"},
      {"<textarea>{{Name}}</textarea>", std::string("<textarea>") + kNameHtml + "</textarea>"},
      {"<!-- c --><p title=\"{{Name}}\">",
       std::string("<!-- c --><p title=\"") + kNameHtml + "\">"},
      {"<p>{{N}} {{Bad}}{{Sep}}</p>", "<p>-5 a\xEF\xBF\xBDzl\xE2\x80\xA8p</p>"},
      // A script ends at its end tag whatever its content.
      {"<script>var a = \"</script><p>{{Name}}</p>",
       std::string("<script>var a = \"</script><p>") + kNameHtml + "</p>"},
      // Sections: rows, with the top values still in reach; conditions.
      {"{{#Rows}}<td data-h=\"{{Host}}\">{{Host}}:{{Sev}}</td>{{/Rows}}",
       "<td data-h=\"a&lt;\">a&lt;:3</td><td data-h=\"b\">b:0</td>"},
      {"{{#Rows}}{{N}}{{/Rows}}{{#None}}x{{/None}}", "-5-5"},
      {"{{#Empty}}yes{{/Empty}}{{^Empty}}no{{/Empty}}{{#Zero}}yes{{/Zero}}{{^Zero}}no{{/Zero}}",
       "nono"},
      {"{{#N}}n{{/N}}{{^None}}none{{/None}}{{^Rows}}rows{{/Rows}}", "nnone"},
      {"{{#Rows}}{{#Sev}}<b>{{Host}}</b>{{/Sev}}{{^Sev}}<i>{{Host}}</i>{{/Sev}}{{/Rows}}",
       "<b>a&lt;</b><i>b</i>"},
      {"{{! a comment }}x{{!}}", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(c.text), c.want) << c.text;
}

TEST(Template, RefusesUnsafePlacesAndBrokenTemplates) {
  // The cases refuse insertion into URL, event and style attributes, unquoted attributes, tag
  // names, comments, style and script bodies, and raw {{{ }}} or {{& }} output. A section must not
  // leave a script or attribute open at its end. Unbalanced sections, empty, dotted or hyphenated
  // names, and unclosed braces are refused.
  const char* cases[] = {
      "<a href=\"{{Name}}\">",
      "<a onclick=\"{{Name}}\">",
      "<p style=\"{{Name}}\">",
      "<p title={{Name}}>",
      "<{{Name}}>",
      "<p {{Name}}>",
      "<!-- {{Name}} -->",
      "<style>{{Name}}</style>",
      "<script>var s = \"{{Name}}\";</script>",
      "<script>var n = {{N}};</script>",
      "<SCRIPT type=module>var s = `${a} {{Name}}`;</script>",
      "{{{Name}}}",
      "{{&Name}}",
      "{{#N}}<script>{{/N}}",
      "{{#Rows}}<p title=\"{{/Rows}}",
      "{{#Rows}}",
      "{{#Rows}}x{{/None}}",
      "{{/Rows}}",
      "{{}}",
      "{{.Name}}",
      "{{A-B}}",
      "{{Name",
  };
  for (const char* text : cases) {
    std::string got = Render(text);
    // Only the prefix is compared, so any wording passes as long as it is a parse error from the
    // template code.
    EXPECT_EQ(got.substr(0, 13), "parse: templa") << text << " -> " << got;
  }
  EXPECT_EQ(Render("a\nb\n<a href=\"{{Name}}\">"),
            "parse: template: t:3: cannot insert into the attribute href");
  EXPECT_EQ(Render("<script>\n'{{Name}}'</script>"),
            "parse: template: t:2: cannot insert here: in a script");
}

TEST(Template, RenderErrorsNameTheValue) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"x\n{{Missing}}", "render: template: t:2: no value for Missing"},
      {"{{Rows}}", "render: template: t:1: cannot insert the list Rows"},
      {"{{#Rows}}{{Nope}}{{/Rows}}", "render: template: t:1: no value for Nope"},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace orvanta::web

// The dashboard page compiled into the program.
extern const std::string_view kIndexPage;

namespace orvanta::web {
namespace {

TEST(Template, TheBuiltInPageParsesAndEscapesItsValues) {
  StatusOr<Template> page = Template::Create("index.html", kIndexPage);
  ASSERT_TRUE(page.ok()) << page.message();
  const std::string hostile = "<img src=x onerror=alert(1)>\"'";
  // The rows view hostile, which outlives data and out, so the string_views stay valid through
  // Render.
  TemplateList rows = {{{{"ID", std::string_view("")},
                         {"Timestamp", std::string_view("2025-03-01T08:15:30Z")},
                         {"Facility", int64_t{4}},
                         {"Severity", int64_t{3}},
                         {"Hostname", std::string_view(hostile)},
                         {"Tag", std::string_view(hostile)},
                         {"Message", std::string_view(hostile)}}}};
  TemplateData data = {{"TotalLogs", int64_t{1234}},
                       {"AlertsSent", int64_t{0}},
                       {"RecentLogs", rows},
                       {"BotToken", std::string_view(hostile)},
                       {"BotState", std::string_view(hostile)},
                       {"BotText", std::string_view(hostile)},
                       {"BotDetail", std::string_view(hostile)}};
  std::string out;
  Status s = page->Render(data, &out);
  ASSERT_TRUE(s.ok()) << s.message();
  // No raw "<img" may survive anywhere on the page, and the escaped form must appear at least
  // once.
  EXPECT_EQ(out.find("<img"), std::string::npos);
  EXPECT_NE(out.find("&lt;img src=x onerror=alert(1)&gt;&#34;&#39;"), std::string::npos);
  EXPECT_NE(out.find("1234"), std::string::npos);
}

}  // namespace
}  // namespace orvanta::web
