/*
 * Checks the Telegram Bot API client at two levels. The pure helpers turn a reply body into a
 * result or an error text, and hide a token inside other text. BotClient is run against
 * FakeBotApi, which records every request it receives. Each BotClientTest registers kToken as good
 * in SetUp, so create() succeeds and its getMe is always the first recorded request. Later checks
 * count or index requests with that getMe in mind.
 */
#include "telegram/bot_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_bot_api.h"
#include "support/test_support.h"

namespace orvanta::telegram {
namespace {

using ::orvanta::testing::BotRequest;
using ::orvanta::testing::FakeBotApi;

// A bot id, a colon, then the secret part; the masked form of this token keeps only "123456789:".
constexpr char kToken[] = "123456789:AAHfakeTokenForTests_0123456789";

// Successful replies give back their "result" member re-serialized as JSON, or "null" when it is
// absent. Refusals give their description. Without a usable description they give a generic text,
// which carries error_code when one is present. Bodies that are not a well-formed object with a
// boolean "ok" give the JSON parser's own message.
TEST(ParseBotReplyTest, Replies) {
  const struct {
    std::string_view body;
    bool ok;
    std::string_view text;  // the result as JSON, or the error text
  } kCases[] = {
      {R"({"ok":true,"result":{"id":1,"is_bot":true}})", true, R"({"id":1,"is_bot":true})"},
      {R"({"ok":true})", true, "null"},
      {R"({"ok":false,"error_code":401,"description":"Unauthorized"})", false, "Unauthorized"},
      {R"({"ok":false,"description":"Bad Request: chat not found"})", false,
       "Bad Request: chat not found"},
      {R"({"ok":false,"error_code":400})", false, "Bot API request refused (error code 400)"},
      {R"({"ok":false,"description":""})", false, "Bot API request refused"},
      {"<html>502 Bad Gateway</html>", false, "syntax error"},
      {"", false, "incomplete JSON"},
      {R"({"ok":true)", false, "incomplete JSON"},
      {R"({"ok":true} trailing)", false, "extra data"},
      {"[1,2]", false, "value is not an object"},
      {R"({"result":{}})", false, "value is not boolean"},
      {R"({"ok":"true"})", false, "value is not boolean"},
  };
  // One text column serves both outcomes: the value when r is ok, the error message otherwise.
  for (const auto& c : kCases) {
    StatusOr<std::string> r = ParseBotReplyForTesting(c.body);
    EXPECT_EQ(r.ok(), c.ok) << c.body;
    EXPECT_EQ(r.ok() ? *r : r.message(), c.text) << c.body;
  }
}

// The masked form keeps the first ten characters and appends "...", as both "123456789:" here and
// "12345/789?" below show. A shorter token, like "short", is kept whole.
TEST(MaskTokenTest, Masks) {
  EXPECT_EQ(MaskedToken(kToken), "123456789:...");
  EXPECT_EQ(MaskedToken("short"), "short...");
  // Every occurrence is replaced, including the percent-encoded form that appears inside a request
  // path. When the masked form would still contain the whole token, masking is skipped, since it
  // would hide nothing.
  const struct {
    std::string_view text, token, masked;
  } kCases[] = {
      {"Could not reach http://h/bot123456789:AAHsecret/getMe", "123456789:AAHsecret",
       "Could not reach http://h/bot123456789:.../getMe"},
      {"a 123456789:AAHsecret b 123456789:AAHsecret", "123456789:AAHsecret",
       "a 123456789:... b 123456789:..."},
      // As it appears in a request address, percent-encoded.
      {"URL /bot12345%2F789%3Fsecret/getMe", "12345/789?secret", "URL /bot12345/789?.../getMe"},
      {"nothing to hide", "123456789:AAHsecret", "nothing to hide"},
      // A short token shows whole in its masked form anyway: left alone.
      {"abc abc", "abc", "abc abc"},
  };
  for (const auto& c : kCases) EXPECT_EQ(MaskTokenForTesting(c.text, c.token), c.masked) << c.text;
}

class BotClientTest : public ::testing::Test {
 protected:
  void SetUp() override { fake.AddGoodToken(kToken); }

  // Returns nullptr after recording a test failure, so callers ASSERT_NE before using the client.
  std::unique_ptr<BotClient> create(BotClientOptions options = {}) {
    auto client = BotClient::Create(fake.url(), kToken, options);
    EXPECT_TRUE(client.ok()) << client.message();
    return client.ok() ? std::move(*client) : nullptr;
  }

