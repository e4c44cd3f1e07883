// The XML body decoder: one element whose child elements bear the record's
// field names exactly; the outer element's name does not matter. pugixml
// neither loads external entities nor expands entities declared in a DTD, so
// a body cannot reach files or grow itself.
#include <pugixml.hpp>

#include <fmt/format.h>

#include "common/strings.h"
#include "web/body_decoder.h"

namespace orvanta::web {
namespace {

// The character data directly inside `element`; nested elements add nothing.
std::string directText(const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node child : element.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      text += child.value();
    }
  }
  return text;
}

}  // namespace

Status DecodeXmlRecord(std::string_view body, RecordFields fields) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(
      body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!parsed) {
    return Status::InvalidArgument(
        fmt::format("failed to unmarshal: {} at offset {}", parsed.description(), parsed.offset));
  }
  pugi::xml_node root = doc.document_element();
  if (!root) return Status::InvalidArgument("failed to unmarshal: no element found");

  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    for (const FieldRef& f : fields) {
      if (f.name != child.name()) continue;
      std::string text = directText(child);
      if (f.text != nullptr) {
        *f.text = std::move(text);
        break;
      }
      std::string_view digits = TrimUnicodeSpace(text);
      if (digits.empty()) {
        *f.number = 0;
        break;
      }
      std::optional<int64_t> n = ParseInt64(digits);
      if (!n) {
        return Status::InvalidArgument(fmt::format(
            "failed to unmarshal: element {} holds \"{}\", not an integer", f.name, text));
      }
      *f.number = *n;
      break;
    }
  }
  return Status();
}

}  // namespace orvanta::web
