/*
 * Tests the syslog TLS layer over Unix socket pairs. They cover building a TlsContext and its file
 * errors, a TlsSession handshake and read against a client on its own thread, handshake timeout
 * and plain-text refusal, and the per-peer HandshakeLog limit. Exchange drives one server session
 * per call, and the fixture makes a fresh PKI in a temporary directory.
 */
#include "syslog/tls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/test_pki.h"
#include "support/test_support.h"

namespace orvanta::syslog {
namespace {

using testing::TestPki;
using testing::TlsClient;

class TlsTest : public ::testing::Test {
 protected:
  // dir_ is declared before pki_, so it is constructed first and its path exists when MakeTestPki
  // writes into it.
  TlsTest() : pki_(testing::MakeTestPki(dir_.path())) {}

  std::unique_ptr<TlsContext> Context(bool requireClients) {
    // An empty CA path builds a context that asks no client certificate, as FramesArriveDecrypted
    // checks with requiresClientCertificate.
    auto c = TlsContext::Create(pki_.serverCert, pki_.serverKey, requireClients ? pki_.caCert : "");
    EXPECT_TRUE(c.ok()) << c.message();
    return c.ok() ? std::move(c).value() : nullptr;
  }

  // received and peer stay empty unless the handshake succeeded.
  struct Outcome {
    Status handshake;
    std::string received;
    std::string peer;
  };
  // One connection: the client (on its own thread) sends `data` with the
  // given certificate; the server handshakes and reads to the end.
  Outcome Exchange(const TlsContext& context, const std::string& cert, const std::string& key,
                   std::string_view data) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // With a non-blocking server end, Read can return a negative value other than -1 when no data
    // is ready yet; the loop then polls up to 5 s and reads again.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);  // as the receiver's sockets are
    std::thread client([&, fd = fds[1]] { TlsClient(fd, cert, key).Send(data); });
    Outcome out;
    {
      // The inner block destroys the session before its descriptor is closed below.
      TlsSession session(context, fds[0]);
      out.handshake = session.Handshake(std::chrono::seconds(5));
      if (out.handshake.ok()) {
        out.peer = session.PeerName();
        char buf[4096];
        ssize_t n;
        while ((n = session.Read(buf, sizeof buf)) != 0 && n != -1) {
          if (n > 0) {
            out.received.append(buf, n);
          } else {
            pollfd p{fds[0], POLLIN, 0};
            ::poll(&p, 1, 5000);
          }
        }
        // The loop stops on 0 (end of stream) or -1 (error); only 0 passes.
        EXPECT_EQ(n, 0) << "the stream did not end cleanly";
      }
    }
    ::close(fds[0]);
    // The client is joined only after the server end is closed, so a client left waiting after a
    // failed handshake sees the socket end.
    client.join();
    return out;
  }

