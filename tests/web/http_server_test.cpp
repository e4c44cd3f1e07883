// The HTTP layer in-process on a loopback port, with a small route table.
#include "web/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "support/test_support.h"
#include "web/body_decoder.h"
#include "web/http_client.h"
#include "web/json_writer.h"
#include "web/requests.h"

namespace orvanta::web {
namespace {

using testing::Exchange;
using testing::HttpConnection;
using testing::HttpReply;
using testing::RawExchange;
using testing::RequestText;

// One server is shared by every test in the suite. It is started once on a free port with a fixed
// route table and served from a background thread. The only state that tests change is
// endlessCalls_ and sawGone_.
class HttpServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new HttpServer("Orvanta");
    Router& r = server_->router();
    r.Add("GET", "/", [](const Request&, Reply& reply) {
      reply.contentType = kTextHtml;
      reply.body = "<p>page</p>";
      return HandlerResult();
    });
    r.Add("GET", "/rules", [](const Request&, Reply& reply) {
      reply.Json("[]");
      return HandlerResult();
    });
    // The body is decoded into a Rule through FieldsOf and DecodeBody, and a decode error becomes
    // the reply. On success the rule is re-encoded into X-Rule, so the cases can check that
    // decoded values round-trip, e.g. kRuleJson comes back unchanged.
    r.Add("POST", "/rules", [](const Request& req, Reply& reply) -> HandlerResult {
      storage::Rule rule;
      auto fields = FieldsOf(rule);
      if (HandlerResult err = DecodeBody(req, fields)) return err;
      reply.Status(201);
      reply.headers.emplace_back("X-Rule", ToJson(rule));
      return std::nullopt;
    });
    // With GET, POST, PUT and DELETE routed on /rules, the 405 case expects Allow "GET, HEAD,
    // POST, PUT, DELETE". HEAD is listed without a route of its own.
    for (const char* method : {"PUT", "DELETE"}) {
      r.Add(method, "/rules", [](const Request&, Reply& reply) {
        reply.Status(200);
        return HandlerResult();
      });
    }
    for (const char* method : {"PUT", "DELETE"}) {
      // The cases show that ":id" takes one raw path segment: "%41b" stays undecoded,
      // "fe80::1?x=1" loses its query, and "/contacts/1/2" does not match (404).
      r.Add(method, "/contacts/:id", [](const Request& req, Reply& reply) {
        reply.Text(200, "id=" + std::string(req.Param("id")));
        return HandlerResult();
      });
    }
    r.Add("DELETE", "/aliases/:ip", [](const Request& req, Reply& reply) {
      reply.Text(200, "ip=" + std::string(req.Param("ip")));
      return HandlerResult();
    });
    // The handler writes a 200 reply and then returns an error. The expected reply is 500 "boom",
    // so the error replaces what the handler wrote.
    r.Add("GET", "/fail", [](const Request&, Reply& reply) {
      reply.Text(200, "partial reply that must not leak");
      return HandlerResult(HttpError{500, "boom"});
    });
    r.Add("GET", "/gone", [](const Request&, Reply&) {
      return HandlerResult(HttpError{426, "Upgrade Required"});
    });
    // No content type is set here; the expected reply is kPlain, which shows the default.
    r.Add("GET", "/plain", [](const Request&, Reply& reply) {
      reply.body = "no type set";
      return HandlerResult();
    });
    r.Add("POST", "/echo", [](const Request& req, Reply& reply) {
      reply.Text(200, std::to_string(req.body().size()));
      return HandlerResult();
    });
    // The 500 ms sleep lets BlockingHandlersDoNotHoldUpOtherRequests check that GETs are answered
    // while two of these are running.
    r.Add(
        "POST", "/slow",
        [](const Request&, Reply& reply) {
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          reply.Status(200);
          return HandlerResult();
        },
        RouteOptions{.blocking = true});
    r.Add("GET", "/stream", [](const Request&, Reply& reply) {
      // Shared ownership lets each copy of the producer lambda see the same shrinking list across
      // calls. The calls hand out "piece 1,", then "", then "piece 3" with kDone. The expected
      // body "piece 1,piece 3" shows that the empty middle piece does not end the reply.
      auto left = std::make_shared<std::vector<std::string>>(
          std::vector<std::string>{"piece 1,", "", "piece 3"});
      reply.contentType = "application/x-ndjson";
      reply.stream = [left](std::string* chunk) {
        *chunk = left->front();
        left->erase(left->begin());
        return left->empty() ? StreamStep::kDone : StreamStep::kMore;
      };
      return HandlerResult();
    });
    r.Add("GET", "/endless", [](const Request&, Reply& reply) {
      // The producer never returns kDone. endlessCalls_ counts its calls so a test can see them
      // stop after the client disconnects.
      reply.stream = [](std::string* chunk) {
        endlessCalls_.fetch_add(1);
        chunk->assign(4096, 'x');
        return StreamStep::kMore;
      };
      return HandlerResult();
    });
    r.Add(
        "GET", "/until-gone",
        [](const Request& req, Reply& reply) {
          // Polls Gone() every 5 ms for up to 5 s. sawGone_ becomes 1 if the departure was seen
          // and 2 on timeout, so 0 means the handler has not finished yet.
          auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (!req.Gone()->load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          sawGone_.store(req.Gone()->load() ? 1 : 2);
          reply.Status(200);
          return HandlerResult();
        },
        RouteOptions{.blocking = true});
    // "0" asks for any free port, and port() then gives the one actually bound.
    Status s = server_->Listen("0");
    ASSERT_TRUE(s.ok()) << s.message();
    port_ = server_->port();
    // Serve blocks, so it runs on its own thread until TearDownTestSuite calls Stop.
    thread_ = new std::thread([] { server_->Serve(2); });
  }

