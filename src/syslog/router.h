// AlertRouter: decides which contacts get a Telegram alert for an entry, and
// with which bot token.
//
// Every rule whose pattern matches the entry's message alerts the first
// contact with the rule's chat ID, unless the rule's optional conditions
// say no: disabled, muted until a time still to come, a minimum severity
// the entry does not reach, a host pattern its host name does not match.
// Rules, contacts and the global token are read through the storage's
// snapshot path for every batch of entries, so any change (through the
// dashboard or by hand) applies from the next batch on, while an unchanged
// rule set costs one Hyperscan pass over each message (and a pass of RE2
// for the few it cannot rule out; for all of them in the moment after a
// change, while Hyperscan compiles on a thread of its own). Alerts are
// handed to `send`, which must not wait for the network.
//
// Used by the intake loop only: not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/log_entry.h"
#include "storage/records.h"
#include "telegram/alert_queue.h"

namespace orvanta::storage {
class ToonStorage;
}

namespace orvanta::syslog {

class RulePrefilterBuilder;

// The token an alert to `contact` goes out with: the contact's own, else the
// stored global token, else `envToken` (the configured one).
std::string AlertToken(storage::ToonStorage* storage, const std::string& envToken,
                       const storage::Contact& contact);

// Whether `rule` may alert at `unixNow`: enabled, and not muted until a time
// still to come (an unreadable mute time mutes nothing).
bool RuleActive(const storage::Rule& rule, int64_t unixNow);

class AlertRouter {
 public:
  // Takes one alert; returns false when it had to drop it (the router counts
  // the drop as Loss::kAlertQueueDrops).
  using Send = std::function<bool(telegram::Alert alert)>;

  // `storage` must outlive the router; `envToken` is the configured token,
  // the last fallback.
  AlertRouter(storage::ToonStorage* storage, std::string envToken, Send send);
  ~AlertRouter();
  AlertRouter(const AlertRouter&) = delete;
  AlertRouter& operator=(const AlertRouter&) = delete;

  void RouteAll(std::span<const LogEntry> entries);
  void Route(const LogEntry& entry);

  // Told, after each batch of entries, how many matches each muted rule
  // kept from alerting (only when a mute was all that kept it).
  using OnSuppressed = std::function<void(const storage::Rule& rule, uint64_t matches)>;
  void SetOnSuppressed(OnSuppressed onSuppressed);

 private:
  struct CompiledRules;
  const CompiledRules& compiled(const std::shared_ptr<const std::vector<storage::Rule>>& rules);
  // Sets matches_ to the rules whose pattern matches `message`, in rule
  // order; false when there are none.
  bool findMatches(const CompiledRules& c, const std::string& message);
  // Alerts for the rules in matches_ that admit `entry`.
  void alert(const CompiledRules& c, const std::vector<storage::Contact>& contacts,
             const LogEntry& entry);
  std::string chooseToken(const storage::Contact& contact);
  void countSuppressed(int rule);
  void reportSuppressed(const CompiledRules& c);

  storage::ToonStorage* const storage_;
  const std::string envToken_;
  const Send send_;
  std::unique_ptr<RulePrefilterBuilder> prefilters_;
  uint64_t generation_ = 0;                  // of the last rules compiled
  std::unique_ptr<CompiledRules> compiled_;  // for the last rules snapshot
  std::vector<int> matches_;                 // reused for every entry
  std::vector<int> candidates_;              // reused for every entry
  OnSuppressed onSuppressed_;
  std::vector<std::pair<int, uint64_t>> suppressed_;  // rule, matches, in this batch
};

}  // namespace orvanta::syslog
