// The live feed in-process: an HttpServer with the "/ws" route, browsers
// played by Beast's WebSocket client and by raw sockets.
#include "web/feed.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>

#include "common/logger.h"
#include "common/mutex.h"
#include "metrics/metrics.h"
#include "support/test_support.h"
#include "web/http_client.h"
#include "web/http_server.h"

namespace orvanta::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using orvanta::testing::WaitFor;
using testing::RawExchange;

// A server with only the live feed, and the log lines it writes.
struct FeedServer {
  explicit FeedServer(LiveFeed::Limits limits = {}) : app("Orvanta"), feed(limits) {
    app.router().Add("GET", "/ws", [this](const Request& req, Reply& reply) {
      return HandleUpgrade(feed, req, reply);
    });
    Status s = app.Listen("0");
    EXPECT_TRUE(s.ok()) << s.message();
    port = app.port();
    thread = std::thread([this] { app.Serve(2); });
    SetLogSinkForTesting([this](std::string_view line) {
      MutexLock lock(&mu);
      logs.emplace_back(line);
    });
  }
  ~FeedServer() {
    SetLogSinkForTesting(nullptr);
    app.Stop();
    thread.join();
  }
  std::vector<std::string> Logs() {
    MutexLock lock(&mu);
    return logs;
  }
  bool WaitForClients(size_t n) {
    return WaitFor([&] { return feed.ClientCount() == n; });
  }

  HttpServer app;
  LiveFeed feed;  // its connections go before the server's I/O context
  uint16_t port = 0;
  std::thread thread;
  Mutex mu;
  std::vector<std::string> logs GUARDED_BY(mu);
};

// A browser: Beast's WebSocket client, blocking. It reads the server's
// hello at once; `receiveBuffer` (bytes) makes a small kernel buffer, so
// that a browser that does not read falls behind soon.
struct Browser {
  explicit Browser(uint16_t port, const std::string& origin = "", int receiveBuffer = 0,
                   const std::string& target = "/ws")
      : ws(ioc) {
    ws.next_layer().open(tcp::v4());
    if (receiveBuffer > 0) {
      ws.next_layer().set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    }
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(beast::http::field::origin, origin);
    }));
    beast::error_code ec;
    ws.handshake(response, "127.0.0.1:" + std::to_string(port), target, ec);
    handshakeError = ec;
    if (!ec) hello = Read();
  }
  std::string Read() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws.read(buffer, ec);
    if (ec) return "<error: " + ec.message() + ">";
    EXPECT_TRUE(ws.got_text());
    return beast::buffers_to_string(buffer.data());
  }

  asio::io_context ioc;
  websocket::stream<tcp::socket> ws;
  websocket::response_type response;
  beast::error_code handshakeError;
  std::string hello;  // the first message
};

// Broadcasts `entries` as the next numbered log entries, as the web server
// does.
void BroadcastLogs(LiveFeed& feed, std::span<const LogEntry> entries) {
  uint64_t first = feed.NumberLogs(entries.size());
  if (feed.HasClients()) feed.Broadcast(LogsMessage(entries), first);
}
void BroadcastLog(LiveFeed& feed, const LogEntry& e) { BroadcastLogs(feed, {&e, 1}); }

constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";

std::string Upgrade(uint16_t port, const std::string& method,
                    const std::vector<std::string>& headers) {
  std::string raw = method + " /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const std::string& h : headers) raw += h + "\r\n";
  return raw + "\r\n";
}

