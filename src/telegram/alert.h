// The records that travel from alert routing to the Bot API and into the
// delivery log. Plain values.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/status.h"

namespace orvanta::telegram {

// What raised an alert: a message that matched a rule, or a host that fell
// silent or was heard from again.
enum class AlertKind { kMatch, kSilent, kBack };

// "match", "silent", "back".
const char* AlertKindName(AlertKind kind);

// One alert to one chat: what the message needs, the contact's name and the
// rule that matched (its pattern), for grouping and the delivery log; what
// raised it, and for a match the entry's timestamp (so that the dashboard
// can find the entry).
struct Alert {
  std::string contactName;
  std::string token;
  int64_t chatID = 0;
  int64_t severity = 0;
  std::string hostname;
  std::string tag;
  std::string message;
  std::string rule;
  AlertKind kind = AlertKind::kMatch;
  std::string timestamp;
};

// One message as it goes out: an alert of its own (`first`), followed by
// `more` alerts of the same rule and host folded into it, the newest being
// `last`. A digest at the end of a grouping window has no `first`.
struct Outgoing {
  std::optional<Alert> first;
  uint64_t more = 0;
  Alert last;  // set when `more` > 0
  int tries = 0;
  std::chrono::steady_clock::time_point notBefore{};

  // The alert that names the rule, host, contact and chat.
  const Alert& any() const { return first ? *first : last; }
  // Alerts this message carries.
  uint64_t count() const { return (first ? 1 : 0) + more; }
};

// The Bot API's answer to one send: success, or the error, with the wait the
// service asked for when it refused with HTTP 429 (zero otherwise).
struct SendResult {
  Status status;
  std::chrono::seconds retryAfter{0};
};

enum class DeliveryOutcome {
  kSent,     // an alert went out on its own
  kGrouped,  // alerts went out folded into one message
  kRetried,  // an attempt failed and will be made again
  kFailed,   // given up: the detail says why
  kDropped,  // never sent: the queue was full, or the collector stopped
};
inline constexpr size_t kDeliveryOutcomes = 5;

// "sent", "grouped", "retried", "failed", "dropped".
const char* DeliveryOutcomeName(DeliveryOutcome outcome);

// One line of the delivery log.
struct DeliveryRecord {
  std::chrono::system_clock::time_point time;
  std::string rule;
  std::string contact;
  int64_t chatID = 0;
  std::string hostname;
  DeliveryOutcome outcome = DeliveryOutcome::kSent;
  uint64_t alerts = 1;  // alerts this record covers
  std::string detail;   // the Bot API's description, or what happened
  AlertKind kind = AlertKind::kMatch;
  std::string message;    // the matching line (the newest of a group), or the silence text
  std::string timestamp;  // the matching entry's timestamp; empty for silence
};

}  // namespace orvanta::telegram
