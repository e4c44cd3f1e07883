#include "telegram/notifier.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/logger.h"
#include "common/mutex.h"
#include "support/fake_bot_api.h"
#include "support/test_support.h"
#include "telegram/alert_text.h"

namespace orvanta::telegram {
namespace {

using ::orvanta::testing::BotRequest;
using ::orvanta::testing::FakeBotApi;

constexpr char kToken[] = "123456789:AAHgoodTokenForTests_abcdefghij";
constexpr char kRefused[] = "987654321:AAHrefusedTokenForTests_klmnop";

// Drives a notifier against the fake Bot API and captures the log. Whatever
// a test does, no captured line may show a token whole.
class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.AddGoodToken(kToken);
    SetLogSinkForTesting([this](std::string_view line) {
      MutexLock lock(&linesMu);
      lines.emplace_back(line.substr(20));  // without the date and time
    });
  }

  void TearDown() override {
    SetLogSinkForTesting(nullptr);
    for (const std::string& line : Lines()) {
      EXPECT_EQ(line.find(kToken), std::string::npos) << line;
      EXPECT_EQ(line.find(kRefused), std::string::npos) << line;
    }
  }

  std::vector<std::string> Lines() {
    MutexLock lock(&linesMu);
    return lines;
  }

  std::unique_ptr<Notifier> make(const std::string& token = "") {
    return startUp(token, fake.url());
  }
  // As the start-up sequence does: the start-up token is checked once.
  static std::unique_ptr<Notifier> startUp(const std::string& token, const std::string& url) {
    auto notifier = std::make_unique<Notifier>(url);
    (void)notifier->UpdateToken(token);
    return notifier;
  }

  size_t count(std::string_view method) { return fake.Requests(method).size(); }

  FakeBotApi fake;
  Mutex linesMu;
  std::vector<std::string> lines GUARDED_BY(linesMu);
};

TEST_F(NotifierTest, StartUpTokenIsValidatedOnce) {
  const struct {
    std::string token;
    size_t getMeAtStart;
    std::vector<std::string> linesAtStart;
    size_t getMeAfterNotify;
  } kCases[] = {
      {"", 0, {}, 0},
      {kToken, 1, {"Telegram bot initialized/updated for token: 123456789:...\n"}, 1},
      // Refused at start: nothing said, nothing cached, tried again on use.
      {kRefused, 1, {}, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.token);
    FakeBotApi api;
    api.AddGoodToken(kToken);
    {
      MutexLock lock(&linesMu);
      lines.clear();
    }
    auto notifier = startUp(c.token, api.url());
    EXPECT_EQ(api.Requests("getMe").size(), c.getMeAtStart);
    EXPECT_EQ(Lines(), c.linesAtStart);
    if (c.token.empty()) continue;
    (void)notifier->Notify(c.token, 5, 3, "h", "t", "m");
    EXPECT_EQ(api.Requests("getMe").size(), c.getMeAfterNotify);
  }
}

TEST_F(NotifierTest, UpdateToken) {
  auto notifier = make();
  Status empty = notifier->UpdateToken("");
  EXPECT_EQ(empty.message(), "token is empty");
  EXPECT_EQ(fake.RequestCount(), 0u);

  EXPECT_EQ(notifier->UpdateToken(kRefused).message(), "Unauthorized");
  EXPECT_TRUE(Lines().empty());

  EXPECT_TRUE(notifier->UpdateToken(kToken).ok());
  EXPECT_EQ(Lines(), std::vector<std::string>{
                         "Telegram bot initialized/updated for token: 123456789:...\n"});
  // Validated again on every update.
  EXPECT_TRUE(notifier->UpdateToken(kToken).ok());
  EXPECT_EQ(count("getMe"), 3u);
  EXPECT_EQ(Lines().size(), 2u);

  EXPECT_TRUE(notifier->Notify(kToken, 5, 3, "h", "t", "m").ok());
  EXPECT_EQ(count("getMe"), 3u);
  EXPECT_EQ(count("sendMessage"), 1u);
}

