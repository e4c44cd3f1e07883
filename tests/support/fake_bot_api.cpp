/*
 * Runs a loopback HTTP/1.1 server that imitates the Bot API for tests. The constructor binds an
 * ephemeral port and starts an acceptor thread. Each accepted socket gets its own thread running
 * serve, which parses a request head, reads the sized body, splits the path into token and method,
 * decodes the form body and asks answer for a reply. Every request is appended to requests_ and
 * changed_ is signalled before holdBack delays the reply. All settings and records live under mu_,
 * shared by the setters, answer and holdBack; changed_ wakes both WaitForRequests and delayed
 * replies.
 */
#include "support/fake_bot_api.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

#include "common/strings.h"

namespace orvanta::testing {
namespace {

// Caps on the buffered head (checked only while no blank line has been found) and on a declared
// Content-Length; passing the first ends the connection silently, passing the second gets a 400
// first.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;

// Value of one hex digit of either case, or -1, which decode uses to leave a malformed escape as
// it is.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; with `plusIsSpace`, "+" is a space as in form bodies.
std::string decode(std::string_view s, bool plusIsSpace) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits after the '%': "%41" becomes "A", while "%4" at the end or
    // "%zz" is copied literally.
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else if (s[i] == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Splits an application/x-www-form-urlencoded body into name/value pairs in the order sent,
// keeping duplicates. Empty pieces, as in "a=1&&b=2", are skipped, and a piece without '=' yields
// that name with an empty value.
std::vector<std::pair<std::string, std::string>> decodeForm(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> form;
  while (!body.empty()) {
    size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    form.emplace_back(decode(name, true), decode(value, true));
  }
  return form;
}

std::string jsonQuote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out.push_back(kHex[(c >> 4) & 0x0F]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

// The Bot API's error shape, e.g. refusalBody(401, "Unauthorized") gives
// {"ok":false,"error_code":401,"description":"Unauthorized"}.
std::string refusalBody(int code, std::string_view description) {
  return "{\"ok\":false,\"error_code\":" + std::to_string(code) +
         ",\"description\":" + jsonQuote(description) + "}";
}

// Reason phrases for the statuses answer produces; any other status, such as one given to
// SetRawReply, gets the generic "Status".
std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    default:
      return "Status";
  }
}

// Loops because send may take fewer bytes than asked; MSG_NOSIGNAL turns a closed peer into a
// failed send instead of SIGPIPE, and false means the connection is unusable.
bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One parsed request head.
struct Head {
  std::string method, target, version, contentType;
  size_t contentLength = 0;
  // Starts from the version (true only for HTTP/1.1) and can be flipped either way by a Connection
  // header.
  bool keepAlive = true;
  bool expectContinue = false;
};

// Parses the request line and header fields of `text`, which excludes the blank line. The request
// line is split at its first and last space, so it needs two distinct spaces. Fields without a
// colon are ignored; a bad, negative or too large Content-Length or any Transfer-Encoding returns
// false, which serve answers with 400 and a close.
bool parseHead(std::string_view text, Head* head) {
  size_t eol = text.find("\r\n");
  std::string_view line = text.substr(0, eol);
  size_t sp1 = line.find(' ');
  size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  head->method = std::string(line.substr(0, sp1));
  head->target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  head->version = std::string(line.substr(sp2 + 1));
  head->keepAlive = head->version == "HTTP/1.1";
  std::string_view rest = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 2);
  while (!rest.empty()) {
    eol = rest.find("\r\n");
    std::string_view field = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
    size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = field.substr(0, colon);
    std::string_view value = TrimSpaces(field.substr(colon + 1));
    if (EqualsIgnoreCase(name, "Content-Length")) {
      std::optional<int64_t> n = ParseInt64(value);
      if (!n || *n < 0 || static_cast<uint64_t>(*n) > kMaxBodyBytes) return false;
      head->contentLength = static_cast<size_t>(*n);
    } else if (EqualsIgnoreCase(name, "Content-Type")) {
      head->contentType = std::string(value);
    } else if (EqualsIgnoreCase(name, "Connection")) {
      if (EqualsIgnoreCase(value, "close")) head->keepAlive = false;
      if (EqualsIgnoreCase(value, "keep-alive")) head->keepAlive = true;
    } else if (EqualsIgnoreCase(name, "Expect")) {
      head->expectContinue = EqualsIgnoreCase(value, "100-continue");
    } else if (EqualsIgnoreCase(name, "Transfer-Encoding")) {
      return false;  // the Bot API client sends sized bodies only
    }
  }
  return true;
}

}  // namespace

