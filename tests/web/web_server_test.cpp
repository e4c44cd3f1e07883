// The WebServer in-process on a loopback port, with real storage in a
// temporary directory and the notifier talking to the fake Bot API.
#include "web/web_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "common/logger.h"
#include "common/mutex.h"
#include "storage/toon_storage.h"
#include "support/fake_bot_api.h"
#include "support/test_support.h"
#include "telegram/notifier.h"
#include "web/http_client.h"
#include "web/page_assets.h"

namespace orvanta::web {
namespace {

using orvanta::testing::FakeBotApi;
using orvanta::testing::TempDir;
using orvanta::testing::WaitFor;
using testing::Exchange;
using testing::HttpReply;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Marks a request body as JSON. Steps that send no Content-Type get 400 "Unprocessable Entity"
// even for valid JSON, as the rule steps show.
const Headers kJson = {{"Content-Type", "application/json"}};
// The content type a Step expects unless it names another.
constexpr const char* kPlain = "text/plain; charset=utf-8";

// One collector's web side. Start never returns, so every instance is made
// with new and lives until the process ends.
struct Collector {
  // Members are built before the body runs, so bot exists and bot.url() can point the notifier at
  // the fake Bot API. LogFile and WebPort must be set in config before storage and server are made
  // from it.
  explicit Collector(const std::string& logFile, std::string_view page = {}) {
    config.LogFile = logFile;
    config.WebPort = std::to_string(orvanta::testing::FreePort());
    storage = std::make_unique<storage::ToonStorage>(config.LogFile);
    notifier = std::make_unique<telegram::Notifier>(bot.url());
    // An empty page leaves the server its built-in template. Anything else is used as the page
    // template; PageFailuresAreReported passes a broken one.
    server = page.empty()
                 ? std::make_unique<WebServer>(config, storage.get(), notifier.get())
                 : std::make_unique<WebServer>(config, storage.get(), notifier.get(), page);
    // Adds one counter with the value 7 to the scrape. MetricsAndHealth looks for the line
    // "orvanta_test_total 7".
    server->SetMetricsSource([](PromWriter& w) {
      w.Counter("orvanta_test_total", "A figure of the intake's.");
      w.Sample(uint64_t{7});
    });
    // The health check returns the unhealthy text under mu. When that text is empty, /healthz
    // answers 200 "OK". Otherwise it answers 503 with the text.
    server->SetHealthCheck([this] {
      MutexLock lock(&mu);
      return unhealthy;
    });
    // Start blocks while it serves, so it runs on a detached thread. Whatever it returns is kept
    // in startError. The thread captures this, so the Collector must stay alive for as long as the
    // process runs.
    std::thread([this] {
      Status s = server->Start();
      MutexLock lock(&mu);
      startError = s.message();
    }).detach();
    port = static_cast<uint16_t>(std::stoi(config.WebPort));
    // Polls until a TCP connect to the port succeeds, that is, until the listener is up. Each
    // probe socket is closed at once so that it does not hold a connection open.
    EXPECT_TRUE(WaitFor([&] {
      int fd = orvanta::testing::ConnectTcp(port);
      if (fd >= 0) close(fd);
      return fd >= 0;
    }));
  }

  // Sends one request to this collector's port and returns the status, headers and body.
  HttpReply Call(const std::string& method, const std::string& target, const Headers& headers = {},
                 const std::string& body = "") {
    return Exchange(port, method, target, headers, body);
  }
  // The aliases as the intake sees them: through the storage's snapshot.
  std::string IntakeAliases() {
    // The snapshot is a shared pointer to a const map. Reading it shows the aliases exactly as the
    // intake would apply them. A failure becomes "ERROR: " plus the reason, so a comparison with
    // the expected text fails and shows why.
    StatusOr<std::shared_ptr<const storage::AliasMap>> a = storage->AliasesSnapshot();
    if (!a.ok()) return "ERROR: " + a.message();
    std::string out;
    // Joins the entries as "ip=alias" with ";" between them, in the map's own order. For example,
    // {"HQ-CORE-01":"core-1","lab-sw2":""} gives "HQ-CORE-01=core-1;lab-sw2=".
    for (const auto& [ip, alias] : **a) out += (out.empty() ? "" : ";") + ip + "=" + alias;
    return out;
  }

  config::Config config;
  // The fake Bot API. It must be declared before notifier because the constructor reads bot.url()
  // to build the notifier.
  FakeBotApi bot;
  // The storage, notifier and server are owned here. The server is handed raw pointers to the
  // other two.
  std::unique_ptr<storage::ToonStorage> storage;
  std::unique_ptr<telegram::Notifier> notifier;
  std::unique_ptr<WebServer> server;
  uint16_t port = 0;
  // Guards the two strings below. They are written by the test thread or the Start thread and read
  // by the server's handlers.
  Mutex mu;
  // Set only once Start returns.
  std::string startError GUARDED_BY(mu);
  std::string unhealthy GUARDED_BY(mu);  // what the health check says
};

// One collector is shared by the whole suite. Tests that need an empty store or files of their own
// build another collector in a temporary directory.
class WebServerTest : public ::testing::Test {
 protected:
  // The collector's files are kept in a temporary directory. Two tokens are registered as good
  // with the fake, so the Bot API accepts them.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    api_ = new Collector(dir_->File("logs.log"));
    api_->bot.AddGoodToken("111:good-1");
    api_->bot.AddGoodToken("222:good-2");
  }
  // The collector is not deleted, because its detached Start thread and its handlers still use it.
  static void TearDownTestSuite() { delete dir_; }  // the collector itself lives on

  static TempDir* dir_;
  static Collector* api_;
};

TempDir* WebServerTest::dir_ = nullptr;
Collector* WebServerTest::api_ = nullptr;

// One request and the reply expected for it. The want field is compared whole against the body,
// and contentType against the content-type header.
struct Step {
  std::string method, target;
  Headers headers;
  std::string body;
  int status;
  std::string want;  // the reply body
  std::string contentType = kPlain;
};

// Runs the steps in order. A failed EXPECT does not stop the run, so every later step still runs.
// The label, made of method, target and body, names the failing step in the output.
void RunSteps(Collector* c, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    HttpReply r = c->Call(s.method, s.target, s.headers, s.body);
    std::string label = s.method + " " + s.target + " " + s.body;
    EXPECT_EQ(r.status, s.status) << label;
    EXPECT_EQ(r.body, s.want) << label;
    EXPECT_EQ(r.Header("content-type"), s.contentType) << label;
  }
}

