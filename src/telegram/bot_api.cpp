/*
 * Talks to the Telegram Bot API over libcurl. Create runs curl's global setup and builds the
 * method URL prefix from the base address and the percent-encoded token. It then calls getMe and
 * keeps the result and the user name. Each call form-encodes its fields into a POST body, borrows
 * a libcurl handle from Handles, performs the request with the client's timeouts and cancel flag,
 * and puts the handle back. The reply body, capped at 1 MiB as it arrives, goes through
 * parseBotReply, and every error text passes through maskToken before it leaves the client.
 */
#include "telegram/bot_api.h"

#include <curl/curl.h>

#include <fmt/format.h>

#include <algorithm>
#include <boost/json.hpp>

#include "common/mutex.h"

namespace orvanta::telegram {
namespace {

// A reply larger than this is not a Bot API reply worth reading.
constexpr size_t kMaxReplyBytes = 1 << 20;
// Idle handles kept per client; each may hold one open connection.
constexpr size_t kMaxIdleHandles = 4;

void initCurlOnce() {
  // curl_global_init is not safe to race with itself; a function-local
  // static runs it exactly once.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)init;
}

// The RFC 3986 unreserved set, checked by ASCII ranges; these bytes are sent as they are in both
// the path and the form body.
bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void appendPercent(std::string* out, char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Cast to unsigned so that bytes above 0x7F index the table by their real value: 0xE2 gives
  // "%E2", not a negative shift.
  const auto b = static_cast<unsigned char>(c);
  out->push_back('%');
  out->push_back(kHex[b >> 4]);
  out->push_back(kHex[b & 0x0F]);
}

// The token as one path segment. Real tokens ("123456:ABC-def_...") pass
// unchanged; anything else that could end the segment, start a query or
// break the request line is percent-encoded.
std::string encodePathSegment(std::string_view s) {
  std::string out;
  for (char c : s) {
    // ':' stays literal, so a token such as "123:abc" passes unchanged; '/', '?', '#', spaces and
    // control bytes become %XX.
    if (isUnreserved(c) || c == ':') {
      out.push_back(c);
    } else {
      appendPercent(&out, c);
    }
  }
  return out;
}

// application/x-www-form-urlencoded: unreserved bytes as they are, space as
// "+", everything else percent-encoded.
void appendFormValue(std::string* out, std::string_view s) {
  for (char c : s) {
    if (isUnreserved(c)) {
      out->push_back(c);
    } else if (c == ' ') {
      out->push_back('+');
    } else {
      appendPercent(out, c);
    }
  }
}

std::string_view trimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// A null pointer means the client has no cancel flag, so it is never cancelled.
bool cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// libcurl's progress callback: a non-zero answer aborts the transfer.
int abortWhenCancelled(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return cancelled(static_cast<const std::atomic<bool>*>(cancel)) ? 1 : 0;
}

// Returning fewer bytes than were handed in makes libcurl fail the transfer, so a body past 1 MiB
// ends as kUnavailable instead of growing.
size_t collectBody(char* data, size_t size, size_t count, void* userp) {
  auto* body = static_cast<std::string*>(userp);
  const size_t n = size * count;
  if (body->size() + n > kMaxReplyBytes) return 0;  // libcurl ends the transfer
  body->append(data, n);
  return n;
}

// The text of a boost::json error code, used where the JSON parses but has the wrong shape.
std::string jsonErrorText(boost::json::error e) { return make_error_code(e).message(); }

// The wait a refusal asks for: "parameters": {"retry_after": N} (HTTP 429).
std::chrono::seconds retryAfterOf(const boost::json::object& reply) {
  const boost::json::value* parameters = reply.if_contains("parameters");
  const boost::json::object* p = parameters != nullptr ? parameters->if_object() : nullptr;
  const boost::json::value* after = p != nullptr ? p->if_contains("retry_after") : nullptr;
  // A missing, non-integer, zero or negative retry_after all mean no wait: 0 seconds.
  if (after == nullptr || !after->is_int64() || after->get_int64() <= 0) {
    return std::chrono::seconds(0);
  }
  // A day is more than the service ever asks; a larger figure is a fault.
  return std::chrono::seconds(std::min<int64_t>(after->get_int64(), 86400));
}

// Unparseable JSON, a non-object or a missing or non-bool "ok" give kUnavailable; "ok": false
// gives kInvalidArgument. retryAfter is written only on a refusal.
StatusOr<std::string> parseBotReply(std::string_view body, std::chrono::seconds* retryAfter) {
  boost::system::error_code ec;
  const boost::json::value reply = boost::json::parse(body, ec);
  if (ec) return Status::Unavailable(ec.message());
  const boost::json::object* object = reply.if_object();
  if (object == nullptr) return Status::Unavailable(jsonErrorText(boost::json::error::not_object));
  const boost::json::value* ok = object->if_contains("ok");
  if (ok == nullptr || !ok->is_bool()) {
    return Status::Unavailable(jsonErrorText(boost::json::error::not_bool));
  }
  if (ok->get_bool()) {
    const boost::json::value* result = object->if_contains("result");
    // A success without "result" still succeeds and yields the JSON text "null".
    return result != nullptr ? boost::json::serialize(*result) : std::string("null");
  }
  if (retryAfter != nullptr) *retryAfter = retryAfterOf(*object);
  const boost::json::value* description = object->if_contains("description");
  if (description != nullptr && description->is_string() && !description->get_string().empty()) {
    return Status::InvalidArgument(std::string(description->get_string()));
  }
  // A refusal without words still needs a text that says it was refused.
  const boost::json::value* code = object->if_contains("error_code");
  if (code != nullptr && code->is_int64()) {
    return Status::InvalidArgument(
        fmt::format("Bot API request refused (error code {})", code->get_int64()));
  }
  return Status::InvalidArgument("Bot API request refused");
}

std::string maskToken(std::string_view text, std::string_view token) {
  // A token of 10 bytes or fewer shows whole in its masked form anyway, and
  // replacing so short a text would only garble the message.
  if (token.size() <= 10) return std::string(text);
  const std::string masked = MaskedToken(token);
  std::string out(text);
  // Both the raw token and its path-encoded form are replaced, since an error text may echo the
  // request URL, where the token appears encoded. For a token made only of unreserved bytes and
  // ':', the two forms are equal and the second pass finds nothing.
  for (const std::string& form : {std::string(token), encodePathSegment(token)}) {
    // The search resumes just past the inserted mask, so the loop never rescans text it has just
    // written.
    for (size_t pos = out.find(form); pos != std::string::npos;
         pos = out.find(form, pos + masked.size())) {
      out.replace(pos, form.size(), masked);
    }
  }
  return out;
}

}  // namespace

// A pool of libcurl easy handles shared by concurrent calls, plus the header list every request
// uses. take pops an idle handle or makes a new one. give keeps at most kMaxIdleHandles and cleans
// up the rest, while any number of handles may be in use at once.
struct BotClient::Handles {
  Handles() {
    headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    // Bodies are sent at once; waiting for "100 Continue" only adds a round trip.
    headers = curl_slist_append(headers, "Expect:");
  }
  ~Handles() {
    for (CURL* h : idle) curl_easy_cleanup(h);
    curl_slist_free_all(headers);
  }

