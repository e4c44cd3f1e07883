// The web side's hot paths: a live-feed broadcast with no browser connected
// (the intake calls it for every message), encoding one feed message,
// decoding a JSON request body and rendering the dashboard page.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "web/body_decoder.h"
#include "web/feed.h"
#include "web/requests.h"
#include "web/template.h"

// Defined in another translation unit; BM_RenderPage compiles it under the name index.html.
extern const std::string_view kIndexPage;

namespace orvanta::web {
namespace {

// One fixed entry, with an empty ID, shared by every benchmark here so that their figures describe
// the same message.
LogEntry Entry() {
  return LogEntry{"",
                  "2025-03-01T08:15:30+07:00",
                  4,
                  3,
                  "core-sw1",
                  "sshd",
                  "Failed password for invalid user admin from 203.0.113.7 port 52144 ssh2"};
}

void BM_BroadcastWithoutClients(benchmark::State& state) {
  LiveFeed feed;
  LogEntry e = Entry();
  // With no client connected, HasClients is false and LogMessage is never built, so this times the
  // check alone.
  for (auto _ : state) {
    // What WebServer::BroadcastLogs does.
    if (feed.HasClients()) feed.Broadcast(LogMessage(e));
    // Keeps the compiler from dropping a loop whose body otherwise has no visible effect.
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_BroadcastWithoutClients);

void BM_FeedFrame(benchmark::State& state) {
  LogEntry e = Entry();
  for (auto _ : state) benchmark::DoNotOptimize(LogMessage(e));
}
BENCHMARK(BM_FeedFrame);

// A batch as the intake broadcasts it: the cost per entry.
void BM_LogsMessage(benchmark::State& state) {
  // 500 copies of one entry; SetItemsProcessed multiplies iterations by 500, so the reported rate
  // is per entry, not per batch.
  std::vector<LogEntry> batch(500, Entry());
  for (auto _ : state) benchmark::DoNotOptimize(LogsMessage(batch));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(batch.size()));
}
BENCHMARK(BM_LogsMessage);

void BM_DecodeJsonRule(benchmark::State& state) {
  const std::string body =
      R"({"old_pattern":"(?i)failed password","old_contact_id":-1001234567890,)"
      R"("pattern":"(?i)failed password for","contact_id":-1001234567890})";
  for (auto _ : state) {
    RuleUpdateRequest r;
    // FieldsOf is rebuilt for each fresh record, so the decode writes into that iteration's `r`.
    auto fields = FieldsOf(r);
    benchmark::DoNotOptimize(DecodeJsonRecord(body, fields).ok());
  }
}
BENCHMARK(BM_DecodeJsonRule);

void BM_RenderPage(benchmark::State& state) {
  // Compiled once, outside the timed loop; a failure skips the benchmark with the template's own
  // message.
  StatusOr<Template> page = Template::Create("index.html", kIndexPage);
  if (!page.ok()) {
    state.SkipWithError(page.message().c_str());
    return;
  }
  std::vector<LogEntry> logs(20, Entry());
  std::string token = "123456:ABCDEF";
  for (auto _ : state) {
    TemplateList rows;
    for (const LogEntry& e : logs) {
      // The string_views point into `logs`, which outlives every render, and rebuilding the rows
      // each iteration counts their cost in the render's time.
      rows.push_back({{{"ID", std::string_view(e.ID)},
                       {"Timestamp", std::string_view(e.Timestamp)},
                       {"Facility", e.Facility},
                       {"Severity", e.Severity},
                       {"Hostname", std::string_view(e.Hostname)},
                       {"Tag", std::string_view(e.Tag)},
                       {"Message", std::string_view(e.Message)}}});
    }
    TemplateData data = {{"TotalLogs", int64_t{123456}},
                         {"AlertsSent", int64_t{0}},
                         {"RecentLogs", std::move(rows)},
                         {"BotToken", std::string_view(token)}};
    std::string out;
    benchmark::DoNotOptimize(page->Render(data, &out).ok());
  }
}
BENCHMARK(BM_RenderPage);

}  // namespace
}  // namespace orvanta::web
