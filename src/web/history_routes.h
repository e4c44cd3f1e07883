// The history API: searching the journal's past from the dashboard and from
// scripts. Five GET routes, over the active journal file and every closed
// segment:
//
//   /api/logs            entries newest first, "limit" (default 100, at most
//                        1,000) at a time, with "next", the cursor of the
//                        following page ("before");
//   /api/logs/histogram  counts per time bucket ("buckets", default 60);
//   /api/logs/export     the whole result streamed as JSON lines or CSV
//                        ("format" jsonl or csv), never held in memory;
//   /api/logs/context    the "n" entries before and after the one with "id"
//                        (its "at" cursor, when given, saves a search), of
//                        every host, or of "host" alone;
//   /api/logs/counts     the "top" (default 10) hosts, tags and severities
//                        of the result with their counts, over its newest
//                        "max_entries" (default 200,000) entries: "complete"
//                        says whether that was all of it.
//
// Exports give each entry's time in UTC as a last column ("time_utc",
// "2026-03-08 07:00:00"), which spreadsheets sort whatever offsets the
// devices wrote; the journal's own timestamp stays as it was.
//
// Filters, shared by all but the context: "q" (substring of message, host or
// tag, ASCII case ignored), "re" (RE2 over the message), "host" (whole name,
// case ignored), "tag" (substring, case ignored), "severity" ("3" or
// "0-3"), "from" and "to" (RFC 3339 or Unix seconds, both inclusive).
//
// Unreadable parameters get 400 with a text that says which and why. A
// request that runs past the time limit (30 s) is stopped: 503 with a text
// that says so, or, for an export already under way, a last line that says
// so. A client that disconnects stops its search.
//
// Thread-safe; `history` is borrowed and must outlive the routes.
#pragma once

#include <chrono>

#include "history/history.h"
#include "web/router.h"

namespace orvanta::web {

class HistoryRoutes {
 public:
  static constexpr std::chrono::seconds kTimeLimit{30};

  explicit HistoryRoutes(history::History* history);
  HistoryRoutes(const HistoryRoutes&) = delete;
  HistoryRoutes& operator=(const HistoryRoutes&) = delete;

  void Register(Router& router);

  // Tests: a shorter limit than kTimeLimit.
  void SetTimeLimitForTesting(std::chrono::milliseconds limit) { timeLimit_ = limit; }

 private:
  HandlerResult search(const Request& req, Reply& reply);
  HandlerResult histogram(const Request& req, Reply& reply);
  HandlerResult exportLogs(const Request& req, Reply& reply);
  HandlerResult context(const Request& req, Reply& reply);
  HandlerResult counts(const Request& req, Reply& reply);

  history::History* const history_;
  std::chrono::milliseconds timeLimit_ = kTimeLimit;
  int threads_;
};

}  // namespace orvanta::web