  CURL* take() {
    {
      MutexLock lock(&mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    // Made outside the lock; a null result is reported by call as CURLE_FAILED_INIT.
    return curl_easy_init();
  }

  void give(CURL* h) {
    {
      MutexLock lock(&mu);
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back(h);
        return;
      }
    }
    // Cleaned up outside the lock, so closing a surplus handle holds up no other caller.
    curl_easy_cleanup(h);
  }

  curl_slist* headers = nullptr;  // built once, read-only afterwards

  Mutex mu;
  std::vector<CURL*> idle GUARDED_BY(mu);
};

// token_ is declared before methodUrlPrefix_, so it already holds the token when the prefix
// encodes it; reordering the members would encode a moved-from string.
BotClient::BotClient(std::string apiBaseUrl, std::string token, BotClientOptions options)
    : token_(std::move(token)),
      methodUrlPrefix_(std::string(trimTrailingSlashes(apiBaseUrl)) + "/bot" +
                       encodePathSegment(token_) + "/"),
      options_(options),
      handles_(std::make_unique<Handles>()) {}

BotClient::~BotClient() = default;

StatusOr<std::unique_ptr<BotClient>> BotClient::Create(std::string apiBaseUrl, std::string token,
                                                       BotClientOptions options) {
  // Must come before the first curl_easy_init, which happens inside the getMe call below.
  initCurlOnce();
  std::unique_ptr<BotClient> client(
      new BotClient(std::move(apiBaseUrl), std::move(token), options));
  StatusOr<std::string> me = client->call("getMe", {});
  if (!me.ok()) return me.status();
  client->identity_ = std::move(*me);
  boost::system::error_code ec;
  const boost::json::value identity = boost::json::parse(client->identity_, ec);
  // A result that does not parse or has no string "username" leaves username_ empty, and Create
  // still succeeds.
  const boost::json::object* object = ec ? nullptr : identity.if_object();
  const boost::json::value* username = object ? object->if_contains("username") : nullptr;
  if (username != nullptr && username->is_string()) {
    client->username_ = std::string(username->get_string());
  }
  return client;
}

Status BotClient::SendMessage(int64_t chatID, std::string_view text, ParseMode mode,
                              std::chrono::seconds* retryAfter) {
  const std::string chat = std::to_string(chatID);
  // The form holds views of chat and text; both live until call returns.
  Form form = {{"chat_id", chat}, {"text", text}};
  if (mode == ParseMode::kHtml) form.emplace_back("parse_mode", "HTML");
  StatusOr<std::string> sent = call("sendMessage", form, retryAfter);
  return sent.ok() ? Status() : sent.status();
}

StatusOr<std::string> BotClient::call(std::string_view method, const Form& form,
                                      std::chrono::seconds* retryAfter) {
  // Zeroed first, so network errors and successes leave no stale wait from an earlier call.
  if (retryAfter != nullptr) *retryAfter = std::chrono::seconds(0);
  std::string body;
  for (const auto& [name, value] : form) {
    // Pairs are joined as name=value with '&': chat_id 42 and text "a b" give
    // "chat_id=42&text=a+b".
    if (!body.empty()) body.push_back('&');
    appendFormValue(&body, name);
    body.push_back('=');
    appendFormValue(&body, value);
  }
  const std::string url = methodUrlPrefix_ + std::string(method);

  // Checked before taking a handle, so a cancelled client opens no connection.
  if (cancelled(options_.cancel)) return Status::Unavailable("request cancelled");
  CURL* h = handles_->take();
  if (h == nullptr) return Status::Internal(curl_easy_strerror(CURLE_FAILED_INIT));
  // Reset keeps the handle's open connection; every option is set afresh.
  curl_easy_reset(h);
  char errorText[CURL_ERROR_SIZE] = {};
  std::string reply;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Restricts the request to http and https, whatever scheme apiBaseUrl names.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Without signals, libcurl's timeouts work while requests run on several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.totalTimeout.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, handles_->headers);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // The body is passed by pointer and outlives curl_easy_perform in this frame; the explicit size
  // below means no strlen is needed.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  // Progress callbacks are switched on only when there is a cancel flag to poll.
  if (options_.cancel != nullptr) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abortWhenCancelled);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, options_.cancel);
  }
  const CURLcode code = curl_easy_perform(h);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);  // errorText dies with this frame
  // Returned to the pool whatever the outcome, since the next take resets it.
  handles_->give(h);

  if (code == CURLE_ABORTED_BY_CALLBACK) return Status::Unavailable("request cancelled");
  if (code != CURLE_OK) {
    // libcurl's detailed text is used when it filled the buffer; trailing line breaks are cut so
    // the status reads as one line.
    std::string text = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return Status::Unavailable(maskToken(text, token_));
  }
  // libcurl reports HTTP error statuses as CURLE_OK here, so a refusal's JSON body is read like
  // any other reply.
  StatusOr<std::string> result = parseBotReply(reply, retryAfter);
  if (!result.ok()) return result.status().WithMessage(maskToken(result.message(), token_));
  return result;
}

// substr clamps at the end, so a token shorter than 10 bytes appears whole before "...".
std::string MaskedToken(std::string_view token) { return std::string(token.substr(0, 10)) + "..."; }

StatusOr<std::string> ParseBotReplyForTesting(std::string_view body,
                                              std::chrono::seconds* retryAfter) {
  return parseBotReply(body, retryAfter);
}

std::string MaskTokenForTesting(std::string_view text, std::string_view token) {
  return maskToken(text, token);
}

}  // namespace orvanta::telegram
