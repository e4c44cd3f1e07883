// Load test of the live feed: the collector's intake, journal and web server
// composed in-process as start-up composes them, fed over TCP syslog on
// loopback, with live-feed browsers played by raw WebSocket clients.
//
//   feed_load [seconds] [rate] [clients] [syslog|direct]
//
// "direct" leaves the syslog listener out of part 1: a thread hands the
// entries to the per-entry callback at the rate, as the intake loop would.
//
// 1. `clients` browsers (default 100) that read, `rate` messages per second
//    (default 20,000) for `seconds` (default 10): every entry must reach
//    every browser, and the journal must hold every entry.
// 2. The intake's top rate with no browser, then with one browser that
//    never reads: the second must stay within 10% of the first.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "common/logger.h"
#include "config/config.h"
#include "storage/toon_storage.h"
#include "syslog/server.h"
#include "telegram/notifier.h"
#include "web/web_server.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

uint16_t freePort() {
  asio::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// The collector: storage, notifier (pointed at a closed loopback port), the
// intake with the web server's BroadcastLog as its per-entry callback.
struct Collector {
  explicit Collector(const std::string& dir) {
    config.SyslogProtocol = "tcp";
    config.SyslogPort = std::to_string(freePort());
    config.WebPort = std::to_string(freePort());
    config.LogFile = dir + "/logs.log";
    storage = std::make_unique<orvanta::storage::ToonStorage>(config.LogFile);
    notifier = std::make_unique<orvanta::telegram::Notifier>("http://127.0.0.1:9");
    web = std::make_unique<orvanta::web::WebServer>(config, storage.get(), notifier.get());
    intake = std::make_unique<orvanta::syslog::Server>(config, storage.get(), notifier.get());
    intake->SetOnLog([this](const orvanta::LogEntry& e) { OnLog(e); });
    if (orvanta::Status s = intake->Start(); !s.ok()) {
      std::fprintf(stderr, "intake: %s\n", s.message().c_str());
      std::exit(1);
    }
    serving = std::thread([this] {
      orvanta::Status s = web->Start();  // returns once stopped
      if (!s.ok()) {
        std::fprintf(stderr, "web: %s\n", s.message().c_str());
        std::exit(1);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  // What start-up installs as the intake's per-entry callback.
  void OnLog(const orvanta::LogEntry& e) {
    web->BroadcastLogs({&e, 1});
    entries.fetch_add(1, std::memory_order_relaxed);
  }

  ~Collector() {
    intake->Stop();
    web->Stop();
    serving.join();
  }

  orvanta::config::Config config;
  std::unique_ptr<orvanta::storage::ToonStorage> storage;
  std::unique_ptr<orvanta::telegram::Notifier> notifier;
  std::unique_ptr<orvanta::web::WebServer> web;
  std::unique_ptr<orvanta::syslog::Server> intake;
  std::atomic<uint64_t> entries{0};  // entries that passed the intake loop
  std::thread serving;
};

// One browser: handshake, then counts the log messages in the frames it
// reads (server frames are unmasked: 2, 4 or 10 header bytes).
class Browser : public std::enable_shared_from_this<Browser> {
 public:
  Browser(asio::io_context& ioc, uint16_t port, bool reads) : socket_(ioc), reads_(reads) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    std::string req = fmt::format(
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
        port);
    asio::write(socket_, asio::buffer(req));
    asio::streambuf head;
    size_t n = asio::read_until(socket_, head, "\r\n\r\n");
    std::string text(asio::buffers_begin(head.data()), asio::buffers_begin(head.data()) + n);
    if (text.rfind("HTTP/1.1 101", 0) != 0) {
      std::fprintf(stderr, "handshake refused: %s\n", text.c_str());
      std::exit(1);
    }
    pending_.assign(asio::buffers_begin(head.data()) + n, asio::buffers_end(head.data()));
  }

  void Start() {
    if (reads_) read();
  }
  uint64_t logs() const { return logs_.load(std::memory_order_relaxed); }
  void Close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  void read() {
    socket_.async_read_some(asio::buffer(buf_),
                            [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                              if (ec) return;
                              self->pending_.append(self->buf_.data(), n);
                              self->parse();
                              self->read();
                            });
  }

  void parse() {
    size_t pos = 0;
    while (pending_.size() - pos >= 2) {
      auto b = [&](size_t i) { return static_cast<uint8_t>(pending_[pos + i]); };
      uint64_t len = b(1) & 0x7F;
      size_t header = 2;
      if (len == 126) {
        if (pending_.size() - pos < 4) break;
        len = (uint64_t{b(2)} << 8) | b(3);
        header = 4;
      } else if (len == 127) {
        if (pending_.size() - pos < 10) break;
        len = 0;
        for (size_t i = 2; i < 10; ++i) len = (len << 8) | b(i);
        header = 10;
      }
      if (pending_.size() - pos < header + len) break;
      static constexpr std::string_view kLogEnd = "\"type\":\"log\"}\n";
      std::string_view payload(pending_.data() + pos + header, len);
      if (payload.size() >= kLogEnd.size() &&
          payload.substr(payload.size() - kLogEnd.size()) == kLogEnd) {
        logs_.fetch_add(1, std::memory_order_relaxed);
      }
      pos += header + len;
    }
    pending_.erase(0, pos);
  }

  tcp::socket socket_;
  bool reads_;
  std::array<char, 64 * 1024> buf_;
  std::string pending_;
  std::atomic<uint64_t> logs_{0};
};

std::string message(uint64_t i) {
  return fmt::format(
      "<13>Mar  1 08:15:30 core-sw1 sshd[411]: Failed password for invalid user "
      "admin from 203.0.113.7 port 52144 ssh2 seq={}\n",
      i);
}

// Sends `count` messages over one TCP connection, `rate` per second (0: as
// fast as the socket takes them).
void sendSyslog(uint16_t port, uint64_t first, uint64_t count, uint64_t rate) {
  asio::io_context ioc;
  tcp::socket s(ioc);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  constexpr uint64_t kBatch = 100;
  auto start = Clock::now();
  for (uint64_t sent = 0; sent < count;) {
    std::string batch;
    for (uint64_t i = 0; i < kBatch && sent < count; ++i, ++sent) batch += message(first + sent);
    asio::write(s, asio::buffer(batch));
    if (rate > 0) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(sent * 1000000 / rate));
    }
  }
}

size_t journalLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  size_t lines = 0;
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) lines += buf[i] == '\n';
  }
  return lines;
}

