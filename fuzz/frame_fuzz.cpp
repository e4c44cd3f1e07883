// Arbitrary bytes as a TCP stream and as a datagram: frames are cut without
// reading out of bounds, and every frame lies inside the bytes received.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "syslog/framing.h"

using orvanta::syslog::FrameResult;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  std::string_view stream(reinterpret_cast<const char*>(data), size);
  for (bool eof : {false, true}) {
    std::string_view rest = stream;
    while (true) {
      FrameResult r = orvanta::syslog::NextFrame(rest, eof);
      if (r.kind != FrameResult::kFrame) break;
      if (r.consumed == 0 || r.consumed > rest.size()) __builtin_trap();
      if (r.text.data() < rest.data() ||
          r.text.data() + r.text.size() > rest.data() + rest.size()) {
        __builtin_trap();
      }
      if (r.text.size() > orvanta::syslog::kMaxFrame) __builtin_trap();
      rest.remove_prefix(r.consumed);
    }
  }
  std::string_view text;
  orvanta::syslog::ExtractDatagramText(stream, &text);
  return 0;
}
