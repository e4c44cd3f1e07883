#include "history/query.h"

#include <re2/re2.h>

#include <ctime>

#include "history_fixture.h"
#include "router_lines.h"

namespace orvanta::history {
namespace {

// A history of generated router lines: compressed segments, one plain
// closed segment, and the active file. Made once for the suite; the test
// that changes it makes its own.
class QueryTest : public HistoryFixture {
 protected:
  static void SetUpTestSuite() { shared_ = new Shared(); }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  struct Shared {
    Shared() : path(dir.File("logs.log")) { lines = Build(path, &history); }
    testing::TempDir dir;
    std::string path;
    std::unique_ptr<History> history;
    std::vector<std::string> lines;
  };

  void SetUp() override {
    shared = shared_->history.get();
    path_ = shared_->path;
    lines_ = shared_->lines;
  }

  // Writes the history at `path`; its lines in journal order.
  static std::vector<std::string> Build(const std::string& path, std::unique_ptr<History>* out) {
    HistoryOptions o;
    o.journalPath = path;
    o.manualUpkeep = true;
    o.diskFreeMinPercent = 0;
    o.segmentBytes = 2 << 20;
    auto h = History::Create(o);
    EXPECT_TRUE(h.ok());
    History& history = **h;
    std::vector<std::string> lines;
    bench::RouterLines gen(11, 1765000000, 200000);
    std::string batch;
    for (int i = 0; i < 40000; ++i) {
      size_t before = batch.size();
      gen.Append(&batch);
      if (i == 100) batch.insert(batch.size() - 1, " zebra-quokka from 198.51.100.77");
      lines.emplace_back(batch.substr(before, batch.size() - before - 1));
      if (i % 1000 == 999) {
        std::ofstream(path, std::ios::app | std::ios::binary)
            .write(batch.data(), static_cast<std::streamsize>(batch.size()));
        batch.clear();
        history.OnJournalAppended(static_cast<int64_t>(std::filesystem::file_size(path)));
        if (i == 29999) history.RunUpkeepForTesting();  // later segments stay plain a while
      }
    }
    std::ofstream(path, std::ios::app | std::ios::binary)
        .write(batch.data(), static_cast<std::streamsize>(batch.size()));
    EXPECT_GE(history.Sources()->closed.size(), 3u);
    EXPECT_FALSE(history.Sources()->closed.back()->compressed);
    *out = std::move(*h);
    return lines;
  }

