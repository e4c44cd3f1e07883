// Arbitrary bytes as a JSON request body: the decoder never reads out of
// bounds, and a record it accepts survives a round trip through the JSON
// writer unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "web/body_decoder.h"
#include "web/json_writer.h"
#include "web/requests.h"

using namespace orvanta;
using namespace orvanta::web;
using orvanta::storage::Contact;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return 0;
  std::string_view body(reinterpret_cast<const char*>(data), size);

  Contact c;
  auto fields = FieldsOf(c);
  if (DecodeJsonRecord(body, fields).ok()) {
    // The writer may replace invalid UTF-8, which the decoder refuses, so an
    // accepted record only holds valid text and must come back the same.
    Contact again;
    auto againFields = FieldsOf(again);
    if (!DecodeJsonRecord(ToJson(c), againFields).ok() || !(again == c)) __builtin_trap();
  }

  RuleUpdateRequest u;
  auto updateFields = FieldsOf(u);
  (void)DecodeJsonRecord(body, updateFields);
  return 0;
}
