// DeliveryLog: what became of the most recent alerts, for the dashboard's
// "Recent alerts" panel, GET /api/alerts and the metrics endpoint.
//
// Keeps the last kDeliveryLogSize records (each send, retry, failure, drop)
// and counts, since start-up, the alerts behind each outcome. Thread-safe:
// one lock guards the records and the counts, held only to copy them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "common/mutex.h"
#include "telegram/alert.h"

namespace orvanta::telegram {

inline constexpr size_t kDeliveryLogSize = 500;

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

 private:
  const size_t size_;
  mutable Mutex mu_;
  std::deque<DeliveryRecord> records_ GUARDED_BY(mu_);  // oldest first
  std::array<uint64_t, kDeliveryOutcomes> counts_ GUARDED_BY(mu_){};
};

}  // namespace orvanta::telegram
