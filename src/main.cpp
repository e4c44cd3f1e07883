// The collector's start-up sequence: configuration, the shared objects, the
// callbacks between them, then the syslog intake and the web server; and the
// clean stop on SIGTERM or SIGINT.
#include <thread>

#include "common/logger.h"
#include "common/losses.h"
#include "common/process.h"
#include "config/config.h"
#include "history/history.h"
#include "kafka/forwarder.h"
#include "storage/toon_storage.h"
#include "syslog/server.h"
#include "telegram/notifier.h"
#include "web/web_server.h"

namespace {

using namespace orvanta;

// The stored global token when it can be read and is not empty, else the
// configured one.
std::string startupToken(storage::ToonStorage& storage, const config::Config& config) {
  auto settings = storage.GetBotSettings();
  if (settings.ok() && !settings->Token.empty()) return settings->Token;
  return config.TelegramToken;
}

// A stop runs at most this long before the process gives up and exits with
// status 1.
constexpr std::chrono::seconds kStopLimit(10);

}  // namespace

int main() {
  GuardStandardStreams();
  StopSignals signals;  // before any thread starts
  LogWriter logWriter;  // lines written from here on never block their caller
  RaiseOpenFileLimit();
  StatusOr<config::Config> loaded = config::LoadConfig();
  if (!loaded.ok()) Fatal(loaded.message());
  const config::Config configuration = std::move(loaded).value();
  LossReporter losses;
  // The history outlives the journal writer, which hands it the active file
  // once that is full.
  auto opened = history::History::Create(history::HistoryOptionsFor(configuration));
  if (!opened.ok()) Fatal("Failed to open the journal history: " + opened.message());
  std::unique_ptr<history::History> history = std::move(*opened);
  auto store = std::make_unique<storage::ToonStorage>(
      configuration.LogFile,
      storage::StorageOptions{
          .journalBacklogBytes = static_cast<size_t>(configuration.JournalBacklogBytes),
          .journalAfterAppend = [h = history.get()](int64_t size) { h->OnJournalAppended(size); }});
  auto notifier = std::make_unique<telegram::Notifier>(configuration.TelegramAPIURL);
  // A refused or unreachable token is tried again at its first use.
  (void)notifier->UpdateToken(startupToken(*store, configuration));
  auto intake = std::make_unique<syslog::Server>(configuration, store.get(), notifier.get());
  auto webServer = std::make_unique<web::WebServer>(configuration, store.get(), notifier.get(),
                                                    web::BuiltInPage(), history.get());

  std::unique_ptr<kafka::Forwarder> kafka;
  if (!configuration.KafkaBrokers.empty()) {
    kafka::ForwarderOptions options;
    options.brokers = configuration.KafkaBrokers;
    options.topic = configuration.KafkaTopic;
    auto forwarder = kafka::Forwarder::Create(std::move(options));
    if (!forwarder.ok()) Fatal("Failed to start Kafka forwarding: " + forwarder.message());
    kafka = std::move(forwarder).value();
  }

  // Every new entry goes to the live feed (and to Kafka). Changes to the
  // reference data reach the intake through the storage's snapshots.
  intake->SetOnLogs(
      [&webServer](std::span<const LogEntry> entries) { webServer->BroadcastLogs(entries); });
  if (kafka) {
    intake->SetOnForward(
        [&kafka](const LogEntry& entry, std::string_view sender, std::string_view listener) {
          kafka->Forward(entry, sender, listener);
        });
  }
  webServer->SetMetricsSource([&intake, &kafka](PromWriter& w) {
    intake->WriteMetrics(w);
    if (kafka) kafka->WriteMetrics(w);
  });
  webServer->SetHealthCheck([&intake] { return intake->Unhealthy(); });

  if (Status s = intake->Start(); !s.ok()) Fatal("Failed to start syslog server: " + s.message());
  std::thread serving([&webServer] {
    Status s = webServer->Start();  // returns once Stop is called
    if (!s.ok()) Fatal("Failed to start web server: " + s.message());
  });

  signals.Wait();
  Log("Shutting down");
  signals.Watch(kStopLimit);
  intake->Stop();            // every message received has gone through the intake; alerts get 5 s
  if (kafka) kafka->Stop();  // what the brokers take within 2 s
  webServer->Stop();         // live feeds closed with "going away"
  serving.join();
  store->StopJournal();  // written and synced
  Logf("Stopped: {} entries written", store->JournalWritten());
  return 0;
}
