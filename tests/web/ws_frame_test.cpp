/*
 * Tests a WebSocket frame reader and the server-side frame encoders. Client frames are built byte
 * by byte with a fixed mask key and fed to FrameReader in chunks of different sizes. The events it
 * reports are flattened to one string and compared with the expected text. A second test checks
 * the header bytes that EncodeFrame and EncodeCloseReply write at payload-size boundaries.
 */
#include "web/ws_frame.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace orvanta::web {
namespace {

// A client frame: masked with a fixed key unless `masked` is false.
std::string ClientFrame(uint8_t first, std::string_view payload, bool masked = true,
                        int forceLen = -1) {
  // The first byte is passed through as given, so FIN, reserved bits and opcode come straight from
  // `first`.
  std::string f(1, static_cast<char>(first));
  uint64_t n = payload.size();
  uint8_t maskBit = masked ? 0x80 : 0;
  // A forceLen of 126 or 127 picks a longer length form than the payload needs, to build
  // non-shortest encodings; for example "abc" with 126 gives 0xFE 0x00 0x03.
  if (forceLen == 126 || (forceLen < 0 && n >= 126 && n <= 0xFFFF)) {
    f.push_back(static_cast<char>(maskBit | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xFF));
  } else if (forceLen == 127 || (forceLen < 0 && n > 0xFFFF)) {
    f.push_back(static_cast<char>(maskBit | 127));
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>((n >> s) & 0xFF));
  } else {
    // Only payloads under 126 bytes reach here unforced, so n fits beside the mask bit in seven
    // bits.
    f.push_back(static_cast<char>(maskBit | n));
  }
  const char key[4] = {'\x12', '\x34', '\x56', '\x78'};
  if (masked) f.append(key, 4);
  // Each payload byte i is XORed with key[i % 4], which is the WebSocket client masking scheme.
  for (size_t i = 0; i < n; ++i) f.push_back(masked ? payload[i] ^ key[i % 4] : payload[i]);
  return f;
}

std::string Close(uint16_t code, std::string_view reason = "") {
  // The close payload starts with the code in big-endian order; for example 1000 becomes 0x03
  // 0xE8.
  std::string p = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  // 0x88 is FIN plus the close opcode 8.
  return ClientFrame(0x88, p + std::string(reason));
}

// Every event of `stream`, read `step` bytes at a time, as "ping:<payload>",
// "close:<code>", "close" or "error:<text>", joined by spaces.
std::string Events(const std::string& stream, size_t step) {
  FrameReader r;
  std::string out;
  for (size_t pos = 0; pos < stream.size(); pos += step) {
    std::string_view chunk = std::string_view(stream).substr(pos, step);
    while (!chunk.empty()) {
      FrameReader::Event e;
      // Consume reports how many bytes it took, and the loop repeats because one chunk can hold
      // several frames or only part of one.
      size_t used = r.Consume(chunk, &e);
      chunk.remove_prefix(used);
      if (e.kind == FrameReader::Event::kPing) out += " ping:" + e.payload;
      if (e.kind == FrameReader::Event::kClose)
        out += e.code ? fmt::format(" close:{}", *e.code) : " close";
      if (e.kind == FrameReader::Event::kError) out += " error:" + e.error;
      // After a zero return the outer loop still offers later chunks, so cases such as close
      // followed by ping expect no further events from the reader.
      if (used == 0) break;  // the reader is done
    }
  }
  // Drops the leading space added before the first event.
  return out.empty() ? "" : out.substr(1);
}

TEST(FrameReader, SkipsDataAndHandsOutControlFrames) {
  struct Case {
    std::string label, stream, want;
  } cases[] = {
      {"text then ping", ClientFrame(0x81, "hello") + ClientFrame(0x89, "pp"), "ping:pp"},
      {"big binary", ClientFrame(0x82, std::string(70000, 'b')) + ClientFrame(0x89, ""), "ping:"},
      {"medium text", ClientFrame(0x81, std::string(300, 't')) + ClientFrame(0x89, "x"), "ping:x"},
      {"fragments around a ping",
       ClientFrame(0x01, "a") + ClientFrame(0x89, "mid") + ClientFrame(0x00, "b") +
           ClientFrame(0x80, "c") + ClientFrame(0x81, "next"),
       "ping:mid"},
      {"pong ignored", ClientFrame(0x8A, "unsolicited"), ""},
      {"close with code", Close(1000, "bye") + ClientFrame(0x89, "after"), "close:1000"},
      {"close without code", ClientFrame(0x88, ""), "close"},
      {"close 4999", Close(4999), "close:4999"},
      {"close one byte", ClientFrame(0x88, "x"), "error:malformed close frame"},
      {"close code 1005", Close(1005), "error:malformed close frame"},
      {"close code 999", Close(999), "error:malformed close frame"},
      {"close reason not utf-8", Close(1000, "\xE9"), "error:malformed close frame"},
      {"unmasked", ClientFrame(0x81, "x", false), "error:unmasked frame from the client"},
      {"reserved bit", ClientFrame(0xC1, "x"), "error:reserved bits set"},
      {"opcode 3", ClientFrame(0x83, "x"), "error:unknown opcode"},
      {"opcode 0xB", ClientFrame(0x8B, "x"), "error:unknown opcode"},
      {"fragmented ping", ClientFrame(0x09, "x"), "error:fragmented or oversized control frame"},
      {"long ping", ClientFrame(0x89, std::string(126, 'p')),
       "error:fragmented or oversized control frame"},
      {"stray continuation", ClientFrame(0x80, "x"), "error:continuation frame outside a message"},
      {"message inside message", ClientFrame(0x01, "a") + ClientFrame(0x81, "b"),
       "error:new message inside a fragmented one"},
      {"16-bit length too short", ClientFrame(0x81, "abc", true, 126),
       "error:length not in its shortest form"},
      {"64-bit length too short", ClientFrame(0x81, "abc", true, 127),
       "error:length not in its shortest form"},
      {"64-bit length top bit", std::string("\x82\xFF\x80\0\0\0\0\0\0\0", 10) + "mask",
       "error:length out of range"},
  };
  for (const Case& c : cases) {
    // Each stream is read one byte, three bytes and all at once, so headers and masks split across
    // reads are covered.
    for (size_t step : {size_t{1}, size_t{3}, c.stream.size()}) {
      EXPECT_EQ(Events(c.stream, step), c.want) << c.label << " step " << step;
    }
  }
}

TEST(FrameReader, ServerFramesUseTheShortestLength) {
  struct Case {
    size_t size;
    std::string header;
  } cases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7D"},
      {126, std::string("\x81\x7E\x00\x7E", 4)},
      {65535, "\x81\x7E\xFF\xFF"},
      {65536, std::string("\x81\x7F\0\0\0\0\0\x01\0\0", 10)},
  };
  for (const Case& c : cases) {
    std::string frame = EncodeFrame(Opcode::kText, std::string(c.size, 'x'));
    EXPECT_EQ(frame.substr(0, c.header.size()), c.header) << c.size;
    // The total size equals header plus payload, which means server frames carry no mask key.
    EXPECT_EQ(frame.size(), c.header.size() + c.size) << c.size;
  }
  // 1000 is 0x03E8, sent as a two-byte close payload.
  EXPECT_EQ(EncodeCloseReply(1000), std::string("\x88\x02\x03\xE8", 4));
  // Without a code the close reply has an empty payload.
  EXPECT_EQ(EncodeCloseReply(std::nullopt), std::string("\x88\x00", 2));
}

}  // namespace
}  // namespace orvanta::web
