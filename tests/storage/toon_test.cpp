/*
 * Tests the storage's text format, which writes and reads four record kinds: rules, contacts, host
 * aliases and bot settings. Each list encoder writes a header `[N]{field,...}:` followed by rows
 * indented two spaces. The settings encoder writes a single `token: value` line. Decoders parse
 * that text and bind each cell to a record field by column name. The cases pin down which strings
 * get quoted, how large integers are written, which inputs are refused and with what exact
 * message, and a seeded random round trip checks that decoding undoes encoding.
 */
#include "storage/toon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "storage/dumps.h"

namespace orvanta::storage {
namespace {

using orvanta::testing::dump;

// The bare or quoted form of one text, as the settings line shows it.
std::string encodedText(const std::string& text) {
  // Encodes a settings record whose only value is `text`. substr(7) drops the 7 characters of
  // "token: ", so "token: \"\"" yields "\"\"".
  StatusOr<std::string> out = EncodeBotSettings({text});
  // A failed encode is returned as "ERROR: " plus the message, so it shows up as an ordinary
  // mismatch and the test does not dereference an error.
  return out.ok() ? out->substr(7) : "ERROR: " + out.message();
}

// Quoted cases cover text that would otherwise read back as something else or break a row. That
// means empty text, leading or trailing white space (including non-ASCII spaces), the literals
// true/false/null, anything shaped like a number, a leading zero as in 007, a colon, comma,
// bracket, brace or leading hyphen, and quotes, backslashes and line breaks. The bare cases are
// near misses that stay text as written, such as "True", "1.5.6", "+1", ".5" and "1e".
TEST(ToonEncode, QuotesOnlyWhatWouldReadBackDifferently) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      // Quoted.
      {"", R"("")"},
      {" x", R"(" x")"},
      {"x\t", R"("x\t")"},
      {"\u00a0x", "\"\u00a0x\""},  // Unicode white space counts
      {"x\u3000", "\"x\u3000\""},
      {"true", R"("true")"},
      {"false", R"("false")"},
      {"null", R"("null")"},
      {"12", R"("12")"},
      {"0", R"("0")"},
      {"1.5", R"("1.5")"},
      {"-3", R"("-3")"},
      {"1e9", R"("1e9")"},
      {"2E-7", R"("2E-7")"},
      {"007", R"("007")"},
      {"05.5x", R"("05.5x")"},
      {"a:b", R"("a:b")"},
      {"a,b", R"("a,b")"},
      {"[x]", R"("[x]")"},
      {"{x}", R"("{x}")"},
      {"-", R"("-")"},
      {"-x", R"("-x")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\s+b", R"("a\\s+b")"},
      {"two\nlines", R"("two\nlines")"},
      {"cr\rhere", R"("cr\rhere")"},
      // Bare.
      {"x y", "x y"},
      {"1.5.6", "1.5.6"},
      {"10.0.0.1", "10.0.0.1"},
      {"True", "True"},
      {"a|b", "a|b"},
      {"0x", "0x"},
      {"+1", "+1"},
      {".5", ".5"},
      {"1e", "1e"},
      {"a-b", "a-b"},
      {"#note's (a*b)+c? 50% /x", "#note's (a*b)+c? 50% /x"},
      {"ünïcödé €", "ünïcödé €"},
      {"del\x7f", "del\x7f"},
  };
  // Streaming c.text makes a failing case name its own input.
  for (const Case& c : cases) EXPECT_EQ(encodedText(c.text), c.want) << c.text;
}

