// FakeBotApi: a stand-in for the Telegram Bot API on 127.0.0.1.
//
// An HTTP/1.1 server on an ephemeral loopback port that records every
// request (method, path, token, decoded form parameters) and answers like
// the Bot API: getMe succeeds for the tokens it was told are good and fails
// with {"ok":false,"error_code":401,"description":"Unauthorized"} for any
// other; sendMessage succeeds, or is refused with a chosen description. It
// can hold every reply back for a while, serves keep-alive and concurrent
// connections (one thread each), and lets a test wait until requests arrived.
// A request is recorded as soon as it has been read, before any delay.
// Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/mutex.h"

namespace orvanta::testing {

struct BotRequest {
  std::string httpMethod;                                 // "POST"
  std::string path;                                       // as sent: "/bot<token>/<method>"
  std::string token;                                      // percent-decoded
  std::string method;                                     // "getMe", "sendMessage", ...
  std::string contentType;                                // the Content-Type header
  std::string body;                                       // as sent
  std::vector<std::pair<std::string, std::string>> form;  // decoded, in order
  int status = 0;                                         // the HTTP status answered

  // The value of the form parameter `name`; empty when it is absent.
  std::string Param(std::string_view name) const;
  // The form parameter names in the order sent.
  std::vector<std::string> ParamNames() const;
};

class FakeBotApi {
 public:
  FakeBotApi();
  // Stops accepting, drops every connection (replies still held back are not
  // sent) and joins all threads.
  ~FakeBotApi();
  FakeBotApi(const FakeBotApi&) = delete;
  FakeBotApi& operator=(const FakeBotApi&) = delete;

  // "http://127.0.0.1:<port>", the base address for the client.
  std::string url() const;
  uint16_t port() const { return port_; }

  void AddGoodToken(const std::string& token);
  void RemoveGoodToken(const std::string& token);

  // From now on sendMessage is refused (HTTP 400) with `description` when
  // `when` holds for the request, or always when `when` is empty. `when` runs
  // under the server's lock: it must not call back into the server.
  void RefuseSendMessage(std::string description,
                         std::function<bool(const BotRequest&)> when = nullptr);
  void AcceptSendMessage();

  // From now on every `every`-th sendMessage to each chat (counted from now)
  // is refused with HTTP 429, "Too Many Requests: retry after N" and
  // "parameters": {"retry_after": N}; `every` 1 refuses them all, 0 ends it.
  void RateLimitSendMessage(size_t every, int retryAfterSeconds);

  // From now on every reply is this body with HTTP status `status` instead.
  void SetRawReply(int status, std::string body);
  // Replies are the Bot API's again.
  void ClearRawReply();

  // Every reply waits `delay` after its request arrived. Replies already
  // waiting follow the new delay at once (zero lets them all go).
  void SetDelay(std::chrono::milliseconds delay);
  // As SetDelay, for the requests made with `token` alone.
  void SetTokenDelay(const std::string& token, std::chrono::milliseconds delay);

  std::vector<BotRequest> Requests() const;
  std::vector<BotRequest> Requests(std::string_view method) const;
  size_t RequestCount() const;
  // Waits until at least `n` requests arrived.
  bool WaitForRequests(size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // TCP connections accepted so far.
  size_t ConnectionCount() const;

 private:
  struct Reply {
    int status;
    std::string body;
  };
  struct Connection {
    std::thread thread;
    std::shared_ptr<bool> done;  // set under mu_ when the thread is about to end
  };

  void acceptLoop();
  void serve(int fd, std::shared_ptr<bool> done);
  Reply answer(const BotRequest& request);
  // False when the server is stopping; the reply is then dropped.
  bool holdBack(std::chrono::steady_clock::time_point arrived, const std::string& token);

  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;

  mutable Mutex mu_;
  mutable CondVar changed_;  // a request arrived, the delay changed, stopping
  bool stopping_ GUARDED_BY(mu_) = false;
  std::set<std::string> goodTokens_ GUARDED_BY(mu_);
  std::string refusal_ GUARDED_BY(mu_);
  std::function<bool(const BotRequest&)> refuseWhen_ GUARDED_BY(mu_);
  size_t limitEvery_ GUARDED_BY(mu_) = 0;
  int retryAfter_ GUARDED_BY(mu_) = 0;
  std::map<std::string, size_t> sendsSinceLimit_ GUARDED_BY(mu_);  // by chat_id
  bool rawReply_ GUARDED_BY(mu_) = false;
  Reply raw_ GUARDED_BY(mu_){200, ""};
  std::chrono::milliseconds delay_ GUARDED_BY(mu_){0};
  std::map<std::string, std::chrono::milliseconds> tokenDelays_ GUARDED_BY(mu_);
  std::vector<BotRequest> requests_ GUARDED_BY(mu_);
  size_t connectionCount_ GUARDED_BY(mu_) = 0;
  int64_t nextMessageID_ GUARDED_BY(mu_) = 1;
  std::set<int> openFds_ GUARDED_BY(mu_);

  // Touched by the acceptor thread only, then by the destructor once the
  // acceptor has been joined.
  std::list<Connection> connections_;
};

}  // namespace orvanta::testing
