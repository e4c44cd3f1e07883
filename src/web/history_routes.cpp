/*
 * Serves the five history routes. Each handler reads the query string into Params, compiles the
 * filter into a shared matcher, and builds ScanOptions with the thread count, a deadline of now
 * plus timeLimit_, and the request's disconnect signal. It then pulls hits from a Scanner and
 * writes JSON. A scan that ends early becomes an HTTP error through endError, except in the
 * export. The export's reply stream keeps its scanner alive across calls and writes a closing line
 * instead.
 */
#include "web/history_routes.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <thread>
#include <unordered_map>

#include "common/strings.h"
#include "history/query.h"
#include "history/times.h"
#include "web/body_decoder.h"
#include "web/json_writer.h"

namespace orvanta::web {
namespace {

using history::Filter;
using history::Hit;
using history::Position;
using history::Scanner;

// Bounds on the numeric parameters: each default applies when the parameter is absent, and
// readParams refuses values outside 1 to the matching maximum with a 400.
constexpr int64_t kDefaultLimit = 100;
constexpr int64_t kMaxLimit = 1000;
constexpr int64_t kDefaultBuckets = 60;
constexpr int64_t kMaxBuckets = 1000;
constexpr int64_t kDefaultContext = 20;
constexpr int64_t kMaxContext = 500;
constexpr int64_t kDefaultTop = 10;
constexpr int64_t kMaxTop = 100;
constexpr int64_t kDefaultCounted = 200000;
constexpr int64_t kMaxCounted = 10000000;
// Target size of one export chunk, 64 << 10 = 65,536 bytes; a chunk can run past it by the last
// line appended.
constexpr size_t kExportChunk = 64 << 10;

HttpError badRequest(std::string text) { return HttpError{400, std::move(text)}; }

// The parameters of a history request, read and checked.
struct Params {
  Filter filter;
  // Decoded cursors: before is where a search page starts, and at is the context target's known
  // position. Both stay unset when the parameter is absent or empty.
  std::optional<Position> before, at;
  int64_t limit = kDefaultLimit;
  int64_t buckets = kDefaultBuckets;
  int64_t n = kDefaultContext;
  int64_t top = kDefaultTop;
  int64_t maxEntries = kDefaultCounted;
  std::string format;
};

// Parses the trimmed text and accepts it only within min..max inclusive, writing *out only on
// success. For example, limit=0 or limit=1001 gives 400 "limit must be a whole number from 1 to
// 1000".
HandlerResult readNumber(std::string_view name, std::string_view text, int64_t min, int64_t max,
                         int64_t* out) {
  std::optional<int64_t> v = ParseInt64(TrimSpaces(text));
  if (!v || *v < min || *v > max) {
    return badRequest(fmt::format("{} must be a whole number from {} to {}", name, min, max));
  }
  *out = *v;
  return std::nullopt;
}

// severity = number / number "-" number
HandlerResult readSeverity(std::string_view text, Filter* f) {
  std::string_view t = TrimSpaces(text);
  // The search for the dash starts at index 1, so the sign of a leading negative number is not
  // taken as the range dash. "3" gives lo = hi = 3, "0-3" splits at index 1 into 0 and 3, and
  // "3-0" is refused as backwards.
  size_t dash = t.find('-', 1);
  std::optional<int64_t> lo = ParseInt64(TrimSpaces(t.substr(0, dash)));
  std::optional<int64_t> hi =
      dash == std::string_view::npos ? lo : ParseInt64(TrimSpaces(t.substr(dash + 1)));
  if (!lo || !hi) {
    return badRequest(
        fmt::format("unreadable severity \"{}\": give a number or a range such as 0-3", text));
  }
  if (*lo > *hi) return badRequest(fmt::format("severity range \"{}\" runs backwards", text));
  f->severityMin = *lo;
  f->severityMax = *hi;
  return std::nullopt;
}

// Accepts whatever history::ParseTimeParam reads from the trimmed text; the error quotes the text
// as sent.
HandlerResult readTime(std::string_view name, std::string_view text, std::optional<int64_t>* out) {
  *out = history::ParseTimeParam(TrimSpaces(text));
  if (!*out) {
    return badRequest(fmt::format(
        "unreadable time in {}: \"{}\" (give RFC 3339, such as 2025-01-15T08:30:00+07:00, or "
        "Unix seconds)",
        name, text));
  }
  return std::nullopt;
}

HandlerResult readCursor(std::string_view name, std::string_view text,
                         std::optional<Position>* out) {
  *out = history::DecodeCursor(text);
  if (!*out) return badRequest(fmt::format("unreadable cursor in {}", name));
  return std::nullopt;
}

// Walks the query pairs in order, so a repeated name keeps its last value and an unknown name is
// ignored; the first bad value returns its 400 at once. Empty severity, from, to, before and at
// mean unset, while numeric parameters go through readNumber even when empty. The from/to order
// check runs after the loop, so it holds whichever came first.
HandlerResult readParams(const Request& req, Params* p) {
  auto query = ParseQuery(req.target());
  if (!query.ok()) return badRequest(query.message());
  for (const auto& [name, value] : *query) {
    HandlerResult err;
    if (name == "q") {
      p->filter.q = value;
    } else if (name == "re") {
      p->filter.re = value;
    } else if (name == "host") {
      p->filter.host = std::string(TrimSpaces(value));
    } else if (name == "tag") {
      p->filter.tag = value;
    } else if (name == "severity") {
      if (!value.empty()) err = readSeverity(value, &p->filter);
    } else if (name == "from") {
      if (!value.empty()) err = readTime("from", value, &p->filter.from);
    } else if (name == "to") {
      if (!value.empty()) err = readTime("to", value, &p->filter.to);
    } else if (name == "limit") {
      err = readNumber("limit", value, 1, kMaxLimit, &p->limit);
    } else if (name == "buckets") {
      err = readNumber("buckets", value, 1, kMaxBuckets, &p->buckets);
    } else if (name == "n") {
      err = readNumber("n", value, 1, kMaxContext, &p->n);
    } else if (name == "top") {
      err = readNumber("top", value, 1, kMaxTop, &p->top);
    } else if (name == "max_entries") {
      err = readNumber("max_entries", value, 1, kMaxCounted, &p->maxEntries);
    } else if (name == "before") {
      if (!value.empty()) err = readCursor("before", value, &p->before);
    } else if (name == "at") {
      if (!value.empty()) err = readCursor("at", value, &p->at);
    } else if (name == "id") {
      p->filter.id = value;
    } else if (name == "format") {
      p->format = value;
    }
    if (err) return err;
  }
  if (p->filter.from && p->filter.to && *p->filter.from > *p->filter.to) {
    return badRequest("from is after to");
  }
  return std::nullopt;
}

// Any compile failure is reported as a 400 prefixed with "invalid regular expression: "; on
// success the shared matcher goes to the scanner.
HandlerResult compile(const Params& p, std::shared_ptr<const history::Matcher>* out) {
  auto m = history::Matcher::Compile(p.filter);
  if (!m.ok()) return badRequest("invalid regular expression: " + m.message());
  *out = std::move(*m);
  return std::nullopt;
}

// Rounds the limit up to whole seconds by adding 999 ms before truncating: 30,000 ms gives 30 s,
// 1,500 ms gives 2 s.
std::string stoppedText(std::chrono::milliseconds limit) {
  return fmt::format(
      "search stopped after {} s: narrow the time range or the filters",
      std::chrono::duration_cast<std::chrono::seconds>(limit + std::chrono::milliseconds(999))
          .count());
}

// The reply for a scan that ended early; nothing when it ran to its end.
HandlerResult endError(const Scanner& s, std::chrono::milliseconds limit) {
  // Deadline and cancellation give 503, a scan error gives 500 with the scanner's message, and any
  // other end gives no error.
  switch (s.end()) {
    case Scanner::End::kDeadline:
      return HttpError{503, stoppedText(limit)};
    case Scanner::End::kCancelled:
      return HttpError{503, "search cancelled"};  // nobody reads it
    case Scanner::End::kError:
      return HttpError{500, s.error().message()};
    default:
      return std::nullopt;
  }
}

// Writes the entry's own members plus a "cursor" that a later request can pass back as before or
// at.
void appendHit(JsonWriter& w, const Hit& hit) {
  w.BeginObject();
  AppendLogEntryMembers(w, hit.entry);
  w.Key("cursor");
  w.String(history::EncodeCursor(hit.position));
  w.EndObject();
}

// A CSV field (RFC 4180). A field that a spreadsheet would run as a formula
// (it starts with "=", "+", "-" or "@") gets a leading "'": log lines come
// from anyone who can reach the syslog port.
void appendCsvField(std::string* out, std::string_view v) {
  // A formula field is always quoted, with the apostrophe inside the quotes: =1+1 becomes "'=1+1".
  bool formula = v.size() > 1 && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@');
  bool quote = formula || v.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quote) {
    out->append(v);
    return;
  }
  out->push_back('"');
  if (formula) out->push_back('\'');
  // Inner quotes are doubled, so a"b is written as "a""b".
  for (char c : v) {
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

// The entry's time in UTC, "2026-03-08 07:00:00", which a spreadsheet reads
// as a date and sorts whatever offsets the devices wrote; empty when the
// timestamp does not read.
std::string utcColumn(const LogEntry& e) {
  // An unreadable Timestamp leaves the last CSV column empty and time_utc an empty string.
  std::optional<int64_t> t = history::ParseRfc3339(e.Timestamp);
  if (!t) return {};
  std::string text = history::FormatRfc3339Utc(*t);  // "2026-03-08T07:00:00Z"
  // Index 10 is the "T" between date and time; it becomes a space, and the trailing "Z" is
  // dropped.
  text[10] = ' ';
  text.pop_back();
  return text;
}

// Columns follow the header the export writes first. Facility, severity and the UTC time are
// appended unquoted, since their formats hold no comma, quote or line break.
void appendCsvLine(std::string* out, const LogEntry& e) {
  appendCsvField(out, e.ID);
  out->push_back(',');
  appendCsvField(out, e.Timestamp);
  out->push_back(',');
  out->append(std::to_string(e.Facility));
  out->push_back(',');
  out->append(std::to_string(e.Severity));
  out->push_back(',');
  appendCsvField(out, e.Hostname);
  out->push_back(',');
  appendCsvField(out, e.Tag);
  out->push_back(',');
  appendCsvField(out, e.Message);
  out->push_back(',');
  out->append(utcColumn(e));
  out->append("\r\n");
}

// A JSON line of the export: the entry's members, then "time_utc".
void appendJsonLine(std::string* out, const LogEntry& e) {
  JsonWriter w(out);
  w.BeginObject();
  AppendLogEntryMembers(w, e);
  w.Key("time_utc");
  w.String(utcColumn(e));
  w.EndObject();
  out->push_back('\n');
}

// Counts of one field's values, the spelling first seen kept for values
// that differ only in ASCII case.
class ValueCounts {
 public:
  // The lower-cased value is the key, and try_emplace keeps the first spelling: "Web1" then "WEB1"
  // yields one entry shown as Web1 with count 2.
  void Add(std::string_view value) {
    std::string key = AsciiLower(value);
    auto [it, added] = counts_.try_emplace(std::move(key), Counted{std::string(value), 0});
    ++it->second.count;
  }
  // The `top` most frequent, most first (ties by value); with `numbers`,
  // each value as the number it spells.
  void Append(JsonWriter& w, int64_t top, bool numbers = false) const {
    std::vector<const Counted*> all;
    all.reserve(counts_.size());
    for (const auto& [key, c] : counts_) all.push_back(&c);
    // Orders by count descending, then by the stored spelling ascending, so equal counts come out
    // in a fixed order.
    auto most = [](const Counted* a, const Counted* b) {
      return a->count != b->count ? a->count > b->count : a->value < b->value;
    };
    // Only the first n places are sorted; with top 10 and three distinct values, all three are
    // written.
    size_t n = std::min(all.size(), static_cast<size_t>(top));
    std::partial_sort(all.begin(), all.begin() + static_cast<ptrdiff_t>(n), all.end(), most);
    w.BeginArray();
    for (size_t i = 0; i < n; ++i) {
      w.BeginObject();
      w.Key("value");
      if (numbers) {
        // Severities were counted as their decimal text, so they parse back; a value that does not
        // parse is written as 0.
        w.Int(ParseInt64(all[i]->value).value_or(0));
      } else {
        w.String(all[i]->value);
      }
      w.Key("count");
      w.Int(all[i]->count);
      w.EndObject();
    }
    w.EndArray();
  }

 private:
  struct Counted {
    std::string value;
    int64_t count;
  };
  std::unordered_map<std::string, Counted> counts_;
};

}  // namespace

// hardware_concurrency may report 0 when unknown, so at least one scan thread is used.
HistoryRoutes::HistoryRoutes(history::History* history)
    : history_(history),
      threads_(static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))) {}

