#include "history/history.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>

#include "common/logger.h"
#include "history/segment.h"
#include "history_fixture.h"
#include "storage/journal.h"

namespace orvanta::history {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class HistoryTest : public HistoryFixture {};

TEST_F(HistoryTest, RotatesAtTheBoundAndOneQueryFindsBothSides) {
  HistoryOptions o = Options();
  o.segmentBytes = 2000;
  Open(o);
  AppendLines(0, 20);
  history_->OnJournalAppended(std::filesystem::file_size(path_));
  EXPECT_EQ(Files(), std::vector<std::string>{"logs.log"});  // not yet at the bound
  AppendLines(20, 40);
  history_->OnJournalAppended(std::filesystem::file_size(path_));
  EXPECT_EQ(Files(), std::vector<std::string>{"logs-20250115T000000Z.log"});
  AppendLines(40, 50);

  Filter ends3;
  ends3.q = "MESSAGE 3";
  std::vector<std::string> want = {"id-39", "id-38", "id-37", "id-36", "id-35", "id-34",
                                   "id-33", "id-32", "id-31", "id-30", "id-3"};
  EXPECT_EQ(Ids(ends3), want);
  EXPECT_EQ(Ids(), Newest(0, 50));

  history_->RunUpkeepForTesting();
  EXPECT_EQ(Files(), (std::vector<std::string>{"logs-20250115T000000Z.idx",
                                               "logs-20250115T000000Z.log.zst", "logs.log"}));
  EXPECT_EQ(Ids(ends3), want);
  EXPECT_EQ(Ids(), Newest(0, 50));
  // zstdcat gives the journal text back byte for byte.
  EXPECT_EQ(testing::RunCommand({"sh", "-c",
                                 fmt::format("zstdcat {0}/logs-20250115T000000Z.log.zst | "
                                             "head -n 1 | grep -qx 'id-0|.*|message 0'",
                                             dir_.path())}),
            0);
}

TEST_F(HistoryTest, SegmentNamesNeverGoBackInTime) {
  HistoryOptions o = Options();
  o.now = [] { return int64_t{1765843200}; };  // 2025-12-16T00:00:00Z
  Open(o);
  Append(Line(100));
  ASSERT_TRUE(history_->Rotate().ok());
  Append(Line(5));  // a device whose clock is behind
  ASSERT_TRUE(history_->Rotate().ok());
  Append("garbage without fields\n");
  ASSERT_TRUE(history_->Rotate().ok());
  ASSERT_TRUE(history_->Rotate().ok());  // nothing to close
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"logs-20250115T014000Z-2.log", "logs-20250115T014000Z.log",
                                      "logs-20251216T000000Z.log"}))
      << "the unreadable first line takes the clock's time";
}

// The journal's size as the dashboard shows it tells a missing journal
// ("0 B") from an empty one ("0.00 B"), and counts the segments too.
TEST_F(HistoryTest, SizeTellsNoJournalFromAnEmptyOne) {
  Open();
  auto shown = [&] { return storage::JournalSizeHuman(history_->DiskBytes()); };
  EXPECT_EQ(history_->DiskBytes(), std::nullopt);
  EXPECT_EQ(shown(), "0 B");
  WriteFile(path_, "");
  EXPECT_EQ(shown(), "0.00 B");
  AppendLines(0, 10);
  const int64_t lines = static_cast<int64_t>(std::filesystem::file_size(path_));
  ASSERT_TRUE(history_->Rotate().ok());
  ASSERT_FALSE(std::filesystem::exists(path_));  // only the segment holds the journal now
  EXPECT_EQ(history_->DiskBytes(), lines);
  AppendLines(10, 11);
  EXPECT_EQ(history_->DiskBytes(), lines + static_cast<int64_t>(Line(10).size()));
}

