// A link flapping on five routers: 100,000 matching messages in 10 s,
// routed to three contacts through the real alert queue and notifier, at a
// fake Bot API that refuses every third sendMessage to each chat with 429
// and a retry_after of 1 s. Intake never waits; the Bot API sees one alert and one
// digest per host and contact, plus the retries the refusals cost, and every
// matching message is accounted for.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/losses.h"
#include "storage/toon_storage.h"
#include "support/fake_bot_api.h"
#include "support/test_support.h"
#include "syslog/router.h"
#include "telegram/alert_queue.h"
#include "telegram/delivery_log.h"
#include "telegram/notifier.h"

namespace orvanta::syslog {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kToken[] = "5555:storm-token";
constexpr int kMessages = 100000;
constexpr int kHosts = 5;
constexpr int kContacts = 3;
constexpr auto kStorm = std::chrono::seconds(10);

struct Fed {
  double seconds = 0;       // wall time of the whole feed
  double routeSeconds = 0;  // time spent in Route
  double slowestRouteMs = 0;
};

// Routes `kMessages` entries from `kHosts` hosts, spread evenly over `kStorm`
// when `paced`, else as fast as Route takes them.
Fed feed(AlertRouter& router, const std::string& text, bool paced) {
  std::vector<LogEntry> entries(kHosts);
  for (int h = 0; h < kHosts; ++h) {
    entries[h].Severity = 3;
    entries[h].Hostname = "core-rtr" + std::to_string(h + 1);
    entries[h].Tag = "kernel";
  }
  Fed fed;
  const auto start = Clock::now();
  for (int i = 0; i < kMessages; ++i) {
    const auto due = start + kStorm * i / kMessages;
    while (paced && Clock::now() < due) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    LogEntry& e = entries[i % kHosts];
    e.Message = text + " " + std::to_string(i);
    const auto before = Clock::now();
    router.Route(e);
    const std::chrono::duration<double> took = Clock::now() - before;
    fed.routeSeconds += took.count();
    fed.slowestRouteMs = std::max(fed.slowestRouteMs, took.count() * 1000);
  }
  fed.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return fed;
}

TEST(AlertStorm, FewTelegramCallsEveryAlertAccountedForIntakeNeverWaits) {
  testing::FakeBotApi bot;
  bot.AddGoodToken(kToken);
  bot.RateLimitSendMessage(3, 1);
  testing::TempDir dir;
  storage::ToonStorage store(dir.File("logs.log"));
  for (int c = 1; c <= kContacts; ++c) {
    ASSERT_TRUE(store.SaveContact({"desk" + std::to_string(c), -100 - c, kToken}).ok());
    ASSERT_TRUE(store.SaveRule({"link down", -100 - c}).ok());
  }
  telegram::Notifier notifier(bot.url());
  telegram::AlertQueue queue(&notifier);  // Telegram's limits, 60 s windows
  AlertRouter router(&store, "", [&queue](telegram::Alert a) { return queue.Push(std::move(a)); });
  const uint64_t dropsBefore = LossCount(Loss::kAlertQueueDrops);

  // The same intake without a matching rule: the rate to compare with.
  const Fed quiet = feed(router, "link up", false);
  ASSERT_EQ(bot.RequestCount(), 0u);
  const Fed storm = feed(router, "link down", true);
  // Every window ends at the stop; what they owe goes out within the grace.
  queue.Stop(std::chrono::seconds(15));

  std::printf("intake: %.0f routes/s in the storm, %.0f without (time in Route), slowest %.2f ms\n",
              kMessages / storm.routeSeconds, kMessages / quiet.routeSeconds, storm.slowestRouteMs);
  // Intake kept its pace: no Route call waited for the Bot API.
  EXPECT_LT(storm.seconds, 12.0);
  EXPECT_LT(storm.slowestRouteMs, 250.0);
  EXPECT_EQ(LossCount(Loss::kAlertQueueDrops), dropsBefore);

  // One alert and one digest per host and contact went through.
  std::vector<testing::BotRequest> calls = bot.Requests("sendMessage");
  const size_t delivered = kHosts * kContacts * 2;
  // Every third call to a chat is refused and made again: n deliveries take
  // at most n + n/2 calls.
  std::printf("Bot API: %zu sendMessage calls for %zu messages (at most %zu expected)\n",
              calls.size(), delivered, delivered + delivered / 2);
  EXPECT_LE(calls.size(), delivered + delivered / 2);
  const telegram::DeliveryLog& log = notifier.Deliveries();
  EXPECT_EQ(log.Count(telegram::DeliveryOutcome::kSent), uint64_t{kHosts * kContacts});
  EXPECT_EQ(log.Count(telegram::DeliveryOutcome::kGrouped),
            uint64_t{kMessages * kContacts - kHosts * kContacts});
  EXPECT_EQ(log.Count(telegram::DeliveryOutcome::kFailed), 0u);
  EXPECT_EQ(log.Count(telegram::DeliveryOutcome::kRetried), calls.size() - delivered);

  // And the texts say so: per chat, five alerts and digests whose counts add
  // up to every matching message from each host.
  uint64_t alone = 0, folded = 0;
  for (const testing::BotRequest& call : calls) {
    if (call.status != 200) continue;  // refused, made again
    const std::string text = call.Param("text");
    uint64_t more = 0;
    if (RE2::PartialMatch(text, "^\u2026and (\\d+) more from core-rtr\\d matching link down",
                          &more)) {
      folded += more;
    } else {
      ++alone;
    }
  }
  EXPECT_EQ(alone, uint64_t{kHosts * kContacts});
  EXPECT_EQ(folded, uint64_t{kMessages * kContacts - kHosts * kContacts});
}

}  // namespace
}  // namespace orvanta::syslog
