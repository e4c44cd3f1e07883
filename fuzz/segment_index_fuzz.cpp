// Arbitrary bytes as a segment index (with a valid checksum appended, so that
// the decoder's body is what gets explored): decoding never fails to return,
// and whatever it accepts encodes to an index that decodes to the same
// thing. The same bytes as a search cursor and as a time stamp: reading
// never fails to return, and a cursor read back is written as it was read.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "history/query.h"
#include "history/segment.h"
#include "history/times.h"

namespace {

using namespace orvanta::history;

bool sameIndex(const SegmentIndex& a, const SegmentIndex& b) {
  return EncodeIndex(a) == EncodeIndex(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  std::string withCrc = bytes;
  withCrc.append(reinterpret_cast<const char*>(&crc), 4);
  auto first = DecodeIndex(withCrc, false);
  if (first.ok()) {
    // The decoded index views into its bytes: they must outlive it.
    const std::string encoded = EncodeIndex(*first);
    auto second = DecodeIndex(encoded, false);
    if (!second.ok() || !sameIndex(*first, *second)) __builtin_trap();
    auto summary = DecodeIndex(withCrc, true);
    if (!summary.ok() || summary->summary.entries != first->summary.entries) __builtin_trap();
  }

  if (auto cursor = DecodeCursor(bytes)) {
    auto again = DecodeCursor(EncodeCursor(*cursor));
    if (!again || !(*again == *cursor)) __builtin_trap();
  }
  (void)ParseRfc3339(bytes);
  (void)ParseTimeParam(bytes);
  return 0;
}
