#include "telegram/notifier.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <unordered_map>
#include <vector>

#include "common/logger.h"
#include "common/mutex.h"
#include "telegram/alert_text.h"
#include "telegram/bot_api.h"
#include "telegram/delivery_log.h"

namespace orvanta::telegram {
namespace {

using ClientOrError = StatusOr<std::shared_ptr<BotClient>>;

// The Bot API's words when it cannot read the markup of a text ("Bad
// Request: can't parse entities: ..."; older services said "can't parse
// message text").
bool isMarkupRefusal(const std::string& error) {
  return error.find("can't parse") != std::string::npos;
}

// Enough for the global token, the contacts' own and a few tried in the
// dashboard; a page that tests token after token cannot grow it further.
constexpr size_t kMaxChecks = 32;

}  // namespace

struct Notifier::Impl {
  explicit Impl(std::string url) : apiBaseUrl(std::move(url)) {}

  // Clients are shared so that a send can go on after UpdateToken replaced
  // the cache entry it was looked up from.
  std::shared_ptr<BotClient> lookUp(const std::string& token) EXCLUDES(mu) {
    MutexLock lock(&mu);
    auto it = botCache.find(token);
    return it == botCache.end() ? nullptr : it->second;
  }

  // Validates `token` with getMe, caches its client and records the outcome
  // for LastCheck. The call is made without the lock, so a slow or
  // unreachable Bot API holds up no alert and no other token; a second
  // validation of a token whose getMe is still waiting shares that call's
  // outcome instead of making another.
  ClientOrError validate(const std::string& token) EXCLUDES(mu) {
    std::promise<ClientOrError> outcome;
    std::shared_future<ClientOrError> pending;
    bool first = false;
    {
      MutexLock lock(&mu);
      auto it = validating.find(token);
      first = it == validating.end();
      pending = first ? validating.emplace(token, outcome.get_future().share()).first->second
                      : it->second;
    }
    if (!first) return pending.get();
    StatusOr<std::unique_ptr<BotClient>> created =
        BotClient::Create(apiBaseUrl, token, clientOptions());
    ClientOrError result = created.ok()
                               ? ClientOrError(std::shared_ptr<BotClient>(std::move(*created)))
                               : ClientOrError(created.status());
    {
      MutexLock lock(&mu);
      if (result.ok()) {
        botCache[token] = *result;
        recordCheckLocked(token, {TokenCheck::State::kValid, (*result)->username()});
      } else {
        recordCheckLocked(token, failedCheck(result.status()));
      }
      validating.erase(token);
    }
    outcome.set_value(result);
    return result;
  }

  static TokenCheck failedCheck(const Status& s) {
    return {TokenCheck::State::kFailed, s.message(), s.code() == StatusCode::kUnavailable};
  }

  // What a send tells of its token: accepted, the token works; the Bot API
  // out of reach, so is the check. A refusal of the message (a wrong chat)
  // says nothing of the token.
  void recordSend(const std::string& token, const BotClient& client, const Status& sent)
      EXCLUDES(mu) {
    const bool reached = sent.ok() || sent.code() != StatusCode::kUnavailable;
    if (reached && !sent.ok()) return;
    if (!reached && sent.message() == "request cancelled") return;  // stopping
    MutexLock lock(&mu);
    auto it = std::find_if(checks.begin(), checks.end(),
                           [&](const CheckEntry& c) { return c.token == token; });
    const bool same =
        it != checks.end() &&
        (sent.ok() ? it->check.state == TokenCheck::State::kValid
                   : it->check.state == TokenCheck::State::kFailed && it->check.unreachable);
    if (same) return;  // the usual case: nothing new, nothing written
    recordCheckLocked(token, sent.ok() ? TokenCheck{TokenCheck::State::kValid, client.username()}
                                       : failedCheck(sent));
  }

  void recordCheckLocked(const std::string& token, TokenCheck check) REQUIRES(mu) {
    auto it = std::find_if(checks.begin(), checks.end(),
                           [&](const CheckEntry& c) { return c.token == token; });
    if (it != checks.end()) {
      checks.erase(it);
    } else if (checks.size() >= kMaxChecks) {
      checks.erase(checks.begin());
    }
    checks.push_back(CheckEntry{token, std::move(check)});
  }

  // The options of every client made here.
  BotClientOptions clientOptions() const { return {.cancel = &cancelled}; }

  struct CheckEntry {
    std::string token;
    TokenCheck check;
  };