void HistoryRoutes::Register(Router& r) {
  constexpr RouteOptions kBlocking{.blocking = true};
  r.Add(
      "GET", "/api/logs", [this](const Request& q, Reply& a) { return search(q, a); }, kBlocking);
  r.Add(
      "GET", "/api/logs/histogram", [this](const Request& q, Reply& a) { return histogram(q, a); },
      kBlocking);
  r.Add(
      "GET", "/api/logs/export", [this](const Request& q, Reply& a) { return exportLogs(q, a); },
      kBlocking);
  r.Add(
      "GET", "/api/logs/context", [this](const Request& q, Reply& a) { return context(q, a); },
      kBlocking);
  r.Add(
      "GET", "/api/logs/counts", [this](const Request& q, Reply& a) { return counts(q, a); },
      kBlocking);
}

// Returns one page, newest first: at most limit hits from before (or from the newest entry), each
// with its cursor. A deadline, cancellation or scan error discards the partial page and returns
// the error instead.
HandlerResult HistoryRoutes::search(const Request& req, Reply& reply) {
  Params p;
  if (HandlerResult err = readParams(req, &p)) return err;
  std::shared_ptr<const history::Matcher> matcher;
  if (HandlerResult err = compile(p, &matcher)) return err;
  history::ScanOptions o;
  o.start = p.before;
  o.threads = threads_;
  o.deadline = std::chrono::steady_clock::now() + timeLimit_;
  o.cancel = req.Gone();
  Scanner scanner(*history_, matcher, o);

  std::string out;
  JsonWriter w(&out);
  w.BeginObject();
  w.Key("entries");
  w.BeginArray();
  Hit hit;
  int64_t n = 0;
  while (n < p.limit && scanner.Next(&hit)) {
    appendHit(w, hit);
    ++n;
  }
  if (HandlerResult err = endError(scanner, timeLimit_)) return err;
  w.EndArray();
  w.Key("next");
  // A full page sets next to the cursor of its last hit, which the loop leaves in hit; a short
  // page means the scan ran out, so next is null. A page of exactly limit hits gets a cursor even
  // when nothing older remains.
  if (n == p.limit) {
    w.String(history::EncodeCursor(hit.position));
  } else {
    w.Null();
  }
  w.EndObject();
  reply.Json(std::move(out));
  return std::nullopt;
}

