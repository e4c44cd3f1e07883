// The intake loop's own work for one message, without the network:
// normalising its parts and routing it against 50 rules (half literal texts,
// half case-insensitive expressions). With conditions=0 none matches; with
// conditions=1 every rule also has a host pattern and a minimum severity,
// and 10 of them match the message's text but not its host (5) or its
// severity (5), so those conditions are evaluated for every message while
// none alerts, as in the run without them.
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

  explicit Fixture(bool conditions) {
    char tmpl[] = "/tmp/orvanta-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    storage = std::make_unique<storage::ToonStorage>(dir + "/logs.log");
    for (int i = 0; i < 25; ++i) {
      storage::Rule literal{"never-matches-" + std::to_string(i), 1};
      storage::Rule regex{"(?i)fan[0-9]+ failure " + std::to_string(i), 1};
      if (conditions) {
        if (i < 5) literal.Pattern = "LINK-3-UPDOWN";  // matches; the host does not
        if (i >= 5 && i < 10) regex.Pattern = "(?i)changed state to down";  // too mild
        literal.Host = "^(edge|dist)-[a-z]+[0-9]+$";
        literal.MinSeverity = 7;
        regex.Host = "^core-";
        regex.MinSeverity = 2;
      }
      (void)storage->SaveRule(literal);
      (void)storage->SaveRule(regex);
    }
    (void)storage->SaveContact({"NOC", 1, "1:x"});
  }
  ~Fixture() {
    storage.reset();
    std::filesystem::remove_all(dir);
  }
};

void BM_NormaliseAndRoute50Rules(benchmark::State& state) {
  Fixture f(state.range(0) != 0);
  int64_t alerts = 0;
  syslog::AlertRouter router(f.storage.get(), "", [&alerts](telegram::Alert) {
    ++alerts;
    return true;
  });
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
  if (alerts != 0) state.SkipWithError("a rule alerted");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NormaliseAndRoute50Rules)->ArgName("conditions")->Arg(0)->Arg(1);

}  // namespace
