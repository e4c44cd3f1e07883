// BotClient: one bot token's client for the Telegram Bot API.
//
// Every request is a POST of a form-encoded body to the base address +
// "/bot" + token + "/" + method. The reply is the Bot API's JSON object:
// "ok" true is success; "ok" false fails with exactly the reply's
// "description"; a body that is not such JSON fails with the JSON reader's
// text; a request that cannot be made fails with libcurl's text. Error texts
// never carry the whole token: it is masked to its first 10 bytes and "...".
//
// Failures carry kUnavailable when the service could not be reached or gave
// no readable reply, kInvalidArgument when it refused the request. A client
// exists only for a token that getMe accepted. Thread-safe: calls may
// run concurrently; each uses its own libcurl handle, and idle handles (with
// their open connections) are kept for reuse.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"

namespace orvanta::telegram {

struct BotClientOptions {
  std::chrono::milliseconds connectTimeout{5000};
  std::chrono::milliseconds totalTimeout{15000};
  // When set and true, a request in progress ends within about a second and
  // later ones fail at once with "request cancelled". Must outlive the client.
  const std::atomic<bool>* cancel = nullptr;
};

enum class ParseMode { kNone, kHtml };

class BotClient {
 public:
  // Validates `token` with getMe against the Bot API at `apiBaseUrl`.
  static StatusOr<std::unique_ptr<BotClient>> Create(std::string apiBaseUrl, std::string token,
                                                     BotClientOptions options = {});
  ~BotClient();
  BotClient(const BotClient&) = delete;
  BotClient& operator=(const BotClient&) = delete;

  // sendMessage with exactly "chat_id", "text" and, for kHtml, "parse_mode"
  // "HTML". The message record of the reply is not used. When the service
  // refuses with a wait ("parameters": {"retry_after": N}, HTTP 429), that
  // wait is stored in `retryAfter` (zero otherwise).
  Status SendMessage(int64_t chatID, std::string_view text, ParseMode mode,
                     std::chrono::seconds* retryAfter = nullptr);

  const std::string& token() const { return token_; }
  // getMe's result as JSON text: the bot's identity.
  const std::string& identity() const { return identity_; }
  // The bot's user name from that identity ("fake_bot"), empty when it has none.
  const std::string& username() const { return username_; }

 private:
  using Form = std::vector<std::pair<std::string_view, std::string_view>>;
  struct Handles;

  BotClient(std::string apiBaseUrl, std::string token, BotClientOptions options);
  // One request; the reply's "result" as JSON text, or the masked error.
  StatusOr<std::string> call(std::string_view method, const Form& form,
                             std::chrono::seconds* retryAfter = nullptr);

  const std::string token_;
  const std::string methodUrlPrefix_;  // base + "/bot" + encoded token + "/"
  const BotClientOptions options_;
  std::string identity_;              // set once by Create
  std::string username_;              // set once by Create
  std::unique_ptr<Handles> handles_;  // idle libcurl handles; has its own lock
};

// Reads one Bot API reply body: the "result" member as JSON text when "ok"
// is true, else the error text (unmasked) and the wait asked for.
StatusOr<std::string> ParseBotReplyForTesting(std::string_view body,
                                              std::chrono::seconds* retryAfter = nullptr);

// The token as it may be logged: its first 10 bytes followed by "..." (the
// whole token followed by "..." when it is shorter).
std::string MaskedToken(std::string_view token);

// `text` with every occurrence of `token` (as written, and as percent-encoded
// in a request path) replaced by MaskedToken(token).
std::string MaskTokenForTesting(std::string_view text, std::string_view token);

}  // namespace orvanta::telegram
