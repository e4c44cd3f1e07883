/*
 * Compresses a closed journal segment into a file of independent zstd frames, builds the index
 * that lets a search skip frames, and reads both back. CompressSegment cuts the plain text at line
 * ends into frames of about kFrameBytes, writes each compressed frame to a temporary file and
 * passes the frame's text to an IndexBuilder. The builder records, per frame, offsets, sizes, time
 * range, severities, host and tag bitsets, trigram and number-gram bitsets and per-minute counts
 * by host and by severity. Finish settles the bitset widths and views, and writeIndex stores the
 * index as two zstd frames: summary and frames first, counts second. ReadIndexFile, DecodeIndex
 * and DecodeCounts reverse this, checking magic and CRC-32; RebuildIndex indexes an existing
 * compressed file, and FrameReader decompresses one frame given its FrameInfo.
 */
#include "history/segment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "common/logger.h"
#include "common/strings.h"
#include "history/journal_line.h"
#include "history/times.h"
#include "storage/files.h"

namespace orvanta::history {
namespace {

constexpr std::string_view kMagic = "ORVIDX02";
// The first version: no counts part.
constexpr std::string_view kMagicV1 = "ORVIDX01";
// Magic of the second index frame, which holds the per-minute counts.
constexpr std::string_view kCountsMagic = "ORVCNT01";
constexpr size_t kTrigramWords = kTrigramBits / 64;
constexpr size_t kNumberWords = kNumberGramBits / 64;

// Folds only the ASCII letters A to Z; every other byte, including those of UTF-8, maps to itself.
struct FoldTable {
  unsigned char v[256];
  constexpr FoldTable() : v() {
    for (int i = 0; i < 256; ++i)
      v[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
  }
};
constexpr FoldTable kFold;

// ASCII case-insensitive hashing and equality, so that names can be looked
// up by a view without building a lower-case copy.
struct FoldHash {
  using is_transparent = void;
  // A multiply-xor hash over folded bytes, so names that differ only in ASCII case hash alike and
  // FoldEqual can then treat them as one.
  size_t operator()(std::string_view s) const {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ kFold.v[c]) * 1099511628211ull;
    return h;
  }
};
struct FoldEqual {
  using is_transparent = void;
  // The is_transparent tags let NameTable::find take a string_view directly, without building a
  // std::string key.
  bool operator()(std::string_view a, std::string_view b) const { return EqualsIgnoreCase(a, b); }
};
using NameTable = std::unordered_map<std::string, uint32_t, FoldHash, FoldEqual>;

class Writer {
 public:
  // Numbers are copied in host byte order; Reader reads them back the same way.
  void U16(uint16_t v) { raw(&v, 2); }
  void U32(uint32_t v) { raw(&v, 4); }
  void U64(uint64_t v) { raw(&v, 8); }
  void I64(int64_t v) { raw(&v, 8); }
  // The length is a 16-bit prefix, so a name longer than 65535 bytes is stored cut to its first
  // 65535.
  void Str(std::string_view s) {
    U16(static_cast<uint16_t>(std::min<size_t>(s.size(), 65535)));
    out.append(s.substr(0, 65535));
  }
  void Counts(const MinuteCountsView& v) {
    U32(static_cast<uint32_t>(v.rows));
    out.append(v.data, v.rows * MinuteCountsView::kRowBytes);
  }
  void Crc() {
    U32(static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()))));
  }
  // Always writes exactly `words` words, padding with zeros past the view's end, so every frame's
  // bitset has the width the decoder derives from the name counts.
  void Bits(const BitsView& bits, size_t words) {
    for (size_t i = 0; i < words; ++i) {
      uint64_t w = 0;
      if (i < bits.words) std::memcpy(&w, bits.data + i * 8, 8);
      U64(w);
    }
  }
  std::string out;

 private:
  void raw(const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }
};

