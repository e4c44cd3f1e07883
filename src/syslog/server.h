// Server: the syslog intake.
//
// Start opens the syslog listener (UDP when the configured protocol is
// exactly "udp", else TCP). Every message the receiving threads cut and read
// then goes through the intake loop, one message at a time: it becomes a
// LogEntry, is offered to the journal, handed to the per-entry callback and
// routed for alerts.
//
// The intake loop is a section serialised by `intakeMu`, entered by the
// receiving thread that holds the message, rather than a thread of its own:
// a receiving thread waits until the previous message has been handled, as
// at an unbuffered hand-off, and messages keep their arrival order, but no
// thread switch is paid per message. Lock order: `intakeMu` is taken first;
// what handleLog locks inside (the live feed, the alert queue, snapshots) is
// never held while taking it.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/log_entry.h"
#include "common/status.h"
#include "config/config.h"
#include "syslog/normalize.h"
#include "syslog/parts.h"
#include "syslog/receiver.h"
#include "syslog/router.h"
#include "telegram/alert_queue.h"

namespace orvanta::storage {
class ToonStorage;
}
namespace orvanta::telegram {
class Notifier;
}

namespace orvanta::syslog {

class Server {
 public:
  using OnLog = std::function<void(const LogEntry&)>;

  // `config`, `storage` and `notifier` must outlive the Server. Without
  // storage nothing is journaled, aliased or routed, and without a notifier
  // no alert is sent (tests of the receiving side use that).
  Server(const config::Config& config, storage::ToonStorage* storage, telegram::Notifier* notifier);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Installs the per-entry callback; call before Start.
  void SetOnLog(OnLog onLog);

  // Opens the listener, starts reception, and returns.
  // On failure returns the listen error unchanged and logs nothing.
  Status Start();

  // The bound syslog port, once started.
  uint16_t port() const { return receiver_ ? receiver_->port() : 0; }

 private:
  void handleLog(const SyslogParts& parts);

  const config::Config& config_;
  storage::ToonStorage* const storage_;
  OnLog onLog_;  // set before Start, read by the intake loop only
  std::unique_ptr<Receiver> receiver_;

  std::unique_ptr<telegram::AlertQueue> alerts_;  // with a notifier

  // The intake loop: one message at a time. State below is guarded by it.
  std::mutex intakeMu_;
  std::unique_ptr<AlertRouter> router_;  // with storage
  LogEntry entry_;                       // reused for every message
};

}  // namespace orvanta::syslog
