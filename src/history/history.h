// History: the journal's past, kept as closed segments beside the active
// file, and the upkeep that keeps them in shape.
//
// The active journal stays at its configured path ("logs.log") with the same
// line format. Once it has grown past the segment size, the journal writer's
// call to OnJournalAppended renames it to "logs-<UTC time of its first
// entry>.log" in the same directory (names never go back in time, so they
// sort in rotation order; a taken name gets "-2", "-3", ...), and the next
// batch starts a fresh active file. A background thread compresses each
// closed segment into "<name>.log.zst" (independent zstd frames of about
// 1 MiB, readable with zstdcat) with an index "<name>.idx" beside it, then
// removes the plain file; and it applies retention: closed segments older
// than the retention age, beyond the size cap, or while free space is short,
// are deleted oldest first, each deletion logged. The active file is never
// deleted.
//
// Crash safety: rotation is one rename. Compression writes temporary files
// that are flushed before they are renamed into place, the compressed file
// before its index, and the plain file goes only after both. Open finishes
// or undoes whatever an interrupted run left: leftover temporary files are
// removed, a plain segment with a compressed twin is compressed again or
// removed once the twin is complete, and a missing or damaged index is
// rebuilt. A last line of the active file that a crash cut short gets its
// line feed, so that the next entry is not glued to it. No entry is ever
// lost or half-written by these steps.
//
// Thread-safe. Owns the compressor thread, which the destructor stops and
// joins (an unfinished compression is abandoned and redone at the next
// start).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "config/config.h"
#include "history/segment.h"

namespace orvanta::history {

struct HistoryOptions {
  std::string journalPath = "logs.log";
  int64_t segmentBytes = 128ll << 20;  // JOURNAL_SEGMENT_BYTES
  int64_t retentionDays = 0;           // RETENTION_DAYS; 0 keeps everything
  int64_t maxBytes = 0;                // JOURNAL_MAX_BYTES; 0 is no cap
  // DISK_FREE_MIN: free space to keep on the journal's file system, as a
  // share of its size (percent) or in bytes; both 0 turn the check off.
  double diskFreeMinPercent = 10;
  int64_t diskFreeMinBytes = 0;
  int zstdLevel = kDefaultZstdLevel;
  // How often retention runs besides after each compression.
  std::chrono::milliseconds upkeepInterval = std::chrono::seconds(60);
  // The clock for retention by age (Unix seconds); the system clock when
  // empty.
  std::function<int64_t()> now;
  // Tests: no background thread; RunUpkeepForTesting does its work.
  bool manualUpkeep = false;
};

// One closed segment as searches see it.
struct SegmentRef {
  std::string name;  // "logs-20261216T051300Z"
  std::string logPath, zstPath, idxPath;
  bool compressed = false;
  // Compressed: from the index. Plain: the first id and the size only.
  SegmentSummary summary;
};

// What a search reads: the closed segments, oldest first, then the active
// file. Immutable once published.
struct Catalogue {
  std::vector<std::shared_ptr<const SegmentRef>> closed;
  std::string activePath;
};

class History {
 public:
  // Finishes or undoes what an interrupted run left in the journal's
  // directory, loads the closed segments' summaries and starts the
  // compressor. Fails only when the directory cannot be read.
  static StatusOr<std::unique_ptr<History>> Create(HistoryOptions options);
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // The journal writer's hook, called after each append with the active
  // file's new size while nothing else writes to it: past the segment size,
  // the active file becomes a closed segment. Cheap when it does nothing.
  void OnJournalAppended(int64_t activeSize);
  // Closes the active file now, whatever its size (no-op when it is empty
  // or missing).
  Status Rotate();

  std::shared_ptr<const Catalogue> Sources() const;

  // Compresses every plain closed segment and applies retention, in the
  // calling thread; what the background thread does by itself.
  void RunUpkeepForTesting();

  // Bytes of the journal on disk: the active file and every closed segment
  // with its index. Nothing when there is no journal at all (neither the
  // active file nor any segment exists), which the dashboard shows as "0 B"
  // rather than the "0.00 B" of an empty one.
  std::optional<int64_t> DiskBytes() const;
  // Entries in the closed segments: counted for compressed ones, estimated
  // at 250 bytes an entry for plain ones (as the active file's count is).
  int64_t ClosedEntries() const;

  struct Impl;

 private:
  explicit History(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The history settings of `config`.
HistoryOptions HistoryOptionsFor(const config::Config& config);

}  // namespace orvanta::history