// List files have no trailing newline. A backslash in a pattern is doubled inside quotes, so `\s`
// becomes `\\s`. A colon forces quoting, which is why "fe80::1" and the tokens are quoted while
// dotted addresses stay bare.
TEST(ToonEncode, WholeFiles) {
  EXPECT_EQ(
      *EncodeRules(
          {{"link down", -12345}, {"%LINK-3-UPDOWN: .*", -12345}, {"temp(erature)?\\s+high", 987}}),
      "[3]{pattern,contact_id}:\n"
      "  link down,-12345\n"
      "  \"%LINK-3-UPDOWN: .*\",-12345\n"
      "  \"temp(erature)?\\\\s+high\",987");
  EXPECT_EQ(*EncodeContacts({{"Network Team", -12345, ""}, {"On-call, night shift", 987, ""}}),
            "[2]{name,chat_id,token}:\n"
            "  Network Team,-12345,\"\"\n"
            "  \"On-call, night shift\",987,\"\"");
  EXPECT_EQ(*EncodeContacts({{"Ops", 5, "123456:ABC-def"}}),
            "[1]{name,chat_id,token}:\n  Ops,5,\"123456:ABC-def\"");
  EXPECT_EQ(*EncodeAliases({{"192.168.1.1", "core-router"},
                            {"10.20.0.5", "dc1, rack 4"},
                            {"fe80::1", "lab-switch"}}),
            "[3]{ip,alias}:\n"
            "  192.168.1.1,core-router\n"
            "  10.20.0.5,\"dc1, rack 4\"\n"
            "  \"fe80::1\",lab-switch");
  // An empty list writes only "[0]:", with no field list, whatever the record kind.
  EXPECT_EQ(*EncodeRules({}), "[0]:");
  EXPECT_EQ(*EncodeContacts({}), "[0]:");
  EXPECT_EQ(*EncodeAliases({}), "[0]:");
  // The token is always quoted here, even when empty.
  EXPECT_EQ(*EncodeBotSettings({""}), "token: \"\"");
  EXPECT_EQ(*EncodeBotSettings({"123:ABC"}), "token: \"123:ABC\"");
}

// A rule's optional columns appear only when some rule sets them, in a
// fixed order, and read back to the same rules and the same text; columns
// that no field takes are named for the storage's refusal.
TEST(ToonEncode, OptionalRuleColumnsOnlyWhenUsed) {
  // Three rules: one with defaults only, one with a mute time, and one with a host filter that is
  // disabled.
  Rule plain{"link down", 5};
  Rule muted{"bgp", -7};
  muted.MuteUntil = "2999-01-01T08:00:00Z";
  Rule host{"x", 1};
  host.Host = "^core-";
  host.Enabled = false;
  const std::string text = *EncodeRules({plain, muted, host});
  // Once any rule sets an optional field, that column appears on every row, and rows that leave it
  // unset show the default ("" or true). The column order stays host, enabled, mute_until even
  // though the muted rule comes before the host rule.
  EXPECT_EQ(text,
            "[3]{pattern,contact_id,host,enabled,mute_until}:\n"
            "  link down,5,\"\",true,\"\"\n"
            "  bgp,-7,\"\",true,\"2999-01-01T08:00:00Z\"\n"
            "  x,1,^core-,false,\"\"");
  // Decoding and then re-encoding must give the same rules and byte-identical text, so the
  // defaults written into the cells must read back as defaults.
  StatusOr<std::vector<Rule>> back = DecodeRules(text);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(*back, (std::vector<Rule>{plain, muted, host}));
  EXPECT_EQ(*EncodeRules(*back), text);

  // A silence rule brings the kind and silent_minutes columns. Host, enabled and mute_until are
  // absent because no rule here sets them.
  Rule silence{"core quiet", 5};
  silence.Kind = Rule::kSilenceKind;
  silence.SilentMinutes = 15;
  EXPECT_EQ(*EncodeRules({silence}),
            "[1]{pattern,contact_id,kind,silent_minutes}:\n  core quiet,5,silence,15");
  EXPECT_EQ(*DecodeRules(*EncodeRules({silence})), std::vector<Rule>{silence});

  // UnknownRuleColumns returns the header names that no Rule field takes, in header order. Known
  // names such as pattern and contact_id are left out, and the writer's own output yields none.
  EXPECT_TRUE(UnknownRuleColumns(text).empty());
  EXPECT_EQ(UnknownRuleColumns("[1]{pattern,owner,contact_id,escalate}:\n  a,me,1,2"),
            (std::vector<std::string>{"owner", "escalate"}));
}

// The bound 9007199254740991 is 2^53 − 1, the largest integer a double holds exactly. Values up to
// that magnitude are written bare, while one step beyond, and both int64 extremes, are written as
// quoted text.
TEST(ToonEncode, IntegersBeyondDoublePrecisionBecomeQuotedText) {
  struct Case {
    int64_t id;
    std::string cell;
  } cases[] = {
      {0, "0"},
      {9007199254740991, "9007199254740991"},
      {-9007199254740991, "-9007199254740991"},
      {9007199254740992, "\"9007199254740992\""},
      {-9007199254740992, "\"-9007199254740992\""},
      {INT64_MIN, "\"-9223372036854775808\""},
      {INT64_MAX, "\"9223372036854775807\""},
  };
  for (const Case& c : cases) {
    StatusOr<std::string> text = EncodeContacts({{"n", c.id, ""}});
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "[1]{name,chat_id,token}:\n  n," + c.cell + ",\"\"") << c.id;
    // Quoted digits are text, which an integer column refuses.
    bool safe = c.id >= -9007199254740991 && c.id <= 9007199254740991;
    EXPECT_EQ(dump(DecodeContacts(*text)),
              safe ? "n=" + std::to_string(c.id) + "="
                   : "ERROR: index 0: chat_id: toon: cannot assign string to int");
  }
}

