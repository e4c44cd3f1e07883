// Arbitrary bytes as what a browser sends on the live feed, fed in chunks of
// varying size: the frame reader never reads out of bounds, always makes
// progress, and gives the same events however the bytes are cut.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "web/ws_frame.h"

using orvanta::web::FrameReader;

namespace {

std::string events(std::string_view stream, size_t step) {
  FrameReader r;
  std::string out;
  for (size_t pos = 0; pos < stream.size(); pos += step) {
    std::string_view chunk = stream.substr(pos, step);
    while (!chunk.empty()) {
      FrameReader::Event e;
      size_t used = r.Consume(chunk, &e);
      if (used > chunk.size()) __builtin_trap();
      chunk.remove_prefix(used);
      if (e.kind == FrameReader::Event::kPing) {
        if (e.payload.size() > 125) __builtin_trap();
        out += "p" + e.payload;
      }
      if (e.kind == FrameReader::Event::kClose) out += "c" + std::to_string(e.code.value_or(0));
      if (e.kind == FrameReader::Event::kError) out += "e" + e.error;
      if (used == 0) return out;  // the stream is over
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 100000) return 0;
  size_t step = data[0] % 16 + 1;
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (events(stream, step) != events(stream, stream.size() + 1)) __builtin_trap();
  return 0;
}