// Linear search returning the first match, so a duplicated name yields its first value.
std::string BotRequest::Param(std::string_view name) const {
  for (const auto& [k, v] : form) {
    if (k == name) return v;
  }
  return "";
}

std::vector<std::string> BotRequest::ParamNames() const {
  std::vector<std::string> names;
  for (const auto& kv : form) names.push_back(kv.first);
  return names;
}

FakeBotApi::FakeBotApi() {
  listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 128) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(listenFd_);
    throw std::runtime_error("cannot listen on loopback");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

// Order matters: stopping_ is set and every live socket shut down under mu_, so serve threads
// leave recv and holdBack sees stopping_ once signalled; shutting the listening socket makes
// accept return so acceptLoop exits; only after the acceptor is joined may connections_ be walked
// to join the rest.
FakeBotApi::~FakeBotApi() {
  {
    MutexLock lock(&mu_);
    stopping_ = true;
    // Unblocks every recv; the threads close their own descriptors.
    for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
  }
  changed_.SignalAll();
  shutdown(listenFd_, SHUT_RDWR);  // ends the blocked accept
  acceptor_.join();
  close(listenFd_);
  for (Connection& c : connections_) c.thread.join();
}

std::string FakeBotApi::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeBotApi::AddGoodToken(const std::string& token) {
  MutexLock lock(&mu_);
  goodTokens_.insert(token);
}

void FakeBotApi::RemoveGoodToken(const std::string& token) {
  MutexLock lock(&mu_);
  goodTokens_.erase(token);
}

// A non-empty description arms the refusal; answer checks it only after the rate limit, so a 429
// takes precedence.
void FakeBotApi::RefuseSendMessage(std::string description,
                                   std::function<bool(const BotRequest&)> when) {
  MutexLock lock(&mu_);
  refusal_ = std::move(description);
  refuseWhen_ = std::move(when);
}

// An empty description disarms the refusal, since answer refuses only while refusal_ is non-empty.
void FakeBotApi::AcceptSendMessage() { RefuseSendMessage("", nullptr); }

// Clearing the per-chat counters restarts the count, so with `every` 2 the second sendMessage to a
// chat after this call is the first refused.
void FakeBotApi::RateLimitSendMessage(size_t every, int retryAfterSeconds) {
  MutexLock lock(&mu_);
  limitEvery_ = every;
  retryAfter_ = retryAfterSeconds;
  sendsSinceLimit_.clear();
}

// The raw reply takes precedence over everything in answer, including the method and token checks.
void FakeBotApi::SetRawReply(int status, std::string body) {
  MutexLock lock(&mu_);
  rawReply_ = true;
  raw_ = Reply{status, std::move(body)};
}

void FakeBotApi::ClearRawReply() {
  MutexLock lock(&mu_);
  rawReply_ = false;
}

// The signal wakes replies waiting in holdBack so they recompute their due time from the new
// delay.
void FakeBotApi::SetDelay(std::chrono::milliseconds delay) {
  {
    MutexLock lock(&mu_);
    delay_ = delay;
  }
  changed_.SignalAll();
}