// Counts matching entries per time bucket. Only entry times are read, and closed segments may be
// counted from their indexes using the same bucket layout.
HandlerResult HistoryRoutes::histogram(const Request& req, Reply& reply) {
  Params p;
  if (HandlerResult err = readParams(req, &p)) return err;
  std::shared_ptr<const history::Matcher> matcher;
  if (HandlerResult err = compile(p, &matcher)) return err;
  history::ScanOptions o;
  o.timesOnly = true;
  // Closed segments are counted from their indexes where those can tell.
  const history::BucketLayout layout = history::BucketLayout::For(p.filter, p.buckets);
  // o holds the address of layout, which must outlive the scanner; both are locals, with layout
  // declared first.
  o.countFromIndex = &layout;
  o.threads = threads_;
  o.deadline = std::chrono::steady_clock::now() + timeLimit_;
  o.cancel = req.Gone();
  Scanner scanner(*history_, matcher, o);

  // CountPerBucket drains the scanner, and its end reason is checked afterwards, so a stopped
  // count is returned as an error rather than as counts.
  history::Histogram hist = history::CountPerBucket(&scanner, p.filter, p.buckets);
  if (HandlerResult err = endError(scanner, timeLimit_)) return err;

  std::string out;
  JsonWriter w(&out);
  w.BeginObject();
  w.Key("from");
  w.Int(hist.from);
  w.Key("to");
  w.Int(hist.to);
  w.Key("bucket_seconds");
  w.Int(hist.bucketSeconds);
  w.Key("counts");
  w.BeginArray();
  for (int64_t c : hist.counts) w.Int(c);
  w.EndArray();
  w.Key("total");
  w.Int(hist.total);
  w.EndObject();
  reply.Json(std::move(out));
  return std::nullopt;
}

