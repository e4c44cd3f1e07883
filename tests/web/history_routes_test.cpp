// The history API over a small journal of two compressed segments and the
// active file, served by the HTTP layer on a loopback port.
#include "web/history_routes.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <map>

#include "support/test_support.h"
#include "web/http_client.h"
#include "web/http_server.h"

namespace orvanta::web {
namespace {

using testing::Exchange;
using testing::HttpReply;
namespace json = boost::json;

// Entry n: id "id-n", one minute after the one before, severity n % 8,
// host "rtr-<n % 3>".
std::string line(int n, std::string_view message = "") {
  // Entry n is stamped n minutes after the base time, so n = 299 lands 17,940 s (4 h 59 min)
  // later, which is the newest timestamp the paging test expects.
  int64_t t = 1736899200 + int64_t{n} * 60;  // 2025-01-15T00:00:00Z
  time_t tt = static_cast<time_t>(t);
  struct tm tm;
  // gmtime_r gives the broken-down time in UTC, so the stamp ends in Z whatever the machine's zone
  // is.
  gmtime_r(&tt, &tm);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  // Pipe-separated fields in the order the replies return them: id, timestamp, facility 23,
  // severity n % 8, host rtr-(n % 3), tag LINK, then the message.
  return "id-" + std::to_string(n) + "|" + stamp + "|23|" + std::to_string(n % 8) + "|rtr-" +
         std::to_string(n % 3) + "|LINK|" +
         (message.empty() ? "message " + std::to_string(n) : std::string(message)) + "\n";
}

// All tests share one journal and one server, built once per suite; they only read, and the one
// that changes the time limit puts it back.
class HistoryRoutesTest : public ::testing::Test {
 protected:
  // 300 entries with rotations after n = 99 and n = 199 leave segments of ids 0–99 and 100–199 and
  // an active file of 200–299, so paging and context cross segment ends.
  static void SetUpTestSuite() {
    dir_ = new orvanta::testing::TempDir();
    history::HistoryOptions o;
    o.journalPath = dir_->File("logs.log");
    o.manualUpkeep = true;
    o.diskFreeMinPercent = 0;
    auto h = history::History::Create(o);
    ASSERT_TRUE(h.ok());
    // The fixture takes ownership of the History here and deletes it in TearDownTestSuite.
    history_ = h->release();
    for (int n = 0; n < 300; ++n) {
      // The temporary stream closes at the end of each statement, so every line is on disk before
      // Rotate runs. Entry 7 gets a message with a leading = and quotes for the CSV test.
      std::ofstream(o.journalPath, std::ios::app)
          << line(n, n == 7 ? "=HYPERLINK(\"x\"), \"quoted\"" : "");
      if (n == 99 || n == 199) {
        ASSERT_TRUE(history_->Rotate().ok());
      }
    }
    history_->RunUpkeepForTesting();
    routes_ = new HistoryRoutes(history_);
    server_ = new HttpServer("Orvanta");
    routes_->Register(server_->router());
    ASSERT_TRUE(server_->Listen("0").ok());
    // Serve blocks this thread until TearDownTestSuite calls Stop; Listen("0") lets the system
    // pick the port that Get reads back.
    thread_ = new std::thread([] { server_->Serve(2); });
  }
  // The server is stopped and its thread joined before the routes and the history its handlers use
  // are deleted.
  static void TearDownTestSuite() {
    server_->Stop();
    thread_->join();
    delete thread_;
    delete server_;
    delete routes_;
    delete history_;
    delete dir_;
  }

  static HttpReply Get(const std::string& target) {
    return Exchange(server_->port(), "GET", target);
  }
  // The ids of a reply's "entries".
  static std::vector<std::string> Ids(const json::value& v) {
    std::vector<std::string> out;
    for (const auto& e : v.at("entries").as_array()) out.emplace_back(e.at("id").as_string());
    return out;
  }
  // Ids from to - 1 down to from, newest first; for example, Newest(296, 300) is id-299, id-298,
  // id-297, id-296.
  static std::vector<std::string> Newest(int from, int to) {
    std::vector<std::string> out;
    for (int i = to - 1; i >= from; --i) out.push_back("id-" + std::to_string(i));
    return out;
  }

