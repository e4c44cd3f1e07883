/*
 * Builds a throw-away PKI by running the openssl command, and wraps an OpenSSL client connection
 * for TLS tests. MakeTestPki makes the CA and rogue certificates self-signed. For server and
 * client, request makes a key and CSR and sign signs the CSR with the CA key. TlsClient drives a
 * handshake and writes over a socket it takes over.
 */
#include "support/test_pki.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include "support/test_support.h"

namespace orvanta::testing {

namespace {

// Failures are recorded with EXPECT_EQ, so the test goes on and later steps may fail on missing
// files; argv[1] names the openssl subcommand.
void run(const std::vector<std::string>& argv) {
  EXPECT_EQ(RunCommand(argv), 0) << "openssl " << argv[1] << " failed";
}

// A P-256 key and a certificate request for `cn`.
void request(const std::string& dir, const std::string& name, const std::string& cn) {
  run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
       "-keyout", dir + "/" + name + ".key", "-out", dir + "/" + name + ".csr", "-subj",
       "/CN=" + cn});
}

// The extensions go to <name>.ext for -extfile; -CAcreateserial lets openssl create the CA serial
// file on first use.
void sign(const std::string& dir, const std::string& name, const std::string& extensions) {
  WriteFile(dir + "/" + name + ".ext", extensions);
  run({"openssl", "x509", "-req", "-in", dir + "/" + name + ".csr", "-CA", dir + "/ca.pem",
       "-CAkey", dir + "/ca.key", "-CAcreateserial", "-days", "30", "-out",
       dir + "/" + name + ".pem", "-extfile", dir + "/" + name + ".ext"});
}

}  // namespace

TestPki MakeTestPki(const std::string& dir) {
  for (const char* name : {"ca", "rogue"}) {
    run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-keyout", dir + "/" + name + ".key", "-out", dir + "/" + name + ".pem", "-days",
         "30", "-subj", std::string("/CN=test ") + name});
  }
  request(dir, "server", "localhost");
  sign(dir, "server", "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n");
  request(dir, "client", "client-1");
  sign(dir, "client", "extendedKeyUsage=clientAuth\n");
  // Paths are listed in the order of the TestPki fields.
  return {dir + "/ca.pem",     dir + "/server.pem", dir + "/server.key", dir + "/client.pem",
          dir + "/client.key", dir + "/rogue.pem",  dir + "/rogue.key"};
}

// With an empty cert no client certificate is offered and `key` is ignored; no verification mode
// is set, so the server's certificate is not checked.
TlsClient::TlsClient(int fd, const std::string& cert, const std::string& key)
    : ctx_(SSL_CTX_new(TLS_client_method())), fd_(fd) {
  if (!cert.empty()) {
    SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM);
  }
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
}

TlsClient::~TlsClient() {
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
  if (fd_ >= 0) ::close(fd_);
}

bool TlsClient::Connect() { return SSL_connect(ssl_) == 1; }

bool TlsClient::Write(std::string_view data) {
  size_t written = 0;
  // True only when OpenSSL reports success and took the whole buffer.
  return SSL_write_ex(ssl_, data.data(), data.size(), &written) == 1 && written == data.size();
}

void TlsClient::Shutdown() { SSL_shutdown(ssl_); }

}  // namespace orvanta::testing
