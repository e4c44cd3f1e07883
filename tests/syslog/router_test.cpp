#include "syslog/router.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/logger.h"
#include "common/losses.h"
#include "history/times.h"
#include "storage/toon_storage.h"
#include "support/test_support.h"

namespace orvanta::syslog {
namespace {

using storage::Contact;
using storage::Rule;
using storage::ToonStorage;
using telegram::Alert;

// A router over real storage in a temporary directory; alerts and log lines
// are recorded instead of sent.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogSinkForTesting([this](std::string_view line) { logs_.emplace_back(line.substr(20)); });
    storage_ = std::make_unique<ToonStorage>(dir_.File("logs.log"));
  }
  void TearDown() override { SetLogSinkForTesting(nullptr); }

  AlertRouter& Router(std::string envToken = "") {
    router_ = std::make_unique<AlertRouter>(storage_.get(), envToken, [this](Alert a) {
      if (refuse_) return false;
      alerts_.push_back(std::move(a));
      return true;
    });
    return *router_;
  }
  void Rules(std::vector<Rule> rules) {
    for (const Rule& r : rules) ASSERT_TRUE(storage_->SaveRule(r).ok());
  }
  void Contacts(std::vector<Contact> contacts) {
    for (const Contact& c : contacts) ASSERT_TRUE(storage_->SaveContact(c).ok());
  }
  static LogEntry Entry(std::string message) {
    LogEntry e;
    e.Timestamp = "2025-03-01T08:15:00+07:00";
    e.Severity = 2;
    e.Hostname = "core-sw1";
    e.Tag = "kernel";
    e.Message = std::move(message);
    return e;
  }
  // "chat:token" for each alert, in order.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const Alert& a : alerts_) out.push_back(std::to_string(a.chatID) + ":" + a.token);
    alerts_.clear();
    return out;
  }

  testing::TempDir dir_;
  std::unique_ptr<ToonStorage> storage_;
  std::unique_ptr<AlertRouter> router_;
  std::vector<Alert> alerts_;
  std::vector<std::string> logs_;
  bool refuse_ = false;
};

TEST_F(RouterTest, PatternsMatchAsRegularExpressionsOrElseAsText) {
  Contacts({{"noc", 1, "t1"}});
  struct Case {
    std::string pattern, message;
    bool match;
  } cases[] = {
      {"(?i)LINK DOWN", "ether1 link down", true},
      {"LINK DOWN", "ether1 link down", false},
      {"link.down", "link-down", true},
      {"^down", "link down", false},
      {"down$", "link down", true},
      {"", "", true},  // the empty pattern matches every message
      {"(unclosed", "text (unclosed paren", true},
      {"(unclosed", "unclosed", false},
      {"[abc", "x [abc y", true},
      {"\\d{3}", "code 404", true},
      {"a.b", "a\nb", false},  // "." does not cross a line feed
  };
  for (const Case& c : cases) {
    testing::WriteFile(dir_.File("rules.toon"), "[0]:");
    ASSERT_TRUE(storage_->SaveRule({c.pattern, 1}).ok());
    Router().Route(Entry(c.message));
    EXPECT_EQ(Sent().size(), c.match ? 1u : 0u) << c.pattern << " on " << c.message;
  }
  EXPECT_TRUE(logs_.empty());
}

TEST_F(RouterTest, EveryMatchingRuleAlertsTheFirstContactWithItsChatID) {
  // Two contacts with one chat ID: the API refuses that now, but a file
  // from an older version, or edited by hand, may hold it.
  testing::WriteFile(dir_.File("contacts.toon"),
                     "[3]{name,chat_id,token}:\n  first,7,tok-first\n  second,7,tok-second\n"
                     "  other,8,tok-other");
  Rules({{"down", 7}, {"link", 7}, {"link", 8}, {"link", 99}, {"never", 8}});
  Router().Route(Entry("link down"));
  EXPECT_EQ(Sent(), (std::vector<std::string>{"7:tok-first", "7:tok-first", "8:tok-other"}));
  EXPECT_TRUE(logs_.empty());  // a rule without a contact is skipped silently
}

TEST_F(RouterTest, AlertCarriesTheEntry) {
  Contacts({{"noc", -100, "tok"}});
  Rules({{".*", -100}});
  Router().Route(Entry("payload"));
  ASSERT_EQ(alerts_.size(), 1u);
  const Alert& a = alerts_[0];
  EXPECT_EQ(a.contactName, "noc");
  EXPECT_EQ(a.severity, 2);
  EXPECT_EQ(a.hostname, "core-sw1");
  EXPECT_EQ(a.tag, "kernel");
  EXPECT_EQ(a.message, "payload");
  EXPECT_EQ(a.kind, telegram::AlertKind::kMatch);
  EXPECT_EQ(a.timestamp, "2025-03-01T08:15:00+07:00");  // so that the page can find the entry
}

