// The journal's write path and read path, and the snapshot read that alert
// routing makes for every message.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "storage/journal.h"
#include "storage/toon_storage.h"

namespace {

using orvanta::LogEntry;
using orvanta::storage::Journal;
using orvanta::storage::JournalOptions;

// A scratch directory on the local disk, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "orvanta-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A typical router message; every journal line has the same length.
LogEntry routerEntry() {
  LogEntry e;
  e.Timestamp = "2025-03-01T08:15:30+07:00";
  e.Facility = 23;
  e.Severity = 3;
  e.Hostname = "core-sw1";
  e.Tag = "LINK";
  e.Message = "%LINK-3-UPDOWN: Interface GigabitEthernet0/1, changed state to down (carrier lost)";
  return e;
}

off_t fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Entries per second from Save to the file, with the producer held back by
// Save itself whenever the queue is full. Arg 1 writes each line with a
// write call of its own.
void BM_BatchWriter(benchmark::State& state) {
  ScratchDir dir;
  orvanta::Mutex mu;
  std::string path = dir.File("logs.log");
  Journal journal(path, &mu, {.manualTicks = true, .writeCallPerEntry = state.range(0) == 1});
  const LogEntry entry = routerEntry();
  constexpr int kEntries = 200000;
  for (auto _ : state) {
    for (int i = 0; i < kEntries; ++i) journal.Save(entry);
    journal.TickForTesting();  // writes the remainder
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.counters["bytes_on_disk"] = static_cast<double>(fileSize(path));
}
BENCHMARK(BM_BatchWriter)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// The cost of Save on the intake's hot path while the writer drains: runs
// of 5,120 entries into a queue with room (the writer's catching up between
// runs is not timed). Arg: entries per call, 1 with Save, more
// with SaveAll as the intake hands over the messages of one read.
void BM_Save(benchmark::State& state) {
  ScratchDir dir;
  orvanta::Mutex mu;
  Journal journal(dir.File("logs.log"), &mu, {.manualTicks = true});
  const auto perCall = static_cast<size_t>(state.range(0));
  const std::vector<LogEntry> entries(perCall, routerEntry());
  constexpr size_t kRun = 5120;
  for (auto _ : state) {
    for (size_t i = 0; i < kRun; i += perCall) {
      if (perCall == 1) {
        journal.Save(entries[0]);
      } else {
        journal.SaveAll(entries);
      }
    }
    state.PauseTiming();
    journal.TickForTesting();  // takes and writes the rest
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kRun));
}
BENCHMARK(BM_Save)->Arg(1)->Arg(128);

// GetRecentLogs(20) on a 1 GiB journal: a sparse file whose last MiB holds
// real lines.
void BM_GetRecentLogs1GiB(benchmark::State& state) {
  ScratchDir dir;
  orvanta::Mutex mu;
  std::string path = dir.File("logs.log");
  constexpr off_t kSize = off_t{1} << 30;
  std::string line =
      "6f1c2a9e-0d4b-4e7a-9c3f-2b8d5e1a7c40|2025-01-15T08:30:12+07:00|23|3|core-router|kernel|"
      "ether1 link down - carrier lost\n";
  std::string tail;
  while (tail.size() + line.size() <= (size_t{2} << 20)) tail += line;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ftruncate(fd, kSize - static_cast<off_t>(tail.size())) != 0 ||
      pwrite(fd, tail.data(), tail.size(), kSize - static_cast<off_t>(tail.size())) !=
          static_cast<ssize_t>(tail.size())) {
    state.SkipWithError("cannot make the journal");
    return;
  }
  close(fd);
  Journal journal(path, &mu, {.manualTicks = true});
  for (auto _ : state) {
    auto logs = journal.GetRecentLogs(20);
    if (!logs.ok() || logs->size() != 20) state.SkipWithError("wrong result");
    benchmark::DoNotOptimize(logs);
  }
  state.counters["file_bytes"] = static_cast<double>(fileSize(path));
}
BENCHMARK(BM_GetRecentLogs1GiB)->Unit(benchmark::kMicrosecond);

// Reading 50 rules for one message: through the snapshot (file unchanged,
// its last change long enough ago to be trusted) and, for comparison, the
// plain read that decodes the file each time.
void rules50(benchmark::State& state, bool snapshot) {
  ScratchDir dir;
  auto store = std::make_unique<orvanta::storage::ToonStorage>(dir.File("logs.log"));
  for (int i = 0; i < 50; ++i) {
    if (!store->SaveRule({fmt::format("%LINK-3-UPDOWN: .*Gi0/{}", i), -100000 - i}).ok()) {
      state.SkipWithError("cannot save rules");
      return;
    }
  }
  if (snapshot) std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  for (auto _ : state) {
    if (snapshot) {
      auto rules = store->RulesSnapshot();
      benchmark::DoNotOptimize(rules);
    } else {
      auto rules = store->GetRules();
      benchmark::DoNotOptimize(rules);
    }
  }
}
void BM_RulesSnapshot50(benchmark::State& state) { rules50(state, true); }
void BM_GetRules50(benchmark::State& state) { rules50(state, false); }
BENCHMARK(BM_RulesSnapshot50);
BENCHMARK(BM_GetRules50);

// The floor under the snapshot read: the one stat call it must make to see a
// change by hand.
void BM_StatFloor(benchmark::State& state) {
  ScratchDir dir;
  std::string path = dir.File("rules.toon");
  close(open(path.c_str(), O_WRONLY | O_CREAT, 0644));
  for (auto _ : state) {
    struct stat st;
    benchmark::DoNotOptimize(stat(path.c_str(), &st));
  }
}
BENCHMARK(BM_StatFloor);

}  // namespace
