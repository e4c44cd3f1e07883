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
// token it stands for. The Bot API requests still use the whole token. A
// change made through the API is stored before the reply is sent, so the
// intake, which reads the reference data through the storage's snapshots,
// applies it from the next message on.
//
// Thread-safe. `config`, `storage` and `notifier` are borrowed and must
// outlive the WebServer. Start serves until Stop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_entry.h"
#include "common/mutex.h"
#include "common/prometheus.h"
#include "common/status.h"
#include "config/config.h"
#include "metrics/metrics.h"
#include "storage/records.h"
#include "web/feed.h"
#include "web/history_routes.h"
#include "web/http_server.h"
#include "web/template.h"

namespace orvanta::storage {
class ToonStorage;
}
namespace orvanta::telegram {
class Notifier;
class TokenWatch;
}  // namespace orvanta::telegram
namespace orvanta::history {
class History;
}

namespace orvanta::web {

// The dashboard page template compiled into the program.
std::string_view BuiltInPage();

class WebServer {
 public:
  // Parses `page`, the page template; nothing listens until Start. A page
  // that does not parse is reported by every request for it. `history` may
  // be null: the history API is then not served.
  WebServer(const config::Config& config, storage::ToonStorage* storage,
            telegram::Notifier* notifier, std::string_view page = BuiltInPage(),
            history::History* history = nullptr);
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;
  ~WebServer();

  // GET /metrics answers with the figures `source` writes (the intake's,
  // Kafka's), then the live feed's and the process's. Call before Start.
  using MetricsSource = std::function<void(PromWriter&)>;
  void SetMetricsSource(MetricsSource source);
  // GET /healthz answers 200 "OK" while `check` gives the empty text, else
  // 503 with its text. Call before Start.
  using HealthCheck = std::function<std::string()>;
  void SetHealthCheck(HealthCheck check);

  // Registers the routes, logs "Web GUI listening on port <WebPort>", starts
  // the metrics loop and the token watch (telegram/token_watch.h: failed
  // bot tokens checked again after growing pauses), listens on ":" + WebPort (IPv4), or on
  // WebListen when set (logged as "Web GUI listening on <host:port>"), and serves on a small pool
  // of threads, this one included, until Stop. Returns an error only when listening fails: "failed
  // to listen: " and the system's description.
  Status Start();

  // Ends serving, from any thread, before or during Start: the metrics loop
  // and the token watch stop (Bot API requests still under way end within a
  // second, and the notifier sends nothing more: see
  // Notifier::CancelRequests), every live-feed connection gets a close frame
  // with code 1001 ("going away", at most a second is waited for them to go
  // out), and Start returns. Idempotent.
  void Stop();

  // The live feed's entry point: sends each entry, in order, to every
  // connected dashboard ({"data":<entry>,"type":"log"}, or in a "logs"
  // batch). Returns at once: the entries are encoded once, into one buffer
  // that every connection's writer sends from; with no dashboard connected
  // it costs two atomic operations.
  void BroadcastLogs(std::span<const LogEntry> entries);

  // What the page shows about the Telegram side: the bot status line and
  // the "Alerts Sent" figure. Served at GET "/status", rendered into the page
  // and sent to every dashboard with each metrics sample and after every
  // change of the global token.
  struct StatusReport {
    int64_t alertsSent = 0;  // "alerts_sent": alerts the Bot API accepted
    // "bot": the tokens alerts go out with (the global one: the stored
    // one, else TELEGRAM_TOKEN; without it, the contacts' own) as the last
    // getMe or send found them. "state" is "missing" (no token at all),
    // "unchecked", "active" or "failed"; "text" the status line's words
    // ("Bot API unreachable" when the Bot API could not be reached, rather
    // than refused the token); "detail" the bot's "@name" or the Bot API's
    // or HTTP client's error text.
    std::string botState, botText, botDetail;
    bool operator==(const StatusReport&) const = default;
  };
  StatusReport TelegramStatus() const;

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
  // The text of GET /metrics.
  void writeMetrics(std::string* out);
  // Makes the metrics sampler and starts the metrics loop.
  void startMetricsLoop() REQUIRES(stopMu_);
  // The alias key a DELETE "/aliases/:ip" names: the path segment as written
  // (an address such as "fe80::1" arrives so), or, when no alias has that
  // key, the segment with its %XX escapes undone, as a device name holding a
  // space, a "/" or a letter beyond ASCII must travel.
  std::string aliasKey(std::string_view segment) const;
  // The stored global token; empty when none is stored or it cannot be read.
  std::string storedToken() const;
  // The token alerts fall back to: the stored one, else TELEGRAM_TOKEN.
  std::string globalToken() const;
  // The tokens alerts go out with: the global one, or, when there is none,
  // the contacts' own (each once). Empty when none can send.
  std::vector<std::string> sendingTokens() const;
  // Makes and starts the watch that checks failed tokens again.
  void startTokenWatch() REQUIRES(stopMu_);
  // The stored contact with `chatID`, if any.
  std::optional<storage::Contact> storedContact(int64_t chatID) const;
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

  const config::Config& config_;
  storage::ToonStorage* const storage_;
  telegram::Notifier* const notifier_;
  HttpServer app_;
  history::History* const history_;               // may be null
  std::unique_ptr<HistoryRoutes> historyRoutes_;  // when there is a history
  StatusOr<Template> page_;  // parsed once; an error is reported by every render
  LiveFeed feed_;
  Mutex stopMu_;  // taken for the metrics loop's start and end
  bool stopped_ GUARDED_BY(stopMu_) = false;

  MetricsSource metricsSource_;  // set before Start, read-only afterwards
  HealthCheck healthCheck_;      // likewise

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
    std::string shownToken;
    StatusReport status;
    std::shared_ptr<const std::string> html;
  };
  Mutex renderedMu_;
  std::shared_ptr<const RenderedPage> rendered_ GUARDED_BY(renderedMu_);

  // Started by Start, ended by Stop, under stopMu_; declared last, so that
  // the loop stops before what it uses. The sampler is the loop's alone.
  std::unique_ptr<metrics::MetricsSampler> sampler_;
  std::unique_ptr<metrics::MetricsLoop> metricsLoop_ GUARDED_BY(stopMu_);
  std::unique_ptr<telegram::TokenWatch> tokenWatch_ GUARDED_BY(stopMu_);
};

}  // namespace orvanta::web
