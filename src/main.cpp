// The collector's start-up sequence: configuration, the shared objects, the
// callbacks between them, then the syslog intake and the web server.
#include "common/logger.h"
#include "config/config.h"
#include "history/history.h"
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

}  // namespace

int main() {
  using namespace orvanta;

  const Config config = LoadConfig();
  auto storage = NewToonStorage(config.LogFile);
  auto opened = history::History::Open(history::HistoryOptionsFor(config));
  if (!opened.ok()) Fatal("Failed to open the journal history: " + opened.message());
  std::unique_ptr<history::History> history = std::move(*opened);
  auto notifier = NewNotifier(startupToken(*storage, config), config.TelegramAPIURL);
  auto intake = syslog::NewServer(config, storage.get(), notifier.get());
  auto web = web::NewWebServer(config, storage.get(), notifier.get(), history.get());

  // Every new entry goes to the live feed; every alias change reaches the
  // intake before the dashboard gets its answer.
  intake->SetOnLog([&web](const LogEntry& entry) { web->BroadcastLog(entry); });
  web->SetOnAliasChanged([&intake] { intake->ReloadAliases(); });

  if (Status s = intake->Start(); !s.ok()) Fatal("Failed to start syslog server: " + s.message());
  // Serves for the rest of the process's life; returns only on failure.
  Status s = web->Start();
  Fatal("Failed to start web server: " + s.message());
}
