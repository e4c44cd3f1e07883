#include "telegram/alert_schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanta::telegram {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Time = AlertSchedule::Time;

const Time kT0 = Time() + std::chrono::hours(1);

Time at(double s) { return kT0 + milliseconds(static_cast<int64_t>(s * 1000)); }

Alert alert(int64_t chat, std::string host = "core-rtr1", std::string message = "link down",
            std::string token = "1:tok") {
  Alert a;
  a.contactName = "noc";
  a.token = std::move(token);
  a.chatID = chat;
  a.hostname = std::move(host);
  a.message = std::move(message);
  a.rule = "link down";
  return a;
}

SendLimits noGrouping() {
  SendLimits l;
  l.groupWindow = milliseconds(0);
  return l;
}

SendResult tooMany(int s) {
  return {Status::InvalidArgument("Too Many Requests: retry after " + std::to_string(s)),
          seconds(s)};
}

// A schedule and the outcomes it recorded ("retried", "sent", ...).
struct Fixture {
  explicit Fixture(SendLimits limits)
      : schedule(limits, [this](const DeliveryRecord& r) {
          outcomes.push_back(DeliveryOutcomeName(r.outcome));
          records.push_back(r);
        }) {}
  // Sends on `lane` at `now` if the schedule lets it, answering with `result`.
  std::optional<Outgoing> send(size_t lane, Time now, SendResult result = {}) {
    AlertSchedule::Next next = schedule.Take(lane, now);
    if (!next.send) return std::nullopt;
    Outgoing copy = *next.send;
    schedule.Done(lane, std::move(*next.send), result, now);
    return copy;
  }
  AlertSchedule schedule;
  std::vector<std::string> outcomes;
  std::vector<DeliveryRecord> records;
};

TEST(AlertScheduleTest, PacesPerChatPerGroupChatAndPerToken) {
  struct Case {
    const char* name;
    int64_t chat;
    int alerts;
    double expectLastSendAt;  // seconds after the alerts came in
  };
  // One chat: one a second. A group chat: also 20 a minute, so the 21st
  // waits for the first to leave the minute.
  for (const Case& c : {Case{"private chat", 7, 5, 4.0}, Case{"group chat", -7, 21, 60.0}}) {
    SCOPED_TRACE(c.name);
    Fixture f(noGrouping());
    for (int i = 0; i < c.alerts; ++i) {
      // (append, not "h" + ...: GCC 12 misreads that one as an overlapping copy)
      ASSERT_TRUE(
          f.schedule.Add(alert(c.chat, std::string("h").append(std::to_string(i))), kT0).accepted);
    }
    double now = 0;
    int sent = 0;
    while (sent < c.alerts && now < 120) {
      AlertSchedule::Next next = f.schedule.Take(0, at(now));
      if (next.send) {
        f.schedule.Done(0, std::move(*next.send), {}, at(now));
        ++sent;
        continue;
      }
      ASSERT_NE(next.wakeAt, Time::max());
      ASSERT_GT(next.wakeAt, at(now));
      now = std::chrono::duration<double>(next.wakeAt - kT0).count();
    }
    EXPECT_EQ(sent, c.alerts);
    EXPECT_DOUBLE_EQ(now, c.expectLastSendAt);
  }

  // 40 chats of one bot: 30 go in the first second, the rest in the next.
  Fixture f(noGrouping());
  for (int chat = 1; chat <= 40; ++chat) f.schedule.Add(alert(chat), kT0);
  int first = 0;
  for (size_t lane = 0; lane < 40; ++lane) first += f.send(lane, kT0) ? 1 : 0;
  EXPECT_EQ(first, 30);
  EXPECT_FALSE(f.send(39, at(0.999)));
  EXPECT_TRUE(f.send(39, at(1.0)));
}

TEST(AlertScheduleTest, RetryAfterHoldsTheChatThenTheSameMessageGoesOnceFailsAfterFiveTries) {
  Fixture f(noGrouping());
  f.schedule.Add(alert(7, "core-rtr1", "first"), kT0);
  f.schedule.Add(alert(8, "core-rtr1", "other chat"), kT0);
  std::optional<Outgoing> m = f.send(0, kT0, tooMany(7));
  ASSERT_TRUE(m);
  EXPECT_FALSE(f.send(0, at(6.9)));                  // held
  EXPECT_TRUE(f.send(1, at(0.1)));                   // another chat is not
  std::optional<Outgoing> again = f.send(0, at(7));  // the same message, once
  ASSERT_TRUE(again);
  EXPECT_EQ(again->first->message, "first");
  EXPECT_EQ(again->tries, 1);
  EXPECT_FALSE(f.send(0, at(20)));  // nothing left
  EXPECT_EQ(f.outcomes, (std::vector<std::string>{"retried", "sent", "sent"}));

  // A message refused five times is given up with the service's words.
  f.outcomes.clear();
  f.schedule.Add(alert(7, "core-rtr1", "doomed"), at(30));
  double now = 30;
  for (int i = 0; i < 5; ++i, now += 2) ASSERT_TRUE(f.send(0, at(now), tooMany(1))) << i;
  EXPECT_FALSE(f.send(0, at(100)));
  EXPECT_EQ(f.outcomes,
            (std::vector<std::string>{"retried", "retried", "retried", "retried", "failed"}));
  EXPECT_EQ(f.records.back().detail, "Too Many Requests: retry after 1");

  // Any other refusal fails at once; an unreachable service is tried again.
  f.outcomes.clear();
  f.schedule.Add(alert(7, "h1"), at(200));
  f.schedule.Add(alert(7, "h2"), at(200));
  f.send(0, at(200), {Status::InvalidArgument("Bad Request: chat not found")});
  f.send(0, at(201), {Status::Unavailable("Connection refused")});
  EXPECT_FALSE(f.send(0, at(201.9)));  // waits a second before the next try
  EXPECT_TRUE(f.send(0, at(202)));
  EXPECT_EQ(f.outcomes, (std::vector<std::string>{"failed", "retried", "sent"}));
}

