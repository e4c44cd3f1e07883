// Compares the candidate designs for searching the journal history, on one
// generated history of router lines, in one run:
//
//   A  zstd segments in independent 1 MiB frames, scanned frame by frame
//      with Hyperscan (case-insensitive literal), on both cores;
//   B  A with a 64 Kibit trigram bitmap per frame, so that a literal query
//      decompresses only the frames that may hold it;
//   C  SQLite FTS5 with the trigram tokenizer (on a slice of the history,
//      its figures scaled up);
//   rg ripgrep -c -F over the same text uncompressed.
//
// Usage: history_candidates [MiB=512] [dir=$TMPDIR/orvanta-candidates]
// Prints a table; it is a measurement, not a test.
#include <fcntl.h>
#include <fmt/format.h>
#include <hs/hs.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "router_lines.h"

namespace {

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Segments of 128 MiB are cut into frames of about 1 MiB, and each frame gets a bitmap of 65,536
// bits, which is 1024 words or 8 KiB.
constexpr size_t kSegmentBytes = 128 << 20;
constexpr size_t kFrameBytes = 1 << 20;
constexpr size_t kBitmapBits = 1 << 16;

// The offset and size locate the frame inside the segment's .zst file, and rawSize is its
// uncompressed length; the bitmap stays empty unless compress built bitmaps.
struct Frame {
  uint64_t offset = 0, size = 0, rawSize = 0;
  std::vector<uint64_t> bitmap;  // kBitmapBits
};
struct Segment {
  std::string rawPath, zstPath;
  std::vector<Frame> frames;
};

// Lowers only ASCII letters, so that the bitmap trigrams and the caseless Hyperscan pattern treat
// case alike.
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Three lowered bytes are packed into 24 bits and multiplied, and the top 16 bits of the 32-bit
// product pick a bit; for example, h = 4660 sets word 72 (4660 >> 6), bit 52 (4660 & 63).
uint32_t trigramHash(const char* p) {
  uint32_t v = static_cast<uint8_t>(lower(p[0])) | static_cast<uint8_t>(lower(p[1])) << 8 |
               static_cast<uint8_t>(lower(p[2])) << 16;
  return (v * 2654435761u) >> 16;  // 16 bits
}

// Trigrams of host, tag and message (the fields a text query looks at).
void addTrigrams(std::string_view text, std::vector<uint64_t>* bitmap) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    // skip id, timestamp, facility, severity
    size_t p = pos;
    // Steps past the first four bars; a line with fewer bars leaves p at the line end and adds no
    // trigrams.
    for (int i = 0; i < 4 && p < end; ++i) {
      size_t bar = text.find('|', p);
      p = bar == std::string_view::npos || bar > end ? end : bar + 1;
    }
    // The bound i + 3 <= end keeps every trigram inside one line, and a field part shorter than 3
    // bytes adds none.
    for (size_t i = p; i + 3 <= end; ++i) {
      uint32_t h = trigramHash(text.data() + i);
      (*bitmap)[h >> 6] |= uint64_t{1} << (h & 63);
    }
    // After a last line with no line feed, end equals the size, so pos passes it and the loop
    // ends.
    pos = end + 1;
  }
}

std::vector<Segment> generate(const std::string& dir, size_t totalBytes, std::string* needle) {
  std::filesystem::create_directories(dir);
  // Fixed seeds here and for rng make every run generate the same history and the same needle
  // lines.
  orvanta::bench::RouterLines gen(42, 1765000000, 20000);
  std::vector<Segment> segs;
  size_t written = 0;
  std::string buf;
  std::mt19937 rng(7);
  *needle = "needle-7f3a91";
  while (written < totalBytes) {
    Segment s;
    s.rawPath = fmt::format("{}/seg-{:04d}.log", dir, segs.size());
    s.zstPath = s.rawPath + ".zst";
    buf.clear();
    // A segment ends once it reaches 128 MiB or the total, so it can run over by at most one line.
    while (buf.size() < kSegmentBytes && written + buf.size() < totalBytes) {
      gen.Append(&buf);
      // Roughly one line in 400,000 gets the needle: the line feed is removed, the needle
      // appended, and the line feed restored.
      if (rng() % 400000 == 0) {  // a handful of rare hits
        buf.pop_back();
        buf += " " + *needle + "\n";
      }
    }
    std::ofstream(s.rawPath, std::ios::binary).write(buf.data(), static_cast<long>(buf.size()));
    written += buf.size();
    segs.push_back(std::move(s));
  }
  return segs;
}

std::string readFile(const std::string& path) {
  std::string out(std::filesystem::file_size(path), '\0');
  std::ifstream(path, std::ios::binary).read(out.data(), static_cast<long>(out.size()));
  return out;
}