TEST(LiveFeed, UpgradeRules) {
  FeedServer s;
  const std::vector<std::string> valid = {"Connection: Upgrade", "Upgrade: websocket",
                                          "Sec-WebSocket-Version: 13",
                                          std::string("Sec-WebSocket-Key: ") + kKey};
  auto with = [&](std::vector<std::string> extra, const std::string& drop = "") {
    std::vector<std::string> h;
    for (const std::string& v : valid) {
      if (drop.empty() || v.rfind(drop, 0) != 0) h.push_back(v);
    }
    h.insert(h.end(), extra.begin(), extra.end());
    return h;
  };
  std::string self = "Origin: http://127.0.0.1:" + std::to_string(s.port);
  struct Case {
    std::string label, method;
    std::vector<std::string> headers;
    int status;
  } cases[] = {
      {"valid", "GET", valid, 101},
      {"token lists and case",
       "GET",
       {"Connection: keep-alive, UPGRADE", "Upgrade: WebSocket", "Sec-WebSocket-Version: 8, 13",
        std::string("Sec-WebSocket-Key: ") + kKey},
       101},
      {"connection in two fields", "GET",
       with({"Connection: keep-alive", "Connection: Upgrade"}, "Connection"), 101},
      {"subprotocol and compression asked", "GET",
       with({"Sec-WebSocket-Protocol: chat", "Sec-WebSocket-Extensions: permessage-deflate"}), 101},
      {"same origin", "GET", with({self}), 101},
      {"no upgrade headers", "GET", {}, 426},
      {"version 8", "GET", with({"Sec-WebSocket-Version: 8"}, "Sec-WebSocket-Version"), 426},
      {"no key", "GET", with({}, "Sec-WebSocket-Key"), 426},
      {"empty key", "GET", with({"Sec-WebSocket-Key: "}, "Sec-WebSocket-Key"), 426},
      {"no connection token", "GET", with({"Connection: keep-alive"}, "Connection"), 426},
      {"upgrade to something else", "GET", with({"Upgrade: h2c"}, "Upgrade"), 426},
      {"HEAD", "HEAD", valid, 426},
      {"other origin", "GET", with({"Origin: http://evil.example"}), 403},
  };
  for (const Case& c : cases) {
    testing::HttpReply r =
        RawExchange(s.port, Upgrade(s.port, c.method, c.headers), c.method == "HEAD");
    EXPECT_EQ(r.status, c.status) << c.label;
    if (c.status == 101) {
      EXPECT_EQ(r.Header("upgrade"), "websocket") << c.label;
      EXPECT_EQ(r.Header("connection"), "Upgrade") << c.label;
      EXPECT_EQ(r.Header("sec-websocket-accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") << c.label;
      EXPECT_FALSE(r.Has("sec-websocket-protocol")) << c.label;
      EXPECT_FALSE(r.Has("sec-websocket-extensions")) << c.label;
      EXPECT_FALSE(r.Has("content-length")) << c.label;
    } else if (c.status == 426) {
      EXPECT_EQ(r.body, c.method == "HEAD" ? "" : "Upgrade Required") << c.label;
      EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8") << c.label;
    } else {
      EXPECT_EQ(r.body, "Forbidden") << c.label;
    }
  }
  EXPECT_EQ(WebSocketAccept(kKey), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_TRUE(s.WaitForClients(0));  // the raw clients above have left
}

TEST(LiveFeed, EveryBrowserGetsTheSameTextWithEscapes) {
  FeedServer s;
  Browser a(s.port), b(s.port, "http://127.0.0.1:" + std::to_string(s.port));
  ASSERT_FALSE(a.handshakeError) << a.handshakeError.message();
  ASSERT_FALSE(b.handshakeError) << b.handshakeError.message();
  ASSERT_TRUE(s.WaitForClients(2));

  LogEntry e{"", "2025-03-01T08:15:30+07:00", 4, 3, "core-sw1", "sshd", "Failed password"};
  s.feed.Broadcast(LogMessage(e));
  const std::string want =
      R"({"data":{"id":"","timestamp":"2025-03-01T08:15:30+07:00","facility":4,"severity":3,)"
      R"("hostname":"core-sw1","tag":"sshd","message":"Failed password"},"type":"log"})"
      "\n";
  EXPECT_EQ(a.Read(), want);
  EXPECT_EQ(b.Read(), want);

  e.Message = "a < b & c \xE9 \xE2\x80\xA8";
  s.feed.Broadcast(LogMessage(e));
  std::string got = a.Read();
  EXPECT_NE(got.find(R"("message":"a \u003c b \u0026 c \ufffd \u2028")"), std::string::npos) << got;
  EXPECT_EQ(boost::json::parse(got).at("data").at("message").as_string(),
            "a < b & c \xEF\xBF\xBD \xE2\x80\xA8");
  EXPECT_EQ(b.Read(), got);

  // A large message arrives whole.
  e.Message = std::string(200000, 'm');
  s.feed.Broadcast(LogMessage(e));
  EXPECT_EQ(boost::json::parse(a.Read()).at("data").at("message").as_string().size(), 200000u);
  EXPECT_TRUE(s.Logs().empty());
}

TEST(LiveFeed, PingsCloseAndChatter) {
  FeedServer s;
  Browser a(s.port);
  ASSERT_TRUE(s.WaitForClients(1));

  std::vector<std::string> pongs;
  a.ws.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::pong) pongs.emplace_back(payload);
  });
  a.ws.ping("are you there");
  a.ws.write(asio::buffer(std::string("chatter the server ignores")));
  a.ws.ping("");
  // Control frames are seen while reading; broadcasts give the reads an end.
  for (int i = 0; i < 100 && pongs.size() < 2; ++i) {
    s.feed.Broadcast(LogMessage(LogEntry{}));
    EXPECT_EQ(a.Read().substr(0, 8), R"({"data":)");
  }
  EXPECT_EQ(pongs, (std::vector<std::string>{"are you there", ""}));
  EXPECT_EQ(s.feed.ClientCount(), 1u);

  a.ws.close(websocket::close_code::normal);
  EXPECT_EQ(a.ws.reason().code, websocket::close_code::normal);
  EXPECT_TRUE(s.WaitForClients(0));
  EXPECT_TRUE(s.Logs().empty());
}

