/*
 * Drives the silence watch over real storage in a temporary directory, with every moment passed in
 * explicitly rather than read from the wall clock. Each test saves silence rules for the one
 * contact and reports which hosts were heard at given times. It then calls Check at later times
 * and compares the alerts, recorded as "kind chat host: message" lines.
 */
#include "syslog/silence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/toon_storage.h"
#include "support/test_support.h"

namespace orvanta::syslog {
namespace {

using std::chrono::minutes;
using Clock = SilenceWatch::Clock;

class SilenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage_ = std::make_unique<storage::ToonStorage>(dir_.File("logs.log"));
    ASSERT_TRUE(storage_->SaveContact({"noc", 7, "1:tok"}).ok());
    // Each alert is flattened to its kind name, chat ID, host and message, and the callback
    // returns true so no alert is treated as refused.
    watch_ = std::make_unique<SilenceWatch>(storage_.get(), "", [this](telegram::Alert a) {
      sent_.push_back(std::string(telegram::AlertKindName(a.kind)) + " " +
                      std::to_string(a.chatID) + " " + a.hostname + ": " + a.message);
      return true;
    });
  }
  void Silence(int64_t minutes, std::string host = "", std::string muteUntil = "") {
    // Chat 7 is the contact saved in SetUp, so every alert from these rules goes there.
    storage::Rule r{"", 7};
    r.Kind = storage::Rule::kSilenceKind;
    r.SilentMinutes = minutes;
    r.Host = std::move(host);
    r.MuteUntil = std::move(muteUntil);
    ASSERT_TRUE(storage_->SaveRule(r).ok());
  }
  void Heard(Clock::time_point at, std::vector<std::string> hosts) {
    std::vector<LogEntry> entries(hosts.size());
    for (size_t i = 0; i < hosts.size(); ++i) entries[i].Hostname = hosts[i];
    watch_->HeardAll(entries, at);
  }
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    // Swapping leaves sent_ empty, so each call returns only the alerts recorded since the
    // previous call.
    out.swap(sent_);
    return out;
  }

  testing::TempDir dir_;
  std::unique_ptr<storage::ToonStorage> storage_;
  std::unique_ptr<SilenceWatch> watch_;
  std::vector<std::string> sent_;
  // A fixed point 100 hours past the clock's epoch; since every time is derived from it, results
  // never depend on when the test runs.
  const Clock::time_point t0_ = Clock::time_point() + std::chrono::hours(100);
};

TEST_F(SilenceTest, FiresOnceWhenSilentAndClearsWhenHeardAgain) {
  Silence(15, "^core-");
  Heard(t0_, {"core-rtr1", "core-rtr1", "edge-sw1", "core-rtr2"});
  Heard(t0_ + minutes(10), {"core-rtr2"});
  // At minute 14, core-rtr1 (last heard at t0) is one minute short of the 15-minute limit, and
  // core-rtr2 was heard at minute 10.
  watch_->Check(t0_ + minutes(14));
  EXPECT_TRUE(Sent().empty());
  watch_->Check(t0_ + minutes(15));
  EXPECT_EQ(Sent(),
            (std::vector<std::string>{"silent 7 core-rtr1: core-rtr1 has been silent for 15 min"}));
  watch_->Check(t0_ + minutes(16));  // said once
  EXPECT_TRUE(Sent().empty());

  // core-rtr1 was last heard at t0, so its return at minute 17 is reported as back after 17 min.
  Heard(t0_ + minutes(17), {"core-rtr1"});
  watch_->Check(t0_ + minutes(17) + std::chrono::seconds(10));
  watch_->Check(t0_ + minutes(25));  // core-rtr2: silent since minute 10
  EXPECT_EQ(Sent(),
            (std::vector<std::string>{"back 7 core-rtr1: core-rtr1 is back after 17 min",
                                      "silent 7 core-rtr2: core-rtr2 has been silent for 15 min"}));
  // edge-sw1 is not watched; a day of silence forgets every host.
  watch_->Check(t0_ + std::chrono::hours(25));
  Heard(t0_ + std::chrono::hours(26), {"core-rtr2"});
  watch_->Check(t0_ + std::chrono::hours(26) + minutes(1));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(SilenceTest, MutedRulesStayQuiet) {
  Silence(5, "", "2999-01-01T00:00:00Z");
  Heard(t0_, {"core-rtr1"});
  // Six minutes exceed the 5-minute limit, so only the mute keeps this alert back.
  watch_->Check(t0_ + minutes(6));
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace orvanta::syslog