// Each read consumes from the front of `in`; after a failure `ok` is false and
// every further read gives zero.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  uint8_t U8() { return num<uint8_t>(); }
  uint16_t U16() { return num<uint16_t>(); }
  uint32_t U32() { return num<uint32_t>(); }
  uint64_t U64() { return num<uint64_t>(); }
  int64_t I64() { return num<int64_t>(); }
  std::string Str() {
    uint16_t n = U16();
    if (!take(n)) return {};
    std::string s(in_.substr(0, n));
    in_.remove_prefix(n);
    return s;
  }
  // The view points into the input rather than copying it, so the decoded index is only usable
  // while the buffer it was decoded from lives. size_t{rows} keeps the byte count from overflowing
  // 32 bits.
  MinuteCountsView Counts(int64_t firstMinute) {
    uint32_t rows = U32();
    if (!take(size_t{rows} * MinuteCountsView::kRowBytes)) return {};
    MinuteCountsView v{in_.data(), rows, firstMinute};
    in_.remove_prefix(size_t{rows} * MinuteCountsView::kRowBytes);
    return v;
  }
  BitsView Bits(size_t words) {
    if (!take(words * 8)) return {};
    BitsView v{in_.data(), words};
    in_.remove_prefix(words * 8);
    return v;
  }
  bool ok = true;
  size_t left() const { return in_.size(); }

 private:
  // Once a read has failed, `ok` stays false even for smaller later reads, so a truncated input
  // cannot be read from partway.
  bool take(size_t n) {
    if (!ok || in_.size() < n) ok = false;
    return ok;
  }
  template <typename T>
  T num() {
    T v{};
    if (!take(sizeof v)) return v;
    std::memcpy(&v, in_.data(), sizeof v);
    in_.remove_prefix(sizeof v);
    return v;
  }
  std::string_view in_;
};

// A write that returns 0 counts as failure, so a descriptor that accepts nothing cannot loop
// forever; EINTR is retried.
bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads up to `n` bytes at `offset`; the count read, or -1.
ssize_t preadFull(int fd, char* p, size_t n, off_t offset) {
  size_t got = 0;
  while (got < n) {
    // Stops early only at end of file, so a count below `n` means the file is shorter, not an
    // interrupted read.
    ssize_t r = ::pread(fd, p + got, n - got, offset + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Sets the descriptor to -1 so the destructor does not close it a second time; lets the caller
  // see close's result, which the destructor discards.
  int Close() {
    int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

// The part of `bytes` between `magic` and its CRC-32, when the checksum
// holds.
StatusOr<std::string_view> checkedBody(std::string_view bytes, std::string_view magic,
                                       std::string_view what) {
  // Layout is magic, body, then a 4-byte CRC-32 computed over magic and body together, as
  // Writer::Crc does over everything written before it.
  if (bytes.size() < magic.size() + 4 || bytes.substr(0, magic.size()) != magic) {
    return Status::InvalidArgument(fmt::format("not a segment {}", what));
  }
  std::string_view body = bytes.substr(0, bytes.size() - 4);
  uint32_t stored;
  std::memcpy(&stored, bytes.data() + body.size(), 4);
  if (crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())) !=
      stored) {
    return Status::InvalidArgument(fmt::format("segment {} checksum mismatch", what));
  }
  return body.substr(magic.size());
}

}  // namespace

uint32_t NumberGramBit(const char* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, kNumberGram);
  // Multiplies the kNumberGram bytes read as an integer and keeps the top 17 bits, so the result
  // lies in 0 to 131071.
  return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - 17));
}

uint32_t TrigramBit(const char* p) {
  uint32_t v = kFold.v[static_cast<unsigned char>(p[0])] |
               kFold.v[static_cast<unsigned char>(p[1])] << 8 |
               kFold.v[static_cast<unsigned char>(p[2])] << 16;
  // Packs the three folded bytes, multiplies and keeps the top 16 bits of the 32-bit product,
  // giving 0 to 65535; the folding makes "ERR" and "err" set the same bit.
  return (v * 2654435761u) >> 16;
}

