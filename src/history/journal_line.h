// The seven fields of one journal line, as views into the line:
//
//   id "|" timestamp "|" facility "|" severity "|" hostname "|" tag "|" message
//
// The message keeps any further "|". Header-only; stateless.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/strings.h"

namespace orvanta::history {

struct JournalFields {
  std::string_view id, timestamp, facility, severity, hostname, tag, message;
  // hostname "|" tag "|" message: the part a text query looks at.
  std::string_view text;
};

// False unless the line has at least seven fields. `line` excludes its line
// feed.
inline bool SplitJournalLine(std::string_view line, JournalFields* f) {
  std::string_view* out[6] = {&f->id,       &f->timestamp, &f->facility,
                              &f->severity, &f->hostname,  &f->tag};
  const char* p = line.data();
  const char* end = p + line.size();
  for (int i = 0; i < 6; ++i) {
    const char* bar = static_cast<const char*>(std::memchr(p, '|', static_cast<size_t>(end - p)));
    if (bar == nullptr) return false;
    *out[i] = std::string_view(p, static_cast<size_t>(bar - p));
    if (i == 4) f->text = std::string_view(p, static_cast<size_t>(end - p));
    p = bar + 1;
  }
  f->message = std::string_view(p, static_cast<size_t>(end - p));
  return true;
}

// A severity or facility field as the journal reader takes it: a decimal
// integer, 0 when the field is no number.
inline int64_t NumberField(std::string_view s) {
  if (s.size() == 1 && s[0] >= '0' && s[0] <= '9') return s[0] - '0';
  return ParseInt64Saturating(s).value_or(0);
}

}  // namespace orvanta::history
