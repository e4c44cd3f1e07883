/*
 * Tests the history's query path against a brute-force reading of the same generated lines. A
 * 40000-line history is built once in SetUpTestSuite and handed to each test in SetUp; tests that
 * need another history write their own and set `shared` to null. Query ids are compared with
 * PlainScan, histograms counted from segment indexes are compared with ones read frame by frame,
 * and Scanner::bytesRead shows which frames were skipped. Paging, forward scans, deadlines,
 * cancelling, cursors and matcher errors are tested at the end.
 */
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
  // Created before the first test so the large history is written a single time; the raw pointer
  // is deleted in TearDownTestSuite.
  static void SetUpTestSuite() { shared_ = new Shared(); }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  struct Shared {
    // dir is declared before path, so the directory exists when path is taken from it; Build runs
    // in the body, after history and lines are constructed.
    Shared() : path(dir.File("logs.log")) { lines = Build(path, &history); }
    testing::TempDir dir;
    std::string path;
    std::unique_ptr<History> history;
    std::vector<std::string> lines;
  };

  // Each test starts from the suite's history and a copy of its lines; tests that need another
  // history overwrite these after SetUp.
  void SetUp() override {
    shared = shared_->history.get();
    path_ = shared_->path;
    lines_ = shared_->lines;
  }

  // Writes the history at `path`; its lines in journal order.
  static std::vector<std::string> Build(const std::string& path, std::unique_ptr<History>* out) {
    HistoryOptions o;
    o.journalPath = path;
    // With manualUpkeep set, the test drives upkeep itself through RunUpkeepForTesting, so the
    // loop below fixes which segments get compressed.
    o.manualUpkeep = true;
    o.diskFreeMinPercent = 0;
    // 2 << 20 bytes, that is 2 MiB per segment.
    o.segmentBytes = 2 << 20;
    auto h = History::Create(o);
    EXPECT_TRUE(h.ok());
    History& history = **h;
    std::vector<std::string> lines;
    // The tests below pick their hours and minutes relative to the same start time, 1765000000.
    bench::RouterLines gen(11, 1765000000, 200000);
    std::string batch;
    for (int i = 0; i < 40000; ++i) {
      size_t before = batch.size();
      gen.Append(&batch);
      if (i == 100) batch.insert(batch.size() - 1, " zebra-quokka from 198.51.100.77");
      // The length drops the trailing line feed: with before 0 and batch "a|b\n", substr(0, 3)
      // keeps "a|b".
      lines.emplace_back(batch.substr(before, batch.size() - before - 1));
      // Every 1000 lines the batch is appended to the journal and the history is told the file's
      // new size. The last batch, at i = 39999, is written here too.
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
    // Walks from the last line to the first because query results come newest first.
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
      std::vector<std::string> field;
      size_t pos = 0;
      // The first six fields end at a '|'; the seventh, the message, takes the rest of the line,
      // so a '|' inside a message stays in it.
      for (int i = 0; i < 6; ++i) {
        size_t bar = it->find('|', pos);
        field.push_back(it->substr(pos, bar - pos));
        pos = bar + 1;
      }
      field.push_back(it->substr(pos));
      int64_t severity = std::stoll(field[3]);
      struct tm tm = {};
      strptime(field[1].c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
      // strptime skips the offset, so a "+07:00" stamp is moved back seven hours by hand:
      // 08:00:00+07:00 becomes 01:00:00 UTC.
      int64_t time = timegm(&tm) - (field[1].ends_with("+07:00") ? 7 * 3600 : 0);
      std::string msg = lower(field[6]), h = lower(field[4]), g = lower(field[5]);
      // Host must match whole, while tag and q are substrings, all without regard to case; q may
      // be found in message, host or tag. An empty tag passes because find("") returns 0. The
      // regular expression is tried, with case, on the unlowered message.
      bool pass = severity >= f.severityMin && severity <= f.severityMax &&
                  (host.empty() || h == host) && g.find(tag) != std::string::npos &&
                  (!f.from || time >= *f.from) && (!f.to || time <= *f.to) &&
                  (q.empty() || msg.find(q) != std::string::npos ||
                   h.find(q) != std::string::npos || g.find(q) != std::string::npos) &&
                  (f.re.empty() || RE2::PartialMatch(field[6], re));
      // Field 0 is the entry id, the value Ids and Scan return.
      if (pass) out.push_back(field[0]);
    }
    return out;
  }

  // A histogram with the closed segments counted from their indexes, and
  // the same read frame by frame; with the bytes of text the first read.
  struct Histograms {
    Histogram indexed, scanned;
    uint64_t indexedBytes = 0;
  };
  // Counts twice with timesOnly set: first reading every frame, then with countFromIndex pointing
  // at the layout so closed segments may be counted from their indexes. The second scanner's
  // bytesRead shows how much text still had to be read.
  Histograms BothHistograms(const Filter& f, int64_t buckets = 60) {
    auto m = Matcher::Compile(f);
    EXPECT_TRUE(m.ok()) << m.message();
    const BucketLayout layout = BucketLayout::For(f, buckets);
    Histograms h;
    ScanOptions o;
    o.timesOnly = true;
    {
      // Kept in its own block so the first scanner is gone before the second one is made.
      Scanner s(*current(), *m, o);
      h.scanned = CountPerBucket(&s, f, buckets);
    }
    o.countFromIndex = &layout;
    Scanner s(*current(), *m, o);
    h.indexed = CountPerBucket(&s, f, buckets);
    h.indexedBytes = s.bytesRead();
    return h;
  }
  // Besides the counts, the range, bucket width and total must match, so both scanners must have
  // chosen the same layout.
  static void ExpectSame(const Histograms& h, std::string_view name) {
    EXPECT_EQ(h.indexed.counts, h.scanned.counts) << name;
    EXPECT_EQ(std::tie(h.indexed.from, h.indexed.to, h.indexed.bucketSeconds, h.indexed.total),
              std::tie(h.scanned.from, h.scanned.to, h.scanned.bucketSeconds, h.scanned.total))
        << name;
  }

  static inline Shared* shared_ = nullptr;
  std::vector<std::string> lines_;  // in journal order, without line feeds
};

