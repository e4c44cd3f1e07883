#include "telegram/delivery_log.h"

namespace orvanta::telegram {

void DeliveryLog::Add(DeliveryRecord record) {
  MutexLock lock(&mu_);
  counts_[static_cast<size_t>(record.outcome)] +=
      record.outcome == DeliveryOutcome::kRetried ? 1 : record.alerts;
  if (records_.size() >= size_) records_.pop_front();
  records_.push_back(std::move(record));
}

std::vector<DeliveryRecord> DeliveryLog::Recent() const {
  MutexLock lock(&mu_);
  return std::vector<DeliveryRecord>(records_.rbegin(), records_.rend());
}

uint64_t DeliveryLog::Count(DeliveryOutcome outcome) const {
  MutexLock lock(&mu_);
  return counts_[static_cast<size_t>(outcome)];
}

}  // namespace orvanta::telegram
