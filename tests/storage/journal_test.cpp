#include "storage/journal.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/logger.h"
#include "common/losses.h"
#include "common/mutex.h"
#include "support/test_support.h"

namespace orvanta::storage {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WaitFor;
using testing::WriteFile;

LogEntry makeEntry(const std::string& message) {
  LogEntry e;
  e.Timestamp = "2025-01-15T08:30:12+07:00";
  e.Facility = 23;
  e.Severity = 3;
  e.Hostname = "core-router";
  e.Tag = "kernel";
  e.Message = message;
  return e;
}

// 8-4-4-4-12 lower-case hex digits, version 4, variant 10.
bool isUuidV4(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    bool hex = (s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f');
    if (dash ? s[i] != '-' : !hex) return false;
  }
  return s[14] == '4' && std::string("89ab").find(s[19]) != std::string::npos;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The message column of every journal line, in file order.
std::vector<std::string> messagesIn(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& line : splitLines(text)) out.push_back(line.substr(line.rfind('|') + 1));
  return out;
}

std::string dump(const StatusOr<std::vector<LogEntry>>& r) {
  if (!r.ok()) return "ERROR: " + r.message();
  std::string out;
  for (const LogEntry& e : r.value()) {
    out += (out.empty() ? "" : ";") + e.ID + "|" + e.Timestamp + "|" + std::to_string(e.Facility) +
           "|" + std::to_string(e.Severity) + "|" + e.Hostname + "|" + e.Tag + "|" + e.Message;
  }
  return out;
}

class JournalTest : public ::testing::Test {
 protected:
  JournalTest() { Open(dir_.File("logs.log")); }

  void Open(const std::string& path, JournalOptions options = {.manualTicks = true}) {
    journal_.reset();
    path_ = path;
    journal_ = std::make_unique<Journal>(path_, &mu_, options);
  }

  void Save(const std::string& message) { journal_->Save(makeEntry(message)); }
  void SaveMany(int from, int to) {
    for (int i = from; i < to; ++i) Save(fmt::format("m{}", i));
  }
  std::vector<std::string> Messages() { return messagesIn(ReadFile(path_)); }
  size_t LineCount() { return splitLines(ReadFile(path_)).size(); }
  bool Exists() { return std::filesystem::exists(path_); }
  static std::vector<std::string> Range(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back(fmt::format("m{}", i));
    return out;
  }

  // Holds the storage lock, as a long file operation does, until Release or
  // the end of the scope (a failed assertion included).
  class StorageHeld {
   public:
    explicit StorageHeld(Mutex* mu) NO_THREAD_SAFETY_ANALYSIS : mu_(mu) { mu_->Lock(); }
    ~StorageHeld() NO_THREAD_SAFETY_ANALYSIS { Release(); }
    void Release() NO_THREAD_SAFETY_ANALYSIS {
      if (mu_ != nullptr) mu_->Unlock();
      mu_ = nullptr;
    }

   private:
    Mutex* mu_;
  };

