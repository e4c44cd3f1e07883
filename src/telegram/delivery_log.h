// DeliveryLog: what became of the most recent alerts, for the dashboard's
// "Recent alerts" panel, GET /api/alerts and the metrics endpoint.
//
// Keeps the last kDeliveryLogSize records (each send, retry, failure, drop)
// and counts, since start-up, the alerts behind each outcome; and, per mute
// of a rule (the last kMutesKept), the matches it kept from alerting.
// Thread-safe: one lock guards the records and the counts, held only to copy
// them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "telegram/alert.h"

namespace orvanta::telegram {

inline constexpr size_t kDeliveryLogSize = 500;
inline constexpr size_t kMutesKept = 100;

// Matches a muted rule did not alert for, while muted until `muteUntil`.
struct Suppressed {
  std::string rule;  // the rule's pattern
  int64_t chatID = 0;
  std::string muteUntil;  // as the rule stores it
  uint64_t matches = 0;
};

class DeliveryLog {
 public:
  explicit DeliveryLog(size_t size = kDeliveryLogSize) : size_(size) {}
  DeliveryLog(const DeliveryLog&) = delete;
  DeliveryLog& operator=(const DeliveryLog&) = delete;

  void Add(DeliveryRecord record);
  // Newest first.
  std::vector<DeliveryRecord> Recent() const;
  // Alerts counted under `outcome` since start-up (a grouped message counts
  // every alert it carries, a retry counts once per attempt).
  uint64_t Count(DeliveryOutcome outcome) const;

  // Adds `matches` to the count of the rule's mute.
  void CountSuppressed(const std::string& rule, int64_t chatID, const std::string& muteUntil,
                       uint64_t matches);
  // The mutes counted, the most recently counted first.
  std::vector<Suppressed> SuppressedByMute() const;

 private:
  const size_t size_;
  mutable Mutex mu_;
  std::deque<DeliveryRecord> records_ GUARDED_BY(mu_);  // oldest first
  std::array<uint64_t, kDeliveryOutcomes> counts_ GUARDED_BY(mu_){};
  std::deque<Suppressed> suppressed_ GUARDED_BY(mu_);  // the most recently counted last
};

}  // namespace orvanta::telegram
