// The collector's history over HTTP, from the real binary: what an earlier
// run left half done is finished at start and every entry can be found.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/collector.h"
#include "support/test_support.h"
#include "web/http_client.h"

namespace orvanta {
namespace {

using testing::Collector;
using testing::Process;
using testing::TempDir;
namespace json = boost::json;

std::string lines(int from, int to) {
  std::string out;
  for (int n = from; n < to; ++n) {
    out += "id-" + std::to_string(n) + "|2025-01-15T08:" + std::to_string(10 + n / 60 % 50) +
           ":00+07:00|23|3|core-rtr1|LINK|message " + std::to_string(n) + "\n";
  }
  return out;
}

std::vector<std::string> ids(const std::string& body) {
  std::vector<std::string> out;
  json::value v = json::parse(body);
  if (!v.is_object()) return {"not an object: " + body};
  for (const auto& e : v.at("entries").as_array()) {
    out.emplace_back(e.at("id").as_string());
  }
  return out;
}

TEST(History, StartFinishesInterruptedWorkAndSearchFindsEverything) {
  TempDir dir;
  // A segment closed by an earlier run whose compression was cut short.
  testing::WriteFile(dir.File("logs-20250115T011000Z.log"), lines(0, 100));
  testing::WriteFile(dir.File("logs-20250115T011000Z.log.zst.tmp"), "half a frame");
  testing::WriteFile(dir.File("logs.log"), lines(100, 150));
  uint16_t web = testing::FreePort();
  Process p(
      {testing::OrvantaBinary()},
      {{"SYSLOG_PORT", std::to_string(testing::FreePort())}, {"WEB_PORT", std::to_string(web)}},
      dir.path());
  ASSERT_TRUE(p.WaitForStderr("Web GUI listening")) << p.Stderr();
  ASSERT_TRUE(testing::WaitFor([&] {
    return !std::filesystem::exists(dir.File("logs-20250115T011000Z.log")) &&
           std::filesystem::exists(dir.File("logs-20250115T011000Z.idx"));
  })) << p.Stderr();
  EXPECT_FALSE(std::filesystem::exists(dir.File("logs-20250115T011000Z.log.zst.tmp")));

  web::testing::HttpReply r;
  ASSERT_TRUE(testing::WaitFor([&] {
    r = web::testing::Exchange(web, "GET", "/api/logs?limit=1000");
    return r.status == 200;
  })) << r.status
      << r.body;
  std::vector<std::string> want;
  for (int n = 149; n >= 0; --n) want.push_back("id-" + std::to_string(n));
  EXPECT_EQ(ids(r.body), want);

  r = web::testing::Exchange(web, "GET", "/api/logs?q=MESSAGE+99&host=Core-Rtr1");
  EXPECT_EQ(ids(r.body), std::vector<std::string>{"id-99"});
  r = web::testing::Exchange(web, "GET", "/api/logs?from=later");
  EXPECT_EQ(r.status, 400);
}

// "<13>... core-rtr1 LINK: <prefix> <i> ppp...", about 1.2 KB each, for i in
// [from, to).
std::string syslogLines(std::string_view prefix, int from, int to) {
  const std::string pad(1100, 'p');
  std::string out;
  for (int i = from; i < to; ++i) {
    out += fmt::format("<13>Jan 15 08:10:00 core-rtr1 LINK: {} {} {}\n", prefix, i, pad);
  }
  return out;
}

// "<prefix> <i>" of a message written by syslogLines.
std::string label(std::string_view message) {
  size_t second = message.find(' ', message.find(' ') + 1);
  return std::string(message.substr(0, second));
}

// Every entry of the history, oldest first: (id, label) pairs, read in
// pages of 1,000.
std::vector<std::pair<std::string, std::string>> allEntries(uint16_t web) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string target = "/api/logs?limit=1000";
  while (true) {
    web::testing::HttpReply r = web::testing::Exchange(web, "GET", target);
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) break;
    json::value page = json::parse(r.body);
    for (const auto& e : page.at("entries").as_array()) {
      out.emplace_back(e.at("id").as_string(), label(e.at("message").as_string()));
    }
    if (page.at("next").is_null()) break;
    target = "/api/logs?limit=1000&before=" + std::string(page.at("next").as_string());
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// The entries the journal's files hold now (the collector stopped): whole
// lines of the plain files, and the compressed segments that have their
// index. Sets `unfinished` when a closed segment still waits for, or is in,
// compression.
std::set<std::string> idsOnDisk(const TempDir& dir, bool* unfinished) {
  std::set<std::string> ids;
  auto addLines = [&](const std::string& text) {
    size_t pos = 0;
    for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
      size_t bar = text.find('|', pos);
      if (bar < nl) ids.insert(text.substr(pos, bar - pos));
    }
  };
  for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
    std::string name = f.path().filename().string();
    if (name.starts_with("logs-") && name.ends_with(".log")) *unfinished = true;
    if (name.ends_with(".tmp") || name.find(".tmp-") != std::string::npos) *unfinished = true;
    if (name.ends_with(".log")) addLines(testing::ReadFile(f.path().string()));
    std::string idx = name.substr(0, name.size() - 8) + ".idx";
    if (name.ends_with(".log.zst") && std::filesystem::exists(dir.File(idx))) {
      std::string text = dir.File("unpacked.txt");
      EXPECT_EQ(testing::RunCommand(
                    {"sh", "-c", fmt::format("zstdcat '{}' > '{}'", f.path().string(), text)}),
                0);
      addLines(testing::ReadFile(text));
      std::filesystem::remove(text);
    }
  }
  return ids;
}