void FakeBotApi::SetTokenDelay(const std::string& token, std::chrono::milliseconds delay) {
  {
    MutexLock lock(&mu_);
    tokenDelays_[token] = delay;
  }
  changed_.SignalAll();
}

std::vector<BotRequest> FakeBotApi::Requests() const {
  MutexLock lock(&mu_);
  return requests_;
}

// Copies the records under the lock and filters the copy without it, so the result is a snapshot.
std::vector<BotRequest> FakeBotApi::Requests(std::string_view method) const {
  std::vector<BotRequest> out;
  for (BotRequest& r : Requests()) {
    if (r.method == method) out.push_back(std::move(r));
  }
  return out;
}

size_t FakeBotApi::RequestCount() const {
  MutexLock lock(&mu_);
  return requests_.size();
}

// The deadline is fixed before waiting, so repeated wakeups do not extend the timeout; a WaitUntil
// returning false ends the wait only if the count is still short, so a last-moment arrival still
// counts.
bool FakeBotApi::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(&mu_);
  while (requests_.size() < n) {
    if (!changed_.WaitUntil(&mu_, deadline) && requests_.size() < n) return false;
  }
  return true;
}

size_t FakeBotApi::ConnectionCount() const {
  MutexLock lock(&mu_);
  return connectionCount_;
}

// Each accepted socket is put in openFds_ under mu_ before its thread starts, so the destructor
// can shut it down. A failed accept is retried unless stopping_ is set; a socket accepted during
// shutdown is closed unserved.
void FakeBotApi::acceptLoop() {
  while (true) {
    int fd = accept(listenFd_, nullptr, nullptr);
    MutexLock lock(&mu_);
    if (stopping_) {
      if (fd >= 0) close(fd);
      return;
    }
    if (fd < 0) continue;
    ++connectionCount_;
    openFds_.insert(fd);
    // Join the threads of connections that have ended, so that a client that
    // never reuses its connection does not pile up threads.
    for (auto it = connections_.begin(); it != connections_.end();) {
      // serve sets done under mu_ as its last step and this check holds mu_, so such a thread has
      // nothing left but to return and the join is short.
      if (*it->done) {
        it->thread.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<bool>(false);
    connections_.push_back(Connection{std::thread([this, fd, done] { serve(fd, done); }), done});
  }
}

// Serves one connection until the peer closes, a read fails, the head is bad or too large, a send
// fails, keep-alive is off, or the server stops. Bytes past one request stay in `buffer`, so
// pipelined requests are handled in turn.
void FakeBotApi::serve(int fd, std::shared_ptr<bool> done) {
  std::string buffer;
  char chunk[16 * 1024];
  bool open = true;
  while (open) {
    size_t headEnd = buffer.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
      if (buffer.size() > kMaxHeaderBytes) break;
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      continue;
    }
    Head head;
    if (!parseHead(std::string_view(buffer).substr(0, headEnd), &head)) {
      sendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      break;
    }
    const size_t bodyStart = headEnd + 4;
    // 100 Continue is sent only when none of the body has arrived yet; a client already sending
    // the body gets none.
    if (head.expectContinue && buffer.size() == bodyStart && head.contentLength > 0) {
      if (!sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) break;
      head.expectContinue = false;
    }
    while (buffer.size() < bodyStart + head.contentLength) {
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        open = false;
        break;
      }
      buffer.append(chunk, static_cast<size_t>(n));
    }
    if (!open) break;
    // Taken once the body is complete; reply delays are measured from this moment.
    const auto arrived = std::chrono::steady_clock::now();

    BotRequest request;
    request.httpMethod = head.method;
    request.path = head.target;
    request.contentType = head.contentType;
    request.body = buffer.substr(bodyStart, head.contentLength);
    buffer.erase(0, bodyStart + head.contentLength);
    std::string_view path = request.path;
    path = path.substr(0, path.find('?'));
    // The last slash splits token from method and must lie beyond "/bot": "/bot12:AB/getMe?x=1"
    // gives token "12:AB" and method "getMe"; "/bot" alone leaves method empty, which answer turns
    // into 404.
    if (path.substr(0, 4) == "/bot" && path.rfind('/') > 3) {
      size_t slash = path.rfind('/');
      request.token = decode(path.substr(4, slash - 4), false);
      request.method = std::string(path.substr(slash + 1));
    }
    // The body is decoded as a form whatever the Content-Type says.
    request.form = decodeForm(request.body);

    // answer runs before recording so the record carries the status; recording comes before
    // holdBack, so a test sees the request while its reply is still held.
    Reply reply = answer(request);
    request.status = reply.status;
    const std::string token = request.token;
    {
      MutexLock lock(&mu_);
      requests_.push_back(std::move(request));
    }
    changed_.SignalAll();
    // False means the server is stopping: the reply is dropped and the connection closed.
    if (!holdBack(arrived, token)) break;

    std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                           std::string(reasonPhrase(reply.status)) +
                           "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(reply.body.size()) + "\r\n";
    if (!head.keepAlive) response += "Connection: close\r\n";
    response += "\r\n" + reply.body;
    if (!sendAll(fd, response) || !head.keepAlive) break;
  }
  // Removing the descriptor from openFds_ under mu_ before closing it keeps the destructor from
  // shutting down a number the system may have reused.
  MutexLock lock(&mu_);
  openFds_.erase(fd);
  close(fd);
  *done = true;
}

