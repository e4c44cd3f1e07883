// Decoding the reference files: the document the reader gives, bound to
// records column by column.
#include "storage/toon.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "storage/toon_reader.h"

namespace orvanta::storage {
namespace {

using Kind = ToonValue::Kind;

// A double in its shortest form that reads back exactly, in plain notation
// unless the exponent is below -4 or at least 21 ("1.5", "1e-05", "1e+21").
std::string shortestDecimal(double v) {
  // With no precision given, std::to_chars picks the shortest digits that read back exactly, so
  // the scientific form settles the exponent first; for example, 1.5e21 gives "1.5e+21" with
  // exponent 21.
  char sci[64];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view s(sci, r.ptr - sci);
  size_t e = s.find('e');
  // The exponent is re-read and reprinted with a sign and at least two digits, so the output never
  // depends on how to_chars pads it.
  int exponent = std::atoi(s.data() + e + 1);
  if (exponent < -4 || exponent >= 21) {
    std::string out(s.substr(0, e));
    out += fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out;
  }
  // Exponents from -4 to 20 go here, where the fixed form keeps the same shortest digits; for
  // example, 123.0 gives "123" and 0.0001 gives "0.0001".
  char fixed[400];
  r = std::to_chars(fixed, fixed + sizeof fixed, v, std::chars_format::fixed);
  return std::string(fixed, r.ptr - fixed);
}

Status bindError(std::string message) { return Status::InvalidArgument(std::move(message)); }

Status bindText(const ToonValue& v, std::string* out) {
  if (v.kind != Kind::kString) {
    return bindError(fmt::format("toon: cannot assign {} to string", ToonKindName(v.kind)));
  }
  *out = v.text;
  return Status();
}

Status bindInteger(const ToonValue& v, int64_t* out) {
  if (v.kind != Kind::kNumber) {
    return bindError(fmt::format("toon: cannot assign {} to int", ToonKindName(v.kind)));
  }
  // A NaN fails this test too, since trunc(NaN) never equals NaN, so it is reported as a
  // non-integer; an infinity passes and is stopped by the range check below.
  if (std::trunc(v.number) != v.number) {
    return bindError(
        fmt::format("toon: cannot assign non-integer {} to int64", shortestDecimal(v.number)));
  }
  // 2^63 is exact as a double; anything from there on does not fit.
  if (v.number >= 9223372036854775808.0 || v.number < -9223372036854775808.0) {
    // -2^63 itself is accepted, so the cast below never overflows.
    return bindError(
        fmt::format("toon: cannot assign out-of-range {} to int64", shortestDecimal(v.number)));
  }
  *out = static_cast<int64_t>(v.number);
  return Status();
}

Status bindBool(const ToonValue& v, bool* out) {
  if (v.kind != Kind::kBool) {
    return bindError(fmt::format("toon: cannot assign {} to bool", ToonKindName(v.kind)));
  }
  *out = v.boolean;
  return Status();
}

// One column of a record: its key and how the value is stored.
template <typename Record>
struct Binding {
  // Exactly one member pointer is set in each binding, and it chooses the bind function; a binding
  // with neither text nor flag is bound as an integer.
  std::string_view key;
  std::string Record::*text = nullptr;
  int64_t Record::*integer = nullptr;
  bool Record::*flag = nullptr;
};

// Binds one row of values to a record by its column names. A field whose key
// no column names stays empty (text) or 0 (integer); when a name repeats, its
// last column counts; columns that name no field are ignored.
template <typename Record, size_t N>
Status bindRow(const std::array<Binding<Record>, N>& bindings,
               const std::vector<std::string>& columns, const std::vector<ToonValue>& row,
               Record* r) {
  for (const Binding<Record>& b : bindings) {
    // The search runs from the last column toward the first, so a repeated name binds its last
    // column; `row` must hold one value per column.
    size_t k = columns.size();
    while (k > 0 && columns[k - 1] != b.key) --k;
    // A field with no column keeps the value the record was built with, so an absent "enabled"
    // stays true and an absent "min_severity" stays kAnySeverity.
    if (k == 0) continue;
    const ToonValue& v = row[k - 1];
    Status st = b.text != nullptr   ? bindText(v, &(r->*b.text))
                : b.flag != nullptr ? bindBool(v, &(r->*b.flag))
                                    : bindInteger(v, &(r->*b.integer));
    // Errors gain the key as a prefix, and decodeList then adds the row, for example "index 2:
    // contact_id: toon: cannot assign string to int".
    if (!st.ok()) return st.WithMessage(fmt::format("{}: {}", b.key, st.message()));
  }
  return Status();
}

template <typename Record, size_t N>
StatusOr<std::vector<Record>> decodeList(std::string_view text,
                                         const std::array<Binding<Record>, N>& bindings) {
  ToonDocument doc;
  if (Status st = ReadToonDocument(text, &doc); !st.ok()) return st;
  if (doc.kind != Kind::kArray) {
    return bindError(fmt::format("toon: expected array for slice, got {}", ToonKindName(doc.kind)));
  }
  // Any plain item in the array means it is not a table of rows, and the error names it as index
  // 0.
  if (!doc.items.empty()) {
    return bindError(fmt::format("index 0: toon: expected object for struct, got {}",
                                 ToonKindName(doc.items.front().kind)));
  }
  // The records are value-initialized before binding, so the member defaults apply to missing
  // columns; an empty table gives an empty list.
  std::vector<Record> records(doc.rows.size());
  for (size_t i = 0; i < doc.rows.size(); ++i) {
    Status st = bindRow(bindings, doc.columns, doc.rows[i], &records[i]);
    if (!st.ok()) return st.WithMessage(fmt::format("index {}: {}", i, st.message()));
  }
  return records;
}

const std::array<Binding<Rule>, 8> kRuleBindings = {{
    {"pattern", &Rule::Pattern, nullptr},
    {"contact_id", nullptr, &Rule::ContactID},
    {"host", &Rule::Host, nullptr},
    {"min_severity", nullptr, &Rule::MinSeverity},
    {"enabled", nullptr, nullptr, &Rule::Enabled},
    {"mute_until", &Rule::MuteUntil, nullptr},
    {"kind", &Rule::Kind, nullptr},
    {"silent_minutes", nullptr, &Rule::SilentMinutes},
}};
const std::array<Binding<Contact>, 3> kContactBindings = {{
    {"name", &Contact::Name, nullptr},
    {"chat_id", nullptr, &Contact::ChatID},
    {"token", &Contact::Token, nullptr},
}};
const std::array<Binding<HostAlias>, 2> kAliasBindings = {{
    {"ip", &HostAlias::IP, nullptr},
    {"alias", &HostAlias::Alias, nullptr},
}};
const std::array<Binding<BotSettings>, 1> kSettingsBindings = {{
    {"token", &BotSettings::Token, nullptr},
}};

}  // namespace

StatusOr<std::vector<Rule>> DecodeRules(std::string_view text) {
  return decodeList(text, kRuleBindings);
}

// Only column names are checked here; values are not bound, and an unreadable document gives an
// empty list rather than an error.
std::vector<std::string> UnknownRuleColumns(std::string_view text) {
  std::vector<std::string> unknown;
  ToonDocument doc;
  if (!ReadToonDocument(text, &doc).ok()) return unknown;
  for (const std::string& column : doc.columns) {
    bool known = std::any_of(kRuleBindings.begin(), kRuleBindings.end(),
                             [&](const Binding<Rule>& b) { return b.key == column; });
    // An unknown name repeated in the header is listed once for each time it appears.
    if (!known) unknown.push_back(column);
  }
  return unknown;
}

StatusOr<std::vector<Contact>> DecodeContacts(std::string_view text) {
  return decodeList(text, kContactBindings);
}

StatusOr<std::vector<HostAlias>> DecodeAliases(std::string_view text) {
  return decodeList(text, kAliasBindings);
}

StatusOr<BotSettings> DecodeBotSettings(std::string_view text) {
  ToonDocument doc;
  if (Status st = ReadToonDocument(text, &doc); !st.ok()) return st;
  if (doc.kind != Kind::kObject) {
    return bindError(
        fmt::format("toon: expected object for struct, got {}", ToonKindName(doc.kind)));
  }
  std::vector<std::string> keys;
  std::vector<ToonValue> values;
  // The object's fields are split into parallel key and value lists so that the same row binder
  // used for tables can bind them; doc is local, so its contents can be moved.
  for (auto& [key, value] : doc.fields) {
    keys.push_back(std::move(key));
    values.push_back(std::move(value));
  }
  BotSettings settings;
  // Without a "token" field the settings keep an empty token.
  if (Status st = bindRow(kSettingsBindings, keys, values, &settings); !st.ok()) return st;
  return settings;
}

}  // namespace orvanta::storage