// Validates everything before setting the status, so bad parameters still get an ordinary 400.
// After that the reply is streamed, and a deadline can only be reported in the body.
HandlerResult HistoryRoutes::exportLogs(const Request& req, Reply& reply) {
  Params p;
  if (HandlerResult err = readParams(req, &p)) return err;
  if (p.format.empty()) p.format = "jsonl";
  if (p.format != "jsonl" && p.format != "csv") return badRequest("format must be jsonl or csv");
  std::shared_ptr<const history::Matcher> matcher;
  if (HandlerResult err = compile(p, &matcher)) return err;
  history::ScanOptions o;
  o.threads = threads_;
  o.deadline = std::chrono::steady_clock::now() + timeLimit_;
  o.cancel = req.Gone();
  bool csv = p.format == "csv";

  // State is shared with the stream callback, which runs after this handler returns. It owns the
  // scanner, so the scan outlives the handler's frame; the callback captures only state and limit,
  // not this.
  struct State {
    std::unique_ptr<Scanner> scanner;
    bool csv;
    bool started = false;
  };
  auto state = std::make_shared<State>();
  state->scanner = std::make_unique<Scanner>(*history_, matcher, o);
  state->csv = csv;
  std::chrono::milliseconds limit = timeLimit_;

  reply.status = 200;
  reply.contentType = csv ? "text/csv; charset=utf-8" : "application/x-ndjson";
  // The file name carries the current wall-clock time in compact UTC, with the chosen format as
  // its extension.
  reply.headers.emplace_back(
      "Content-Disposition",
      fmt::format("attachment; filename=\"orvanta-logs-{}.{}\"",
                  history::FormatCompactUtc(static_cast<int64_t>(::time(nullptr))), p.format));
  reply.stream = [state, limit](std::string* chunk) {
    if (!state->started) {
      state->started = true;
      if (state->csv) {
        chunk->append("id,timestamp,facility,severity,hostname,tag,message,time_utc\r\n");
      }
    }
    Hit hit;
    // The size check comes before each line, so the last line added may push the chunk past
    // kExportChunk.
    while (chunk->size() < kExportChunk) {
      if (!state->scanner->Next(&hit)) {
        // Only a deadline writes a closing line; a cancelled or failed scan just ends the stream.
        if (state->scanner->end() == Scanner::End::kDeadline) {
          // Already under way: the last line says that the result is cut.
          if (state->csv) {
            chunk->append("# " + stoppedText(limit) + "\r\n");
          } else {
            JsonWriter w(chunk);
            w.BeginObject();
            w.Key("error");
            w.String(stoppedText(limit));
            w.EndObject();
            chunk->push_back('\n');
          }
        }
        return StreamStep::kDone;
      }
      if (state->csv) {
        appendCsvLine(chunk, hit.entry);
      } else {
        appendJsonLine(chunk, hit.entry);
      }
    }
    return StreamStep::kMore;
  };
  return std::nullopt;
}