// A raw client that completes the handshake and then does as told.
int RawBrowser(uint16_t port) {
  int fd = orvanta::testing::ConnectTcp(port);
  orvanta::testing::SendAll(
      fd, Upgrade(port, "GET",
                  {"Connection: Upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13",
                   std::string("Sec-WebSocket-Key: ") + kKey}));
  return fd;
}

TEST(LiveFeed, ProtocolBreakOrVanishedPeerRemovesQuietly) {
  FeedServer s;
  int fd = RawBrowser(s.port);
  ASSERT_TRUE(s.WaitForClients(1));
  orvanta::testing::SendAll(fd, std::string("\x81\x02hi", 4));  // unmasked
  EXPECT_TRUE(s.WaitForClients(0));
  EXPECT_TRUE(orvanta::testing::WaitPeerClosed(fd, std::chrono::seconds(5)));
  close(fd);

  // A browser that vanishes: its read fails, or a write does.
  int gone = RawBrowser(s.port);
  ASSERT_TRUE(s.WaitForClients(1));
  linger reset{1, 0};
  setsockopt(gone, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(gone);
  for (int i = 0; i < 5; ++i) s.feed.Broadcast(LogMessage(LogEntry{}));
  EXPECT_TRUE(s.WaitForClients(0));
  for (const std::string& line : s.Logs())
    EXPECT_NE(line.find("Websocket error: "), std::string::npos) << line;
  EXPECT_LE(s.Logs().size(), 1u);
}

// A browser that stops reading holds up no one: its queue fills and it then
// misses messages, while the others get every one.
TEST(LiveFeed, BrowserThatNeverReadsHoldsUpNoBroadcast) {
  FeedServer s;
  Browser reader(s.port);
  int stuck = RawBrowser(s.port);
  ASSERT_TRUE(s.WaitForClients(2));

  // The reading browser must get every message, in order.
  constexpr int kMessages = 20000;
  std::atomic<int> received{0};
  std::atomic<bool> inOrder{true};
  std::thread readerThread([&] {
    for (int i = 0; i < kMessages; ++i) {
      std::string m = reader.Read();
      if (m.find("\"tag\":\"" + std::to_string(i) + "\"") == std::string::npos) inOrder = false;
      ++received;
    }
  });

  LogEntry e;
  e.Message = std::string(1000, 'x');
  auto start = std::chrono::steady_clock::now();
  auto slowest = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < kMessages; ++i) {
    e.Tag = std::to_string(i);
    auto t0 = std::chrono::steady_clock::now();
    s.feed.Broadcast(LogMessage(e));
    slowest = std::max(slowest, std::chrono::steady_clock::now() - t0);
    // About 20,000 messages a second: a busy collector, which the reading
    // browser keeps up with even under the sanitizers.
    if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto total = std::chrono::steady_clock::now() - start;
  readerThread.join();
  EXPECT_EQ(received.load(), kMessages);
  EXPECT_TRUE(inOrder.load());
  EXPECT_LT(slowest, std::chrono::milliseconds(100) * orvanta::testing::kTimingSlack);
  EXPECT_LT(total, std::chrono::seconds(10));
  // Within the stall time-out it is still a client, skipping.
  EXPECT_EQ(s.feed.ClientCount(), 2u);
  EXPECT_TRUE(s.Logs().empty());
  close(stuck);
}

TEST(LiveFeed, WriterWithoutProgressIsDropped) {
  LiveFeed::Limits limits;
  limits.maxMessages = 1 << 20;
  limits.maxBytes = 1 << 30;
  limits.stallTimeout = std::chrono::milliseconds(500);
  FeedServer s(limits);
  int stuck = RawBrowser(s.port);
  ASSERT_TRUE(s.WaitForClients(1));
  LogEntry e;
  e.Message = std::string(1 << 20, 'x');
  auto frame = LogMessage(e);
  for (int i = 0; i < 32; ++i) s.feed.Broadcast(frame);
  EXPECT_EQ(s.feed.ClientCount(), 1u);  // the queue takes it all
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  s.feed.Broadcast(frame);
  EXPECT_EQ(s.feed.ClientCount(), 0u);
  std::vector<std::string> logs = s.Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].find("Websocket error: write made no progress for 500ms"), std::string::npos)
      << logs[0];
  close(stuck);
}

