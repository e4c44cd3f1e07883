#include "telegram/alert_queue.h"

#include "telegram/notifier.h"

namespace orvanta::telegram {

AlertQueue::AlertQueue(Notifier* notifier, size_t capacity)
    : AlertQueue(
          [notifier](const Alert& a) {
            notifier->Notify(a.token, a.chatID, a.severity, a.hostname, a.tag, a.message);
          },
          capacity) {}

AlertQueue::AlertQueue(SendFn send, size_t capacity)
    : send_(std::move(send)),
      ring_(capacity == 0 ? 1 : capacity),
      sender_([this] { sendLoop(); }) {}

AlertQueue::~AlertQueue() {
  {
    MutexLock lock(&mu_);
    stopping_ = true;
  }
  queued_.Signal();
  sender_.join();
}

bool AlertQueue::Push(Alert alert) {
  bool wasEmpty;
  {
    MutexLock lock(&mu_);
    if (count_ == ring_.size()) return false;
    // A move: the caller already paid for the strings, the slot was emptied
    // when its last alert was taken.
    ring_[(head_ + count_) % ring_.size()] = std::move(alert);
    wasEmpty = count_ == 0;
    ++count_;
  }
  // The sender can only be asleep when the queue was empty.
  if (wasEmpty) queued_.Signal();
  return true;
}

void AlertQueue::sendLoop() {
  while (true) {
    Alert alert;
    {
      MutexLock lock(&mu_);
      while (!stopping_ && count_ == 0) queued_.Wait(&mu_);
      if (stopping_) return;
      alert = std::move(ring_[head_]);
      head_ = (head_ + 1) % ring_.size();
      --count_;
    }
    send_(alert);
  }
}

}  // namespace orvanta::telegram
