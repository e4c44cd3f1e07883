/*
 * Tests ToonStorage, which keeps rules, contacts, IP aliases and bot settings in .toon files in
 * the directory of the journal path it is given, and passes log entries on to its journal. Each
 * test calls the store's public methods and checks the outcome through the dump helpers, the exact
 * file text, the file mode and the directory listing; the listing shows that no temporary file is
 * left. Rule, contact and alias changes read and decode the file first and then write it back
 * whole, so a file that fails to read, decode or encode stays as it was. The snapshot tests check
 * that the cached decoded views follow every change, whether made through the store or by hand.
 */
#include "storage/toon_storage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "storage/dumps.h"
#include "support/test_support.h"

namespace orvanta::storage {
namespace {

using orvanta::testing::dump;

using testing::ReadFile;
using testing::TempDir;
using testing::WaitFor;
using testing::WriteFile;

class ToonStorageTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order (dir_, then oldMask_, then store_), so umask 022 is in
  // force before the store exists and the mode checks do not depend on the caller's umask. The
  // destructor puts the old mask back.
  ToonStorageTest()
      : oldMask_(umask(022)), store_(std::make_unique<ToonStorage>(dir_.File("logs.log"))) {}
  ~ToonStorageTest() override { umask(oldMask_); }

  std::string Path(const std::string& name) { return dir_.File(name); }
  std::string Read(const std::string& name) { return ReadFile(Path(name)); }
  void Write(const std::string& name, const std::string& content) {
    WriteFile(Path(name), content);
  }
  // A missing file gives 0, which no expected mode equals, so the check fails instead of reading
  // an unset stat buffer.
  unsigned Mode(const std::string& name) {
    struct stat st;
    return stat(Path(name).c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
  // Every name in the directory: no temporary file may be left behind.
  std::string Listing() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(e.path().filename());
    // Sorting makes the text independent of directory order; an empty directory gives "".
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
  }
  // Gives the error that an update or delete returns when its file does not exist yet.
  std::string Missing(const std::string& name) {
    return "ERROR: open " + Path(name) + ": no such file or directory";
  }

  TempDir dir_;
  mode_t oldMask_;
  std::unique_ptr<ToonStorage> store_;
};

TEST_F(ToonStorageTest, RulesLifecycle) {
  // A missing rules file reads as an empty list, but an update or delete refuses it and creates
  // nothing, as the listing confirms.
  EXPECT_EQ(dump(store_->GetRules()), "");
  EXPECT_EQ(dump(store_->UpdateRule("a", 1, {"b", 2})), Missing("rules.toon"));
  EXPECT_EQ(dump(store_->DeleteRule("a", 1)), Missing("rules.toon"));
  EXPECT_EQ(Listing(), "");

  EXPECT_EQ(dump(store_->SaveRule({"link down", -12345})), "OK");
  // The header carries the row count and the field names; rows are indented two spaces, and no
  // newline follows the last one.
  EXPECT_EQ(Read("rules.toon"), "[1]{pattern,contact_id}:\n  link down,-12345");
  EXPECT_EQ(Mode("rules.toon"), 0644u);
  // Saving the same rule twice keeps both rows, because SaveRule does no duplicate check.
  EXPECT_EQ(dump(store_->SaveRule({"link down", -12345})), "OK");
  EXPECT_EQ(dump(store_->SaveRule({"%LINK-3-UPDOWN: .*", 7})), "OK");
  EXPECT_EQ(dump(store_->GetRules()), "link down=-12345;link down=-12345;%LINK-3-UPDOWN: .*=7");

  // Only the first match changes; comparisons are exact.
  EXPECT_EQ(dump(store_->UpdateRule("link down", -12345, {"link up", 9})), "OK");
  EXPECT_EQ(dump(store_->GetRules()), "link up=9;link down=-12345;%LINK-3-UPDOWN: .*=7");
  EXPECT_EQ(dump(store_->UpdateRule("Link Up", 9, {"x", 1})), "ERROR: rule not found");
  EXPECT_EQ(dump(store_->UpdateRule("link up", 8, {"x", 1})), "ERROR: rule not found");

  // No match still rewrites the same rows and succeeds.
  EXPECT_EQ(dump(store_->DeleteRule("nothing", 1)), "OK");
  EXPECT_EQ(dump(store_->GetRules()), "link up=9;link down=-12345;%LINK-3-UPDOWN: .*=7");
  EXPECT_EQ(dump(store_->SaveRule({"link down", -12345})), "OK");
  EXPECT_EQ(dump(store_->DeleteRule("link down", -12345)), "OK");  // every match
  EXPECT_EQ(dump(store_->GetRules()), "link up=9;%LINK-3-UPDOWN: .*=7");
  EXPECT_EQ(dump(store_->DeleteRule("link up", 9)), "OK");
  EXPECT_EQ(dump(store_->DeleteRule("%LINK-3-UPDOWN: .*", 7)), "OK");
  // An empty list is written as "[0]:"; the file is not removed.
  EXPECT_EQ(Read("rules.toon"), "[0]:");
  EXPECT_EQ(dump(store_->GetRules()), "");
  EXPECT_EQ(Listing(), "rules.toon");
}

TEST_F(ToonStorageTest, EmptyRulesFileIsAnErrorToReadButAnEmptyStartToChange) {
  Write("rules.toon", "");
  EXPECT_EQ(dump(store_->GetRules()), "ERROR: toon: expected array for slice, got object");
  EXPECT_EQ(dump(store_->SaveRule({"x", 1})), "OK");
  EXPECT_EQ(Read("rules.toon"), "[1]{pattern,contact_id}:\n  x,1");
}

// A file that exists but cannot be read or decoded is never written over.
TEST_F(ToonStorageTest, ChangesLeaveABrokenFileAsItWas) {
  const std::string kBroken = "[2]{pattern,contact_id}:\n  a,1\n\n  b,2\n";
  const std::string kRulesError = "ERROR: line 3: blank line inside tabular array";
  struct Case {
    std::string file;
    std::string content;
    std::function<Status()> change;
    std::string error;
  } cases[] = {
      {"rules.toon", kBroken,
       [&] {
         return store_->SaveRule({"x", 1});
       },
       kRulesError},
      {"rules.toon", kBroken,
       [&] {
         return store_->UpdateRule("a", 1, {"x", 1});
       },
       kRulesError},
      {"rules.toon", kBroken, [&] { return store_->DeleteRule("a", 1); }, kRulesError},
      {"contacts.toon", "[1]{name,chat_id,token}:\n  n,1.5,\"\"",
       [&] {
         return store_->SaveContact({"x", 1, ""});
       },
       "ERROR: index 0: chat_id: toon: cannot assign non-integer 1.5 to int64"},
      {"contacts.toon", "oops",
       [&] {
         return store_->UpdateContact(1, {"x", 1, ""});
       },
       "ERROR: toon: expected array for slice, got string"},
      {"contacts.toon", "oops", [&] { return store_->DeleteContact(1); },
       "ERROR: toon: expected array for slice, got string"},
      {"aliases.toon", "[1]{ip,alias}:\n  \"fe80::1,x", [&] { return store_->SaveAlias("a", "b"); },
       "ERROR: line 2: unterminated string in delimited values"},
      {"aliases.toon", "[1]{ip,alias}:\n  \"fe80::1,x", [&] { return store_->DeleteAlias("a"); },
       "ERROR: line 2: unterminated string in delimited values"},
  };
  // Each case sets the file to mode 0640 before the change, so finding 0640 afterwards shows the
  // file was neither rewritten nor replaced.
  for (const Case& c : cases) {
    Write(c.file, c.content);
    chmod(Path(c.file).c_str(), 0640);
    EXPECT_EQ(dump(c.change()), c.error) << c.file;
    EXPECT_EQ(Read(c.file), c.content) << c.file;
    EXPECT_EQ(Mode(c.file), 0640u) << c.file;
  }
  // Only the three case files remain, so a failed change leaves no temporary file.
  EXPECT_EQ(Listing(), "aliases.toon contacts.toon rules.toon");
}

TEST_F(ToonStorageTest, UnreadableFileGivesTheSystemsReason) {
  std::filesystem::create_directory(Path("rules.toon"));
  std::filesystem::create_directory(Path("settings.toon"));
  std::string rulesError = "ERROR: read " + Path("rules.toon") + ": is a directory";
  EXPECT_EQ(dump(store_->GetRules()), rulesError);
  EXPECT_EQ(dump(store_->SaveRule({"x", 1})), rulesError);
  EXPECT_EQ(dump(store_->RulesSnapshot().status()), rulesError);
  EXPECT_EQ(store_->GetBotSettings().message(),
            "read " + Path("settings.toon") + ": is a directory");
  // SaveBotSettings fails at the rename and not at a read, because it writes without reading the
  // old file.
  EXPECT_EQ(dump(store_->SaveBotSettings({"t"})),
            "ERROR: rename " + Path("settings.toon") + ": is a directory");
  EXPECT_EQ(Listing(), "rules.toon settings.toon");
}

TEST_F(ToonStorageTest, EncodingErrorTouchesNothing) {
  // The encoder refuses the control character before anything is written, so not even rules.toon
  // is created.
  EXPECT_EQ(dump(store_->SaveRule({"bell\a", 1})),
            "ERROR: toon: unsupported control character U+0007 in string");
  EXPECT_EQ(Listing(), "");
  ASSERT_EQ(dump(store_->SaveContact({"n", 1, ""})), "OK");
  // An update whose new row cannot be encoded leaves the existing contact unchanged.
  EXPECT_EQ(dump(store_->UpdateContact(1, {"esc\x1b", 0, ""})),
            "ERROR: toon: unsupported control character U+001B in string");
  EXPECT_EQ(dump(store_->GetContacts()), "n=1=");
}

// An ID that could not be read back is refused before it bricks the file,
// also one that came in by hand as a large number.
TEST_F(ToonStorageTest, RefusesIDsThatCouldNotBeReadBack) {
  const std::string kRange = "IDs must lie within -9007199254740991 and 9007199254740991";
  EXPECT_EQ(dump(store_->SaveContact({"n", 9007199254740992, ""})),
            "ERROR: chat_id 9007199254740992 cannot be stored: " + kRange);
  EXPECT_EQ(Listing(), "");
  // The lower limit itself is stored, while one past the upper limit was refused, so both limits
  // are inclusive.
  ASSERT_EQ(dump(store_->SaveContact({"n", -9007199254740991, ""})), "OK");
  EXPECT_EQ(dump(store_->UpdateContact(-9007199254740991, {"n", INT64_MIN, ""})),
            "ERROR: chat_id -9223372036854775808 cannot be stored: " + kRange);
  EXPECT_EQ(dump(store_->GetContacts()), "n=-9007199254740991=");

  // Written by hand as 1e18, the ID decodes to an integer. But any later save re-encodes every
  // row, so it refuses the file's own old row along with the new one.
  Write("rules.toon", "[1]{pattern,contact_id}:\n  big,1e18");
  EXPECT_EQ(dump(store_->GetRules()), "big=1000000000000000000");
  EXPECT_EQ(dump(store_->SaveRule({"x", 1})),
            "ERROR: contact_id 1000000000000000000 cannot be stored: " + kRange);
  EXPECT_EQ(Read("rules.toon"), "[1]{pattern,contact_id}:\n  big,1e18");
  // Deleting that row succeeds because nothing out of range is left to encode.
  EXPECT_EQ(dump(store_->DeleteRule("big", 1000000000000000000)), "OK");
  EXPECT_EQ(Read("rules.toon"), "[0]:");
}

TEST_F(ToonStorageTest, ContactsLifecycle) {
  EXPECT_EQ(dump(store_->GetContacts()), "");
  EXPECT_EQ(dump(store_->UpdateContact(1, {})), Missing("contacts.toon"));
  EXPECT_EQ(dump(store_->DeleteContact(1)), Missing("contacts.toon"));

  ASSERT_EQ(dump(store_->SaveContact({"Network Team", -12345, ""})), "OK");
  ASSERT_EQ(dump(store_->SaveContact({"On-call, night shift", 987, "123:ABC"})), "OK");
  // A name with a comma is quoted, and an empty token is written as "" rather than left blank.
  EXPECT_EQ(Read("contacts.toon"),
            "[2]{name,chat_id,token}:\n"
            "  Network Team,-12345,\"\"\n"
            "  \"On-call, night shift\",987,\"123:ABC\"");
  // A chat ID names one contact, whether a save or a change would add it.
  const std::string taken = "ERROR: a contact with chat_id 987 already exists";
  EXPECT_EQ(dump(store_->SaveContact({"Twin", 987, ""})), taken);
  EXPECT_EQ(dump(store_->UpdateContact(-12345, {"Twin", 987, ""})), taken);
  // The duplicate refusal carries kInvalidArgument, not a generic failure.
  EXPECT_EQ(store_->SaveContact({"Twin", 987, ""}).code(), StatusCode::kInvalidArgument);
  // A file that already holds one twice (a hand edit, an older version)
  // still loads, and its contacts can still be changed.
  Write("contacts.toon",
        "[3]{name,chat_id,token}:\n"
        "  Network Team,-12345,\"\"\n"
        "  \"On-call, night shift\",987,\"123:ABC\"\n"
        "  Twin,987,\"\"");

  // Chat ID 0 keeps the old ID; name and token (empty too) are taken.
  EXPECT_EQ(dump(store_->UpdateContact(987, {"Night", 0, ""})), "OK");
  // Only the first contact with 987 changed, and its token became empty: the update replaces the
  // token as well.
  EXPECT_EQ(dump(store_->GetContacts()), "Network Team=-12345=;Night=987=;Twin=987=");
  EXPECT_EQ(dump(store_->UpdateContact(-12345, {"Team", 55, "9:Z"})), "OK");
  EXPECT_EQ(dump(store_->GetContacts()), "Team=55=9:Z;Night=987=;Twin=987=");
  // The previous update changed -12345 to 55, so the old ID no longer matches any contact.
  EXPECT_EQ(dump(store_->UpdateContact(-12345, {"x", 1, ""})),
            "ERROR: contact with chat_id -12345 not found");

  EXPECT_EQ(dump(store_->DeleteContact(987)), "OK");  // every contact with that ID
  EXPECT_EQ(dump(store_->GetContacts()), "Team=55=9:Z");
  EXPECT_EQ(dump(store_->DeleteContact(4242)), "OK");
  EXPECT_EQ(dump(store_->DeleteContact(55)), "OK");
  EXPECT_EQ(Read("contacts.toon"), "[0]:");
}

TEST_F(ToonStorageTest, ContactChangesLeaveRulesAlone) {
  ASSERT_EQ(dump(store_->SaveContact({"Ops", 5, ""})), "OK");
  ASSERT_EQ(dump(store_->SaveRule({"down", 5})), "OK");
  ASSERT_EQ(dump(store_->UpdateContact(5, {"Ops", 6, ""})), "OK");
  ASSERT_EQ(dump(store_->DeleteContact(6)), "OK");
  // The rule still names contact 5 after that contact was renamed to 6 and deleted, so contact
  // changes do not reach the rules.
  EXPECT_EQ(dump(store_->GetRules()), "down=5");
}

TEST_F(ToonStorageTest, TokenFilesAreOwnerOnlyAfterEveryWrite) {
  for (const char* name : {"contacts.toon", "settings.toon", "rules.toon", "aliases.toon"}) {
    Write(name, "[0]:");
    // Starting every file at 0666 shows that a rewrite sets its own mode rather than keeping the
    // old one.
    chmod(Path(name).c_str(), 0666);
  }
  Write("settings.toon", "token: \"\"");
  ASSERT_EQ(dump(store_->SaveContact({"n", 1, "1:A"})), "OK");
  ASSERT_EQ(dump(store_->SaveBotSettings({"123:ABC"})), "OK");
  ASSERT_EQ(dump(store_->SaveRule({"r", 1})), "OK");
  ASSERT_EQ(dump(store_->SaveAlias("10.0.0.1", "core")), "OK");
  EXPECT_EQ(Mode("contacts.toon"), 0600u);
  EXPECT_EQ(Mode("settings.toon"), 0600u);
  // Rules and aliases end at 0644, not the 0666 they had before the save.
  EXPECT_EQ(Mode("rules.toon"), 0644u);
  EXPECT_EQ(Mode("aliases.toon"), 0644u);
  EXPECT_EQ(Read("settings.toon"), "token: \"123:ABC\"");
  EXPECT_EQ(Listing(), "aliases.toon contacts.toon rules.toon settings.toon");

  // Created fresh, they are owner-only as well.
  std::filesystem::remove(Path("contacts.toon"));
  std::filesystem::remove(Path("settings.toon"));
  ASSERT_EQ(dump(store_->SaveContact({"n", 1, ""})), "OK");
  ASSERT_EQ(dump(store_->SaveBotSettings({""})), "OK");
  EXPECT_EQ(Mode("contacts.toon"), 0600u);
  EXPECT_EQ(Mode("settings.toon"), 0600u);
}

TEST_F(ToonStorageTest, AliasesLaterRowWinsAndSaveChangesTheFirst) {
  EXPECT_EQ(dump(store_->GetAliases()), "");
  EXPECT_EQ(dump(store_->DeleteAlias("10.0.0.1")), Missing("aliases.toon"));
  Write("aliases.toon", "[2]{ip,alias}:\n  10.0.0.1,first\n  10.0.0.1,second");
  EXPECT_EQ(dump(store_->GetAliases()), "10.0.0.1=second");
  ASSERT_EQ(dump(store_->SaveAlias("10.0.0.1", "changed")), "OK");
  // Reading keeps the last row for an IP, while SaveAlias rewrote the first one, so the value read
  // is still "second".
  EXPECT_EQ(Read("aliases.toon"), "[2]{ip,alias}:\n  10.0.0.1,changed\n  10.0.0.1,second");
  EXPECT_EQ(dump(store_->GetAliases()), "10.0.0.1=second");

  ASSERT_EQ(dump(store_->SaveAlias("fe80::1", "lab-switch")), "OK");
  // A new IP is appended, and one containing colons is quoted.
  EXPECT_EQ(Read("aliases.toon"),
            "[3]{ip,alias}:\n  10.0.0.1,changed\n  10.0.0.1,second\n  \"fe80::1\",lab-switch");
  ASSERT_EQ(dump(store_->DeleteAlias("10.0.0.1")), "OK");
  EXPECT_EQ(dump(store_->GetAliases()), "fe80::1=lab-switch");
  ASSERT_EQ(dump(store_->DeleteAlias("nobody")), "OK");
  ASSERT_EQ(dump(store_->DeleteAlias("fe80::1")), "OK");
  EXPECT_EQ(Read("aliases.toon"), "[0]:");
}

TEST_F(ToonStorageTest, BotSettings) {
  EXPECT_EQ(store_->GetBotSettings().message(),
            "open " + Path("settings.toon") + ": no such file or directory");
  // An empty settings file decodes to an empty token, unlike an empty rules file, which is an
  // error.
  Write("settings.toon", "");
  ASSERT_TRUE(store_->GetBotSettings().ok());
  EXPECT_EQ(store_->GetBotSettings()->Token, "");
  Write("settings.toon", "token: null");
  EXPECT_EQ(store_->GetBotSettings().message(), "token: toon: cannot assign null to string");
  // The old content is not read.
  ASSERT_EQ(dump(store_->SaveBotSettings({"123:ABC"})), "OK");
  EXPECT_EQ(store_->GetBotSettings()->Token, "123:ABC");
}

TEST(ToonStoragePaths, JournalWithoutSlashPutsFilesInTheWorkingDirectory) {
  TempDir dir;
  std::string old = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  {
    auto store = std::make_unique<ToonStorage>("logs.log");
    // With no slash in the journal path, the store works in "./", as the error text shows.
    EXPECT_EQ(store->UpdateRule("a", 1, {}).message(),
              "open ./rules.toon: no such file or directory");
    EXPECT_TRUE(store->SaveRule({"a", 1}).ok());
    EXPECT_EQ(store->GetBotSettings().message(), "open ./settings.toon: no such file or directory");
  }
  ASSERT_EQ(chdir(old.c_str()), 0);
  EXPECT_EQ(ReadFile(dir.File("rules.toon")), "[1]{pattern,contact_id}:\n  a,1");

  // A journal path inside a directory that does not exist gives open errors naming the file in
  // that directory.
  auto nested = std::make_unique<ToonStorage>(dir.File("no-such-dir/logs.log"));
  EXPECT_EQ(nested->SaveRule({"a", 1}).message(),
            "open " + dir.File("no-such-dir/rules.toon") + ": no such file or directory");
}

TEST_F(ToonStorageTest, JournalThroughTheStore) {
  for (int i = 0; i < 1000; ++i) {
    LogEntry e;
    e.Message = fmt::format("m{}", i);
    store_->Save(e);
  }
  // The wait ends once the journal has written something; GetRecentLogs then returns the newest
  // first, m999 before m998.
  ASSERT_TRUE(WaitFor([&] { return store_->GetTotalLogsCount() > 0; }));
  StatusOr<std::vector<LogEntry>> recent = store_->GetRecentLogs(2);
  ASSERT_TRUE(recent.ok());
  ASSERT_EQ(recent->size(), 2u);
  EXPECT_EQ((*recent)[0].Message, "m999");
  EXPECT_EQ((*recent)[1].Message, "m998");
  // An empty journal reads "0 B", so any other text shows that a file was written.
  EXPECT_NE(store_->GetLogSizeHuman(), "0 B");
}

// Changes through the store show on the very next call; changes by hand as
// soon as the kernel reports them, microseconds later.
TEST_F(ToonStorageTest, SnapshotsSeeEveryChange) {
  auto rules = store_->RulesSnapshot();
  ASSERT_TRUE(rules.ok());
  EXPECT_TRUE(rules.value()->empty());
  // While the file is missing, each call returns the same empty list, compared here by pointer.
  EXPECT_EQ(store_->RulesSnapshot().value(), rules.value());  // missing file: same empty list

  ASSERT_EQ(dump(store_->SaveRule({"a", 1})), "OK");
  rules = store_->RulesSnapshot();
  EXPECT_EQ(dump(*rules.value()), "a=1");
  // An unchanged file gives back the very same pointer, not a fresh decode.
  EXPECT_EQ(store_->RulesSnapshot().value(), rules.value());

  auto rulesDump = [&] {
    auto r = store_->RulesSnapshot();
    return r.ok() ? dump(*r.value()) : "ERROR: " + r.message();
  };
  // Hand edits in place, same size, right away.
  Write("rules.toon", "[1]{pattern,contact_id}:\n  b,2");
  // The hand-written text has the same length as the store's, so file size alone cannot reveal the
  // change.
  EXPECT_TRUE(WaitFor([&] { return rulesDump() == "b=2"; }, std::chrono::seconds(2)))
      << rulesDump();
  Write("rules.toon", "[1]{pattern,contact_id}:\n  b,2.5");
  const std::string kBad =
      "ERROR: index 0: contact_id: toon: cannot assign non-integer 2.5 to int64";
  EXPECT_TRUE(WaitFor([&] { return rulesDump() == kBad; }, std::chrono::seconds(2))) << rulesDump();
  EXPECT_EQ(rulesDump(), kBad);
  // A decode error shown by the snapshot also blocks a change, which returns the same error.
  ASSERT_EQ(dump(store_->UpdateRule("a", 1, {"c", 3})), kBad);
  Write("rules.toon", "[1]{pattern,contact_id}:\n  a,1");
  // The change reads the file itself, so it sees the hand edit at once, and the snapshot shows the
  // result on the next call.
  ASSERT_EQ(dump(store_->UpdateRule("a", 1, {"c", 3})), "OK");
  EXPECT_EQ(rulesDump(), "c=3");
  std::filesystem::remove(Path("rules.toon"));
  // Removing the file brings the snapshot back to the empty list.
  EXPECT_TRUE(WaitFor([&] { return rulesDump().empty(); }, std::chrono::seconds(2))) << rulesDump();

  EXPECT_EQ(store_->ContactsSnapshot().value()->size(), 0u);
  ASSERT_EQ(dump(store_->SaveContact({"n", 7, "1:A"})), "OK");
  EXPECT_EQ(dump(*store_->ContactsSnapshot().value()), "n=7=1:A");
  ASSERT_EQ(dump(store_->UpdateContact(7, {"m", 0, ""})), "OK");
  EXPECT_EQ(dump(*store_->ContactsSnapshot().value()), "m=7=");

  // Settings have no empty default: a missing file is an error here, as it is for GetBotSettings.
  EXPECT_EQ(store_->BotSettingsSnapshot().message(),
            "open " + Path("settings.toon") + ": no such file or directory");
  ASSERT_EQ(dump(store_->SaveBotSettings({"1:A"})), "OK");
  EXPECT_EQ(store_->BotSettingsSnapshot().value()->Token, "1:A");
  ASSERT_EQ(dump(store_->SaveBotSettings({"2:B"})), "OK");
  EXPECT_EQ(store_->BotSettingsSnapshot().value()->Token, "2:B");

  // Aliases: a missing file is the empty map, a later row wins, and changes
  // through the store or by hand show like the rest.
  auto aliasesDump = [&] {
    auto a = store_->AliasesSnapshot();
    return a.ok() ? dump(*a.value()) : "ERROR: " + a.message();
  };
  EXPECT_EQ(aliasesDump(), "");
  ASSERT_EQ(dump(store_->SaveAlias("10.0.0.1", "core")), "OK");
  EXPECT_EQ(aliasesDump(), "10.0.0.1=core");
  Write("aliases.toon", "[2]{ip,alias}:\n  10.0.0.1,edge\n  10.0.0.1,lab");
  EXPECT_TRUE(WaitFor([&] { return aliasesDump() == "10.0.0.1=lab"; }, std::chrono::seconds(2)))
      << aliasesDump();
  // The header still says 2 rows while only one is present, so the snapshot reports a length
  // mismatch instead of a partial map.
  Write("aliases.toon", "[2]{ip,alias}:\n  10.0.0.1,edge");
  EXPECT_TRUE(
      WaitFor([&] { return aliasesDump().find("tabular length mismatch") != std::string::npos; },
              std::chrono::seconds(2)))
      << aliasesDump();
}

// Once the file's last change lies well in the past, its identity alone
// decides: the same pointer comes back without reading, and any change,
// through the store or by hand, still shows on the next call.
TEST_F(ToonStorageTest, SettledSnapshotIsReusedUntilTheFileChanges) {
  ASSERT_EQ(dump(store_->SaveRule({"a", 1})), "OK");
  Write("contacts.toon", "[1]{name,chat_id,token}:\n  n,1,\"\"");
  // The sleep puts the last change to both files far enough back that the store treats them as
  // settled and reuses their snapshots.
  testing::SleepMs(2100);
  auto first = store_->RulesSnapshot();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(store_->RulesSnapshot().value(), first.value());
  // A change through the store, made right after a snapshot was reused, still shows on the next
  // call.
  ASSERT_EQ(dump(store_->SaveRule({"b", 2})), "OK");
  EXPECT_EQ(dump(*store_->RulesSnapshot().value()), "a=1;b=2");

  auto contacts = store_->ContactsSnapshot();
  ASSERT_TRUE(contacts.ok());
  EXPECT_EQ(store_->ContactsSnapshot().value(), contacts.value());
  // A change by hand is seen as soon as the kernel reports it: microseconds.
  Write("contacts.toon", "[1]{name,chat_id,token}:\n  n,2,\"\"");
  // The new chat ID keeps the file the same size as before.
  EXPECT_TRUE(testing::WaitFor([&] { return dump(*store_->ContactsSnapshot().value()) == "n=2="; },
                               std::chrono::seconds(2)));
}

// Rewrites replace the file whole, so a snapshot taken at any moment during a
// stream of changes decodes.
TEST_F(ToonStorageTest, SnapshotsNeverSeeAHalfWrittenFile) {
  std::atomic<bool> done{false};
  // The writer adds 100 rules one at a time while the main thread takes snapshots as fast as it
  // can.
  std::thread writer([&] {
    for (int i = 0; i < 100; ++i)
      ASSERT_TRUE(store_->SaveRule({"rule " + std::to_string(i), i}).ok());
    done = true;
  });
  size_t lastSize = 0;
  while (!done) {
    auto rules = store_->RulesSnapshot();
    // Every snapshot must decode, and because saves only add rows, the size may never fall.
    ASSERT_TRUE(rules.ok()) << rules.message();
    EXPECT_GE(rules.value()->size(), lastSize);
    lastSize = rules.value()->size();
  }
  writer.join();
  // After the join, the final snapshot holds all 100 rules.
  EXPECT_EQ(store_->RulesSnapshot().value()->size(), 100u);
}

}  // namespace
}  // namespace orvanta::storage