// Checks run in a fixed order: raw reply, missing method (404), unknown token (401) for every
// method, then the method itself. Message ids count up from 1 across all chats.
FakeBotApi::Reply FakeBotApi::answer(const BotRequest& request) {
  MutexLock lock(&mu_);
  if (rawReply_) return raw_;
  if (request.method.empty()) return {404, refusalBody(404, "Not Found")};
  if (goodTokens_.count(request.token) == 0) return {401, refusalBody(401, "Unauthorized")};
  if (request.method == "getMe") {
    return {200,
            "{\"ok\":true,\"result\":{\"id\":4242,\"is_bot\":true,\"first_name\":\"Fake\","
            "\"username\":\"fake_bot\"}}"};
  }
  if (request.method == "sendMessage") {
    // Counting is per chat_id and includes refused sends: with every 3, the 3rd, 6th and 9th
    // sendMessage to one chat get 429, and the others go on to the refusal check.
    if (limitEvery_ > 0 && ++sendsSinceLimit_[request.Param("chat_id")] % limitEvery_ == 0) {
      const std::string after = std::to_string(retryAfter_);
      return {429,
              "{\"ok\":false,\"error_code\":429,\"description\":\"Too Many Requests: "
              "retry after " +
                  after + "\",\"parameters\":{\"retry_after\":" + after + "}}"};
    }
    if (!refusal_.empty() && (!refuseWhen_ || refuseWhen_(request))) {
      return {400, refusalBody(400, refusal_)};
    }
    return {200, "{\"ok\":true,\"result\":{\"message_id\":" + std::to_string(nextMessageID_++) +
                     ",\"date\":0,\"chat\":{\"id\":0,\"type\":\"private\"}}}"};
  }
  return {404, refusalBody(404, "Not Found")};
}

// Recomputes the due time on each wakeup, so a token's own delay, which wins over the global one,
// or a changed delay applies to a reply already waiting; true once due, false when stopping.
bool FakeBotApi::holdBack(std::chrono::steady_clock::time_point arrived, const std::string& token) {
  MutexLock lock(&mu_);
  while (!stopping_) {
    auto own = tokenDelays_.find(token);
    const auto due = arrived + (own != tokenDelays_.end() ? own->second : delay_);
    if (std::chrono::steady_clock::now() >= due) return true;
    changed_.WaitUntil(&mu_, due);
  }
  return false;
}

}  // namespace orvanta::testing