// The optional conditions of a rule, each on a rule of its own contact, for
// an entry from core-sw1 at severity 2 (CRITICAL).
TEST_F(RouterTest, HostSeverityEnabledAndMuteDecideWhetherAMatchAlerts) {
  auto secondsNow = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const int64_t unixNow = secondsNow();
  auto stamp = [](int64_t t) { return history::FormatRfc3339Utc(t); };
  struct Case {
    int64_t chat;
    std::function<void(Rule*)> set;
    bool alerts;
  };
  const std::vector<Case> cases = {
      {1, [](Rule*) {}, true},
      {2, [](Rule* r) { r->Host = "^core-"; }, true},
      {3, [](Rule* r) { r->Host = "^edge-"; }, false},
      {4, [](Rule* r) { r->Host = "core-("; }, false},  // does not compile: plain text
      {5, [](Rule* r) { r->MinSeverity = 2; }, true},
      {6, [](Rule* r) { r->MinSeverity = 1; }, false},
      {7, [](Rule* r) { r->Enabled = false; }, false},
      {8, [&](Rule* r) { r->MuteUntil = stamp(unixNow + 3600); }, false},
      {9, [&](Rule* r) { r->MuteUntil = stamp(unixNow - 1); }, true},  // the window is over
      {10, [&](Rule* r) { r->MuteUntil = stamp(unixNow + 2); }, false},
      {11,
       [](Rule* r) {
         r->Kind = Rule::kSilenceKind;  // about hosts falling silent, not messages
         r->SilentMinutes = 5;
       },
       false},
  };
  std::vector<Contact> contacts;
  std::vector<Rule> rules;
  std::vector<std::string> want;
  for (const Case& c : cases) {
    contacts.push_back({"c" + std::to_string(c.chat), c.chat, "t"});
    Rule r{"link", c.chat};
    c.set(&r);
    rules.push_back(r);
    if (c.alerts) want.push_back(std::to_string(c.chat) + ":t");
  }
  Contacts(contacts);
  Rules(rules);
  AlertRouter& router = Router();
  // What the mutes held back is told per batch, and only for matches a
  // mute alone kept from alerting.
  std::map<int64_t, uint64_t> held;
  router.SetOnSuppressed([&](const Rule& r, uint64_t n) { held[r.ContactID] += n; });
  router.RouteAll(std::vector<LogEntry>{Entry("link down"), Entry("link flap"), Entry("fan")});
  std::vector<std::string> twice = want;  // "link down", then "link flap"
  twice.insert(twice.end(), want.begin(), want.end());
  EXPECT_EQ(Sent(), twice);
  EXPECT_EQ(held, (std::map<int64_t, uint64_t>{{8, 2}, {10, 2}}));

  // The short mute ends without any change to the rules.
  ASSERT_TRUE(testing::WaitFor([&] { return secondsNow() >= unixNow + 2; }));
  router.Route(Entry("link down"));
  want.push_back("10:t");
  EXPECT_EQ(Sent(), want);
  EXPECT_EQ(held, (std::map<int64_t, uint64_t>{{8, 3}, {10, 2}}));
}

TEST_F(RouterTest, TokenChoiceFollowsEveryChangeFromTheNextEntryOn) {
  Contacts({{"own", 1, "contact-token"}, {"shared", 2, ""}});
  Rules({{"x", 1}, {"x", 2}});
  AlertRouter& router = Router("env-token");

  router.Route(Entry("x"));  // no settings file: the environment's token
  EXPECT_EQ(Sent(), (std::vector<std::string>{"1:contact-token", "2:env-token"}));

  ASSERT_TRUE(storage_->SaveBotSettings({"stored-token"}).ok());
  router.Route(Entry("x"));
  EXPECT_EQ(Sent(), (std::vector<std::string>{"1:contact-token", "2:stored-token"}));

  ASSERT_TRUE(storage_->SaveBotSettings({""}).ok());
  router.Route(Entry("x"));
  EXPECT_EQ(Sent(), (std::vector<std::string>{"1:contact-token", "2:env-token"}));
}

TEST_F(RouterTest, NoTokenAtAllLogsOncePerMatchingRule) {
  Contacts({{"Night Shift", 2, ""}});
  Rules({{"x", 2}, {"x", 2}, {"y", 2}});
  Router("").Route(Entry("x"));
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(logs_, (std::vector<std::string>(
                       2, "Cannot send notification: no token found for contact Night Shift\n")));
}

TEST_F(RouterTest, ChangesApplyToTheNextEntryWhetherThroughStorageOrByHand) {
  Contacts({{"noc", 1, "t"}});
  AlertRouter& router = Router();
  router.Route(Entry("disk full"));
  EXPECT_TRUE(Sent().empty());

  ASSERT_TRUE(storage_->SaveRule({"disk", 1}).ok());
  router.Route(Entry("disk full"));
  EXPECT_EQ(Sent().size(), 1u);

  // A hand edit applies as soon as the kernel reports it, microseconds later.
  testing::WriteFile(dir_.File("rules.toon"), "[1]{pattern,contact_id}:\n  memory,1");
  EXPECT_TRUE(testing::WaitFor([&] {
    router.Route(Entry("memory low"));
    return !Sent().empty();
  }));
  router.Route(Entry("disk full"));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(RouterTest, UnreadableRulesOrContactsSilenceAlerts) {
  Contacts({{"noc", 1, "t"}});
  Rules({{"x", 1}});
  testing::WriteFile(dir_.File("contacts.toon"), "[2]{name,chat_id,token}:\n  only one row,1,t");
  Router().Route(Entry("x"));
  EXPECT_TRUE(Sent().empty());
  testing::WriteFile(dir_.File("contacts.toon"), "[1]{name,chat_id,token}:\n  noc,1,t");
  testing::WriteFile(dir_.File("rules.toon"), "not toon at all");
  storage_ = std::make_unique<ToonStorage>(dir_.File("logs.log"));  // reads the files afresh
  Router().Route(Entry("x"));
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(logs_.empty());
}

TEST_F(RouterTest, FullQueueCountsTheDropWithoutALinePerAlert) {
  Contacts({{"noc", 1, "t"}});
  Rules({{"x", 1}});
  refuse_ = true;
  const uint64_t before = LossCount(Loss::kAlertQueueDrops);
  Router().Route(Entry("x"));
  Router().Route(Entry("x"));
  EXPECT_EQ(LossCount(Loss::kAlertQueueDrops) - before, 2u);
  EXPECT_TRUE(logs_.empty());
}

}  // namespace
}  // namespace orvanta::syslog