// Each state an interrupted compression can leave, and what the next start
// must make of it.
TEST_F(HistoryTest, StartFinishesOrUndoesInterruptedCompression) {
  struct Segment {
    const char* name;
    int from, to;
  } segments[] = {{"logs-20250115T000000Z", 0, 10},  {"logs-20250115T001000Z", 10, 20},
                  {"logs-20250115T002000Z", 20, 30}, {"logs-20250115T003000Z", 30, 40},
                  {"logs-20250115T004000Z", 40, 50}, {"logs-20250115T005000Z", 50, 60}};
  for (const Segment& s : segments) {
    std::string text;
    for (int i = s.from; i < s.to; ++i) text += Line(i);
    std::string base = dir_.File(s.name);
    WriteFile(base + ".log", text);
    ASSERT_TRUE(CompressSegment(base + ".log", base + ".log.zst", base + ".idx").ok());
  }
  auto base = [&](int i) { return dir_.File(segments[i].name); };
  // 0: finished, only the plain file left to remove.
  // 1: interrupted while writing the compressed file.
  std::filesystem::remove(base(1) + ".log.zst");
  std::filesystem::remove(base(1) + ".idx");
  WriteFile(base(1) + ".log.zst.tmp", "half");
  WriteFile(dir_.File(".logs-20250115T001000Z.idx.tmp-0123456789abcdef"), "half");
  // 2: between the two renames.
  std::filesystem::remove(base(2) + ".idx");
  // 3: index lost after the plain file went.
  std::filesystem::remove(base(3) + ".idx");
  std::filesystem::remove(base(3) + ".log");
  // 4: index damaged after the plain file went.
  std::string idx = ReadFile(base(4) + ".idx");
  idx[idx.size() / 2] ^= 1;
  WriteFile(base(4) + ".idx", idx);
  std::filesystem::remove(base(4) + ".log");
  // 5: untouched, compressed and clean.
  std::filesystem::remove(base(5) + ".log");
  // An index whose segment is gone.
  WriteFile(dir_.File("logs-20250114T000000Z.idx"), "orphan");
  AppendLines(60, 65);
  // The active file ends inside a line: a write cut short by the crash.
  Append(Line(65).substr(0, 30));

  Open();
  // The torn line stays apart from the next entry written.
  AppendLines(66, 67);
  std::vector<std::string> ids = Newest(0, 65);
  ids.insert(ids.begin(), "id-66");
  EXPECT_EQ(Ids(), ids);
  history_->RunUpkeepForTesting();
  std::vector<std::string> want;
  for (const Segment& s : segments) {
    want.push_back(std::string(s.name) + ".idx");
    want.push_back(std::string(s.name) + ".log.zst");
  }
  want.push_back("logs.log");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Files(), want);
  EXPECT_EQ(Ids(), ids);
  Open();  // and again, from a clean state
  EXPECT_EQ(Ids(), ids);
}

// A writer that appends in batches and rotates at a small bound while the
// compressor runs, killed at random moments: after a restart every entry it
// had written is there once, in order.
TEST_F(HistoryTest, KillDuringRotationOrCompressionLosesNothing) {
  auto* written =
      static_cast<std::atomic<int>*>(mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                                          MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(written, MAP_FAILED);
  std::mt19937 rng(1);
  int next = 0;
  // Eight rounds at least, and as many more (slow machines, sanitizers) as
  // it takes to have closed a few segments.
  for (int round = 0; round < 8 || (round < 40 && history_->Sources()->closed.size() < 4);
       ++round) {
    history_.reset();
    new (written) std::atomic<int>(next);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HistoryOptions o = Options();
      o.manualUpkeep = false;
      o.segmentBytes = 64 << 10;
      o.upkeepInterval = std::chrono::milliseconds(1);
      auto h = History::Create(o);
      if (!h.ok()) _exit(2);
      for (int i = next;; i += 50) {
        std::string batch;
        for (int k = i; k < i + 50; ++k) batch += Line(k, "core-rtr1", std::string(40, 'x'));
        Append(batch);
        written->store(i + 50);
        (*h)->OnJournalAppended(static_cast<int64_t>(std::filesystem::file_size(path_)));
      }
    }
    usleep(20000 + rng() % 80000 + static_cast<unsigned>(round) * 5000);
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    int atLeast = written->load();

    Open();
    history_->RunUpkeepForTesting();
    std::vector<std::string> ids = Ids();
    ASSERT_GE(static_cast<int>(ids.size()), atLeast) << "round " << round;
    ASSERT_LE(static_cast<int>(ids.size()), atLeast + 50) << "round " << round;
    next = static_cast<int>(ids.size());
    ASSERT_EQ(ids, Newest(0, next)) << "round " << round;
  }
  EXPECT_GT(history_->Sources()->closed.size(), 3u);
  munmap(written, sizeof(std::atomic<int>));
}

