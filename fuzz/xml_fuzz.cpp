// Arbitrary bytes as an XML request body, decoded into each kind of record:
// the decoder never reads out of bounds, never fails without a text, keeps
// its memory bound (the fuzzer's RSS limit catches a blow-up), and a field it
// fills is never longer than the body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web/body_decoder.h"
#include "web/requests.h"

using namespace orvanta;
using namespace orvanta::web;

namespace {

template <typename Record>
void decode(std::string_view body) {
  Record record;
  auto fields = FieldsOf(record);
  Status s = DecodeXmlRecord(body, fields);
  if (!s.ok() && s.message().empty()) __builtin_trap();
  for (const FieldRef& f : fields) {
    if (f.text != nullptr && f.text->size() > body.size()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  decode<storage::Contact>(body);
  decode<storage::Rule>(body);
  decode<RuleUpdateRequest>(body);
  return 0;
}
