#include "web/http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "common/logger.h"
#include "common/net.h"
#include "common/process.h"
#include "common/strings.h"
#include "web/body_decoder.h"
#include "web/html_escape.h"

namespace orvanta::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Threads for handlers that wait on another service (the Bot API).
constexpr int kBlockingThreads = 4;

struct HttpServer::Impl {
  explicit Impl(std::string name) : appName(std::move(name)) {}

  void doAccept();
  void onAccept(beast::error_code ec, tcp::socket socket);
  void run();

  const std::string appName;
  Router router;
  std::vector<std::string> hostnames;  // set before Serve, read-only after
  HttpLimits limits;                   // the same
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  asio::steady_timer acceptRetry{ioc};
  asio::thread_pool blockingPool{kBlockingThreads};
  std::atomic<size_t> connections{0};
  // A bound hit is logged at most once a minute, by kind.
  LogLimiter overLimitLog{std::chrono::minutes(1)};
  LogLimiter reserveLog{std::chrono::minutes(1)};
  LogLimiter headerTimeLog{std::chrono::minutes(1)};
  LogLimiter bodyStallLog{std::chrono::minutes(1)};
  std::vector<std::thread> threads;  // Serve's helpers, joined before it returns
  uint16_t port = 0;
  std::string host = "0.0.0.0";  // the bound address, for the banner
};

namespace {

// The body of a 404: "Cannot " + method + " " + the HTML-escaped path.
std::string notFoundText(std::string_view method, std::string_view path) {
  std::string text = fmt::format("Cannot {} ", method);
  AppendHtmlEscaped(path, &text, InvalidUtf8::kKeep);
  return text;
}

// authority = host [ ":" port ], host possibly a bracketed IPv6 literal.
void splitAuthority(std::string_view authority, std::string_view* host, std::string_view* port) {
  *port = {};
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      *host = authority;
      return;
    }
    *host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() == ':') *port = rest.substr(1);
    return;
  }
  size_t colon = authority.rfind(':');
  *host = authority.substr(0, colon);
  if (colon != std::string_view::npos) *port = authority.substr(colon + 1);
}

std::string_view defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return "";
}

constexpr std::string_view kUnknownHostText =
    "Forbidden: this server is not known by that host name; list it in WEB_HOSTNAMES";

bool samePort(std::string_view a, std::string_view b) {
  std::optional<int64_t> x = ParseInt64(a), y = ParseInt64(b);
  if (x && y) return *x == *y;
  return a == b;
}

