// Server: the syslog intake.
//
// Start opens the syslog listener (UDP when the configured protocol is
// exactly "udp", else TCP, with at most SyslogMaxConnections connections).
// Every message the receiving threads cut and read then goes through the
// intake loop: it becomes a LogEntry, is handed to the journal (waiting while
// the journal's queue is full, which slows the senders down), to the
// per-entry callback and to alert routing.
//
// The intake loop is a section serialised by `intakeMu`, entered by the
// receiving thread that holds the messages, rather than a thread of its own:
// a receiving thread waits until the messages before its own have been
// handled, as at an unbuffered hand-off, and messages keep their arrival
// order, but no thread switch is paid per message. The messages of one read
// go through together: normalised, handed to the journal at once, then each
// passed on. Lock order: `intakeMu` is taken first; what the loop locks
// inside (the journal queue, the live feed, the alert queue, snapshots) is
// never held while taking it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/log_entry.h"
#include "common/status.h"
#include "config/config.h"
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
  using OnLogs = std::function<void(std::span<const LogEntry>)>;

  // `config`, `storage` and `notifier` must outlive the Server. Loads the
  // alias map. Without storage nothing is journaled or routed, and without
  // a notifier no alert is sent (tests of the receiving side use that).
  Server(const Config& config, ToonStorage* storage, Notifier* notifier);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Stops reception (as Receiver::Stop) before anything else goes; alerts
  // still queued are dropped.
  ~Server();

  // Installs the per-entry callback; call before Start.
  void SetOnLog(OnLog onLog);
  // The same, called once with the entries of one read in order, in place of
  // the per-entry callback: cheaper for a consumer that handles them together.
  void SetOnLogs(OnLogs onLogs);

  // Opens the listener, starts reception, and returns.
  // On failure returns the listen error unchanged and logs nothing.
  Status Start();

  // For a clean stop: ends reception, every message already received having
  // gone through the intake loop (see Receiver::Stop), then gives queued
  // alerts up to `alertGrace` to go out. The journal is stopped by its
  // owner, after this. Idempotent.
  void Stop(std::chrono::milliseconds alertGrace = std::chrono::seconds(5));

  // Reads the stored aliases and publishes them whole in one step; when they
  // cannot be read, no alias applies until the next successful reload.
  // Thread-safe: runs on the web server's threads while the intake loop reads.
  void ReloadAliases();

  // The bound syslog port, once started.
  uint16_t port() const { return receiver_ ? receiver_->port() : 0; }

 private:
  // The intake loop for the messages of one read: each becomes a LogEntry,
  // the entries go to the journal together, then each to the per-entry
  // callback and to alert routing.
  void handleLogs(std::span<const SyslogParts> messages);

  const Config& config_;
  ToonStorage* const storage_;
  OnLog onLog_;    // set before Start, read by the intake loop only
  OnLogs onLogs_;  // likewise
  std::unique_ptr<Receiver> receiver_;

  // Replaced whole by ReloadAliases, never changed in place; the intake loop
  // takes the current map once per message.
  std::atomic<std::shared_ptr<const AliasMap>> aliases_;

  std::unique_ptr<AlertQueue> alerts_;  // with a notifier

  // The intake loop: one message at a time. State below is guarded by it.
  std::mutex intakeMu_;
  std::unique_ptr<AlertRouter> router_;  // with storage
  std::vector<LogEntry> entries_;        // reused for every read
};

// NewServer: the intake for `config`, sharing `storage` and `notifier`.
std::unique_ptr<Server> NewServer(const Config& config, ToonStorage* storage, Notifier* notifier);

}  // namespace syslog
}  // namespace orvanta
