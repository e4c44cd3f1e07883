/*
 * Checks the history's time parsers and formatters: journal stamps in RFC 3339 with seconds and an
 * offset, search times given as Unix seconds or as stamps that may leave the seconds out, and the
 * compact UTC form, which must round-trip.
 */
#include "history/times.h"

#include <gtest/gtest.h>

namespace orvanta::history {
namespace {

TEST(TimesTest, ReadsJournalStampsAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2025-01-15T08:30:12+07:00", 1736904612},
      {"2025-01-15T01:30:12Z", 1736904612},
      {"2025-01-14T20:30:12-05:00", 1736904612},
      {"2025-01-15t01:30:12.123456z", 1736904612},
      {"2024-02-29T23:59:59Z", 1709251199},
      {"0001-01-01T00:00:00Z", -62135596800},
      {"2025-01-15T01:30Z", std::nullopt},  // seconds are required in the journal
      {"2025-13-15T01:30:12Z", std::nullopt},
      {"2025-01-15T01:30:12", std::nullopt},
      {"2025-01-15T01:30:12+0700", std::nullopt},
      {"2025-01-15T01:30:12Z ", std::nullopt},
      {"", std::nullopt},
  };
  // Offsets are taken off to reach UTC, so 08:30:12+07:00 and 20:30:12-05:00 of the day before
  // both give 01:30:12Z, 1736904612; lower-case t and z and a fraction are accepted.
  for (const Case& c : cases) EXPECT_EQ(ParseRfc3339(c.text), c.want) << c.text;
}

TEST(TimesTest, SearchTimesTakeUnixSecondsOrStampsWithoutSeconds) {
  EXPECT_EQ(ParseTimeParam("1736904612"), 1736904612);
  EXPECT_EQ(ParseTimeParam("2025-01-15T08:30+07:00"), 1736904600);
  EXPECT_EQ(ParseTimeParam("2025-01-15T08:30:12+07:00"), 1736904612);
  EXPECT_EQ(ParseTimeParam("yesterday"), std::nullopt);
  // A leading minus is refused, and a date without a time is not a time.
  EXPECT_EQ(ParseTimeParam("-5"), std::nullopt);
  EXPECT_EQ(ParseTimeParam("2025-01-15"), std::nullopt);
}

TEST(TimesTest, CompactUtcRoundTrips) {
  for (int64_t t : {int64_t{0}, int64_t{1736904612}, int64_t{-62135596800}, int64_t{4102444799}}) {
    EXPECT_EQ(ParseCompactUtc(FormatCompactUtc(t)), t) << t;
  }
  EXPECT_EQ(FormatCompactUtc(1736904612), "20250115T013012Z");
  EXPECT_EQ(FormatRfc3339Utc(1736904612), "2025-01-15T01:30:12Z");
  // The trailing Z is required, and a month above 12 is refused.
  EXPECT_EQ(ParseCompactUtc("20250115T013012"), std::nullopt);
  EXPECT_EQ(ParseCompactUtc("20251315T013012Z"), std::nullopt);
}

}  // namespace
}  // namespace orvanta::history