  // The cached client of `token`, or one validated now; a token that fails
  // validation is logged here.
  ClientOrError client(const std::string& token);

  // Sends `html`, or `plain` when the service cannot read the markup.
  SendResult send(const std::string& token, int64_t chatID, const std::string& html,
                  const std::string& plain);

  const std::string apiBaseUrl;
  DeliveryLog deliveries;
  std::atomic<bool> cancelled{false};
  std::atomic<uint64_t> alertsSent{0};
  // Alerts fail once per matching message while the Bot API is down or
  // refuses: their lines are folded into one a second.
  LogLimiter initFailures;
  LogLimiter sendFailures;

  Mutex mu;
  std::unordered_map<std::string, std::shared_ptr<BotClient>> botCache GUARDED_BY(mu);
  // Validations whose getMe is under way, by token.
  std::unordered_map<std::string, std::shared_future<ClientOrError>> validating GUARDED_BY(mu);
  std::vector<CheckEntry> checks GUARDED_BY(mu);  // oldest first
};

Notifier::Notifier(std::string apiBaseUrl) : impl_(std::make_unique<Impl>(std::move(apiBaseUrl))) {}

Notifier::~Notifier() = default;

Status Notifier::UpdateToken(const std::string& token) {
  if (token.empty()) return Status::InvalidArgument("token is empty");
  ClientOrError client = impl_->validate(token);
  if (!client.ok()) return client.status();
  Logf("Telegram bot initialized/updated for token: {}...", token.substr(0, 10));
  return Status();
}

ClientOrError Notifier::Impl::client(const std::string& token) {
  if (std::shared_ptr<BotClient> cached = lookUp(token)) return cached;
  ClientOrError validated = validate(token);
  if (!validated.ok()) {
    initFailures.Logf("Failed to initialize bot for token {}: {}", MaskedToken(token),
                      validated.message());
  }
  return validated;
}

SendResult Notifier::Impl::send(const std::string& token, int64_t chatID, const std::string& html,
                                const std::string& plain) {
  ClientOrError found = client(token);
  if (!found.ok()) return {found.status()};
  std::shared_ptr<BotClient> bot = std::move(*found);

  if (chatID == 0) return {};

  SendResult result;
  result.status = bot->SendMessage(chatID, html, ParseMode::kHtml, &result.retryAfter);
  if (!result.status.ok() && isMarkupRefusal(result.status.message())) {
    sendFailures.Logf("Failed to send Telegram message to {}: {}", chatID, result.status.message());
    // Should the service still refuse the markup (a change on its side), the
    // alert goes out once more as plain text rather than not at all.
    result.status = bot->SendMessage(chatID, plain, ParseMode::kNone, &result.retryAfter);
  }
  recordSend(token, *bot, result.status);
  if (!result.status.ok()) {
    sendFailures.Logf("Failed to send Telegram message to {}: {}", chatID, result.status.message());
    return result;
  }
  alertsSent.fetch_add(1, std::memory_order_relaxed);
  return result;
}

Status Notifier::Notify(const std::string& token, int64_t chatID, int64_t severity,
                        const std::string& hostname, const std::string& tag,
                        const std::string& message) {
  return impl_
      ->send(token, chatID, HtmlAlertText(severity, hostname, tag, message),
             PlainAlertText(severity, hostname, tag, message))
      .status;
}

SendResult Notifier::Deliver(const Outgoing& message) {
  const Alert& a = message.any();
  // Chat 0 gets nothing, but its token is checked as for any other chat
  // (one getMe when it is not cached yet). Notify calls that a success; the
  // delivery log must not say "sent" for it.
  if (a.chatID == 0) {
    ClientOrError found = impl_->client(a.token);
    if (!found.ok()) return {found.status()};
    return {Status::InvalidArgument("chat ID 0: nothing sent")};
  }
  return impl_->send(a.token, a.chatID, HtmlMessageText(message), PlainMessageText(message));
}

DeliveryLog& Notifier::Deliveries() { return impl_->deliveries; }

void Notifier::CancelRequests() { impl_->cancelled.store(true); }

Notifier::TokenCheck Notifier::LastCheck(const std::string& token) const {
  MutexLock lock(&impl_->mu);
  for (const Impl::CheckEntry& c : impl_->checks) {
    if (c.token == token) return c.check;
  }
  return TokenCheck{};
}

uint64_t Notifier::AlertsSent() const { return impl_->alertsSent.load(std::memory_order_relaxed); }

}  // namespace orvanta::telegram
