// A throw-away PKI for TLS tests, made with the openssl command: a CA, a
// server certificate for 127.0.0.1, ::1 and "localhost" signed by it, a
// client certificate "client-1" signed by it, and a self-signed "rogue"
// client certificate that chains to nothing.
#pragma once

#include <string>
#include <string_view>

struct ssl_ctx_st;
struct ssl_st;

namespace orvanta::testing {

struct TestPki {
  std::string caCert;
  std::string serverCert, serverKey;
  std::string clientCert, clientKey;
  std::string rogueCert, rogueKey;
};

// Writes the files into `dir`; fails the current test when openssl fails.
TestPki MakeTestPki(const std::string& dir);

// The client end of a TLS connection on a connected socket, which it owns,
// with an optional client certificate. It does not check the server's.
class TlsClient {
 public:
  TlsClient(int fd, const std::string& cert = "", const std::string& key = "");
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  bool Connect();
  bool Write(std::string_view data);
  // Sends close_notify.
  void Shutdown();
  // Connect, Write and Shutdown.
  bool Send(std::string_view data) {
    bool ok = Connect() && Write(data);
    Shutdown();
    return ok;
  }
  int fd() const { return fd_; }

 private:
  ssl_ctx_st* ctx_;
  ssl_st* ssl_ = nullptr;
  int fd_;
};

}  // namespace orvanta::testing
