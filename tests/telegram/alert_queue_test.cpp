#include "telegram/alert_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/losses.h"
#include "common/mutex.h"
#include "support/fake_bot_api.h"
#include "support/test_support.h"
#include "telegram/delivery_log.h"
#include "telegram/notifier.h"

namespace orvanta::telegram {
namespace {

using ::orvanta::testing::BotRequest;
using ::orvanta::testing::FakeBotApi;

constexpr char kToken[] = "123456789:AAHgoodTokenForTests_abcdefghij";

// Pacing and grouping have tests of their own (alert_schedule_test.cpp);
// here the queue may send as fast as the sender goes.
SendLimits unpaced(size_t capacity = kAlertQueueCapacity) {
  SendLimits l;
  l.perChat = std::chrono::milliseconds(0);
  l.perToken = 0;
  l.groupWindow = std::chrono::milliseconds(0);
  l.capacity = capacity;
  return l;
}

Alert alertFor(std::string message) {
  Alert a;
  a.contactName = "noc";
  a.token = kToken;
  a.chatID = 5;
  a.severity = 3;
  a.hostname = "core-sw1";
  a.tag = "kernel";
  a.message = std::move(message);
  a.rule = a.message;  // a rule of its own: nothing folds into another alert
  return a;
}

// A sender that records each alert and then waits at a gate, standing in for
// a Bot API that does not answer.
class GatedSender {
 public:
  SendResult operator()(const Outgoing& m) {
    MutexLock lock(&mu_);
    sent_.push_back(m.any().message);
    changed_.SignalAll();
    while (!open_) changed_.Wait(&mu_);
    return {};
  }
  void Open() {
    MutexLock lock(&mu_);
    open_ = true;
    changed_.SignalAll();
  }
  bool WaitSent(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    MutexLock lock(&mu_);
    while (sent_.size() < n) {
      if (!changed_.WaitUntil(&mu_, deadline)) return sent_.size() >= n;
    }
    return true;
  }
  std::vector<std::string> Sent() {
    MutexLock lock(&mu_);
    return sent_;
  }

