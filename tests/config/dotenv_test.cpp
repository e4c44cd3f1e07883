/*
 * Checks ParseDotEnv against a table of file texts. Each result is rendered by dump() as its pairs
 * in order, or as MALFORMED when the parser returns no result.
 */
#include "config/dotenv.h"

#include <gtest/gtest.h>

namespace orvanta::config {
namespace {

// The brackets make leading, trailing and empty values visible. A repeated key stays as two
// separate pairs, so it appears twice.
std::string dump(const std::optional<DotEnvPairs>& pairs) {
  if (!pairs) return "MALFORMED";
  std::string out;
  for (const auto& [k, v] : *pairs) out += k + "=[" + v + "];";
  return out;
}

// The cases cover comments, export prefixes, ":" and spaced "=" separators, both quote styles,
// escapes, and $NAME and ${NAME} expansion from earlier keys, where an unknown name expands to
// nothing. They also cover files in which a single bad statement makes the whole result MALFORMED.
TEST(ParseDotEnv, Table) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"", ""},
      {"A=1\nB=2", "A=[1];B=[2];"},
      {"A=1\r\nB=2\r\n", "A=[1];B=[2];"},
      {"# comment\n  # indented comment\n\nA=1", "A=[1];"},
      {"export A=1\nexport\tB=2", "A=[1];B=[2];"},
      {"A: 1", "A=[1];"},
      {"A = 1", "A=[1];"},
      {"my.key_2=x", "my.key_2=[x];"},
      {"A=   spaced value  \t", "A=[spaced value];"},
      {"A=value # comment", "A=[value];"},
      {"A=a # b # c", "A=[a # b];"},  // the last "#" after a blank counts
      {"A=a#b", "A=[a#b];"},
      {"A= #only comment", "A=[];"},
      {"A=", "A=[];"},
      {"A=\nB=2", "A=[];B=[2];"},
      {"A='single $B \\n'", "A=[single $B \\n];"},
      {"A=\"line\\nfeed\\r\\t\\\"q\\\" \\\\ end\"", "A=[line\nfeed\rt\"q\" \\ end];"},
      {"A=\"ends in backslash\\\"", "MALFORMED"},  // the quote is escaped, so never closed
      {"A=\"multi\nline\"", "A=[multi\nline];"},
      {"A=\"x\" # trailing comment\nB=2", "A=[x];B=[2];"},
      {"A=\"x\" B=y", "A=[x];B=[y];"},
      {"A=1\nB=$A-${A}\nC=\"${B}!\"", "A=[1];B=[1-1];C=[1-1!];"},
      {"B=$UNKNOWN.", "B=[.];"},
      {"A=1\nB=\\$A \\${A}", "A=[1];B=[$A ${A}];"},
      {"A=1\nB=\"\\$A\"", "A=[1];B=[$A];"},
      {"B=$lower $ ${A", "B=[$lower $ ${A];"},
      {"A=1\nA=2", "A=[1];A=[2];"},
      // Malformed statements spoil the whole file.
      {"A=1\nB-C=2", "MALFORMED"},
      {"A=1\nJUSTAKEY", "MALFORMED"},
      {"=value", "MALFORMED"},
      {"A=1\nB=\"never closed", "MALFORMED"},
      {"A='never closed\nB=2", "MALFORMED"},
      {"A=\"x\" junk", "MALFORMED"},
      {"export =1", "MALFORMED"},
  };
  for (const Case& c : cases) EXPECT_EQ(dump(ParseDotEnv(c.text)), c.want) << c.text;
}

}  // namespace
}  // namespace orvanta::config