namespace {

// Counts a frame's entries per minute and key. Entries come mostly in time
// order: the current minute is counted in a table by key, and written out
// as rows when the minute changes.
class Tally {
 public:
  // Rows of a minute are emitted each time the minute changes, so out-of-order entries that leave
  // a minute and return to it produce several rows for one minute and key; Take merges them.
  void Add(int64_t minute, uint16_t key) {
    if (minute != minute_) {
      flush();
      minute_ = minute;
    }
    // perKey_ grows to the largest key seen and is reused; touched_ lists which slots flush must
    // emit and reset, so a flush costs the number of keys seen, not the table size.
    if (perKey_.size() <= key) perKey_.resize(size_t{key} + 1);
    if (perKey_[key]++ == 0) touched_.push_back(key);
  }
  // The rows in the index file's layout, minutes counted from
  // `firstMinute`; false when a minute lies too far from it. Starts over.
  bool Take(int64_t firstMinute, std::string* out) {
    flush();
    minute_ = INT64_MIN;
    // Sorting by minute, then key, puts duplicate rows side by side so the loop below sums them:
    // rows (minute 5, key 2, 3) and (5, 2, 1) become one row with count 4.
    std::sort(rows_.begin(), rows_.end(), [](const MinuteCount& a, const MinuteCount& b) {
      return a.minute != b.minute ? a.minute < b.minute : a.key < b.key;
    });
    out->clear();
    bool ok = true;
    for (size_t i = 0; i < rows_.size();) {
      MinuteCount row = rows_[i];
      uint64_t count = 0;
      for (; i < rows_.size() && rows_[i].minute == row.minute && rows_[i].key == row.key; ++i) {
        count += rows_[i].count;
      }
      // Minutes are stored as 32-bit offsets from the frame's first minute: with firstMinute F, a
      // row of minute F+3 stores 3.
      uint64_t minute = static_cast<uint64_t>(row.minute - firstMinute);
      if (row.minute < firstMinute || minute > UINT32_MAX || count > UINT32_MAX) ok = false;
      char buf[MinuteCountsView::kRowBytes];
      auto m = static_cast<uint32_t>(minute);
      auto c = static_cast<uint32_t>(count);
      // A row is 4 bytes of minute offset, 2 of key and 4 of count, in host byte order.
      std::memcpy(buf, &m, 4);
      std::memcpy(buf + 4, &row.key, 2);
      std::memcpy(buf + 6, &c, 4);
      out->append(buf, sizeof buf);
    }
    rows_.clear();
    // A frame with any row out of range gets no counts at all rather than partial ones; the caller
    // then marks hasCounts false.
    if (!ok) out->clear();
    return ok;
  }

 private:
  void flush() {
    for (uint16_t key : touched_) {
      rows_.push_back(MinuteCount{minute_, key, perKey_[key]});
      perKey_[key] = 0;
    }
    touched_.clear();
  }
  int64_t minute_ = INT64_MIN;
  std::vector<uint32_t> perKey_;
  std::vector<uint16_t> touched_;
  std::vector<MinuteCount> rows_;
};

}  // namespace

struct IndexBuilder::Impl {
  SegmentIndex index;
  Tally byHost, bySeverity;
  NameTable hosts, tags;
  uint64_t rawOffset = 0;

  // Gives each new name the next id until kMaxNames names exist; after that an unknown name gets
  // UINT32_MAX and the summary is marked incomplete, so no frame bit is set for it and its counts
  // go under kUnlistedHost.
  uint32_t nameIndex(NameTable* table, std::vector<std::string>* names, bool* complete,
                     std::string_view name) {
    auto it = table->find(name);
    if (it != table->end()) return it->second;
    if (names->size() >= kMaxNames) {
      *complete = false;
      return UINT32_MAX;
    }
    auto id = static_cast<uint32_t>(names->size());
    names->emplace_back(name);
    table->emplace(std::string(name), id);
    return id;
  }
};

IndexBuilder::IndexBuilder() : impl_(new Impl) {}
IndexBuilder::~IndexBuilder() { delete impl_; }

