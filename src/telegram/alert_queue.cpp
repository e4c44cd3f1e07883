#include "telegram/alert_queue.h"

#include "common/losses.h"
#include "telegram/notifier.h"

namespace orvanta {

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
  std::lock_guard<std::mutex> serial(stopMu_);
  size_t dropped = 0;
  bool busy = false;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (!sender_.joinable()) return;
    idle_.wait_for(lock, grace, [this] { return count_ == 0 && !sending_; });
    dropped = count_;
    count_ = 0;
    busy = sending_;
    stopping_ = true;
  }
  queued_.notify_one();
  if (dropped > 0) CountLoss(Loss::kAlertQueueDrops, dropped);
  if (busy && cancel && cancel_) cancel_();
  sender_.join();
}

bool AlertQueue::Push(Alert alert) {
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_ || count_ == ring_.size()) return false;
    // A move: the caller already paid for the strings, the slot was emptied
    // when its last alert was taken.
    ring_[(head_ + count_) % ring_.size()] = std::move(alert);
    wasEmpty = count_ == 0;
    ++count_;
  }
  // The sender can only be asleep when the queue was empty.
  if (wasEmpty) queued_.notify_one();
  return true;
}

void AlertQueue::sendLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    sending_ = false;
    if (count_ == 0) idle_.notify_all();
    queued_.wait(lock, [this] { return stopping_ || count_ > 0; });
    if (stopping_) return;
    Alert alert = std::move(ring_[head_]);
    head_ = (head_ + 1) % ring_.size();
    --count_;
    sending_ = true;
    lock.unlock();
    send_(alert);
    lock.lock();
  }
}

size_t AlertQueue::Depth() const {
  std::lock_guard<std::mutex> lock(mu_);
  return count_;
}

}  // namespace orvanta
