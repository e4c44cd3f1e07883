/*
 * Checks the JSON writer byte for byte: string escaping, number formatting, nesting, and the
 * ToJson forms of log entries, rules, contacts, bot settings and alias maps. Each case writes into
 * a fresh std::string through a JsonWriter and compares the whole output, so any change in
 * spacing, key order or escape spelling fails. One test places every byte at every position of a
 * long run and compares it with that byte's encoding alone. The last test requires
 * AppendLogEntryObject to produce exactly what ToJson gives for the same entry.
 */
#include "web/json_writer.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <limits>

namespace orvanta::web {
namespace {

TEST(JsonWriter, StringsAreEscapedForMarkupAndLineEnds) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain text", R"("plain text")"},
      {"a < b & c > d", R"("a \u003c b \u0026 c \u003e d")"},
      {"quote \" backslash \\", R"("quote \" backslash \\")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {std::string("nul\0bell\x07", 9) + "\x1f", R"("nul\u0000bell\u0007\u001f")"},
      {"del \x7f stays", "\"del \x7f stays\""},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      // One replacement per byte that is not valid UTF-8.
      {"\xE9", R"("\ufffd")"},
      {"a\xE9z", R"("a\ufffdz")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // a surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\xE2\x80", R"("\ufffd\ufffd")"},                      // cut short
      {"\xFF", R"("\ufffd")"},
  };
  for (const Case& c : cases) {
    std::string out;
    // JsonWriter only appends to the string it is given, so a temporary writer is enough and the
    // result stays in out.
    JsonWriter(&out).String(c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

// Long plain runs are scanned a word at a time: any byte, at any place in
// a word, must be escaped exactly as it is alone.
TEST(JsonWriter, EveryByteAtEveryPlaceInALongRun) {
  auto encode = [](std::string_view s) {
    std::string out;
    JsonWriter(&out).String(s);
    // This relies on String always wrapping its output in exactly one pair of quotes.
    return out.substr(1, out.size() - 2);  // without the quotes
  };
  for (int b = 0; b < 256; ++b) {
    const std::string alone = encode(std::string(1, static_cast<char>(b)));
    // A 24-byte run puts the byte at its first, last and every middle position. The bytes around
    // it are all 'x', so nothing else in the run needs escaping.
    for (size_t at = 0; at < 24; ++at) {
      std::string in(24, 'x');
      in[at] = static_cast<char>(b);
      const std::string want = std::string(at, 'x') + alone + std::string(23 - at, 'x');
      // ASSERT stops at the first mismatch rather than reporting up to 6144 (256 × 24) failures.
      ASSERT_EQ(encode(in), want) << "byte " << b << " at " << at;
    }
  }
}

TEST(JsonWriter, EscapedTextDecodesBackToValidInput) {
  std::string in = "<script>alert('x')</script> & \xE2\x80\xA8 \"q\" \\ caf\xC3\xA9";
  std::string out;
  JsonWriter(&out).String(in);
  // Parsing the output back must give the input exactly, so every escape the writer chooses has to
  // decode to the original bytes.
  EXPECT_EQ(boost::json::parse(out).as_string(), in);
}

TEST(JsonWriter, NumbersAndNesting) {
  struct Case {
    double d;
    std::string want;
  } doubles[] = {
      {12.5, "12.5"},
      {43.25, "43.25"},
      {0, "0"},
      {1000, "1000"},
      {-0.75, "-0.75"},
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {1e-7, "1e-07"},
      {123456789012.0, "123456789012"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  // NaN and infinity become null because JSON has no literal for them. Other values print without
  // trailing zeros, whole values up to 12 digits print in full, and 1e21 and 1e-7 switch to
  // exponent form.
  for (const auto& c : doubles) {
    std::string out;
    JsonWriter w(&out);
    w.Double(c.d);
    EXPECT_EQ(out, c.want) << c.d;
  }

  std::string out;
  JsonWriter w(&out);
  // The caller only sequences Begin, Key, values and End; the writer inserts every comma and colon
  // itself, including around empty containers. The int64 minimum must print exactly.
  w.BeginObject();
  w.Key("a");
  w.BeginArray();
  w.Int(std::numeric_limits<int64_t>::min());
  w.Int(0);
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.Null();
  w.Bool(true);
  w.EndArray();
  w.Key("b");
  w.String("");
  w.EndObject();
  EXPECT_EQ(out, R"({"a":[-9223372036854775808,0,{},[],null,true],"b":""})");
}

TEST(JsonWriter, RecordsInFieldOrderMapsInByteOrder) {
  // Fields go in positionally as id, timestamp, facility, severity, hostname, tag and message, and
  // come out in that same order.
  LogEntry e{"", "2025-03-01T08:15:30+07:00", 4, 3, "core-sw1", "sshd", "Failed password"};
  EXPECT_EQ(ToJson(e),
            R"({"id":"","timestamp":"2025-03-01T08:15:30+07:00","facility":4,"severity":3,)"
            R"("hostname":"core-sw1","tag":"sshd","message":"Failed password"})");
  EXPECT_EQ(ToJson(std::vector<storage::Rule>{{"err.*", -5}, {"x", 7}}),
            R"([{"pattern":"err.*","contact_id":-5},{"pattern":"x","contact_id":7}])");
  EXPECT_EQ(ToJson(std::vector<storage::Contact>{{"Ops", 42, "123:abc"}}),
            R"([{"name":"Ops","chat_id":42,"token":"123:abc"}])");
  EXPECT_EQ(ToJson(std::vector<storage::Contact>{}), "[]");
  EXPECT_EQ(ToJson(storage::BotSettings{}), R"({"token":""})");
  storage::AliasMap aliases = {
      {"10.0.0.2", "b"}, {"10.0.0.10", "a"}, {"Z", "upper"}, {"\xC3\xA9", "high"}, {"a", "lower"}};
  EXPECT_EQ(ToJson(aliases), R"({"10.0.0.10":"a","10.0.0.2":"b","Z":"upper","a":"lower",")"
                             "\xC3\xA9"
                             R"(":"high"})");
  EXPECT_EQ(ToJson(storage::AliasMap{}), "{}");
}

// The live feed's encoder takes a shortcut for entries with nothing to
// escape; every entry must still come out as the general writer has it.
TEST(JsonWriter, EntryObjectMatchesTheGeneralWriter) {
  const LogEntry entries[] = {
      {"", "", 0, 0, "", "", ""},
      {"0b6e0c1e-4a47-4b8e-9d55-2f1f3c6a7d10", "2025-03-01T08:15:30+07:00", 23, 7, "core-sw1",
       "sshd", "Failed password for admin from 10.0.0.5"},
      {"", "2025-03-01T08:15:30Z", -1, std::numeric_limits<int64_t>::min(), "a", "b", "c"},
      {"", "2025-03-01T08:15:30Z", 4, 3, "edge<1>", "t", "link -> down"},
      {"", "2025-03-01T08:15:30Z", 4, 3, "h", "tag\"", "tab\there \xC3\xA9 \xFF"},
  };
  for (const LogEntry& e : entries) {
    // Appended after text already there, as in a batch.
    std::string out = "[";
    AppendLogEntryObject(e, &out);
    std::string expected = "[";
    expected.append(ToJson(e));
    EXPECT_EQ(out, expected) << e.Message;
  }
}

}  // namespace
}  // namespace orvanta::web