 private:
  Mutex mu_;
  CondVar changed_;
  bool open_ GUARDED_BY(mu_) = false;
  std::vector<std::string> sent_ GUARDED_BY(mu_);
};

TEST(AlertQueueTest, FullQueueRefusesAtOnceAndKeepsOrder) {
  GatedSender gate;
  AlertQueue queue([&gate](const Outgoing& m) { return gate(m); }, unpaced(3));
  ASSERT_TRUE(queue.Push(alertFor("0")));
  ASSERT_TRUE(gate.WaitSent(1));  // "0" is out of the queue, its send hangs
  EXPECT_TRUE(queue.Push(alertFor("1")));
  EXPECT_TRUE(queue.Push(alertFor("2")));
  EXPECT_TRUE(queue.Push(alertFor("3")));
  EXPECT_FALSE(queue.Push(alertFor("dropped")));
  Alert same = alertFor("3 again");
  same.rule = "3";
  EXPECT_TRUE(queue.Push(same));  // full, but joins the waiting "3"
  gate.Open();
  ASSERT_TRUE(gate.WaitSent(4));
  EXPECT_TRUE(queue.Push(alertFor("4")));
  ASSERT_TRUE(gate.WaitSent(5));
  EXPECT_EQ(gate.Sent(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

// The whole road: while the Bot API holds every reply back, a full queue's
// worth of pushes returns at once; once it answers, the alerts reach it in
// the order they were pushed.
TEST(AlertQueueTest, PushNeverWaitsForASlowBotApi) {
  FakeBotApi fake;
  fake.AddGoodToken(kToken);
  fake.SetDelay(std::chrono::seconds(60));
  auto notifier = std::make_unique<Notifier>(fake.url());
  AlertQueue queue(notifier.get(), unpaced());

  ASSERT_TRUE(queue.Push(alertFor("msg 0")));
  ASSERT_TRUE(fake.WaitForRequests(1));  // its getMe is held back
  auto slowest = std::chrono::steady_clock::duration::zero();
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 1; i <= kAlertQueueCapacity; ++i) {
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(queue.Push(alertFor("msg " + std::to_string(i)))) << i;
    slowest = std::max(slowest, std::chrono::steady_clock::now() - before);
  }
  EXPECT_FALSE(queue.Push(alertFor("one too many")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_LT(slowest, std::chrono::milliseconds(200));
  EXPECT_EQ(fake.RequestCount(), 1u);

  fake.SetDelay(std::chrono::milliseconds(0));
  ASSERT_TRUE(fake.WaitForRequests(1 + kAlertQueueCapacity + 1, std::chrono::seconds(60)));
  std::vector<BotRequest> sends = fake.Requests("sendMessage");
  ASSERT_EQ(sends.size(), kAlertQueueCapacity + 1);
  for (size_t i = 0; i < sends.size(); ++i) {
    const std::string text = sends[i].Param("text");
    const std::string want = "<code>msg " + std::to_string(i) + "</code>";
    ASSERT_EQ(text.substr(text.size() - want.size()), want) << i;
  }
}

TEST(AlertQueueTest, StopSendsWhatIsQueuedWithinTheGrace) {
  GatedSender gate;
  gate.Open();
  bool cancelled = false;
  AlertQueue queue([&gate](const Outgoing& m) { return gate(m); }, unpaced(10),
                   [&] { cancelled = true; });
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.Push(alertFor(std::to_string(i))));
  queue.Stop(std::chrono::seconds(5));
  EXPECT_EQ(gate.Sent(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_FALSE(cancelled);
  EXPECT_FALSE(queue.Push(alertFor("after the stop")));
}

// A Bot API that never answers: the stop waits the grace, drops and counts
// what is queued, and cancels the request in progress.
TEST(AlertQueueTest, StopCancelsAHangingSendAfterTheGrace) {
  FakeBotApi fake;
  fake.AddGoodToken(kToken);
  auto notifier = std::make_unique<Notifier>(fake.url());
  ASSERT_TRUE(notifier->UpdateToken(kToken).ok());
  fake.SetDelay(std::chrono::seconds(60));
  AlertQueue queue(notifier.get(), unpaced());
  ASSERT_TRUE(queue.Push(alertFor("hangs")));
  ASSERT_TRUE(queue.Push(alertFor("queued 1")));
  ASSERT_TRUE(queue.Push(alertFor("queued 2")));
  ASSERT_TRUE(fake.WaitForRequests(2));  // getMe at start-up, then the first send
  const uint64_t dropsBefore = LossCount(Loss::kAlertQueueDrops);
  const auto start = std::chrono::steady_clock::now();
  queue.Stop(std::chrono::milliseconds(300));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(LossCount(Loss::kAlertQueueDrops) - dropsBefore, 2u);
  fake.SetDelay(std::chrono::milliseconds(0));
}

// The Bot API's 429 is waited out, and the refused alert arrives once, after
// the wait it asked for; the delivery log tells the story newest first.
TEST(AlertQueueTest, RetryAfterIsWaitedOutAndTheAlertArrivesOnce) {
  FakeBotApi fake;
  fake.AddGoodToken(kToken);
  fake.RateLimitSendMessage(2, 1);  // the second send is refused
  auto notifier = std::make_unique<Notifier>(fake.url());
  SendLimits limits;
  limits.groupWindow = std::chrono::milliseconds(0);
  AlertQueue queue(notifier.get(), limits);
  ASSERT_TRUE(queue.Push(alertFor("first")));
  ASSERT_TRUE(queue.Push(alertFor("second")));
  ASSERT_TRUE(testing::WaitFor([&] { return fake.Requests("sendMessage").size() >= 3; }));
  queue.Stop(std::chrono::seconds(5));

  std::vector<BotRequest> sends = fake.Requests("sendMessage");
  ASSERT_EQ(sends.size(), 3u);
  auto endsWith = [](const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  };
  EXPECT_TRUE(endsWith(sends[0].Param("text"), "<code>first</code>"));
  EXPECT_TRUE(endsWith(sends[1].Param("text"), "<code>second</code>"));
  EXPECT_EQ(sends[2].Param("text"), sends[1].Param("text"));

  std::vector<DeliveryRecord> log = notifier->Deliveries().Recent();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].outcome, DeliveryOutcome::kSent);
  EXPECT_EQ(log[1].outcome, DeliveryOutcome::kRetried);
  EXPECT_EQ(log[1].detail, "Too Many Requests: retry after 1");
  EXPECT_EQ(log[2].outcome, DeliveryOutcome::kSent);
  EXPECT_GE(log[0].time - log[1].time, std::chrono::milliseconds(990));
  EXPECT_EQ(notifier->Deliveries().Count(DeliveryOutcome::kSent), 2u);
}

// A contact whose Bot API calls hang holds up only its own alerts.
TEST(AlertQueueTest, ASlowContactDelaysNoOtherContact) {
  constexpr char kSlowToken[] = "222:slowTokenOfAnotherBot_abcdefghijkl";
  FakeBotApi fake;
  fake.AddGoodToken(kToken);
  fake.AddGoodToken(kSlowToken);
  fake.SetTokenDelay(kSlowToken, std::chrono::seconds(60));
  auto notifier = std::make_unique<Notifier>(fake.url());
  AlertQueue queue(notifier.get());
  Alert slow = alertFor("to the slow bot");
  slow.token = kSlowToken;
  ASSERT_TRUE(queue.Push(slow));
  ASSERT_TRUE(fake.WaitForRequests(1));  // its getMe hangs
  ASSERT_TRUE(queue.Push(alertFor("to the quick one")));
  EXPECT_TRUE(testing::WaitFor([&] { return fake.Requests("sendMessage").size() == 1; },
                               std::chrono::seconds(3)));
  fake.SetTokenDelay(kSlowToken, std::chrono::milliseconds(0));
}

// What the operator sees when nothing arrives: the Bot API's own words. A
// contact with chat ID 0 gets nothing, but its token is still checked, once.
TEST(AlertQueueTest, WrongTokenOrChatShowsTheBotApiErrorInTheLog) {
  struct Case {
    const char* name;
    bool goodToken;
    const char* refusal;
    const char* expect;
    int64_t chat = 5;
  };
  for (const Case& c :
       {Case{"wrong token", false, "", "Unauthorized"},
        Case{"wrong chat", true, "Bad Request: chat not found", "Bad Request: chat not found"},
        Case{"no chat", true, "", "chat ID 0: nothing sent", 0},
        Case{"no chat, wrong token", false, "", "Unauthorized", 0}}) {
    SCOPED_TRACE(c.name);
    FakeBotApi fake;
    if (c.goodToken) fake.AddGoodToken(kToken);
    if (*c.refusal != '\0') fake.RefuseSendMessage(c.refusal);
    auto notifier = std::make_unique<Notifier>(fake.url());
    AlertQueue queue(notifier.get());
    Alert lost = alertFor("lost");
    lost.chatID = c.chat;
    ASSERT_TRUE(queue.Push(lost));
    ASSERT_TRUE(testing::WaitFor([&] { return !notifier->Deliveries().Recent().empty(); }));
    DeliveryRecord r = notifier->Deliveries().Recent().front();
    EXPECT_EQ(r.outcome, DeliveryOutcome::kFailed);
    EXPECT_EQ(r.detail, c.expect);
    EXPECT_EQ(r.contact, "noc");
    EXPECT_EQ(r.hostname, "core-sw1");
    if (c.chat == 0) {
      EXPECT_EQ(fake.Requests("getMe").size(), 1u);
      EXPECT_TRUE(fake.Requests("sendMessage").empty());
    }
  }
}

}  // namespace
}  // namespace orvanta::telegram