  FakeBotApi fake;
};

// Create sends exactly one request, an empty form-encoded POST to getMe. A failure there makes
// Create fail, as the Failures test shows.
TEST_F(BotClientTest, CreateValidatesWithGetMe) {
  std::unique_ptr<BotClient> client = create();
  ASSERT_NE(client, nullptr);
  std::vector<BotRequest> requests = fake.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].httpMethod, "POST");
  EXPECT_EQ(requests[0].path, std::string("/bot") + kToken + "/getMe");
  EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(BotClientTest, SendMessageSendsExactlyItsParameters) {
  std::unique_ptr<BotClient> client = create();
  ASSERT_NE(client, nullptr);
  // The text mixes &, =, +, a literal "%25", non-ASCII UTF-8 bytes, a newline and Markdown
  // characters. All of them must survive form encoding and come back byte for byte from the fake's
  // decoded parameter.
  const std::string text =
      "a&b=c+d %25 \xC3\xBCnic\xC3\xB6"
      "de\n`code` *bold*";
  ASSERT_TRUE(client->SendMessage(-1001234567890, text, ParseMode::kHtml).ok());
  ASSERT_TRUE(client->SendMessage(42, "plain", ParseMode::kNone).ok());

  std::vector<BotRequest> sends = fake.Requests("sendMessage");
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].path, std::string("/bot") + kToken + "/sendMessage");
  EXPECT_EQ(sends[0].contentType, "application/x-www-form-urlencoded");
  // Parameters are checked in sending order. ParseMode::kHtml adds parse_mode=HTML, while kNone
  // omits the parameter entirely (see sends[1]).
  EXPECT_EQ(sends[0].ParamNames(), (std::vector<std::string>{"chat_id", "text", "parse_mode"}));
  EXPECT_EQ(sends[0].Param("chat_id"), "-1001234567890");
  EXPECT_EQ(sends[0].Param("text"), text);
  EXPECT_EQ(sends[0].Param("parse_mode"), "HTML");
  EXPECT_EQ(sends[1].ParamNames(), (std::vector<std::string>{"chat_id", "text"}));
  EXPECT_EQ(sends[1].Param("chat_id"), "42");
}

TEST_F(BotClientTest, TokenStaysOneEncodedPathSegment) {
  // A slash, '?', '#' or space in the token must be percent-encoded, or the fake would route the
  // request to another path.
  const std::string odd = "12345/789?query#frag ment";
  fake.AddGoodToken(odd);
  // The trailing slash on the base URL must not produce "//bot" in the path.
  auto client = BotClient::Create(fake.url() + "/", odd);
  ASSERT_TRUE(client.ok()) << client.message();
  std::vector<BotRequest> requests = fake.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/bot12345%2F789%3Fquery%23frag%20ment/getMe");
  EXPECT_EQ(requests[0].token, odd);
  EXPECT_EQ(requests[0].method, "getMe");
}

TEST_F(BotClientTest, Failures) {
  {
    // A token unknown to the fake is refused by getMe, and its description becomes Create's error.
    auto client = BotClient::Create(fake.url(), "999999999:AAHrefusedTokenForTests");
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.message(), "Unauthorized");
  }
  {
    std::unique_ptr<BotClient> client = create();
    ASSERT_NE(client, nullptr);
    fake.RefuseSendMessage("Bad Request: chat not found");
    EXPECT_EQ(client->SendMessage(5, "x", ParseMode::kHtml).message(),
              "Bad Request: chat not found");
    // A 502 reply carrying HTML is still parsed as a reply body, so the error is the JSON parser's
    // text, not the HTTP status.
    fake.SetRawReply(502, "<html><body>502 Bad Gateway</body></html>");
    EXPECT_EQ(client->SendMessage(5, "x", ParseMode::kHtml).message(), "syntax error");
  }
}

TEST(BotClientTransportTest, UnreachableServiceGivesLibcurlText) {
  // Nothing listens on this port, so the connection fails inside libcurl.
  const uint16_t port = ::orvanta::testing::FreePort();  // nothing listens there
  auto client = BotClient::Create("http://127.0.0.1:" + std::to_string(port), kToken);
  ASSERT_FALSE(client.ok());
  EXPECT_NE(client.message().find("127.0.0.1 port " + std::to_string(port)), std::string::npos)
      << client.message();
  // The request URL embeds the token, yet libcurl's message must reach the caller masked.
  EXPECT_EQ(client.message().find(kToken), std::string::npos);
}

TEST_F(BotClientTest, TotalTimeOutEndsASlowRequest) {
  // A reply delayed by 30 s must end well under 10 s with a libcurl "timed out" message. The
  // request is cut short by the 300 ms option, not the 1000 ms one.
  std::unique_ptr<BotClient> client =
      create({std::chrono::milliseconds(1000), std::chrono::milliseconds(300)});
  ASSERT_NE(client, nullptr);
  fake.SetDelay(std::chrono::seconds(30));
  const auto start = std::chrono::steady_clock::now();
  Status sent = client->SendMessage(5, "x", ParseMode::kHtml);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_NE(sent.message().find("timed out"), std::string::npos) << sent.message();
}

TEST_F(BotClientTest, ReusesItsConnection) {
  std::unique_ptr<BotClient> client = create();
  ASSERT_NE(client, nullptr);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client->SendMessage(i + 1, "x", ParseMode::kNone).ok());
  // One getMe plus five sends gives six requests, all carried over a single kept-alive connection.
  EXPECT_EQ(fake.RequestCount(), 6u);
  EXPECT_EQ(fake.ConnectionCount(), 1u);
}

// Sends running at once get connections of their own, served side by side:
// all four arrive while every reply is still held back.
TEST_F(BotClientTest, ConcurrentSendsAreServedConcurrently) {
  std::unique_ptr<BotClient> client = create();
  ASSERT_NE(client, nullptr);
  fake.SetDelay(std::chrono::seconds(30));
  std::atomic<int> succeeded{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&, i] {
      if (client->SendMessage(i + 1, "x", ParseMode::kNone).ok()) ++succeeded;
    });
  }
  // The getMe plus four sends must all reach the fake while every reply is held back. With no send
  // finished yet (succeeded is 0), each send must be on its own connection.
  EXPECT_TRUE(fake.WaitForRequests(1 + 4));
  EXPECT_EQ(succeeded.load(), 0);
  // Dropping the delay releases the held replies, so all four threads return and join.
  fake.SetDelay(std::chrono::milliseconds(0));
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(succeeded.load(), 4);
}

}  // namespace
}  // namespace orvanta::telegram