void IndexBuilder::AddFrame(std::string_view text, uint64_t zstOffset, uint64_t zstSize) {
  SegmentSummary& s = impl_->index.summary;
  FrameInfo f;
  f.rawOffset = impl_->rawOffset;
  f.zstOffset = zstOffset;
  f.rawSize = static_cast<uint32_t>(text.size());
  f.zstSize = static_cast<uint32_t>(zstSize);
  f.trigrams.assign(kTrigramWords, 0);
  f.numbers.assign(kNumberWords, 0);
  // Only the first frame of the segment sets firstId: the text of its first line up to the first
  // '|' or line feed.
  if (f.rawOffset == 0) {
    size_t bar = text.find_first_of("|\n");
    s.firstId = std::string(text.substr(0, std::min(bar, text.size())));
  }
  size_t pos = 0;
  // Entries of one second mostly follow each other: their stamp is read once.
  std::string_view lastStamp;
  // lastStamp points into `text`, which outlives the loop, and lastTime is kept even when it did
  // not parse, so a repeated unreadable stamp is not parsed again.
  std::optional<int64_t> lastTime;
  while (pos < text.size()) {
    const char* nl =
        static_cast<const char*>(std::memchr(text.data() + pos, '\n', text.size() - pos));
    size_t end = nl == nullptr ? text.size() : static_cast<size_t>(nl - text.data());
    JournalFields j;
    if (SplitJournalLine(text.substr(pos, end - pos), &j)) {
      ++f.entries;
      if (j.timestamp != lastStamp) {
        lastStamp = j.timestamp;
        lastTime = ParseRfc3339(j.timestamp);
      }
      if (std::optional<int64_t> t = lastTime) {
        f.minTime = std::min(f.minTime, *t);
        f.maxTime = std::max(f.maxTime, *t);
      }
      // The severity set is built from every entry, including those whose time does not read; only
      // the per-minute counts below need a time.
      f.severities |= SeverityBit(NumberField(j.severity));
      uint32_t h = impl_->nameIndex(&impl_->hosts, &s.hosts, &s.hostsComplete, j.hostname);
      uint32_t g = impl_->nameIndex(&impl_->tags, &s.tags, &s.tagsComplete, j.tag);
      if (h != UINT32_MAX) {
        if (f.hosts.size() <= h / 64) f.hosts.resize(h / 64 + 1);
        f.hosts[h / 64] |= uint64_t{1} << (h % 64);
      }
      if (g != UINT32_MAX) {
        if (f.tags.size() <= g / 64) f.tags.resize(g / 64 + 1);
        f.tags[g / 64] |= uint64_t{1} << (g % 64);
      }
      if (lastTime) {
        // (Trimming a line, as a search does, changes only its id and
        // message: the fields counted here are the same.)
        int64_t minute = FloorMinute(*lastTime);
        impl_->byHost.Add(minute, h == UINT32_MAX ? kUnlistedHost : static_cast<uint16_t>(h));
        impl_->bySeverity.Add(
            minute, static_cast<uint16_t>(std::countr_zero(SeverityBit(NumberField(j.severity)))));
      }
      const char* p = j.text.data();
      // Trigrams come only from the line's text field, at every start position; a text shorter
      // than three bytes sets none.
      for (size_t i = 0; i + 3 <= j.text.size(); ++i) {
        uint32_t bit = TrigramBit(p + i);
        f.trigrams[bit >> 6] |= uint64_t{1} << (bit & 63);
      }
      ForEachNumberGram(j.text,
                        [&](uint32_t bit) { f.numbers[bit >> 6] |= uint64_t{1} << (bit & 63); });
    }
    // For a last line without a line feed, `end` equals the text size, so `pos` passes it and the
    // loop ends.
    pos = end + 1;
  }
  // When no entry's time read, minTime is not below maxTime and the counts are placed from minute
  // 0; DecodeCounts and Finish repeat this same rule so rows decode against the same base.
  int64_t firstMinute = f.minTime <= f.maxTime ? FloorMinute(f.minTime) : 0;
  f.hasCounts = impl_->byHost.Take(firstMinute, &f.hostRows);
  // Take runs before the && so the severity tally is always emptied for the next frame, even when
  // the host counts already failed.
  f.hasCounts = impl_->bySeverity.Take(firstMinute, &f.severityRows) && f.hasCounts;
  s.entries += f.entries;
  s.minTime = std::min(s.minTime, f.minTime);
  s.maxTime = std::max(s.maxTime, f.maxTime);
  s.severities |= f.severities;
  s.rawSize += text.size();
  // The compressed size is the end of the last frame written, because frames are added in file
  // order.
  s.zstSize = zstOffset + zstSize;
  impl_->rawOffset += text.size();
  impl_->index.frames.push_back(std::move(f));
}