// One connection's HTTP exchanges. Owns itself through shared_from_this; all
// its work runs on the socket's strand, except blocking handlers, which post
// their reply back to it.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, HttpServer::Impl& server)
      : socket_(std::move(socket)), server_(server), timer_(socket_.get_executor()) {
    server_.connections.fetch_add(1, std::memory_order_relaxed);
  }
  ~HttpSession() { server_.connections.fetch_sub(1, std::memory_order_relaxed); }

  void Start() { readHeader(); }

 private:
  enum class Wait { kIdle, kHeader, kBody };

  // Closes the connection unless disarmed (or armed again) within the bound
  // on `wait`. The timer holds no reference: a session whose socket is
  // closed goes away at once.
  void arm(Wait wait) {
    const HttpLimits& limits = server_.limits;
    timer_.expires_after(wait == Wait::kIdle     ? limits.idle
                         : wait == Wait::kHeader ? limits.headerTime
                                                 : limits.bodyStall);
    const uint64_t generation = ++timerGeneration_;
    timer_.async_wait([weak = weak_from_this(), wait, generation](beast::error_code ec) {
      std::shared_ptr<HttpSession> self = weak.lock();
      // A wait that ended meanwhile: its expiry may already have been queued.
      if (ec || self == nullptr || self->timerGeneration_ != generation) return;
      auto seconds = [](std::chrono::milliseconds d) { return d.count() / 1000.0; };
      if (wait == Wait::kHeader) {
        self->server_.headerTimeLog.Logf(
            "Web server: closed a connection that sent no complete request header within {} s",
            seconds(self->server_.limits.headerTime));
      } else if (wait == Wait::kBody) {
        self->server_.bodyStallLog.Logf(
            "Web server: closed a connection whose request body made no progress for {} s",
            seconds(self->server_.limits.bodyStall));
      }
      self->closeNow();
    });
  }

  void disarm() {
    ++timerGeneration_;
    timer_.cancel();
  }

  // The next request on a kept-alive connection: it may wait idle, then its
  // header must come whole in time.
  void doRead() {
    if (buffer_.size() > 0) return readHeader();
    arm(Wait::kIdle);
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->closeNow();
      self->readHeader();
    });
  }

  void readHeader() {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderSize);
    parser_->body_limit(kMaxBodySize);
    arm(Wait::kHeader);
    http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    disarm();
    if (ec) return readFailed(ec);
    if (parser_->is_done()) return handleRequest();
    // Clients that wait for a go-ahead before sending the body get it here.
    const auto& req = parser_->get();
    if (req.version() >= 11 && EqualsIgnoreCase(req[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code wec, size_t) {
                          if (wec) return self->closeNow();
                          self->readBody();
                        });
      return;
    }
    readBody();
  }

  // Reads the body piece by piece: each piece must come within bodyStall.
  void readBody() {
    if (parser_->is_done()) {
      disarm();
      return handleRequest();
    }
    arm(Wait::kBody);
    http::async_read_some(socket_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                            if (ec) {
                              self->disarm();
                              return self->readFailed(ec);
                            }
                            self->readBody();
                          });
  }

  void readFailed(beast::error_code ec) {
    if (ec == http::error::header_limit) return sendAndClose(431);
    if (ec == http::error::body_limit) return sendAndClose(413);
    if (ec == http::error::buffer_overflow) {
      // Chunk framing that does not end: a chunk-size line or trailer lines
      // longer than the whole buffer.
      Reply reply;
      reply.Text(400, "chunked framing too long");
      return send(std::move(reply), /*keepAlive=*/false, /*head=*/false);
    }
    if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      Reply reply;
      reply.Text(400, ec.message());
      return send(std::move(reply), /*keepAlive=*/false, /*head=*/false);
    }
    closeNow();  // the peer left, or the network failed
  }

  void sendAndClose(unsigned status) {
    Reply reply;
    reply.Status(status);
    send(std::move(reply), false, false);
  }

  void handleRequest() {
    const auto& req = parser_->get();
    std::string_view method(req.method_string().data(), req.method_string().size());
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    request_.emplace(method, target, path, &req.base(), std::string_view(req.body()));
    gone_ = std::make_shared<std::atomic<bool>>(false);
    request_->SetGone(gone_.get());
    bool keepAlive = req.keep_alive();
    bool head = method == "HEAD";

    Reply reply;
    if (request_->HasHeader("Host") && !HostAllowed(request_->Header("Host"), server_.hostnames)) {
      reply.Text(403, std::string(kUnknownHostText));
      return send(std::move(reply), keepAlive, head);
    }
    if (!IsKnownMethod(method)) {
      reply.Text(400, "Invalid http method");
      return send(std::move(reply), keepAlive, false);
    }
    if ((method == "POST" || method == "PUT" || method == "DELETE") &&
        request_->HasHeader("Origin") &&
        !SameOrigin(request_->Header("Origin"), request_->Header("Host"))) {
      reply.Status(403);
      return send(std::move(reply), keepAlive, head);
    }
    Router::Match match = server_.router.Find(method, path, &*request_);
    if (match.route == nullptr) {
      if (match.allow.empty()) {
        reply.Text(404, notFoundText(method, path));
      } else {
        reply.Status(405);
        reply.headers.emplace_back("Allow", std::move(match.allow));
      }
      return send(std::move(reply), keepAlive, head);
    }

    const Route* route = match.route;
    if (!route->options.blocking) {
      runHandler(*route, keepAlive, head);
      return;
    }
    // Long work may give up when its client goes away meanwhile.
    watchPeer();
    asio::post(server_.blockingPool, [self = shared_from_this(), route, keepAlive, head] {
      self->runHandler(*route, keepAlive, head);
    });
  }

  // Marks the request gone once the peer closes the connection. Data from
  // the client (a next request) means it is still there; the watch then
  // ends, leaving the data for the next read.
  void watchPeer() {
    socket_.async_wait(
        tcp::socket::wait_read, [self = shared_from_this(), gone = gone_](beast::error_code ec) {
          if (ec) {
            if (ec != asio::error::operation_aborted) gone->store(true);
            return;
          }
          char c;
          ssize_t n = ::recv(self->socket_.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            gone->store(true);
          }
        });
  }

  // Runs in the strand, or on the blocking pool; the reply is always
  // written from the strand.
  void runHandler(const Route& route, bool keepAlive, bool head) {
    Reply reply;
    if (HandlerResult err = route.handler(*request_, reply)) {
      // The one error handler: the error's own status, its text as the body.
      reply = Reply();
      reply.Text(err->status, std::move(err->text));
    }
    if (route.options.blocking) {
      asio::post(socket_.get_executor(),
                 [self = shared_from_this(), reply = std::move(reply), keepAlive, head]() mutable {
                   self->send(std::move(reply), keepAlive, head);
                 });
      return;
    }
    send(std::move(reply), keepAlive, head);
  }

  void send(Reply reply, bool keepAlive, bool head) {
    if (reply.stream) return sendStream(std::move(reply), keepAlive, head);
    response_ = {};
    response_.version(parser_ && parser_->is_header_done() ? parser_->get().version() : 11);
    response_.result(reply.status);
    if (reply.status == 413) response_.reason(ReasonPhrase(413));
    takeOver_ = std::move(reply.takeOver);
    for (auto& [name, value] : reply.headers) response_.insert(name, value);
    if (takeOver_) {
      // A protocol switch: no body and no framing headers.
      http::async_write(
          socket_, response_,
          [self = shared_from_this()](beast::error_code ec, size_t) { self->onSwitched(ec); });
      return;
    }
    response_.set(http::field::content_type,
                  reply.contentType.empty() ? kTextPlain : std::string_view(reply.contentType));
    // The body is sent from where it lies: the reply's own text, or a text
    // shared with other replies (a cached page).
    body_ = std::move(reply.body);
    sharedBody_ = std::move(reply.sharedBody);
    std::string_view text = sharedBody_ ? std::string_view(*sharedBody_) : std::string_view(body_);
    response_.content_length(text.size());
    if (!head) response_.body() = {text.data(), text.size()};
    response_.keep_alive(keepAlive);
    http::async_write(socket_, response_,
                      [self = shared_from_this(), keepAlive](beast::error_code ec, size_t) {
                        if (ec || !keepAlive) return self->closeNow();
                        self->request_.reset();
                        self->doRead();
                      });
  }

  // A streamed body: the header, then one chunk per call of the producer,
  // each produced on the blocking pool after the previous one was written.
  void sendStream(Reply reply, bool keepAlive, bool head) {
    streamResponse_.emplace();
    streamResponse_->version(parser_->get().version());
    streamResponse_->result(reply.status);
    for (auto& [name, value] : reply.headers) streamResponse_->insert(name, value);
    streamResponse_->set(http::field::content_type, reply.contentType.empty()
                                                        ? kTextPlain
                                                        : std::string_view(reply.contentType));
    streamResponse_->chunked(true);
    streamResponse_->keep_alive(keepAlive);
    producer_ = std::move(reply.stream);
    streamSerializer_.emplace(*streamResponse_);
    http::async_write_header(
        socket_, *streamSerializer_,
        [self = shared_from_this(), keepAlive, head](beast::error_code ec, size_t) {
          if (ec) return self->closeNow();
          if (head) return self->endStream(keepAlive);
          self->watchPeer();
          self->produceNext(keepAlive);
        });
  }

  void produceNext(bool keepAlive) {
    asio::post(server_.blockingPool, [self = shared_from_this(), keepAlive] {
      std::string chunk;
      StreamStep step = StreamStep::kDone;
      if (!self->gone_->load()) step = self->producer_(&chunk);
      asio::post(self->socket_.get_executor(),
                 [self, keepAlive, step, chunk = std::move(chunk)]() mutable {
                   self->writeChunk(std::move(chunk), step, keepAlive);
                 });
    });
  }

  void writeChunk(std::string chunk, StreamStep step, bool keepAlive) {
    if (gone_->load()) return closeNow();
    chunk_ = std::move(chunk);
    auto next = [self = shared_from_this(), step, keepAlive](beast::error_code ec, size_t) {
      if (ec) {
        self->gone_->store(true);
        return self->closeNow();
      }
      if (step == StreamStep::kMore) return self->produceNext(keepAlive);
      self->endStream(keepAlive);
    };
    if (chunk_.empty()) {
      asio::post(socket_.get_executor(), [next]() mutable { next({}, 0); });
      return;
    }
    asio::async_write(socket_, http::make_chunk(asio::buffer(chunk_)), std::move(next));
  }

  void endStream(bool keepAlive) {
    producer_ = nullptr;
    asio::async_write(socket_, http::make_chunk_last(),
                      [self = shared_from_this(), keepAlive](beast::error_code ec, size_t) {
                        if (ec || !keepAlive) return self->closeNow();
                        self->request_.reset();
                        self->doRead();
                      });
  }

  void onSwitched(beast::error_code ec) {
    disarm();
    if (ec) return closeNow();
    auto data = buffer_.data();
    std::string leftover(static_cast<const char*>(data.data()), data.size());
    TakeOver takeOver = std::move(takeOver_);
    takeOver(std::move(socket_), std::move(leftover));
  }

  void closeNow() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  HttpServer::Impl& server_;
  asio::steady_timer timer_;  // the bound on the current wait (see arm)
  uint64_t timerGeneration_ = 0;
  // Bounded: the parser takes body bytes out as they arrive, so only a
  // request's header and chunk framing (size lines, trailers) accumulate here.
  beast::flat_buffer buffer_{kMaxBufferedBytes};
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<Request> request_;  // views into *parser_
  http::response<http::span_body<const char>> response_;
  std::string body_;                               // what response_'s body views,
  std::shared_ptr<const std::string> sharedBody_;  // one or the other
  TakeOver takeOver_;
  std::shared_ptr<std::atomic<bool>> gone_;  // of the current request
  // A streamed reply.
  std::optional<http::response<http::empty_body>> streamResponse_;
  std::optional<http::response_serializer<http::empty_body>> streamSerializer_;
  StreamProducer producer_;
  std::string chunk_;  // the chunk being written
};

}  // namespace

