// Closed journal segments and their index files.
//
// A closed segment is the journal text of one former active file, stored as
// a sequence of independent zstd frames of about 1 MiB each, every frame cut
// at a line end, so that `zstdcat` gives back the journal text byte for byte
// and a reader can start at any frame. Beside it, the index file holds what a
// search needs to skip frames and segments without decompressing them: per
// segment the first entry's id, the time range, the entry count, the hosts,
// tags and severities; per frame its offsets, time range, entry count, the
// hosts, tags and severities in it, a bitmap of the (ASCII case-folded)
// trigrams of its host, tag and message texts, and one of the 5-grams of
// the runs of digits and dots in them, and its entries counted per minute
// and host and per minute and severity (what a histogram that filters by
// nothing else needs, without decompressing the frame).
//
// Index file layout (little-endian), two zstd frames (the bitmaps are
// sparse), each part ending in a CRC-32 of all before it in that part:
//
//   "ORVIDX02"
//   u64 rawSize, u64 zstSize, u64 entries, i64 minTime, i64 maxTime,
//   u16 severities, u8 hostsComplete, u8 tagsComplete
//   str firstId, u32 n, n x str hosts, u32 n, n x str tags   (str = u16 length, bytes)
//   u32 frames, per frame:
//     u64 rawOffset, u64 zstOffset, u32 rawSize, u32 zstSize, u32 entries,
//     i64 minTime, i64 maxTime, u16 severities,
//     ceil(hosts/64) x u64, ceil(tags/64) x u64, 1024 x u64 trigram bits,
//     2048 x u64 number 5-gram bits
//   u32 crc32
//
// then the counts, which only histograms read:
//
//   "ORVCNT01"
//   per frame: u8 counted, and when it is 1: u32 n, n x row (per minute and
//   host), u32 n, n x row (per minute and severity bit)
//   u32 crc32
//
// row = u32 minute, u16 key, u32 count. A row's minute counts from the
// frame's first minute, floor(minTime / 60); only entries whose time reads
// are counted; the host key is the host's index, or kUnlistedHost. An index
// of the first version ("ORVIDX01", the first part alone) still reads.
//
// Stateless functions; thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace orvanta::history {

inline constexpr size_t kFrameBytes = 1 << 20;
inline constexpr size_t kTrigramBits = 1 << 16;
// Addresses, ports and counters are runs of digits and dots whose trigrams
// are in every frame; their 5-grams are not, and get a bitmap of their own.
inline constexpr size_t kNumberGramBits = 1 << 17;
inline constexpr size_t kNumberGram = 5;
// Beyond this many distinct hosts (or tags) a segment lists no more, and a
// host (or tag) filter no longer skips its frames.
inline constexpr size_t kMaxNames = 4096;
// Severity bit for a value outside 0..7.
inline constexpr int kOtherSeverityBit = 8;
inline constexpr int kDefaultZstdLevel = 3;

// The host key of entries whose host is beyond a full list.
inline constexpr uint16_t kUnlistedHost = 0xffff;

inline uint16_t SeverityBit(int64_t severity) {
  return static_cast<uint16_t>(
      1u << (severity >= 0 && severity <= 7 ? severity : kOtherSeverityBit));
}

// The minute of Unix time `t`: t / 60 rounded down.
inline int64_t FloorMinute(int64_t t) { return t >= 0 ? t / 60 : -((59 - t) / 60); }

// The trigram bitmap's bit for the three bytes at `p`, ASCII case folded.
uint32_t TrigramBit(const char* p);
// The number bitmap's bit for the kNumberGram bytes at `p`.
uint32_t NumberGramBit(const char* p);
inline bool IsNumberChar(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// Calls `f(bit)` for every kNumberGram-gram of every run of digits and dots
// in `text`.
template <typename F>
void ForEachNumberGram(std::string_view text, F f) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    run = IsNumberChar(text[i]) ? run + 1 : 0;
    if (run >= kNumberGram) f(NumberGramBit(text.data() + i + 1 - kNumberGram));
  }
}

// Bits stored as little-endian 64-bit words anywhere in memory (an index
// file's bytes are not aligned).
struct BitsView {
  const char* data = nullptr;
  size_t words = 0;
  bool Test(size_t i) const {
    if (i / 64 >= words) return false;
    uint64_t w;
    std::memcpy(&w, data + i / 64 * 8, 8);
    return w >> (i % 64) & 1;
  }
};

// One count of a frame's entries: those of the minute `minute` (Unix time
// / 60, rounded down) with the host (or severity bit) `key`.
struct MinuteCount {
  int64_t minute = 0;
  uint16_t key = 0;
  uint32_t count = 0;
  bool operator==(const MinuteCount&) const = default;
};

