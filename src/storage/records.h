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
// is `ContactID`. The other fields are optional, and a rule that leaves them
// at their defaults behaves (and is stored) as rules always were.
struct Rule {
  std::string Pattern;    // "pattern"
  int64_t ContactID = 0;  // "contact_id"
  // "host": a regular expression the host name must match (anywhere in it,
  // as patterns do); empty for every host.
  std::string Host = {};
  // "min_severity": only entries at least this severe (a severity number of
  // at most this) alert; kAnySeverity for all.
  int64_t MinSeverity = kAnySeverity;
  bool Enabled = true;  // "enabled": false keeps the rule without alerting
  // "mute_until": an RFC 3339 time before which the rule does not alert
  // (a maintenance window); empty when not muted.
  std::string MuteUntil = {};
  // "kind": empty for a rule on messages; kSilenceKind for a rule that
  // alerts when a host (matching `Host`) that sent in the last 24 hours has
  // been silent for "silent_minutes", and when it is heard from again. Its
  // pattern only names it.
  std::string Kind = {};
  int64_t SilentMinutes = 0;

  static constexpr const char* kSilenceKind = "silence";
  bool IsSilence() const { return Kind == kSilenceKind; }

  static constexpr int64_t kAnySeverity = -1;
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
