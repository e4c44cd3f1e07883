// The collector's start-up sequence: configuration, the shared objects, the
// callbacks between them, then the syslog intake and the web server; and the
// clean stop on SIGTERM or SIGINT.
#include <thread>

#include "common/logger.h"
#include "common/losses.h"
#include "common/process.h"
#include "config/config.h"
#include "storage/toon_storage.h"
#include "syslog/server.h"
#include "telegram/notifier.h"
#include "web/web_server.h"

namespace {

// The stored global token when it can be read and is not empty, else the
// configured one.
std::string startupToken(orvanta::ToonStorage& storage, const orvanta::Config& config) {
  auto settings = storage.GetBotSettings();
  if (settings.ok() && !settings->Token.empty()) return settings->Token;
  return config.TelegramToken;
}

// A stop runs at most this long before the process gives up and exits with
// status 1.
constexpr std::chrono::seconds kStopLimit(10);

}  // namespace

int main() {
  using namespace orvanta;

  StopSignals signals;  // before any thread starts
  RaiseOpenFileLimit();
  const Config config = LoadConfig();
  LossReporter losses;
  auto storage = NewToonStorage(
      config.LogFile, {.journalBacklogBytes = static_cast<size_t>(config.JournalBacklogBytes)});
  auto notifier = NewNotifier(startupToken(*storage, config), config.TelegramAPIURL);
  auto intake = syslog::NewServer(config, storage.get(), notifier.get());
  auto web = web::NewWebServer(config, storage.get(), notifier.get());

  // Every new entry goes to the live feed; every alias change reaches the
  // intake before the dashboard gets its answer.
  intake->SetOnLogs([&web](std::span<const LogEntry> entries) { web->BroadcastLogs(entries); });
  web->SetOnAliasChanged([&intake] { intake->ReloadAliases(); });

  if (Status s = intake->Start(); !s.ok()) Fatal("Failed to start syslog server: " + s.message());
  std::thread serving([&web] {
    Status s = web->Start();  // returns once Stop is called
    if (!s.ok()) Fatal("Failed to start web server: " + s.message());
  });

  signals.Wait();
  Log("Shutting down");
  signals.Watch(kStopLimit);
  intake->Stop();  // every message received has gone through the intake; alerts get 5 s
  web->Stop();     // live feeds closed with "going away"
  serving.join();
  storage->StopJournal();  // written and synced
  Logf("Stopped: {} entries written", storage->JournalWritten());
  return 0;
}