class RetentionTest : public HistoryFixture {
 protected:
  // Closed segments of 100 entries each, the i-th last written `ages[i]`
  // days ago, then 10 entries in the active file.
  void MakeSegments(std::vector<int> ages) {
    Open();
    for (size_t i = 0; i < ages.size(); ++i) {
      AppendLines(static_cast<int>(i) * 100, static_cast<int>(i + 1) * 100);
      ASSERT_TRUE(history_->Rotate().ok());
    }
    history_->RunUpkeepForTesting();
    auto closed = history_->Sources()->closed;
    ASSERT_EQ(closed.size(), ages.size());
    for (size_t i = 0; i < ages.size(); ++i) {
      timespec t[2] = {{kNow - ages[i] * 86400, 0}, {kNow - ages[i] * 86400, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, closed[i]->zstPath.c_str(), t, 0), 0);
    }
    AppendLines(static_cast<int>(ages.size()) * 100, static_cast<int>(ages.size()) * 100 + 10);
  }
  std::vector<std::string> Deletions(HistoryOptions o) {
    std::vector<std::string> log;
    SetLogSinkForTesting([&](std::string_view line) {
      if (line.find("History: deleted") != std::string_view::npos)
        log.emplace_back(line.substr(20));
    });
    o.now = [] { return kNow; };
    Open(o);
    history_->RunUpkeepForTesting();
    SetLogSinkForTesting(nullptr);
    return log;
  }
  static constexpr int64_t kNow = 1765843200;  // 2025-12-16
};

TEST_F(RetentionTest, ByAgeDeletesOnlyOldClosedSegments) {
  MakeSegments({10, 5, 1});
  HistoryOptions o = Options();
  o.retentionDays = 3;
  std::string dir = dir_.path();
  EXPECT_EQ(Deletions(o),
            (std::vector<std::string>{
                "History: deleted " + dir +
                    "/logs-20250115T000000Z.log.zst (2025-01-15T00:00:00Z to "
                    "2025-01-15T01:39:00Z, 100 entries): older than RETENTION_DAYS (3)\n",
                "History: deleted " + dir +
                    "/logs-20250115T014000Z.log.zst (2025-01-15T01:40:00Z to "
                    "2025-01-15T03:19:00Z, 100 entries): older than RETENTION_DAYS (3)\n"}));
  EXPECT_EQ(Ids(), Newest(200, 310));
}

TEST_F(RetentionTest, BySizeDeletesOldestFirstAndNeverTheActiveFile) {
  MakeSegments({3, 2, 1});
  int64_t segment =
      static_cast<int64_t>(std::filesystem::file_size(history_->Sources()->closed[2]->zstPath) +
                           std::filesystem::file_size(history_->Sources()->closed[2]->idxPath));
  HistoryOptions o = Options();
  o.maxBytes = static_cast<int64_t>(std::filesystem::file_size(path_)) + segment + segment / 2;
  EXPECT_EQ(Deletions(o).size(), 2u);
  EXPECT_EQ(Ids(), Newest(200, 310));
  EXPECT_LE(history_->DiskBytes().value_or(INT64_MAX), o.maxBytes);

  o.maxBytes = 1;  // the active file alone is over the cap
  EXPECT_EQ(Deletions(o).size(), 1u);
  EXPECT_EQ(Ids(), Newest(300, 310));
}

TEST_F(RetentionTest, ByFreeSpaceDeletesOldestUntilEnoughIsFree) {
  // A small file system of our own, so that free space is known.
  std::string mnt = dir_.File("fs");
  std::filesystem::create_directory(mnt);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=2m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
  }
  path_ = mnt + "/logs.log";
  {
    Open();
    // Three segments that do not compress: 400 KiB each.
    std::mt19937 rng(3);
    for (int s = 0; s < 3; ++s) {
      std::string text;
      for (int i = 0; text.size() < (400 << 10); ++i) {
        std::string noise(200, ' ');
        for (char& c : noise) c = static_cast<char>('a' + rng() % 26);
        text += Line(s * 10000 + i, "h", noise);
      }
      Append(text);
      ASSERT_TRUE(history_->Rotate().ok());
      history_->RunUpkeepForTesting();
    }
    AppendLines(90000, 90010);
    struct statvfs vfs;
    ASSERT_EQ(statvfs(mnt.c_str(), &vfs), 0);
    int64_t free = static_cast<int64_t>(vfs.f_bavail * vfs.f_frsize);
    int64_t segment =
        static_cast<int64_t>(std::filesystem::file_size(history_->Sources()->closed[0]->zstPath));
    std::string second = history_->Sources()->closed[1]->name;
    HistoryOptions o = Options();
    o.diskFreeMinBytes = free + segment / 2;  // one segment must go, not two
    EXPECT_EQ(Deletions(o).size(), 1u);
    ASSERT_EQ(history_->Sources()->closed.size(), 2u);
    EXPECT_EQ(history_->Sources()->closed[0]->name, second);

    o.diskFreeMinPercent = 100;  // unreachable: every closed segment goes
    o.diskFreeMinBytes = 0;
    EXPECT_EQ(Deletions(o).size(), 2u);
    EXPECT_EQ(Ids(), Newest(90000, 90010));
    history_.reset();
  }
  umount2(mnt.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace orvanta::history
