// The reading half of the reference files' TOON text, up to where records
// take over (toon.cpp): lines and their indentation, array headers, values,
// and the shape of the whole document. Internal to the storage subsystem.
//
// The reader knows the shapes the files take: a root list written as a table
// (a header with its column names, then one row per record) or inline on the
// header line ("[0]:" is the empty list), a single value, or an object of
// "key: value" lines, whose keys may open nested objects and tables. Nested
// content is checked but not kept: no record field takes it, so a nested
// value is known by its kind alone. A list written as "- " items, which the
// writer never produces, is refused.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"

namespace orvanta::storage {

struct ToonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kObject;
  bool boolean = false;
  double number = 0;
  std::string text;
};

// "null", "bool", "number", "string", "array", "object": the kind as error
// texts name it.
const char* ToonKindName(ToonValue::Kind kind);

struct ToonDocument {
  // kArray for a root list, kObject for an object (an empty document
  // included), a primitive kind for a single value.
  ToonValue::Kind kind = ToonValue::Kind::kObject;
  ToonValue value;  // a single value

  // A root list: a table's column names and rows (each as wide as the
  // columns), or the values of an inline list.
  std::vector<std::string> columns;
  std::vector<std::vector<ToonValue>> rows;
  std::vector<ToonValue> items;

  // An object: its top-level fields in file order; a key may repeat.
  std::vector<std::pair<std::string, ToonValue>> fields;
};

// Reads the whole text; a syntax error is "line %d: ..." (kInvalidArgument).
Status ReadToonDocument(std::string_view text, ToonDocument* doc);

// number := "-"? digit+ ("." digit+)? (("e" | "E") ("+" | "-")? digit+)?
// A text of this shape reads back as a number, so the writer quotes it.
bool HasToonNumberShape(std::string_view s);

}  // namespace orvanta::storage
