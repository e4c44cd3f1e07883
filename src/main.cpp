// The collector's start-up sequence: configuration, the shared objects, the
// callbacks between them, then the syslog intake and the web server.
#include <unistd.h>

#include "common/logger.h"
#include "config/config.h"
#include "syslog/server.h"

int main() {
  using namespace orvanta;

  const Config config = LoadConfig();

  auto intake = syslog::NewServer(config, nullptr, nullptr);

  if (Status s = intake->Start(); !s.ok()) Fatal("Failed to start syslog server: " + s.message());

  while (true) pause();
}
