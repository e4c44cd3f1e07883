// Searching the journal history: the active file and every closed segment,
// newest first (or, for context, oldest first from a position).
//
// A Filter is compiled once into a Matcher, which both tests lines and
// decides from a segment's index which frames can be skipped: by time range,
// severity, host, tag and, for a text query, by the trigrams of the text. A
// Scanner walks the sources in order, one piece at a time (a compressed
// frame, or about 1 MiB of a plain file). It reads the first piece itself;
// beyond it, helper threads at a lower priority decode pieces ahead of the
// caller, so a scan that must read everything uses every core without
// taking them from intake, while a query whose newest hits are recent reads
// one piece.
//
// A Position names one line for good: the source by the id on its first
// line (which stays the same when the active file becomes a segment and the
// segment is compressed) and the line's byte offset in that source's
// journal text. Cursors are positions, so paging neither repeats nor skips an
// entry while new entries arrive, segments rotate or compression runs.
//
// A Scanner is used by one thread; it owns its helper threads, and its
// destructor stops and joins them. Matchers are immutable and shared.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_entry.h"
#include "common/status.h"
#include "history/history.h"

namespace orvanta::history {

struct Filter {
  std::string q;     // substring of the message, host or tag, ASCII case ignored
  std::string re;    // RE2 over the message
  std::string host;  // the whole host name, ASCII case ignored
  std::string tag;   // substring of the tag, ASCII case ignored
  int64_t severityMin = INT64_MIN, severityMax = INT64_MAX;
  std::optional<int64_t> from, to;  // Unix seconds, both inclusive
  std::string id;                   // the entry's id exactly
};

// The buckets of a histogram of a filter (see CountPerBucket): with both
// bounds in the filter, `buckets` of `width` seconds from `from`; otherwise
// whole minutes, placed once the times found are known.
struct BucketLayout {
  static BucketLayout For(const Filter& f, int64_t buckets);
  // Whether every second of minute `m` (Unix time / 60) falls in one
  // bucket, so that a count of that minute can be placed.
  bool HoldsMinute(int64_t m) const;

  bool fixed = false;
  int64_t from = 0, width = 0;
};

class Matcher {
 public:
  // The error is RE2's own text for an invalid expression.
  static StatusOr<std::shared_ptr<const Matcher>> Compile(const Filter& filter);
  ~Matcher();
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  const Filter& filter() const { return filter_; }
  // Whether the journal line (without its line feed) is an entry that
  // passes the filter.
  bool Matches(std::string_view line) const;
  // False when no entry of the segment, or of its frame, can pass.
  bool MayMatch(const SegmentSummary& segment) const;
  bool MayMatch(const SegmentSummary& segment, const FrameInfo& frame) const;
  // Adds the frame's passing entries whose time reads to `perMinute` from
  // the index's counts, when those can tell them (no text, expression, tag
  // or id in the filter; a host or a severity range, but not both at once,
  // unless every severity in the frame passes) and each minute counted
  // lies wholly inside the time range and inside one bucket of `layout`.
  // False, with nothing added, when the frame must be read instead.
  bool CountFrame(const SegmentSummary& segment, const FrameInfo& frame, const BucketLayout& layout,
                  std::map<int64_t, int64_t>* perMinute) const;

  struct Compiled;

 private:
  explicit Matcher(Filter filter);
  Filter filter_;
  std::unique_ptr<Compiled> compiled_;
  friend class Scanner;
};

struct Position {
  std::string source;  // the id field of the source's first line
  uint64_t offset = 0;
  bool operator==(const Position&) const = default;
};

// "<source>.<offset>"; empty when the text is no cursor.
std::string EncodeCursor(const Position& p);
std::optional<Position> DecodeCursor(std::string_view text);

struct Hit {
  LogEntry entry;               // left empty with ScanOptions::timesOnly
  Position position;            // likewise
  std::optional<int64_t> time;  // the entry's time, when it reads
};

struct ScanOptions {
  // Oldest first, from `start` on; otherwise newest first, up to `start`.
  bool forward = false;
  // Exclusive: the entry at `start` itself is never given.
  std::optional<Position> start;
  // Hits carry only their time (histograms).
  bool timesOnly = false;
  // A histogram's scan: frames of compressed segments that
  // Matcher::CountFrame can count for these buckets are counted there
  // (see Scanner::minuteCounts), not read.
  const BucketLayout* countFromIndex = nullptr;
  // Helper threads beyond the first piece.
  int threads = 2;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // Set by another thread to stop the scan (a browser that went away).
  const std::atomic<bool>* cancel = nullptr;
};

class Scanner {
 public:
  enum class End { kNone, kDone, kDeadline, kCancelled, kError };

  Scanner(std::shared_ptr<const Catalogue> sources, std::shared_ptr<const Matcher> matcher,
          ScanOptions options);
  // Scans `history`'s sources, taken in step with the active file: a
  // rotation that renames the active file meanwhile neither hides nor
  // repeats the segment it closes.
  Scanner(const History& history, std::shared_ptr<const Matcher> matcher, ScanOptions options);
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // The next entry that passes; false at the end of the history, or when
  // the scan was stopped (see end()).
  bool Next(Hit* hit);
  End end() const { return end_; }
  // With End::kError, what failed (an unreadable segment).
  const Status& error() const { return error_; }
  // Bytes of journal text looked at so far (decompressed).
  uint64_t bytesRead() const;
  // With ScanOptions::countFromIndex: the entries counted from segment
  // indexes rather than given by Next, per minute (Unix time / 60).
  const std::map<int64_t, int64_t>& minuteCounts() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  End end_ = End::kNone;
  Status error_;
};

struct Histogram {
  int64_t from = 0, to = 0;  // Unix seconds, both inclusive
  int64_t bucketSeconds = 0;
  int64_t total = 0;
  std::vector<int64_t> counts;
};

// Counts the entries that `scanner` gives (made with the filter `f`, best
// with ScanOptions::timesOnly, and with ScanOptions::countFromIndex set to
// BucketLayout::For(f, buckets) so that closed segments are counted from
// their indexes) in at most `buckets` buckets of equal width.
// With both bounds in `f` the range is theirs; otherwise it follows the
// times found, in whole minutes, and entries whose time does not read or
// lies before 1970 (a device without a clock) stay out of it. The scan may
// have stopped early: see the scanner's end().
Histogram CountPerBucket(Scanner* scanner, const Filter& f, int64_t buckets);

}  // namespace orvanta::history
