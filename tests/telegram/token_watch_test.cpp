// TokenWatch against the fake Bot API, driven with a made-up clock.
#include "telegram/token_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/logger.h"
#include "support/fake_bot_api.h"
#include "telegram/notifier.h"

namespace orvanta::telegram {
namespace {

using ::orvanta::testing::FakeBotApi;
using Clock = TokenWatch::Clock;
using std::chrono::seconds;

constexpr char kToken[] = "123456789:AAHgoodTokenForTests_abcdefghij";
constexpr char kOther[] = "555666777:AAHotherTokenForTests_qrstuv";

class TokenWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogSinkForTesting([](std::string_view) {});
    fake.AddGoodToken(kToken);
    fake.AddGoodToken(kOther);
  }
  void TearDown() override { SetLogSinkForTesting(nullptr); }

  // A watch of `tokens` with pauses of 5 s doubling up to 20 s.
  TokenWatch make(std::vector<std::string> tokens) {
    return TokenWatch(
        &notifier, [tokens] { return tokens; }, [this] { ++changes; },
        TokenWatchOptions{.first = seconds(5), .longest = seconds(20)});
  }
  size_t getMes() { return fake.Requests("getMe").size(); }

  FakeBotApi fake;
  Notifier notifier{fake.url()};
  int changes = 0;
  const Clock::time_point t0 = Clock::now();
};

TEST_F(TokenWatchTest, FailedTokensAreCheckedAgainAfterPausesThatGrow) {
  fake.RemoveGoodToken(kToken);
  EXPECT_FALSE(notifier.UpdateToken(kToken).ok());
  TokenWatch watch = make({kToken});
  size_t seen = getMes();

  watch.Tick(t0);  // the failure seen: the first pause starts
  watch.Tick(t0 + seconds(4));
  EXPECT_EQ(getMes(), seen);
  // Checked again after 5 s, then 10 s, 20 s, and never longer.
  for (auto at : {seconds(5), seconds(15), seconds(35), seconds(55)}) {
    watch.Tick(t0 + at - seconds(1));
    EXPECT_EQ(getMes(), seen) << at.count();
    watch.Tick(t0 + at);
    EXPECT_EQ(getMes(), seen + 1) << at.count();
    seen = getMes();
  }
  EXPECT_EQ(changes, 4);

  // Taken again: the next check clears the line, and the pauses end.
  fake.AddGoodToken(kToken);
  watch.Tick(t0 + seconds(75));
  EXPECT_EQ(notifier.LastCheck(kToken).state, Notifier::TokenCheck::State::kValid);
  watch.Tick(t0 + seconds(200));
  EXPECT_EQ(getMes(), seen + 1);
}

TEST_F(TokenWatchTest, AnAcceptedSendEndsThePausesAndNewTokensAreCheckedAtOnce) {
  ASSERT_TRUE(notifier.UpdateToken(kToken).ok());
  fake.SetRawReply(502, "<html>Bad Gateway</html>");
  EXPECT_FALSE(notifier.Notify(kToken, 5, 3, "h", "t", "m").ok());  // unreachable
  TokenWatch watch = make({kToken, kOther});
  fake.ClearRawReply();
  const size_t before = getMes();
  watch.Tick(t0);  // kOther was never checked: checked now; kToken waits
  EXPECT_EQ(getMes(), before + 1);
  EXPECT_EQ(notifier.LastCheck(kOther).state, Notifier::TokenCheck::State::kValid);
  EXPECT_EQ(changes, 1);

  EXPECT_TRUE(notifier.Notify(kToken, 5, 3, "h", "t", "m").ok());  // the cached client
  watch.Tick(t0 + seconds(5));
  EXPECT_EQ(getMes(), before + 1);  // nothing left to check
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace orvanta::telegram
