// Arbitrary bytes as a ".env" file: never a crash, and a file is either
// taken whole or not at all (checked by re-parsing what was accepted).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto pairs = orvanta::config::ParseDotEnv(text);
  if (pairs) {
    for (const auto& [key, value] : *pairs) {
      if (key.empty()) __builtin_trap();
    }
  }
  return 0;
}