template <typename F>
bool waitUntil(F done, std::chrono::seconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// When the feed last logged a dropped connection, on the steady clock.
std::atomic<Clock::rep> lastDrop{0};

// The intake's rate while `count` messages are pushed as fast as possible;
// `*dropMs` is how long after the start a browser was dropped, or -1.
double intakeRate(Collector& c, uint64_t count, double* dropMs) {
  lastDrop = 0;
  uint64_t before = c.entries.load();
  std::thread sender(
      [&] { sendSyslog(static_cast<uint16_t>(std::stoi(c.config.SyslogPort)), 0, count, 0); });
  waitUntil([&] { return c.entries.load() > before; }, std::chrono::seconds(10));
  auto start = Clock::now();
  uint64_t startCount = c.entries.load();
  waitUntil([&] { return c.entries.load() >= before + count; }, std::chrono::seconds(120));
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  sender.join();
  Clock::rep drop = lastDrop.load();
  *dropMs = drop == 0 ? -1 : (drop - start.time_since_epoch().count()) / 1e6;
  return static_cast<double>(c.entries.load() - startCount) / secs;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seconds = argc > 1 ? std::stoull(argv[1]) : 10;
  uint64_t rate = argc > 2 ? std::stoull(argv[2]) : 20000;
  size_t clients = argc > 3 ? std::stoull(argv[3]) : 100;
  bool direct = argc > 4 && std::string(argv[4]) == "direct";

  char dirTemplate[] = "/tmp/feed_load_XXXXXX";
  std::string dir = mkdtemp(dirTemplate);
  Collector c(dir);
  uint16_t webPort = static_cast<uint16_t>(std::stoi(c.config.WebPort));
  uint16_t syslogPort = static_cast<uint16_t>(std::stoi(c.config.SyslogPort));

  // 1. Readers keep up with the rate.
  asio::io_context ioc;
  std::vector<std::shared_ptr<Browser>> browsers;
  for (size_t i = 0; i < clients; ++i)
    browsers.push_back(std::make_shared<Browser>(ioc, webPort, true));
  for (auto& b : browsers) b->Start();
  std::thread clientThread([&] { ioc.run(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // registration

  uint64_t total = seconds * rate;
  auto start = Clock::now();
  if (direct) {
    orvanta::LogEntry e{"", "2025-03-01T08:15:30Z", 1, 5, "core-sw1", "sshd", ""};
    for (uint64_t i = 0; i < total; ++i) {
      std::string m = message(i);
      e.Message = m.substr(m.find("Failed"));
      c.storage->Save(e);  // as the intake loop does before the callback
      c.OnLog(e);
      if (i % 100 == 99)
        std::this_thread::sleep_until(start + std::chrono::microseconds((i + 1) * 1000000 / rate));
    }
  } else {
    sendSyslog(syslogPort, 0, total, rate);
  }
  double sendSecs = std::chrono::duration<double>(Clock::now() - start).count();
  bool delivered = waitUntil(
      [&] {
        for (auto& b : browsers) {
          if (b->logs() < total) return false;
        }
        return true;
      },
      std::chrono::seconds(30));
  double deliverSecs = std::chrono::duration<double>(Clock::now() - start).count();
  uint64_t minLogs = total;
  for (auto& b : browsers) minLogs = std::min(minLogs, b->logs());
  bool journaled =
      waitUntil([&] { return journalLines(c.config.LogFile) >= total; }, std::chrono::seconds(10));
  size_t lines = journalLines(c.config.LogFile);
  std::printf(
      "readers: %zu browsers, %llu messages sent in %.2f s (%.0f/s); all delivered %s after "
      "%.2f s (fewest per browser %llu); journal %zu lines%s\n",
      clients, static_cast<unsigned long long>(total), sendSecs, total / sendSecs,
      delivered ? "yes" : "NO", deliverSecs, static_cast<unsigned long long>(minLogs), lines,
      journaled ? "" : " (MISSING ENTRIES)");
  ioc.stop();
  clientThread.join();
  for (auto& b : browsers) b->Close();
  browsers.clear();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the server drops them

  // 2. The intake's top rate without and with a browser that never reads,
  // measured in turns; the medians are compared.
  orvanta::SetLogSinkForTesting([](std::string_view line) {
    if (line.find("Websocket error") != std::string_view::npos) {
      lastDrop = Clock::now().time_since_epoch().count();
    }
  });
  constexpr uint64_t kBurst = 2000000;
  constexpr int kRounds = 5;
  std::vector<double> alone, withStuck, dropped;
  asio::io_context stuckIoc;
  for (int round = 0; round < kRounds; ++round) {
    double dropMs = 0;
    alone.push_back(intakeRate(c, kBurst, &dropMs));
    auto stuck = std::make_shared<Browser>(stuckIoc, webPort, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    withStuck.push_back(intakeRate(c, kBurst, &dropMs));
    dropped.push_back(dropMs);
    stuck->Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::sort(alone.begin(), alone.end());
  std::sort(withStuck.begin(), withStuck.end());
  std::sort(dropped.begin(), dropped.end());
  double aloneMedian = alone[kRounds / 2], stuckMedian = withStuck[kRounds / 2];
  std::printf(
      "intake (medians of %d bursts of %llu): %.0f entries/s without browsers, %.0f entries/s "
      "with one that never reads (%.1f%%), which was dropped %.1f ms into the burst\n",
      kRounds, static_cast<unsigned long long>(kBurst), aloneMedian, stuckMedian,
      100.0 * stuckMedian / aloneMedian, dropped[kRounds / 2]);
  std::fflush(stdout);
  // The journal writer may still be busy in there; what it leaves is small.
  std::string rm = "rm -rf " + dir + " 2>/dev/null";
  (void)std::system(rm.c_str());
  std::_Exit(delivered && journaled && stuckMedian >= 0.9 * aloneMedian ? 0 : 1);
}