// Compresses every segment into frames of kFrameBytes cut at line ends.
void compress(std::vector<Segment>* segs, int level, bool bitmaps, double* seconds, size_t* raw,
              size_t* packed, size_t* lines) {
  // One context at a fixed level serves every frame of every segment.
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
  *seconds = 0;
  std::string out;
  for (Segment& s : *segs) {
    std::string text = readFile(s.rawPath);
    // The timed part covers counting lines, compressing and building bitmaps, but not reading the
    // segment or writing the .zst file.
    auto t0 = Clock::now();
    *lines += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    *raw += text.size();
    out.clear();
    s.frames.clear();
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = std::min(text.size(), pos + kFrameBytes);
      // Moves the cut back to just after the last line feed before it, so frames hold whole lines;
      // with a line feed at 1,048,500 the first frame ends at 1,048,501.
      if (end < text.size()) end = text.rfind('\n', end - 1) + 1;
      Frame f;
      f.offset = out.size();
      f.rawSize = end - pos;
      // Each frame is compressed on its own into the tail of out, which is then shrunk to the real
      // size, so the .zst file is the frames laid end to end at the recorded offsets.
      size_t bound = ZSTD_compressBound(f.rawSize);
      out.resize(f.offset + bound);
      f.size = ZSTD_compress2(cctx, out.data() + f.offset, bound, text.data() + pos, f.rawSize);
      out.resize(f.offset + f.size);
      if (bitmaps) {
        f.bitmap.assign(kBitmapBits / 64, 0);
        addTrigrams(std::string_view(text).substr(pos, f.rawSize), &f.bitmap);
      }
      s.frames.push_back(std::move(f));
      pos = end;
    }
    *seconds += secondsSince(t0);
    std::ofstream(s.zstPath, std::ios::binary).write(out.data(), static_cast<long>(out.size()));
    *packed += out.size();
  }
  ZSTD_freeCCtx(cctx);
}

struct ScanResult {
  size_t lines = 0, framesRead = 0;
  double seconds = 0;
};

// Counts the lines holding `needle` (any case), on `threads` threads, one
// frame at a time. With `useBitmaps`, frames whose bitmap lacks one of the
// needle's trigrams are skipped.
ScanResult scan(const std::vector<Segment>& segs, const std::string& needle, int threads,
                bool useBitmaps) {
  hs_database_t* db = nullptr;
  hs_compile_error_t* err = nullptr;
  // A literal: escape everything that is not alphanumeric.
  std::string pattern;
  for (char c : needle) {
    if (!isalnum(static_cast<unsigned char>(c))) pattern += '\\';
    pattern += c;
  }
  if (hs_compile(pattern.c_str(), HS_FLAG_CASELESS, HS_MODE_BLOCK, nullptr, &db, &err) !=
      HS_SUCCESS) {
    fmt::print(stderr, "hs_compile: {}\n", err->message);
    std::exit(1);
  }
  std::vector<uint32_t> needleTrigrams;
  // The needle's trigrams are hashed as the frames' were; a needle shorter than three bytes gives
  // none, and then every frame passes.
  for (size_t i = 0; i + 3 <= needle.size(); ++i) needleTrigrams.push_back(trigramHash(&needle[i]));

  struct Work {
    const Segment* seg;
    const Frame* frame;
  };
  std::vector<Work> work;
  for (const Segment& s : segs) {
    for (const Frame& f : s.frames) {
      // A frame is kept only if every needle trigram's bit is set; shared bits can let frames
      // through that lack the needle. This reads f.bitmap, so the last compress run must have
      // built bitmaps.
      if (useBitmaps) {
        bool maybe = true;
        for (uint32_t h : needleTrigrams) maybe = maybe && (f.bitmap[h >> 6] >> (h & 63) & 1);
        if (!maybe) continue;
      }
      work.push_back({&s, &f});
    }
  }
  // Threads claim frames by bumping one shared index, so no frame is read twice, and each thread
  // adds its count to total once at the end.
  std::atomic<size_t> nextWork{0}, total{0};
  auto t0 = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      // Scratch space, decompression context and buffers are per thread, so threads share nothing
      // but the database and the work list.
      hs_scratch_t* scratch = nullptr;
      hs_alloc_scratch(db, &scratch);
      ZSTD_DCtx* dctx = ZSTD_createDCtx();
      std::string comp, text;
      int fd = -1;
      const Segment* open = nullptr;
      size_t count = 0;
      while (true) {
        size_t i = nextWork.fetch_add(1);
        if (i >= work.size()) break;
        const Work& w = work[i];
        // The segment file is reopened only when the claimed frame comes from another segment;
        // work is listed in segment order, so consecutive claims often share one file.
        if (w.seg != open) {
          if (fd >= 0) close(fd);
          fd = ::open(w.seg->zstPath.c_str(), O_RDONLY);
          open = w.seg;
        }
        comp.resize(w.frame->size);
        // pread reads at the frame's offset without moving a file position.
        if (pread(fd, comp.data(), comp.size(), static_cast<off_t>(w.frame->offset)) < 0) break;
        text.resize(w.frame->rawSize);
        ZSTD_decompressDCtx(dctx, text.data(), text.size(), comp.data(), comp.size());
        struct Ctx {
          const std::string* text;
          size_t lineEnd = 0;
          size_t count = 0;
        } ctx{&text};
        // Counts lines, not matches: lineEnd is the line feed ending the last counted line, and
        // any match ending at or before it lies on that line and is skipped. Matches ending at 10
        // and 20 on a line ending at 40 count once.
        hs_scan(
            db, text.data(), static_cast<unsigned>(text.size()), 0, scratch,
            [](unsigned, unsigned long long, unsigned long long to, unsigned, void* p) -> int {
              auto* c = static_cast<Ctx*>(p);
              if (to <= c->lineEnd) return 0;
              size_t nl = c->text->find('\n', to);
              c->lineEnd = nl == std::string::npos ? c->text->size() : nl;
              ++c->count;
              return 0;
            },
            &ctx);
        count += ctx.count;
      }
      if (fd >= 0) close(fd);
      total += count;
      ZSTD_freeDCtx(dctx);
      hs_free_scratch(scratch);
    });
  }
  for (auto& th : pool) th.join();
  ScanResult r;
  r.seconds = secondsSince(t0);
  r.lines = total;
  // framesRead is the number of frames that passed the bitmap test, so it equals the total frame
  // count when bitmaps are not used.
  r.framesRead = work.size();
  hs_free_database(db);
  return r;
}