// Every connection starts with a hello that says how many entries were
// numbered before it, and then receives exactly the later ones.
TEST(LiveFeed, HelloCountsTheEntriesBeforeTheConnection) {
  FeedServer s;
  std::vector<LogEntry> first(3);
  BroadcastLogs(s.feed, first);  // no one is connected
  LogEntry e;
  Browser a(s.port);
  ASSERT_FALSE(a.handshakeError) << a.handshakeError.message();
  const std::string server = s.feed.serverID();
  EXPECT_EQ(server.size(), 16u);
  EXPECT_EQ(a.hello, R"({"data":{"logs":3,"server":")" + server + R"("},"type":"hello"})" + "\n");
  e.Tag = "4";
  BroadcastLog(s.feed, e);
  Browser b(s.port);
  EXPECT_EQ(b.hello, R"({"data":{"logs":4,"server":")" + server + R"("},"type":"hello"})" + "\n");
  e.Tag = "5";
  BroadcastLog(s.feed, e);
  EXPECT_NE(a.Read().find(R"("tag":"4")"), std::string::npos);
  EXPECT_NE(a.Read().find(R"("tag":"5")"), std::string::npos);
  EXPECT_NE(b.Read().find(R"("tag":"5")"), std::string::npos);
}

// A browser that asks for batches gets each run of entries as one message,
// in order among the other messages; the others still get one message each,
// whether the entries were broadcast one by one or several at once.
TEST(LiveFeed, BatchesOfEntriesForABrowserThatAsks) {
  FeedServer s;
  Browser batched(s.port, "", 0, "/ws?view=live&batch=1");
  Browser single(s.port);
  ASSERT_FALSE(batched.handshakeError) << batched.handshakeError.message();
  ASSERT_TRUE(s.WaitForClients(2));
  std::vector<LogEntry> entries(500);
  for (int i = 0; i < 500; ++i) entries[i].Tag = std::to_string(i);
  std::span<const LogEntry> all(entries);
  for (int i = 0; i < 200; ++i) BroadcastLog(s.feed, entries[i]);
  BroadcastLogs(s.feed, all.subspan(200, 50));
  s.feed.Broadcast(FeedFrame("metrics", metrics::SystemMetrics{}));
  for (int i = 250; i < 500; i += 25) BroadcastLogs(s.feed, all.subspan(i, 25));

  // Reads `browser` until it has had 500 entries: their tags in order, the
  // number of messages, and how many entries came before the metrics.
  auto readAll = [](Browser& browser, std::vector<std::string>* tags, int* messages,
                    size_t* beforeMetrics) {
    while (tags->size() < 500) {
      boost::json::value v = boost::json::parse(browser.Read());
      ++*messages;
      const std::string type(v.at("type").as_string());
      if (type == "metrics") {
        *beforeMetrics = tags->size();
      } else if (type == "logs") {
        for (const auto& entry : v.at("data").as_array()) {
          tags->emplace_back(entry.at("tag").as_string());
        }
      } else {
        ASSERT_EQ(type, "log");
        tags->emplace_back(v.at("data").at("tag").as_string());
      }
    }
  };
  std::vector<std::string> want;
  for (int i = 0; i < 500; ++i) want.push_back(std::to_string(i));
  std::vector<std::string> got;
  int messages = 0;
  size_t beforeMetrics = 0;
  readAll(batched, &got, &messages, &beforeMetrics);
  EXPECT_EQ(got, want);
  EXPECT_EQ(beforeMetrics, 250u);
  EXPECT_LT(messages, 100);  // batched: far fewer messages than entries

  got.clear();
  messages = 0;
  beforeMetrics = 0;
  readAll(single, &got, &messages, &beforeMetrics);
  EXPECT_EQ(got, want);
  EXPECT_EQ(beforeMetrics, 250u);
  EXPECT_EQ(messages, 501);  // one message each
}

