// Notifier: the collector's only road to Telegram.
//
// It keeps one validated Bot API client per bot token (a token is checked
// with getMe once, then reused) and turns one log event into one alert
// message to one chat. Host names, tags and messages are escaped for the Bot
// API's HTML markup and the text is kept within Telegram's length limit; a
// text the service still cannot parse is sent once more without markup.
// Tokens never reach the log whole: log lines show the first 10 bytes and
// "...". Thread-safe; the notifier's lock guards the client cache and the
// check results only and is never held across a Bot API call, so a slow
// getMe delays neither alerts nor the validation of other tokens.
//
// It also keeps what the dashboard reports about it: the outcome of the last
// getMe for each token (so a status line can say whether the Bot API took
// the token, rather than guess from its shape) and the number of alerts the
// Bot API accepted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/status.h"
#include "telegram/alert.h"

namespace orvanta::telegram {

class DeliveryLog;

class Notifier {
 public:
  // What the last getMe for a token found.
  struct TokenCheck {
    enum class State { kUnchecked, kValid, kFailed };
    State state = State::kUnchecked;
    // The bot's user name when valid (may be empty); the error text when the
    // check failed (the token masked in it, as in the log).
    std::string detail;
    // Failed because the Bot API could not be reached (or answered what is
    // no Bot API reply), rather than refused the token.
    bool unreachable = false;
  };

  // The notifier for the Bot API at `apiBaseUrl`; validates nothing yet.
  explicit Notifier(std::string apiBaseUrl);
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  ~Notifier();

  // Validates `token` with getMe and caches its client. "token is empty"
  // (kInvalidArgument) for an empty token; otherwise the Bot API's refusal
  // (kInvalidArgument) or the HTTP client's error (kUnavailable).
  Status UpdateToken(const std::string& token);

  // Sends one alert and waits for the reply. Failures are logged and
  // returned: the Bot API's description, or the HTTP client's text. Chat ID
  // 0 validates the token but sends nothing, and succeeds. The syslog intake
  // does not call this directly but through AlertQueue, so it never waits for
  // the network, and only the log tells of its failures.
  Status Notify(const std::string& token, int64_t chatID, int64_t severity,
                const std::string& hostname, const std::string& tag, const std::string& message);

  // Sends one queued message (an alert, maybe with others folded into it, or
  // a digest) with the token and chat of its alerts, as Notify does, and
  // gives the wait a 429 refusal asked for. Logs failures as Notify does.
  // Chat ID 0 sends nothing: its token is validated when it is not cached
  // yet (a refusal is the failure), then it fails with "chat ID 0: nothing
  // sent".
  SendResult Deliver(const Outgoing& message);

  // What became of the recent alerts; AlertQueue records there.
  DeliveryLog& Deliveries();

  // The outcome of the most recent getMe for `token`, made by UpdateToken or
  // by a Notify that met the token first, or of the most recent send with
  // it: a message the Bot API accepted shows the token valid, and one that
  // could not reach the Bot API shows it unreachable. Outcomes of the last
  // 32 tokens are kept; older ones read as unchecked.
  TokenCheck LastCheck(const std::string& token) const;

  // Alert texts the Bot API accepted since start-up (test alerts included).
  uint64_t AlertsSent() const;

  // For a stop that must not wait for the network: Bot API requests in
  // progress end within about a second, and every later one fails at once
  // with "request cancelled". There is no way back.
  void CancelRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvanta::telegram
