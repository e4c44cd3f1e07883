// Arbitrary bytes as URL-encoded, multipart and XML request bodies: the
// decoders never read out of bounds and fail only with a text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web/body_decoder.h"
#include "web/requests.h"

using namespace orvanta;
using namespace orvanta::web;
using orvanta::storage::Contact;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return 0;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto check = [](const Status& s) {
    if (!s.ok() && s.message().empty()) __builtin_trap();
  };

  Contact c;
  auto fields = FieldsOf(c);
  check(DecodeUrlEncodedForm(body, fields));
  check(DecodeMultipartForm(body, "multipart/form-data; boundary=XyZ", fields));
  // The boundary itself from the input: the first line is the Content-Type.
  size_t nl = body.find('\n');
  if (nl != std::string_view::npos) {
    check(DecodeMultipartForm(body.substr(nl + 1), body.substr(0, nl), fields));
  }
  RuleUpdateRequest u;
  auto updateFields = FieldsOf(u);
  check(DecodeXmlRecord(body, updateFields));
  return 0;
}
