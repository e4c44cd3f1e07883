// The listeners of a SYSLOG_LISTEN list on loopback: IPv6 and dual-stack
// senders, syslog over TLS, failed handshakes; and the intake serving
// several listeners at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/logger.h"
#include "common/mutex.h"
#include "config/config.h"
#include "storage/toon_storage.h"
#include "support/test_pki.h"
#include "support/test_support.h"
#include "syslog/receiver.h"
#include "syslog/server.h"

namespace orvanta::syslog {
namespace {

using orvanta::testing::TempDir;
using orvanta::testing::TlsClient;
using orvanta::testing::WaitFor;

// A connected TCP socket to `host` (IPv4 or IPv6 text) and `port`; -1 on
// failure.
int Connect(const std::string& host, uint16_t port) {
  // A colon appears only in IPv6 text, so it selects the family; sockaddr_storage holds either
  // layout and len records which one was filled.
  const bool v6 = host.find(':') != std::string::npos;
  sockaddr_storage addr{};
  socklen_t len;
  if (v6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(addr);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
    len = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(addr);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    len = sizeof a;
  }
  int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One connection per call, closed after the send, so each message arrives as a whole sender
// session.
bool SendTcp(const std::string& host, uint16_t port, std::string_view data) {
  int fd = Connect(host, port);
  bool ok = fd >= 0 && orvanta::testing::SendAll(fd, data);
  if (fd >= 0) ::close(fd);
  return ok;
}

// Parses a one-entry SYSLOG_LISTEN string; on a parse error it records a test failure and returns
// a default-constructed address.
config::ListenAddress Address(const std::string& entry) {
  auto list = config::ParseListenList(entry);
  EXPECT_TRUE(list.ok()) << list.message();
  return list.ok() ? (*list)[0] : config::ListenAddress{};
}

// One listener whose messages are kept.
struct Listener {
  Mutex mu;
  std::vector<SyslogParts> got GUARDED_BY(mu);
  std::unique_ptr<Receiver> receiver;

  // Creates and starts a Receiver for the entry; on any failure receiver stays null, which each
  // test asserts against before use. The callback receives batches of parsed messages and appends
  // them under mu.
  Listener(const std::string& entry, Receiver::Options options = {}) {
    auto r = Receiver::Create(Address(entry), options);
    EXPECT_TRUE(r.ok()) << r.message();
    if (!r.ok()) return;
    receiver = std::move(r).value();
    Status s = receiver->Start([this](std::span<SyslogParts> messages) {
      MutexLock lock(&mu);
      got.insert(got.end(), messages.begin(), messages.end());
    });
    EXPECT_TRUE(s.ok()) << s.message();
  }
  // Stopping here, before mu and got are destroyed, keeps the callback, which captures this, from
  // touching freed members.
  ~Listener() {
    if (receiver) receiver->Stop();
  }
  std::vector<SyslogParts> Got() {
    MutexLock lock(&mu);
    return got;
  }
  bool WaitCount(size_t n) {
    return WaitFor([&] { return Got().size() >= n; });
  }
};

TEST(ListenersTest, Ipv6AndDualStackSenders) {
  struct Case {
    std::string entry;
    std::string from;  // the address the sender uses
    std::string client, hostname;
  } cases[] = {
      {"tcp://[::1]:0", "::1", "[::1]:", "::1"},
      {"tcp://[::]:0", "127.0.0.1", "127.0.0.1:", "127.0.0.1"},  // IPv4 on the wildcard
      {"udp://[::]:0", "127.0.0.1", "127.0.0.1:", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    Listener l(c.entry);
    ASSERT_NE(l.receiver, nullptr);
    const std::string text = "<13>no header from " + c.from + "\n";
    if (c.entry.starts_with("udp")) {
      orvanta::testing::SendUdp(l.receiver->port(), text);
    } else {
      ASSERT_TRUE(SendTcp(c.from, l.receiver->port(), text));
    }
    ASSERT_TRUE(l.WaitCount(1));
    SyslogParts p = l.Got()[0];
    // client holds the address followed by the sender's ephemeral port, so only the prefix up to
    // the colon is compared; an IPv4 sender on the [::] wildcard is reported in plain IPv4 form.
    EXPECT_EQ(p.client.substr(0, c.client.size()), c.client) << p.client;
    // The messages carry no header, so the expected hostname is the sender's address.
    EXPECT_EQ(p.hostname, c.hostname);
    EXPECT_EQ(l.receiver->Received(), 1u);
  }
}

class TlsListenerTest : public ::testing::Test {
 protected:
  // dir_ is declared before pki_, so the directory already exists when its path is handed to
  // MakeTestPki.
  TlsListenerTest() : pki_(orvanta::testing::MakeTestPki(dir_.path())) {}

  // Builds the server's TLS context from the test certificate and key with the given CA file; null
  // after recording a failure.
  std::unique_ptr<TlsContext> Context(const std::string& ca) {
    auto c = TlsContext::Create(pki_.serverCert, pki_.serverKey, ca);
    EXPECT_TRUE(c.ok()) << c.message();
    return c.ok() ? std::move(c).value() : nullptr;
  }

  TempDir dir_;
  orvanta::testing::TestPki pki_;
};

TEST_F(TlsListenerTest, FramesOverTlsCarryTheClientsName) {
  auto context = Context(pki_.caCert);
  Receiver::Options options;
  // The receiver is given only a pointer to the context; context is declared before l, so it is
  // destroyed after the listener stops.
  options.tls = context.get();
  Listener l("tls://127.0.0.1:0", options);
  ASSERT_NE(l.receiver, nullptr);

  TlsClient client(Connect("127.0.0.1", l.receiver->port()), pki_.clientCert, pki_.clientKey);
  ASSERT_TRUE(client.Connect());
  // An octet-counted frame split over two writes, then enough frames in one
  // write to span several TLS records.
  ASSERT_TRUE(client.Write("27 <14>Oct 11 22:14:15 h t:"));
  // The count 27 covers the 24 bytes after the space in the first write plus the 3 bytes " xx", so
  // the frame is complete only after this second write.
  ASSERT_TRUE(client.Write(" xx"));
  std::string many;
  for (int i = 0; i < 2000; i++) {
    std::string frame = "<14>Oct 11 22:14:15 h t: message " + std::to_string(i);
    many += std::to_string(frame.size()) + " " + frame;
  }
  // Each frame is prefixed by its own byte length; all 2000 go out in one write.
  ASSERT_TRUE(client.Write(many));
  client.Shutdown();

  // 2001 is the split frame plus the 2000 that follow; got[2000] is the last, message 1999.
  ASSERT_TRUE(l.WaitCount(2001)) << l.Got().size();
  std::vector<SyslogParts> got = l.Got();
  EXPECT_EQ(got[0].content, "xx");
  EXPECT_EQ(got[2000].content, "message 1999");
  for (const SyslogParts& p : got) ASSERT_EQ(p.tlsPeer, "client-1");
  EXPECT_EQ(l.receiver->TlsFailures(), 0u);
}

TEST_F(TlsListenerTest, FailedHandshakesCloseOnlyTheirConnection) {
  Mutex logMu;
  std::vector<std::string> lines;
  // Captures log lines so the handshake-failure reports can be counted; the sink is reset before
  // lines and logMu go out of scope.
  SetLogSinkForTesting([&](std::string_view line) {
    MutexLock lock(&logMu);
    lines.emplace_back(line);
  });
  // No CA file: the good client below connects without a certificate and its handshake still
  // succeeds.
  auto context = Context("");
  Receiver::Options options;
  options.tls = context.get();
  // A 300 ms handshake limit lets the silent connection be closed well within the 5 s wait below.
  options.handshakeLimit = std::chrono::milliseconds(300);
  Listener l("tls://127.0.0.1:0", options);
  ASSERT_NE(l.receiver, nullptr);
  const uint16_t port = l.receiver->port();

  // A sender already in session before the failures.
  TlsClient good(Connect("127.0.0.1", port));
  ASSERT_TRUE(good.Connect());

  for (int i = 0; i < 2; i++) {  // plain text on the TLS port
    int fd = Connect("127.0.0.1", port);
    ASSERT_TRUE(orvanta::testing::SendAll(fd, "<14>Oct 11 22:14:15 h t: plain\n"));
    EXPECT_TRUE(orvanta::testing::WaitPeerClosed(fd, std::chrono::seconds(5)));
    ::close(fd);
  }
  int silent = Connect("127.0.0.1", port);  // never says a word
  EXPECT_TRUE(orvanta::testing::WaitPeerClosed(silent, std::chrono::seconds(5)));
  ::close(silent);
  ::close(Connect("127.0.0.1", port));  // a port check: not a failure

  ASSERT_TRUE(good.Write("5 still"));
  ASSERT_TRUE(l.WaitCount(1));
  EXPECT_EQ(l.Got()[0].content, "still");
  // Three failures: the two plain-text connections and the silent one; the connection closed at
  // once without a byte counts for none.
  EXPECT_TRUE(WaitFor([&] { return l.receiver->TlsFailures() == 3; }, std::chrono::seconds(3)))
      << l.receiver->TlsFailures();
  SetLogSinkForTesting(nullptr);

  size_t logged = 0;
  for (const std::string& line : lines) {
    if (line.find("TLS handshake failed from 127.0.0.1: ") != std::string::npos) logged++;
  }
  EXPECT_EQ(logged, 1u) << "failures from one host are logged once a minute";
}

// The intake with a SYSLOG_LISTEN list.
class ServerListenTest : public ::testing::Test {
 protected:
  // Starts a Server for the given SYSLOG_LISTEN list and returns it even when Start fails, so
  // tests can check that no port was left open. Forwarded entries are recorded as the listener's
  // name, a space, and the message.
  std::unique_ptr<Server> Start(const std::string& list, Status* status) {
    config_.SyslogListen = list;
    auto server = std::make_unique<Server>(config_, nullptr, nullptr);
    server->SetOnForward([this](const LogEntry& e, std::string_view, std::string_view listener) {
      MutexLock lock(&mu_);
      forwarded_.push_back(std::string(listener) + " " + e.Message);
    });
    *status = server->Start();
    return server;
  }
  std::vector<std::string> Forwarded() {
    MutexLock lock(&mu_);
    return forwarded_;
  }

  config::Config config_;
  Mutex mu_;
  std::vector<std::string> forwarded_ GUARDED_BY(mu_);
};

TEST_F(ServerListenTest, StartErrorsNameTheEntry) {
  TempDir dir;
  testing::WriteFile(dir.File("not.pem"), "not a certificate");
  struct Case {
    std::string list, cert, error;
  } cases[] = {
      {"udp://127.0.0.1:0,bogus", "",
       "SYSLOG_LISTEN entry \"bogus\": the scheme must be udp://, tcp:// or tls://"},
      {"tls://127.0.0.1:0", "",
       "SYSLOG_LISTEN entry \"tls://127.0.0.1:0\": SYSLOG_TLS_CERT and SYSLOG_TLS_KEY must name "
       "the certificate and its key"},
      {"tls://127.0.0.1:0", dir.File("not.pem"), "TLS: certificate \"" + dir.File("not.pem")},
      {"tcp://192.0.2.1:0", "", "listen tcp://192.0.2.1:0: bind: Cannot assign requested address"},
  };
  for (const Case& c : cases) {
    config_.SyslogTlsCert = c.cert;
    config_.SyslogTlsKey = c.cert;
    Status s;
    auto server = Start(c.list, &s);
    EXPECT_EQ(s.message().substr(0, c.error.size()), c.error) << s.message();
    EXPECT_EQ(server->ports().size(), 0u) << "a listener was left open";
  }
}

TEST_F(ServerListenTest, EveryListenerFeedsTheIntakeUnderItsName) {
  // Both wildcards on one port: the IPv6 one then takes IPv6 only.
  const uint16_t shared = orvanta::testing::FreePort();
  const std::string v4 = "tcp://0.0.0.0:" + std::to_string(shared);
  const std::string v6 = "tcp://[::]:" + std::to_string(shared);
  Status s;
  // The test takes ports in list order, so ports[0] is the UDP listener.
  auto server = Start("udp://127.0.0.1:0," + v4 + "," + v6, &s);
  ASSERT_TRUE(s.ok()) << s.message();
  std::vector<uint16_t> ports = server->ports();
  ASSERT_EQ(ports.size(), 3u);

  orvanta::testing::SendUdp(ports[0], "<13>Oct 11 22:14:15 h t: one");
  ASSERT_TRUE(WaitFor([&] { return Forwarded().size() == 1; }));
  ASSERT_TRUE(SendTcp("127.0.0.1", shared, "<13>Oct 11 22:14:15 h t: two\n"));
  ASSERT_TRUE(WaitFor([&] { return Forwarded().size() == 2; }));
  ASSERT_TRUE(SendTcp("::1", shared, "<13>Oct 11 22:14:15 h t: three\n"));
  ASSERT_TRUE(WaitFor([&] { return Forwarded().size() == 3; }));
  // Listener names appear exactly as written in the list, including port 0 for the UDP entry.
  EXPECT_EQ(Forwarded(),
            (std::vector<std::string>{"udp://127.0.0.1:0 one", v4 + " two", v6 + " three"}));

  // The metrics text has one received-message counter per listener, labelled with that name, each
  // at 1.
  std::string metrics;
  PromWriter w(&metrics);
  server->WriteMetrics(w);
  for (const std::string& name : {std::string("udp://127.0.0.1:0"), v4, v6}) {
    EXPECT_NE(metrics.find("orvanta_syslog_messages_received_total{listener=\"" + name + "\"} 1\n"),
              std::string::npos)
        << name << "\n"
        << metrics;
  }
  EXPECT_EQ(server->Unhealthy(), "");
  server->Stop();
}

// Unhealthy gives a reason text before Start, an empty string after it, and a reason again once
// the storage's journal writer stops.
TEST(ServerHealthTest, JournalWriterAndListeners) {
  TempDir dir;
  config::Config config;
  config.SyslogListen = "udp://127.0.0.1:0";
  auto storage = std::make_unique<storage::ToonStorage>(dir.File("logs.log"));
  auto server = std::make_unique<Server>(config, storage.get(), nullptr);
  EXPECT_EQ(server->Unhealthy(), "syslog intake not started");
  ASSERT_TRUE(server->Start().ok());
  EXPECT_EQ(server->Unhealthy(), "");
  storage->StopJournal();
  EXPECT_EQ(server->Unhealthy(), "journal writer stopped");
  server->Stop();
}

}  // namespace
}  // namespace orvanta::syslog
