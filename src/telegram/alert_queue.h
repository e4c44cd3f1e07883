// AlertQueue: hands alerts from the syslog intake loop to the Bot API.
//
// The intake loop must never wait for the network: a slow or unreachable Bot
// API would otherwise stall intake, and on UDP the kernel would then drop
// exactly the messages an operator needs. Push gives an alert to the
// AlertSchedule (pacing, retries after 429, grouping; see there) and returns
// at once. Each lane (one bot token and chat) has a sender thread of its
// own, so a slow or refusing contact holds up only its own alerts. Every
// outcome goes to the delivery log.
//
// Thread-safe: Push may be called from any thread. Push only ever waits for
// the queue's lock, which the senders hold to ask the schedule what to send
// next, never while sending.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "telegram/alert.h"
#include "telegram/alert_schedule.h"

namespace orvanta::telegram {

class DeliveryLog;
class Notifier;

inline constexpr size_t kAlertQueueCapacity = 1000;

class AlertQueue {
 public:
  using SendFn = std::function<SendResult(const Outgoing&)>;
  // Ends a send in progress soon; called from another thread than the sender.
  using CancelFn = std::function<void()>;

  // Sends with notifier->Deliver and records into notifier->Deliveries();
  // `notifier` must outlive the queue.
  explicit AlertQueue(Notifier* notifier, SendLimits limits = {});
  // Sends every message with `send`, on the lane's thread; `cancel` ends a
  // send that Stop no longer waits for; outcomes go to `log` when given.
  AlertQueue(SendFn send, SendLimits limits, CancelFn cancel = {}, DeliveryLog* log = nullptr);
  // Lets the messages being sent finish; everything still queued is dropped.
  ~AlertQueue();
  AlertQueue(const AlertQueue&) = delete;
  AlertQueue& operator=(const AlertQueue&) = delete;

  // Queues `alert` (or folds it into its group) and returns true, or returns
  // false at once when the queue is full (the alert is then dropped and the
  // caller counts it). Never waits for a send.
  [[nodiscard]] bool Push(Alert alert);

  // For a stop: ends every grouping window (their digests join the queue),
  // goes on sending for at most `grace`, then drops what is still queued
  // (counted as Loss::kAlertQueueDrops), cancels sends still in progress
  // (with the notifier: Notifier::CancelRequests) and joins the senders.
  // Later pushes are refused. Idempotent.
  void Stop(std::chrono::milliseconds grace);

  // Messages waiting to be sent.
  size_t Depth() const;
  // Where the outcomes go; null when nowhere.
  const DeliveryLog* Deliveries() const { return log_; }

 private:
  using Clock = AlertSchedule::Clock;
  struct Sender {
    CondVar wake;  // something new for the lane, or stopping
    std::thread thread;
  };

  void sendLoop(size_t lane, Sender* self);
  void stop(std::chrono::milliseconds grace, bool cancel);

  const SendFn send_;
  const CancelFn cancel_;
  DeliveryLog* const log_;

  Mutex stopMu_;  // serialises stops; taken before mu_
  mutable Mutex mu_;
  CondVar idle_;  // signalled when a sender finds the schedule idle
  AlertSchedule schedule_ GUARDED_BY(mu_);
  std::vector<std::unique_ptr<Sender>> senders_ GUARDED_BY(mu_);  // one per lane
  size_t sending_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;
};

}  // namespace orvanta::telegram