TEST_F(NotifierTest, NotifySendsTheAlertWithGetMeOnlyOnFirstUse) {
  auto notifier = make();
  EXPECT_TRUE(
      notifier->Notify(kToken, -1001234567890, 2, "edge_rtr-1", "bgpd", "Neighbor 10.0.0.1 Down")
          .ok());
  EXPECT_TRUE(notifier->Notify(kToken, 77, 6, "h", "t", "second").ok());
  EXPECT_EQ(notifier->AlertsSent(), 2u);

  std::vector<BotRequest> requests = fake.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "getMe");
  EXPECT_EQ(requests[0].token, kToken);
  EXPECT_EQ(requests[1].method, "sendMessage");
  EXPECT_EQ(requests[1].token, kToken);
  EXPECT_EQ(requests[1].ParamNames(), (std::vector<std::string>{"chat_id", "text", "parse_mode"}));
  EXPECT_EQ(requests[1].Param("chat_id"), "-1001234567890");
  EXPECT_EQ(requests[1].Param("parse_mode"), "HTML");
  EXPECT_EQ(requests[1].Param("text"),
            "\xF0\x9F\x9A\xA8 <b>Syslog Alert</b>\n\n<b>Severity:</b> CRITICAL\n"
            "<b>Host:</b> edge_rtr-1\n<b>Tag:</b> bgpd\n\n<b>Message:</b>\n"
            "<code>Neighbor 10.0.0.1 Down</code>");
  EXPECT_EQ(requests[2].method, "sendMessage");
  EXPECT_EQ(requests[2].Param("chat_id"), "77");
  EXPECT_TRUE(Lines().empty());
}

TEST_F(NotifierTest, ChatIDZeroValidatesAndCachesButSendsNothing) {
  auto notifier = make();
  EXPECT_TRUE(notifier->Notify(kToken, 0, 3, "h", "t", "m").ok());
  EXPECT_EQ(count("getMe"), 1u);
  EXPECT_EQ(count("sendMessage"), 0u);
  EXPECT_EQ(notifier->AlertsSent(), 0u);
  EXPECT_TRUE(notifier->Notify(kToken, 9, 3, "h", "t", "m").ok());
  EXPECT_EQ(count("getMe"), 1u);
  EXPECT_EQ(count("sendMessage"), 1u);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(NotifierTest, RefusedTokenIsLoggedMaskedAndNeverCached) {
  auto notifier = make();
  EXPECT_EQ(notifier->Notify(kRefused, 5, 3, "h", "t", "m").message(), "Unauthorized");
  EXPECT_EQ(notifier->Notify(kRefused, 0, 3, "h", "t", "m").message(), "Unauthorized");
  EXPECT_EQ(count("getMe"), 2u);
  EXPECT_EQ(count("sendMessage"), 0u);
  // The second failure within a second is folded into the next line.
  const std::string line = "Failed to initialize bot for token 987654321:...: Unauthorized\n";
  EXPECT_EQ(Lines(), (std::vector<std::string>{line}));
}

TEST_F(NotifierTest, UnreachableBotApiIsLoggedWithTheMaskedToken) {
  const uint16_t port = ::orvanta::testing::FreePort();  // nothing listens there
  auto notifier = startUp(kToken, "http://127.0.0.1:" + std::to_string(port));
  EXPECT_TRUE(Lines().empty());
  Status failed = notifier->Notify(kToken, 5, 3, "h", "t", "m");
  EXPECT_EQ(failed.message().find(kToken), std::string::npos) << failed.message();
  std::vector<std::string> got = Lines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("Failed to initialize bot for token 123456789:...: ", 0), 0u) << got[0];
  EXPECT_NE(got[0].find("127.0.0.1 port " + std::to_string(port)), std::string::npos) << got[0];
}

