// A journal directory for history tests, with verbs: append lines to the
// active file, open the history over it, search it.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "history/history.h"
#include "history/query.h"
#include "support/test_support.h"

namespace orvanta::history {

class HistoryFixture : public ::testing::Test {
 protected:
  HistoryFixture() : path_(dir_.File("logs.log")) {}

  // A journal line (with its line feed) whose id is "id-<n>" and whose time
  // is `n` minutes after 2025-01-15T00:00:00Z.
  static std::string Line(int n, std::string_view host = "core-rtr1",
                          std::string_view message = "") {
    // For example, n = 100 gives 1736905200, which gmtime_r turns into "2025-01-15T01:40:00Z". The
    // fourth field is n % 8.
    int64_t t = 1736899200 + int64_t{n} * 60;
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    gmtime_r(&tt, &tm);
    return fmt::format("id-{}|{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:00Z|23|{}|{}|LINK|{}\n", n,
                       tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, n % 8,
                       host, message.empty() ? fmt::format("message {}", n) : message);
  }
  // Returns the same epoch second that Line(n) writes, as a number, so tests can compare times
  // without parsing text.
  static int64_t TimeOf(int n) { return 1736899200 + int64_t{n} * 60; }

  void Append(std::string_view text) {
    // Each call opens and closes its own stream, so the bytes reach the file before the caller
    // tells the history about them. Binary mode keeps the line feeds exactly as written.
    std::ofstream(path_, std::ios::app | std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  void AppendLines(int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) text += Line(i);
    Append(text);
  }

  HistoryOptions Options() {
    HistoryOptions o;
    o.journalPath = path_;
    // Most tests call RunUpkeepForTesting themselves. The kill test turns manualUpkeep off so that
    // upkeep runs on its interval instead. A zero percentage floor keeps free space on the host
    // disk out of the results.
    o.manualUpkeep = true;
    o.diskFreeMinPercent = 0;
    return o;
  }
  void Open(HistoryOptions options) {
    // The old history is destroyed before the new one opens the same files.
    history_.reset();
    auto h = History::Create(std::move(options));
    ASSERT_TRUE(h.ok()) << h.message();
    history_ = std::move(*h);
  }
  void Open() { Open(Options()); }

  struct Result {
    std::vector<std::string> ids;
    std::vector<Position> positions;
    Scanner::End end = Scanner::End::kNone;
  };
  // The history the verbs work on: a shared one when set, else history_.
  History* current() { return shared != nullptr ? shared : history_.get(); }

  Result Scan(const Filter& filter, ScanOptions options = {}, size_t limit = SIZE_MAX) {
    auto m = Matcher::Compile(filter);
    EXPECT_TRUE(m.ok()) << m.message();
    Scanner scanner(*current(), *m, options);
    Result r;
    Hit hit;
    // Scanning stops at `limit` hits or when Next reports no more. end() then records why the
    // scanner stopped.
    while (r.ids.size() < limit && scanner.Next(&hit)) {
      r.ids.push_back(hit.entry.ID);
      r.positions.push_back(hit.position);
    }
    r.end = scanner.end();
    return r;
  }
  // Tests expect an empty Filter to yield every entry, newest first.
  std::vector<std::string> Ids(const Filter& filter = {}) { return Scan(filter).ids; }

  // "id-<to-1>", ..., "id-<from>": newest first.
  static std::vector<std::string> Newest(int from, int to) {
    std::vector<std::string> out;
    for (int i = to - 1; i >= from; --i) out.push_back(fmt::format("id-{}", i));
    return out;
  }

  std::vector<std::string> Files() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      out.push_back(e.path().filename().string());
    }
    // Sorting makes comparisons with expected name lists independent of directory order.
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempDir dir_;
  std::string path_;
  std::unique_ptr<History> history_;
  // A non-owning pointer. When set, the verbs use it instead of history_.
  History* shared = nullptr;
};

}  // namespace orvanta::history