// A control character with no escape form (U+0007, U+0000, U+001B and U+001F here) fails the whole
// encode, even when earlier records are fine. The message names the code point in U+XXXX form.
TEST(ToonEncode, RefusesControlCharacters) {
  EXPECT_EQ(EncodeRules({{"ok", 1}, {"bell\a", 2}}).message(),
            "toon: unsupported control character U+0007 in string");
  // The explicit length 3 keeps the NUL inside the string; built from a C string alone, the token
  // would end before it.
  EXPECT_EQ(EncodeContacts({{"n", 1, std::string("t\0k", 3)}}).message(),
            "toon: unsupported control character U+0000 in string");
  EXPECT_EQ(EncodeAliases({{"10.0.0.1", "esc\x1b"}}).message(),
            "toon: unsupported control character U+001B in string");
  EXPECT_EQ(EncodeBotSettings({"x\x1f"}).message(),
            "toon: unsupported control character U+001F in string");
}

// The decoder accepts trailing newlines, CRLF line ends, and blank lines before the header or
// after the rows. Columns may come in any order, unknown columns are ignored, and a quoted key is
// accepted. A missing column leaves the field's default of 0. Numbers such as 5.0, -0, 1e3 and an
// underflowing 1e-400 all bind as integers. `[#2|]` and `[1\t]` choose '|' or tab as the
// delimiter, after which commas are plain text.
TEST(ToonDecode, AcceptsEveryWellFormedLayout) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"[2]{pattern,contact_id}:\n  link down,-12345\n  \"temp(erature)?\\\\s+high\",987",
       "link down=-12345;temp(erature)?\\s+high=987"},
      {"[1]{pattern,contact_id}:\n  a,1\n", "a=1"},
      {"[2]{pattern,contact_id}:\r\n  a,1\r\n  b,2\r\n", "a=1;b=2"},
      {"[1]{pattern,contact_id}:\n  a,1\n\n  \n", "a=1"},
      {"\n  \n[1]{pattern,contact_id}:\n  a,1", "a=1"},
      {"[1]{contact_id,pattern}:\n  7,x", "x=7"},
      {"[1]{pattern,extra,contact_id}:\n  x,true,7", "x=7"},
      {"[1]{\"pattern\",contact_id}:\n  x,7", "x=7"},
      {"[1]{pattern}:\n  x", "x=0"},
      {"[1]{pattern,contact_id}:\n  a,5.0", "a=5"},
      {"[1]{pattern,contact_id}:\n  a,-0", "a=0"},
      {"[1]{pattern,contact_id}:\n  a,1e3", "a=1000"},
      {"[1]{pattern,contact_id}:\n  a,1e-400", "a=0"},
      {"[1]{pattern,contact_id}:\n  \"q\\\"\\\\\\n\\r\\t\",1", "q\"\\\n\r\t=1"},
      {"[1]{pattern,contact_id}:\n  a b ,1  ", "a b =1"},
      {"[1]{pattern,contact_id}:\n  ,1", "=1"},
      {"[1]{pattern,contact_id}:\n  007,1", "007=1"},  // a leading zero makes text
      {"[#2|]{pattern|contact_id}:\n  a,b|1\n  c|2", "a,b=1;c=2"},
      {"[1\t]{pattern\tcontact_id}:\n  a,b\t1", "a,b=1"},
      // The rows end at a line with a colon or at the header's level; the
      // rest of the file is not read.
      {"[1]{pattern,contact_id}:\n  a,1\n  more: x", "a=1"},
      {"[1]{pattern,contact_id}:\n  a,1\nnot: [read\n    at all,", "a=1"},
      {"[0]:", ""},
      {"[0]:\n", ""},
      {"[0]{pattern,contact_id}:", ""},
  };
  // dump shows each decoded rule as pattern=contact_id, joined by ';', or "ERROR: " and the
  // message.
  for (const Case& c : cases) EXPECT_EQ(dump(DecodeRules(c.text)), c.want) << c.text;

  // With no token column, the token stays empty, so each entry ends in '='.
  EXPECT_EQ(dump(DecodeContacts("[2]{name,chat_id}:\n  a,1\n  b,2")), "a=1=;b=2=");
  EXPECT_EQ(dump(DecodeContacts("[1]{token,name,chat_id}:\n  \"1:x\",\"On-call, night\",-5")),
            "On-call, night=-5=1:x");
}