  static orvanta::testing::TempDir* dir_;
  static history::History* history_;
  static HistoryRoutes* routes_;
  static HttpServer* server_;
  static std::thread* thread_;
};

orvanta::testing::TempDir* HistoryRoutesTest::dir_ = nullptr;
history::History* HistoryRoutesTest::history_ = nullptr;
HistoryRoutes* HistoryRoutesTest::routes_ = nullptr;
HttpServer* HistoryRoutesTest::server_ = nullptr;
std::thread* HistoryRoutesTest::thread_ = nullptr;

// Each bad parameter gets a 400 whose plain-text body names the parameter and what was wrong with
// it.
TEST_F(HistoryRoutesTest, BadInputGets400WithAClearText) {
  struct Case {
    std::string target, want;
  } cases[] = {
      {"/api/logs?re=link+(down", "invalid regular expression: missing ): link (down"},
      {"/api/logs?from=yesterday",
       "unreadable time in from: \"yesterday\" (give RFC 3339, such as "
       "2025-01-15T08:30:00+07:00, or Unix seconds)"},
      {"/api/logs?from=2025-01-15T02:00:00Z&to=2025-01-15T01:00:00Z", "from is after to"},
      {"/api/logs?limit=0", "limit must be a whole number from 1 to 1000"},
      {"/api/logs?limit=1001", "limit must be a whole number from 1 to 1000"},
      {"/api/logs?limit=ten", "limit must be a whole number from 1 to 1000"},
      {"/api/logs?severity=high",
       "unreadable severity \"high\": give a number or a range such as 0-3"},
      {"/api/logs?severity=5-3", "severity range \"5-3\" runs backwards"},
      {"/api/logs?before=nonsense", "unreadable cursor in before"},
      {"/api/logs?q=%zz", "invalid URL escape \"%zz\""},
      {"/api/logs/histogram?buckets=0", "buckets must be a whole number from 1 to 1000"},
      {"/api/logs/export?format=xml", "format must be jsonl or csv"},
      {"/api/logs/context", "id is required"},
      {"/api/logs/context?id=id-1&n=501", "n must be a whole number from 1 to 500"},
  };
  for (const Case& c : cases) {
    HttpReply r = Get(c.target);
    EXPECT_EQ(r.status, 400) << c.target;
    EXPECT_EQ(r.body, c.want) << c.target;
    EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8") << c.target;
  }
}

// 300 entries at 120 per page give pages of 120, 120 and 60; the third reply's "next" is null,
// which ends the loop. Each later request passes the previous "next" as before.
TEST_F(HistoryRoutesTest, PagesNewestFirstAcrossSegmentsWithCursors) {
  std::vector<std::string> all;
  std::string target = "/api/logs?limit=120";
  int pages = 0;
  while (true) {
    HttpReply r = Get(target);
    ASSERT_EQ(r.status, 200) << r.body;
    json::value v = json::parse(r.body);
    std::vector<std::string> ids = Ids(v);
    all.insert(all.end(), ids.begin(), ids.end());
    ++pages;
    if (v.at("next").is_null()) break;
    target = "/api/logs?limit=120&before=" + std::string(v.at("next").as_string());
  }
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(all, Newest(0, 300));

  // Entries carry the journal's fields and their own cursor.
  json::value first = json::parse(Get("/api/logs?limit=1").body);
  const json::object& e = first.at("entries").at(0).as_object();
  EXPECT_EQ(json::serialize(e.at("timestamp")), "\"2025-01-15T04:59:00Z\"");
  EXPECT_EQ(e.at("severity").as_int64(), 299 % 8);
  EXPECT_EQ(e.at("hostname").as_string(), "rtr-2");
  EXPECT_EQ(e.at("message").as_string(), "message 299");
  // With limit=1 the page's "next" is the cursor of its only entry.
  EXPECT_EQ(e.at("cursor"), first.at("next"));
}

// The from bound is minute 100 written in RFC 3339 and the to bound is minute 199 in Unix seconds,
// so both forms are exercised; RTR-0 still matches rtr-0.
TEST_F(HistoryRoutesTest, FiltersCombine) {
  // Severity 3 on host rtr-0 between minutes 100 and 199: n % 8 == 3 and
  // n % 3 == 0, so n = 123, 147, 171, 195.
  HttpReply r = Get("/api/logs?host=RTR-0&severity=3&from=2025-01-15T01:40:00Z&to=" +
                    std::to_string(1736899200 + 199 * 60));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Ids(json::parse(r.body)),
            (std::vector<std::string>{"id-195", "id-171", "id-147", "id-123"}));
  // "message 29" and "message 290" to "message 299", severity 0 to 3.
  r = Get("/api/logs?q=MESSAGE+29&severity=0-3");
  EXPECT_EQ(Ids(json::parse(r.body)),
            (std::vector<std::string>{"id-299", "id-298", "id-297", "id-296", "id-291", "id-290"}));
  // The anchored pattern matches only "message 20" to "message 29", and the partial, lower-case
  // tag "lin" still matches LINK.
  r = Get("/api/logs?re=^message+2[0-9]$&tag=lin");
  EXPECT_EQ(Ids(json::parse(r.body)), Newest(20, 30));
}

// The range covers 300 minutes, 18,000 s with "to" inclusive; three buckets of 6,000 s (100
// minutes) get 100 entries each.
TEST_F(HistoryRoutesTest, HistogramCountsPerBucket) {
  HttpReply r =
      Get("/api/logs/histogram?from=1736899200&to=" + std::to_string(1736899200 + 300 * 60 - 1) +
          "&buckets=3");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            "{\"from\":1736899200,\"to\":1736917199,\"bucket_seconds\":6000,"
            "\"counts\":[100,100,100],\"total\":300}");
  // Without bounds the range follows the data, in whole minutes.
  json::value v = json::parse(Get("/api/logs/histogram?host=rtr-1").body);
  EXPECT_EQ(v.at("from").as_int64(), 1736899200 + 60);
  EXPECT_EQ(v.at("total").as_int64(), 100);
  int64_t sum = 0;
  for (const auto& c : v.at("counts").as_array()) sum += c.as_int64();
  EXPECT_EQ(sum, 100);
  EXPECT_LE(v.at("counts").as_array().size(), 60u);
}