// Count rows stored anywhere in memory, in the index file's layout.
struct MinuteCountsView {
  static constexpr size_t kRowBytes = 10;
  const char* data = nullptr;
  size_t rows = 0;
  int64_t firstMinute = 0;
  MinuteCount operator[](size_t i) const {
    uint32_t minute, count;
    uint16_t key;
    const char* p = data + i * kRowBytes;
    std::memcpy(&minute, p, 4);
    std::memcpy(&key, p + 4, 2);
    std::memcpy(&count, p + 6, 4);
    return MinuteCount{firstMinute + minute, key, count};
  }
};

struct FrameInfo {
  uint64_t rawOffset = 0;  // in the segment's journal text
  uint64_t zstOffset = 0;  // in the compressed file
  uint32_t rawSize = 0, zstSize = 0, entries = 0;
  int64_t minTime = INT64_MAX, maxTime = INT64_MIN;  // of the entries whose time reads
  uint16_t severities = 0;
  // Bit i of `hostBits` (`tagBits`): the segment's host (tag) i occurs. The
  // views look into the index's bytes (see ReadIndexFile) or, for a frame
  // just built, into the vectors below.
  BitsView hostBits, tagBits, trigramBits, numberBits;
  // Entries per minute and host, and per minute and severity bit (see
  // MinuteCount), sorted by minute and key: set by IndexBuilder, or by
  // ReadIndexFile with its counts; false `hasCounts` when there are none.
  bool hasCounts = false;
  MinuteCountsView hostCounts, severityCounts;
  std::vector<uint64_t> hosts, tags, trigrams, numbers;  // built by IndexBuilder
  std::string hostRows, severityRows;                    // likewise
};

struct SegmentSummary {
  std::string firstId;  // the id field of the first line: the segment's identity
  uint64_t rawSize = 0, zstSize = 0, entries = 0;
  int64_t minTime = INT64_MAX, maxTime = INT64_MIN;
  uint16_t severities = 0;
  // Distinct without regard to ASCII case, in the spelling first seen.
  std::vector<std::string> hosts, tags;
  bool hostsComplete = true, tagsComplete = true;
};

struct SegmentIndex {
  SegmentSummary summary;
  std::vector<FrameInfo> frames;
};

// Builds the index of a segment frame by frame.
class IndexBuilder {
 public:
  IndexBuilder();
  ~IndexBuilder();
  IndexBuilder(const IndexBuilder&) = delete;
  IndexBuilder& operator=(const IndexBuilder&) = delete;

  // `text` is the frame's journal text: whole lines.
  void AddFrame(std::string_view text, uint64_t zstOffset, uint64_t zstSize);
  SegmentIndex Finish();

 private:
  struct Impl;
  Impl* impl_;
};

// The index's two parts: all but the counts, and the counts.
std::string EncodeIndex(const SegmentIndex& index);
std::string EncodeCounts(const SegmentIndex& index);
// With `summaryOnly`, the frames are checked but not kept.
// The frames' bit views look into `bytes`, which must outlive the result.
StatusOr<SegmentIndex> DecodeIndex(std::string_view bytes, bool summaryOnly);
// Sets the counts of `index`'s frames from `bytes`, which must outlive it.
Status DecodeCounts(std::string_view bytes, SegmentIndex* index);
// The frames' bit views look into a buffer of the calling thread, which its
// next call reuses: a fresh buffer of megabytes would cost a page fault per
// page on every read, most of what a search spends per segment. Use the
// views of one index before reading the next. With `withCounts` the frames'
// counts are read too (a damaged or missing counts part is logged, and the
// index reads as one without).
StatusOr<SegmentIndex> ReadIndexFile(const std::string& path, bool summaryOnly,
                                     bool withCounts = false);

// Compresses the journal text at `logPath` into `zstPath` and writes its index
// to `idxPath`. Each goes to a temporary file ("<path>.tmp") that is flushed
// to disk and then renamed, the compressed file first, so that the index
// never exists without its segment. `logPath` is left in place.
// A set `*stop` abandons the work (temporary files removed).
Status CompressSegment(const std::string& logPath, const std::string& zstPath,
                       const std::string& idxPath, int level = kDefaultZstdLevel,
                       const std::atomic<bool>* stop = nullptr);

// Writes the index of a compressed segment whose index is missing or
// damaged, by decompressing it frame by frame.
Status RebuildIndex(const std::string& zstPath, const std::string& idxPath);

// Decompresses frames of segments, reusing its buffer and zstd context. One
// reader per thread.
class FrameReader {
 public:
  FrameReader();
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // The journal text of `frame` of the segment open as `fd`, into `*out`.
  Status Read(int fd, const FrameInfo& frame, std::string* out);

 private:
  void* dctx_;
  std::string compressed_;
};

}  // namespace orvanta::history