// Edits made outside the program reach the store through its watch of the
// directory, a moment after they are made: true once GET `target` shows
// `text`.
bool ShowsExternalEdit(Collector& c, const char* target, std::string_view text) {
  // Returns false if WaitFor gives up before the text appears.
  return orvanta::testing::WaitFor(
      [&] { return c.Call("GET", target).body.find(text) != std::string::npos; });
}

// Runs the contact and rule routes in order on the suite's shared collector. The first two steps
// expect empty lists, so no other test on that collector may add contacts or rules. Plain "OK" and
// "Created" replies and every error come back as text/plain, which is the Step default; only the
// lists carry the json type.
TEST_F(WebServerTest, ContactsAndRules) {
  // The content type of the list replies. Errors and plain acknowledgements keep kPlain.
  const std::string json = "application/json";
  // Each step depends on the ones before it. The form post stores chat_id 7 from its chatid field,
  // not the 8 of chat_id. "/contacts/abc" reads as chat_id 0. The second PUT on 42 fails because
  // the first one moved that contact to 43. "/CONTACTS/" shows that case and a trailing slash do
  // not matter. A stored token is shown only in part. Sending that part back keeps the stored
  // token. A request whose Origin header names another site gets 403.
  RunSteps(
      api_,
      {
          {"GET", "/contacts", {}, "", 200, "[]", json},
          {"GET", "/rules", {}, "", 200, "[]", json},
          {"POST", "/contacts", kJson, R"({"name":"Ops","chat_id":42,"token":""})", 201, "Created"},
          {"POST",
           "/contacts",
           {{"Content-Type", "application/x-www-form-urlencoded"}},
           "name=a&chatid=7&chat_id=8",
           201,
           "Created"},
          {"GET",
           "/contacts",
           {},
           "",
           200,
           R"([{"name":"Ops","chat_id":42,"token":""},{"name":"a","chat_id":7,"token":""}])",
           json},
          {"PUT", "/contacts/42", kJson,
           R"({"name":"Ops <2>","chat_id":43,"token":"333:own-token-xyz"})", 200, "OK"},
          {"PUT", "/contacts/42", kJson, R"({"name":"x","chat_id":42})", 500,
           "contact with chat_id 42 not found"},
          {"PUT", "/contacts/abc", kJson, R"({"name":"x"})", 500,
           "contact with chat_id 0 not found"},
          {"PUT", "/contacts/43", kJson, "{", 400, "unexpected end of JSON input"},
          {"DELETE", "/contacts/7", {}, "", 200, "OK"},
          {"DELETE", "/contacts/7", {}, "", 200, "OK"},  // deleting nothing is no error
          // Tokens leave only in part; sent back so, the stored one stays.
          {"GET",
           "/CONTACTS/",
           {},
           "",
           200,
           R"([{"name":"Ops \u003c2\u003e","chat_id":43,"token":"333:own-…"}])",
           json},
          {"PUT", "/contacts/43", kJson, R"({"name":"Ops","chat_id":43,"token":"333:own-…"})", 200,
           "OK"},
          // A page of another origin may not add a contact.
          {"POST",
           "/contacts",
           {{"Content-Type", "application/json"}, {"Origin", "http://evil.example"}},
           R"({"name":"evil","chat_id":1,"token":"x"})",
           403,
           "Forbidden"},

          {"POST", "/rules", kJson, R"({"pattern":"err.*","contact_id":43})", 201, "Created"},
          {"POST", "/rules", kJson, R"({"pattern":"x","Contact_ID":5})", 201, "Created"},
          {"POST", "/rules", kJson, R"({"pattern":"y","contact_id":"5"})", 400,
           "cannot decode a string into \"contact_id\" (an integer)"},
          {"POST", "/rules", {}, R"({"pattern":"y","contact_id":5})", 400, "Unprocessable Entity"},
          {"GET",
           "/rules",
           {},
           "",
           200,
           R"([{"pattern":"err.*","contact_id":43},{"pattern":"x","contact_id":5}])",
           json},
          {"PUT", "/rules", kJson,
           R"({"old_pattern":"x","old_contact_id":5,"pattern":"y","contact_id":6})", 200, "OK"},
          {"PUT", "/rules", kJson,
           R"({"old_pattern":"x","old_contact_id":5,"pattern":"z","contact_id":6})", 500,
           "rule not found"},
          {"DELETE", "/rules", kJson, R"({"pattern":"y","contact_id":6})", 200, "OK"},
          {"DELETE",
           "/rules",
           {},
           R"({"pattern":"err.*","contact_id":43})",
           400,
           "Unprocessable Entity"},
          {"GET", "/rules", {}, "", 200, R"([{"pattern":"err.*","contact_id":43}])", json},
          {"PATCH", "/rules", {}, "", 405, "Method Not Allowed"},
          {"GET", "/nothing", {}, "", 404, "Cannot GET /nothing"},
      });
  // Reads the store directly rather than through the API. This shows that the full token
  // "333:own-token-xyz" survived the PUT that sent back only its shown part. It also shows that
  // contact 7 is gone after its deletion.
  StatusOr<std::vector<storage::Contact>> stored = api_->storage->GetContacts();
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, (std::vector<storage::Contact>{{"Ops", 43, "333:own-token-xyz"}}));
}

