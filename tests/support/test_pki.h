// A throw-away PKI for TLS tests, made with the openssl command: a CA, a
// server certificate for 127.0.0.1, ::1 and "localhost" signed by it, a
// client certificate "client-1" signed by it, and a self-signed "rogue"
// client certificate that chains to nothing.
#pragma once

#include <string>

namespace orvanta::testing {

struct TestPki {
  std::string caCert;
  std::string serverCert, serverKey;
  std::string clientCert, clientKey;
  std::string rogueCert, rogueKey;
};

// Writes the files into `dir`; fails the current test when openssl fails.
TestPki MakeTestPki(const std::string& dir);

}  // namespace orvanta::testing