// Finds the entry with the given id, then collects up to n entries on each side of it, from every
// host or from the given host. The other filters play no part.
HandlerResult HistoryRoutes::context(const Request& req, Reply& reply) {
  Params p;
  if (HandlerResult err = readParams(req, &p)) return err;
  if (p.filter.id.empty()) return badRequest("id is required");
  auto deadline = std::chrono::steady_clock::now() + timeLimit_;
  // Each scan gets fresh options sharing one deadline, so all scans of the request together stay
  // within the time limit.
  auto options = [&] {
    history::ScanOptions o;
    o.threads = threads_;
    o.deadline = deadline;
    o.cancel = req.Gone();
    return o;
  };
  history::Filter byId;
  byId.id = p.filter.id;
  auto idMatcher = history::Matcher::Compile(byId);
  // The neighbours: of every host, or of the one named.
  history::Filter around;
  around.host = p.filter.host;
  auto all = history::Matcher::Compile(around);

  // The entry itself: where its cursor says, else wherever it is.
  Hit target;
  bool found = false;
  if (p.at) {
    history::ScanOptions o = options();
    // Scanning back from one past the cursor's offset should reach the entry at the cursor first.
    // It counts only when its position matches exactly; otherwise the full search below runs.
    o.start = Position{p.at->source, p.at->offset + 1};
    Scanner s(*history_, *idMatcher, o);
    found = s.Next(&target) && target.position == *p.at;
  }
  if (!found) {
    // Takes the first entry with the id in scan order. A scan that stops early returns its error
    // rather than a 404.
    Scanner s(*history_, *idMatcher, options());
    found = s.Next(&target);
    if (HandlerResult err = endError(s, timeLimit_)) return err;
  }
  if (!found) return HttpError{404, fmt::format("no entry with id {}", p.filter.id)};

  std::vector<Hit> newer, older;
  // Forward from the target collects newer entries and backward collects older ones; the target
  // itself is written separately.
  for (bool forward : {true, false}) {
    history::ScanOptions o = options();
    o.forward = forward;
    o.start = target.position;
    Scanner s(*history_, *all, o);
    std::vector<Hit>& out = forward ? newer : older;
    Hit hit;
    while (static_cast<int64_t>(out.size()) < p.n && s.Next(&hit)) out.push_back(std::move(hit));
    if (HandlerResult err = endError(s, timeLimit_)) return err;
  }

  std::string out;
  JsonWriter w(&out);
  w.BeginObject();
  w.Key("entries");
  w.BeginArray();
  // newer was collected nearest first, so it is reversed to keep the whole list newest first.
  for (auto it = newer.rbegin(); it != newer.rend(); ++it) appendHit(w, *it);
  appendHit(w, target);
  for (const Hit& h : older) appendHit(w, h);
  w.EndArray();
  w.Key("target");
  // The target's index in entries equals the number of newer entries: with n = 2 and two newer
  // found, it sits at index 2.
  w.Int(static_cast<int64_t>(newer.size()));
  w.EndObject();
  reply.Json(std::move(out));
  return std::nullopt;
}

}  // namespace orvanta::web

