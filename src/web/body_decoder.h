// Body decoding: fills a request record from a request body.
//
// The form of the body is picked from its Content-Type: JSON for any type
// ending in "json", form fields for "application/x-www-form-urlencoded" and
// "multipart/form-data", XML for "text/xml" and "application/xml"; any other
// type, or none, is not read ("Unprocessable Entity"). Bodies sent with the
// Content-Encoding gzip, deflate, br or brotli are decompressed first, and the
// decompressed body is held to the same 4 MiB limit as the raw one.
//
// A record is described by a table of `FieldRef`s that point into it; the
// decoders write only through those pointers. JSON names fields by their
// JSON keys ("chat_id"), forms and XML by their field names ("ChatID").
// Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"
#include "web/http.h"

namespace orvanta::web {

inline constexpr size_t kMaxBodySize = 4 << 20;

// One field of a request record: exactly one of `text`, `number` and `flag`
// is set. `seen`, when set, is made true when the body gives the field a
// value (for changes that keep what the body leaves out).
struct FieldRef {
  std::string_view jsonKey;
  std::string_view name;
  std::string* text = nullptr;
  int64_t* number = nullptr;
  bool* flag = nullptr;
  bool* seen = nullptr;
};

// "true", "1", "on" and "false", "0", "off" (any letter case), as forms and
// XML carry a flag; nothing for any other text.
std::optional<bool> ParseFlag(std::string_view text);
using RecordFields = std::span<const FieldRef>;

// Fills the record from the request's body. The error is a 400 with the
// decoder's one-line text, or a 413 when the body outgrows the limit once
// decompressed.
HandlerResult DecodeBody(const Request& request, RecordFields fields);

// The steps of DecodeBody: which decoder a Content-Type picks, and the
// decoders (kInvalidArgument with their one-line text).

enum class BodyForm { kJson, kUrlEncoded, kMultipart, kXml, kUnreadable };
BodyForm BodyFormOfForTesting(std::string_view contentType);

// One URL component with "+" read as a space and %XX escapes undone.
StatusOr<std::string> UnescapeUrlComponent(std::string_view s);
// One path segment with its %XX escapes undone ("+" stays a "+").
StatusOr<std::string> UnescapePathSegment(std::string_view s);

// "name=value&..." as pairs, in order, unescaped. The error names the first
// malformed escape.
StatusOr<std::vector<std::pair<std::string, std::string>>> ParseUrlEncoded(std::string_view text);

// The parameters of a request target's query ("/path?a=1&b=x+y"), in order,
// unescaped. The error names the first malformed escape.
StatusOr<std::vector<std::pair<std::string, std::string>>> ParseQuery(std::string_view target);

Status DecodeJsonRecord(std::string_view body, RecordFields fields);
Status DecodeUrlEncodedForm(std::string_view body, RecordFields fields);
// `contentType` is the whole header value, which carries the boundary.
Status DecodeMultipartForm(std::string_view body, std::string_view contentType,
                           RecordFields fields);
Status DecodeXmlRecord(std::string_view body, RecordFields fields);

}  // namespace orvanta::web