// Only a top-level token key counts. A missing key gives an empty token, a later duplicate wins,
// and nested blocks are skipped. Values that are not strings are refused by type name; "token:"
// with nothing after it opens an empty object. Parse errors carry a 1-based line number.
TEST(ToonDecode, Settings) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"token: \"\"", "token="},
      {"token: \"123:ABC\"", "token=123:ABC"},
      {"token: \"123:ABC\"\n", "token=123:ABC"},
      {"token: bare-value", "token=bare-value"},
      {"token:   spaced  ", "token=spaced"},
      {"", "token="},
      {"\n  \n", "token="},
      {"other: 1", "token="},
      {"token: a\ntoken: b", "token=b"},
      {"nested:\n  deeper: 1\n  list[2]: a,b\ntoken: t", "token=t"},
      {"\"token\": \"q\"", "token=q"},
      {"token: null", "ERROR: token: toon: cannot assign null to string"},
      {"token: 123", "ERROR: token: toon: cannot assign number to string"},
      {"token: true", "ERROR: token: toon: cannot assign bool to string"},
      {"token:\n  a: b", "ERROR: token: toon: cannot assign object to string"},
      {"token:", "ERROR: token: toon: cannot assign object to string"},
      {"token[1]: a", "ERROR: token: toon: cannot assign array to string"},
      {"just text", "ERROR: toon: expected object for struct, got string"},
      {"[1]: a", "ERROR: toon: expected object for struct, got array"},
      {"token\nother", "ERROR: line 1: missing colon after key"},
      {"token: a\n  b: c", "ERROR: line 2: unexpected indentation"},
      {"token: \"abc\\\"", "ERROR: line 1: unterminated escape sequence"},
      {"token: \"abc", "ERROR: line 1: invalid quoted string"},
      {"token: \"a\"b\"", "ERROR: line 1: invalid quoted string"},
      {"token: \"a\\qb\"", "ERROR: line 1: invalid escape sequence \\q"},
      {"token: \"a\\éb\"", "ERROR: line 1: invalid escape sequence \\é"},
  };
  // Every case goes through dump, so the successes and the exact error texts are compared the same
  // way.
  for (const Case& c : cases) EXPECT_EQ(dump(DecodeBotSettings(c.text)), c.want) << c.text;
}