// The field `n` (0 to 6) of a journal line.
std::string fieldOf(const std::string& line, int n) {
  // For n below 6 the field ends at the next '|'; the message runs to the end. With "a|b|c" and n
  // = 1, start becomes 2 and "b" is returned.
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
  // The host of the line a third of the way in, so it is known to occur.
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
    // Each case except the one for absent text must select something, so a filter that drops
    // everything cannot pass by matching an empty scan.
    if (std::string_view(c.name) != "text found nowhere") {
      EXPECT_FALSE(want.empty()) << c.name;
    }
    // Both the default scan and a single-threaded one must give the same ids in the same order.
    EXPECT_EQ(Ids(c.filter), want) << c.name;
    ScanOptions one;
    one.threads = 1;
    EXPECT_EQ(Scan(c.filter, one).ids, want) << c.name << ", one thread";
  }
}

TEST_F(QueryTest, SkipsFramesThatCannotMatch) {
  // An empty filter reads everything; its bytesRead is the baseline for the bound below.
  Scanner all(current()->Sources(), *Matcher::Compile({}), {});
  Hit hit;
  while (all.Next(&hit)) {
  }
  // The plain files are read whole; the compressed segments only where the
  // index allows: by the trigrams of a word, by the 5-grams of an address.
  uint64_t plain = std::filesystem::file_size(path_) +
                   std::filesystem::file_size(current()->Sources()->closed.back()->logPath);
  // The first spelling differs in case from the inserted text, so matching must ignore case and
  // still use the index.
  for (const char* rare : {"Zebra-Quokka", "198.51.100.77"}) {
    auto m = Matcher::Compile({.q = rare});
    ASSERT_TRUE(m.ok());
    Scanner scanner(current()->Sources(), *m, {});
    ASSERT_TRUE(scanner.Next(&hit)) << rare;
    EXPECT_TRUE(hit.entry.Message.ends_with("zebra-quokka from 198.51.100.77")) << rare;
    EXPECT_FALSE(scanner.Next(&hit)) << rare;
    // All the plain bytes may be read, but at most a quarter of the compressed text the full scan
    // read: if it read 100 MB with 10 MB plain, the bound is 10 + 22.5 MB.
    EXPECT_LT(scanner.bytesRead(), plain + (all.bytesRead() - plain) / 4) << rare;
  }
}