  static void TearDownTestSuite() {
    // Stop must come before join, because the thread only leaves Serve after Stop.
    server_->Stop();
    thread_->join();
    delete thread_;
    delete server_;
  }

  static HttpServer* server_;
  static std::thread* thread_;
  static uint16_t port_;
  static inline std::atomic<int> endlessCalls_{0};
  static inline std::atomic<int> sawGone_{0};  // 1: the handler saw its client leave
};

HttpServer* HttpServerTest::server_ = nullptr;
std::thread* HttpServerTest::thread_ = nullptr;
uint16_t HttpServerTest::port_ = 0;

struct Want {
  int status;
  std::string body;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers = {};  // "<none>" for absent
};

// Besides the wanted fields, Expect requires that the reply carries no Server header.
void Expect(const HttpReply& got, const Want& want, const std::string& label) {
  EXPECT_EQ(got.status, want.status) << label;
  EXPECT_EQ(got.body, want.body) << label;
  EXPECT_EQ(got.Header("content-type"), want.contentType) << label;
  EXPECT_EQ(got.Header("server"), "<none>") << label;
  for (const auto& [name, value] : want.headers)
    EXPECT_EQ(got.Header(name), value) << label << " " << name;
}

// The content type that Text replies and error replies carry in these cases.
constexpr const char* kPlain = "text/plain; charset=utf-8";
constexpr const char* kRuleJson = R"({"pattern":"x","contact_id":5})";

TEST_F(HttpServerTest, RepliesByRouteMethodAndPath) {
  using H = std::vector<std::pair<std::string, std::string>>;
  // Reused by POST cases. Without it the same body is refused with 400 "Unprocessable Entity".
  const H json = {{"Content-Type", "application/json"}};
  // Each case runs on a fresh connection. The table shows several rules: path case and a trailing
  // slash are ignored, a query is cut before routing, and HEAD gets GET's Content-Length with no
  // body. An unknown or lower-case method gets 400, while a known but unrouted method gets 405.
  // The 404 text escapes HTML and drops the query, e.g. "/a'&\"<b>?q=<i>" becomes
  // "/a&#39;&amp;&#34;&lt;b&gt;". An Origin other than the server's own is refused with 403 for
  // changes but not for GET.
  struct Case {
    std::string method, target;
    H headers;
    std::string body;
    Want want;
  } cases[] = {
      {"GET", "/rules", {}, "", {200, "[]", "application/json", {{"content-length", "2"}}}},
      {"GET", "/RULES/", {}, "", {200, "[]", "application/json"}},
      {"GET", "/rules?x=1", {}, "", {200, "[]", "application/json"}},
      {"HEAD", "/rules", {}, "", {200, "", "application/json", {{"content-length", "2"}}}},
      {"HEAD", "/", {}, "", {200, "", "text/html; charset=utf-8", {{"content-length", "11"}}}},
      {"GET", "/plain", {}, "", {200, "no type set", kPlain}},
      {"PATCH",
       "/rules",
       {},
       "",
       {405, "Method Not Allowed", kPlain, {{"allow", "GET, HEAD, POST, PUT, DELETE"}}}},
      {"GET",
       "/contacts/1",
       {},
       "",
       {405, "Method Not Allowed", kPlain, {{"allow", "PUT, DELETE"}}}},
      {"GET", "/nothing", {}, "", {404, "Cannot GET /nothing", kPlain, {{"allow", "<none>"}}}},
      {"DELETE", "/contacts/1/2", {}, "", {404, "Cannot DELETE /contacts/1/2", kPlain}},
      {"GET", "/a'&\"<b>?q=<i>", {}, "", {404, "Cannot GET /a&#39;&amp;&#34;&lt;b&gt;", kPlain}},
      {"PROPFIND", "/rules", {}, "", {400, "Invalid http method", kPlain}},
      {"get", "/rules", {}, "", {400, "Invalid http method", kPlain}},
      {"PUT", "/contacts/fe80::1?x=1", {}, "", {200, "id=fe80::1", kPlain}},
      {"PUT", "/contacts/%41b", {}, "", {200, "id=%41b", kPlain}},
      {"DELETE", "/ALIASES/10.0.0.1/", {}, "", {200, "ip=10.0.0.1", kPlain}},
      {"GET", "/fail", {}, "", {500, "boom", kPlain}},
      {"GET", "/gone", {}, "", {426, "Upgrade Required", kPlain}},
      {"POST", "/rules", json, kRuleJson, {201, "Created", kPlain, {{"x-rule", kRuleJson}}}},
      {"POST", "/rules", {}, kRuleJson, {400, "Unprocessable Entity", kPlain}},
      {"POST",
       "/rules",
       json,
       R"({"pattern":"x","contact_id":"5"})",
       {400, "cannot decode a string into \"contact_id\" (an integer)", kPlain}},
      {"POST",
       "/rules",
       {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}},
       testing::Gzip(kRuleJson),
       {201, "Created", kPlain, {{"x-rule", kRuleJson}}}},
      {"POST",
       "/rules",
       {{"Content-Type", "application/json"}, {"Content-Encoding", "br"}},
       testing::Brotli(kRuleJson),
       {201, "Created", kPlain, {{"x-rule", kRuleJson}}}},
      // Changes from pages of other origins are refused; reads are not.
      {"POST",
       "/rules",
       {{"Content-Type", "application/json"}, {"Origin", "http://evil.example"}},
       kRuleJson,
       {403, "Forbidden", kPlain}},
      {"DELETE", "/rules", {{"Origin", "null"}}, "", {403, "Forbidden", kPlain}},
      {"PUT", "/contacts/1", {{"Origin", "http://127.0.0.1:1"}}, "", {403, "Forbidden", kPlain}},
      {"GET", "/rules", {{"Origin", "http://evil.example"}}, "", {200, "[]", "application/json"}},
  };
  for (const Case& c : cases) {
    Expect(Exchange(port_, c.method, c.target, c.headers, c.body), c.want,
           c.method + " " + c.target);
  }
  // The dashboard's own origin passes.
  std::string self = "http://127.0.0.1:" + std::to_string(port_);
  Expect(Exchange(port_, "POST", "/rules", {{"Content-Type", "application/json"}, {"Origin", self}},
                  kRuleJson),
         {201, "Created", kPlain}, "same origin");
}

