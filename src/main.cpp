// The collector's start-up sequence: configuration, the shared objects, the
// callbacks between them, then the syslog intake and the web server.
#include "common/logger.h"
#include "config/config.h"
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

}  // namespace

int main() {
  const config::Config configuration = config::LoadConfig();
  auto store = std::make_unique<storage::ToonStorage>(configuration.LogFile);
  auto notifier = std::make_unique<telegram::Notifier>(configuration.TelegramAPIURL);
  // A refused or unreachable token is tried again at its first use.
  (void)notifier->UpdateToken(startupToken(*store, configuration));
  auto intake = std::make_unique<syslog::Server>(configuration, store.get(), notifier.get());
  auto webServer = std::make_unique<web::WebServer>(configuration, store.get(), notifier.get());

  // Every new entry goes to the live feed. Changes to the reference data
  // reach the intake through the storage's snapshots.
  intake->SetOnLog([&webServer](const LogEntry& entry) { webServer->BroadcastLog(entry); });

  if (Status s = intake->Start(); !s.ok()) Fatal("Failed to start syslog server: " + s.message());
  // Serves for the rest of the process's life; returns only on failure.
  Status s = webServer->Start();
  Fatal("Failed to start web server: " + s.message());
}