SegmentIndex IndexBuilder::Finish() {
  // Widths are fixed only now, once every name in the segment is known: frames indexed before a
  // name first appeared get zero words padded in. With 65 hosts each frame carries 2 words of host
  // bits.
  size_t hostWords = (impl_->index.summary.hosts.size() + 63) / 64;
  size_t tagWords = (impl_->index.summary.tags.size() + 63) / 64;
  for (FrameInfo& f : impl_->index.frames) {
    f.hosts.resize(hostWords);
    f.tags.resize(tagWords);
    auto view = [](const std::vector<uint64_t>& v) {
      return BitsView{reinterpret_cast<const char*>(v.data()), v.size()};
    };
    // The views point into this frame's own vectors and strings, so changing those members
    // afterwards leaves the views stale.
    f.hostBits = view(f.hosts);
    f.tagBits = view(f.tags);
    f.trigramBits = view(f.trigrams);
    f.numberBits = view(f.numbers);
    int64_t firstMinute = f.minTime <= f.maxTime ? FloorMinute(f.minTime) : 0;
    auto rows = [&](const std::string& r) {
      return MinuteCountsView{r.data(), r.size() / MinuteCountsView::kRowBytes, firstMinute};
    };
    f.hostCounts = rows(f.hostRows);
    f.severityCounts = rows(f.severityRows);
  }
  return std::move(impl_->index);
}

std::string EncodeIndex(const SegmentIndex& index) {
  const SegmentSummary& s = index.summary;
  Writer w;
  w.out.append(kMagic);
  w.U64(s.rawSize);
  w.U64(s.zstSize);
  w.U64(s.entries);
  w.I64(s.minTime);
  w.I64(s.maxTime);
  w.U16(s.severities);
  w.out.push_back(s.hostsComplete ? 1 : 0);
  w.out.push_back(s.tagsComplete ? 1 : 0);
  w.Str(s.firstId);
  w.U32(static_cast<uint32_t>(s.hosts.size()));
  for (const std::string& h : s.hosts) w.Str(h);
  w.U32(static_cast<uint32_t>(s.tags.size()));
  for (const std::string& t : s.tags) w.Str(t);
  // The bitset widths are not stored; DecodeIndex derives them from the name counts with this same
  // formula, so the two must stay in step.
  size_t hostWords = (s.hosts.size() + 63) / 64, tagWords = (s.tags.size() + 63) / 64;
  w.U32(static_cast<uint32_t>(index.frames.size()));
  for (const FrameInfo& f : index.frames) {
    w.U64(f.rawOffset);
    w.U64(f.zstOffset);
    w.U32(f.rawSize);
    w.U32(f.zstSize);
    w.U32(f.entries);
    w.I64(f.minTime);
    w.I64(f.maxTime);
    w.U16(f.severities);
    w.Bits(f.hostBits, hostWords);
    w.Bits(f.tagBits, tagWords);
    w.Bits(f.trigramBits, kTrigramWords);
    w.Bits(f.numberBits, kNumberWords);
  }
  w.Crc();
  return std::move(w.out);
}

std::string EncodeCounts(const SegmentIndex& index) {
  Writer w;
  w.out.append(kCountsMagic);
  for (const FrameInfo& f : index.frames) {
    // One flag byte per frame, then its host and severity rows. The frame count is not stored:
    // DecodeCounts walks the frames of the index decoded from the first part, so both parts must
    // come from one index.
    w.out.push_back(f.hasCounts ? 1 : 0);
    if (f.hasCounts) {
      w.Counts(f.hostCounts);
      w.Counts(f.severityCounts);
    }
  }
  w.Crc();
  return std::move(w.out);
}

Status DecodeCounts(std::string_view bytes, SegmentIndex* index) {
  StatusOr<std::string_view> body = checkedBody(bytes, kCountsMagic, "index's counts");
  if (!body.ok()) return body.status();
  Reader r(*body);
  for (FrameInfo& f : index->frames) {
    f.hasCounts = r.U8() != 0;
    if (f.hasCounts) {
      int64_t firstMinute = f.minTime <= f.maxTime ? FloorMinute(f.minTime) : 0;
      f.hostCounts = r.Counts(firstMinute);
      f.severityCounts = r.Counts(firstMinute);
    }
  }
  // Counts that do not consume the body exactly leave every frame without counts, so no frame is
  // counted from rows that may belong to another.
  if (r.ok && r.left() == 0) return Status();
  for (FrameInfo& f : index->frames) f.hasCounts = false;
  return Status::InvalidArgument("segment index's counts truncated");
}