TEST_F(QueryTest, HistogramsFromIndexCountsEqualScanningOnes) {
  std::string host = fieldOf(lines_[lines_.size() / 3], 4), upper = host;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // 1765000000 / 60 is 29416666 with 40 left over; adding 30 and multiplying by 60 gives
  // 1765001760, a minute boundary.
  const int64_t minute = (1765000000 / 60 + 30) * 60;  // a whole minute 30 min in
  const int64_t odd = 1765000000 + 1800;               // 40 s into a minute
  // The journal text of the plain files: read by every histogram.
  uint64_t plain = std::filesystem::file_size(path_) +
                   std::filesystem::file_size(current()->Sources()->closed.back()->logPath);
  struct Case {
    const char* name;
    Filter filter;
    int64_t buckets;
    bool indexOnly;  // no compressed frame needs reading
  } cases[] = {
      {"everything", {}, 60, true},
      {"one host", {.host = host}, 60, true},
      {"host in other case", {.host = upper}, 7, true},
      {"severity range", {.severityMin = 0, .severityMax = 3}, 60, true},
      {"host, every severity there is",
       {.host = host, .severityMin = 0, .severityMax = 7},
       60,
       true},
      {"host and a severity range", {.host = host, .severityMin = 0, .severityMax = 3}, 60, false},
      {"whole minutes in whole-minute buckets", {.from = minute, .to = minute + 7199}, 60, true},
      {"buckets across minutes", {.from = minute, .to = minute + 7199}, 97, false},
      {"an hour from within a minute", {.from = odd, .to = odd + 3599}, 60, false},
      {"from within a minute on", {.from = odd}, 60, false},
      {"up to a minute's start", {.to = minute}, 60, false},
      {"text", {.q = "link down"}, 60, false},
      {"tag", {.tag = "bgp"}, 60, false},
  };
  // By these cases, one host, a severity range alone, or buckets on whole minutes is counted from
  // the indexes only, while a host combined with part of the severities, buckets that cut minutes,
  // times inside a minute, text and tag need frames read.
  for (const Case& c : cases) {
    Histograms h = BothHistograms(c.filter, c.buckets);
    EXPECT_GT(h.scanned.total, 0) << c.name;
    ExpectSame(h, c.name);
    if (c.indexOnly) {
      // Index-only means that exactly the plain files were read and not one compressed frame.
      EXPECT_EQ(h.indexedBytes, plain) << c.name;
    } else {
      EXPECT_GT(h.indexedBytes, plain) << c.name;
    }
  }
}

TEST_F(QueryTest, IndexCountsKeepOddSeveritiesHostsAndTimesApart) {
  // The suite's history is set aside; Open works on a fresh journal in this test's directory.
  shared = nullptr;
  path_ = dir_.File("logs.log");
  Open();
  // One minute a line, some with seconds; severities outside 0 to 7 and
  // not numbers; one host in two spellings; a time before 1970 and one
  // that does not read.
  std::string text;
  const char* severities[] = {"0", "3", "7", "12", "-1", "x", "5", "6"};
  for (int n = 0; n < 40; ++n) {
    std::string line = Line(n, n % 3 == 0 ? "edge-b" : n % 3 == 1 ? "EDGE-B" : "core-a");
    size_t stamp = line.find('|') + 1;
    // Offset 17 of the stamp is its seconds, so every fourth line lands 42 s into its minute.
    if (n % 4 == 1) line.replace(stamp + 17, 2, "42");
    // stamp points at field 1; skipping the '|' after field 1 and the one after field 2 lands on
    // field 3, the severity.
    size_t sev = line.find('|', line.find('|', stamp) + 1) + 1;
    line.replace(sev, line.find('|', sev) - sev, severities[n % 8]);
    if (n == 10) line.replace(stamp, 20, "1969-12-31T23:59:30Z");
    if (n == 11) line.replace(stamp, 20, "not a time at all");
    text += line;
  }
  Append(text);
  // The rotation closes the file so upkeep can compress it into an indexed segment.
  ASSERT_TRUE(history_->Rotate().ok());
  history_->RunUpkeepForTesting();
  ASSERT_TRUE(history_->Sources()->closed.back()->compressed);
  struct Case {
    const char* name;
    Filter filter;
    int64_t total;
    bool indexOnly;
  } cases[] = {
      {"everything after 1970", {}, 38, true},
      {"one host, either spelling", {.host = "Edge-B"}, 26, true},
      {"0 to 7: none of the others", {.severityMin = 0, .severityMax = 7}, 29, true},
      {"5 to 20: some of the others", {.severityMin = 5, .severityMax = 20}, 18, false},
      {"8 and up: some of the others", {.severityMin = 8}, 4, false},
      {"a range before 1970", {.from = -120, .to = 1736899200 + 599}, 11, true},
  };
  for (const Case& c : cases) {
    Histograms h = BothHistograms(c.filter);
    ExpectSame(h, c.name);
    EXPECT_EQ(h.indexed.total, c.total) << c.name;
    // Here indexOnly means nothing at all is read.
    EXPECT_EQ(h.indexedBytes == 0, c.indexOnly) << c.name;
  }
}