void HttpServer::Impl::doAccept() {
  acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    onAccept(ec, std::move(socket));
  });
}

void HttpServer::Impl::onAccept(beast::error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted) return;
  if (ec) {
    // Out of descriptors or memory: wait a moment instead of spinning.
    acceptRetry.expires_after(std::chrono::milliseconds(10));
    acceptRetry.async_wait([this](beast::error_code wec) {
      if (!wec) doAccept();
    });
    return;
  }
  const size_t open = connections.load(std::memory_order_relaxed);
  if (open >= limits.maxConnections || InDescriptorReserve(socket.native_handle())) {
    if (open >= limits.maxConnections) {
      overLimitLog.Logf(
          "Web server: refused a connection: {} open, the most WEB_MAX_CONNECTIONS allows", open);
    } else {
      reserveLog.Logf(
          "Web server: refused a connection: descriptors are running out ({} are kept for the "
          "journal, the reference files and the Bot API)",
          kReservedDescriptors);
    }
    beast::error_code ignored;
    socket.close(ignored);
  } else {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<HttpSession>(std::move(socket), *this)->Start();
  }
  doAccept();
}

HttpServer::HttpServer(std::string appName) : impl_(std::make_unique<Impl>(std::move(appName))) {}

HttpServer::~HttpServer() {
  Stop();
  impl_->blockingPool.join();
}

