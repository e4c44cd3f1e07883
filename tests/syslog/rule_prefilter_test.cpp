#include "syslog/rule_prefilter.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "support/test_support.h"

namespace orvanta::syslog {
namespace {

using testing::WaitFor;

bool Has(const std::vector<int>& list, int i) {
  return std::find(list.begin(), list.end(), i) != list.end();
}

// The prefilter may name rules that do not match, never leave out one that
// does: every pattern that RE2 finds in a message must be a candidate.
TEST(RulePrefilter, EveryRe2MatchIsACandidate) {
  const std::vector<std::string> regexes = {
      "(?i)LINK DOWN", "link.down",  "^down",
      "down$",         "",           "\\d{3}",
      "a.b",           "\\bword\\b", "[^a-z]{2,}",
      "(?i)k",         "x{2,5}y",    "\\s+",
      "\\S\\t\\S",     "a+?b",       "err|warn|crit",
      "[[:digit:]]+$", "\\Qa.b\\E",  "(a)(b)?c",
      "\\x41",         "(?i)[^k]",   "colou?r",
      "\\W",           "x*",         "\\Aab\\z",
      "(?s)a.b",       "[\\-+]{3}",  "(?i)fan[0-9]+ failure 7",
      "q{1}",          "\\x7e",      "[\\x80-\\xff]|z",
  };
  const std::vector<std::string> messages = {
      "",
      "link down",
      "LINK-DOWN",
      "ether1 link down",
      "code 404",
      "a\tb",
      "a word.",
      "words",
      "K",
      "Kelvin",
      "xxxy",
      "ab",
      "colour",
      "color",
      "abc",
      "AB",
      "x\t+-+ y",
      "~",
      "Fan12 FAILURE 7 at slot 3",
      "down in the link",
      "12 ab 34",
      "z",
      "aab",
      "crit: x",
  };
  std::vector<RulePrefilter::Pattern> patterns;
  for (const std::string& r : regexes) patterns.push_back({r});
  patterns.push_back({"", /*matchesNothing=*/true});
  auto prefilter = RulePrefilter::Build(patterns);
  ASSERT_NE(prefilter, nullptr);

  std::vector<int> candidates;
  for (const std::string& m : messages) {
    ASSERT_TRUE(RulePrefilter::Serves(m)) << m;
    ASSERT_TRUE(prefilter->Candidates(m, &candidates));
    EXPECT_TRUE(std::is_sorted(candidates.begin(), candidates.end()));
    for (size_t i = 0; i < regexes.size(); ++i) {
      RE2 re(regexes[i]);
      ASSERT_TRUE(re.ok()) << regexes[i];
      if (RE2::PartialMatch(m, re)) {
        EXPECT_TRUE(Has(candidates, static_cast<int>(i))) << regexes[i] << " on \"" << m << '"';
      }
    }
    EXPECT_FALSE(Has(candidates, static_cast<int>(regexes.size()))) << m;
  }
}

// The point of the prefilter: a message that no literal-led rule can match
// names no candidate at all, so RE2 never runs.
TEST(RulePrefilter, NamesNothingForAMessageNoRuleCanMatch) {
  std::vector<RulePrefilter::Pattern> patterns;
  for (int i = 0; i < 25; ++i) {
    patterns.push_back({"never-matches-" + std::to_string(i)});
    patterns.push_back({"(?i)fan[0-9]+ failure " + std::to_string(i)});
  }
  auto prefilter = RulePrefilter::Build(patterns);
  ASSERT_NE(prefilter, nullptr);
  std::vector<int> candidates = {99};
  ASSERT_TRUE(prefilter->Candidates(
      "%LINK-3-UPDOWN: Interface GigabitEthernet0/1, changed state to down", &candidates));
  EXPECT_TRUE(candidates.empty());
  ASSERT_TRUE(prefilter->Candidates("FAN3 failure 9", &candidates));
  EXPECT_EQ(candidates, std::vector<int>{19});

  // Only silence rules: nothing to scan, nothing named.
  auto none = RulePrefilter::Build({{"", true}});
  ASSERT_NE(none, nullptr);
  ASSERT_TRUE(none->Candidates("anything", &candidates));
  EXPECT_TRUE(candidates.empty());
}

// Where RE2 reads characters and Hyperscan bytes, the prefilter stands
// aside: for such a pattern (the router then uses RE2 alone) and for such a
// message. So it does for syntax Hyperscan refuses.
TEST(RulePrefilter, StandsAsideWhereBytesAndCharactersDiffer) {
  for (const char* regex :
       {"(?i)\xC5\xBF", "(?i)\\x{17F}", "\\pL", "\\P{Greek}", "a\tb", "(?U)a+b", "q{0}"}) {
    EXPECT_EQ(RulePrefilter::Build({{regex}}), nullptr) << regex;
  }
  EXPECT_NE(RulePrefilter::Build({{"\\\\p"}}), nullptr);  // a backslash, then p
  for (const char* message : {"caf\xC3\xA9", "a\nb", "a\rb", "bell\x07", "del\x7F"}) {
    EXPECT_FALSE(RulePrefilter::Serves(message)) << message;
  }
  EXPECT_TRUE(RulePrefilter::Serves("tab\tand ~ printable"));
}

// What a request built, taken once it is there.
std::optional<std::unique_ptr<RulePrefilter>> Built(RulePrefilterBuilder& builder,
                                                    uint64_t generation) {
  std::optional<std::unique_ptr<RulePrefilter>> built;
  WaitFor([&] { return (built = builder.Take(generation)).has_value(); });
  return built;
}

TEST(RulePrefilterBuilder, DeliversTheLatestRequestOnce) {
  RulePrefilterBuilder builder;
  builder.Request(1, {{"link down"}});
  std::optional<std::unique_ptr<RulePrefilter>> first = Built(builder, 1);
  ASSERT_TRUE(first.has_value());
  ASSERT_NE(*first, nullptr);
  std::vector<int> candidates;
  ASSERT_TRUE((*first)->Candidates("ether1 link down", &candidates));
  EXPECT_EQ(candidates, std::vector<int>{0});
  EXPECT_FALSE(builder.Take(1).has_value());  // taken already

  // A request overtaken by a newer one is never delivered.
  builder.Request(2, {{"a"}});
  builder.Request(3, {{"\\pL"}});  // one Hyperscan cannot serve
  std::optional<std::unique_ptr<RulePrefilter>> third = Built(builder, 3);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(*third, nullptr);
  EXPECT_FALSE(builder.Take(2).has_value());
}

TEST(RulePrefilterBuilder, StopsWithARequestPending) {
  auto builder = std::make_unique<RulePrefilterBuilder>();
  std::vector<RulePrefilter::Pattern> many;
  for (int i = 0; i < 200; ++i) many.push_back({"(?i)fan[0-9]+ failure " + std::to_string(i)});
  builder->Request(1, many);
  builder->Request(2, many);
  builder.reset();  // joins the thread without waiting for either build to be taken
}

}  // namespace
}  // namespace orvanta::syslog