StatusOr<SegmentIndex> DecodeIndex(std::string_view bytes, bool summaryOnly) {
  // The first version differs only in having no counts part beside it.
  StatusOr<std::string_view> body =
      checkedBody(bytes, bytes.starts_with(kMagicV1) ? kMagicV1 : kMagic, "index");
  if (!body.ok()) return body.status();
  Reader r(*body);
  SegmentIndex index;
  SegmentSummary& s = index.summary;
  s.rawSize = r.U64();
  s.zstSize = r.U64();
  s.entries = r.U64();
  s.minTime = r.I64();
  s.maxTime = r.I64();
  s.severities = r.U16();
  // EncodeIndex wrote two flag bytes, hosts then tags; read as one host-order number they are
  // split again into its low and high bytes.
  uint16_t complete = r.U16();
  s.hostsComplete = (complete & 0xff) != 0;
  s.tagsComplete = (complete >> 8) != 0;
  s.firstId = r.Str();
  // Each loop also stops on a failed read, so a damaged count cannot run about four billion
  // iterations.
  for (uint32_t n = r.U32(); r.ok && n > 0; --n) s.hosts.push_back(r.Str());
  for (uint32_t n = r.U32(); r.ok && n > 0; --n) s.tags.push_back(r.Str());
  size_t hostWords = (s.hosts.size() + 63) / 64, tagWords = (s.tags.size() + 63) / 64;
  uint32_t frames = r.U32();
  for (uint32_t i = 0; r.ok && i < frames; ++i) {
    FrameInfo f;
    f.rawOffset = r.U64();
    f.zstOffset = r.U64();
    f.rawSize = r.U32();
    f.zstSize = r.U32();
    f.entries = r.U32();
    f.minTime = r.I64();
    f.maxTime = r.I64();
    f.severities = r.U16();
    f.hostBits = r.Bits(hostWords);
    f.tagBits = r.Bits(tagWords);
    f.trigramBits = r.Bits(kTrigramWords);
    f.numberBits = r.Bits(kNumberWords);
    // With summaryOnly the frames are still decoded, to check the body's length and checksum, but
    // not kept.
    if (!summaryOnly) index.frames.push_back(std::move(f));
  }
  if (!r.ok || r.left() != 0) return Status::InvalidArgument("segment index truncated");
  return index;
}

namespace {

// Decompresses the zstd frame at the start of `packed` into `*out`; its
// compressed size, or 0.
size_t unpackFrame(std::string_view packed, std::string* out) {
  // Only frames that record their content size are accepted, and at most 1 GiB, so a damaged
  // header cannot cause a huge allocation; the compressed size returned lets the caller find the
  // next frame.
  size_t frame = ZSTD_findFrameCompressedSize(packed.data(), packed.size());
  unsigned long long size = ZSTD_getFrameContentSize(packed.data(), packed.size());
  if (ZSTD_isError(frame) || size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN ||
      size > (1ull << 30)) {
    return 0;
  }
  out->resize(size);
  size_t n = ZSTD_decompress(out->data(), out->size(), packed.data(), frame);
  return ZSTD_isError(n) || n != size ? 0 : frame;
}

}  // namespace

