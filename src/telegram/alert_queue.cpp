/*
 * Runs one sender thread per lane around an AlertSchedule, with mu_ guarding the schedule, the
 * sender list and the counters. Push adds under the lock and starts a lane's thread when the
 * schedule reports a new lane. Each sender asks the schedule what to send, drops mu_ only for the
 * network call, then hands the result back to Done.
 */
#include "telegram/alert_queue.h"

#include "common/losses.h"
#include "telegram/delivery_log.h"
#include "telegram/notifier.h"

namespace orvanta::telegram {

AlertQueue::AlertQueue(Notifier* notifier, SendLimits limits)
    : AlertQueue([notifier](const Outgoing& m) { return notifier->Deliver(m); }, limits,
                 [notifier] { notifier->CancelRequests(); }, &notifier->Deliveries()) {}

AlertQueue::AlertQueue(SendFn send, SendLimits limits, CancelFn cancel, DeliveryLog* log)
    : send_(std::move(send)),
      cancel_(std::move(cancel)),
      log_(log),
      schedule_(limits, [log](const DeliveryRecord& r) {
        if (log != nullptr) log->Add(r);
      }) {}

// No grace and no cancel: what is queued is dropped at once, and a send in progress is left to
// finish before its thread is joined.
AlertQueue::~AlertQueue() { stop(std::chrono::milliseconds(0), false); }

void AlertQueue::Stop(std::chrono::milliseconds grace) { stop(grace, true); }

void AlertQueue::stop(std::chrono::milliseconds grace, bool cancel) {
  MutexLock serial(&stopMu_);
  uint64_t dropped = 0;
  bool busy = false;
  std::vector<Sender*> senders;
  {
    MutexLock lock(&mu_);
    if (stopping_) return;
    schedule_.FlushAll(Clock::now());
    for (auto& s : senders_) s->wake.Signal();
    const auto deadline = Clock::now() + grace;
    while (!schedule_.Idle() && idle_.WaitUntil(&mu_, deadline)) {
    }
    dropped = schedule_.DropAll(Clock::now());
    busy = sending_ > 0;
    stopping_ = true;
    for (auto& s : senders_) senders.push_back(s.get());
  }
  // Signalled again after stopping_ is set, so that every sender leaves its wait, sees stopping_
  // and returns.
  for (Sender* s : senders) s->wake.Signal();
  if (dropped > 0) CountLoss(Loss::kAlertQueueDrops, dropped);
  if (busy && cancel && cancel_) cancel_();
  // No sender is added once stopping_ is set.
  for (Sender* s : senders) s->thread.join();
}

bool AlertQueue::Push(Alert alert) {
  Sender* wake = nullptr;
  {
    MutexLock lock(&mu_);
    if (stopping_) return false;
    AlertSchedule::Added added = schedule_.Add(std::move(alert), Clock::now());
    if (added.newLane) {
      auto sender = std::make_unique<Sender>();
      Sender* self = sender.get();
      senders_.push_back(std::move(sender));
      self->thread = std::thread([this, lane = added.lane, self] { sendLoop(lane, self); });
    } else if (added.wake) {
      // senders_ grows by one each time the schedule makes a lane, in the same order, so a lane's
      // index is also its sender's.
      wake = senders_[added.lane].get();
    }
    if (!added.accepted) return false;
  }
  if (wake != nullptr) wake->wake.Signal();
  return true;
}

void AlertQueue::sendLoop(size_t lane, Sender* self) {
  mu_.Lock();
  while (!stopping_) {
    AlertSchedule::Next next = schedule_.Take(lane, Clock::now());
    if (!next.send) {
      if (schedule_.Idle()) idle_.SignalAll();
      if (next.wakeAt == AlertSchedule::Time::max()) {
        self->wake.Wait(&mu_);
      } else {
        self->wake.WaitUntil(&mu_, next.wakeAt);
      }
      continue;
    }
    ++sending_;
    // The lock is released around the send so Push and other lanes are not held up; sending_ tells
    // stop whether a send still needs cancelling.
    mu_.Unlock();
    SendResult result = send_(*next.send);
    mu_.Lock();
    --sending_;
    schedule_.Done(lane, std::move(*next.send), result, Clock::now());
  }
  mu_.Unlock();
}

size_t AlertQueue::Depth() const {
  MutexLock lock(&mu_);
  return schedule_.Depth();
}

}  // namespace orvanta::telegram
