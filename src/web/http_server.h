// HttpServer: the HTTP/1.1 layer under every route of the web server.
//
// It listens on every local IPv4 address (or on one given address), reads requests with fixed
// limits (request line and headers 4096 bytes -> 431, body 4 MiB -> 413, chunked framing
// (size lines, trailers) beyond a 64 KiB buffer -> 400, anything unparseable -> 400 with the
// parser's description), keeps connections alive within the bounds of HttpLimits, runs the handler
// of the matching route (see Router) and writes its reply, or the reply of the one error handler
// when the handler gives an error. It answers on its own: methods other than the nine it knows (400
// "Invalid http method"), a POST, PUT or DELETE whose Origin names another host and port than its
// Host (403 "Forbidden": browsers let any page post a form here, and the collector has no login),
// any request whose Host is not an IP literal, "localhost" or one of the names allowed (403 naming
// WEB_HOSTNAMES: a page whose name an attacker rebinds to this server's address sends that name
// as Host and as Origin alike; a request without Host comes from no browser and passes), paths that
// no route takes (404 "Cannot GET /path") and paths taken only by other methods (405 with Allow).
// Replies carry no Server header.
//
// Connections are bounded (HttpLimits): one beyond maxConnections, or one
// that would take a descriptor from the reserve (see InDescriptorReserve), is
// closed at once; a connection whose request header is not complete within
// headerTime, whose body makes no progress for bodyStall, or that stays idle
// between requests for idle is closed. Each kind of bound hit is logged at
// most once a minute. A connection taken over (a WebSocket) leaves the count.
//
// Connections are served concurrently on a small pool of threads, one strand
// per connection. Handlers marked blocking run on a separate pool so that a
// slow outside service never stalls other connections.
//
// Routes are added through router() before Serve; afterwards the server is
// thread-safe. Stop ends Serve, which returns once every serving thread has
// finished; the destructor stops the server and its blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "web/router.h"

namespace orvanta::web {

inline constexpr size_t kMaxHeaderSize = 4096;
// What one connection buffers of a request beyond its body: the header and
// the chunked framing. Framing that outgrows it is answered with 400.
inline constexpr size_t kMaxBufferedBytes = 64 * 1024;

struct HttpLimits {
  size_t maxConnections = 512;                   // open at once
  std::chrono::milliseconds headerTime{10'000};  // for a whole request header
  std::chrono::milliseconds bodyStall{10'000};   // a body read with no byte arriving
  std::chrono::milliseconds idle{60'000};        // between requests on a connection
};

class HttpServer {
 public:
  // `appName` heads the start-up banner.
  explicit HttpServer(std::string appName);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  Router& router();
  // Host names served besides IP literals and "localhost" (compared without
  // case). Call before Serve.
  void AllowHostnames(std::vector<std::string> names);
  // Call before Serve.
  void SetLimits(const HttpLimits& limits);

  // Binds ":" + `port` over TCP/IPv4. The error names the network, the
  // address and the reason, e.g. "listen tcp4 :3000: bind: Address already
  // in use".
  Status Listen(const std::string& port);
  // Binds `host` (an IPv4 or IPv6 address; an IPv6 one serves IPv6 only)
  // and `port`. The error reads "listen tcp <host:port>: bind: ...".
  Status ListenAt(const std::string& host, uint16_t port);
  // The bound port, once listening.
  uint16_t port() const;

  // Prints the start-up banner on standard output, then serves on `threads`
  // threads, the calling one included, until Stop; returns once every one
  // of them has finished.
  void Serve(int threads);
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether a request whose Host header is `host` ("name[:port]") may be
// served: its name is an IPv4 or bracketed IPv6 literal, "localhost", or
// one of `names`, all compared without case.
bool HostAllowed(std::string_view host, const std::vector<std::string>& names);
// Whether a request with `origin` may act on a server reached as `host`:
// true when the Origin's host and port are those of Host (a port equal to
// the Origin scheme's default may be left out on either side).
bool SameOrigin(std::string_view origin, std::string_view host);

}  // namespace orvanta::web