// A record the API refuses gets a 400 with the reason and changes nothing;
// files that already hold such values (older versions stored them) still
// load, and alerts go on reading them as before.
TEST_F(WebServerTest, RefusedRecordsAndOldFiles) {
  // A store of its own, so that the hand-written files below do not reach the shared collector.
  TempDir dir;
  Collector& c = *new Collector(dir.File("logs.log"));  // serves until the process ends
  // The text the server gives for any token of the wrong shape. The same text comes back for
  // contacts and for settings.
  const std::string shape =
      "a bot token is the bot's number, \":\" and its key of letters, digits, \"-\" and \"_\", "
      "as @BotFather gives it (123456:ABC-DEF1234ghIkl-zyx57W2v1u123ew11)";
  // Every refusal is a 400 with the reason given. Patterns are compiled, and a broken one is
  // refused with the regex error. A chat_id may not be taken twice, whether by a POST or by a PUT
  // that moves 6 onto 5. 9007199254740992 is 2 to the power 53. The allowed range is ±(2^53−1),
  // the integers a double holds exactly. The closing GETs show that only the one valid rule was
  // stored.
  RunSteps(
      &c,
      {
          {"POST", "/rules", kJson, R"({"pattern":"([unclosed","contact_id":1})", 400,
           "invalid pattern: missing ]: [unclosed"},
          {"POST", "/rules", kJson, R"j({"pattern":"link (up|down)","contact_id":1})j", 201,
           "Created"},
          {"PUT", "/rules", kJson,
           R"j({"old_pattern":"link (up|down)","old_contact_id":1,"pattern":"(a",)j"
           R"("contact_id":1})",
           400, "invalid pattern: missing ): (a"},
          {"POST", "/contacts", kJson, R"({"name":"A","chat_id":5,"token":""})", 201, "Created"},
          {"POST", "/contacts", kJson, R"({"name":"B","chat_id":6,"token":""})", 201, "Created"},
          {"POST", "/contacts", kJson, R"({"name":"A2","chat_id":5,"token":""})", 400,
           "a contact with chat_id 5 already exists"},
          {"PUT", "/contacts/6", kJson, R"({"name":"B","chat_id":5,"token":""})", 400,
           "a contact with chat_id 5 already exists"},
          {"POST", "/contacts", kJson, R"({"name":"C","chat_id":7,"token":"secret"})", 400, shape},
          {"POST", "/contacts", kJson, R"({"name":"C","chat_id":9007199254740992,"token":""})", 400,
           "chat_id 9007199254740992 cannot be stored: IDs must lie within "
           "-9007199254740991 and 9007199254740991"},
          {"POST", "/aliases", kJson, R"({"ip":" 10.0.0.1","alias":"x"})", 400,
           "ip must not begin or end with white space: \" 10.0.0.1\""},
          {"POST", "/settings", kJson, R"({"token":"not a token"})", 400, shape},
          {"GET",
           "/rules",
           {},
           "",
           200,
           R"j([{"pattern":"link (up|down)","contact_id":1}])j",
           "application/json"},
          {"GET", "/aliases", {}, "", 200, "{}", "application/json"},
          {"GET", "/settings", {}, "", 200, R"({"token":""})", "application/json"},
      });

  // Writes, by hand, values the API would refuse: an unclosed pattern, a token with a space, two
  // contacts sharing chat_id 5, a device name as alias key, and a token holding angle brackets.
  orvanta::testing::WriteFile(dir.File("rules.toon"),
                              "[1]{pattern,contact_id}:\n  \"([unclosed\",5");
  orvanta::testing::WriteFile(dir.File("contacts.toon"),
                              "[2]{name,chat_id,token}:\n  A,5,\"odd token\"\n  Twin,5,\"\"");
  orvanta::testing::WriteFile(dir.File("aliases.toon"), "[1]{ip,alias}:\n  router1,Core");
  orvanta::testing::WriteFile(dir.File("settings.toon"), "token: \"tok<en>\"");
  // The store's directory watch picks up each file a moment after it is written. Waiting for all
  // four keeps the steps below from reading the old state.
  ASSERT_TRUE(ShowsExternalEdit(c, "/rules", "unclosed"));
  ASSERT_TRUE(ShowsExternalEdit(c, "/contacts", "Twin"));
  ASSERT_TRUE(ShowsExternalEdit(c, "/aliases", "router1"));
  ASSERT_TRUE(ShowsExternalEdit(c, "/settings", "tok"));
  // Old values are served as stored, and tokens are still shown only in part. Sending the shown
  // form back keeps the old token. Test-bot then tries that stored "tok<en>", which the fake
  // refuses with Unauthorized. The PUT on chat_id 5 touches the first of the two contacts that
  // share it.
  RunSteps(
      &c,
      {
          {"GET",
           "/rules",
           {},
           "",
           200,
           R"([{"pattern":"([unclosed","contact_id":5}])",
           "application/json"},
          {"GET",
           "/contacts",
           {},
           "",
           200,
           R"([{"name":"A","chat_id":5,"token":"odd …"},)"
           R"({"name":"Twin","chat_id":5,"token":""}])",
           "application/json"},
          {"GET", "/aliases", {}, "", 200, R"({"router1":"Core"})", "application/json"},
          {"GET", "/settings", {}, "", 200, R"({"token":"tok…"})", "application/json"},
          // Sent back as shown, an old value is kept and tested as it is.
          {"POST", "/settings", kJson, R"({"token":"tok…"})", 200, "OK"},
          {"POST", "/test-bot", kJson, R"({"token":"tok…"})", 400, "Invalid Token: Unauthorized"},
          {"PUT", "/contacts/5", kJson, R"({"name":"A2","chat_id":5,"token":"odd …"})", 200, "OK"},
      });
  // Reads the store directly. The token keeps its angle brackets, and the renamed first contact
  // keeps "odd token" although only "odd …" was sent.
  StatusOr<storage::BotSettings> settings = c.storage->GetBotSettings();
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(settings->Token, "tok<en>");
  StatusOr<std::vector<storage::Contact>> contacts = c.storage->GetContacts();
  ASSERT_TRUE(contacts.ok());
  // at(0) is checked because the file holds two contacts with chat_id 5. Only the first one was
  // changed.
  EXPECT_EQ(contacts->at(0), (storage::Contact{"A2", 5, "odd token"}));
}

// The optional rule fields: checked, stored only when used, returned only
// when set, kept by a change that leaves them out; a file with columns this
// version does not know is refused rather than stripped.
TEST_F(WebServerTest, RicherRulesAreCheckedStoredAndKept) {
  // A store of its own that starts from a rules file with only the two original columns.
  TempDir dir;
  Collector& c = *new Collector(dir.File("logs.log"));  // serves until the process ends
  const std::string oldFile = "[1]{pattern,contact_id}:\n  link down,5";
  orvanta::testing::WriteFile(dir.File("rules.toon"), oldFile);
  // Each optional field is checked, and its own reason comes back. A silence rule needs
  // silent_minutes between 1 and 1440. Left out, silent_minutes reads as 0 and is refused.
  RunSteps(
      &c,
      {
          {"POST", "/rules", kJson, R"j({"pattern":"x","contact_id":5,"host":"core-(rtr"})j", 400,
           "invalid host pattern: missing ): core-(rtr"},
          {"POST", "/rules", kJson, R"({"pattern":"x","contact_id":5,"min_severity":8})", 400,
           "min_severity must be 0 (emergency) to 7 (debug), or -1 for any: 8"},
          {"POST", "/rules", kJson,
           R"({"pattern":"x","contact_id":5,"mute_until":"2001-01-01T00:00:00Z"})", 400,
           "mute_until is in the past: 2001-01-01T00:00:00Z"},
          {"POST", "/rules", kJson, R"({"pattern":"x","contact_id":5,"mute_until":"tomorrow"})",
           400,
           "mute_until must be an RFC 3339 time such as 2026-12-17T08:00:00+07:00: \"tomorrow\""},
          {"POST", "/rules", kJson, R"({"pattern":"x","contact_id":5,"enabled":"no"})", 400,
           "cannot decode a string into \"enabled\" (a boolean)"},
          {"POST", "/rules", kJson, R"({"pattern":"x","contact_id":5,"kind":"flood"})", 400,
           "kind must be empty (a rule on messages) or \"silence\": \"flood\""},
          {"POST", "/rules", kJson, R"({"pattern":"x","contact_id":5,"kind":"silence"})", 400,
           "silent_minutes must be 1 to 1440 for a silence rule: 0"},
          // Refused changes leave the old file byte for byte.
          {"GET",
           "/rules",
           {},
           "",
           200,
           R"([{"pattern":"link down","contact_id":5}])",
           "application/json"},
      });
  // No refused POST rewrote the file, not even into the same content in another layout.
  EXPECT_EQ(orvanta::testing::ReadFile(dir.File("rules.toon")), oldFile);

  // The first PUT sets every optional field. The second names only pattern and contact, yet the
  // GET shows the optional fields carried over to the renamed rule.
  RunSteps(&c,
           {
               {"PUT", "/rules", kJson,
                R"({"old_pattern":"link down","old_contact_id":5,"pattern":"link down",)"
                R"("contact_id":5,"host":"^core-","min_severity":3,"enabled":false,)"
                R"("mute_until":"2999-01-01T08:00:00+07:00"})",
                200, "OK"},
               // A change that names only pattern and contact keeps the rest.
               {"PUT", "/rules", kJson,
                R"j({"old_pattern":"link down","old_contact_id":5,"pattern":"link (down|up)",)j"
                R"("contact_id":5})",
                200, "OK"},
               {"GET",
                "/rules",
                {},
                "",
                200,
                R"j([{"pattern":"link (down|up)","contact_id":5,"host":"^core-",)j"
                R"("min_severity":3,"enabled":false,"mute_until":"2999-01-01T08:00:00+07:00"}])",
                "application/json"},
           });
  // The header gains only the columns now in use, in a fixed order. The mute_until value is
  // written in quotes, the other values bare.
  EXPECT_EQ(orvanta::testing::ReadFile(dir.File("rules.toon")),
            "[1]{pattern,contact_id,host,min_severity,enabled,mute_until}:\n"
            "  link (down|up),5,^core-,3,false,\"2999-01-01T08:00:00+07:00\"");

  // A rules file from a newer layout, with a column this code does not read.
  const std::string newer = "[1]{pattern,contact_id,escalate_after}:\n  link down,5,30";
  orvanta::testing::WriteFile(dir.File("rules.toon"), newer);
  // Waits for the watch to load the hand edit. The old rule was also "link (down|up)", so the text
  // awaited is the new pattern.
  ASSERT_TRUE(ShowsExternalEdit(c, "/rules", R"("pattern":"link down")"));
  // The known columns are still served. Any change is refused, so that the unknown column's values
  // are not lost.
  RunSteps(&c, {
                   {"GET",
                    "/rules",
                    {},
                    "",
                    200,
                    R"([{"pattern":"link down","contact_id":5}])",
                    "application/json"},
                   {"POST", "/rules", kJson, R"({"pattern":"y","contact_id":5})", 400,
                    "rules.toon has columns this version does not know (escalate_after); a "
                    "change through the API would lose their values, so it is refused: edit the "
                    "file by hand"},
               });
  // The refusal left the newer file as it was written.
  EXPECT_EQ(orvanta::testing::ReadFile(dir.File("rules.toon")), newer);
}

// Garbage in the rules and contacts files makes their lists read as JSON null and makes changes
// fail with 500. Settings and aliases, which have no files here, read as their empty defaults.
TEST_F(WebServerTest, UnreadableFilesReadAsNullAndRefuseChanges) {
  TempDir dir;
  Collector& c = *new Collector(dir.File("logs.log"));  // serves until the process ends
  orvanta::testing::WriteFile(dir.File("rules.toon"), "this is not\nTOON at all [[[\n");
  orvanta::testing::WriteFile(dir.File("contacts.toon"), "this is not\nTOON at all [[[\n");
  // The error text itself is not fixed here. It only has to say something.
  HttpReply failed = c.Call("POST", "/rules", kJson, R"({"pattern":"a","contact_id":1})");
  EXPECT_EQ(failed.status, 500);
  EXPECT_FALSE(failed.body.empty());
  RunSteps(&c, {
                   {"GET", "/rules", {}, "", 200, "null", "application/json"},
                   {"GET", "/contacts", {}, "", 200, "null", "application/json"},
                   {"GET", "/settings", {}, "", 200, R"({"token":""})", "application/json"},
                   {"GET", "/aliases", {}, "", 200, "{}", "application/json"},
               });
  // Before any alias was saved there is nothing to delete from.
  HttpReply noFile = c.Call("DELETE", "/aliases/10.0.0.1");
  EXPECT_EQ(noFile.status, 500);
  EXPECT_NE(noFile.body.find("aliases.toon"), std::string::npos) << noFile.body;
}

// Every alias change is stored before its reply, so the intake, which reads
// the aliases through the storage's snapshot, applies it from the next
// message on; a hand edit of the file shows too.
TEST_F(WebServerTest, AliasChangesReachTheIntakeBeforeTheReply) {
  // Runs on the shared collector and writes to the suite's directory.
  const std::string json = "application/json";
  // The add is compared with the snapshot right after the reply, with no waiting. This shows that
  // the store had the alias before the 201.
  RunSteps(api_,
           {{"POST", "/aliases", kJson, R"({"ip":"10.0.0.1","alias":"core"})", 201, "Created"}});
  EXPECT_EQ(api_->IntakeAliases(), "10.0.0.1=core");
  RunSteps(
      api_,
      {
          {"POST",
           "/aliases",
           {{"Content-Type", "text/xml"}},
           "<HostAlias><IP>fe80::1</IP><Alias>v6 &amp; co</Alias></HostAlias>",
           201,
           "Created"},
          {"GET", "/aliases", {}, "", 200, R"({"10.0.0.1":"core","fe80::1":"v6 \u0026 co"})", json},
          {"DELETE", "/aliases/fe80::1", {}, "", 200, "OK"},
      });
  EXPECT_EQ(api_->IntakeAliases(), "10.0.0.1=core");
  // Deleting an alias that does not exist succeeds. An ip given as a number is refused with the
  // decoder's message.
  RunSteps(api_, {
                     {"DELETE", "/aliases/10.9.9.9", {}, "", 200, "OK"},  // no such alias: fine
                     {"POST", "/aliases", kJson, R"({"ip":1})", 400,
                      "cannot decode a number into \"ip\" (a string)"},
                     {"GET", "/aliases", {}, "", 200, R"({"10.0.0.1":"core"})", json},
                 });
  // A hand edit of the shared aliases file. It has to pass through the directory watch, so the GET
  // is polled until it shows the change.
  orvanta::testing::WriteFile(dir_->File("aliases.toon"), "[1]{ip,alias}:\n  10.0.0.1,edge");
  EXPECT_TRUE(
      WaitFor([] { return api_->Call("GET", "/aliases").body == R"({"10.0.0.1":"edge"})"; }));
  // Once the API shows the edit, the intake's snapshot shows it too.
  EXPECT_EQ(api_->IntakeAliases(), "10.0.0.1=edge");
}

// An alias is keyed by a host name as messages carry it, a device name as
// well as an address, and may be empty. A text the reference file cannot
// hold (a control character) is the request's fault: 400, with the file
// writer's words. A key is deleted by its path segment as written, else
// with its escapes undone, as the page sends a device name holding "/",
// "#" or a space.
TEST_F(WebServerTest, AliasKeysAreHostNamesAndRefusedTextsAre400) {
  // A store of its own, so that the contact list starts empty and the alias keys start from none.
  TempDir dir;
  Collector& c = *new Collector(dir.File("logs.log"));  // serves until the process ends
  const std::string json = "application/json";
  // Keys may hold spaces, "/", "#" and "%". "rack%204%2Fsw%232" is deleted with its escapes
  // undone, as "rack 4/sw#2". "a%41" matches a stored key as written, so that key is removed
  // rather than "aA". The contact with a control character is refused, so the contact list stays
  // empty.
  RunSteps(
      &c,
      {
          {"POST", "/aliases", kJson, R"({"ip":"HQ-CORE-01","alias":"core-1"})", 201, "Created"},
          {"POST", "/aliases", kJson, R"({"ip":"lab-sw2","alias":""})", 201, "Created"},
          {"POST", "/aliases", kJson, R"({"ip":"rack 4/sw#2","alias":"odd"})", 201, "Created"},
          {"POST", "/aliases", kJson, R"({"ip":"a%41","alias":"literal"})", 201, "Created"},
          {"POST", "/aliases", kJson, R"({"ip":"","alias":"x"})", 400,
           "ip must name a host: an IP address or a device name"},
          {"POST", "/aliases", kJson, R"({"ip":"core ","alias":"x"})", 400,
           "ip must not begin or end with white space: \"core \""},
          {"POST", "/aliases", kJson, R"({"ip":"core","alias":"a\u0001b"})", 400,
           "toon: unsupported control character U+0001 in string"},
          {"POST", "/contacts", kJson, R"({"name":"N\u001b","chat_id":5,"token":""})", 400,
           "toon: unsupported control character U+001B in string"},
          {"GET",
           "/aliases",
           {},
           "",
           200,
           R"({"HQ-CORE-01":"core-1","a%41":"literal","lab-sw2":"","rack 4/sw#2":"odd"})",
           json},
          {"DELETE", "/aliases/rack%204%2Fsw%232", {}, "", 200, "OK"},
          {"DELETE", "/aliases/a%41", {}, "", 200, "OK"},  // as written, not "aA"
          {"GET", "/aliases", {}, "", 200, R"({"HQ-CORE-01":"core-1","lab-sw2":""})", json},
          {"GET", "/contacts", {}, "", 200, "[]", json},
      });
  // Both the empty alias and the device-name key reach the intake.
  EXPECT_EQ(c.IntakeAliases(), "HQ-CORE-01=core-1;lab-sw2=");
}

// Builds the /status body the server is expected to return. The arguments are pasted in without
// escaping, so they must not hold quotes or backslashes. For example, ("missing", "Bot Token
// Missing", "", 0) gives {"alerts_sent":0,"bot":{"state":"missing","text":"Bot Token
// Missing","detail":""}}.
std::string statusJson(const std::string& state, const std::string& text, const std::string& detail,
                       int sent) {
  return R"({"alerts_sent":)" + std::to_string(sent) + R"(,"bot":{"state":")" + state +
         R"(","text":")" + text + R"(","detail":")" + detail + R"("}})";
}

// A collector of its own, so that the alerts_sent and sendMessage counts start at zero and no
// other test's token is in play.
TEST_F(WebServerTest, TokenRoutesTalkToTheBotApi) {
  // A collector of its own: no contact of another test has a token here.
  static TempDir* dir = new TempDir;
  Collector* own = new Collector(dir->File("logs.log"));
  own->bot.AddGoodToken("111:good-1");
  own->bot.AddGoodToken("222:good-2");
  const std::string json = "application/json";
  const std::string shape =
      "Invalid Token: a bot token is the bot's number, \":\" and its key of letters, digits, "
      "\"-\" and \"_\", as @BotFather gives it (123456:ABC-DEF1234ghIkl-zyx57W2v1u123ew11)";
  auto status = statusJson;
  // The getMe count before the steps. Other checks may also call getMe, so only a lower bound on
  // the growth is tested below.
  size_t getMe = own->bot.Requests("getMe").size();
  // A tested token is not stored. A stored token is shown only in part, and that shown form stands
  // for it in both settings and test-bot. Test-notify sends to contact_id as a chat even when no
  // such contact exists. Left without a token, it uses the global one. A token the fake refuses
  // gives 502, yet it can still be stored, and the status then shows it failed.
  RunSteps(
      own,
      {
          {"GET", "/settings", {}, "", 200, R"({"token":""})", json},
          {"GET", "/status", {}, "", 200, status("missing", "Bot Token Missing", "", 0), json},
          {"POST", "/test-bot", kJson, R"({"token":""})", 400, "Invalid Token: token is empty"},
          {"POST", "/test-bot", kJson, R"({"token":"not-a-token"})", 400, shape},
          {"POST", "/test-bot", kJson, R"({"token":"999:refused"})", 400,
           "Invalid Token: Unauthorized"},
          {"POST", "/test-bot", kJson, R"({"token":"222:good-2"})", 200,
           R"({"message":"Bot Token is Valid!","status":"ok"})", json},
          // A tested token is not stored.
          {"GET", "/settings", {}, "", 200, R"({"token":""})", json},
          {"POST", "/settings", kJson, R"({"token":"111:good-1"})", 200, "OK"},
          // Shown in part only; the shown form stands for the stored token.
          {"GET", "/settings", {}, "", 200, R"({"token":"111:g…"})", json},
          {"GET", "/status", {}, "", 200, status("active", "Bot Active", "@fake_bot", 0), json},
          {"POST", "/settings", kJson, R"({"token":"111:g…"})", 200, "OK"},
          {"POST", "/test-bot", kJson, R"({"token":"111:g…"})", 200,
           R"({"message":"Bot Token is Valid!","status":"ok"})", json},
          {"POST", "/test-notify", kJson, R"({"contact_id":42,"token":"111:good-1"})", 200,
           R"({"message":"Test notification sent!","status":"ok"})", json},
          {"POST", "/test-notify", kJson, R"({"contact_id":44,"token":""})", 200,
           R"({"message":"Test notification sent!","status":"ok"})", json},
          {"GET", "/status", {}, "", 200, status("active", "Bot Active", "@fake_bot", 2), json},
          // What did not reach Telegram is said so.
          {"POST", "/test-notify", kJson, R"({"contact_id":0,"token":"111:good-1"})", 400,
           "chat_id 0 names no chat: nothing was sent"},
          {"POST", "/test-notify", kJson, R"({"contact_id":42,"token":"999:refused"})", 502,
           "Test alert not delivered: Unauthorized"},
          {"POST", "/test-notify", kJson, R"({"contact_id":"42"})", 400,
           "cannot decode a string into \"contact_id\" (an integer)"},
          // A refused token is stored all the same, and the status says so.
          {"POST", "/settings", kJson, R"({"token":"999:refused"})", 200, "OK"},
          {"GET", "/settings", {}, "", 200, R"({"token":"999:r…"})", json},
          {"GET",
           "/status",
           {},
           "",
           200,
           status("failed", "Bot Check Failed", "Unauthorized", 2),
           json},
          // "Clear" removes it.
          {"POST", "/settings", kJson, R"({"token":""})", 200, "OK"},
          {"GET", "/settings", {}, "", 200, R"({"token":""})", json},
          {"POST", "/test-notify", kJson, R"({"contact_id":42,"token":""})", 400,
           "No bot token: nothing was sent"},
      });
  // Test-bot calls that reach the API, and the status checks, each ask getMe. At least four
  // requests were made in all.
  EXPECT_GE(own->bot.Requests("getMe").size(), getMe + 4);
  // Only the two accepted test notifications are recorded. The first carries the global token,
  // chat 42 and the test text.
  std::vector<orvanta::testing::BotRequest> sent = own->bot.Requests("sendMessage");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].token, "111:good-1");
  EXPECT_EQ(sent[0].Param("chat_id"), "42");
  std::string text = sent[0].Param("text");
  EXPECT_NE(text.find("DASHBOARD"), std::string::npos) << text;
  EXPECT_NE(text.find("Halo! Ini adalah pesan tes dari Orvanta."), std::string::npos) << text;
  EXPECT_EQ(sent[1].token, "111:good-1");  // no token given: the global one

  // A contact's own token, shown in part or not given at all, is its own.
  RunSteps(own, {
                    {"POST", "/contacts", kJson,
                     R"({"name":"Own","chat_id":77,"token":"222:good-2"})", 201, "Created"},
                    {"POST", "/test-notify", kJson, R"({"contact_id":77,"token":"222:g…"})", 200,
                     R"({"message":"Test notification sent!","status":"ok"})", json},
                    {"POST", "/test-notify", kJson, R"({"contact_id":77,"token":""})", 200,
                     R"({"message":"Test notification sent!","status":"ok"})", json},
                });
  // From here on, the fake refuses every sendMessage. The Bot API's description is passed through
  // in the 502.
  own->bot.RefuseSendMessage("Bad Request: chat not found");
  RunSteps(own, {{"POST", "/test-notify", kJson, R"({"contact_id":77,"token":""})", 502,
                  "Test alert not delivered: Bad Request: chat not found"}});
  // Restores normal sends for anything that runs later on this fake.
  own->bot.AcceptSendMessage();
  sent = own->bot.Requests("sendMessage");
  // The five sends are the two earlier ones, two with contact 77's own token, and the one the fake
  // refused.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[2].token, "222:good-2");
  EXPECT_EQ(sent[3].token, "222:good-2");
}

// The bot line names the tokens alerts go out with, tells a Bot API out of
// reach from a refused token, and clears once a send goes through again.
TEST_F(WebServerTest, StatusTellsWhichTokensCanSendAndWhetherTheBotApiAnswers) {
  // A collector of its own with no global token, so the first status reads "missing".
  static TempDir* dir = new TempDir;
  Collector* c = new Collector(dir->File("logs.log"));
  c->bot.AddGoodToken("111:good-1");
  c->bot.AddGoodToken("222:good-2");
  const std::string json = "application/json";
  // Fetches the current /status body each time it is called.
  auto status = [&] { return c->Call("GET", "/status").body; };
  EXPECT_EQ(status(), statusJson("missing", "Bot Token Missing", "", 0));

  // No global token, but a contact's own: not missing. The watch checks the
  // new token within a second or so.
  RunSteps(c, {{"POST", "/contacts", kJson, R"({"name":"Own","chat_id":77,"token":"222:good-2"})",
                201, "Created"}});
  // The contact token is checked in the background, so the status is polled until the detail
  // counts it as working.
  EXPECT_TRUE(WaitFor([&] {
    return status() == statusJson("active", "Bot Active",
                                  "no global token; 1 of 1 contact token working: @fake_bot", 0);
  })) << status();

  // A global token makes the detail just the bot's name, with no per-contact count.
  RunSteps(c, {{"POST", "/settings", kJson, R"({"token":"111:good-1"})", 200, "OK"}});
  EXPECT_EQ(status(), statusJson("active", "Bot Active", "@fake_bot", 0));

  // Out of reach: "Test Bot" says so instead of calling the token invalid.
  c->bot.SetRawReply(502, "<html>Bad Gateway</html>");
  // The fake answers every call with an HTML 502. That reads as the Bot API being out of reach,
  // not as a refused token.
  HttpReply r = c->Call("POST", "/test-bot", kJson, R"({"token":"111:g…"})");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body.rfind("Bot API unreachable: ", 0), 0u) << r.body;
  std::string down = status();
  EXPECT_NE(down.find(R"("state":"failed","text":"Bot API unreachable")"), std::string::npos)
      << down;

  // Back: the next accepted send clears the line.
  c->bot.ClearRawReply();
  // Clearing the raw reply alone is not enough. An accepted send is what returns the line to
  // active, and alerts_sent becomes 1.
  RunSteps(c, {{"POST", "/test-notify", kJson, R"({"contact_id":42,"token":""})", 200,
                R"({"message":"Test notification sent!","status":"ok"})", json}});
  EXPECT_EQ(status(), statusJson("active", "Bot Active", "@fake_bot", 1));
}

