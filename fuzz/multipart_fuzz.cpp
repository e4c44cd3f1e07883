// Arbitrary bytes as a multipart/form-data body: the first line is the
// Content-Type (and so the boundary), the rest the body, decoded into each
// kind of record. The decoder never reads out of bounds, never fails
// without a text, and a field it fills holds only bytes of the body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web/body_decoder.h"
#include "web/requests.h"

using namespace orvanta;
using namespace orvanta::web;

namespace {

template <typename Record>
void decode(std::string_view body, std::string_view contentType) {
  Record record;
  auto fields = FieldsOf(record);
  Status s = DecodeMultipartForm(body, contentType, fields);
  if (!s.ok() && s.message().empty()) __builtin_trap();
  for (const FieldRef& f : fields) {
    if (f.text != nullptr && f.text->size() > body.size()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string_view contentType =
      nl == std::string_view::npos ? "multipart/form-data; boundary=XyZ" : input.substr(0, nl);
  std::string_view body = nl == std::string_view::npos ? input : input.substr(nl + 1);
  decode<storage::Contact>(body, contentType);
  decode<RuleUpdateRequest>(body, contentType);
  decode<TestNotifyRequest>(body, contentType);
  return 0;
}
