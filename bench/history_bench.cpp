// The journal history on a generated history of router lines: compression
// speed and ratio, and the searches an operator makes, each against its
// target and, for a scan of everything, against ripgrep over the same text
// uncompressed, measured side by side in this run.
//
//   history_bench [MiB=2048] [DIR]          generate, compress, measure, remove
//   history_bench --keep [MiB=2048] DIR     the same, and keep DIR (for
//                                           bench/history_intake.sh)
//
// The history spans 30 days; most of it ends up in closed compressed
// segments of 128 MiB, the rest in the active file. A few lines carry a rare
// word and a rare address, so that two literal queries have a handful of
// hits that could lie anywhere. Figures are medians of five runs with a warm
// page cache; "extra memory" is the peak resident size during the query less
// the resident size before it. Prints a table; it is not a test.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "history/history.h"
#include "history/query.h"
#include "router_lines.h"

namespace {

using namespace orvanta::history;
using Clock = std::chrono::steady_clock;

constexpr const char* kRareWord = "needle-7f3a91";
constexpr const char* kRareAddress = "198.51.100.77";
constexpr int64_t kSpanDays = 30;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int64_t statusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::strtoll(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return 0;
}

struct Measure {
  double ms = 0;
  double extraMiB = 0;
};

// Runs `f` once to warm up, then five times; the median time and the
// largest extra resident memory.
Measure measure(const std::function<void()>& f) {
  f();
  std::vector<double> times;
  Measure m;
  for (int i = 0; i < 5; ++i) {
    int64_t before = statusKiB("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
    auto t0 = Clock::now();
    f();
    times.push_back(msSince(t0));
    m.extraMiB = std::max(m.extraMiB, static_cast<double>(statusKiB("VmHWM:") - before) / 1024);
  }
  m.ms = median(times);
  return m;
}

Filter textFilter(std::string q) {
  Filter f;
  f.q = std::move(q);
  return f;
}

size_t countAll(History& h, const Filter& f, size_t limit = SIZE_MAX) {
  auto m = Matcher::Compile(f);
  Scanner s(h.Sources(), *m, {});
  Hit hit;
  size_t n = 0;
  while (n < limit && s.Next(&hit)) ++n;
  return n;
}

int64_t ripgrep(const std::string& dir, const std::string& literal) {
  std::string out = dir + "/rg.out";
  // At the niceness of the search's helpers, so that other load on the
  // machine weighs on both alike.
  std::string cmd = fmt::format("nice -n 10 rg -c -F --no-filename '{}' '{}' > '{}'", literal,
                                dir + "/plain", out);
  if (std::system(cmd.c_str()) < 0) return -1;
  int64_t total = 0;
  std::ifstream in(out);
  for (int64_t n; in >> n;) total += n;
  return total;
}

void row(const std::string& what, const std::string& figure, const std::string& target,
         const std::string& note) {
  fmt::print("| {} | {} | {} | {} |\n", what, figure, target, note);
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  bool keep = argc > 1 && std::string(argv[1]) == "--keep";
  if (keep) ++arg;
  size_t mib = argc > arg ? std::strtoul(argv[arg], nullptr, 10) : 2048;
  std::string dir =
      argc > arg + 1 ? argv[arg + 1]
                     : (std::filesystem::temp_directory_path() / "orvanta-history-bench").string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/plain");

  // ---- Generate: the journal as the writer leaves it, and a plain copy.
  HistoryOptions options;
  options.journalPath = dir + "/logs.log";
  options.manualUpkeep = true;
  options.diskFreeMinPercent = 0;
  auto opened = History::Create(options);
  if (!opened.ok()) {
    fmt::print(stderr, "{}\n", opened.message());
    return 1;
  }
  History& history = **opened;

  const size_t total = mib << 20;
  const int64_t lines = static_cast<int64_t>(total / 181);
  const int64_t start = static_cast<int64_t>(::time(nullptr)) - kSpanDays * 86400;
  orvanta::bench::RouterLines gen(42, start, kSpanDays * 86400 * 1000000 / lines);
  std::mt19937_64 rng(9);
  std::string batch;
  size_t written = 0;
  int plainIndex = 0;
  std::ofstream plain;
  size_t plainBytes = 0;
  int64_t lineCount = 0;
  auto t0 = Clock::now();
  while (written < total) {
    batch.clear();
    while (batch.size() < (4 << 20)) {
      gen.Append(&batch);
      ++lineCount;
      uint64_t r = rng() % (static_cast<uint64_t>(lines) / 6);
      if (r == 0) batch.insert(batch.size() - 1, std::string(" ") + kRareWord);
      if (r == 1) batch.insert(batch.size() - 1, std::string(" from ") + kRareAddress);
    }
    std::ofstream(options.journalPath, std::ios::app | std::ios::binary)
        .write(batch.data(), static_cast<std::streamsize>(batch.size()));
    history.OnJournalAppended(
        static_cast<int64_t>(std::filesystem::file_size(options.journalPath)));
    if (!plain.is_open() || plainBytes >= static_cast<size_t>(options.segmentBytes)) {
      plain.close();
      plain.open(fmt::format("{}/plain/{:04d}.log", dir, plainIndex++), std::ios::binary);
      plainBytes = 0;
    }
    plain.write(batch.data(), static_cast<std::streamsize>(batch.size()));
    plainBytes += batch.size();
    written += batch.size();
  }
  plain.close();
  fmt::print("generated {} MiB, {} lines, in {:.1f} s\n\n", mib, lineCount, msSince(t0) / 1000);

  // ---- Compression, on one core.
  auto closed = history.Sources()->closed;
  uint64_t rawBytes = 0;
  for (const auto& ref : closed) rawBytes += ref->summary.rawSize;
  t0 = Clock::now();
  history.RunUpkeepForTesting();
  double compressMs = msSince(t0);
  uint64_t closedLines = 0, packed = 0;
  for (const auto& ref : history.Sources()->closed) {
    closedLines += ref->summary.entries;
    packed += std::filesystem::file_size(ref->zstPath) + std::filesystem::file_size(ref->idxPath);
  }
  double zstOnly = 0;
  for (const auto& ref : history.Sources()->closed)
    zstOnly += std::filesystem::file_size(ref->zstPath);

  fmt::print("| measure | figure | target | side by side |\n|---|---|---|---|\n");
  row("segment compression (one core)",
      fmt::format("{:.0f} messages/s", closedLines / (compressMs / 1000)), ">= 500,000 messages/s",
      fmt::format("{:.0f} MB/s of journal text", rawBytes / (compressMs / 1000) / 1e6));
  row("compression ratio",
      fmt::format("{:.2f}:1 ({:.2f}:1 with the index)", rawBytes / zstOnly,
                  static_cast<double>(rawBytes) / static_cast<double>(packed)),
      ">= 5:1", fmt::format("{} closed segments", history.Sources()->closed.size()));

  // ---- Searches.
  size_t hits = 0;
  Measure recent = measure([&] { hits = countAll(history, textFilter("link down"), 100); });
  row("literal, newest 100 hits recent", fmt::format("{:.1f} ms", recent.ms), "< 50 ms",
      fmt::format("{} hits; extra memory {:.1f} MiB", hits, recent.extraMiB));

  for (const char* literal : {kRareWord, kRareAddress}) {
    size_t ours = 0;
    int64_t theirs = 0;
    Measure m = measure([&] { ours = countAll(history, textFilter(literal)); });
    Measure rg = measure([&] { theirs = ripgrep(dir, literal); });
    row(fmt::format("literal \"{}\", {} hits, anywhere", literal, ours),
        fmt::format("{:.0f} ms", m.ms), "<= rg -c -F",
        fmt::format("rg -c -F {:.0f} ms ({} hits): {:.2f}x rg's time; extra memory {:.1f} MiB",
                    rg.ms, theirs, m.ms / rg.ms, m.extraMiB));
  }

  const auto& hosts = gen.Hosts();
  int64_t hourStart = start + kSpanDays * 86400 * 37 / 100;
  Filter hostHour;
  hostHour.host = hosts[17];
  hostHour.from = hourStart;
  hostHour.to = hourStart + 3599;
  Measure hour = measure([&] { hits = countAll(history, hostHour); });
  row(fmt::format("host {} in one hour", hosts[17]), fmt::format("{:.1f} ms", hour.ms), "< 100 ms",
      fmt::format("{} hits; extra memory {:.1f} MiB", hits, hour.extraMiB));

  // Closed segments counted from their indexes, and read frame by frame as
  // before the indexes kept counts, side by side.
  Filter byHost;
  byHost.host = hosts[17];
  auto histogram = [&](bool fromIndex) {
    auto m = Matcher::Compile(byHost);
    const BucketLayout layout = BucketLayout::For(byHost, 60);
    ScanOptions o;
    o.timesOnly = true;
    if (fromIndex) o.countFromIndex = &layout;
    Scanner s(history.Sources(), *m, o);
    return CountPerBucket(&s, byHost, 60);
  };
  Histogram hist, scanned;
  Measure histo = measure([&] { hist = histogram(true); });
  Measure histoScan = measure([&] { scanned = histogram(false); });
  row("histogram of the whole history, one host", fmt::format("{:.0f} ms", histo.ms), "< 2 s",
      fmt::format("{} entries in {} buckets; reading every frame instead {:.0f} ms ({:.2f}x){}; "
                  "extra memory {:.1f} MiB",
                  hist.total, hist.counts.size(), histoScan.ms, histo.ms / histoScan.ms,
                  hist.counts == scanned.counts ? "" : " RESULTS DIFFER", histo.extraMiB));

  Measure whole = measure([&] { hits = countAll(history, Filter()); });
  row("every entry, newest first", fmt::format("{:.0f} ms", whole.ms), "-",
      fmt::format("{} entries; extra memory {:.1f} MiB", hits, whole.extraMiB));

  if (!keep) std::filesystem::remove_all(dir);
  return 0;
}
