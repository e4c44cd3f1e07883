// The reference records that the operator manages: alert rules, alert
// contacts, host aliases and the global bot settings. Field order is the
// column order in the reference files and the member order in JSON.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace orvanta::storage {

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

// Sender address -> alias, as the aliases file gives them (a later row for
// the same address wins). Looked up by string_view without copying.
using AliasMap = std::map<std::string, std::string, std::less<>>;

// The global bot settings.
struct BotSettings {
  std::string Token;  // "token"
  bool operator==(const BotSettings&) const = default;
};

}  // namespace orvanta::storage
