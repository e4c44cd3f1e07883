// JsonWriter: the program's one JSON encoder. HTTP replies and live-feed
// messages are both written with it, so a value reads the same everywhere.
//
// The output is compact (no white space, no trailing line feed). Records are
// written member by member in their field order; maps in ascending byte order
// of their keys. Inside strings, "<", ">" and "&" become \u003c, \u003e and
// \u0026 (so a reply can never be sniffed as markup), U+2028 and U+2029 become
// \u2028 and \u2029 (they end lines in older script engines), and every byte
// that is not part of valid UTF-8 becomes \ufffd, one per byte.
//
// A JsonWriter appends to a string that the caller owns and that must outlive
// it. Not thread-safe. Callers are trusted to nest Begin/End and Key/value
// calls correctly; nothing is checked at run time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_entry.h"
#include "storage/records.h"

namespace orvanta::metrics {
struct SystemMetrics;
}  // namespace orvanta::metrics

namespace orvanta::web {

class JsonWriter {
 public:
  explicit JsonWriter(std::string* out) : out_(out) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The next value is the member `key` of the open object.
  void Key(std::string_view key);

  void String(std::string_view s);
  void Int(int64_t n);
  // The shortest decimal text that reads back as the same double; plain
  // notation between 1e-6 and 1e21, exponent notation outside. NaN and the
  // infinities have no JSON form and are written as null.
  void Double(double d);
  void Bool(bool b);
  void Null();

 private:
  void beforeValue();

  std::string* const out_;
  bool needComma_ = false;  // a value was written in the open container
};

// The records that leave the program as JSON, members in field order.
void AppendJson(JsonWriter& w, const LogEntry& entry);
// The members of `entry` alone, into an object the caller opened.
void AppendLogEntryMembers(JsonWriter& w, const LogEntry& entry);
// The same without "id", for records that carry an entry before the journal
// has given it one.
void AppendLogEntryMembersWithoutID(JsonWriter& w, const LogEntry& entry);
// `entry` as the object AppendJson writes, appended to `out`: the live
// feed's path, where every entry's cost counts.
void AppendLogEntryObject(const LogEntry& entry, std::string* out);
void AppendJson(JsonWriter& w, const storage::Rule& rule);
void AppendJson(JsonWriter& w, const storage::Contact& contact);
void AppendJson(JsonWriter& w, const storage::BotSettings& settings);
void AppendJson(JsonWriter& w, const metrics::SystemMetrics& metrics);
// An object with the aliases as members, in ascending byte order of the
// addresses.
void AppendJson(JsonWriter& w, const storage::AliasMap& aliases);

template <typename T>
void AppendJson(JsonWriter& w, const std::vector<T>& list) {
  w.BeginArray();
  for (const T& item : list) AppendJson(w, item);
  w.EndArray();
}

// The JSON text of `value`.
template <typename T>
std::string ToJson(const T& value) {
  std::string out;
  JsonWriter w(&out);
  AppendJson(w, value);
  return out;
}

}  // namespace orvanta::web