TEST_F(QueryTest, IndexesOfTheFirstVersionStillRead) {
  // A segment compressed before indexes kept counts, and one after.
  shared = nullptr;
  path_ = dir_.File("logs.log");
  const std::string old = "logs-20250115T000000Z";
  // The compressed log and its index are copied under the same name into the journal's directory
  // before Open.
  for (const char* ext : {".log.zst", ".idx"}) {
    std::filesystem::copy_file(std::string(ORVANTA_HISTORY_TESTDATA "/") + old + ext,
                               dir_.File(old + ext));
  }
  Open();
  StatusOr<SegmentIndex> index = ReadIndexFile(dir_.File(old + ".idx"), false, true);
  ASSERT_TRUE(index.ok()) << index.message();
  ASSERT_EQ(index->frames.size(), 1u);
  // The old index holds a single frame, and it has no counts, so histograms over it must read the
  // frame.
  EXPECT_FALSE(index->frames[0].hasCounts);
  std::vector<std::string> want;
  // Ids come newest first: old-119 down to old-0.
  for (int n = 119; n >= 0; --n) want.push_back(fmt::format("old-{}", n));
  EXPECT_EQ(Ids(), want);

  // Sixty new lines, which the rotation and upkeep turn into a second, compressed segment with
  // counts.
  AppendLines(200, 260);
  ASSERT_TRUE(history_->Rotate().ok());
  history_->RunUpkeepForTesting();
  ASSERT_EQ(history_->Sources()->closed.size(), 2u);
  // All but one old entry have a readable time.
  Histograms h = BothHistograms({});
  ExpectSame(h, "everything");
  // 119 old entries with a readable time plus the 60 new ones.
  EXPECT_EQ(h.indexed.total, 119 + 60);
  // The host filter selects 60 of the old entries and all 60 new ones.
  EXPECT_EQ(BothHistograms({.host = "core-rtr1"}).indexed.total, 60 + 60);

  // A damaged counts part leaves the rest of the index, and the frames read.
  const std::string idx = history_->Sources()->closed.back()->idxPath;
  // Cutting the last 6 bytes of the newest index damages its counts part.
  std::filesystem::resize_file(idx, std::filesystem::file_size(idx) - 6);
  h = BothHistograms({});
  ExpectSame(h, "damaged counts");
  EXPECT_EQ(h.indexed.total, 119 + 60);
  // Ids still return all 120 old entries, including the one whose time does not read, plus the 60
  // new ones.
  EXPECT_EQ(Ids().size(), 120u + 60);
}

TEST_F(QueryTest, PagingNeitherRepeatsNorSkipsWhileEntriesArriveAndSegmentsRotate) {
  // A history of its own, which this test changes.
  path_ = dir_.File("logs.log");
  // This test's own history lives in history_, and `shared` is cleared so the fixture uses it.
  lines_ = Build(path_, &history_);
  shared = nullptr;
  // Taken before anything is added: pages run newest first from the cursor, so entries added later
  // are newer than every cursor and must never appear.
  std::vector<std::string> want = PlainScan({});
  std::vector<std::string> got;
  std::optional<Position> cursor;
  int added = 0;
  while (true) {
    ScanOptions o;
    o.start = cursor;
    // 40000 entries make 8 pages of 5000 and an empty ninth; by then 800 lines have been added,
    // with rotations at 300 and 600 and upkeep at 500.
    Result page = Scan({}, o, 5000);
    if (page.ids.empty()) break;
    got.insert(got.end(), page.ids.begin(), page.ids.end());
    // The next page starts after the last entry of this page.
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
  // Forward from it come the entries just newer, which stand before it in the newest-first list:
  // lastOfFirst - 1 down to lastOfFirst - 3.
  EXPECT_EQ(after.ids[0], newestFirst[lastOfFirst - 1]);
  EXPECT_EQ(after.ids[2], newestFirst[lastOfFirst - 3]);
  // The first entry after the position already comes from another source.
  EXPECT_NE(after.positions[0].source, first->summary.firstId);
}

TEST_F(QueryTest, DeadlineAndCancelStopTheScan) {
  ScanOptions late;
  late.deadline = std::chrono::steady_clock::now();
  // The deadline has passed before the scan starts.
  EXPECT_EQ(Scan({}, late).end, Scanner::End::kDeadline);
  // The flag is already set when the scan begins.
  std::atomic<bool> gone{true};
  ScanOptions cancelled;
  cancelled.cancel = &gone;
  EXPECT_EQ(Scan({}, cancelled).end, Scanner::End::kCancelled);
}

TEST(CursorTest, RoundTripsAndRefusesMalformedText) {
  Position p{"6f1c2a9e-0d4b-4e7a-9c3f-2b8d5e1a7c40", 123456789};
  EXPECT_EQ(DecodeCursor(EncodeCursor(p)), p);
  // Each refused text is empty, lacks the dot or the part on one side of it, or has a sign or a
  // non-digit after the dot.
  for (const char* bad : {"", "abc", ".5", "abc.", "abc.-1", "abc.+1", "abc.x1"}) {
    EXPECT_EQ(DecodeCursor(bad), std::nullopt) << bad;
  }
}

TEST(MatcherTest, InvalidExpressionGivesRe2sError) {
  auto m = Matcher::Compile({.re = "link (down"});
  ASSERT_FALSE(m.ok());
  // The message is RE2's error text followed by ": " and the pattern.
  EXPECT_EQ(m.message(), "missing ): link (down");
}

}  // namespace
}  // namespace orvanta::history
