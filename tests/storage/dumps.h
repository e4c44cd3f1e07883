// Canonical dumps of storage results for table-driven tests: one
// "field=value" group per record, records joined by ";", or "ERROR: <text>".
#pragma once

#include <string>
#include <vector>

#include "common/status.h"
#include "storage/records.h"

namespace orvanta::testing {

// Rules come out as pattern=contact_id. The separator goes only before records after the first, so
// one rule gives "a=1" and two give "a=1;b=2".
inline std::string dump(const StatusOr<std::vector<storage::Rule>>& r) {
  if (!r.ok()) return "ERROR: " + r.message();
  std::string out;
  for (const storage::Rule& x : *r)
    out += (out.empty() ? "" : ";") + x.Pattern + "=" + std::to_string(x.ContactID);
  return out;
}

inline std::string dump(const StatusOr<std::vector<storage::Contact>>& r) {
  if (!r.ok()) return "ERROR: " + r.message();
  std::string out;
  for (const storage::Contact& x : *r) {
    out += (out.empty() ? "" : ";") + x.Name + "=" + std::to_string(x.ChatID) + "=" + x.Token;
  }
  return out;
}

// Gives one ip=alias pair per map entry, in the map's iteration order.
inline std::string dump(const StatusOr<storage::AliasMap>& r) {
  if (!r.ok()) return "ERROR: " + r.message();
  std::string out;
  for (const auto& [ip, alias] : *r) out += (out.empty() ? "" : ";") + ip + "=" + alias;
  return out;
}

// Only the token is shown, as token=<value>.
inline std::string dump(const StatusOr<storage::BotSettings>& r) {
  return r.ok() ? "token=" + r->Token : "ERROR: " + r.message();
}

// Success prints OK, which the tests compare against.
inline std::string dump(const Status& s) { return s.ok() ? "OK" : "ERROR: " + s.message(); }

}  // namespace orvanta::testing
