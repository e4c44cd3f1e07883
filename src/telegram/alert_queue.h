// AlertQueue: hands alerts from the syslog intake loop to one sender thread.
//
// The intake loop must never wait for the network: a slow or unreachable Bot
// API would otherwise stall intake, and on UDP the kernel would then drop
// exactly the messages an operator needs. Push puts an alert on a bounded
// first-in-first-out queue and returns at once; one sender thread takes the
// alerts in order and sends each with Notifier::Notify. When the queue is
// full, Push refuses the alert and the caller counts the drop.
//
// Thread-safe: Push may be called from any thread. Push only ever waits for
// the queue's lock, which the sender holds just long enough to take one alert
// out, never while sending.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/mutex.h"

namespace orvanta::telegram {

class Notifier;

// One alert to one chat, with what Notify needs and the contact's name for
// the caller's log line when the queue is full.
struct Alert {
  std::string contactName;
  std::string token;
  int64_t chatID = 0;
  int64_t severity = 0;
  std::string hostname;
  std::string tag;
  std::string message;
};

inline constexpr size_t kAlertQueueCapacity = 1000;

class AlertQueue {
 public:
  using SendFn = std::function<void(const Alert&)>;
  // Ends a send in progress soon; called from another thread than the sender.
  using CancelFn = std::function<void()>;

  // Sends every alert with notifier->Notify; `notifier` must outlive the queue.
  explicit AlertQueue(Notifier* notifier, size_t capacity = kAlertQueueCapacity);
  // Sends every alert with `send`, on the sender thread; `cancel` ends a
  // send that Stop no longer waits for.
  explicit AlertQueue(SendFn send, size_t capacity = kAlertQueueCapacity, CancelFn cancel = {});
  // Lets the alert being sent finish; alerts still queued are dropped.
  ~AlertQueue();
  AlertQueue(const AlertQueue&) = delete;
  AlertQueue& operator=(const AlertQueue&) = delete;

  // Queues `alert` and returns true, or returns false at once when the queue
  // is full (the alert is then dropped; the caller logs "Alert queue full,
  // dropping alert for contact %s"). Never waits for a send.
  [[nodiscard]] bool Push(Alert alert);

  // For a stop: goes on sending for at most `grace`, then drops what is
  // still queued (counted as Loss::kAlertQueueDrops), cancels a send still
  // in progress (with the notifier: Notifier::CancelRequests) and joins the
  // sender. Later pushes are refused. Idempotent.
  void Stop(std::chrono::milliseconds grace);

  // Alerts queued and not yet taken by the sender.
  size_t Depth() const;

 private:
  void sendLoop();
  void stop(std::chrono::milliseconds grace, bool cancel);

  const SendFn send_;
  const CancelFn cancel_;

  Mutex stopMu_;  // serialises stops; taken before mu_
  mutable Mutex mu_;
  CondVar queued_;  // signalled when the queue stops being empty
  CondVar idle_;    // signalled when the sender finds nothing to send
  // A ring of ring_.size() slots holding `count_` alerts from `head_` on.
  std::vector<Alert> ring_ GUARDED_BY(mu_);
  size_t head_ GUARDED_BY(mu_) = 0;
  size_t count_ GUARDED_BY(mu_) = 0;
  bool sending_ GUARDED_BY(mu_) = false;
  bool stopping_ GUARDED_BY(mu_) = false;

  std::thread sender_;  // last: starts once everything above is built
};

}  // namespace orvanta::telegram