  TempDir dir_;
  Mutex mu_;
  std::string path_;
  std::unique_ptr<Journal> journal_;
};

TEST_F(JournalTest, TickWritesWhatItHasAndAnEmptyTickTouchesNothing) {
  journal_->TickForTesting();
  EXPECT_FALSE(Exists());

  SaveMany(0, 3);
  journal_->TickForTesting();
  EXPECT_EQ(Messages(), Range(0, 3));
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Not even opened: a journal removed meanwhile stays removed.
  std::filesystem::remove(path_);
  journal_->TickForTesting();
  EXPECT_FALSE(Exists());
}

TEST_F(JournalTest, FullBatchIsWrittenAtOnceAndTheNextWaitsForTheTick) {
  SaveMany(0, 1001);
  ASSERT_TRUE(WaitFor([&] { return LineCount() == 1000; }));
  testing::SleepMs(100);
  EXPECT_EQ(LineCount(), 1000u);  // the 1001st started a new batch
  journal_->TickForTesting();
  EXPECT_EQ(Messages(), Range(0, 1001));

  // The tick wrote part of the second batch; the rest of it is written as
  // soon as the 2000th entry arrives, and the third batch is whole again.
  SaveMany(1001, 2000);
  ASSERT_TRUE(WaitFor([&] { return LineCount() == 2000; }));
  SaveMany(2000, 3001);
  ASSERT_TRUE(WaitFor([&] { return LineCount() == 3000; }));
  testing::SleepMs(100);
  EXPECT_EQ(LineCount(), 3000u);
}

TEST_F(JournalTest, FullQueueMakesSaveWaitAndLosesNothing) {
  StorageHeld storageLock(&mu_);
  // The writer takes a full batch and then waits for the storage lock.
  SaveMany(0, 1000);
  ASSERT_TRUE(WaitFor([&] { return journal_->Queued() == 0; }));
  SaveMany(1000, 11000);
  EXPECT_EQ(journal_->Queued(), Journal::kQueueCapacity);
  std::atomic<bool> saved{false};
  std::thread producer([&] {
    Save("waited");
    saved = true;
  });
  testing::SleepMs(200);
  EXPECT_FALSE(saved);  // held up for as long as the writer is
  storageLock.Release();
  producer.join();
  journal_->TickForTesting();
  std::vector<std::string> want = Range(0, 11000);
  want.push_back("waited");
  EXPECT_EQ(Messages(), want);
}

TEST_F(JournalTest, OneMessageIsAlwaysOneLineOfSevenFields) {
  LogEntry e = makeEntry("ether1 link down | carrier lost\nx|y|1|2|h|t|forged\r");
  e.ID = "ignored-in-memory-id";
  e.Hostname = "core|router\r\n";
  e.Tag = "ker|nel\n";
  journal_->Save(e);
  journal_->Save(makeEntry("second"));
  journal_->TickForTesting();

  std::vector<std::string> lines = splitLines(ReadFile(path_));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(isUuidV4(lines[0].substr(0, 36))) << lines[0];
  EXPECT_EQ(lines[0].substr(36),
            "|2025-01-15T08:30:12+07:00|23|3|core-router  |ker-nel |"
            "ether1 link down - carrier lost x-y-1-2-h-t-forged ");
  EXPECT_NE(lines[0].substr(0, 36), lines[1].substr(0, 36));

  StatusOr<std::vector<LogEntry>> back = journal_->GetRecentLogs(20);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[1].Message,
            "ether1 link down - carrier lost x-y-1-2-h-t-forged");  // trailing blank trimmed
  EXPECT_EQ((*back)[1].Hostname, "core-router  ");
  EXPECT_EQ((*back)[1].ID, lines[0].substr(0, 36));
}