ScanResult ripgrep(const std::string& dir, const std::string& needle, bool caseless) {
  // The glob restricts rg to the raw segment files, leaving out .zst files and the FTS database;
  // -c with --no-filename prints one count per file, and these are summed below.
  std::string cmd = fmt::format("cd {} && rg -c -F {} --no-filename '{}' -g '*.log' . > rg.out",
                                dir, caseless ? "-i" : "", needle);
  // The time covers the whole shell command, including writing rg.out.
  auto t0 = Clock::now();
  int rc = std::system(cmd.c_str());
  ScanResult r;
  r.seconds = secondsSince(t0);
  (void)rc;
  std::ifstream in(dir + "/rg.out");
  for (size_t n; in >> n;) r.lines += n;
  return r;
}

void fts5(const std::vector<Segment>& segs, size_t sliceBytes, const std::string& needle,
          const std::string& dir, size_t totalBytes) {
  std::string path = dir + "/fts.db";
  std::filesystem::remove(path);
  sqlite3* db;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
               "CREATE VIRTUAL TABLE logs USING fts5(host, tag, message, ts UNINDEXED, "
               "tokenize='trigram');",
               nullptr, nullptr, nullptr);
  // Only a slice of the first segment is indexed; the partial line at its end is dropped by the
  // break below.
  std::string text = readFile(segs[0].rawPath).substr(0, sliceBytes);
  sqlite3_stmt* ins;
  sqlite3_prepare_v2(db, "INSERT INTO logs(host, tag, message, ts) VALUES(?,?,?,?)", -1, &ins,
                     nullptr);
  auto t0 = Clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  size_t pos = 0, rows = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;
    std::string_view line(text.data() + pos, end - pos);
    // The first six bar-separated fields go to f[0] to f[5], the rest of the line is the message;
    // the host is f[4], the tag f[5] and the timestamp f[1].
    std::string_view f[7];
    for (int i = 0; i < 6; ++i) {
      size_t bar = line.find('|');
      f[i] = line.substr(0, bar);
      line.remove_prefix(bar + 1);
    }
    f[6] = line;
    sqlite3_bind_text(ins, 1, f[4].data(), static_cast<int>(f[4].size()), SQLITE_STATIC);
    sqlite3_bind_text(ins, 2, f[5].data(), static_cast<int>(f[5].size()), SQLITE_STATIC);
    sqlite3_bind_text(ins, 3, f[6].data(), static_cast<int>(f[6].size()), SQLITE_STATIC);
    sqlite3_bind_text(ins, 4, f[1].data(), static_cast<int>(f[1].size()), SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
    ++rows;
    pos = end + 1;
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  double insertSeconds = secondsSince(t0);
  sqlite3_finalize(ins);
  sqlite3_close(db);
  // The database is reopened, so the query runs on a new connection rather than the one that built
  // it.
  sqlite3_open(path.c_str(), &db);
  auto dbSize = std::filesystem::file_size(path);
  sqlite3_stmt* q;
  std::string sql = "SELECT count(*) FROM logs WHERE logs MATCH ?";
  sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr);
  // Quotes make the needle a phrase, which the trigram tokenizer matches as one literal sequence.
  std::string match = "\"" + needle + "\"";
  t0 = Clock::now();
  sqlite3_bind_text(q, 1, match.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_step(q);
  int64_t hits = sqlite3_column_int64(q, 0);
  double querySeconds = secondsSince(t0);
  sqlite3_finalize(q);
  sqlite3_close(db);
  // Build time and index size are scaled linearly by the size ratio; a 512 MiB history with a 64
  // MiB slice gives a factor of 8.
  double scale = static_cast<double>(totalBytes) / static_cast<double>(sliceBytes);
  fmt::print(
      "C  FTS5 trigram, {} MiB slice: {} rows in {:.1f} s ({:.0f} rows/s, one core); index {:.0f} "
      "MiB ({:.2f}x the text); literal '{}' {} hits in {:.1f} ms; scaled to the whole history: "
      "build {:.0f} s, index {:.0f} MiB\n",
      sliceBytes >> 20, rows, insertSeconds, static_cast<double>(rows) / insertSeconds,
      static_cast<double>(dbSize) / 1048576.0,
      static_cast<double>(dbSize) / static_cast<double>(sliceBytes), needle, hits,
      querySeconds * 1000, insertSeconds * scale, static_cast<double>(dbSize) * scale / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  std::string dir =
      argc > 2 ? argv[2] : (std::filesystem::temp_directory_path() / "orvanta-candidates").string();
  std::filesystem::remove_all(dir);
  std::string needle;
  auto t0 = Clock::now();
  std::vector<Segment> segs = generate(dir, mib << 20, &needle);
  fmt::print("generated {} MiB in {} segments in {:.1f} s\n", mib, segs.size(), secondsSince(t0));

  // Level 3 runs second and overwrites the frames and .zst files, so the scans below read level-3
  // files with bitmaps.
  for (int level : {1, 3}) {
    double seconds;
    size_t raw = 0, packed = 0, lines = 0;
    compress(&segs, level, level == 3, &seconds, &raw, &packed, &lines);
    fmt::print(
        "zstd level {}: {:.0f} MB/s, {:.0f} lines/s on one core (bitmaps {}), ratio {:.2f}:1, "
        "{} lines, {:.0f} bytes/line\n",
        level, static_cast<double>(raw) / seconds / 1e6, static_cast<double>(lines) / seconds,
        level == 3 ? "included" : "not built",
        static_cast<double>(raw) / static_cast<double>(packed), lines,
        static_cast<double>(raw) / static_cast<double>(lines));
  }
  size_t frames = 0, bitsSet = 0;
  for (const Segment& s : segs) {
    for (const Frame& f : s.frames) {
      ++frames;
      // The share of set bits shows how selective the bitmaps are: the closer it is to 100%, the
      // fewer frames a query can skip.
      for (uint64_t w : f.bitmap) bitsSet += static_cast<size_t>(__builtin_popcountll(w));
    }
  }
  fmt::print("trigram bitmaps: {} frames, {:.1f}% of bits set, {} KiB each\n", frames,
             100.0 * static_cast<double>(bitsSet) / static_cast<double>(frames * kBitmapBits),
             kBitmapBits / 8 / 1024);

  // Each query first runs rg once, untimed, to warm the page cache.
  for (const std::string& q : {needle, std::string("login failure for user root"),
                               std::string("10.20.1.5"), std::string("link down")}) {
    // warm the page cache for both sides
    ripgrep(dir, q, true);
    ScanResult rgCase = ripgrep(dir, q, false);
    ScanResult rgI = ripgrep(dir, q, true);
    ScanResult a1 = scan(segs, q, 1, false);
    ScanResult a2 = scan(segs, q, 2, false);
    ScanResult b2 = scan(segs, q, 2, true);
    fmt::print(
        "'{}': rg -c -F {:.0f} ms ({} lines), rg -c -F -i {:.0f} ms ({}); A 1 thread {:.0f} ms, "
        "A 2 threads {:.0f} ms ({} lines); B {:.0f} ms ({} of {} frames read, {} lines)\n",
        q, rgCase.seconds * 1000, rgCase.lines, rgI.seconds * 1000, rgI.lines, a1.seconds * 1000,
        a2.seconds * 1000, a2.lines, b2.seconds * 1000, b2.framesRead, frames, b2.lines);
  }
  // Indexes 64 MiB of the first segment and scales the figures to the whole history.
  fts5(segs, 64 << 20, needle, dir, mib << 20);
  std::filesystem::remove_all(dir);
}
