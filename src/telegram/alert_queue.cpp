#include "telegram/alert_queue.h"

#include "common/losses.h"
#include "telegram/notifier.h"

namespace orvanta::telegram {

AlertQueue::AlertQueue(Notifier* notifier, size_t capacity)
    : AlertQueue(
          [notifier](const Alert& a) {
            // Failures are logged by Notify; the intake has no one to tell.
            (void)notifier->Notify(a.token, a.chatID, a.severity, a.hostname, a.tag, a.message);
          },
          capacity, [notifier] { notifier->CancelRequests(); }) {}

AlertQueue::AlertQueue(SendFn send, size_t capacity, CancelFn cancel)
    : send_(std::move(send)),
      cancel_(std::move(cancel)),
      ring_(capacity == 0 ? 1 : capacity),
      sender_([this] { sendLoop(); }) {}

AlertQueue::~AlertQueue() { stop(std::chrono::milliseconds(0), false); }

void AlertQueue::Stop(std::chrono::milliseconds grace) { stop(grace, true); }

void AlertQueue::stop(std::chrono::milliseconds grace, bool cancel) {
  MutexLock serial(&stopMu_);
  size_t dropped = 0;
  bool busy = false;
  {
    MutexLock lock(&mu_);
    if (!sender_.joinable()) return;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while ((count_ > 0 || sending_) && idle_.WaitUntil(&mu_, deadline)) {
    }
    dropped = count_;
    count_ = 0;
    busy = sending_;
    stopping_ = true;
  }
  queued_.Signal();
  if (dropped > 0) CountLoss(Loss::kAlertQueueDrops, dropped);
  if (busy && cancel && cancel_) cancel_();
  sender_.join();
}

bool AlertQueue::Push(Alert alert) {
  bool wasEmpty;
  {
    MutexLock lock(&mu_);
    if (stopping_ || count_ == ring_.size()) return false;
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
      sending_ = false;
      if (count_ == 0) idle_.SignalAll();
      while (!stopping_ && count_ == 0) queued_.Wait(&mu_);
      if (stopping_) return;
      alert = std::move(ring_[head_]);
      head_ = (head_ + 1) % ring_.size();
      --count_;
      sending_ = true;
    }
    send_(alert);
  }
}

size_t AlertQueue::Depth() const {
  MutexLock lock(&mu_);
  return count_;
}

}  // namespace orvanta::telegram