const std::map<std::string, std::string> kSmallSegments = {{"JOURNAL_SEGMENT_BYTES", "1M"},
                                                           {"DISK_FREE_MIN", "0"}};

// The collector closes the active file at the bound by itself; one query
// finds the entries on both sides, and paging crosses the boundary without
// repeating or skipping an entry.
TEST(History, RotationAtTheBoundKeepsOneQueryWhole) {
  Collector c;
  c.Start("tcp", "http://127.0.0.1:9", kSmallSegments);
  int fd = testing::ConnectTcp(c.syslogPort);
  ASSERT_GE(fd, 0);
  // Some 1.5 MB: the first batch of 1,000 passes the 1 MiB bound.
  ASSERT_TRUE(testing::SendAll(fd, syslogLines("m", 0, 1500)));
  close(fd);
  ASSERT_TRUE(testing::WaitFor(
      [&] {
        auto r = web::testing::Exchange(c.webPort, "GET", "/api/logs?q=m+1499+&limit=1");
        return r.status == 200 && ids(r.body).size() == 1;
      },
      std::chrono::seconds(15)))
      << c.process->Stderr();
  std::vector<std::string> segments;
  for (const auto& f : std::filesystem::directory_iterator(c.dir.path())) {
    std::string name = f.path().filename().string();
    if (name.starts_with("logs-")) segments.push_back(name);
  }
  EXPECT_FALSE(segments.empty());
  std::vector<std::string> active = c.Messages();
  ASSERT_FALSE(active.empty());
  EXPECT_EQ(label(active.front()), "m 1000");  // the next batch starts the new file
  EXPECT_EQ(label(active.back()), "m 1499");

  // Messages 990 to 1009, on both sides.
  web::testing::HttpReply r =
      web::testing::Exchange(c.webPort, "GET", "/api/logs?re=%5Em+(99%5Cd%7C100%5Cd)+&limit=1000");
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<std::string> got;
  json::value hits = json::parse(r.body);
  for (const auto& e : hits.at("entries").as_array()) {
    got.push_back(label(e.at("message").as_string()));
  }
  std::vector<std::string> want;
  for (int i = 1009; i >= 990; --i) want.push_back(fmt::format("m {}", i));
  EXPECT_EQ(got, want);

  // Pages of 300, newest first, across the boundary.
  got.clear();
  std::string target = "/api/logs?limit=300";
  while (true) {
    r = web::testing::Exchange(c.webPort, "GET", target);
    ASSERT_EQ(r.status, 200) << r.body;
    json::value page = json::parse(r.body);
    for (const auto& e : page.at("entries").as_array()) {
      got.push_back(label(e.at("message").as_string()));
    }
    if (page.at("next").is_null()) break;
    target = "/api/logs?limit=300&before=" + std::string(page.at("next").as_string());
  }
  want.clear();
  for (int i = 1499; i >= 0; --i) want.push_back(fmt::format("m {}", i));
  EXPECT_EQ(got, want);
}

// SIGKILL while the collector rotates and compresses under a steady flow:
// after the restart every entry that was on disk is found once, and each
// run's entries are a gapless prefix of what it was sent (only the unwritten
// tail of the queue may go).
TEST(History, KillDuringRotationAndCompressionLosesNothingWritten) {
  Collector c;
  std::set<std::string> onDisk;
  std::mt19937 random(12345);
  int rounds = 0, unfinishedRounds = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (rounds < 4 ||
         (unfinishedRounds < 2 && rounds < 12 && std::chrono::steady_clock::now() < deadline)) {
    c.Start("tcp", "http://127.0.0.1:9", kSmallSegments);
    int fd = testing::ConnectTcp(c.syslogPort);
    ASSERT_GE(fd, 0) << "round " << rounds << ": " << c.process->Stderr();
    const std::string stream = syslogLines(fmt::format("r{}", rounds), 0, 3000);
    std::thread sender([&] { testing::SendAll(fd, stream); });  // cut short by the kill
    testing::SleepMs(static_cast<int>(100 + random() % 400));
    c.process->Kill();
    sender.join();
    close(fd);
    bool unfinished = false;
    std::set<std::string> now = idsOnDisk(c.dir, &unfinished);
    onDisk.insert(now.begin(), now.end());
    unfinishedRounds += unfinished;
    ++rounds;
  }
  // Where compression is quick (a release build on an idle machine), a kill
  // may never land while a segment waits for it; the unit test of the
  // history's recovery covers that case by itself, so this is only noted.
  RecordProperty("rounds_killed_during_compression", unfinishedRounds);
  if (unfinishedRounds == 0) std::cerr << "no kill came while a segment waited for compression\n";

  c.Start("tcp", "http://127.0.0.1:9", kSmallSegments);
  ASSERT_TRUE(testing::WaitFor([&] {  // the web server listens just after its log line
    return web::testing::Exchange(c.webPort, "GET", "/api/logs?limit=1").status == 200;
  }));
  auto entries = allEntries(c.webPort);
  std::set<std::string> found;
  std::map<std::string, int> next;  // per round: the label number expected next
  for (const auto& [id, text] : entries) {
    EXPECT_TRUE(found.insert(id).second) << "repeated: " << text;
    std::string round = text.substr(0, text.find(' '));
    int n = std::stoi(text.substr(text.find(' ') + 1));
    EXPECT_EQ(n, next[round]) << "gap or repeat in " << round;
    next[round] = n + 1;
  }
  size_t missing = 0;
  for (const std::string& id : onDisk) missing += !found.contains(id);
  EXPECT_EQ(missing, 0u) << "of " << onDisk.size() << " entries on disk at the kills";
  EXPECT_GT(onDisk.size(), 0u);
}

}  // namespace
}  // namespace orvanta
