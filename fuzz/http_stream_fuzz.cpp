// Arbitrary bytes as what a client sends on one connection, fed to the real
// HTTP layer (HttpServer, its parser, router and body decoders) listening on
// loopback in this process. The client then ends its side. The server must
// answer only with HTTP replies and close the connection within a few
// seconds; ASan and UBSan watch its threads meanwhile.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "web/body_decoder.h"
#include "web/http_server.h"
#include "web/requests.h"

using namespace orvanta;
using namespace orvanta::web;

namespace {

HttpServer* server = nullptr;

void addRoutes(Router& r) {
  r.Add("GET", "/rules", [](const Request&, Reply& reply) {
    reply.Json("[]");
    return HandlerResult();
  });
  r.Add("POST", "/rules", [](const Request& req, Reply& reply) -> HandlerResult {
    storage::Rule rule;
    auto fields = FieldsOf(rule);
    if (HandlerResult err = DecodeBody(req, fields)) return err;
    reply.Text(201, rule.Pattern);
    return std::nullopt;
  });
  r.Add("PUT", "/contacts/:id", [](const Request& req, Reply& reply) -> HandlerResult {
    storage::Contact contact;
    auto fields = FieldsOf(contact);
    if (HandlerResult err = DecodeBody(req, fields)) return err;
    reply.Text(200, std::string(req.Param("id")));
    return std::nullopt;
  });
  r.Add("GET", "/stream", [](const Request&, Reply& reply) {
    auto left = std::make_shared<int>(3);
    reply.stream = [left](std::string* chunk) {
      chunk->assign("piece");
      return --*left > 0 ? StreamStep::kMore : StreamStep::kDone;
    };
    return HandlerResult();
  });
  r.Add(
      "POST", "/blocking",
      [](const Request& req, Reply& reply) {
        reply.Text(200, std::to_string(req.body().size()));
        return HandlerResult();
      },
      RouteOptions{.blocking = true});
}

int connectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) __builtin_trap();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  signal(SIGPIPE, SIG_IGN);
  server = new HttpServer("Orvanta");
  addRoutes(server->router());
  server->SetLimits({.maxConnections = 64,
                     .headerTime = std::chrono::milliseconds(1000),
                     .bodyStall = std::chrono::milliseconds(1000),
                     .idle = std::chrono::milliseconds(1000)});
  if (!server->ListenAt("127.0.0.1", 0).ok()) __builtin_trap();
  std::thread([] { server->Serve(2); }).detach();  // serves for the life of the process
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  int fd = connectLoopback(server->port());
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The server may close early (a refused request); what it took is enough.
  while (!input.empty()) {
    ssize_t n = send(fd, input.data(), input.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    input.remove_prefix(static_cast<size_t>(n));
  }
  shutdown(fd, SHUT_WR);

  std::string reply;
  char buf[8192];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool closed = false;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      closed = true;  // an orderly close or a reset alike
      break;
    }
    if (reply.size() < 64) reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  // A connection left open after the client ended its side is a hang.
  if (!closed) __builtin_trap();
  if (!reply.empty() && reply.compare(0, 7, "HTTP/1.") != 0) __builtin_trap();
  return 0;
}