// Severity 7 is n % 8 == 7: n = 7, 15, …, 295, which is (295 - 7) / 8 + 1 = 37 lines.
TEST_F(HistoryRoutesTest, ExportStreamsEveryMatchAsJsonLinesOrCsv) {
  HttpReply r = Get("/api/logs/export?severity=7");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"), "application/x-ndjson");
  EXPECT_EQ(r.Header("transfer-encoding"), "chunked");
  EXPECT_NE(r.Header("content-disposition").find("attachment; filename=\"orvanta-logs-"),
            std::string::npos);
  EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '\n'), 37);  // 7, 15, ..., 295
  // The journal's own fields, then the time in UTC as a spreadsheet sorts it.
  EXPECT_EQ(r.body.substr(0, r.body.find('\n')),
            "{\"id\":\"id-295\",\"timestamp\":\"2025-01-15T04:55:00Z\",\"facility\":23,"
            "\"severity\":7,\"hostname\":\"rtr-1\",\"tag\":\"LINK\",\"message\":\"message 295\","
            "\"time_utc\":\"2025-01-15 04:55:00\"}");

  // Only entry 7 contains "quoted". Its CSV cell is quoted, inner quotes are doubled, and an
  // apostrophe is put before the leading =.
  r = Get("/api/logs/export?format=csv&q=quoted");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"), "text/csv; charset=utf-8");
  EXPECT_EQ(r.body,
            "id,timestamp,facility,severity,hostname,tag,message,time_utc\r\n"
            "id-7,2025-01-15T00:07:00Z,23,7,rtr-1,LINK,\"'=HYPERLINK(\"\"x\"\"), "
            "\"\"quoted\"\"\",2025-01-15 00:07:00\r\n");

  r = Get("/api/logs/export");  // everything, in more than one chunk
  EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '\n'), 300);
}