TEST(AlertScheduleTest, TwoChatsRefusedTogetherHoldTheWholeBot) {
  Fixture f(noGrouping());
  for (int64_t chat : {1, 2, 3}) f.schedule.Add(alert(chat), kT0);
  f.schedule.Add(alert(4, "core-rtr1", "other bot", "2:other"), kT0);
  ASSERT_TRUE(f.send(0, kT0, tooMany(10)));
  ASSERT_TRUE(f.send(1, kT0, tooMany(10)));  // the limit is the bot's
  EXPECT_FALSE(f.send(2, at(9.9)));
  EXPECT_TRUE(f.send(3, at(0.1)));  // another bot goes on
  EXPECT_TRUE(f.send(2, at(10)));
}

TEST(AlertScheduleTest, GroupingWindowsGiveExactDigestCounts) {
  SendLimits limits;
  limits.groupWindow = seconds(60);
  Fixture f(limits);
  // 42 alerts from core-rtr1 and 3 from edge-sw2 within the first window.
  for (int i = 0; i < 42; ++i) {
    f.schedule.Add(alert(7, "core-rtr1", "link down " + std::to_string(i)), at(i));
  }
  for (int i = 0; i < 3; ++i) f.schedule.Add(alert(7, "edge-sw2"), at(i));
  std::vector<std::string> sent;
  auto describe = [](const Outgoing& m) {
    return (m.first ? m.first->hostname : "digest") + "+" + std::to_string(m.more) +
           (m.more ? " last " + m.last.message : "");
  };
  for (double now = 0; now <= 200; now += 0.5) {
    if (now == 70) f.schedule.Add(alert(7, "core-rtr1", "still flapping"), at(now));
    if (auto m = f.send(0, at(now))) sent.push_back(describe(*m));
  }
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "core-rtr1+0",                   // the first at once
                      "edge-sw2+0",                    // one second later (pacing)
                      "digest+41 last link down 41",   // the window's end
                      "digest+2 last link down",       //
                      "digest+1 last still flapping",  // the group stayed open
                  }));
  // A window without alerts closed the group: the next one goes at once.
  f.schedule.Add(alert(7, "core-rtr1", "down again"), at(300));
  ASSERT_TRUE(f.send(0, at(300)));
  EXPECT_EQ(f.outcomes,
            (std::vector<std::string>{"sent", "sent", "grouped", "grouped", "grouped", "sent"}));
  EXPECT_TRUE(f.schedule.Idle());
}

TEST(AlertScheduleTest, AlertsForAHeldChatMergeInsteadOfPilingUp) {
  Fixture f(noGrouping());
  f.schedule.Add(alert(7, "core-rtr1", "m0"), kT0);
  ASSERT_TRUE(f.send(0, kT0, tooMany(30)));  // m0 waits, the chat is held
  for (int i = 1; i <= 10; ++i) {
    ASSERT_TRUE(f.schedule.Add(alert(7, "core-rtr1", "m" + std::to_string(i)), at(i)).accepted);
  }
  f.schedule.Add(alert(7, "edge-sw2", "other host"), at(11));
  EXPECT_EQ(f.schedule.Depth(), 2u);
  std::optional<Outgoing> m = f.send(0, at(30));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->first->message, "m0");
  EXPECT_EQ(m->more, 10u);
  EXPECT_EQ(m->last.message, "m10");
  EXPECT_EQ(f.records.back().alerts, 11u);
  EXPECT_EQ(f.outcomes.back(), "grouped");
}

TEST(AlertScheduleTest, FullQueueDropsAndRecordsWhatItCannotMerge) {
  SendLimits limits = noGrouping();
  limits.capacity = 2;
  Fixture f(limits);
  EXPECT_TRUE(f.schedule.Add(alert(7, "a"), kT0).accepted);
  EXPECT_TRUE(f.schedule.Add(alert(7, "b"), kT0).accepted);
  EXPECT_TRUE(f.schedule.Add(alert(7, "b", "merged"), kT0).accepted);  // joins "b"
  EXPECT_FALSE(f.schedule.Add(alert(7, "c"), kT0).accepted);
  EXPECT_EQ(f.outcomes, (std::vector<std::string>{"dropped"}));
  EXPECT_EQ(f.records.back().hostname, "c");
}

}  // namespace
}  // namespace orvanta::telegram
