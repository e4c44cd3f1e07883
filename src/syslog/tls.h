// Syslog over TLS (RFC 5425): the server's TLS context and one TLS session
// per accepted connection, on OpenSSL.
//
// The context holds the server's certificate chain and key and, when a CA
// file is given, requires every client to present a certificate that chains
// to it. A session runs the handshake on an accepted socket within a time
// bound, then reads decrypted bytes, which the receiver frames as on plain
// TCP (octet-counted, as RFC 5425 asks, or line-framed).
//
// A failed handshake closes that connection only. HandshakeLog says when
// one may be logged: at most once a minute per peer address.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/mutex.h"
#include "common/status.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace orvanta::syslog {

class TlsContext {
 public:
  // Loads the PEM certificate chain and private key (which must match) and,
  // when `caFile` is not empty, the CAs that client certificates must chain
  // to. The error names the file and OpenSSL's reason.
  static StatusOr<std::unique_ptr<TlsContext>> Create(const std::string& certFile,
                                                      const std::string& keyFile,
                                                      const std::string& caFile);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* get() const { return ctx_; }
  bool requiresClientCertificate() const { return verifyClients_; }

 private:
  TlsContext(SSL_CTX* ctx, bool verifyClients) : ctx_(ctx), verifyClients_(verifyClients) {}
  SSL_CTX* const ctx_;
  const bool verifyClients_;
};

// One connection's TLS session on a non-blocking socket, driven by the
// caller's event loop. Borrows `fd` (the caller closes it) and the context,
// which must outlive the session. Used by one thread, on which the
// constructor blocks SIGPIPE for good (a peer that went away is an error of
// its connection only).
class TlsSession {
 public:
  // What a step needs next: nothing, the socket readable, or writable; or
  // the handshake failed, or the peer closed without a word (a port check).
  enum class Step { kDone, kWantRead, kWantWrite, kFailed, kClosed };
  static constexpr ssize_t kWouldBlock = -2;

  TlsSession(const TlsContext& context, int fd);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Advances the server side of the handshake as far as the socket allows.
  // On kFailed, `*error` says why.
  Step Accept(std::string* error);

  // Runs Accept, waiting for the socket, until the handshake is done, fails,
  // or `timeout` passes ("handshake timed out").
  Status Handshake(std::chrono::milliseconds timeout);

  // Up to `len` decrypted bytes: > 0 bytes read, 0 when the peer closed
  // (with or without close_notify), kWouldBlock when nothing is there yet
  // (wantsWrite() then says whether it waits for the socket to be
  // writable), -1 on an error.
  ssize_t Read(char* buf, size_t len);
  bool wantsWrite() const { return wantsWrite_; }
  // Decrypted or undecrypted bytes held inside the session: read again
  // before waiting on the socket.
  bool HasPending() const;

  // The subject's common name of the client certificate; empty without one.
  std::string PeerName() const;

 private:
  SSL* ssl_;
  const int fd_;
  bool wantsWrite_ = false;
};

// Decides which failed handshakes are logged: the first from each peer
// address, then at most one a minute per address. Remembers at most
// `maxPeers` addresses (the oldest are forgotten first), so a scan from many
// addresses cannot grow it without bound. Thread-safe.
class HandshakeLog {
 public:
  using Clock = std::chrono::steady_clock;
  explicit HandshakeLog(Clock::duration interval = std::chrono::minutes(1), size_t maxPeers = 4096)
      : interval_(interval), maxPeers_(maxPeers) {}

  // True when a failure from `peer` at `now` should be logged; counts it.
  // The count of failures not logged since the last line from that peer is
  // left in `*suppressed`.
  bool ShouldLog(std::string_view peer, Clock::time_point now, uint64_t* suppressed);

 private:
  struct Peer {
    Clock::time_point loggedAt;
    uint64_t suppressed = 0;
  };
  const Clock::duration interval_;
  const size_t maxPeers_;
  Mutex mu_;
  std::unordered_map<std::string, Peer> peers_ GUARDED_BY(mu_);
};

}  // namespace orvanta::syslog