TEST(ToonDecode, RefusesBrokenFilesWithExactTexts) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      // Document shape.
      {"", "toon: expected array for slice, got object"},
      {"\n\n", "toon: expected array for slice, got object"},
      {"pattern: a", "toon: expected array for slice, got object"},
      {"hello", "toon: expected array for slice, got string"},
      {"42", "toon: expected array for slice, got number"},
      {"[2]: a,b", "index 0: toon: expected object for struct, got string"},
      {"\xEF\xBB\xBF[1]{pattern,contact_id}:\n  a,1", "line 1: invalid unquoted key \"\\ufeff\""},
      // Indentation and layout.
      {"[1]{pattern,contact_id}:\n\ta,1",
       "line 2: tabs are not allowed in indentation (strict mode)"},
      {"[1]{pattern,contact_id}:\n  \ta,1",
       "line 2: tabs are not allowed in indentation (strict mode)"},
      {"[1]{pattern,contact_id}:\n   a,1", "line 2: indentation must be a multiple of 2 spaces"},
      {"[1]{pattern,contact_id}:\n  a,1\n more: x",
       "line 3: indentation must be a multiple of 2 spaces"},
      {"[1]{pattern,contact_id}:\n    a,1", "line 2: invalid indentation for tabular row"},
      {"[2]{pattern,contact_id}:\n  a,1\n\n  b,2", "line 3: blank line inside tabular array"},
      {"[2]{pattern,contact_id}:\n  a,1\n  \n  b,2", "line 3: blank line inside tabular array"},
      {"[3]{pattern,contact_id}:\n  a,1\n  b,2",
       "line 3: tabular length mismatch; expected 3 rows"},
      {"[3]{pattern,contact_id}:\n  a,1\n  b,2\n\n",
       "line 3: tabular length mismatch; expected 3 rows"},
      {"[1]{pattern,contact_id}:", "line 1: tabular length mismatch; expected 1 rows"},
      {"[3]{pattern,contact_id}:\n  a,1\n  b,2\n  c,3\n  d,4",
       "line 5: too many tabular rows (expected 3)"},
      {"[0]{pattern,contact_id}:\n  a,1", "line 2: too many tabular rows (expected 0)"},
      {"[1]{pattern,contact_id}:\n  a", "line 2: tabular row width mismatch"},
      {"[1]{pattern,contact_id}:\n  a,1,2", "line 2: tabular row width mismatch"},
      {"[1]{pattern,contact_id}:\n  \"a,1", "line 2: unterminated string in delimited values"},
      {"[1]{pattern,contact_id}:\n  \"a\\\",1", "line 2: unterminated string in delimited values"},
      {"[1]{pattern,contact_id}:\n  \"a\\x\",1", "line 2: invalid escape sequence \\x"},
      {"[1]{pattern,contact_id}:\n  \"a\"b,1", "line 2: invalid quoted string"},
      {"[1]{pattern,contact_id}:\n  a,1e400", "line 2: number out of range: 1e400"},
      {"[2]: a", "line 1: inline array length mismatch; expected 2 values"},
      // Lists of "- " items, which the writer never produces, are not read.
      {"[2]:\n  - pattern: a\n    contact_id: 1\n  - contact_id: 2\n    pattern: b",
       "line 1: inline array length mismatch; expected 2 values"},
      // Headers.
      {"[1{pattern,contact_id}:\n  a,1", "line 1: missing closing bracket in array header"},
      {"[1]x:\n  a,1", "line 1: invalid field segment in array header"},
      {"[1]{pattern,contact_id:\n  a,1", "line 1: invalid field segment in array header"},
      {"[1]{pattern,contact_id} :\n  a,1", "line 1: invalid field segment in array header"},
      {"[]{pattern,contact_id}:", "line 1: missing array length"},
      {"[#]{pattern,contact_id}:", "line 1: missing array length"},
      {"[|]{pattern|contact_id}:", "line 1: missing digits in array length"},
      {"[3;]{pattern,contact_id}:", "line 1: invalid delimiter symbol ';'"},
      {"[x]{pattern,contact_id}:", "line 1: invalid delimiter symbol 'x'"},
      {"[1]{pattern,1x}:\n  a,1", "line 1: invalid unquoted key \"1x\""},
      {"[1]{pattern,con tact}:\n  a,1", "line 1: invalid unquoted key \"con tact\""},
      {"[1]{pattern,}:\n  a,1", "line 1: empty key"},
      // Binding.
      {"[1]{pattern,contact_id}:\n  a,1.5",
       "index 0: contact_id: toon: cannot assign non-integer 1.5 to int64"},
      {"[2]{pattern,contact_id}:\n  a,1\n  b,5.5",
       "index 1: contact_id: toon: cannot assign non-integer 5.5 to int64"},
      {"[1]{pattern,contact_id}:\n  a,0.00001",
       "index 0: contact_id: toon: cannot assign non-integer 1e-05 to int64"},
      {"[1]{pattern,contact_id}:\n  a, 5",
       "index 0: contact_id: toon: cannot assign string to int"},
      {"[1]{pattern,contact_id}:\n  a,\"5\"",
       "index 0: contact_id: toon: cannot assign string to int"},
      {"[1]{pattern,contact_id}:\n  a,", "index 0: contact_id: toon: cannot assign string to int"},
      {"[1]{pattern,contact_id}:\n  a,null",
       "index 0: contact_id: toon: cannot assign null to int"},
      {"[1]{pattern,contact_id}:\n  a,1e30",
       "index 0: contact_id: toon: cannot assign out-of-range 1e+30 to int64"},
      {"[1]{pattern,contact_id}:\n  true,1",
       "index 0: pattern: toon: cannot assign bool to string"},
      {"[1]{pattern,contact_id}:\n  12,1",
       "index 0: pattern: toon: cannot assign number to string"},
  };
  // Each case is refused, and the message after "ERROR: " must match exactly.
  for (const Case& c : cases) EXPECT_EQ(dump(DecodeRules(c.text)), "ERROR: " + c.error) << c.text;
}

