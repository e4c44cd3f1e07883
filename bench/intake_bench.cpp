// The intake loop's own work for one message, without the network:
// normalising its parts and routing it against 50 rules that do not match
// (half literal texts, half case-insensitive expressions).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "storage/toon_storage.h"
#include "syslog/normalize.h"
#include "syslog/reading.h"
#include "syslog/router.h"

namespace {

using namespace orvanta;

struct Fixture {
  std::string dir;
  std::unique_ptr<storage::ToonStorage> storage;

  Fixture() {
    char tmpl[] = "/tmp/orvanta-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    storage = std::make_unique<storage::ToonStorage>(dir + "/logs.log");
    for (int i = 0; i < 25; ++i) {
      (void)storage->SaveRule({"never-matches-" + std::to_string(i), 1});
      (void)storage->SaveRule({"(?i)fan[0-9]+ failure " + std::to_string(i), 1});
    }
    (void)storage->SaveContact({"NOC", 1, "1:x"});
  }
  ~Fixture() {
    storage.reset();
    std::filesystem::remove_all(dir);
  }
};

void BM_NormaliseAndRoute50Rules(benchmark::State& state) {
  Fixture f;
  syslog::AlertRouter router(f.storage.get(), "", [](telegram::Alert) { return true; });
  syslog::SyslogParts parts;
  syslog::ReadMessage(
      "<187>Mar  1 08:15:30 core-sw1 %LINK-3-UPDOWN: Interface GigabitEthernet0/1, changed "
      "state to down",
      "10.0.0.1:514", &parts);
  syslog::AliasMap aliases = {{"10.0.0.9", "edge"}};
  LogEntry entry;
  for (auto _ : state) {
    syslog::Normalize(parts, aliases, &entry);
    router.Route(entry);
    benchmark::DoNotOptimize(entry.Message.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NormaliseAndRoute50Rules);

}  // namespace
