/*
 * Checks DaysFromCivil and CivilFromDays, which convert between civil dates and day counts from
 * 1970-01-01. It tests fixed days both ways and walks every day over a long span, and it checks
 * that FloorDiv rounds toward negative infinity.
 */
#include "common/calendar.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(Calendar, KnownDays) {
  const struct {
    int64_t year;
    int month, day;
    int64_t days;
  } kCases[] = {
      {1970, 1, 1, 0},      {1969, 12, 31, -1},   {2000, 2, 29, 11016}, {2000, 3, 1, 11017},
      {1900, 3, 1, -25508}, {2025, 1, 15, 20103}, {1, 1, 1, -719162},   {9999, 12, 31, 2932896},
      {0, 12, 31, -719163}, {-1, 1, 1, -719893},
  };
  // Year 0 comes right before year 1: 0-12-31 is one day before 1-1-1.
  for (const auto& c : kCases) {
    EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month;
    CivilDate d = CivilFromDays(c.days);
    EXPECT_EQ(d.year, c.year) << c.days;
    EXPECT_EQ(d.month, c.month) << c.days;
    EXPECT_EQ(d.day, c.day) << c.days;
  }
  // A day beyond the end of its month runs on into the next.
  EXPECT_EQ(DaysFromCivil(2025, 1, 32), DaysFromCivil(2025, 2, 1));
  // 2023 is not a leap year, so February 29 is March 1.
  EXPECT_EQ(DaysFromCivil(2023, 2, 29), DaysFromCivil(2023, 3, 1));
}

// Every day from year -200 to 10200 follows the one before it.
TEST(Calendar, DaysRunOnWithoutGapsAndReadBack) {
  CivilDate prev = CivilFromDays(DaysFromCivil(-200, 1, 1) - 1);
  for (int64_t d = DaysFromCivil(-200, 1, 1); d < DaysFromCivil(10200, 1, 1); ++d) {
    CivilDate date = CivilFromDays(d);
    ASSERT_EQ(DaysFromCivil(date.year, date.month, date.day), d);
    // Each day must follow prev by exactly one step, so a skipped or repeated day fails.
    bool nextDay = date.year == prev.year && date.month == prev.month && date.day == prev.day + 1;
    bool nextMonth = date.year == prev.year && date.month == prev.month + 1 && date.day == 1;
    bool nextYear = date.year == prev.year + 1 && date.month == 1 && date.day == 1;
    ASSERT_TRUE(nextDay || nextMonth || nextYear) << d;
    prev = date;
  }
}

TEST(Calendar, FloorDivRoundsDown) {
  EXPECT_EQ(FloorDiv(7, 2), 3);
  // -3.5 rounds down to -4, not to the -3 that C++ division gives.
  EXPECT_EQ(FloorDiv(-7, 2), -4);
  EXPECT_EQ(FloorDiv(-8, 2), -4);
  EXPECT_EQ(FloorDiv(7, -2), -4);
  EXPECT_EQ(FloorDiv(-86401, kSecondsPerDay), -2);
}

}  // namespace
}  // namespace orvanta
