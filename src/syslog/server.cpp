/*
 * Wires the syslog receivers to one serialised intake loop. The constructor builds the alert
 * queue, the router and the silence watch from whichever of storage and notifier are given. Start
 * fills `listeners_` through openListeners, then starts each receiver with a callback that takes
 * `intakeMu_` and runs handleLogs. handleLogs turns one read's messages into entries and passes
 * them on in a fixed order: journal, silence watch, forwarding, callbacks, router. Stop, the
 * destructor, the metrics and the health check all walk `listeners_`, which Start has already
 * filled.
 */
#include "syslog/server.h"

#include <algorithm>

#include "common/logger.h"
#include "common/losses.h"
#include "storage/toon_storage.h"
#include "telegram/delivery_log.h"
#include "telegram/notifier.h"

namespace orvanta::syslog {

// `alerts_` is built before `router_` and `silence_` because both are handed `send`, which reads
// `alerts_` each time it is called.
Server::Server(const config::Config& config, storage::ToonStorage* storage,
               telegram::Notifier* notifier)
    : config_(config), storage_(storage) {
  if (notifier != nullptr) {
    telegram::SendLimits limits;
    limits.groupWindow = std::chrono::seconds(config.AlertGroupWindowSeconds);
    alerts_ = std::make_unique<telegram::AlertQueue>(notifier, limits);
  }
  if (storage != nullptr) {
    // With storage but no notifier, `alerts_` stays null, so every alert the router hands over
    // comes back as not taken.
    AlertRouter::Send send = [this](telegram::Alert alert) {
      return alerts_ != nullptr && alerts_->Push(std::move(alert));
    };
    router_ = std::make_unique<AlertRouter>(storage, config.TelegramToken, send);
    if (notifier != nullptr) {
      // The Recent alerts panel shows what each mute held back.
      router_->SetOnSuppressed([notifier](const storage::Rule& rule, uint64_t matches) {
        notifier->Deliveries().CountSuppressed(rule.Pattern, rule.ContactID, rule.MuteUntil,
                                               matches);
      });
    }
    // The silence watch is created only when there is both storage and an alert queue, and it
    // shares the router's `send`.
    if (alerts_) silence_ = std::make_unique<SilenceWatch>(storage, config.TelegramToken, send);
  }
}

// Members are destroyed in reverse order of declaration, so `router_`, `entries_` and `intakeMu_`
// go before `listeners_`. Stopping the receivers here keeps any callback from entering handleLogs
// while those members are destroyed.
Server::~Server() {
  for (Listener& l : listeners_) l.receiver->Stop();
}

void Server::SetOnLog(OnLog onLog) { onLog_ = std::move(onLog); }

void Server::SetOnForward(OnForward onForward) { onForward_ = std::move(onForward); }
void Server::SetOnLogs(OnLogs onLogs) { onLogs_ = std::move(onLogs); }

Status Server::Start() {
  // Clearing destroys whatever receivers openListeners had already created before it failed.
  if (Status s = openListeners(); !s.ok()) {
    listeners_.clear();
    return s;
  }
  for (Listener& l : listeners_) {
    // The name is copied into the callback. Every listener takes the same `intakeMu_`, so reads
    // from different listeners are handled one at a time.
    Status started = l.receiver->Start([this, name = l.name](std::span<SyslogParts> messages) {
      MutexLock intake(&intakeMu_);
      handleLogs(messages, name);
    });
    // Receivers started earlier in the loop are stopped too, not only this one, and then all of
    // them are dropped.
    if (!started.ok()) {
      for (Listener& other : listeners_) other.receiver->Stop();
      listeners_.clear();
      return started;
    }
  }
  if (config_.SyslogListen.empty()) {
    Logf("Syslog server listening on {}:{}", config_.SyslogProtocol, config_.SyslogPort);
  } else {
    std::string names;
    for (const Listener& l : listeners_) names += (names.empty() ? "" : ", ") + l.name;
    Logf("Syslog server listening on {}", names);
  }
  // The silence watch starts only once every listener is receiving, and not at all when Start
  // fails.
  if (silence_) silence_->Start();
  return Status();
}

Status Server::openListeners() {
  Receiver::Options options;
  options.maxConnections = static_cast<size_t>(config_.SyslogMaxConnections);
  if (config_.SyslogListen.empty()) {
    // Any other value, including "UDP", opens a TCP listener.
    const bool udp = config_.SyslogProtocol == "udp";
    auto receiver = Receiver::Create(udp, config_.SyslogPort, options);
    if (!receiver.ok()) return receiver.status();
    std::string name = fmt::format("{}://0.0.0.0:{}", udp ? "udp" : "tcp", config_.SyslogPort);
    // The fields are name, tls, stream and receiver: a plain listener is never TLS, and it is a
    // stream exactly when it is TCP.
    listeners_.push_back({std::move(name), false, !udp, std::move(receiver).value()});
    return Status();
  }

  auto addresses = config::ParseListenList(config_.SyslogListen);
  if (!addresses.ok()) return addresses.status();
  for (const config::ListenAddress& a : *addresses) {
    if (a.transport != config::Transport::kTls || tls_ != nullptr) continue;
    if (config_.SyslogTlsCert.empty() || config_.SyslogTlsKey.empty()) {
      return Status::InvalidArgument(
          "SYSLOG_LISTEN entry \"" + a.name +
          "\": SYSLOG_TLS_CERT and SYSLOG_TLS_KEY must name the certificate "
          "and its key");
    }
    auto context =
        TlsContext::Create(config_.SyslogTlsCert, config_.SyslogTlsKey, config_.SyslogTlsCA);
    if (!context.ok()) return context.status();
    tls_ = std::move(context).value();
  }
  for (const config::ListenAddress& a : *addresses) {
    Receiver::Options o = options;
    o.tls = tls_.get();
    // An IPv6 wildcard also takes IPv4, unless the list opens an IPv4
    // address on the same port and kind of socket itself.
    o.ipv6Only =
        std::any_of(addresses->begin(), addresses->end(), [&](const config::ListenAddress& b) {
          return !b.ipv6 && b.port == a.port && a.port != 0 && b.stream() == a.stream();
        });
    auto receiver = Receiver::Create(a, o);
    // Listeners pushed before this failure stay in `listeners_`, and Start clears them.
    if (!receiver.ok()) return receiver.status();
    listeners_.push_back(
        {a.name, a.transport == config::Transport::kTls, a.stream(), std::move(receiver).value()});
  }
  return Status();
}

std::vector<uint16_t> Server::ports() const {
  std::vector<uint16_t> ports;
  for (const Listener& l : listeners_) ports.push_back(l.receiver->port());
  return ports;
}

void Server::Stop(std::chrono::milliseconds alertGrace) {
  // Receivers stop first so that no new entries reach the watch or the queue. The silence thread
  // stops next, then queued alerts get `alertGrace` to go out.
  for (Listener& l : listeners_) l.receiver->Stop();
  if (silence_) silence_->Stop();
  if (alerts_) alerts_->Stop(alertGrace);
}

void Server::WriteMetrics(PromWriter& w) const {
  w.Counter("orvanta_syslog_messages_received_total", "Syslog messages received, by listener.");
  for (const Listener& l : listeners_) w.Sample(l.receiver->Received(), {{"listener", l.name}});
  w.Gauge("orvanta_syslog_connections", "Open TCP and TLS syslog connections, by listener.");
  for (const Listener& l : listeners_) {
    // The connection gauge has samples only for TCP and TLS listeners, and the handshake counter
    // only for TLS ones.
    if (l.stream) w.Sample(uint64_t{l.receiver->OpenConnections()}, {{"listener", l.name}});
  }
  w.Counter("orvanta_syslog_tls_handshake_failures_total",
            "TLS handshakes that failed or timed out, by listener.");
  for (const Listener& l : listeners_) {
    if (l.tls) w.Sample(l.receiver->TlsFailures(), {{"listener", l.name}});
  }
  w.Counter("orvanta_syslog_readings_fell_back_total",
            "Messages without a header that could be read, kept whole as the message.");
  w.Sample(fellBack_.load(std::memory_order_relaxed));

  if (storage_ != nullptr) {
    storage::ToonStorage::JournalStats j = storage_->GetJournalStats();
    w.Counter("orvanta_journal_entries_written_total", "Entries written to the journal.");
    w.Sample(j.written);
    w.Counter("orvanta_journal_bytes_written_total", "Bytes written to the journal.");
    w.Sample(j.bytes);
    w.Gauge("orvanta_journal_queue_entries", "Entries waiting for the journal writer.");
    w.Sample(uint64_t{j.queued});
    w.Gauge("orvanta_journal_backlog_entries",
            "Entries kept while the journal cannot be written, waiting to be written.");
    w.Sample(uint64_t{j.backlog});
  }

  w.Counter("orvanta_losses_total",
            "What the collector gave up, by kind: datagrams the kernel dropped, journal entries "
            "dropped from a full backlog, alerts dropped from a full queue, connections closed "
            "on a bad frame, refused connections, log lines standard error did not take.");
  // Every loss kind from 0 up to `kLossKinds` is written, including those still at zero.
  for (size_t i = 0; i < kLossKinds; i++) {
    Loss kind = static_cast<Loss>(i);
    w.Sample(LossCount(kind), {{"kind", LossKey(kind)}});
  }

  w.Counter("orvanta_alerts_total",
            "Alerts by outcome: sent alone, sent folded into one message (grouped), attempts "
            "refused and made again (retried), given up (failed), dropped.");
  // Delivery outcomes exist only with an alert queue. The "dropped" sample below is always
  // written, from the loss counter.
  if (const telegram::DeliveryLog* log = alerts_ != nullptr ? alerts_->Deliveries() : nullptr) {
    using telegram::DeliveryOutcome;
    for (DeliveryOutcome o : {DeliveryOutcome::kSent, DeliveryOutcome::kGrouped,
                              DeliveryOutcome::kRetried, DeliveryOutcome::kFailed}) {
      w.Sample(log->Count(o), {{"outcome", telegram::DeliveryOutcomeName(o)}});
    }
  }
  w.Sample(LossCount(Loss::kAlertQueueDrops), {{"outcome", "dropped"}});
  w.Gauge("orvanta_alert_queue_depth", "Alerts waiting to be sent.");
  w.Sample(uint64_t{alerts_ != nullptr ? alerts_->Depth() : 0});
}

std::string Server::Unhealthy() const {
  std::string reasons;
  auto add = [&](const std::string& reason) { reasons += (reasons.empty() ? "" : "; ") + reason; };
  if (listeners_.empty()) add("syslog intake not started");
  for (const Listener& l : listeners_) {
    if (!l.receiver->Receiving()) add("syslog listener " + l.name + " stopped receiving");
  }
  // Each failed check adds a reason, joined by "; "; an empty string means healthy.
  if (storage_ != nullptr && !storage_->GetJournalStats().running) add("journal writer stopped");
  return reasons;
}

void Server::handleLogs(std::span<const SyslogParts> messages, std::string_view listener) {
  // Aliases that cannot be read apply none until the file is mended.
  static const AliasMap kNoAliases;
  std::shared_ptr<const AliasMap> aliases;
  if (storage_ != nullptr) {
    // When the alias snapshot fails, `aliases` stays null and the static empty map is used for
    // this read.
    if (auto snapshot = storage_->AliasesSnapshot(); snapshot.ok()) aliases = *snapshot;
  }
  // `entries_` only grows and is reused across reads. The span covers just this read's count, so
  // longer leftovers from an earlier read are not passed on.
  if (entries_.size() < messages.size()) entries_.resize(messages.size());
  const std::span<LogEntry> entries(entries_.data(), messages.size());
  uint64_t fellBack = 0;
  for (size_t i = 0; i < messages.size(); ++i) {
    Normalize(messages[i], aliases ? *aliases : kNoAliases, &entries[i]);
    // The limiter keeps a flood of empty messages to one line a second.
    if (entries[i].Message.empty()) {
      emptyMessages_.Logf("Received log with empty message. Available keys: {}",
                          FormatList(messages[i].Keys()));
    }
    fellBack += messages[i].fellBack ? 1 : 0;
  }
  if (fellBack > 0) {
    // A plain load and store is enough because every writer holds `intakeMu_`. Metrics read the
    // value relaxed and without the lock.
    fellBack_.store(fellBack_.load(std::memory_order_relaxed) + fellBack,
                    std::memory_order_relaxed);
  }
  // The journal gets the entries first, and may block here while its queue is full, before
  // anything else sees them.
  if (storage_ != nullptr) storage_->SaveAll(entries);
  if (silence_) silence_->HeardAll(entries);
  if (onForward_) {
    for (size_t i = 0; i < messages.size(); ++i) {
      onForward_(entries[i], messages[i].client, listener);
    }
  }
  if (onLogs_) onLogs_(entries);
  // When both callbacks are set, only the batch callback is called.
  if (onLog_ && !onLogs_) {
    for (const LogEntry& entry : entries) onLog_(entry);
  }
  // Routing runs last, still under `intakeMu_`, which guards `router_`.
  if (router_) router_->RouteAll(entries);
}

}  // namespace orvanta::syslog
