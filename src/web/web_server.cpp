#include "web/web_server.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/logger.h"
#include "common/losses.h"
#include "common/strings.h"
#include "config/listen.h"
#include "history/history.h"
#include "history/query.h"
#include "history/times.h"
#include "storage/journal.h"
#include "storage/toon_storage.h"
#include "telegram/delivery_log.h"
#include "telegram/notifier.h"
#include "telegram/token_watch.h"
#include "web/body_decoder.h"
#include "web/json_writer.h"
#include "web/page_assets.h"
#include "web/requests.h"
#include "web/shown_token.h"
#include "web/validation.h"

// The dashboard page template, compiled into the program; its style sheet,
// scripts and fonts are the PageAssets.
extern const std::string_view kIndexPage;

namespace orvanta::web {
namespace {

using storage::AliasMap;
using storage::BotSettings;
using storage::Contact;
using storage::HostAlias;
using storage::Rule;
using telegram::Notifier;

constexpr const char* kAppName = "Orvanta";
constexpr int64_t kRecentLogs = 20;
// The WebSocket close code of a server that is going down.
constexpr uint16_t kGoingAway = 1001;
constexpr const char* kTestMessage =
    "Halo! Ini adalah pesan tes dari Orvanta. Jika Anda menerima ini, berarti konfigurasi "
    "Telegram sudah BENAR.";

// `:id` is a signed decimal; anything else, or a number beyond the signed
// 64-bit range, counts as 0.
int64_t parseID(std::string_view raw) { return ParseInt64(raw).value_or(0); }

// A storage operation's error: the request's fault (a chat ID taken, an ID
// beyond what a file can hold) is a 400, any other a 500.
HttpError storageError(const Status& s) {
  return HttpError{s.code() == StatusCode::kInvalidArgument ? 400u : 500u, s.message()};
}

HttpError invalid(const Status& s) { return HttpError{400, s.message()}; }

// A failed "Test Bot": a token the Bot API refused is invalid; a Bot API
// that could not be reached says nothing of the token, and says so.
HttpError testBotError(const Status& s) {
  if (s.code() == StatusCode::kUnavailable)
    return HttpError{502, "Bot API unreachable: " + s.message()};
  return HttpError{400, "Invalid Token: " + s.message()};
}

// What a read route shows when its file cannot be read.
const std::shared_ptr<const std::string>& nullJson() {
  static const auto* null =
      new std::shared_ptr<const std::string>(std::make_shared<const std::string>("null"));
  return *null;
}

// What GET "/settings" shows when no token can be read.
const std::shared_ptr<const BotSettings> kNoSettings = std::make_shared<const BotSettings>();

std::string statusObject(std::string_view message) {
  std::string out;
  JsonWriter w(&out);
  w.BeginObject();
  w.Key("message");
  w.String(message);
  w.Key("status");
  w.String("ok");
  w.EndObject();
  return out;
}

// The read routes' records, tokens shown only in part.
std::string contactsJson(const std::vector<Contact>& contacts) {
  std::vector<Contact> shown = contacts;
  for (Contact& c : shown) c.Token = ShownToken(c.Token);
  return ToJson(shown);
}

std::string settingsJson(const BotSettings& settings) {
  return ToJson(BotSettings{ShownToken(settings.Token)});
}

// "suppressed": per mute, the matches it kept from alerting, the most
// recently counted first.
void appendSuppressed(JsonWriter& w, const telegram::DeliveryLog& log) {
  w.Key("suppressed");
  w.BeginArray();
  for (const telegram::Suppressed& s : log.SuppressedByMute()) {
    w.BeginObject();
    w.Key("rule");
    w.String(s.rule);
    w.Key("chat_id");
    w.Int(s.chatID);
    w.Key("mute_until");
    w.String(s.muteUntil);
    w.Key("matches");
    w.Int(static_cast<int64_t>(s.matches));
    w.EndObject();
  }
  w.EndArray();
}

// GET "/api/alerts": the alerts counted by outcome since start-up, the
// delivery log, newest first (each with what raised it: the matching line,
// or a host falling silent or back), and what mutes held back.
std::string deliveriesJson(const telegram::DeliveryLog& log) {
  using telegram::DeliveryOutcome;
  std::string out;
  JsonWriter w(&out);
  w.BeginObject();
  w.Key("counts");
  w.BeginObject();
  for (DeliveryOutcome o : {DeliveryOutcome::kSent, DeliveryOutcome::kGrouped,
                            DeliveryOutcome::kRetried, DeliveryOutcome::kFailed}) {
    w.Key(telegram::DeliveryOutcomeName(o));
    w.Int(static_cast<int64_t>(log.Count(o)));
  }
  // Every drop, those of a full queue at routing included.
  w.Key("dropped");
  w.Int(static_cast<int64_t>(LossCount(Loss::kAlertQueueDrops)));
  w.EndObject();
  w.Key("alerts");
  w.BeginArray();
  for (const telegram::DeliveryRecord& r : log.Recent()) {
    w.BeginObject();
    w.Key("time");
    w.String(history::FormatRfc3339Utc(
        std::chrono::duration_cast<std::chrono::seconds>(r.time.time_since_epoch()).count()));
    w.Key("rule");
    w.String(r.rule);
    w.Key("contact");
    w.String(r.contact);
    w.Key("chat_id");
    w.Int(r.chatID);
    w.Key("host");
    w.String(r.hostname);
    w.Key("outcome");
    w.String(telegram::DeliveryOutcomeName(r.outcome));
    w.Key("alerts");
    w.Int(static_cast<int64_t>(r.alerts));
    w.Key("detail");
    w.String(r.detail);
    w.Key("kind");
    w.String(telegram::AlertKindName(r.kind));
    w.Key("message");
    w.String(r.message);
    w.Key("timestamp");
    w.String(r.timestamp);
    w.EndObject();
  }
  w.EndArray();
  appendSuppressed(w, log);
  w.EndObject();
  return out;
}

}  // namespace

void AppendJson(JsonWriter& w, const WebServer::StatusReport& r) {
  w.BeginObject();
  w.Key("alerts_sent");
  w.Int(r.alertsSent);
  w.Key("bot");
  w.BeginObject();
  w.Key("state");
  w.String(r.botState);
  w.Key("text");
  w.String(r.botText);
  w.Key("detail");
  w.String(r.botDetail);
  w.EndObject();
  w.EndObject();
}

// The JSON text of the snapshot a read route served last. A snapshot stays
// the very same object while its file is unchanged, so its text is encoded
// once per change of the file rather than once per request.
template <typename T>
class WebServer::JsonOfSnapshot {
 public:
  using Encode = std::string (*)(const T&);
  explicit JsonOfSnapshot(Encode encode) : encode_(encode) {}

