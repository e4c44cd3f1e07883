/*
 * Keeps the delivery records and the counters behind one mutex. Add counts a record's alerts under
 * its outcome and appends the record to a bounded deque, dropping the oldest. CountSuppressed sums
 * the matches for each mute and moves that mute to the back. Readers copy under the lock in
 * reverse order, so they return the newest first.
 */
#include "telegram/delivery_log.h"

#include <algorithm>

namespace orvanta::telegram {

void DeliveryLog::Add(DeliveryRecord record) {
  MutexLock lock(&mu_);
  // A retry adds 1 however many alerts it carried; any other outcome adds record.alerts, so a send
  // of 5 grouped alerts adds 5.
  counts_[static_cast<size_t>(record.outcome)] +=
      record.outcome == DeliveryOutcome::kRetried ? 1 : record.alerts;
  // At size_ records the oldest is dropped before the new one is added.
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

void DeliveryLog::CountSuppressed(const std::string& rule, int64_t chatID,
                                  const std::string& muteUntil, uint64_t matches) {
  MutexLock lock(&mu_);
  auto it = std::find_if(suppressed_.begin(), suppressed_.end(), [&](const Suppressed& s) {
    return s.chatID == chatID && s.rule == rule && s.muteUntil == muteUntil;
  });
  Suppressed s{rule, chatID, muteUntil, matches};
  // A mute seen before is erased and pushed again with the summed matches, so it moves to the
  // back: 3 and then 4 matches give one entry of 7.
  if (it != suppressed_.end()) {
    s.matches += it->matches;
    suppressed_.erase(it);
  } else if (suppressed_.size() >= kMutesKept) {
    suppressed_.pop_front();
  }
  suppressed_.push_back(std::move(s));
}

std::vector<Suppressed> DeliveryLog::SuppressedByMute() const {
  MutexLock lock(&mu_);
  return std::vector<Suppressed>(suppressed_.rbegin(), suppressed_.rend());
}

}  // namespace orvanta::telegram
