// AlertQueue: hands alerts from the syslog intake loop to one sender thread.
//
// The intake loop must never wait for the network: a slow or unreachable Bot
// API would otherwise stall intake, and on UDP the kernel would then drop
// exactly the messages an operator needs. Push puts an alert on a bounded
// first-in-first-out queue and returns at once; one sender thread takes the
// alerts in order and sends each with Notifier::Notify. When the queue is
// full, Push refuses the alert and the caller logs the drop.
//
// Thread-safe: Push may be called from any thread. Push only ever waits for
// the queue's lock, which the sender holds just long enough to take one alert
// out, never while sending.
#pragma once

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

  // Sends every alert with notifier->Notify; `notifier` must outlive the queue.
  explicit AlertQueue(Notifier* notifier, size_t capacity = kAlertQueueCapacity);
  // Sends every alert with `send`, on the sender thread.
  explicit AlertQueue(SendFn send, size_t capacity = kAlertQueueCapacity);
  // Lets the alert being sent finish; alerts still queued are dropped.
  ~AlertQueue();
  AlertQueue(const AlertQueue&) = delete;
  AlertQueue& operator=(const AlertQueue&) = delete;

  // Queues `alert` and returns true, or returns false at once when the queue
  // is full (the alert is then dropped; the caller logs "Alert queue full,
  // dropping alert for contact %s"). Never waits for a send.
  [[nodiscard]] bool Push(Alert alert);

 private:
  void sendLoop();

  const SendFn send_;

  Mutex mu_;
  CondVar queued_;  // signalled when the queue stops being empty
  // A ring of ring_.size() slots holding `count_` alerts from `head_` on.
  std::vector<Alert> ring_ GUARDED_BY(mu_);
  size_t head_ GUARDED_BY(mu_) = 0;
  size_t count_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;

  std::thread sender_;  // last: starts once everything above is built
};

}  // namespace orvanta::telegram