// Refusals of a send are logged; a text the service cannot parse goes out
// once more without markup, as the plain variant of the same alert.
TEST_F(NotifierTest, RefusedSends) {
  const std::string kParse =
      "Bad Request: can't parse entities: Can't find end of the entity starting at byte offset 91";
  const auto withMarkup = [](const BotRequest& r) { return !r.Param("parse_mode").empty(); };
  const struct {
    std::string name;
    std::string description;
    std::function<bool(const BotRequest&)> when;
    size_t sends;
    size_t failureLines;
    bool delivered;
  } kCases[] = {
      {"chat refused", "Bad Request: chat not found", nullptr, 1, 1, false},
      {"markup refused, plain accepted", kParse, withMarkup, 2, 1, true},
      // The second refusal comes within the second: folded into the next line.
      {"markup and plain refused", kParse, nullptr, 2, 1, false},
  };
  const std::string host = "fw_01", tag = "kern[el]", message = "rule `deny` hit *twice*";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeBotApi api;
    api.AddGoodToken(kToken);
    api.RefuseSendMessage(c.description, c.when);
    {
      MutexLock lock(&linesMu);
      lines.clear();
    }
    auto notifier = startUp("", api.url());
    Status sent = notifier->Notify(kToken, -100123, 0, host, tag, message);
    EXPECT_EQ(sent.ok(), c.delivered);
    EXPECT_EQ(sent.message(), c.delivered ? "" : c.description);
    EXPECT_EQ(notifier->AlertsSent(), c.delivered ? 1u : 0u);

    std::vector<BotRequest> sends = api.Requests("sendMessage");
    ASSERT_EQ(sends.size(), c.sends);
    EXPECT_EQ(sends[0].Param("text"), HtmlAlertText(0, host, tag, message));
    if (c.sends == 2) {
      EXPECT_EQ(sends[1].ParamNames(), (std::vector<std::string>{"chat_id", "text"}));
      EXPECT_EQ(sends[1].Param("chat_id"), "-100123");
      EXPECT_EQ(sends[1].Param("text"), PlainAlertText(0, host, tag, message));
    }
    const std::string line = "Failed to send Telegram message to -100123: " + c.description + "\n";
    EXPECT_EQ(Lines(), std::vector<std::string>(c.failureLines, line));
  }
}

TEST_F(NotifierTest, TokenRevokedAfterCachingFailsEachSend) {
  auto notifier = make(kToken);
  fake.RemoveGoodToken(kToken);
  EXPECT_EQ(notifier->Notify(kToken, 5, 3, "h", "t", "m").message(), "Unauthorized");
  EXPECT_EQ(count("getMe"), 1u);
  EXPECT_EQ(count("sendMessage"), 1u);
  std::vector<std::string> got = Lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], "Failed to send Telegram message to 5: Unauthorized\n");
}

// A second check of a token whose getMe is still waiting shares that call:
// Notify finds the client instead of validating again.
TEST_F(NotifierTest, NotifyWaitsForAValidationInProgress) {
  auto notifier = make();
  fake.SetDelay(std::chrono::seconds(30));
  std::thread update([&] { EXPECT_TRUE(notifier->UpdateToken(kToken).ok()); });
  ASSERT_TRUE(fake.WaitForRequests(1));
  std::thread notify([&] { EXPECT_TRUE(notifier->Notify(kToken, 5, 3, "h", "t", "m").ok()); });
  ::orvanta::testing::SleepMs(100);  // lets Notify find the validation under way
  fake.SetDelay(std::chrono::milliseconds(0));
  update.join();
  notify.join();
  EXPECT_EQ(count("getMe"), 1u);
  EXPECT_EQ(count("sendMessage"), 1u);
}