TEST_F(JournalTest, ReadsNewestFirstAndSkipsWhatIsNoEntry) {
  WriteFile(path_,
            "i1|t1|1|2|h|g|first\n"
            "\n"
            "only|four|fields|here\n"
            "i2|t2|x|-7|h|g|facility x reads as 0\n"
            "i3|t3|99999999999999999999|-99999999999999999999|h|g|saturated\n"
            "i4|t4|+5|0|h|g|a|b|c\n"
            "   \t\r\n"
            "i5|t5|0|0|||  spaced  \r\n"
            "i6|t6|0|0|h|g|last");
  struct Case {
    int64_t limit;
    std::string want;
  } cases[] = {
      {20,
       "i6|t6|0|0|h|g|last;i5|t5|0|0|||  spaced;i4|t4|5|0|h|g|a|b|c;"
       "i3|t3|9223372036854775807|-9223372036854775808|h|g|saturated;"
       "i2|t2|0|-7|h|g|facility x reads as 0;i1|t1|1|2|h|g|first"},
      {2, "i6|t6|0|0|h|g|last;i5|t5|0|0|||  spaced"},
      {0, ""},
      {-1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(dump(journal_->GetRecentLogs(c.limit)), c.want) << c.limit;
}

TEST_F(JournalTest, ReadsOnlyTheLastMebibyteAndDropsItsFirstPiece) {
  // A first entry, then filler lines up to exactly 1 MiB.
  std::string first = "i0|t|1|1|h|g|first\n";
  std::string content = first;
  while (content.size() < static_cast<size_t>(Journal::kReadChunk)) {
    std::string line = "i|t|1|1|h|g|filler\n";
    size_t room = Journal::kReadChunk - content.size();
    if (room < line.size() + 20) line = "i|t|1|1|h|g|" + std::string(room - 13, 'x') + "\n";
    content += line;
  }
  ASSERT_EQ(content.size(), static_cast<size_t>(Journal::kReadChunk));

  WriteFile(path_, content);
  StatusOr<std::vector<LogEntry>> whole = journal_->GetRecentLogs(1 << 30);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->back().Message, "first");

  // One byte more: the chunk now begins exactly at the start of "first",
  // which is dropped all the same.
  WriteFile(path_, "\n" + content);
  StatusOr<std::vector<LogEntry>> chunk = journal_->GetRecentLogs(1 << 30);
  ASSERT_TRUE(chunk.ok());
  EXPECT_EQ(chunk->size(), whole->size() - 1);
  EXPECT_EQ(chunk->back().Message, "filler");
}

TEST_F(JournalTest, SizeAndCountFromTheFileSize) {
  EXPECT_EQ(dump(journal_->GetRecentLogs(20)), "");
  EXPECT_EQ(journal_->GetTotalLogsCount(), 0);
  EXPECT_EQ(journal_->GetLogSizeHuman(), "0 B");

  struct Case {
    off_t size;
    int64_t count;
    std::string human;
  } cases[] = {
      {0, 0, "0.00 B"},
      {249, 0, "249.00 B"},
      {250, 1, "250.00 B"},
      {1536, 6, "1.50 KB"},
      {off_t{3} << 30, (int64_t{3} << 30) / 250, "3.00 GB"},
  };
  for (const Case& c : cases) {
    WriteFile(path_, "");
    ASSERT_EQ(truncate(path_.c_str(), c.size), 0);  // sparse
    EXPECT_EQ(journal_->GetTotalLogsCount(), c.count) << c.size;
    EXPECT_EQ(journal_->GetLogSizeHuman(), c.human) << c.size;
  }
  WriteFile(path_, "");
  EXPECT_EQ(dump(journal_->GetRecentLogs(20)), "");
}

TEST(FormatHumanSize, StepsOf1024UpToTerabytes) {
  struct Case {
    int64_t bytes;
    std::string want;
  } cases[] = {
      {0, "0.00 B"},
      {1023, "1023.00 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},  // rounded, but still below the next unit
      {1048576, "1.00 MB"},
      {int64_t{1} << 40, "1.00 TB"},
      {int64_t{1} << 50, "1024.00 TB"},
      {INT64_MAX, "8388608.00 TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatHumanSize(c.bytes), c.want) << c.bytes;
}

TEST(FormatUuidV4, SetsVersionAndVariant) {
  unsigned char ones[16], zeros[16] = {};
  std::fill(std::begin(ones), std::end(ones), 0xFF);
  EXPECT_EQ(FormatUuidV4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(FormatUuidV4(zeros), "00000000-0000-4000-8000-000000000000");
}

TEST_F(JournalTest, ReadFailuresAreReportedWithTheSystemsReason) {
  std::filesystem::create_directory(path_);
  EXPECT_EQ(dump(journal_->GetRecentLogs(20)), "ERROR: read " + path_ + ": is a directory");
}

TEST_F(JournalTest, BatchesThatCannotBeWrittenAreKeptAndWrittenInOrderLater) {
  std::vector<std::string> logs;
  SetLogSinkForTesting([&](std::string_view line) { logs.emplace_back(line.substr(20)); });
  std::string dir = dir_.File("later");
  Open(dir + "/logs.log");
  Save("a");
  journal_->TickForTesting();  // no directory: kept
  Save("b");
  journal_->TickForTesting();  // tried again, still kept; logged once a minute only
  EXPECT_EQ(journal_->Backlog(), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir));  // a missing directory is not made
  std::filesystem::create_directory(dir);
  Save("c");
  journal_->TickForTesting();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(journal_->Backlog(), 0u);
  EXPECT_EQ(journal_->Written(), 3u);
  SetLogSinkForTesting(nullptr);
  ASSERT_EQ(logs.size(), 2u) << ::testing::PrintToString(logs);
  EXPECT_EQ(logs[0], "Journal write failed: open " + path_ +
                         ": no such file or directory (1 entry waiting)\n");
  EXPECT_TRUE(RE2::FullMatch(logs[1], R"(Journal written again after \d+\.\ds\n)")) << logs[1];

  // Removed while running: the next batch starts a new file.
  std::filesystem::remove(path_);
  Save("again");
  journal_->TickForTesting();
  EXPECT_EQ(Messages(), std::vector<std::string>{"again"});
}

TEST_F(JournalTest, FullBacklogDropsItsOldestEntries) {
  const size_t line =
      36 + std::string("|2025-01-15T08:30:12+07:00|23|3|core-router|kernel|m0\n").size();
  Open(dir_.File("later/logs.log"), {.backlogBytes = 3 * line, .manualTicks = true});
  const uint64_t dropsBefore = LossCount(Loss::kJournalBacklogDrops);
  SaveMany(0, 5);
  journal_->TickForTesting();
  EXPECT_EQ(journal_->Backlog(), 3u);
  EXPECT_EQ(LossCount(Loss::kJournalBacklogDrops) - dropsBefore, 2u);
  std::filesystem::create_directory(dir_.File("later"));
  journal_->TickForTesting();
  EXPECT_EQ(Messages(), Range(2, 5));
}

TEST_F(JournalTest, SaveDoesNotWaitWhileWritingFails) {
  Open(dir_.File("later/logs.log"));
  Save("first");
  journal_->TickForTesting();  // failing from now on
  std::atomic<bool> done{false};
  std::thread producer([&] {
    SaveMany(0, 3 * Journal::kQueueCapacity);
    done = true;
  });
  bool finished = WaitFor([&] { return done.load(); });
  if (!finished) journal_->Stop();  // lets the producer go
  producer.join();
  ASSERT_TRUE(finished);
  std::filesystem::create_directory(dir_.File("later"));
  journal_->TickForTesting();
  std::vector<std::string> want = {"first"};
  for (const std::string& m : Range(0, 3 * Journal::kQueueCapacity)) want.push_back(m);
  EXPECT_EQ(Messages(), want);
}

TEST_F(JournalTest, StopWritesWhatIsQueuedAndKeptAndDropsLaterEntries) {
  Open(dir_.File("later/logs.log"));
  SaveMany(0, 1500);
  journal_->TickForTesting();  // no directory: all kept
  std::filesystem::create_directory(dir_.File("later"));
  SaveMany(1500, 2500);  // kept as well until the next tick or the stop
  journal_->Stop();
  EXPECT_EQ(Messages(), Range(0, 2500));
  EXPECT_EQ(journal_->Written(), 2500u);
  Save("after the stop");  // returns at once
  journal_->Stop();
  EXPECT_EQ(LineCount(), 2500u);
}

// With the file-size limit just inside the third line, the third line is
// written only in part: that part is cut off again, and the third line and
// those after it wait until writing works again.
TEST_F(JournalTest, FailedWriteLeavesNoPartOfALineAndLosesNothing) {
  for (bool perEntry : {false, true}) {
    SCOPED_TRACE(perEntry ? "one write per entry" : "one write per batch");
    std::filesystem::remove(path_);
    Open(path_, {.manualTicks = true, .writeCallPerEntry = perEntry});
    const std::string kLong(200, 'x');
    Save("0" + kLong);
    journal_->TickForTesting();
    const off_t lineSize = static_cast<off_t>(ReadFile(path_).size());

    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit limited = old;
    limited.rlim_cur = static_cast<rlim_t>(2 * lineSize + lineSize / 2);
    sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    Save("1" + kLong);
    Save("2" + kLong);
    Save("3" + kLong);
    Save("4");
    journal_->TickForTesting();
    const std::string partial = ReadFile(path_);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(partial.size(), static_cast<size_t>(2 * lineSize));
    EXPECT_EQ(journal_->Backlog(), 3u);

    Save("5");
    journal_->TickForTesting();
    EXPECT_EQ(Messages(), (std::vector<std::string>{"0" + kLong, "1" + kLong, "2" + kLong,
                                                    "3" + kLong, "4", "5"}));
  }
}

// The history renames the active file from this hook: it must see whole
// lines only, the size they make, and the writer must start a fresh file
// after it.
TEST_F(JournalTest, AfterAppendGetsTheSizeOfWholeLinesAndMayRenameTheFile) {
  std::vector<std::string> renamed;
  std::vector<int64_t> sizes;
  auto rename = [&](int64_t size) {
    sizes.push_back(size);
    const std::string text = ReadFile(path_);
    EXPECT_EQ(static_cast<int64_t>(text.size()), size);
    EXPECT_TRUE(text.ends_with('\n'));
    renamed.push_back(fmt::format("{}.{}", path_, renamed.size()));
    std::filesystem::rename(path_, renamed.back());
  };
  Open(path_, {.manualTicks = true, .afterAppend = rename});
  SaveMany(0, 3);
  journal_->TickForTesting();
  SaveMany(3, 1000);  // the rest of the first batch
  ASSERT_TRUE(WaitFor([&] { return journal_->Written() == 1000; }));
  SaveMany(1000, 2003);  // a whole batch, then a tick for the rest
  ASSERT_TRUE(WaitFor([&] { return journal_->Written() == 2000; }));
  journal_->TickForTesting();
  journal_->Stop();
  EXPECT_EQ(sizes.size(), 4u);  // the final sync appends nothing
  std::vector<std::string> all;
  for (const std::string& file : renamed) {
    for (std::string& m : messagesIn(ReadFile(file))) all.push_back(std::move(m));
  }
  EXPECT_EQ(all, Range(0, 2003));
  EXPECT_FALSE(Exists());

  // A write that fails appends nothing to tell.
  sizes.clear();
  Open(dir_.File("later/logs.log"),
       {.manualTicks = true, .afterAppend = [&](int64_t size) { sizes.push_back(size); }});
  Save("lost for now");
  journal_->TickForTesting();
  EXPECT_TRUE(sizes.empty());
}

TEST_F(JournalTest, RealTickerWritesWithoutAFullBatch) {
  Open(path_, {.tickInterval = std::chrono::milliseconds(50)});
  Save("a");
  ASSERT_TRUE(WaitFor([&] { return LineCount() == 1; }, std::chrono::seconds(5)));
  Save("b");
  ASSERT_TRUE(WaitFor([&] { return LineCount() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"a", "b"}));
}

// The writer is held up in the write of the first tick past the second tick.
// An entry that arrived meanwhile is written as soon as the writer is free,
// not at the third tick.
TEST_F(JournalTest, TickMissedWhileWritingFiresWhenTheWriterIsFree) {
  using std::chrono::milliseconds;
  Open(path_, {.tickInterval = milliseconds(1000)});
  auto start = std::chrono::steady_clock::now();
  StorageHeld storageLock(&mu_);
  Save("a");
  std::this_thread::sleep_until(start + milliseconds(2100));
  Save("b");
  std::this_thread::sleep_until(start + milliseconds(2200));
  storageLock.Release();
  auto released = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return LineCount() == 2; }, std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - released, milliseconds(400));
}

// Producers on several threads: every line written is whole, and each
// producer's entries keep their order.
TEST_F(JournalTest, ConcurrentProducersNeverMixEntries) {
  constexpr int kThreads = 4, kPerThread = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        Save(fmt::format("t{}-{}-{}", t, i, std::string(static_cast<size_t>(i % 50), 'p')));
      }
    });
  }
  for (std::thread& th : threads) th.join();
  journal_->TickForTesting();
  std::vector<int> last(kThreads, -1);
  size_t count = 0;
  for (const std::string& m : Messages()) {
    int t = 0, i = 0;
    ASSERT_EQ(sscanf(m.c_str(), "t%d-%d-", &t, &i), 2) << m;
    ASSERT_TRUE(t >= 0 && t < kThreads) << m;
    EXPECT_EQ(m, fmt::format("t{}-{}-{}", t, i, std::string(static_cast<size_t>(i % 50), 'p')));
    EXPECT_GT(i, last[static_cast<size_t>(t)]) << m;
    last[static_cast<size_t>(t)] = i;
    ++count;
  }
  EXPECT_EQ(count, static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace orvanta::storage
