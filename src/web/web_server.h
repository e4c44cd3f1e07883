// WebServer: the collector's only HTTP face. On the configured web port it
// serves the dashboard page, the JSON API through which the page manages
// contacts, rules, host aliases and the bot token and triggers Telegram
// tests, and the live feed at "/ws", which pushes every new log entry and
// every host metrics sample to the open dashboards.
//
// The API checks nothing beyond what the body decoder checks: decoded values
// go to the storage object and the notifier as they are. The read routes
// return the stored records whole, tokens included. A change made through
// the API is stored before the reply is sent, so the intake, which reads
// the reference data through the storage's snapshots, applies it from the
// next message on.
//
// Thread-safe. `config`, `storage` and `notifier` are borrowed and must
// outlive the WebServer, which in turn lives as long as the process: Start
// serves until the process ends and there is no shutdown.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_entry.h"
#include "common/mutex.h"
#include "common/status.h"
#include "config/config.h"
#include "metrics/metrics.h"
#include "storage/records.h"
#include "web/feed.h"
#include "web/http_server.h"
#include "web/template.h"

namespace orvanta::storage {
class ToonStorage;
}
namespace orvanta::telegram {
class Notifier;
}

namespace orvanta::web {

// The dashboard page template compiled into the program.
std::string_view BuiltInPage();

class WebServer {
 public:
  // Parses `page`, the page template; nothing listens until Start. A page
  // that does not parse is reported by every request for it.
  WebServer(const config::Config& config, storage::ToonStorage* storage,
            telegram::Notifier* notifier, std::string_view page = BuiltInPage());
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;
  ~WebServer();

  // Registers the routes, logs "Web GUI listening on port <WebPort>", starts
  // the metrics loop, listens on ":" + WebPort (IPv4) and serves on a small
  // pool of threads, this one included. Returns only when listening fails:
  // "failed to listen: " and the system's description.
  Status Start();

  // The live feed's entry point: sends {"data":<entry>,"type":"log"} to every
  // connected dashboard. Returns at once; with no dashboard connected it
  // costs one atomic load.
  void BroadcastLog(const LogEntry& entry);

  // The bound port, once Start is listening (tests start on port "0").
  uint16_t port() const { return app_.port(); }

 private:
  // Sends {"data":<data>,"type":<type>} to every live-feed connection; the
  // message is encoded once, and not at all when no one is connected.
  template <typename T>
  void broadcastJSON(std::string_view type, const T& data) {
    if (!feed_.HasClients()) return;
    feed_.Broadcast(FeedFrame(type, data));
  }

  // The newest journal entries and the estimated count, as of one state of
  // the journal file.
  struct JournalView {
    struct Identity {
      uint64_t dev = 0, ino = 0;
      int64_t size = 0, mtimeSec = 0, mtimeNsec = 0;
      bool operator==(const Identity&) const = default;
    } id;
    std::vector<LogEntry> logs;
    TemplateList rows;  // the page's rows, viewing `logs`
    int64_t total = 0;
  };

  void registerRoutes();
  HandlerResult pageRoute(const Request& req, Reply& reply);
  // Reading the journal's last MiB for every page view would cost more than
  // all the rest of the page; the view is read again only when the journal
  // file changed. A failed read is logged and not kept.
  std::shared_ptr<const JournalView> journalView();

  const config::Config& config_;
  storage::ToonStorage* const storage_;
  telegram::Notifier* const notifier_;
  HttpServer app_;
  StatusOr<Template> page_;  // parsed once; an error is reported by every render
  LiveFeed feed_;

  template <typename T>
  class JsonOfSnapshot;
  std::unique_ptr<JsonOfSnapshot<std::vector<storage::Rule>>> rulesJson_;
  std::unique_ptr<JsonOfSnapshot<std::vector<storage::Contact>>> contactsJson_;
  std::unique_ptr<JsonOfSnapshot<storage::BotSettings>> settingsJson_;
  std::unique_ptr<JsonOfSnapshot<storage::AliasMap>> aliasesJson_;

  Mutex journalMu_;
  std::shared_ptr<const JournalView> journalView_ GUARDED_BY(journalMu_);

  // The last page rendered, and what it was rendered from.
  struct RenderedPage {
    std::shared_ptr<const JournalView> journal;
    std::string token;
    std::shared_ptr<const std::string> html;
  };
  Mutex renderedMu_;
  std::shared_ptr<const RenderedPage> rendered_ GUARDED_BY(renderedMu_);

  // Started by Start; declared last, so that it stops before what it uses.
  std::unique_ptr<metrics::MetricsSampler> sampler_;
  std::unique_ptr<metrics::MetricsLoop> metricsLoop_;
};

}  // namespace orvanta::web
