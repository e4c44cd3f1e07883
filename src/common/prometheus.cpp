/*
 * Renders metrics in the Prometheus text format and gathers the process's own figures from a proc
 * tree. PromWriter appends straight to the caller's string: family writes the HELP and TYPE lines
 * and remembers the name, and each later Sample writes one line under that name through
 * beginSample. ReadProcessStats combines getrusage and getrlimit with the self/stat, stat and
 * self/fd entries under the given root, and fails only when self/stat cannot be parsed.
 */
#include "common/prometheus.h"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <sstream>

#include <fmt/format.h>

#include "common/files.h"

namespace orvanta {

namespace {

// Stops at the first non-digit, so "123 " gives 123; an out-of-range number also leaves n at 0.
uint64_t toNumber(std::string_view s) {
  uint64_t n = 0;
  std::from_chars(s.data(), s.data() + s.size(), n);  // 0 when it is none
  return n;
}

// Help texts escape "\" and line feeds; label values also '"'.
void appendEscaped(std::string_view s, bool quotes, std::string* out) {
  for (char c : s) {
    if (c == '\\') {
      *out += "\\\\";
    } else if (c == '\n') {
      *out += "\\n";
    } else if (c == '"' && quotes) {
      *out += "\\\"";
    } else {
      *out += c;
    }
  }
}

}  // namespace

void PromWriter::family(std::string_view name, std::string_view type, std::string_view help) {
  // Kept so that every Sample until the next family repeats this name.
  name_ = std::string(name);
  *out_ += "# HELP ";
  *out_ += name;
  *out_ += ' ';
  appendEscaped(help, false, out_);
  *out_ += "\n# TYPE ";
  *out_ += name;
  *out_ += ' ';
  *out_ += type;
  *out_ += '\n';
}

void PromWriter::beginSample(Labels labels) {
  *out_ += name_;
  // With no labels the line is "name value"; with a="x" and b="y" it starts name{a="x",b="y"} and
  // the value follows the space.
  if (labels.size() == 0) {
    *out_ += ' ';
    return;
  }
  char sep = '{';
  for (const auto& [key, value] : labels) {
    *out_ += sep;
    *out_ += key;
    *out_ += "=\"";
    appendEscaped(value, true, out_);
    *out_ += '"';
    sep = ',';
  }
  *out_ += "} ";
}

void PromWriter::Sample(uint64_t value, Labels labels) {
  beginSample(labels);
  fmt::format_to(std::back_inserter(*out_), "{}\n", value);
}

void PromWriter::Sample(double value, Labels labels) {
  beginSample(labels);
  if (std::isnan(value)) {
    *out_ += "NaN\n";
  } else if (std::isinf(value)) {
    *out_ += value > 0 ? "+Inf\n" : "-Inf\n";
  } else {
    fmt::format_to(std::back_inserter(*out_), "{}\n", value);
  }
}

StatusOr<ProcessStats> ReadProcessStats(const std::string& procRoot) {
  ProcessStats stats;
  rusage usage{};
  // A failing call leaves cpuSeconds at 0. Microseconds are summed before dividing, so 1 s 500000
  // µs plus 0 s 700000 µs gives 1 + 1.2 = 2.2.
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    stats.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) stats.maxFds = limit.rlim_cur;

  const std::string self = procRoot + "/self";
  // "stat": pid (comm) state ... field 22 starttime (ticks since boot),
  // 23 vsize (bytes), 24 rss (pages). comm may hold spaces and ")".
  StatusOr<std::string> statFile = ReadWholeFile(self + "/stat");
  const std::string stat = statFile.ok() ? *statFile : std::string();
  // The last ")" ends comm even when comm holds one; skipping ") " lands on the state, field 3,
  // which is why the loop counts from 3.
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) {
    return Status::Unavailable("cannot read " + self + "/stat");
  }
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  uint64_t startTicks = 0, rssPages = 0;
  for (int i = 3; fields >> field && i <= 24; i++) {
    if (i == 22) startTicks = toNumber(field);
    if (i == 23) stats.virtualBytes = toNumber(field);
    if (i == 24) rssPages = toNumber(field);
  }
  stats.residentBytes = rssPages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));

  StatusOr<std::string> procStat = ReadWholeFile(procRoot + "/stat");
  std::istringstream procLines(procStat.ok() ? *procStat : std::string());
  std::string line;
  while (std::getline(procLines, line)) {
    if (line.rfind("btime ", 0) == 0) {
      // btime is the boot time in epoch seconds; adding the start ticks over ticks per second,
      // e.g. 1000 + 250 / 100, gives 1002.5. Without a btime line the start time stays 0.
      stats.startTimeSeconds =
          static_cast<double>(toNumber(std::string_view(line).substr(6))) +
          static_cast<double>(startTicks) / static_cast<double>(sysconf(_SC_CLK_TCK));
      break;
    }
  }

  // An error stops the count where it is instead of failing the call.
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(self + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    stats.openFds++;
  }
  return stats;
}

}  // namespace orvanta
