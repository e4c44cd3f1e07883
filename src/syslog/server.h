// Server: the syslog intake.
//
// Start opens the syslog listener (UDP when the configured protocol is
// exactly "udp", else TCP) and runs the one intake loop, which takes the
// parts of one message at a time from the receiving threads, turns them into
// a LogEntry, offers it to the journal, hands it to the per-entry callback
// and routes its alerts.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/log_entry.h"
#include "common/status.h"
#include "config/config.h"
#include "syslog/handoff.h"
#include "syslog/normalize.h"
#include "syslog/parts.h"
#include "syslog/receiver.h"
#include "syslog/router.h"
#include "telegram/alert_queue.h"

namespace orvanta {

class ToonStorage;
class Notifier;

namespace syslog {

class Server {
 public:
  using OnLog = std::function<void(const LogEntry&)>;

  // `config`, `storage` and `notifier` must outlive the Server. Loads the
  // alias map. Without storage nothing is journaled or routed, and without
  // a notifier no alert is sent (tests of the receiving side use that).
  Server(const Config& config, ToonStorage* storage, Notifier* notifier);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Installs the per-entry callback; call before Start.
  void SetOnLog(OnLog onLog);

  // Opens the listener, starts reception and the intake loop, and returns.
  // On failure returns the listen error unchanged and logs nothing.
  Status Start();

  // Reads the stored aliases and publishes them whole in one step; when they
  // cannot be read, no alias applies until the next successful reload.
  // Thread-safe: runs on the web server's threads while the intake loop reads.
  void ReloadAliases();

  // The bound syslog port, once started.
  uint16_t port() const { return receiver_ ? receiver_->port() : 0; }

 private:
  void intakeLoop();
  void handleLog(const SyslogParts& parts);

  const Config& config_;
  ToonStorage* const storage_;
  OnLog onLog_;  // set before Start, read by the intake loop only
  std::unique_ptr<Receiver> receiver_;
  HandOff<SyslogParts> handOff_;

  // Replaced whole by ReloadAliases, never changed in place; the intake loop
  // takes the current map once per message.
  std::atomic<std::shared_ptr<const AliasMap>> aliases_;

  std::unique_ptr<AlertQueue> alerts_;    // with a notifier
  std::unique_ptr<AlertRouter> router_;   // with storage; used by the intake loop only
  LogEntry entry_;                        // reused by the intake loop
};

// NewServer: the intake for `config`, sharing `storage` and `notifier`.
std::unique_ptr<Server> NewServer(const Config& config, ToonStorage* storage, Notifier* notifier);

}  // namespace syslog
}  // namespace orvanta