StatusOr<SegmentIndex> ReadIndexFile(const std::string& path, bool summaryOnly, bool withCounts) {
  // The buffers are thread-local and reused; the bit and count views of the returned index point
  // into `bytes` and `counts`, so they remain valid only until this thread's next call.
  thread_local std::string packed;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0) return PathError("open", path, errno);
  if (::fstat(fd.get(), &st) != 0) return PathError("stat", path, errno);
  packed.resize(static_cast<size_t>(st.st_size));
  ssize_t got = preadFull(fd.get(), packed.data(), packed.size(), 0);
  if (got < 0) return PathError("read", path, errno);
  packed.resize(static_cast<size_t>(got));
  thread_local std::string bytes;
  size_t first = unpackFrame(packed, &bytes);
  if (first == 0) return Status::InvalidArgument(path + ": segment index damaged");
  StatusOr<SegmentIndex> index = DecodeIndex(bytes, summaryOnly);
  if (!index.ok()) return index.status().WithMessage(path + ": " + index.message());
  // Counts are read only when frames are kept, and only when a second frame follows; an index with
  // the first magic has none.
  if (withCounts && !summaryOnly && first < packed.size()) {
    thread_local std::string counts;
    Status read = unpackFrame(std::string_view(packed).substr(first), &counts) == 0
                      ? Status::InvalidArgument("damaged")
                      : DecodeCounts(counts, &*index);
    // Without its counts the index still serves: histograms read the frames.
    if (!read.ok()) Logf("History: {}: counts unread: {}", path, read.message());
  }
  return index;
}

namespace {

// Writes `index` to `idxPath` through a temporary file.
Status writeIndex(const SegmentIndex& index, const std::string& idxPath) {
  // Two frames, so that a search reads the first alone.
  std::string packed;
  // Level 3 for both frames; WriteFileAtomic then stores them under idxPath in one step.
  for (const std::string& plain : {EncodeIndex(index), EncodeCounts(index)}) {
    size_t at = packed.size();
    packed.resize(at + ZSTD_compressBound(plain.size()));
    size_t n = ZSTD_compress(packed.data() + at, packed.size() - at, plain.data(), plain.size(), 3);
    if (ZSTD_isError(n)) {
      return Status::Internal(std::string("compress index: ") + ZSTD_getErrorName(n));
    }
    packed.resize(at + n);
  }
  return storage::WriteFileAtomic(idxPath, packed, 0644);
}

}  // namespace

Status CompressSegment(const std::string& logPath, const std::string& zstPath,
                       const std::string& idxPath, int level, const std::atomic<bool>* stop) {
  Fd in(::open(logPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return PathError("open", logPath, errno);
  std::string tmp = zstPath + ".tmp";
  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() < 0) return PathError("open", tmp, errno);
  // The status is built before unlink so it reports the errno of the failed call, not of the
  // unlink.
  auto fail = [&](std::string_view op, const std::string& path) {
    Status st = PathError(op, path, errno);
    ::unlink(tmp.c_str());
    return st;
  };

  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
  // Each frame then carries a content checksum, so decompressing a damaged frame fails rather than
  // giving wrong text.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  struct CctxFree {
    ZSTD_CCtx* c;
    ~CctxFree() { ZSTD_freeCCtx(c); }
  } freeCctx{cctx};

  IndexBuilder builder;
  std::string pending;  // journal text read and not yet compressed
  std::string packed;
  uint64_t zstOffset = 0;
  off_t readOffset = 0;
  bool eof = false;
  while (!eof || !pending.empty()) {
    // Checked once per frame; stopping removes the temporary file and leaves the plain segment as
    // it was.
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      ::unlink(tmp.c_str());
      return Status::Unavailable("stopped");
    }
    // Fill up to two frames' worth, so that a frame can be cut at a line end.
    while (!eof && pending.size() < 2 * kFrameBytes) {
      size_t old = pending.size();
      pending.resize(old + kFrameBytes);
      ssize_t n = preadFull(in.get(), pending.data() + old, kFrameBytes, readOffset);
      if (n < 0) return fail("read", logPath);
      pending.resize(old + static_cast<size_t>(n));
      readOffset += n;
      eof = n == 0;
    }
    size_t cut = pending.size();
    // Frames end at the last line feed within the first kFrameBytes bytes, so most frames hold at
    // most kFrameBytes; a line longer than that is kept whole by cutting at its own end, and text
    // without a line feed goes whole. At end of file a remainder no longer than kFrameBytes
    // becomes the last frame, possibly without a final line feed.
    if (cut > kFrameBytes) {
      size_t nl = pending.rfind('\n', kFrameBytes - 1);
      if (nl == std::string::npos) nl = pending.find('\n', kFrameBytes);
      cut = nl == std::string::npos ? pending.size() : nl + 1;
    }
    // The fill loop leaves `pending` empty only at end of file, so a zero cut ends the loop there.
    if (cut == 0) break;
    std::string_view frame(pending.data(), cut);
    packed.resize(ZSTD_compressBound(frame.size()));
    size_t n = ZSTD_compress2(cctx, packed.data(), packed.size(), frame.data(), frame.size());
    if (ZSTD_isError(n)) {
      ::unlink(tmp.c_str());
      return Status::Internal(fmt::format("compress {}: {}", logPath, ZSTD_getErrorName(n)));
    }
    if (!writeAll(out.get(), packed.data(), n)) return fail("write", tmp);
    builder.AddFrame(frame, zstOffset, n);
    zstOffset += n;
    pending.erase(0, cut);
  }
  // Synced, closed and renamed in that order, so the compressed file appears under its name only
  // complete; the index is written only after it is in place.
  if (::fsync(out.get()) != 0) return fail("sync", tmp);
  if (out.Close() != 0) return fail("close", tmp);
  if (::rename(tmp.c_str(), zstPath.c_str()) != 0) return fail("rename", tmp);
  SegmentIndex index = builder.Finish();
  return writeIndex(index, idxPath);
}

