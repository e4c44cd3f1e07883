// WebServer: the collector's only HTTP face. On the configured web port it
// serves the dashboard page, the JSON API through which the page manages
// contacts, rules, host aliases and the bot token and triggers Telegram
// tests, and the live feed at "/ws", which pushes every new log entry and
// every host metrics sample to the open dashboards.
//
// The changing routes check the records they store (validation.h) and answer
// a refusal with 400 and the check's text. Bot tokens never leave whole: the
// page and the read routes show them as ShownToken does, and a route that
// gets a shown form back (a form the operator left as it was) uses the stored
// token it stands for. The Bot API requests still use the whole token.
//
// Thread-safe. `config`, `storage` and `notifier` are borrowed and must
// outlive the WebServer. Start serves until Stop.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_entry.h"
#include "common/prometheus.h"
#include "common/status.h"
#include "config/config.h"
#include "storage/records.h"
#include "web/feed.h"
#include "web/history_routes.h"
#include "web/http_server.h"
#include "web/metrics.h"
#include "web/template.h"

namespace orvanta {

class ToonStorage;
class Notifier;
namespace history {
class History;
}

namespace web {

class WebServer {
 public:
  using OnAliasChanged = std::function<void()>;

  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;
  ~WebServer();

  // Installs the callback run after every successful alias change, before
  // the reply is sent; replaces any earlier one. May be called at any time.
  void SetOnAliasChanged(OnAliasChanged onAlias);

  // GET /metrics answers with the figures `source` writes (the intake's,
  // Kafka's), then the live feed's and the process's. Call before Start.
  using MetricsSource = std::function<void(PromWriter&)>;
  void SetMetricsSource(MetricsSource source);
  // GET /healthz answers 200 "OK" while `check` gives the empty text, else
  // 503 with its text. Call before Start.
  using HealthCheck = std::function<std::string()>;
  void SetHealthCheck(HealthCheck check);

  // Registers the routes, logs "Web GUI listening on port <WebPort>", starts
  // the metrics sampler, listens on ":" + WebPort (IPv4), or on WebListen
  // when set (logged as "Web GUI listening on <host:port>"), and serves on a
  // small pool of threads, this one included, until Stop. Returns an error
  // only when listening fails: "failed to listen: " and the system's
  // description.
  Status Start();

  // Ends serving, from any thread, before or during Start: the metrics loop
  // stops, every live-feed connection gets a close frame with code 1001
  // ("going away", at most a second is waited for them to go out), and
  // Start returns. Idempotent.
  void Stop();

  // The live feed's entry point: sends {"data":<entry>,"type":"log"} to every
  // connected dashboard. Returns at once; with no dashboard connected it
  // costs two atomic operations.
  void BroadcastLog(const LogEntry& entry);
  // BroadcastLog for each entry in order, as one write to each connection.
  void BroadcastLogs(std::span<const LogEntry> entries);

  // What the page shows about the Telegram side: the bot status line and
  // the "Alerts Sent" figure. Served at GET "/status", rendered into the page
  // and sent to every dashboard with each metrics sample and after every
  // change of the global token.
  struct StatusReport {
    int64_t alertsSent = 0;  // "alerts_sent": alerts the Bot API accepted
    // "bot": the global token (the stored one, else TELEGRAM_TOKEN) as the
    // last getMe found it. "state" is "missing" (no token), "unchecked",
    // "active" or "failed"; "text" the status line's words; "detail" the
    // bot's "@name" or the Bot API's or HTTP client's error text.
    std::string botState, botText, botDetail;
    bool operator==(const StatusReport&) const = default;
  };
  StatusReport TelegramStatus() const;

  // The bound port, once Start is listening (tests start on port "0").
  uint16_t port() const { return app_.port(); }

  // The history routes, when there is a history (tests shorten their time
  // limit).
  HistoryRoutes* historyRoutes() { return historyRoutes_.get(); }

