// The request records of the HTTP API and the field tables through which
// the body decoder fills them (JSON key, form and XML name, target).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "storage/records.h"
#include "web/body_decoder.h"

namespace orvanta::web {

// The body of PUT "/rules": which rule to change, and what it becomes. The
// optional fields the body leaves out keep their stored values.
struct RuleUpdateRequest {
  std::string OldPattern;
  int64_t OldContactID = 0;
  storage::Rule Rule;
  struct {
    bool host = false, minSeverity = false, enabled = false, muteUntil = false, kind = false,
         silentMinutes = false;
  } seen;
};

// The body of POST "/test-notify". `ContactID` carries the chat ID to send to.
struct TestNotifyRequest {
  int64_t ContactID = 0;
  std::string Token;
};

inline std::array<FieldRef, 3> FieldsOf(storage::Contact& c) {
  return {{{"name", "Name", &c.Name, nullptr},
           {"chat_id", "ChatID", nullptr, &c.ChatID},
           {"token", "Token", &c.Token, nullptr}}};
}

inline std::array<FieldRef, 8> FieldsOf(storage::Rule& r) {
  return {{{"pattern", "Pattern", &r.Pattern, nullptr},
           {"contact_id", "ContactID", nullptr, &r.ContactID},
           {"host", "Host", &r.Host, nullptr},
           {"min_severity", "MinSeverity", nullptr, &r.MinSeverity},
           {"enabled", "Enabled", nullptr, nullptr, &r.Enabled},
           {"mute_until", "MuteUntil", &r.MuteUntil, nullptr},
           {"kind", "Kind", &r.Kind, nullptr},
           {"silent_minutes", "SilentMinutes", nullptr, &r.SilentMinutes}}};
}

inline std::array<FieldRef, 2> FieldsOf(storage::HostAlias& a) {
  return {{{"ip", "IP", &a.IP, nullptr}, {"alias", "Alias", &a.Alias, nullptr}}};
}

inline std::array<FieldRef, 1> FieldsOf(storage::BotSettings& s) {
  return {{{"token", "Token", &s.Token, nullptr}}};
}

inline std::array<FieldRef, 10> FieldsOf(RuleUpdateRequest& r) {
  return {
      {{"old_pattern", "OldPattern", &r.OldPattern, nullptr},
       {"old_contact_id", "OldContactID", nullptr, &r.OldContactID},
       {"pattern", "Pattern", &r.Rule.Pattern, nullptr},
       {"contact_id", "ContactID", nullptr, &r.Rule.ContactID},
       {"host", "Host", &r.Rule.Host, nullptr, nullptr, &r.seen.host},
       {"min_severity", "MinSeverity", nullptr, &r.Rule.MinSeverity, nullptr, &r.seen.minSeverity},
       {"enabled", "Enabled", nullptr, nullptr, &r.Rule.Enabled, &r.seen.enabled},
       {"mute_until", "MuteUntil", &r.Rule.MuteUntil, nullptr, nullptr, &r.seen.muteUntil},
       {"kind", "Kind", &r.Rule.Kind, nullptr, nullptr, &r.seen.kind},
       {"silent_minutes", "SilentMinutes", nullptr, &r.Rule.SilentMinutes, nullptr,
        &r.seen.silentMinutes}}};
}

inline std::array<FieldRef, 2> FieldsOf(TestNotifyRequest& r) {
  return {
      {{"contact_id", "ContactID", nullptr, &r.ContactID}, {"token", "Token", &r.Token, nullptr}}};
}

}  // namespace orvanta::web