// An empty journal renders a page with no table rows.
TEST_F(WebServerTest, PageShowsTheNewestEntries) {
  TempDir dir;
  Collector& c = *new Collector(dir.File("logs.log"));  // serves until the process ends
  HttpReply empty = c.Call("GET", "/");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(empty.body.find("<tr data-"), std::string::npos);  // no rows

  // A full batch goes to the journal at once.
  for (int i = 0; i < 1000; ++i) {
    // Hostnames hold "<", so the page must escape them.
    c.storage->Save(LogEntry{"", "2025-03-01T08:15:30Z", 4, 3, "host<" + std::to_string(i) + ">",
                             "tag", "message " + std::to_string(i)});
  }
  // Saving is asynchronous, so the test waits until the journal counts some entries.
  ASSERT_TRUE(WaitFor([&] { return c.storage->GetTotalLogsCount() > 0; }));
  HttpReply page = c.Call("GET", "/");
  EXPECT_EQ(page.status, 200);
  // The page shows the 20 newest entries, 999 down to 980, with "<" written as &lt;. Entry 979 is
  // not shown.
  EXPECT_NE(page.body.find("host&lt;999&gt;"), std::string::npos);
  EXPECT_NE(page.body.find("host&lt;980&gt;"), std::string::npos);
  EXPECT_EQ(page.body.find("host&lt;979&gt;"), std::string::npos);          // 20 rows only
  EXPECT_LT(page.body.find("message 999"), page.body.find("message 998"));  // newest first

  // HEAD sends no body but the same content-length as the GET page.
  HttpReply head = c.Call("HEAD", "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.Header("content-length"), std::to_string(page.body.size()));

  // Pages are reused only while the journal and the token stay the same.
  // The token is never in the page whole.
  EXPECT_EQ(c.Call("POST", "/settings", kJson, R"({"token":"444:tokenvalue"})").status, 200);
  // The page carries the stored token only as its shown part, in the data-stored attribute.
  std::string withToken = c.Call("GET", "/").body;
  EXPECT_NE(withToken.find("data-stored=\"444:tok…\""), std::string::npos);
  EXPECT_EQ(withToken.find("444:tokenvalue"), std::string::npos);
  // The count taken before the second batch lets the test tell when the journal has changed.
  int64_t count = c.storage->GetTotalLogsCount();
  for (int i = 0; i < 1000; ++i) {
    c.storage->Save(
        LogEntry{"", "2025-03-01T08:15:31Z", 4, 3, "later" + std::to_string(i), "t", "m"});
  }
  ASSERT_TRUE(WaitFor([&] { return c.storage->GetTotalLogsCount() > count; }));
  // Once the journal changes, the page is rendered afresh instead of being reused.
  ASSERT_TRUE(
      WaitFor([&] { return c.Call("GET", "/").body.find(">later999<") != std::string::npos; }));
  // A thousand newer entries push the old hosts out of the 20 rows.
  EXPECT_EQ(c.Call("GET", "/").body.find("host&lt;999&gt;"), std::string::npos);
}

// Uses the shared collector. The host is the form the policy is built for.
TEST_F(WebServerTest, PageAndAssetsAreServedWithTheirHeaders) {
  std::string host = "127.0.0.1:" + std::to_string(api_->port);
  HttpReply page = api_->Call("GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("content-security-policy"), PageSecurityPolicy(host));
  // The policy must allow a WebSocket back to the same host for the live feed.
  EXPECT_NE(page.Header("content-security-policy").find("ws://" + host), std::string::npos);

  ASSERT_FALSE(PageAssets().empty());
  // Every listed asset is served with its own type and caching, marked nosniff, and with exactly
  // its bytes.
  for (const PageAsset& a : PageAssets()) {
    HttpReply r = api_->Call("GET", std::string(a.path));
    EXPECT_EQ(r.status, 200) << a.path;
    EXPECT_EQ(r.Header("content-type"), a.contentType) << a.path;
    EXPECT_EQ(r.Header("cache-control"), a.cacheControl) << a.path;
    EXPECT_EQ(r.Header("x-content-type-options"), "nosniff") << a.path;
    EXPECT_TRUE(r.body == a.data) << a.path;  // not printed: fonts are binary
  }
  // Unknown asset paths get 404. Assets answer only GET and HEAD; other methods get 405.
  RunSteps(api_, {{"GET", "/assets/js/nothing.js", {}, "", 404, "Cannot GET /assets/js/nothing.js"},
                  {"POST", "/assets/style.css", {}, "", 405, "Method Not Allowed"}});
}

TEST_F(WebServerTest, PageFailuresAreReported) {
  TempDir dir;
  // The template names a field the page never supplies, so rendering fails and the error comes
  // back as a 500 with the template's message.
  Collector& broken = *new Collector(dir.File("logs.log"), "<p>{{Nope}}</p>");
  RunSteps(
      &broken,
      {{"GET", "/", {}, "", 500, "failed to render: template: index.html:1: no value for Nope"}});

  // A journal that cannot be read gives a page without rows and a log line.
  Mutex mu;
  // Log lines may arrive from server threads, so the sink appends under mu.
  std::vector<std::string> lines;
  SetLogSinkForTesting([&](std::string_view l) {
    MutexLock lock(&mu);
    lines.emplace_back(l);
  });
  // Giving the temporary directory itself as the journal path makes reading it fail.
  Collector& unreadable = *new Collector(dir.path());  // the journal path is a directory
  HttpReply page = unreadable.Call("GET", "/");
  // The sink is removed before the lines are read, so no later log line touches the vector while
  // it is checked.
  SetLogSinkForTesting(nullptr);
  EXPECT_EQ(page.status, 200);
  bool logged = false;
  for (const std::string& l : lines)
    logged = logged || l.find("Error getting logs: ") != std::string::npos;
  EXPECT_TRUE(logged);
}

// Starts a second server on the port the suite's collector already holds.
TEST_F(WebServerTest, TakenPortFailsStartAfterTheLogLine) {
  std::vector<std::string> lines;
  Mutex mu;
  SetLogSinkForTesting([&](std::string_view l) {
    MutexLock lock(&mu);
    lines.emplace_back(l);
  });
  config::Config config = api_->config;  // the port is taken by the suite's collector
  auto server = std::make_unique<WebServer>(config, api_->storage.get(), api_->notifier.get());
  // Start returns on this thread, because the bind fails.
  Status s = server->Start();
  SetLogSinkForTesting(nullptr);
  EXPECT_EQ(s.message(),
            "failed to listen: listen tcp4 :" + config.WebPort + ": bind: Address already in use");
  ASSERT_FALSE(lines.empty());
  // The "listening" line is logged before the bind is tried, so it comes first even when the bind
  // fails.
  EXPECT_NE(lines[0].find("Web GUI listening on port " + config.WebPort), std::string::npos)
      << lines[0];
  // Stops the server's metrics loop before the captured config and the rest of the test's locals
  // go away.
  server.reset();  // stops its metrics loop
}

// Uses the shared collector, whose metrics source adds orvanta_test_total.
TEST_F(WebServerTest, MetricsAndHealth) {
  HttpReply metrics = api_->Call("GET", "/metrics");
  EXPECT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  // Each sample starts with a newline, so it only matches at the beginning of a line. Some give
  // their value; others only require that the metric is present.
  for (const char* sample : {"\norvanta_test_total 7\n", "\norvanta_feed_clients ",
                             "\norvanta_feed_dropped_clients_total 0\n", "\nprocess_open_fds ",
                             "\nprocess_cpu_seconds_total "}) {
    EXPECT_NE(metrics.body.find(sample), std::string::npos) << sample << " not in\n"
                                                            << metrics.body;
  }
  RunSteps(api_, {{"GET", "/healthz", {}, "", 200, "OK"}});
  {
    // Makes the health check report failure. GET and HEAD both get 503, and HEAD sends no body.
    MutexLock lock(&api_->mu);
    api_->unhealthy = "journal writer stopped";
  }
  RunSteps(api_, {{"GET", "/healthz", {}, "", 503, "journal writer stopped"},
                  {"HEAD", "/healthz", {}, "", 503, ""}});
  // Restored before the test ends, so later tests on the shared collector see it healthy. The lock
  // is held until the end of scope.
  MutexLock lock(&api_->mu);
  api_->unhealthy.clear();
}

TEST_F(WebServerTest, LiveFeedCarriesLogsAndMetrics) {
  namespace beast = boost::beast;
  namespace websocket = beast::websocket;
  // A blocking Boost.Beast WebSocket client on the feed path /ws of the shared collector.
  boost::asio::io_context ioc;
  websocket::stream<boost::asio::ip::tcp::socket> ws(ioc);
  ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), api_->port});
  ws.handshake("127.0.0.1:" + std::to_string(api_->port), "/ws");

  // The connection registers right after the handshake; until then a
  // broadcast may miss it, so keep broadcasting until one arrives.
  std::atomic<bool> stop{false};
  // Broadcasts the same entry every 20 ms until stopped, so that one broadcast lands after the
  // connection has registered.
  std::thread producer([&] {
    LogEntry e{"", "2025-03-01T08:15:30+07:00", 4, 3, "core-sw1", "sshd", "a < b"};
    while (!stop) {
      api_->server->BroadcastLogs({&e, 1});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  bool sawLog = false, sawMetrics = false;
  // The deadline is checked only between reads. Each read blocks until a frame arrives, which may
  // be a log or a metrics frame.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while ((!sawLog || !sawMetrics) && std::chrono::steady_clock::now() < deadline) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    std::string m = beast::buffers_to_string(buffer.data());
    if (m.find(R"("type":"log"})") != std::string::npos) {
      EXPECT_EQ(m, R"({"data":{"id":"","timestamp":"2025-03-01T08:15:30+07:00","facility":4,)"
                   R"("severity":3,"hostname":"core-sw1","tag":"sshd","message":"a \u003c b"},)"
                   R"("type":"log"})"
                   "\n");
      sawLog = true;
    } else if (m.find(R"("type":"metrics"})") != std::string::npos) {
      EXPECT_EQ(m.rfind(R"({"data":{"cpu":)", 0), 0u) << m;
      EXPECT_NE(m.find(R"(,"log_size":")"), std::string::npos) << m;
      sawMetrics = true;
    }
  }
  // The producer is stopped and joined before the socket and the entry it broadcasts go away.
  stop = true;
  producer.join();
  EXPECT_TRUE(sawLog);
  EXPECT_TRUE(sawMetrics);
  ws.close(websocket::close_code::normal);
}

// A batch goes out as one frame per entry, in order.
TEST_F(WebServerTest, BroadcastLogsSendsEachEntryAsAFrameOfItsOwn) {
  namespace beast = boost::beast;
  namespace websocket = beast::websocket;
  boost::asio::io_context ioc;
  websocket::stream<boost::asio::ip::tcp::socket> ws(ioc);
  ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), api_->port});
  ws.handshake("127.0.0.1:" + std::to_string(api_->port), "/ws");

  // Three entries whose messages tell them apart.
  std::vector<LogEntry> batch;
  for (int i = 0; i < 3; ++i) {
    batch.push_back({"", "2025-03-01T08:15:30Z", 1, 2, "h", "t", "batch " + std::to_string(i)});
  }
  std::atomic<bool> stop{false};
  // Repeats the whole batch until stopped, as the connection may register partway through the
  // stream.
  std::thread producer([&] {  // until the connection has registered
    while (!stop) {
      api_->server->BroadcastLogs(batch);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::vector<std::string> seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (seen.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    std::string m = beast::buffers_to_string(buffer.data());
    // "\"message\":\"" is 11 characters long, so the substring at at+11 of length 7 is "batch N".
    size_t at = m.find(R"("message":"batch )");
    if (at == std::string::npos) continue;  // metrics
    std::string message = m.substr(at + 11, 7);
    // Frames before the first "batch 0" may come from a batch whose start was missed. Counting
    // from a batch start shows that the next two frames follow in order.
    if (seen.empty() && message != "batch 0") continue;
    seen.push_back(message);
  }
  stop = true;
  producer.join();
  // Three separate frames, in batch order, show that one broadcast call sends one frame per entry.
  EXPECT_EQ(seen, (std::vector<std::string>{"batch 0", "batch 1", "batch 2"}));
  ws.close(websocket::close_code::normal);
}

}  // namespace
}  // namespace orvanta::web