// The dashboard's bot status comes from here: the latest getMe wins, whether
// UpdateToken or a first Notify made it, and a cached client does not hide a
// later refusal.
TEST_F(NotifierTest, LastCheckReportsTheLatestGetMe) {
  using State = Notifier::TokenCheck::State;
  auto notifier = make();
  EXPECT_EQ(notifier->LastCheck(kToken).state, State::kUnchecked);

  EXPECT_FALSE(notifier->UpdateToken(kRefused).ok());
  Notifier::TokenCheck refused = notifier->LastCheck(kRefused);
  EXPECT_EQ(refused.state, State::kFailed);
  EXPECT_EQ(refused.detail, "Unauthorized");

  EXPECT_TRUE(notifier->Notify(kToken, 0, 3, "h", "t", "m").ok());
  Notifier::TokenCheck valid = notifier->LastCheck(kToken);
  EXPECT_EQ(valid.state, State::kValid);
  EXPECT_EQ(valid.detail, "fake_bot");

  fake.RemoveGoodToken(kToken);
  EXPECT_FALSE(notifier->UpdateToken(kToken).ok());
  EXPECT_EQ(notifier->LastCheck(kToken).state, State::kFailed);

  // Tokens tried one after another do not pile up: the oldest outcome goes.
  for (int i = 0; i < 32; ++i) (void)notifier->UpdateToken("1:tried-" + std::to_string(i));
  EXPECT_EQ(notifier->LastCheck(kRefused).state, State::kUnchecked);
  EXPECT_EQ(notifier->LastCheck("1:tried-31").state, State::kFailed);
}

// What a send says of its token: accepted, the token works, whatever the
// last getMe said; the Bot API out of reach, the check says unreachable; a
// refused message (a wrong chat) says nothing of the token.
TEST_F(NotifierTest, SendsTellTheCheckAndUnreachableIsNotRefused) {
  using State = Notifier::TokenCheck::State;
  auto notifier = make(kToken);
  fake.RemoveGoodToken(kToken);
  EXPECT_FALSE(notifier->UpdateToken(kToken).ok());
  Notifier::TokenCheck refused = notifier->LastCheck(kToken);
  EXPECT_EQ(refused.state, State::kFailed);
  EXPECT_FALSE(refused.unreachable);

  fake.AddGoodToken(kToken);
  EXPECT_TRUE(notifier->Notify(kToken, 5, 3, "h", "t", "m").ok());  // the cached client
  EXPECT_EQ(notifier->LastCheck(kToken).state, State::kValid);

  fake.SetRawReply(502, "<html>Bad Gateway</html>");
  EXPECT_FALSE(notifier->Notify(kToken, 5, 3, "h", "t", "m").ok());
  Notifier::TokenCheck down = notifier->LastCheck(kToken);
  EXPECT_EQ(down.state, State::kFailed);
  EXPECT_TRUE(down.unreachable);
  fake.ClearRawReply();

  EXPECT_TRUE(notifier->Notify(kToken, 5, 3, "h", "t", "m").ok());
  fake.RefuseSendMessage("Bad Request: chat not found");
  EXPECT_FALSE(notifier->Notify(kToken, 6, 3, "h", "t", "m").ok());
  EXPECT_EQ(notifier->LastCheck(kToken).state, State::kValid);

  // No answer at all is as unreachable as a gateway's page.
  const uint16_t port = ::orvanta::testing::FreePort();
  auto nowhere = std::make_unique<Notifier>("http://127.0.0.1:" + std::to_string(port));
  EXPECT_FALSE(nowhere->UpdateToken(kToken).ok());
  EXPECT_TRUE(nowhere->LastCheck(kToken).unreachable);
}

// A token check against a Bot API that takes its time (up to 15 s in the
// field) holds up neither an alert for another token nor a check of another
// token.
TEST_F(NotifierTest, SlowTokenCheckDelaysNoOtherToken) {
  constexpr char kSlow[] = "555555555:AAHslowTokenForTests_qrstuvwxyz";
  fake.AddGoodToken(kSlow);
  fake.SetTokenDelay(kSlow, std::chrono::seconds(30));
  auto notifier = make(kToken);
  const size_t before = fake.RequestCount();

  std::thread slow([&] { EXPECT_TRUE(notifier->UpdateToken(kSlow).ok()); });
  ASSERT_TRUE(fake.WaitForRequests(before + 1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(notifier->Notify(kToken, 5, 3, "h", "t", "m").ok());
  EXPECT_TRUE(notifier->UpdateToken(kToken).ok());
  const auto took = std::chrono::steady_clock::now() - start;
  fake.SetTokenDelay(kSlow, std::chrono::milliseconds(0));
  slow.join();

  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(count("sendMessage"), 1u);
  EXPECT_EQ(count("getMe"), 3u);
}

}  // namespace
}  // namespace orvanta::telegram