// The cases show these rules. Host names compare case-insensitively. An origin without a port
// matches a host without one or with port 80, and an https origin also matches a bare host or port
// 443. An origin without a port does not match a host with port 3000. "null", an empty origin and
// an empty host never match.
TEST_F(HttpServerTest, SameOriginComparesHostAndPort) {
  struct Case {
    std::string origin, host;
    bool want;
  } cases[] = {
      {"http://127.0.0.1:3000", "127.0.0.1:3000", true},
      {"http://LOGS.example:3000", "logs.EXAMPLE:3000", true},
      {"http://logs.example", "logs.example", true},
      {"http://logs.example:80", "logs.example", true},
      {"http://logs.example", "logs.example:80", true},
      {"https://logs.example", "logs.example", true},  // behind a TLS proxy
      {"https://logs.example", "logs.example:443", true},
      {"http://[::1]:3000", "[::1]:3000", true},
      {"http://127.0.0.1:3001", "127.0.0.1:3000", false},
      {"http://127.0.0.1", "127.0.0.1:3000", false},
      {"http://evil.example:3000", "127.0.0.1:3000", false},
      {"http://127.0.0.1.evil.example:3000", "127.0.0.1:3000", false},
      {"null", "127.0.0.1:3000", false},
      {"", "127.0.0.1:3000", false},
      {"http://127.0.0.1:3000", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SameOrigin(c.origin, c.host), c.want) << c.origin << " vs " << c.host;
}

// DNS rebinding: a page on an attacker's name that later resolves to this
// server sends its own name as Host (and as Origin), so only names that no
// outsider controls pass: IP literals, "localhost", and the names listed.
TEST_F(HttpServerTest, HostAllowedTakesIpLiteralsLocalhostAndListedNames) {
  // The cases show these rules. IP literals pass only in well-formed shapes: IPv6 must be
  // bracketed, so "::1", "[::1" and "1.2.3" fail. "localhost" and listed names match
  // case-insensitively with any port, but not as a prefix or suffix of a longer name. An empty
  // list admits no names.
  const std::vector<std::string> listed = {"logs.example"};
  struct Case {
    std::string host;
    bool want;
  } cases[] = {
      {"127.0.0.1:3000", true},
      {"10.0.0.5", true},
      {"[::1]:3000", true},
      {"[fe80::1]", true},
      {"localhost:3000", true},
      {"LocalHost", true},
      {"logs.example:3000", true},
      {"LOGS.EXAMPLE", true},
      {"evil.example:3000", false},
      {"127.0.0.1.evil.example", false},
      {"localhost.evil.example", false},
      {"sub.logs.example", false},
      {"logs.example.evil", false},
      {"[::1", false},
      {"::1", false},
      {"1.2.3", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HostAllowed(c.host, listed), c.want) << c.host;
  EXPECT_FALSE(HostAllowed("logs.example", {}));
}

// The Host check applies before routing, so GET, POST and HEAD on a routed path all get 403. For
// HEAD only the status is checked, since that reply has no body to read.
TEST_F(HttpServerTest, OtherHostNamesAreRefusedOnEveryRoute) {
  const std::string refused =
      "Forbidden: this server is not known by that host name; list it in WEB_HOSTNAMES";
  for (const char* method : {"GET", "POST", "HEAD"}) {
    std::string raw = std::string(method) +
                      " /rules HTTP/1.1\r\nHost: evil.example:" + std::to_string(port_) +
                      "\r\nOrigin: http://evil.example:" + std::to_string(port_) + "\r\n\r\n";
    HttpReply r = RawExchange(port_, raw, std::string(method) == "HEAD");
    EXPECT_EQ(r.status, 403) << method;
    if (std::string(method) != "HEAD") {
      EXPECT_EQ(r.body, refused);
    }
  }
  // A request without Host comes from no browser, so no page can make it.
  EXPECT_EQ(RawExchange(port_, "GET /rules HTTP/1.0\r\n\r\n").status, 200);
  // "localhost" with a port passes the Host check and reaches the route.
  Expect(RawExchange(
             port_, "GET /rules HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n"),
         {200, "[]", "application/json"}, "localhost");
}

TEST_F(HttpServerTest, LimitsAndUnparseableRequests) {
  // The request head is well over 4096 bytes, and the 4096-byte head below is accepted.
  std::string bigHeader =
      "GET /rules HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(4096, 'a') + "\r\n\r\n";
  Expect(RawExchange(port_, bigHeader), {431, "Request Header Fields Too Large", kPlain}, "431");
  // Just under the limit is fine.
  std::string fits = "GET /rules HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
  // The pad is sized so the whole head, including the final "\r\n\r\n" (the 4 subtracted), is
  // exactly 4096 bytes. The limit therefore covers the complete head and is inclusive.
  fits += std::string(4096 - fits.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(fits.size(), 4096u);
  Expect(RawExchange(port_, fits), {200, "[]", "application/json"}, "4096 bytes of header");

  // Only the header is sent, so the 413 comes from the declared length alone, one byte over
  // kMaxBodySize.
  std::string over = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                     std::to_string(kMaxBodySize + 1) + "\r\n\r\n";
  Expect(RawExchange(port_, over), {413, "Request Entity Too Large", kPlain}, "413");
  std::string chunked =
      "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Five chunks of 0x100000 bytes make 5 MiB in total. That is more than kMaxBodySize, which the
  // next case shows fitting exactly, so chunked bodies meet the same limit.
  for (int i = 0; i < 5; ++i) chunked += "100000\r\n" + std::string(1 << 20, 'a') + "\r\n";
  chunked += "0\r\n\r\n";
  Expect(RawExchange(port_, chunked), {413, "Request Entity Too Large", kPlain}, "413 chunked");
  Expect(Exchange(port_, "POST", "/echo", {}, std::string(kMaxBodySize, 'b')),
         {200, std::to_string(kMaxBodySize), kPlain}, "4 MiB body");

  HttpReply garbage = RawExchange(port_, "HELLO\r\n\r\n");
  EXPECT_EQ(garbage.status, 400);
  EXPECT_FALSE(garbage.body.empty());
  // A non-numeric Content-Length gets its own message rather than the generic parse failure.
  HttpReply badLength = RawExchange(port_, "POST /echo HTTP/1.1\r\nContent-Length: x\r\n\r\n");
  EXPECT_EQ(badLength.status, 400);
  EXPECT_EQ(badLength.body, "bad Content-Length");
}

// Chunked framing that never ends (a chunk-size line without its line end,
// trailer lines without the closing empty line) must not be buffered without
// bound: the server answers once its buffer is full and closes, while the
// client still has megabytes to send.
TEST_F(HttpServerTest, EndlessChunkFramingIsRefused) {
  // Each case sends the head, then `start`, which opens a framing element that never closes, then
  // repeats `filler` inside it.
  const std::string head =
      "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string label, start, filler;
  } cases[] = {
      {"chunk-size line", "1;ext=", std::string(64 << 10, 'a')},
      {"trailer lines", "1\r\na\r\n0\r\n",
       [] {
         std::string lines;
         while (lines.size() < (64u << 10)) lines += "X-Trailer: 0123456789\r\n";
         return lines;
       }()},
  };
  for (const Case& c : cases) {
    int fd = orvanta::testing::ConnectTcp(port_);
    ASSERT_GE(fd, 0);
    timeval limit{5, 0};
    // Send and receive time out after 5 s, so a server that stops reading without closing fails
    // the test instead of hanging it.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ASSERT_TRUE(orvanta::testing::SendAll(fd, head + c.start)) << c.label;
    // Up to 64 MiB; the server must give up long before.
    size_t sent = 0;
    // The loop ends when send fails or times out. A total under 64 MiB shows the server stopped
    // taking the framing.
    while (sent < (64u << 20)) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE ending
      // the test process.
      ssize_t n = send(fd, c.filler.data(), c.filler.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    EXPECT_LT(sent, 64u << 20) << c.label << ": the server kept reading";
    std::string reply;
    char buf[4096];
    // Collects whatever the server wrote before closing, until EOF or the receive timeout.
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
    close(fd);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 400") << c.label << ": " << reply;
  }
  // Serving goes on.
  EXPECT_EQ(Exchange(port_, "GET", "/rules").status, 200);
}

// Both requests go out in one write. If both replies arrive in one read, the connection's kept
// buffer holds the second for the next Read.
TEST_F(HttpServerTest, ConnectionsStayOpenAndPipeline) {
  HttpConnection c(port_);
  // Two requests in one write are answered in order on the one connection.
  c.Send(RequestText(port_, "GET", "/rules") + RequestText(port_, "PATCH", "/rules"));
  EXPECT_EQ(c.Read().status, 200);
  EXPECT_EQ(c.Read().status, 405);
  c.Send(RequestText(port_, "HEAD", "/"));
  EXPECT_EQ(c.Read(/*head=*/true).status, 200);
  c.Send(RequestText(port_, "GET", "/nothing"));
  EXPECT_EQ(c.Read().status, 404);

  // An HTTP/1.0 request without keep-alive, like Connection: close below, gets its reply and then
  // the close.
  HttpConnection old(port_);
  old.Send("GET /rules HTTP/1.0\r\n\r\n");
  HttpReply r = old.Read();
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(old.Closed());

  HttpConnection closing(port_);
  closing.Send("GET /rules HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(closing.Read().status, 200);
  EXPECT_TRUE(closing.Closed());
}

TEST_F(HttpServerTest, ContinueIsSentBeforeTheBody) {
  HttpConnection c(port_);
  // With Expect: 100-continue the server sends the interim 100 before reading the body. Read
  // parses that 100 as a reply of its own, and only then is "abc" sent; the final body "3" is its
  // length.
  c.Send(
      "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\nExpect: "
      "100-continue\r\n\r\n");
  HttpReply interim = c.Read();
  EXPECT_EQ(interim.status, 100);
  c.Send("abc");
  HttpReply final = c.Read();
  EXPECT_EQ(final.status, 200);
  EXPECT_EQ(final.body, "3");
}

TEST_F(HttpServerTest, BlockingHandlersDoNotHoldUpOtherRequests) {
  // The 50 ms pause lets both slow requests reach their 500 ms handler first. The five GETs must
  // then finish in under 300 ms, which would fail if they waited behind a slow handler.
  auto slow = std::async(std::launch::async, [] { return Exchange(port_, "POST", "/slow"); });
  auto slow2 = std::async(std::launch::async, [] { return Exchange(port_, "POST", "/slow"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Exchange(port_, "GET", "/rules").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(slow.get().status, 200);
  EXPECT_EQ(slow2.get().status, 200);
}

TEST(HttpServerListen, TakenPortNamesNetworkAddressAndReason) {
  HttpServer first("Orvanta");
  ASSERT_TRUE(first.Listen("0").ok());
  std::string port = std::to_string(first.port());
  HttpServer second("Orvanta");
  Status s = second.Listen(port);
  // The message names the network, the port and the system error. A port given as a name that is
  // not a number fails at lookup, as the next check shows.
  EXPECT_EQ(s.message(), "listen tcp4 :" + port + ": bind: Address already in use");
  EXPECT_EQ(second.Listen("no-such-service").message(),
            "listen tcp4 :no-such-service: lookup tcp/no-such-service: unknown port");
}

// Whether a TCP connection to `host`:`port` is accepted.
bool Accepts(const char* host, uint16_t port) {
  // A ':' in `host` selects IPv6; otherwise IPv4. inet_pton fills the zeroed address of that
  // family.
  bool v6 = std::string_view(host).find(':') != std::string_view::npos;
  sockaddr_storage addr{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, host, &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, host, &a->sin_addr);
    len = sizeof *a;
  }
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  // With no listener there, the kernel can still connect the socket to
  // itself when it picks the same port as its source: that is no server.
  sockaddr_storage self{};
  socklen_t selfLen = sizeof self;
  // The whole zero-initialised sockaddr is compared, so an equal local and remote address means
  // the socket connected to itself.
  if (ok && ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfLen) == 0 &&
      selfLen == len && std::memcmp(&self, &addr, len) == 0) {
    ok = false;
  }
  ::close(fd);
  return ok;
}

TEST(HttpServerListen, OneAddressOnly) {
  struct Case {
    const char* bind;
    std::vector<const char*> reachable, unreachable;
  } cases[] = {
      {"127.0.0.2", {"127.0.0.2"}, {"127.0.0.1", "::1"}},
      {"::1", {"::1"}, {"127.0.0.1"}},
  };
  for (const Case& c : cases) {
    HttpServer server("Orvanta");
    Status s = server.ListenAt(c.bind, 0);
    ASSERT_TRUE(s.ok()) << c.bind << ": " << s.message();
    for (const char* host : c.reachable) EXPECT_TRUE(Accepts(host, server.port())) << host;
    for (const char* host : c.unreachable) EXPECT_FALSE(Accepts(host, server.port())) << host;
  }
  HttpServer first("Orvanta");
  ASSERT_TRUE(first.ListenAt("::1", 0).ok());
  std::string port = std::to_string(first.port());
  HttpServer second("Orvanta");
  EXPECT_EQ(second.ListenAt("::1", first.port()).message(),
            "listen tcp [::1]:" + port + ": bind: Address already in use");
}

}  // namespace
}  // namespace orvanta::web

namespace orvanta::web {
namespace {

TEST_F(HttpServerTest, StreamedRepliesAreChunkedAndKeepTheConnection) {
  HttpConnection c(port_);
  c.Send(RequestText(port_, "GET", "/stream"));
  HttpReply r = c.Read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "piece 1,piece 3");
  EXPECT_EQ(r.Header("transfer-encoding"), "chunked");
  EXPECT_EQ(r.Header("content-type"), "application/x-ndjson");
  // A second request on the same connection is answered, so the chunked reply ended cleanly and
  // did not close the connection.
  c.Send(RequestText(port_, "GET", "/rules"));
  EXPECT_EQ(c.Read().body, "[]");
}

TEST_F(HttpServerTest, AClientThatLeavesStopsItsWork) {
  // The client closes while the handler is still polling Gone(). sawGone_ is 1 only if the handler
  // saw the flag before its 5 s deadline.
  int fd = orvanta::testing::ConnectTcp(port_);
  ASSERT_TRUE(orvanta::testing::SendAll(fd, RequestText(port_, "GET", "/until-gone")));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  close(fd);
  EXPECT_TRUE(orvanta::testing::WaitFor([] { return sawGone_.load() != 0; }));
  EXPECT_EQ(sawGone_.load(), 1);

  fd = orvanta::testing::ConnectTcp(port_);
  ASSERT_TRUE(orvanta::testing::SendAll(fd, RequestText(port_, "GET", "/endless")));
  char buf[65536];
  // At least one streamed piece must arrive before closing, so the producer is known to have run.
  ASSERT_GT(read(fd, buf, sizeof buf), 0);
  close(fd);
  // The producer is called no more once the client has gone.
  int calls = -1;
  // The predicate passes only when the call count is unchanged across two calls in a row and
  // across the 100 ms sleep inside a call. Starting `calls` at -1 means the first call can never
  // pass.
  EXPECT_TRUE(orvanta::testing::WaitFor([&] {
    int now = endlessCalls_.load();
    bool still = now == calls;
    calls = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return still && endlessCalls_.load() == now;
  }));
}

// A server of its own with the given bounds, serving GET /rules and POST
// /echo (the body's size).
class BoundedServer {
 public:
  // Gives a test its own server, so its limits do not touch the shared suite server. Routes and
  // limits are set before Listen and Serve.
  explicit BoundedServer(const HttpLimits& limits) : server_("Orvanta") {
    server_.router().Add("GET", "/rules", [](const Request&, Reply& reply) {
      reply.Json("[]");
      return HandlerResult();
    });
    server_.router().Add("POST", "/echo", [](const Request& req, Reply& reply) {
      reply.Text(200, std::to_string(req.body().size()));
      return HandlerResult();
    });
    server_.SetLimits(limits);
    EXPECT_TRUE(server_.Listen("0").ok());
    // The thread uses `this`. The destructor calls Stop and joins before server_ is destroyed.
    thread_ = std::thread([this] { server_.Serve(2); });
  }
  ~BoundedServer() {
    server_.Stop();
    thread_.join();
  }
  uint16_t port() const { return server_.port(); }

 private:
  HttpServer server_;
  std::thread thread_;
};

// Reads one reply's status from `fd` within `timeout`; 0 when none came.
int ReadStatus(int fd, std::chrono::milliseconds timeout) {
  std::string got;
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Reads until the end of a reply head or the deadline. The 50 ms poll keeps the deadline checked
  // while nothing arrives, and EOF or an error ends the read early.
  while (got.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  // The status starts at offset 9, so "HTTP/1.1 200 OK" gives atoi("200 OK") = 200. Replies of 12
  // bytes or fewer count as none.
  return got.size() > 12 ? std::atoi(got.c_str() + 9) : 0;
}

// Idle connections hold no more than the bound: one more is closed at once,
// and a slot freed is taken again.
TEST(HttpServerBounds, ConnectionBoundClosesOneMore) {
  BoundedServer server(HttpLimits{.maxConnections = 3});
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) held.push_back(::orvanta::testing::ConnectTcp(server.port()));
  for (int fd : held) ASSERT_GE(fd, 0);
  // The pause lets the server accept all three, so the extra connection is the fourth it counts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // all three accepted
  int extra = ::orvanta::testing::ConnectTcp(server.port());
  ASSERT_GE(extra, 0);  // the kernel completes the handshake; the server closes it
  EXPECT_TRUE(::orvanta::testing::WaitPeerClosed(extra, std::chrono::seconds(2)));
  close(extra);

  close(held.back());
  held.pop_back();
  // The freed slot may not be noticed at once, so new connections are retried until one is served
  // with 200.
  EXPECT_TRUE(::orvanta::testing::WaitFor([&] {
    int fd = ::orvanta::testing::ConnectTcp(server.port());
    bool served = ::orvanta::testing::SendAll(fd, RequestText(server.port(), "GET", "/rules")) &&
                  ReadStatus(fd, std::chrono::milliseconds(500)) == 200;
    close(fd);
    return served;
  }));
  for (int fd : held) close(fd);
}

// A slow or silent peer cannot hold a connection: the header must come whole
// in time, a body must keep moving, and an idle kept-alive connection ends.
TEST(HttpServerBounds, SlowPeersAreClosed) {
  using std::chrono::milliseconds;
  // The headerTime bound covers the whole head, and bodyStall covers a gap between body bytes. The
  // idle bound ends a kept-alive connection with nothing pending.
  const HttpLimits limits{.maxConnections = 100,
                          .headerTime = milliseconds(400),
                          .bodyStall = milliseconds(400),
                          .idle = milliseconds(600)};
  BoundedServer server(limits);
  const std::string echo = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 6\r\n\r\n";
  const struct Case {
    std::string name;
    std::vector<std::string> pieces;  // sent 150 ms apart
    int status;                       // of the one reply; 0: none
    // Set under each bound for timing slack. "Nothing sent" and "body stalls" must last at least
    // 300 ms, within the 400 ms bounds. "Body trickles" sends six bytes 150 ms apart, so 900 ms in
    // all but no gap over 400 ms, and is then closed idle no sooner than 500 ms, within 600 ms.
    // "Header trickled" spreads five pieces over 600 ms, which passes the 400 ms header bound, so
    // the close may come before its last piece.
    milliseconds closedAfter;         // at the earliest, from the last piece
  } kCases[] = {
      {"nothing sent", {}, 0, milliseconds(300)},
      // Every piece is in time, but the header as a whole is not.
      {"header trickled",
       {"GET /rules HTTP/1.1\r\n", "A: 1\r\n", "B: 2\r\n", "C: 3\r\n", "D: 4\r\n"},
       0,
       milliseconds(0)},
      {"body stalls", {echo + "abc"}, 0, milliseconds(300)},
      // Slower in all than the stall bound, but never stalled that long.
      {"body trickles", {echo, "a", "b", "c", "d", "e", "f"}, 200, milliseconds(500)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int fd = ::orvanta::testing::ConnectTcp(server.port());
    ASSERT_GE(fd, 0);
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(milliseconds(150));
      ::orvanta::testing::SendAll(fd, c.pieces[i]);
    }
    auto sent = std::chrono::steady_clock::now();
    // Cases that expect no reply wait only 100 ms for one. A reply gets 2 s.
    EXPECT_EQ(ReadStatus(fd, c.status == 0 ? milliseconds(100) : milliseconds(2000)), c.status);
    // A reply leaves the connection open until it has been idle too long.
    EXPECT_TRUE(::orvanta::testing::WaitPeerClosed(fd, std::chrono::seconds(3)));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, c.closedAfter);
    close(fd);
  }

  // Requests within the idle bound keep the connection.
  int fd = ::orvanta::testing::ConnectTcp(server.port());
  // Requests 300 ms apart stay within the 600 ms idle bound. A connection closed in between would
  // make ReadStatus return 0.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(::orvanta::testing::SendAll(fd, RequestText(server.port(), "GET", "/rules")));
    EXPECT_EQ(ReadStatus(fd, milliseconds(1000)), 200) << i;
    std::this_thread::sleep_for(milliseconds(300));
  }
  close(fd);
}

}  // namespace
}  // namespace orvanta::web
