// Arbitrary bytes as each of the four reference files: the reader never
// fails to return, and whatever it accepts is written back and read again
// unchanged (when it can be written: no control characters, integers within
// double precision).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "storage/toon.h"

namespace {

using namespace orvanta;
using namespace orvanta::storage;

bool safeInteger(int64_t v) { return v >= -9007199254740991 && v <= 9007199254740991; }

template <typename Record, typename Encode, typename Decode, typename Safe>
void roundTrip(const StatusOr<std::vector<Record>>& first, Encode encode, Decode decode,
               Safe safe) {
  if (!first.ok()) return;
  for (const Record& r : *first) {
    if (!safe(r)) return;
  }
  StatusOr<std::string> text = encode(*first);
  if (!text.ok()) return;
  StatusOr<std::vector<Record>> second = decode(*text);
  if (!second.ok() || *second != *first) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  roundTrip(DecodeRules(text), EncodeRules, DecodeRules,
            [](const Rule& r) { return safeInteger(r.ContactID); });
  roundTrip(DecodeContacts(text), EncodeContacts, DecodeContacts,
            [](const Contact& c) { return safeInteger(c.ChatID); });
  roundTrip(DecodeAliases(text), EncodeAliases, DecodeAliases,
            [](const HostAlias&) { return true; });
  StatusOr<BotSettings> settings = DecodeBotSettings(text);
  if (settings.ok()) {
    StatusOr<std::string> again = EncodeBotSettings(*settings);
    if (again.ok()) {
      StatusOr<BotSettings> back = DecodeBotSettings(*again);
      if (!back.ok() || *back != *settings) __builtin_trap();
    }
  }
  return 0;
}
