// The XML body decoder: one element whose child elements bear the record's
// field names exactly; the outer element's name does not matter. pugixml
// neither loads external entities nor expands entities declared in a DTD, so
// a body cannot reach files or grow itself.
//
// A parsed element costs 64 bytes and an attribute 40, where "<a/>" or
// " a=''" takes 4 or 5 bytes of body: a 4 MiB body of them would take some
// 90 MB. So every document is parsed within a memory budget of a small
// multiple of its body, enough for any body that is mostly text.
#include <cstdlib>
#include <mutex>

#include <pugixml.hpp>

#include <fmt/format.h>

#include "common/strings.h"
#include "web/body_decoder.h"

namespace orvanta::web {
namespace {

// The buffer copy, plus as much again for nodes and the first pages.
size_t budgetFor(size_t bodySize) { return 2 * bodySize + 64 * 1024; }

// pugixml's allocator is one for the process; a parse on this thread draws
// on `*parseBudget` while it is set, and fails as out of memory once the
// budget is spent. Memory is only counted out, not back: a parse frees
// nothing before its document goes.
thread_local size_t* parseBudget = nullptr;

void* budgetedAllocate(size_t size) {
  if (parseBudget != nullptr) {
    if (size > *parseBudget) return nullptr;
    *parseBudget -= size;
  }
  return std::malloc(size);
}

void installAllocator() {
  static std::once_flag once;
  std::call_once(once, [] { pugi::set_memory_management_functions(budgetedAllocate, std::free); });
}

// Sets the thread's budget for one parse.
class BudgetScope {
 public:
  explicit BudgetScope(size_t* budget) { parseBudget = budget; }
  ~BudgetScope() { parseBudget = nullptr; }
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;
};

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
  installAllocator();
  pugi::xml_document doc;
  size_t budget = budgetFor(body.size());
  pugi::xml_parse_result parsed;
  {
    BudgetScope scope(&budget);
    parsed = doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                             pugi::encoding_utf8);
  }
  if (parsed.status == pugi::status_out_of_memory) {
    return Status::InvalidArgument(
        "failed to unmarshal: too many elements or attributes for a body of " +
        std::to_string(body.size()) + " bytes");
  }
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
      if (f.seen != nullptr) *f.seen = true;
      if (f.text != nullptr) {
        *f.text = std::move(text);
        break;
      }
      if (f.flag != nullptr) {
        std::optional<bool> b = ParseFlag(TrimUnicodeSpace(text));
        if (!b) {
          return Status::InvalidArgument(fmt::format(
              "failed to unmarshal: element {} holds \"{}\", not true or false", f.name, text));
        }
        *f.flag = *b;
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
