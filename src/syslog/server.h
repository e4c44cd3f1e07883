// Server: the syslog intake.
//
// Start opens the syslog listeners: every entry of SyslogListen (UDP, TCP
// and TLS, IPv4 and IPv6), or when that is empty the one listener of
// SyslogPort (UDP when the configured protocol is exactly "udp", else TCP);
// TCP and TLS listeners take at most SyslogMaxConnections connections each.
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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_entry.h"
#include "common/logger.h"
#include "common/mutex.h"
#include "common/prometheus.h"
#include "common/status.h"
#include "config/config.h"
#include "syslog/normalize.h"
#include "syslog/parts.h"
#include "syslog/receiver.h"
#include "syslog/router.h"
#include "syslog/silence.h"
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
  // Every entry once the journal has it, with the sender's address and the
  // name of the listener that took it ("udp://0.0.0.0:514"). Must not wait.
  using OnForward =
      std::function<void(const LogEntry&, std::string_view sender, std::string_view listener)>;
  using OnLogs = std::function<void(std::span<const LogEntry>)>;

  // `config`, `storage` and `notifier` must outlive the Server. Without
  // storage nothing is journaled, aliased or routed, and without a notifier
  // no alert is sent (tests of the receiving side use that).
  Server(const config::Config& config, storage::ToonStorage* storage, telegram::Notifier* notifier);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Stops reception (as Receiver::Stop) before anything else goes; alerts
  // still queued are dropped.
  ~Server();

  // Installs the per-entry callback; call before Start.
  void SetOnLog(OnLog onLog);
  // Installs the forwarding callback (Kafka); call before Start.
  void SetOnForward(OnForward onForward);
  // The same, called once with the entries of one read in order, in place of
  // the per-entry callback: cheaper for a consumer that handles them together.
  void SetOnLogs(OnLogs onLogs);

  // Opens the listeners, starts reception, and returns. On failure returns
  // the error (a SYSLOG_LISTEN entry that does not parse, TLS files that do
  // not load, or the listen error, naming the entry) and logs nothing;
  // listeners already opened are closed again.
  Status Start();

  // For a clean stop: ends reception, every message already received having
  // gone through the intake loop (see Receiver::Stop), then gives queued
  // alerts up to `alertGrace` to go out. The journal is stopped by its
  // owner, after this. Idempotent.
  void Stop(std::chrono::milliseconds alertGrace = std::chrono::seconds(5));

  // The bound port of the first listener, once started.
  uint16_t port() const { return listeners_.empty() ? 0 : listeners_[0].receiver->port(); }
  // The bound port of each listener, in the configured order.
  std::vector<uint16_t> ports() const;

  // The intake's figures in the Prometheus text format: messages per
  // listener, TLS failures, connections, readings that fell back, the
  // journal's figures, every counted loss, and the alert queue.
  void WriteMetrics(PromWriter& w) const;
  // Empty while every listener receives and the journal writer runs; else
  // what does not.
  std::string Unhealthy() const;

 private:
  struct Listener {
    std::string name;  // "udp://0.0.0.0:514"
    bool tls = false;
    bool stream = false;
    std::unique_ptr<Receiver> receiver;
  };

  Status openListeners();
  // The intake loop for the messages of one read on `listener`: each
  // becomes a LogEntry, the entries go to the journal together, then each to
  // forwarding, the per-entry callback and alert routing.
  void handleLogs(std::span<const SyslogParts> messages, std::string_view listener)
      REQUIRES(intakeMu_);

  const config::Config& config_;
  storage::ToonStorage* const storage_;
  OnLog onLog_;                      // set before Start, read by the intake loop only
  OnLogs onLogs_;                    // likewise
  OnForward onForward_;              // likewise
  std::unique_ptr<TlsContext> tls_;  // with tls:// listeners
  std::vector<Listener> listeners_;  // filled by Start, unchanged afterwards

  std::unique_ptr<telegram::AlertQueue> alerts_;  // with a notifier
  std::unique_ptr<SilenceWatch> silence_;         // with storage and a notifier

  // The intake loop: one read's messages at a time.
  Mutex intakeMu_;
  std::unique_ptr<AlertRouter> router_ GUARDED_BY(intakeMu_);  // with storage
  std::vector<LogEntry> entries_ GUARDED_BY(intakeMu_);        // reused for every read
  // Any sender can cause its line once per message: one a second at most.
  LogLimiter emptyMessages_;
  // Written under intakeMu_, read by metrics without it.
  std::atomic<uint64_t> fellBack_{0};
};

}  // namespace orvanta::syslog