// A browser that falls behind stays connected: it misses entries while its
// queue is full, learns how many in their place, and then gets the rest.
TEST(LiveFeed, FallingBehindSkipsAndSaysHowMany) {
  LiveFeed::Limits limits;
  limits.maxMessages = 64;
  FeedServer s(limits);
  Browser slow(s.port, "", 16 * 1024);
  ASSERT_FALSE(slow.handshakeError) << slow.handshakeError.message();
  ASSERT_TRUE(s.WaitForClients(1));

  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> got;  // guarded by mu
  bool reading = false;          // guarded by mu
  std::thread reader([&] {
    {
      std::unique_lock<std::mutex> lock(mu);
      changed.wait(lock, [&] { return reading; });
    }
    for (;;) {
      std::string m = slow.Read();
      std::lock_guard<std::mutex> lock(mu);
      got.push_back(m);
      changed.notify_all();
      if (m.find(R"("tag":"end")") != std::string::npos || m.rfind("<error", 0) == 0) return;
    }
  });

  // Far more than the kernel's buffers and the queue hold, while the
  // browser reads nothing.
  constexpr int kSent = 3000;
  LogEntry e;
  e.Message = std::string(2000, 'x');
  for (int i = 0; i < kSent; ++i) {
    e.Tag = std::to_string(i);
    BroadcastLog(s.feed, e);
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    reading = true;
    changed.notify_all();
    // Once it has read everything and been told what it missed, the
    // browser is taken up again. A count from an earlier spell can arrive
    // while later ones are still queued, so wait for the feed to go quiet.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const size_t before = got.size();
      bool more = changed.wait_for(lock, std::chrono::milliseconds(300),
                                   [&] { return got.size() != before; });
      if (!more && !got.empty() && got.back().find(R"("type":"skipped")") != std::string::npos) {
        break;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never told what it missed";
    }
  }
  e.Tag = "end";
  BroadcastLog(s.feed, e);
  reader.join();

  int delivered = 0, skipped = 0, last = -1;
  bool inOrder = true;
  for (const std::string& m : got) {
    boost::json::value v = boost::json::parse(m);
    const std::string type(v.at("type").as_string());
    if (type == "skipped") {
      skipped += static_cast<int>(v.at("data").at("count").as_int64());
    } else if (type == "log") {
      std::string tag(v.at("data").at("tag").as_string());
      if (tag == "end") continue;
      inOrder = inOrder && std::stoi(tag) > last;
      last = std::stoi(tag);
      ++delivered;
    }
  }
  EXPECT_TRUE(inOrder);
  EXPECT_GT(skipped, 0);
  EXPECT_GT(delivered, 0);
  EXPECT_EQ(delivered + skipped, kSent);
  EXPECT_NE(got.back().find(R"("tag":"end")"), std::string::npos);
  EXPECT_EQ(s.feed.ClientCount(), 1u);
  EXPECT_TRUE(s.Logs().empty());
}

}  // namespace
}  // namespace orvanta::web
