// The reference records that the operator manages: alert rules, alert
// contacts, host aliases and the global bot settings. Field order is the
// column order in the reference files and the member order in JSON.
#pragma once

#include <cstdint>
#include <string>

namespace orvanta {

// An alert rule: messages matching `Pattern` alert the contact whose chat ID
// is `ContactID`.
struct Rule {
  std::string Pattern;    // "pattern"
  int64_t ContactID = 0;  // "contact_id"
  bool operator==(const Rule&) const = default;
};

// An alert recipient. `Token` empty means the global bot token is used.
struct Contact {
  std::string Name;    // "name"
  int64_t ChatID = 0;  // "chat_id"
  std::string Token;   // "token"
  bool operator==(const Contact&) const = default;
};

// A readable name for a sender address.
struct HostAlias {
  std::string IP;     // "ip"
  std::string Alias;  // "alias"
  bool operator==(const HostAlias&) const = default;
};

// The global bot settings.
struct BotSettings {
  std::string Token;  // "token"
  bool operator==(const BotSettings&) const = default;
};

}  // namespace orvanta