// The centre entry is named either by id alone or by id plus the cursor a search returned in "at".
// n=2 gives two entries on each side, and "target" is the centre's index, 2.
TEST_F(HistoryRoutesTest, ContextGivesTheEntriesAround) {
  for (std::string target :
       {"/api/logs/context?id=id-100&n=2", "/api/logs/context?n=2&id=id-100&at="}) {
    if (target.ends_with("at=")) {
      json::value v = json::parse(Get("/api/logs?q=message+100").body);
      target += std::string(v.at("entries").at(0).at("cursor").as_string());
    }
    HttpReply r = Get(target);
    ASSERT_EQ(r.status, 200) << r.body;
    json::value v = json::parse(r.body);
    // id-99 ends the first segment, id-100 starts the second.
    EXPECT_EQ(Ids(v), (std::vector<std::string>{"id-102", "id-101", "id-100", "id-99", "id-98"}))
        << target;
    EXPECT_EQ(v.at("target").as_int64(), 2);
  }
  // id-299 is the newest, so nothing lies above it: the reply is itself and three older entries.
  HttpReply r = Get("/api/logs/context?id=id-299&n=3");
  EXPECT_EQ(Ids(json::parse(r.body)), Newest(296, 300));
  // Of one host: id-100's host is rtr-1 (n % 3 == 1), so is every third.
  r = Get("/api/logs/context?id=id-100&n=2&host=RTR-1");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Ids(json::parse(r.body)),
            (std::vector<std::string>{"id-106", "id-103", "id-100", "id-97", "id-94"}));
  r = Get("/api/logs/context?id=nowhere");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "no entry with id nowhere");
}

// The hosts, tags and severities of a result, most first; over the newest
// "max_entries" only when asked, and then said.
TEST_F(HistoryRoutesTest, CountsByHostTagAndSeverity) {
  // Severities 0 to 3 of 300 entries: n % 8 < 4, 152 entries; their hosts
  // by n % 3.
  HttpReply r = Get("/api/logs/counts?severity=0-3&top=2");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("content-type"), "application/json");
  json::value v = json::parse(r.body);
  EXPECT_EQ(v.at("counted").as_int64(), 152);
  EXPECT_TRUE(v.at("complete").as_bool());
  std::map<std::string, int64_t> hosts;
  for (int n = 0; n < 300; ++n) {
    if (n % 8 < 4) ++hosts["rtr-" + std::to_string(n % 3)];
  }
  auto most = [](const json::value& list) {
    std::vector<std::pair<std::string, int64_t>> out;
    for (const auto& x : list.as_array()) {
      const json::value& value = x.at("value");
      out.emplace_back(
          value.is_string() ? std::string(value.as_string()) : std::to_string(value.as_int64()),
          x.at("count").as_int64());
    }
    return out;
  };
  // The map orders hosts by name, and stable_sort keeps that order among equal counts; resize(2)
  // matches top=2.
  std::vector<std::pair<std::string, int64_t>> want(hosts.begin(), hosts.end());
  std::stable_sort(want.begin(), want.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  want.resize(2);
  EXPECT_EQ(most(v.at("hosts")), want);
  EXPECT_EQ(most(v.at("tags")), (std::vector<std::pair<std::string, int64_t>>{{"LINK", 152}}));
  // Severities as numbers; 0 and 1 occur 38 times each (n % 8 over 300).
  EXPECT_EQ(most(v.at("severities")),
            (std::vector<std::pair<std::string, int64_t>>{{"0", 38}, {"1", 38}}));

  // Ten newest entries out of 300 matches leaves the rest uncounted, so "complete" is false.
  v = json::parse(Get("/api/logs/counts?max_entries=10").body);
  EXPECT_EQ(v.at("counted").as_int64(), 10);
  EXPECT_FALSE(v.at("complete").as_bool());
  v = json::parse(Get("/api/logs/counts?q=message+299&max_entries=1").body);
  EXPECT_TRUE(v.at("complete").as_bool());  // the bound met the end exactly

  r = Get("/api/logs/counts?top=0");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "top must be a whole number from 1 to 100");
}

// A zero limit stops each search at once. The limit is restored before any check so that the other
// tests sharing the fixture run with the normal limit.
TEST_F(HistoryRoutesTest, SearchesPastTheTimeLimitAreStoppedAndSaySo) {
  routes_->SetTimeLimitForTesting(std::chrono::milliseconds(0));
  HttpReply r = Get("/api/logs?q=nothing+like+this");
  HttpReply h = Get("/api/logs/histogram");
  HttpReply e = Get("/api/logs/export");
  routes_->SetTimeLimitForTesting(HistoryRoutes::kTimeLimit);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "search stopped after 0 s: narrow the time range or the filters");
  EXPECT_EQ(h.status, 503);
  // The export has already sent its 200 and headers when it stops, so the stop is reported as a
  // final JSON line; here it is the only line.
  EXPECT_EQ(e.status, 200);  // already streaming: the last line says so
  EXPECT_EQ(e.body,
            "{\"error\":\"search stopped after 0 s: narrow the time range or the filters\"}\n");
}

}  // namespace
}  // namespace orvanta::web
