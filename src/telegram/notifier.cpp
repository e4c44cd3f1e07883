#include "telegram/notifier.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "common/logger.h"
#include "telegram/alert_text.h"
#include "telegram/bot_api.h"

namespace orvanta {
namespace {

using telegram::BotClient;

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
  std::shared_ptr<BotClient> lookUp(const std::string& token) {
    std::shared_lock<std::shared_mutex> lock(mu);
    auto it = botCache.find(token);
    return it == botCache.end() ? nullptr : it->second;
  }

  // The options of every client made here.
  telegram::BotClientOptions clientOptions() const { return {.cancel = &cancelled}; }

  // Records the outcome of a getMe; the caller holds `mu` for writing.
  void recordCheckLocked(const std::string& token, TokenCheck check) {
    auto it = std::find_if(checks.begin(), checks.end(),
                           [&](const CheckEntry& c) { return c.token == token; });
    if (it != checks.end()) {
      checks.erase(it);
    } else if (checks.size() >= kMaxChecks) {
      checks.erase(checks.begin());
    }
    checks.push_back(CheckEntry{token, std::move(check)});
  }

  const std::string apiBaseUrl;
  std::atomic<bool> cancelled{false};

  struct CheckEntry {
    std::string token;
    TokenCheck check;
  };

  mutable std::shared_mutex mu;
  // State below is guarded by mu.
  std::unordered_map<std::string, std::shared_ptr<BotClient>> botCache;
  std::vector<CheckEntry> checks;  // oldest first

  std::atomic<uint64_t> alertsSent{0};
};

Notifier::Notifier(std::string apiBaseUrl) : impl_(std::make_unique<Impl>(std::move(apiBaseUrl))) {}

Notifier::~Notifier() = default;

std::unique_ptr<Notifier> NewNotifier(const std::string& token, const std::string& apiBaseUrl) {
  std::unique_ptr<Notifier> notifier(new Notifier(apiBaseUrl));
  // A refused or unreachable token is tried again at its first use.
  if (!token.empty()) (void)notifier->UpdateToken(token);
  return notifier;
}

Status Notifier::UpdateToken(const std::string& token) {
  // Held across getMe, so a look-up waits for a validation in progress.
  std::unique_lock<std::shared_mutex> lock(impl_->mu);
  if (token.empty()) return Status::Error("token is empty");
  StatusOr<std::unique_ptr<BotClient>> client =
      BotClient::Create(impl_->apiBaseUrl, token, impl_->clientOptions());
  if (!client.ok()) {
    impl_->recordCheckLocked(token, {TokenCheck::State::kFailed, client.message()});
    return client.status();
  }
  impl_->recordCheckLocked(token, {TokenCheck::State::kValid, (*client)->username()});
  impl_->botCache[token] = std::move(*client);
  Logf("Telegram bot initialized/updated for token: {}...", token.substr(0, 10));
  return Status();
}

Status Notifier::Notify(const std::string& token, int64_t chatID, int64_t severity,
                        const std::string& hostname, const std::string& tag,
                        const std::string& message) {
  std::shared_ptr<BotClient> client = impl_->lookUp(token);
  if (client == nullptr) {
    // Created without the lock: a slow getMe must not hold up other tokens.
    StatusOr<std::unique_ptr<BotClient>> created =
        BotClient::Create(impl_->apiBaseUrl, token, impl_->clientOptions());
    if (!created.ok()) {
      Logf("Failed to initialize bot for token {}: {}", telegram::MaskedToken(token),
           created.message());
      std::unique_lock<std::shared_mutex> lock(impl_->mu);
      impl_->recordCheckLocked(token, {TokenCheck::State::kFailed, created.message()});
      return created.status();
    }
    client = std::move(*created);
    std::unique_lock<std::shared_mutex> lock(impl_->mu);
    impl_->recordCheckLocked(token, {TokenCheck::State::kValid, client->username()});
    impl_->botCache[token] = client;
  }

  if (chatID == 0) return Status();

  const std::string text = telegram::HtmlAlertText(severity, hostname, tag, message);
  Status sent = client->SendMessage(chatID, text, telegram::ParseMode::kHtml);
  if (!sent.ok()) {
    Logf("Failed to send Telegram message to {}: {}", chatID, sent.message());
    if (!isMarkupRefusal(sent.message())) return sent;
    // Should the service still refuse the markup (a change on its side), the
    // alert goes out once more as plain text rather than not at all.
    const std::string plain = telegram::PlainAlertText(severity, hostname, tag, message);
    sent = client->SendMessage(chatID, plain, telegram::ParseMode::kNone);
    if (!sent.ok()) {
      Logf("Failed to send Telegram message to {}: {}", chatID, sent.message());
      return sent;
    }
  }
  impl_->alertsSent.fetch_add(1, std::memory_order_relaxed);
  return Status();
}

void Notifier::CancelRequests() { impl_->cancelled.store(true); }

Notifier::TokenCheck Notifier::LastCheck(const std::string& token) const {
  std::shared_lock<std::shared_mutex> lock(impl_->mu);
  for (const Impl::CheckEntry& c : impl_->checks) {
    if (c.token == token) return c.check;
  }
  return TokenCheck{};
}

uint64_t Notifier::AlertsSent() const { return impl_->alertsSent.load(std::memory_order_relaxed); }

}  // namespace orvanta
