#include "syslog/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace orvanta::syslog {

namespace {

// OpenSSL's queued errors as one text, oldest first; the queue is emptied.
std::string openSslErrors() {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? "unknown error" : text;
}

}  // namespace

StatusOr<std::unique_ptr<TlsContext>> TlsContext::Create(const std::string& certFile,
                                                         const std::string& keyFile,
                                                         const std::string& caFile) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return Status::Internal("TLS: " + openSslErrors());
  auto fail = [ctx](const std::string& what) {
    std::string text = "TLS: " + what + ": " + openSslErrors();
    SSL_CTX_free(ctx);
    return Status::InvalidArgument(text);
  };
  // RFC 5425 asks for TLS 1.2 at least; older versions are refused.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  // Syslog senders do not resume sessions; without tickets the handshake
  // ends with the server's last flight.
  SSL_CTX_set_num_tickets(ctx, 0);
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
    return fail("certificate \"" + certFile + "\"");
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    return fail("key \"" + keyFile + "\"");
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    return fail("key \"" + keyFile + "\" does not match certificate \"" + certFile + "\"");
  }
  const bool verifyClients = !caFile.empty();
  if (verifyClients) {
    if (SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1) {
      return fail("CA \"" + caFile + "\"");
    }
    // Tell clients which CAs are accepted, and refuse those without a
    // certificate that chains to one of them.
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(caFile.c_str());
    if (names != nullptr) SSL_CTX_set_client_CA_list(ctx, names);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  return std::unique_ptr<TlsContext>(new TlsContext(ctx, verifyClients));
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

TlsSession::TlsSession(const TlsContext& context, int fd) : ssl_(SSL_new(context.get())), fd_(fd) {
  // OpenSSL writes to the socket with write(), which raises SIGPIPE when the
  // peer has gone (an alert after a failed handshake); that must end the
  // connection, not the process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  if (ssl_ != nullptr) SSL_set_fd(ssl_, fd);
}

TlsSession::~TlsSession() {
  if (ssl_ != nullptr) SSL_free(ssl_);
}

TlsSession::Step TlsSession::Accept(std::string* error) {
  if (ssl_ == nullptr) {
    *error = openSslErrors();
    return Step::kFailed;
  }
  ERR_clear_error();
  errno = 0;
  int r = SSL_accept(ssl_);
  if (r == 1) return Step::kDone;
  int err = SSL_get_error(ssl_, r);
  if (err == SSL_ERROR_WANT_READ) return Step::kWantRead;
  if (err == SSL_ERROR_WANT_WRITE) return Step::kWantWrite;
  // Closed before sending a byte: a port check, or a sender giving up.
  if (BIO_number_read(SSL_get_rbio(ssl_)) == 0 && (errno == 0 || err != SSL_ERROR_SYSCALL)) {
    ERR_clear_error();
    return Step::kClosed;
  }
  if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    *error = errno != 0 ? std::strerror(errno) : "connection closed";
    return Step::kFailed;
  }
  long verify = SSL_get_verify_result(ssl_);
  *error = openSslErrors();
  if (verify != X509_V_OK)
    *error += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
  return Step::kFailed;
}

Status TlsSession::Handshake(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string error;
  while (true) {
    Step step = Accept(&error);
    if (step == Step::kDone) return Status();
    if (step == Step::kFailed) return Status::Unavailable(error);
    if (step == Step::kClosed) return Status::Unavailable("connection closed");
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Status::Unavailable("handshake timed out");
    pollfd p{fd_, static_cast<short>(step == Step::kWantRead ? POLLIN : POLLOUT), 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
}

ssize_t TlsSession::Read(char* buf, size_t len) {
  wantsWrite_ = false;
  size_t n = 0;
  ERR_clear_error();
  if (SSL_read_ex(ssl_, buf, len, &n) == 1) return static_cast<ssize_t>(n);
  switch (SSL_get_error(ssl_, 0)) {
    case SSL_ERROR_WANT_READ:
      return kWouldBlock;
    case SSL_ERROR_WANT_WRITE:  // a key update's reply waits for room
      wantsWrite_ = true;
      return kWouldBlock;
    case SSL_ERROR_ZERO_RETURN:  // close_notify
      return 0;
    case SSL_ERROR_SYSCALL:
      // A peer that closes the socket without close_notify: the stream ended.
      return ERR_peek_error() == 0 ? 0 : -1;
    case SSL_ERROR_SSL:
      return ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING ? 0 : -1;
    default:
      return -1;
  }
}

bool TlsSession::HasPending() const { return SSL_has_pending(ssl_) == 1; }

std::string TlsSession::PeerName() const {
  X509* cert = SSL_get1_peer_certificate(ssl_);
  if (cert == nullptr) return "";
  char cn[256] = "";
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  X509_free(cert);
  return cn;
}

bool HandshakeLog::ShouldLog(std::string_view peer, Clock::time_point now, uint64_t* suppressed) {
  MutexLock lock(&mu_);
  auto it = peers_.find(std::string(peer));
  if (it != peers_.end()) {
    if (now - it->second.loggedAt < interval_) {
      it->second.suppressed++;
      return false;
    }
    *suppressed = it->second.suppressed;
    it->second = {now, 0};
    return true;
  }
  if (peers_.size() >= maxPeers_) {
    // Peers last logged more than an interval ago would be logged anyway.
    std::erase_if(peers_, [&](const auto& p) { return now - p.second.loggedAt >= interval_; });
    if (peers_.size() >= maxPeers_) peers_.clear();
  }
  peers_.emplace(std::string(peer), Peer{now, 0});
  *suppressed = 0;
  return true;
}

}  // namespace orvanta::syslog