  testing::TempDir dir_;
  TestPki pki_;
};

TEST_F(TlsTest, FramesArriveDecrypted) {
  auto context = Context(false);
  EXPECT_FALSE(context->requiresClientCertificate());
  // The bytes are passed through unparsed; "11 hello world" is an 11-byte frame, and the test only
  // checks they arrive unchanged.
  Outcome out = Exchange(*context, "", "", "11 hello world16 <14>second frame");
  ASSERT_TRUE(out.handshake.ok()) << out.handshake.message();
  EXPECT_EQ(out.received, "11 hello world16 <14>second frame");
  EXPECT_EQ(out.peer, "");
}

TEST_F(TlsTest, WithACaOnlyClientsItSignedGetIn) {
  auto context = Context(true);
  ASSERT_TRUE(context->requiresClientCertificate());
  Outcome signedClient = Exchange(*context, pki_.clientCert, pki_.clientKey, "5 hello");
  ASSERT_TRUE(signedClient.handshake.ok()) << signedClient.handshake.message();
  EXPECT_EQ(signedClient.received, "5 hello");
  EXPECT_EQ(signedClient.peer, "client-1");

  // A client without a certificate must fail when the context holds a CA.
  Outcome anonymous = Exchange(*context, "", "", "5 hello");
  EXPECT_FALSE(anonymous.handshake.ok());
  EXPECT_NE(anonymous.handshake.message().find("certificate"), std::string::npos)
      << anonymous.handshake.message();

  Outcome rogue = Exchange(*context, pki_.rogueCert, pki_.rogueKey, "5 hello");
  EXPECT_FALSE(rogue.handshake.ok());
  EXPECT_NE(rogue.handshake.message().find("certificate verify failed"), std::string::npos)
      << rogue.handshake.message();
}

TEST_F(TlsTest, SilentPeerTimesOutAndPlainTextIsRefused) {
  auto context = Context(false);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  {
    TlsSession session(*context, fds[0]);
    auto begin = std::chrono::steady_clock::now();
    // The client end never writes, so the handshake must give up after 200 ms, well under the 2 s
    // bound.
    Status s = session.Handshake(std::chrono::milliseconds(200));
    EXPECT_EQ(s.message(), "handshake timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
  }
  ::close(fds[0]);
  ::close(fds[1]);

  // A plain-text syslog sender on the TLS port.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  std::string plain = "<14>Jan  1 00:00:00 host tag: not encrypted\n";
  // The plain text is already waiting before the handshake starts, so the server's first read sees
  // non-TLS bytes.
  ASSERT_EQ(::write(fds[1], plain.data(), plain.size()), static_cast<ssize_t>(plain.size()));
  {
    TlsSession session(*context, fds[0]);
    EXPECT_FALSE(session.Handshake(std::chrono::seconds(2)).ok());
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(TlsTest, ContextErrorsNameTheFile) {
  struct Case {
    std::string cert, key, ca, opening, reason;
  } cases[] = {
      {dir_.File("none.pem"), pki_.serverKey, "", "TLS: certificate \"" + dir_.File("none.pem"),
       "No such file"},
      {pki_.serverCert, dir_.File("none.key"), "", "TLS: key \"" + dir_.File("none.key"),
       "No such file"},
      {pki_.serverCert, pki_.clientKey, "", "TLS: key \"" + pki_.clientKey, "mismatch"},
      {pki_.serverCert, pki_.serverKey, dir_.File("none-ca.pem"),
       "TLS: CA \"" + dir_.File("none-ca.pem"), "No such file"},
  };
  for (const Case& c : cases) {
    auto context = TlsContext::Create(c.cert, c.key, c.ca);
    ASSERT_FALSE(context.ok()) << c.opening;
    // Each message must begin with the kind of file and its quoted path, and contain the reason
    // somewhere after.
    EXPECT_EQ(context.message().substr(0, c.opening.size()), c.opening) << context.message();
    EXPECT_NE(context.message().find(c.reason), std::string::npos) << context.message();
  }
}

TEST(HandshakeLogTest, OncePerMinutePerPeer) {
  using Clock = HandshakeLog::Clock;
  using std::chrono::seconds;
  // One-minute window, table of two peers. Trace: .1 is logged at 0 and refused at 10 and 59; at
  // 60 the minute is over, so it is logged again with suppressed 2. .3 at 62 finds the table full
  // and clears it, so .2 at 63 starts fresh with 0.
  HandshakeLog log(std::chrono::minutes(1), 2);
  const Clock::time_point t0{};
  struct Step {
    const char* peer;
    int at;  // seconds after t0
    bool logged;
    uint64_t suppressed;  // when logged
  } steps[] = {
      {"192.0.2.1", 0, true, 0},  {"192.0.2.1", 10, false, 0}, {"192.0.2.1", 59, false, 0},
      {"192.0.2.2", 59, true, 0}, {"192.0.2.1", 60, true, 2},  {"192.0.2.1", 61, false, 0},
      {"192.0.2.3", 62, true, 0},  // a third peer: the table was full and forgot the others
      {"192.0.2.2", 63, true, 0},
  };
  for (const Step& s : steps) {
    // The sentinel 99 shows whether ShouldLog wrote the count; it is checked only when the entry
    // was logged.
    uint64_t suppressed = 99;
    bool logged = log.ShouldLog(s.peer, t0 + seconds(s.at), &suppressed);
    EXPECT_EQ(logged, s.logged) << s.peer << " at " << s.at;
    if (logged) {
      EXPECT_EQ(suppressed, s.suppressed) << s.peer << " at " << s.at;
    }
  }
}

}  // namespace
}  // namespace orvanta::syslog