 private:
  friend std::unique_ptr<WebServer> NewWebServerWithPage(const Config& config, ToonStorage* storage,
                                                         Notifier* notifier, std::string_view page,
                                                         history::History* history);
  WebServer(const Config& config, ToonStorage* storage, Notifier* notifier, std::string_view page,
            history::History* history);

  // Sends {"data":<data>,"type":<type>} to every live-feed connection; the
  // message is encoded once, and not at all when no one is connected.
  template <typename T>
  void broadcastJSON(std::string_view type, const T& data) {
    if (!feed_.HasClients()) return;
    feed_.Broadcast(FeedFrame(type, data));
  }

  // Starts the host metrics loop, which samples every three seconds and
  // hands each sample to broadcastJSON("metrics", ...). Returns at once.
  void startMetricsWorker();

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
  // The text of GET /metrics.
  void writeMetrics(std::string* out);
  void runAliasCallback();
  // The stored global token; empty when none is stored or it cannot be read.
  std::string storedToken() const;
  // The token alerts fall back to: the stored one, else TELEGRAM_TOKEN.
  std::string globalToken() const;
  // The stored contact with `chatID`, if any.
  std::optional<Contact> storedContact(int64_t chatID) const;
  // The token a test alert to `chatID` goes out with, given the request's
  // `token`: the stored token it is the shown form of (the contact's own or
  // the global one), or, when empty, the token an alert to that contact
  // would use; else `token` itself, as the operator typed it.
  std::string testAlertToken(int64_t chatID, const std::string& token) const;
  HandlerResult pageRoute(const Request& req, Reply& reply);
  // Reading the journal's last MiB for every page view would cost more than
  // all the rest of the page; the view is read again only when the journal
  // file changed. A failed read is logged and not kept.
  std::shared_ptr<const JournalView> journalView();

  const Config& config_;
  ToonStorage* const storage_;
  Notifier* const notifier_;
  HttpServer app_;
  history::History* const history_;               // may be null
  std::unique_ptr<HistoryRoutes> historyRoutes_;  // when there is a history
  StatusOr<Template> page_;  // parsed once; an error is reported by every render
  LiveFeed feed_;
  std::mutex stopMu_;  // guards stopped_ and the metrics loop's start and end
  bool stopped_ = false;
  std::unique_ptr<MetricsSampler> sampler_;  // the metrics loop's alone once started
  std::unique_ptr<MetricsLoop> metricsLoop_;

  std::mutex aliasMu_;  // guards onAlias_
  OnAliasChanged onAlias_;

  MetricsSource metricsSource_;  // set before Start, read-only afterwards
  HealthCheck healthCheck_;      // likewise

  template <typename T>
  class JsonOfSnapshot;
  std::unique_ptr<JsonOfSnapshot<std::vector<Rule>>> rulesJson_;
  std::unique_ptr<JsonOfSnapshot<std::vector<Contact>>> contactsJson_;
  std::unique_ptr<JsonOfSnapshot<BotSettings>> settingsJson_;

  std::mutex journalMu_;  // guards journalView_
  std::shared_ptr<const JournalView> journalView_;

  // The last page rendered, and what it was rendered from.
  struct RenderedPage {
    std::shared_ptr<const JournalView> journal;
    std::string shownToken;
    StatusReport status;
    std::shared_ptr<const std::string> html;
  };
  std::mutex renderedMu_;  // guards rendered_
  std::shared_ptr<const RenderedPage> rendered_;
};

// The web server for `config`, sharing `storage` and `notifier`, and
// `history` (borrowed; may be null: the history API is then not served).
// Parses the page; nothing listens until Start.
std::unique_ptr<WebServer> NewWebServer(const Config& config, ToonStorage* storage,
                                        Notifier* notifier, history::History* history = nullptr);

// As NewWebServer, with the page template `page` instead of the built-in
// page (tests use it to check how a broken page is reported).
std::unique_ptr<WebServer> NewWebServerWithPage(const Config& config, ToonStorage* storage,
                                                Notifier* notifier, std::string_view page,
                                                history::History* history = nullptr);

}  // namespace web
}  // namespace orvanta