namespace orvanta::web {

// Tallies hosts, tags and severities over at most max_entries of the newest matching entries.
HandlerResult HistoryRoutes::counts(const Request& req, Reply& reply) {
  Params p;
  if (HandlerResult err = readParams(req, &p)) return err;
  std::shared_ptr<const history::Matcher> matcher;
  if (HandlerResult err = compile(p, &matcher)) return err;
  history::ScanOptions o;
  o.threads = threads_;
  o.deadline = std::chrono::steady_clock::now() + timeLimit_;
  o.cancel = req.Gone();
  Scanner scanner(*history_, matcher, o);

  ValueCounts hosts, tags, severities;
  int64_t counted = 0;
  Hit hit;
  // Stops at max_entries; a deadline before that returns 503 rather than partial counts.
  while (counted < p.maxEntries && scanner.Next(&hit)) {
    hosts.Add(hit.entry.Hostname);
    tags.Add(hit.entry.Tag);
    severities.Add(std::to_string(hit.entry.Severity));
    ++counted;
  }
  if (HandlerResult err = endError(scanner, timeLimit_)) return err;
  // Stopped by the bound, the counts are those of the newest entries only.
  const bool complete = counted < p.maxEntries || !scanner.Next(&hit);

  std::string out;
  JsonWriter w(&out);
  w.BeginObject();
  w.Key("counted");
  w.Int(counted);
  // complete is true when the loop ran out before the bound, or when one more Next after reaching
  // it finds nothing. With max_entries 200000 and exactly 200000 matches, it is still true.
  w.Key("complete");
  w.Bool(complete);
  w.Key("hosts");
  hosts.Append(w, p.top);
  w.Key("tags");
  tags.Append(w, p.top);
  w.Key("severities");
  severities.Append(w, p.top, /*numbers=*/true);
  w.EndObject();
  reply.Json(std::move(out));
  return std::nullopt;
}

}  // namespace orvanta::web
