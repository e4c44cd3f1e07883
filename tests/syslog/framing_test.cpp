#include "syslog/framing.h"

#include <gtest/gtest.h>

#include <string>

namespace orvanta::syslog {
namespace {

TEST(DetectFormat, Table) {
  struct Case {
    const char* head;
    Format want;
  } cases[] = {
      {"", Format::kRfc3164},
      {"no-space-at-all", Format::kRfc3164},
      {" leading space", Format::kRfc3164},
      {"12 <34>1 ...", Format::kOctetCounted},
      {"+12 x", Format::kOctetCounted},
      {"-5 x", Format::kOctetCounted},               // a count, refused later as negative
      {"99999999999999999999 x", Format::kRfc3164},  // beyond int64: no count
      {"<34>1 2003-10-11T22:14:15.003Z host", Format::kRfc5424},
      {"<34>Oct 11 22:14:15 host su: hi", Format::kRfc3164},
      {"<34>12 x", Format::kRfc3164},  // ">" not two before the space
      {"<34>x x", Format::kRfc3164},   // no digit after ">"
      {"<1>1 x", Format::kRfc5424},
      {"hello world", Format::kRfc3164},
  };
  for (const Case& c : cases) EXPECT_EQ(DetectFormat(c.head), c.want) << c.head;
}

TEST(ExtractDatagramText, Table) {
  struct Case {
    std::string datagram;
    bool kept;
    std::string text;
  } cases[] = {
      {"<13>hello\n\r", true, "<13>hello"},  // trailing control bytes go
      {"<13>hello\r\n", true, "<13>hello"},
      {"first\r\nsecond\n", true, "first"},  // only the first line counts
      {"\n\r\t", false, ""},
      {std::string("\0\0", 2), false, ""},
      {"5 abcdefgh", true, "abcde"},
      {"20 short", true, ""},  // fewer bytes than counted
      {"0 ", true, ""},        // trailing blank is no control byte
      {"-3 abc", false, ""},
      {"<34>1 - h a p m - msg\nmore", true, "<34>1 - h a p m - msg"},
  };
  for (const Case& c : cases) {
    std::string_view text = "unset";
    EXPECT_EQ(ExtractDatagramText(c.datagram, &text), c.kept) << c.datagram;
    if (c.kept) {
      EXPECT_EQ(text, c.text) << c.datagram;
    }
  }
}

// Cuts all frames out of `stream` delivered in pieces of `chunk` bytes, as a
// connection would; "CLOSE" marks a closed connection.
std::string cutAll(const std::string& stream, size_t chunk) {
  std::string buffered, out;
  size_t fed = 0;
  while (true) {
    bool eof = fed >= stream.size();
    while (true) {
      FrameResult r = NextFrame(buffered, eof);
      if (r.kind == FrameResult::kClose) return out + "CLOSE";
      if (r.kind == FrameResult::kNeedMore) break;
      out.push_back('[');
      out.append(r.text);
      out.push_back(']');
      buffered.erase(0, r.consumed);
    }
    if (eof) return out;
    buffered += stream.substr(fed, chunk);
    fed += chunk;
  }
}

TEST(NextFrame, CutsStreamsWhateverTheSegmentSizes) {
  struct Case {
    std::string stream;
    std::string want;
  } cases[] = {
      {"<13>a\n<13>b\n", "[<13>a][<13>b]"},
      {"<13>a\r\n\n<13>b", "[<13>a][][<13>b]"},  // empty line; unterminated last line
      {"7 <13>abc5 <1>xy", "[<13>abc][<1>xy]"},
      {"7 <13>abc<13>line\n", "[<13>abc][<13>line]"},  // framing is decided per frame
      {"10 <13>abc", ""},                              // incomplete count: dropped
      {"0 3 abc", "[][abc]"},
      {"-1 x", "CLOSE"},
      {"65537 x", "CLOSE"},
      {std::string(70000, 'a') + "\n", "CLOSE"},
      {std::string(70000, 'a'), "CLOSE"},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{100000}}) {
      std::string got = cutAll(c.stream, chunk);
      EXPECT_EQ(got.size() > 200 ? got.substr(0, 200) : got, c.want)
          << c.stream.substr(0, 40) << " in pieces of " << chunk;
    }
  }
}

TEST(NextFrame, LargestFramesStillFit) {
  std::string line(kMaxFrame, 'x');
  EXPECT_EQ(cutAll(line + "\r\n", 4096), "[" + line + "]");
  EXPECT_EQ(cutAll(std::to_string(kMaxFrame) + " " + line, 4096), "[" + line + "]");
  EXPECT_EQ(cutAll(line + "x\n", 4096), "CLOSE");
}

}  // namespace
}  // namespace orvanta::syslog