Status RebuildIndex(const std::string& zstPath, const std::string& idxPath) {
  StatusOr<std::string> bytes = ReadWholeFile(zstPath);
  if (!bytes.ok()) return bytes.status();
  const std::string& compressed = *bytes;
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  struct DctxFree {
    ZSTD_DCtx* d;
    ~DctxFree() { ZSTD_freeDCtx(d); }
  } freeDctx{dctx};
  IndexBuilder builder;
  std::string text;
  size_t pos = 0;
  while (pos < compressed.size()) {
    const char* src = compressed.data() + pos;
    size_t left = compressed.size() - pos;
    // A frame is kept only when its sizes read and its content is at most 64 frames' worth.
    size_t frameSize = ZSTD_findFrameCompressedSize(src, left);
    unsigned long long rawSize = ZSTD_getFrameContentSize(src, left);
    if (ZSTD_isError(frameSize) || rawSize == ZSTD_CONTENTSIZE_ERROR ||
        rawSize == ZSTD_CONTENTSIZE_UNKNOWN || rawSize > 64 * kFrameBytes) {
      // A damaged tail: index what was readable.
      break;
    }
    text.resize(rawSize);
    size_t n = ZSTD_decompressDCtx(dctx, text.data(), text.size(), src, frameSize);
    if (ZSTD_isError(n)) break;
    text.resize(n);
    // The frame's position in the file serves as its offset, so the rebuilt index addresses the
    // frames where they actually lie.
    builder.AddFrame(text, pos, frameSize);
    pos += frameSize;
  }
  // Whatever frames decoded before any damage are indexed; a damaged tail is left out rather than
  // failing the rebuild.
  return writeIndex(builder.Finish(), idxPath);
}

FrameReader::FrameReader() : dctx_(ZSTD_createDCtx()) {}
FrameReader::~FrameReader() { ZSTD_freeDCtx(static_cast<ZSTD_DCtx*>(dctx_)); }

Status FrameReader::Read(int fd, const FrameInfo& frame, std::string* out) {
  // The buffer and decompression context are kept across calls, so reading many frames does not
  // allocate each time.
  compressed_.resize(frame.zstSize);
  ssize_t n =
      preadFull(fd, compressed_.data(), compressed_.size(), static_cast<off_t>(frame.zstOffset));
  if (n < 0) return Status::Unavailable(fmt::format("read segment: {}", ErrnoText(errno)));
  // Fewer bytes than the index records means the file ends before the frame does.
  if (static_cast<size_t>(n) != compressed_.size())
    return Status::InvalidArgument("segment truncated");
  out->resize(frame.rawSize);
  size_t got = ZSTD_decompressDCtx(static_cast<ZSTD_DCtx*>(dctx_), out->data(), out->size(),
                                   compressed_.data(), compressed_.size());
  if (ZSTD_isError(got)) {
    return Status::InvalidArgument(fmt::format("decompress segment: {}", ZSTD_getErrorName(got)));
  }
  // The output is cut to what decompression produced, which may differ from the rawSize the index
  // records.
  out->resize(got);
  return Status();
}

}  // namespace orvanta::history