Router& HttpServer::router() { return impl_->router; }

void HttpServer::AllowHostnames(std::vector<std::string> names) {
  impl_->hostnames = std::move(names);
}

void HttpServer::SetLimits(const HttpLimits& limits) { impl_->limits = limits; }

uint16_t HttpServer::port() const { return impl_->port; }

namespace {

// Opens, binds and starts `impl`'s acceptor on `endpoint`; `fail` words the
// error of the step that failed.
template <typename Fail>
Status bindAcceptor(HttpServer::Impl* impl, const tcp::endpoint& endpoint, Fail fail) {
  beast::error_code ec;
  tcp::acceptor& a = impl->acceptor;
  a.open(endpoint.protocol(), ec);
  if (ec) return fail("socket: ", ec.message());
  a.set_option(asio::socket_base::reuse_address(true), ec);
  // An IPv6 address serves IPv6 only: "[::]" next to "0.0.0.0" must not
  // collide, and a management address is meant as written.
  if (endpoint.address().is_v6()) a.set_option(asio::ip::v6_only(true), ec);
  a.bind(endpoint, ec);
  if (ec) {
    beast::error_code ignored;
    a.close(ignored);
    return fail("bind: ", ec.message());
  }
  a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    a.close(ignored);
    return fail("listen: ", ec.message());
  }
  impl->port = a.local_endpoint(ec).port();
  return Status();
}

}  // namespace

