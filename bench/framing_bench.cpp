// Cutting line-framed and octet-counted TCP streams into frames.
#include <benchmark/benchmark.h>

#include <string>

#include "syslog/framing.h"

namespace {

using orvanta::syslog::FrameResult;
using orvanta::syslog::NextFrame;

// 120-byte router message, line feed included.
std::string routerLine() {
  std::string line =
      "<187>Mar  1 08:15:30 core-sw1 %LINK-3-UPDOWN: Interface GigabitEthernet0/1, "
      "changed state to down (carrier lost)";
  // Pads the text with dots, or cuts it, to 119 characters, so the frame with its line feed is
  // exactly 120 bytes.
  line.resize(119, '.');
  return line + "\n";
}

// Each iteration cuts the same 1000-frame stream from the front, stopping at the first result that
// is not a whole frame, so items and bytes per second cover all 1000 frames of every pass.
void cutStream(benchmark::State& state, const std::string& frame) {
  std::string stream;
  const int kFrames = 1000;
  for (int i = 0; i < kFrames; ++i) stream += frame;
  size_t bytes = 0;
  for (auto _ : state) {
    std::string_view rest = stream;
    while (true) {
      FrameResult r = NextFrame(rest, false);
      if (r.kind != FrameResult::kFrame) break;
      benchmark::DoNotOptimize(r.text.data());
      rest.remove_prefix(r.consumed);
    }
    bytes += stream.size();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_LineFramed(benchmark::State& state) { cutStream(state, routerLine()); }
BENCHMARK(BM_LineFramed);

void BM_OctetCounted(benchmark::State& state) {
  std::string text = routerLine();
  // Drops the line feed and puts the length and a space in front, so the frame reads "119 <text>"
  // and NextFrame has to take the count rather than look for a line end.
  text.pop_back();
  cutStream(state, std::to_string(text.size()) + " " + text);
}
BENCHMARK(BM_OctetCounted);

}  // namespace