// Random texts over an alphabet rich in everything the quoting rules care
// about, and integers across the whole safe range.
class RecordGenerator {
 public:
  // A fixed seed makes each run repeat the same records, so a failure reported with its seed can
  // be reproduced.
  explicit RecordGenerator(uint32_t seed) : rng_(seed) {}

  // Joins 0 to 8 pieces (both bounds inclusive), so empty text occurs. Multi-character pieces such
  // as "true", "007" and "1e9" drawn alone produce whole strings that must be quoted. The only
  // control characters among the pieces are tab, newline and carriage return, which the writer
  // escapes.
  std::string Text() {
    static const std::vector<std::string> kPieces = {
        "a",  "Z", "0",      "7",      "-",    "+",    ".",     "e",   "E",   ",",  ":",   "\"",
        "\\", "[", "]",      "{",      "}",    " ",    "\t",    "\n",  "\r",  "|",  "#",   "é",
        "€",  "😀", "\u00a0", "\u3000", "true", "null", "false", "1.5", "007", "-3", "1e9", "x y",
    };
    // The piece bound is kPieces.size() − 1 because uniform_int_distribution includes its upper
    // bound.
    std::uniform_int_distribution<size_t> len(0, 8), piece(0, kPieces.size() - 1);
    std::string out;
    for (size_t n = len(rng_); n > 0; --n) out += kPieces[piece(rng_)];
    return out;
  }

  // Picks one of four cases with equal chance: anywhere in ±(2^53 − 1), a small value in
  // −1000..1000, or exactly one of the two bounds. Half the draws therefore land on an edge, and
  // no draw leaves the range in which the writer emits a bare number.
  int64_t Integer() {
    constexpr int64_t kSafe = 9007199254740991;
    switch (std::uniform_int_distribution<int>(0, 3)(rng_)) {
      case 0:
        return std::uniform_int_distribution<int64_t>(-kSafe, kSafe)(rng_);
      case 1:
        return std::uniform_int_distribution<int64_t>(-1000, 1000)(rng_);
      case 2:
        return kSafe;
      default:
        return -kSafe;
    }
  }

  // Counts of 0 to 5 inclusive, so empty lists and their "[0]:" form are covered.
  size_t Count() { return std::uniform_int_distribution<size_t>(0, 5)(rng_); }

 private:
  std::mt19937 rng_;
};

// The generator calls run in a fixed order, so changing that order changes every seed's data.
// Encode results are dereferenced without a check because the generated text has no control
// character that lacks an escape.
TEST(ToonRoundTrip, RandomRecordsReadBackUnchanged) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    RecordGenerator gen(seed);
    std::vector<Rule> rules(gen.Count());
    for (Rule& r : rules) r = {gen.Text(), gen.Integer()};
    std::vector<Contact> contacts(gen.Count());
    for (Contact& c : contacts) c = {gen.Text(), gen.Integer(), gen.Text()};
    std::vector<HostAlias> aliases(gen.Count());
    for (HostAlias& a : aliases) a = {gen.Text(), gen.Text()};
    // The settings record takes a single random text as its token.
    BotSettings settings{gen.Text()};

    StatusOr<std::vector<Rule>> rulesBack = DecodeRules(*EncodeRules(rules));
    ASSERT_TRUE(rulesBack.ok()) << "seed " << seed << ": " << rulesBack.message();
    EXPECT_EQ(*rulesBack, rules) << "seed " << seed;
    StatusOr<std::vector<Contact>> contactsBack = DecodeContacts(*EncodeContacts(contacts));
    ASSERT_TRUE(contactsBack.ok()) << "seed " << seed << ": " << contactsBack.message();
    EXPECT_EQ(*contactsBack, contacts) << "seed " << seed;
    StatusOr<std::vector<HostAlias>> aliasesBack = DecodeAliases(*EncodeAliases(aliases));
    ASSERT_TRUE(aliasesBack.ok()) << "seed " << seed << ": " << aliasesBack.message();
    EXPECT_EQ(*aliasesBack, aliases) << "seed " << seed;
    StatusOr<BotSettings> settingsBack = DecodeBotSettings(*EncodeBotSettings(settings));
    ASSERT_TRUE(settingsBack.ok()) << "seed " << seed << ": " << settingsBack.message();
    EXPECT_EQ(*settingsBack, settings) << "seed " << seed;
  }
}

}  // namespace
}  // namespace orvanta::storage