  std::shared_ptr<const std::string> Get(const std::shared_ptr<const T>& snapshot) {
    MutexLock lock(&mu_);
    if (snapshot != snapshot_ || !json_) {
      snapshot_ = snapshot;
      json_ = std::make_shared<const std::string>(snapshot ? encode_(*snapshot) : "null");
    }
    return json_;
  }

 private:
  const Encode encode_;
  Mutex mu_;
  std::shared_ptr<const T> snapshot_ GUARDED_BY(mu_);
  std::shared_ptr<const std::string> json_ GUARDED_BY(mu_);
};

namespace {

TemplateRow rowOf(const LogEntry& e) {
  return TemplateRow{{{"ID", std::string_view(e.ID)},
                      {"Timestamp", std::string_view(e.Timestamp)},
                      {"Facility", e.Facility},
                      {"Severity", e.Severity},
                      {"Hostname", std::string_view(e.Hostname)},
                      {"Tag", std::string_view(e.Tag)},
                      {"Message", std::string_view(e.Message)}}};
}

}  // namespace

std::string_view BuiltInPage() { return kIndexPage; }

WebServer::WebServer(const config::Config& config, storage::ToonStorage* storage,
                     telegram::Notifier* notifier, std::string_view page, history::History* history)
    : config_(config),
      storage_(storage),
      notifier_(notifier),
      app_(kAppName),
      history_(history),
      historyRoutes_(history != nullptr ? std::make_unique<HistoryRoutes>(history) : nullptr),
      page_(Template::Create("index.html", page)),
      rulesJson_(std::make_unique<JsonOfSnapshot<std::vector<Rule>>>(ToJson<std::vector<Rule>>)),
      contactsJson_(std::make_unique<JsonOfSnapshot<std::vector<Contact>>>(contactsJson)),
      settingsJson_(std::make_unique<JsonOfSnapshot<BotSettings>>(settingsJson)),
      aliasesJson_(std::make_unique<JsonOfSnapshot<AliasMap>>(ToJson<AliasMap>)) {}

WebServer::~WebServer() = default;

Status WebServer::Start() {
  std::optional<config::ListenAddress> at;
  if (!config_.WebListen.empty()) {
    StatusOr<config::ListenAddress> parsed = config::ParseWebListen(config_.WebListen);
    if (!parsed.ok()) return parsed.status();
    at = *parsed;
  }
  registerRoutes();
  app_.AllowHostnames(config_.WebHostnames);
  app_.SetLimits({.maxConnections = static_cast<size_t>(config_.WebMaxConnections)});
  if (at) {
    Logf("Web GUI listening on {}", config::FormatHostPort(*at));
  } else {
    Logf("Web GUI listening on port {}", config_.WebPort);
  }
  {
    MutexLock lock(&stopMu_);
    if (stopped_) return Status();
    startMetricsLoop();
    startTokenWatch();
  }
  Status listening = at ? app_.ListenAt(at->host, at->port) : app_.Listen(config_.WebPort);
  if (!listening.ok()) return listening.WithMessage("failed to listen: " + listening.message());
  app_.Serve(static_cast<int>(std::max(2u, std::thread::hardware_concurrency())));
  return Status();
}

void WebServer::Stop() {
  {
    MutexLock lock(&stopMu_);
    if (stopped_) return;
    stopped_ = true;
    metricsLoop_.reset();
    // A check of the watch may be waiting on the Bot API: it ends within a
    // second, rather than at the request's time-out.
    notifier_->CancelRequests();
    tokenWatch_.reset();
  }
  feed_.CloseAll(kGoingAway, std::chrono::seconds(1));
  app_.Stop();
}

void WebServer::startMetricsLoop() {
  // With a history, the journal's size is all of it: the active file and
  // the closed segments, which retention keeps in bounds.
  sampler_ = std::make_unique<metrics::MetricsSampler>(
      metrics::MetricsSampler::DefaultSources(config_.HostProc, [this] {
        return history_ != nullptr ? storage::JournalSizeHuman(history_->DiskBytes())
                                   : storage_->GetLogSizeHuman();
      }));
  metricsLoop_ = std::make_unique<metrics::MetricsLoop>(
      sampler_.get(), [this](const metrics::SystemMetrics& sample) {
        broadcastJSON("metrics", sample);
        broadcastJSON("status", TelegramStatus());
      });
}

std::string WebServer::aliasKey(std::string_view segment) const {
  auto aliases = storage_->AliasesSnapshot();
  if (aliases.ok() && *aliases && (*aliases)->contains(segment)) return std::string(segment);
  StatusOr<std::string> decoded = UnescapePathSegment(segment);
  return decoded.ok() ? std::move(decoded).value() : std::string(segment);
}

std::string WebServer::storedToken() const {
  // The same token a plain read gives, decoded again only when the file
  // changed.
  auto settings = storage_->BotSettingsSnapshot();
  return settings.ok() && *settings ? (*settings)->Token : std::string();
}

std::string WebServer::globalToken() const {
  std::string token = storedToken();
  return token.empty() ? config_.TelegramToken : token;
}

std::optional<Contact> WebServer::storedContact(int64_t chatID) const {
  auto contacts = storage_->ContactsSnapshot();
  if (!contacts.ok() || !*contacts) return std::nullopt;
  for (const Contact& c : **contacts) {
    if (c.ChatID == chatID) return c;
  }
  return std::nullopt;
}

std::string WebServer::testAlertToken(int64_t chatID, const std::string& token) const {
  std::optional<Contact> contact = storedContact(chatID);
  if (contact && IsShownFormOf(token, contact->Token)) return contact->Token;
  if (std::string stored = storedToken(); IsShownFormOf(token, stored)) return stored;
  if (!token.empty()) return token;
  return contact && !contact->Token.empty() ? contact->Token : globalToken();
}

std::vector<std::string> WebServer::sendingTokens() const {
  if (std::string token = globalToken(); !token.empty()) return {token};
  std::vector<std::string> tokens;
  auto contacts = storage_->ContactsSnapshot();
  if (!contacts.ok() || !*contacts) return tokens;
  for (const Contact& c : **contacts) {
    if (!c.Token.empty() && std::find(tokens.begin(), tokens.end(), c.Token) == tokens.end()) {
      tokens.push_back(c.Token);
    }
  }
  return tokens;
}

void WebServer::startTokenWatch() {
  tokenWatch_ = std::make_unique<telegram::TokenWatch>(
      notifier_, [this] { return sendingTokens(); },
      [this] { broadcastJSON("status", TelegramStatus()); });
  tokenWatch_->Start();
}

WebServer::StatusReport WebServer::TelegramStatus() const {
  StatusReport r;
  r.alertsSent = static_cast<int64_t>(notifier_->AlertsSent());
  const std::vector<std::string> tokens = sendingTokens();
  if (tokens.empty()) {
    r.botState = "missing";
    r.botText = "Bot Token Missing";
    return r;
  }
  // Without a global token, the contacts' own: the line is green while any
  // of them works, and says which failed otherwise.
  const bool own = globalToken().empty();
  Notifier::TokenCheck check;
  size_t valid = 0;
  for (const std::string& token : tokens) {
    Notifier::TokenCheck c = notifier_->LastCheck(token);
    if (c.state == Notifier::TokenCheck::State::kValid && valid++ == 0) check = c;
    if (valid == 0 && c.state != Notifier::TokenCheck::State::kUnchecked) check = c;
  }
  switch (check.state) {
    case Notifier::TokenCheck::State::kUnchecked:
      r.botState = "unchecked";
      r.botText = "Bot Not Checked";
      break;
    case Notifier::TokenCheck::State::kValid:
      r.botState = "active";
      r.botText = "Bot Active";
      if (!check.detail.empty()) r.botDetail = "@" + check.detail;
      break;
    case Notifier::TokenCheck::State::kFailed:
      r.botState = "failed";
      r.botText = check.unreachable ? "Bot API unreachable" : "Bot Check Failed";
      r.botDetail = check.detail;
      break;
  }
  if (own) {
    r.botDetail =
        fmt::format("no global token; {} of {} contact token{} working{}{}", valid, tokens.size(),
                    tokens.size() == 1 ? "" : "s", r.botDetail.empty() ? "" : ": ", r.botDetail);
  }
  return r;
}

void WebServer::BroadcastLogs(std::span<const LogEntry> entries) {
  if (entries.empty()) return;
  // Numbered before the look at the clients: see LiveFeed::HasClients.
  uint64_t first = feed_.NumberLogs(entries.size());
  if (!feed_.HasClients()) return;
  feed_.Broadcast(LogsMessage(entries), first);
}

std::shared_ptr<const WebServer::JournalView> WebServer::journalView() {
  // The journal only grows, so while its identity (inode, size, change
  // time) stays the same so do its newest entries and its estimated count.
  struct stat st {};
  bool known = ::stat(config_.LogFile.c_str(), &st) == 0;
  JournalView::Identity id{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  if (known) {
    MutexLock lock(&journalMu_);
    if (journalView_ && journalView_->id == id) return journalView_;
  }
  auto view = std::make_shared<JournalView>();
  view->id = id;
  bool failed = false;
  if (StatusOr<std::vector<LogEntry>> recent = storage_->GetRecentLogs(kRecentLogs); recent.ok()) {
    view->logs = std::move(*recent);
  } else {
    Logf("Error getting logs: {}", recent.message());
    failed = true;
  }
  view->total = storage_->GetTotalLogsCount();
  if (history_ != nullptr) {
    view->total += history_->ClosedEntries();
    // Just after the active file was closed it holds few entries; the
    // newest ones are then in the segment before it.
    if (!failed && static_cast<int64_t>(view->logs.size()) < kRecentLogs) {
      if (auto all = history::Matcher::Compile({}); all.ok()) {
        history::Scanner scanner(*history_, *all, {});
        std::vector<LogEntry> logs;
        history::Hit hit;
        while (static_cast<int64_t>(logs.size()) < kRecentLogs && scanner.Next(&hit)) {
          logs.push_back(std::move(hit.entry));
        }
        if (scanner.end() != history::Scanner::End::kError) view->logs = std::move(logs);
      }
    }
  }
  // The rows point into view->logs, which stays where it is from now on.
  view->rows.reserve(view->logs.size());
  for (const LogEntry& e : view->logs) view->rows.push_back(rowOf(e));
  if (known && !failed) {
    MutexLock lock(&journalMu_);
    journalView_ = view;
  }
  return view;
}

HandlerResult WebServer::pageRoute(const Request& req, Reply& reply) {
  reply.headers.emplace_back("Content-Security-Policy", PageSecurityPolicy(req.Header("Host")));
  std::shared_ptr<const JournalView> journal = journalView();
  const std::string shownToken = ShownToken(storedToken());
  const StatusReport status = TelegramStatus();
  if (!page_.ok()) return HttpError{500, "failed to render: " + page_.message()};

  // The page follows from the journal view, the token and the status alone.
  {
    MutexLock lock(&renderedMu_);
    if (rendered_ && rendered_->journal == journal && rendered_->shownToken == shownToken &&
        rendered_->status == status) {
      reply.status = 200;
      reply.contentType.assign(kTextHtml);
      reply.sharedBody = rendered_->html;
      return std::nullopt;
    }
  }
  TemplateData data = {
      {"TotalLogs", journal->total},
      {"AlertsSent", status.alertsSent},
      {"RecentLogs", &journal->rows},
      {"BotToken", std::string_view(shownToken)},
      {"BotState", std::string_view(status.botState)},
      {"BotText", std::string_view(status.botText)},
      {"BotDetail", std::string_view(status.botDetail)},
  };
  auto html = std::make_shared<std::string>();
  if (Status s = page_->Render(data, html.get()); !s.ok()) {
    return HttpError{500, "failed to render: " + s.message()};
  }
  auto rendered = std::make_shared<RenderedPage>(RenderedPage{journal, shownToken, status, html});
  {
    MutexLock lock(&renderedMu_);
    rendered_ = rendered;
  }
  reply.status = 200;
  reply.contentType.assign(kTextHtml);
  reply.sharedBody = std::move(html);
  return std::nullopt;
}

void WebServer::SetMetricsSource(MetricsSource source) { metricsSource_ = std::move(source); }

void WebServer::SetHealthCheck(HealthCheck check) { healthCheck_ = std::move(check); }

void WebServer::writeMetrics(std::string* out) {
  PromWriter w(out);
  if (metricsSource_) metricsSource_(w);
  w.Gauge("orvanta_feed_clients", "Open live-feed connections (dashboards).");
  w.Sample(uint64_t{feed_.ClientCount()});
  w.Counter("orvanta_feed_dropped_clients_total",
            "Live-feed connections closed because the browser fell behind.");
  w.Sample(feed_.DroppedClients());
  if (StatusOr<ProcessStats> p = ReadProcessStats("/proc"); p.ok()) {
    w.Counter("process_cpu_seconds_total", "User and system CPU time spent, in seconds.");
    w.Sample(p->cpuSeconds);
    w.Gauge("process_resident_memory_bytes", "Resident memory size in bytes.");
    w.Sample(p->residentBytes);
    w.Gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.");
    w.Sample(p->virtualBytes);
    w.Gauge("process_open_fds", "Open file descriptors.");
    w.Sample(p->openFds);
    w.Gauge("process_max_fds", "The limit on open file descriptors.");
    w.Sample(p->maxFds);
    w.Gauge("process_start_time_seconds", "Start time of the process since the Unix epoch.");
    w.Sample(p->startTimeSeconds);
  }
}

void WebServer::registerRoutes() {
  Router& r = app_.router();
  constexpr RouteOptions kBlocking{.blocking = true};

  r.Add("GET", "/metrics", [this](const Request&, Reply& reply) {
    reply.status = 200;
    reply.contentType = kPrometheusContentType;
    writeMetrics(&reply.body);
    return HandlerResult();
  });
  r.Add("GET", "/healthz", [this](const Request&, Reply& reply) {
    std::string reason = healthCheck_ ? healthCheck_() : std::string();
    if (reason.empty()) {
      reply.Status(200);
    } else {
      reply.Text(503, std::move(reason));
    }
    return HandlerResult();
  });

  r.Add("GET", "/", [this](const Request& req, Reply& reply) { return pageRoute(req, reply); });

  // The read routes serve snapshots: the same records a plain read gives.
  r.Add("GET", "/contacts", [this](const Request&, Reply& reply) {
    auto snapshot = storage_->ContactsSnapshot();
    reply.Json("");
    reply.sharedBody = snapshot.ok() ? contactsJson_->Get(*snapshot) : nullJson();
    return HandlerResult();
  });
  r.Add("POST", "/contacts", [this](const Request& req, Reply& reply) -> HandlerResult {
    Contact c;
    auto fields = FieldsOf(c);
    if (HandlerResult err = DecodeBody(req, fields)) return err;
    if (Status s = ValidateContact(c); !s.ok()) return invalid(s);
    if (Status s = storage_->SaveContact(c); !s.ok()) return storageError(s);
    reply.Status(201);
    return std::nullopt;
  });
  r.Add("DELETE", "/contacts/:id", [this](const Request& req, Reply& reply) -> HandlerResult {
    if (Status s = storage_->DeleteContact(parseID(req.Param("id"))); !s.ok())
      return storageError(s);
    reply.Status(200);
    return std::nullopt;
  });
  r.Add("PUT", "/contacts/:id", [this](const Request& req, Reply& reply) -> HandlerResult {
    Contact c;
    auto fields = FieldsOf(c);
    if (HandlerResult err = DecodeBody(req, fields)) return err;
    const int64_t id = parseID(req.Param("id"));
    // The edit form shows the contact's token in part; sent back as it
    // was, it keeps the stored token, which is not checked again (a file
    // from an older version may hold any token).
    bool kept = false;
    if (std::optional<Contact> old = storedContact(id); old && IsShownFormOf(c.Token, old->Token)) {
      c.Token = old->Token;
      kept = true;
    }
    if (Status s = ValidateContact(kept ? Contact{c.Name, c.ChatID, ""} : c); !s.ok()) {
      return invalid(s);
    }
    if (Status s = storage_->UpdateContact(id, c); !s.ok()) {
      return storageError(s);
    }
    reply.Status(200);
    return std::nullopt;
  });

  r.Add("GET", "/rules", [this](const Request&, Reply& reply) {
    auto snapshot = storage_->RulesSnapshot();
    reply.Json("");
    reply.sharedBody = snapshot.ok() ? rulesJson_->Get(*snapshot) : nullJson();
    return HandlerResult();
  });
  r.Add("POST", "/rules", [this](const Request& req, Reply& reply) -> HandlerResult {
    Rule rule;
    auto fields = FieldsOf(rule);
    if (HandlerResult err = DecodeBody(req, fields)) return err;
    if (Status s = ValidateRule(rule); !s.ok()) return invalid(s);
    if (Status s = storage_->SaveRule(rule); !s.ok()) return storageError(s);
    reply.Status(201);
    return std::nullopt;
  });
  r.Add("DELETE", "/rules", [this](const Request& req, Reply& reply) -> HandlerResult {
    Rule rule;
    auto fields = FieldsOf(rule);
    if (HandlerResult err = DecodeBody(req, fields)) return err;
    if (Status s = storage_->DeleteRule(rule.Pattern, rule.ContactID); !s.ok()) {
      return storageError(s);
    }
    reply.Status(200);
    return std::nullopt;
  });
  r.Add("PUT", "/rules", [this](const Request& req, Reply& reply) -> HandlerResult {
    RuleUpdateRequest u;
    auto fields = FieldsOf(u);
    if (HandlerResult err = DecodeBody(req, fields)) return err;
    bool refused = false;
    Status s = storage_->ChangeRule(u.OldPattern, u.OldContactID, [&](Rule* r) {
      Rule merged = *r;
      merged.Pattern = u.Rule.Pattern;
      merged.ContactID = u.Rule.ContactID;
      if (u.seen.host) merged.Host = u.Rule.Host;
      if (u.seen.minSeverity) merged.MinSeverity = u.Rule.MinSeverity;
      if (u.seen.enabled) merged.Enabled = u.Rule.Enabled;
      if (u.seen.muteUntil) merged.MuteUntil = u.Rule.MuteUntil;
      if (u.seen.kind) merged.Kind = u.Rule.Kind;
      if (u.seen.silentMinutes) merged.SilentMinutes = u.Rule.SilentMinutes;
      // A stored mute time that has passed since is kept, not refused.
      Rule checked = merged;
      if (!u.seen.muteUntil) checked.MuteUntil.clear();
      if (Status v = ValidateRule(checked); !v.ok()) {
        refused = true;
        return v;
      }
      *r = std::move(merged);
      return Status();
    });
    if (refused) return invalid(s);
    if (!s.ok()) return storageError(s);
    reply.Status(200);
    return std::nullopt;
  });

  r.Add("GET", "/api/alerts", [this](const Request&, Reply& reply) {
    reply.Json(deliveriesJson(notifier_->Deliveries()));
    return HandlerResult();
  });

  r.Add("GET", "/settings", [this](const Request&, Reply& reply) {
    auto snapshot = storage_->BotSettingsSnapshot();
    reply.Json("");
    reply.sharedBody = settingsJson_->Get(snapshot.ok() ? *snapshot : kNoSettings);
    return HandlerResult();
  });
  r.Add(
      "POST", "/settings",
      [this](const Request& req, Reply& reply) -> HandlerResult {
        BotSettings settings;
        auto fields = FieldsOf(settings);
        if (HandlerResult err = DecodeBody(req, fields)) return err;
        // The stored token, shown in part, sent back unchanged: nothing to do.
        if (IsShownFormOf(settings.Token, storedToken())) {
          reply.Status(200);
          return std::nullopt;
        }
        // An empty token is the explicit "Clear".
        if (!settings.Token.empty()) {
          if (Status s = ValidateBotToken(settings.Token); !s.ok()) return invalid(s);
        }
        if (Status s = storage_->SaveBotSettings(settings); !s.ok()) return storageError(s);
        // The token is stored either way; the status line tells how getMe
        // found it.
        if (!settings.Token.empty()) (void)notifier_->UpdateToken(settings.Token);
        broadcastJSON("status", TelegramStatus());
        reply.Status(200);
        return std::nullopt;
      },
      kBlocking);

  r.Add("GET", "/status", [this](const Request&, Reply& reply) {
    reply.Json(ToJson(TelegramStatus()));
    return HandlerResult();
  });

  r.Add("GET", "/aliases", [this](const Request&, Reply& reply) {
    auto snapshot = storage_->AliasesSnapshot();
    reply.Json("");
    reply.sharedBody = snapshot.ok() ? aliasesJson_->Get(*snapshot) : nullJson();
    return HandlerResult();
  });
  r.Add("POST", "/aliases", [this](const Request& req, Reply& reply) -> HandlerResult {
    HostAlias alias;
    auto fields = FieldsOf(alias);
    if (HandlerResult err = DecodeBody(req, fields)) return err;
    if (Status s = ValidateHostAlias(alias); !s.ok()) return invalid(s);
    if (Status s = storage_->SaveAlias(alias.IP, alias.Alias); !s.ok()) return storageError(s);
    reply.Status(201);
    return std::nullopt;
  });
  r.Add("DELETE", "/aliases/:ip", [this](const Request& req, Reply& reply) -> HandlerResult {
    if (Status s = storage_->DeleteAlias(aliasKey(req.Param("ip"))); !s.ok()) {
      return storageError(s);
    }
    reply.Status(200);
    return std::nullopt;
  });

  r.Add(
      "POST", "/test-bot",
      [this](const Request& req, Reply& reply) -> HandlerResult {
        BotSettings settings;
        auto fields = FieldsOf(settings);
        if (HandlerResult err = DecodeBody(req, fields)) return err;
        // The stored token, shown in part, is tested as it is stored.
        std::string token = settings.Token;
        const std::string stored = storedToken();
        if (IsShownFormOf(token, stored)) {
          token = stored;
        } else if (!token.empty()) {
          if (Status s = ValidateBotToken(token); !s.ok()) {
            return HttpError{400, "Invalid Token: " + s.message()};
          }
        }
        Status s = notifier_->UpdateToken(token);
        if (token == globalToken()) broadcastJSON("status", TelegramStatus());
        if (!s.ok()) return testBotError(s);
        reply.Json(statusObject("Bot Token is Valid!"));
        return std::nullopt;
      },
      kBlocking);
  r.Add(
      "POST", "/test-notify",
      [this](const Request& req, Reply& reply) -> HandlerResult {
        TestNotifyRequest t;
        auto fields = FieldsOf(t);
        if (HandlerResult err = DecodeBody(req, fields)) return err;
        if (t.ContactID == 0) return HttpError{400, "chat_id 0 names no chat: nothing was sent"};
        std::string token = testAlertToken(t.ContactID, t.Token);
        if (token.empty()) return HttpError{400, "No bot token: nothing was sent"};
        if (Status s = notifier_->Notify(token, t.ContactID, 3, "DASHBOARD", "TEST", kTestMessage);
            !s.ok()) {
          // The Bot API's own words (or the network's): the operator must
          // know the alert did not arrive.
          return HttpError{502, "Test alert not delivered: " + s.message()};
        }
        reply.Json(statusObject("Test notification sent!"));
        return std::nullopt;
      },
      kBlocking);

  r.Add("GET", "/ws",
        [this](const Request& req, Reply& reply) { return HandleUpgrade(feed_, req, reply); });

  if (historyRoutes_) historyRoutes_->Register(r);

  // The page's style sheet, scripts and fonts, each copied once into a text
  // that every reply shares.
  for (const PageAsset& asset : PageAssets()) {
    auto body = std::make_shared<const std::string>(asset.data);
    r.Add("GET", asset.path, [&asset, body](const Request&, Reply& reply) {
      reply.status = 200;
      reply.contentType.assign(asset.contentType);
      reply.headers.emplace_back("Cache-Control", asset.cacheControl);
      reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
      reply.sharedBody = body;
      return HandlerResult();
    });
  }
}

}  // namespace orvanta::web
