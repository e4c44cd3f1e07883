#include "support/test_pki.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace orvanta::testing {

namespace {

void run(const std::vector<std::string>& argv) {
  EXPECT_EQ(RunCommand(argv), 0) << "openssl " << argv[1] << " failed";
}

// A P-256 key and a certificate request for `cn`.
void request(const std::string& dir, const std::string& name, const std::string& cn) {
  run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
       "-keyout", dir + "/" + name + ".key", "-out", dir + "/" + name + ".csr", "-subj",
       "/CN=" + cn});
}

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
  return {dir + "/ca.pem",     dir + "/server.pem", dir + "/server.key", dir + "/client.pem",
          dir + "/client.key", dir + "/rogue.pem",  dir + "/rogue.key"};
}

}  // namespace orvanta::testing