  // The plain scan: every line tested on its own, newest first.
  std::vector<std::string> PlainScan(const Filter& f) {
    std::vector<std::string> out;
    RE2 re(f.re);
    auto lower = [](std::string s) {
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    std::string q = lower(f.q), tag = lower(f.tag), host = lower(f.host);
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
      std::vector<std::string> field;
      size_t pos = 0;
      for (int i = 0; i < 6; ++i) {
        size_t bar = it->find('|', pos);
        field.push_back(it->substr(pos, bar - pos));
        pos = bar + 1;
      }
      field.push_back(it->substr(pos));
      int64_t severity = std::stoll(field[3]);
      struct tm tm = {};
      strptime(field[1].c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
      int64_t time = timegm(&tm) - (field[1].ends_with("+07:00") ? 7 * 3600 : 0);
      std::string msg = lower(field[6]), h = lower(field[4]), g = lower(field[5]);
      bool pass = severity >= f.severityMin && severity <= f.severityMax &&
                  (host.empty() || h == host) && g.find(tag) != std::string::npos &&
                  (!f.from || time >= *f.from) && (!f.to || time <= *f.to) &&
                  (q.empty() || msg.find(q) != std::string::npos ||
                   h.find(q) != std::string::npos || g.find(q) != std::string::npos) &&
                  (f.re.empty() || RE2::PartialMatch(field[6], re));
      if (pass) out.push_back(field[0]);
    }
    return out;
  }

  static inline Shared* shared_ = nullptr;
  std::vector<std::string> lines_;  // in journal order, without line feeds
};

// The field `n` (0 to 6) of a journal line.
std::string fieldOf(const std::string& line, int n) {
  size_t start = 0;
  for (int i = 0; i < n; ++i) start = line.find('|', start) + 1;
  return line.substr(start, n == 6 ? std::string::npos : line.find('|', start) - start);
}

TEST_F(QueryTest, ResultsEqualAPlainScan) {
  int64_t t0 = 1765000000 + 1800;  // an hour in the middle of the history (2 h 13 min)
  // An address and a host that occur, the host in that hour.
  std::string address;
  for (const std::string& l : lines_) {
    size_t arrow = l.find("->");
    if (arrow == std::string::npos) continue;
    address = l.substr(arrow + 2, l.find(':', arrow) - arrow - 2);
    break;
  }
  std::string host = fieldOf(lines_[lines_.size() / 3], 4);
  struct Case {
    const char* name;
    Filter filter;
  } cases[] = {
      {"everything", {}},
      {"common text", {.q = "link down"}},
      {"text in another case", {.q = "LOGIN FAILURE for user ROOT"}},
      {"text that is only a host", {.q = "core-rtr2-"}},
      {"text that is only a tag", {.q = "firewall,i"}},
      {"an address", {.q = address}},
      {"a rare address", {.q = "198.51.100.77"}},
      {"part of an address", {.q = "1.100.7"}},
      {"text found nowhere", {.q = "no such text anywhere"}},
      {"two bytes", {.q = "eT"}},
      {"host", {.host = "CORE-RTR1-JKT"}},
      {"tag", {.tag = "bgp"}},
      {"severity range", {.severityMin = 0, .severityMax = 3}},
      {"one hour", {.from = t0, .to = t0 + 3599}},
      {"host in one hour", {.host = host, .from = t0, .to = t0 + 3599}},
      {"regular expression", {.re = "ether[0-9]+ link (down|up)"}},
      {"all at once", {.q = "ssh", .re = "from 10\\.", .severityMin = 6, .severityMax = 6}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want = PlainScan(c.filter);
    if (std::string_view(c.name) != "text found nowhere") {
      EXPECT_FALSE(want.empty()) << c.name;
    }
    EXPECT_EQ(Ids(c.filter), want) << c.name;
    ScanOptions one;
    one.threads = 1;
    EXPECT_EQ(Scan(c.filter, one).ids, want) << c.name << ", one thread";
  }
}

TEST_F(QueryTest, SkipsFramesThatCannotMatch) {
  Scanner all(current()->Sources(), *Matcher::Compile({}), {});
  Hit hit;
  while (all.Next(&hit)) {
  }
  // The plain files are read whole; the compressed segments only where the
  // index allows: by the trigrams of a word, by the 5-grams of an address.
  uint64_t plain = std::filesystem::file_size(path_) +
                   std::filesystem::file_size(current()->Sources()->closed.back()->logPath);
  for (const char* rare : {"Zebra-Quokka", "198.51.100.77"}) {
    auto m = Matcher::Compile({.q = rare});
    ASSERT_TRUE(m.ok());
    Scanner scanner(current()->Sources(), *m, {});
    ASSERT_TRUE(scanner.Next(&hit)) << rare;
    EXPECT_TRUE(hit.entry.Message.ends_with("zebra-quokka from 198.51.100.77")) << rare;
    EXPECT_FALSE(scanner.Next(&hit)) << rare;
    EXPECT_LT(scanner.bytesRead(), plain + (all.bytesRead() - plain) / 4) << rare;
  }
}

TEST_F(QueryTest, PagingNeitherRepeatsNorSkipsWhileEntriesArriveAndSegmentsRotate) {
  // A history of its own, which this test changes.
  path_ = dir_.File("logs.log");
  lines_ = Build(path_, &history_);
  shared = nullptr;
  std::vector<std::string> want = PlainScan({});
  std::vector<std::string> got;
  std::optional<Position> cursor;
  int added = 0;
  while (true) {
    ScanOptions o;
    o.start = cursor;
    Result page = Scan({}, o, 5000);
    if (page.ids.empty()) break;
    got.insert(got.end(), page.ids.begin(), page.ids.end());
    cursor = page.positions.back();
    // Meanwhile: new entries, a rotation, compression.
    AppendLines(added, added + 100);
    added += 100;
    if (added % 300 == 0) {
      ASSERT_TRUE(current()->Rotate().ok());
    }
    if (added % 500 == 0) current()->RunUpkeepForTesting();
  }
  EXPECT_EQ(got, want);
}

TEST_F(QueryTest, ForwardFromAPositionCrossesIntoNewerSources) {
  // The last entry of the first segment: what follows starts the second.
  const auto& first = current()->Sources()->closed[0];
  std::vector<std::string> newestFirst = Ids();
  ScanOptions all;
  Result r = Scan({}, all);
  size_t lastOfFirst = 0;
  while (r.positions[lastOfFirst].source != first->summary.firstId) ++lastOfFirst;
  ScanOptions forward;
  forward.forward = true;
  forward.start = r.positions[lastOfFirst];
  Result after = Scan({}, forward, 3);
  ASSERT_EQ(after.ids.size(), 3u);
  EXPECT_EQ(after.ids[0], newestFirst[lastOfFirst - 1]);
  EXPECT_EQ(after.ids[2], newestFirst[lastOfFirst - 3]);
  EXPECT_NE(after.positions[0].source, first->summary.firstId);
}

TEST_F(QueryTest, DeadlineAndCancelStopTheScan) {
  ScanOptions late;
  late.deadline = std::chrono::steady_clock::now();
  EXPECT_EQ(Scan({}, late).end, Scanner::End::kDeadline);
  std::atomic<bool> gone{true};
  ScanOptions cancelled;
  cancelled.cancel = &gone;
  EXPECT_EQ(Scan({}, cancelled).end, Scanner::End::kCancelled);
}

TEST(CursorTest, RoundTripsAndRefusesMalformedText) {
  Position p{"6f1c2a9e-0d4b-4e7a-9c3f-2b8d5e1a7c40", 123456789};
  EXPECT_EQ(DecodeCursor(EncodeCursor(p)), p);
  for (const char* bad : {"", "abc", ".5", "abc.", "abc.-1", "abc.+1", "abc.x1"}) {
    EXPECT_EQ(DecodeCursor(bad), std::nullopt) << bad;
  }
}

TEST(MatcherTest, InvalidExpressionGivesRe2sError) {
  auto m = Matcher::Compile({.re = "link (down"});
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.message(), "missing ): link (down");
}

}  // namespace
}  // namespace orvanta::history
