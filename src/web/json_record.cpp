// The JSON body decoder. It reads the body in one pass with Boost.JSON's
// event parser and stores each member of the top-level object straight into
// its field, so that a repeated key simply overwrites the earlier value.
#include <boost/json/basic_parser_impl.hpp>

#include <fmt/format.h>

#include "common/strings.h"
#include "web/body_decoder.h"

namespace orvanta::web {
namespace {

namespace json = boost::json;
using json::error_code;

// The field that the object key `key` names: an exact match first, then one
// that differs only in ASCII case. Null when none does.
const FieldRef* fieldFor(RecordFields fields, std::string_view key) {
  for (const FieldRef& f : fields) {
    if (f.jsonKey == key) return &f;
  }
  for (const FieldRef& f : fields) {
    if (EqualsIgnoreCase(f.jsonKey, key)) return &f;
  }
  return nullptr;
}

// Receives the parser's events. Depth 0 is outside the document, depth 1
// inside the top-level object; only values at depth 1 reach a field, and
// everything nested deeper belongs to a member that is skipped.
class RecordHandler {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  explicit RecordHandler(RecordFields fields) : fields_(fields) {}

  // Set when a handler event refused the document; the parser's own error
  // code is then only the signal to stop.
  std::string refusal;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_object_begin(error_code& ec) {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    if (!valueFits("an object", ec)) return false;
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    --depth_;
    return true;
  }
  bool on_array_begin(error_code& ec) {
    if (depth_ == 0) return refuse("cannot decode an array into a record", ec);
    if (!valueFits("an array", ec)) return false;
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t, error_code&) {
    --depth_;
    return true;
  }

  bool on_key_part(json::string_view s, std::size_t, error_code&) {
    if (depth_ == 1) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, error_code&) {
    if (depth_ != 1) return true;
    key_.append(s.data(), s.size());
    target_ = fieldFor(fields_, key_);
    key_.clear();
    return true;
  }

  bool on_string_part(json::string_view s, std::size_t, error_code& ec) {
    if (depth_ != 1 || target_ == nullptr) return depth_ == 0 ? topLevel("a string", ec) : true;
    if (target_->text == nullptr) return valueFits("a string", ec);
    string_.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, error_code& ec) {
    if (depth_ != 1 || target_ == nullptr) return depth_ == 0 ? topLevel("a string", ec) : true;
    if (target_->text == nullptr) return valueFits("a string", ec);
    string_.append(s.data(), s.size());
    *target_->text = std::move(string_);
    string_.clear();
    markSeen();
    return true;
  }

  bool on_number_part(json::string_view, error_code&) { return true; }
  bool on_int64(int64_t i, json::string_view, error_code& ec) {
    if (depth_ != 1 || target_ == nullptr) return depth_ == 0 ? topLevel("a number", ec) : true;
    if (target_->number == nullptr) return valueFits("a number", ec);
    *target_->number = i;
    markSeen();
    return true;
  }
  // A whole number beyond the signed range, or one with a fraction or an
  // exponent: integer fields refuse both.
  bool on_uint64(uint64_t, json::string_view, error_code& ec) { return notInteger(ec); }
  bool on_double(double, json::string_view, error_code& ec) { return notInteger(ec); }

  bool on_bool(bool b, error_code& ec) {
    if (depth_ != 1 || target_ == nullptr) return depth_ == 0 ? topLevel("a boolean", ec) : true;
    if (target_->flag == nullptr) return valueFits("a boolean", ec);
    *target_->flag = b;
    markSeen();
    return true;
  }
  // null leaves a field, and at the top the whole record, as it was.
  bool on_null(error_code&) { return true; }

  bool on_comment_part(json::string_view, error_code&) { return true; }
  bool on_comment(json::string_view, error_code&) { return true; }

 private:
  void markSeen() {
    if (target_->seen != nullptr) *target_->seen = true;
  }
  bool refuse(std::string text, error_code& ec) {
    refusal = std::move(text);
    ec = json::error::exception;  // any error stops the parser
    return false;
  }
  bool topLevel(const char* kind, error_code& ec) {
    return refuse(fmt::format("cannot decode {} into a record", kind), ec);
  }
  // A value of `kind` at depth 1 or deeper: fine unless it lands in a field
  // of another type.
  bool valueFits(const char* kind, error_code& ec) {
    if (depth_ != 1 || target_ == nullptr) return true;
    const char* want = target_->text != nullptr   ? "a string"
                       : target_->flag != nullptr ? "a boolean"
                                                  : "an integer";
    return refuse(fmt::format("cannot decode {} into \"{}\" ({})", kind, target_->jsonKey, want),
                  ec);
  }
  bool notInteger(error_code& ec) {
    if (depth_ == 0) return topLevel("a number", ec);
    if (depth_ != 1 || target_ == nullptr) return true;
    if (target_->number == nullptr) return valueFits("a number", ec);
    return refuse(fmt::format("cannot decode a number into \"{}\": not a whole number within the "
                              "signed 64-bit range",
                              target_->jsonKey),
                  ec);
  }

  RecordFields fields_;
  int depth_ = 0;
  std::string key_;                   // the key being read at depth 1
  std::string string_;                // the string value being read
  const FieldRef* target_ = nullptr;  // the field of the current member
};

}  // namespace

Status DecodeJsonRecord(std::string_view body, RecordFields fields) {
  json::parse_options options;
  options.max_depth = 10000;
  json::basic_parser<RecordHandler> parser(options, fields);
  error_code ec;
  size_t used = parser.write_some(false, body.data(), body.size(), ec);
  if (!ec && used == body.size()) return Status();
  if (!ec)
    return Status::InvalidArgument(
        fmt::format("invalid JSON at offset {}: data after the value", used));
  if (!parser.handler().refusal.empty()) return Status::InvalidArgument(parser.handler().refusal);
  if (ec == json::error::incomplete) return Status::InvalidArgument("unexpected end of JSON input");
  return Status::InvalidArgument(fmt::format("invalid JSON at offset {}: {}", used, ec.message()));
}

}  // namespace orvanta::web
