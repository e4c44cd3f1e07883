// The collector's history over HTTP, from the real binary: what an earlier
// run left half done is finished at start and every entry can be found.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>

#include "support/test_support.h"
#include "web/http_client.h"

namespace orvanta {
namespace {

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

}  // namespace
}  // namespace orvanta
