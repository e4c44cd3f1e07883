// The journal: every received message as one line of a plain text file,
//
//   <uuid>|<timestamp>|<facility>|<severity>|<hostname>|<tag>|<message>\n
//
// appended in batches by one background writer and read back from its end.
// A "|" inside hostname, tag or message is written as "-", and a carriage
// return or line feed there as a space, so that one message is always one
// line with seven fields.
//
// `Save` hands an entry to the writer through a queue of 10,000 entries.
// When the queue is full, Save waits for room: the journal slows the intake
// down rather than lose what it was given. The writer writes whatever it has
// at every tick (every 3 seconds, never reset; a tick that came due while
// the writer was busy fires as soon as it is free), and each batch of 1,000
// at once. Batches end at every thousandth entry since the start, so a tick
// that writes part of a batch leaves the rest of it to be written when the
// thousandth arrives. Entries reach the file in the order they were queued.
//
// A batch that cannot be written (directory gone, disk full, read-only file
// system) is kept, with everything after it, in a backlog bounded by bytes;
// the writer keeps taking entries into it, so Save does not wait while
// writing fails, and retries at every tick. Once writing works again the
// backlog is written in order. A missing directory is not created, a
// missing file is. Only when the backlog is full are its oldest entries
// dropped (counted as Loss::kJournalBacklogDrops). A failure is logged as
// "Journal write failed: ..." at most once a minute, the recovery as
// "Journal written again after ...". A line is never left in the file in
// part.
//
// Thread-safe. The storage lock "*mu" is borrowed: every file operation of
// the journal holds it, and it must outlive the Journal. Stop (or the
// destructor) writes and syncs everything queued or kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/log_entry.h"
#include "common/mutex.h"
#include "common/status.h"

namespace orvanta::storage {

struct JournalOptions {
  std::chrono::nanoseconds tickInterval = std::chrono::seconds(3);
  // The write-failure backlog's bound, in bytes of journal lines.
  size_t backlogBytes = size_t{64} << 20;
  // Tests: the writer ticks only when TickForTesting() is called.
  bool manualTicks = false;
  // One write call per line instead of one per batch; for comparison in
  // benchmarks.
  bool writeCallPerEntry = false;
  // Called by the writer thread after each write that appended whole lines,
  // with the file's size then, outside the storage lock and before the next
  // batch is written. It may rename the file away: the next write creates a
  // fresh one. It must not wait long, as the writer waits for it.
  std::function<void(int64_t fileSize)> afterAppend = nullptr;
};

class Journal {
 public:
  static constexpr size_t kQueueCapacity = 10000;
  static constexpr size_t kBatchSize = 1000;
  // The reader looks at most this far back from the end of the file.
  static constexpr int64_t kReadChunk = 1 << 20;

  // Starts the writer. Touches no file.
  Journal(std::string path, Mutex* mu, JournalOptions options = {});
  // Stops as Stop does.
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Queues a copy of `entry`; while 10,000 entries wait already, first
  // waits until the writer has taken them. The copy reuses the buffers of
  // entries already written, so it normally allocates nothing, and no system
  // call is made unless the writer must be woken for a full batch. After
  // Stop the entry is dropped.
  void Save(const LogEntry& entry);
  // Save for each entry in order, taking the queue's lock once.
  void SaveAll(std::span<const LogEntry> entries);

  // Writes everything queued or kept in the backlog (one last attempt when
  // writing fails), syncs the file to disk and ends the writer. Idempotent.
  void Stop();

  // Entries written to the file since the Journal was made.
  uint64_t Written() const;
  // Bytes appended to the file since the Journal was made.
  uint64_t BytesWritten() const;
  // True until the writer has ended (after Stop).
  bool Running() const;
  // Entries kept because writing failed, waiting for the next attempt.
  size_t Backlog() const;

  // At most `limit` entries, newest first, from the last 1 MiB of the file.
  // A missing journal gives an empty list and no error.
  StatusOr<std::vector<LogEntry>> GetRecentLogs(int64_t limit);
  // The file size divided by 250; 0 when the size cannot be got.
  int64_t GetTotalLogsCount();
  // The file size in "%.2f %s" form; "0 B" when the size cannot be got.
  std::string GetLogSizeHuman();

  // With manualTicks: fires one tick and returns when the writer has
  // written what it had.
  void TickForTesting();
  // Entries queued and not yet taken by the writer.
  size_t Queued() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "%.2f %s" over B, KB, MB, GB, TB in steps of 1024; TB is the last unit.
std::string FormatHumanSize(int64_t bytes);

// The journal's size as the dashboard shows it: "0 B" when there is no
// journal at all (no size), else FormatHumanSize, so that an empty journal
// reads "0.00 B".
std::string JournalSizeHuman(std::optional<int64_t> bytes);

// The lower-case canonical form of a version-4 UUID made from 16 random
// bytes (the version and variant bits are set here).
std::string FormatUuidV4(const unsigned char random[16]);

}  // namespace orvanta::storage
