#include "syslog/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>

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

void setTimeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

StatusOr<std::unique_ptr<TlsContext>> TlsContext::Create(const std::string& certFile,
                                                         const std::string& keyFile,
                                                         const std::string& caFile) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return Status::Error("TLS: " + openSslErrors());
  auto fail = [ctx](const std::string& what) {
    std::string text = "TLS: " + what + ": " + openSslErrors();
    SSL_CTX_free(ctx);
    return Status::Error(text);
  };
  // RFC 5425 asks for TLS 1.2 at least; older versions are refused.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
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

Status TlsSession::Handshake(std::chrono::milliseconds timeout) {
  if (ssl_ == nullptr) return Status::Error(openSslErrors());
  ERR_clear_error();
  setTimeouts(fd_, timeout);
  int r = SSL_accept(ssl_);
  if (r != 1) {
    int err = SSL_get_error(ssl_, r);
    if (err == SSL_ERROR_SYSCALL || err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Status::Error("handshake timed out");
      if (ERR_peek_error() == 0) {
        return Status::Error(errno != 0 ? std::strerror(errno) : "connection closed");
      }
    }
    long verify = SSL_get_verify_result(ssl_);
    std::string text = openSslErrors();
    if (verify != X509_V_OK)
      text += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
    return Status::Error(text);
  }
  setTimeouts(fd_, std::chrono::milliseconds(0));
  return Status();
}

ssize_t TlsSession::Read(char* buf, size_t len) {
  size_t n = 0;
  ERR_clear_error();
  if (SSL_read_ex(ssl_, buf, len, &n) == 1) return static_cast<ssize_t>(n);
  int err = SSL_get_error(ssl_, 0);
  if (err == SSL_ERROR_ZERO_RETURN) return 0;  // close_notify
  // A peer that closes the socket without close_notify: the stream ended.
  if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return 0;
  if (err == SSL_ERROR_SSL &&
      ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    return 0;
  }
  return -1;
}

std::string TlsSession::PeerName() const {
  X509* cert = SSL_get1_peer_certificate(ssl_);
  if (cert == nullptr) return "";
  char cn[256] = "";
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  X509_free(cert);
  return cn;
}

bool HandshakeLog::ShouldLog(std::string_view peer, Clock::time_point now, uint64_t* suppressed) {
  std::lock_guard<std::mutex> lock(mu_);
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