Status HttpServer::Listen(const std::string& port) {
  auto fail = [&](std::string_view step, const std::string& reason) {
    return Status::Unavailable(fmt::format("listen tcp4 :{}: {}{}", port, step, reason));
  };
  StatusOr<uint16_t> number = ResolvePort(port, "tcp");
  if (!number.ok()) return fail("", number.message());
  return bindAcceptor(impl_.get(), tcp::endpoint(tcp::v4(), *number), fail);
}

Status HttpServer::ListenAt(const std::string& host, uint16_t port) {
  beast::error_code ec;
  asio::ip::address address = asio::ip::make_address(host, ec);
  std::string shown =
      address.is_v6() ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
  auto fail = [&](std::string_view step, const std::string& reason) {
    return Status::Unavailable(fmt::format("listen tcp {}: {}{}", shown, step, reason));
  };
  if (ec) return fail("", ec.message());
  impl_->host = host;
  return bindAcceptor(impl_.get(), tcp::endpoint(address, port), fail);
}

void HttpServer::Serve(int threads) {
  // Where a browser on this machine reaches it: the loopback address for a
  // wildcard, else the bound address itself.
  std::string host = impl_->host;
  if (host == "0.0.0.0") host = "127.0.0.1";
  if (host == "::") host = "::1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string address = fmt::format("http://{}:{}", host, impl_->port);
  std::string lines[] = {
      impl_->appName,
      address,
      fmt::format("bound on {}, port {}", impl_->host, impl_->port),
      fmt::format("handlers {} | processes 1 | pid {}", impl_->router.size(), getpid()),
  };
  size_t width = 0;
  for (const std::string& l : lines) width = std::max(width, l.size());
  std::string banner = "+" + std::string(width + 2, '-') + "+\n";
  for (const std::string& l : lines) banner += fmt::format("| {:<{}} |\n", l, width);
  banner += "+" + std::string(width + 2, '-') + "+\n";
  std::fwrite(banner.data(), 1, banner.size(), stdout);
  std::fflush(stdout);

  auto guard = asio::make_work_guard(impl_->ioc);
  asio::post(impl_->ioc, [this] { impl_->doAccept(); });
  for (int i = 1; i < threads; ++i) impl_->threads.emplace_back([this] { impl_->run(); });
  impl_->run();
  // Serving has ended for every thread before this returns, so that what
  // the handlers use (the live feed) may go once Serve is back.
  for (std::thread& t : impl_->threads) t.join();
  impl_->threads.clear();
}

void HttpServer::Impl::run() {
  // Handlers report errors as values; an exception here is a fault in one
  // connection's handling, which must not end serving for all the others.
  while (!ioc.stopped()) {
    try {
      ioc.run();
    } catch (const std::exception& e) {
      Logf("HTTP server: unexpected exception: {}", e.what());
    }
  }
}

void HttpServer::Stop() { impl_->ioc.stop(); }

bool HostAllowed(std::string_view host, const std::vector<std::string>& names) {
  std::string_view name, port;
  splitAuthority(host, &name, &port);
  if (name.empty()) return false;
  in6_addr v6;
  in_addr v4;
  if (name.front() == '[') {
    if (name.back() != ']') return false;
    std::string literal(name.substr(1, name.size() - 2));
    return inet_pton(AF_INET6, literal.c_str(), &v6) == 1;
  }
  if (inet_pton(AF_INET, std::string(name).c_str(), &v4) == 1) return true;
  if (EqualsIgnoreCase(name, "localhost")) return true;
  for (const std::string& allowed : names) {
    if (EqualsIgnoreCase(name, allowed)) return true;
  }
  return false;
}
bool SameOrigin(std::string_view origin, std::string_view host) {
  size_t sep = origin.find("://");
  if (sep == std::string_view::npos || host.empty()) return false;
  std::string scheme = AsciiLower(origin.substr(0, sep));
  std::string_view authority = origin.substr(sep + 3);
  authority = authority.substr(0, authority.find('/'));

  std::string_view originHost, originPort, hostHost, hostPort;
  splitAuthority(authority, &originHost, &originPort);
  splitAuthority(host, &hostHost, &hostPort);
  if (originHost.empty() || !EqualsIgnoreCase(originHost, hostHost)) return false;
  std::string_view fallback = defaultPort(scheme);
  if (originPort.empty()) originPort = fallback;
  if (hostPort.empty()) hostPort = fallback;
  return samePort(originPort, hostPort);
}

std::string_view ReasonPhrase(unsigned status) {
  // The older name, which clients of this server already know.
  if (status == 413) return "Request Entity Too Large";
  beast::string_view r = http::obsolete_reason(static_cast<http::status>(status));
  return {r.data(), r.size()};
}

std::string_view Request::Header(std::string_view name) const {
  auto it = headers_->find(beast::string_view(name.data(), name.size()));
  if (it == headers_->end()) return {};
  return {it->value().data(), it->value().size()};
}

bool Request::HasHeader(std::string_view name) const {
  return headers_->find(beast::string_view(name.data(), name.size())) != headers_->end();
}

std::vector<std::string_view> Request::HeaderValues(std::string_view name) const {
  std::vector<std::string_view> values;
  auto range = headers_->equal_range(beast::string_view(name.data(), name.size()));
  for (auto it = range.first; it != range.second; ++it) {
    values.emplace_back(it->value().data(), it->value().size());
  }
  return values;
}

std::string_view Request::Param(std::string_view name) const {
  for (size_t i = 0; i < paramCount_; ++i) {
    if (params_[i].first == name) return params_[i].second;
  }
  return {};
}

void Request::AddParam(std::string_view name, std::string_view value) {
  if (paramCount_ < kMaxParams) params_[paramCount_++] = {name, value};
}

}  // namespace orvanta::web
