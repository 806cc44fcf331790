/*
 * Checks the conversion between day counts from 1970-01-01 and calendar dates in both directions,
 * first at fixed points and then against std::chrono. The helpers for leap years, month lengths
 * and rounding division get their own tables, with stress on negative values, where C++ division
 * and remainder behave differently from calendar arithmetic.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "columnar/util/civil_date.h"

namespace columnar::util {
namespace {

struct DateCase {
  int64_t days;
  int64_t year;
  int month;
  int day;
};

TEST(ColumnarCivilDate, FixedPointsBothWays) {
  // Years run through 0 to -1 without a gap. January and February of year 0 take 31 + 29 = 60
  // days, which is the distance from -719528 to -719468.
  const std::vector<DateCase> cases = {
      {0, 1970, 1, 1},
      {-1, 1969, 12, 31},
      {59, 1970, 3, 1},
      {11016, 2000, 2, 29},
      {-719468, 0, 3, 1},
      {-719469, 0, 2, 29},  // year 0 is a leap year
      {-719528, 0, 1, 1},
      {-719529, -1, 12, 31},
      {2932896, 9999, 12, 31},
      {-96465292, -262143, 1, 1},
      {95026236, 262142, 12, 31},
      {2147483647, 5881580, 7, 11},  // date32's last day
      {-2147483648LL, -5877641, 6, 23},
  };
  for (const auto& c : cases) {
    const CivilDate date = CivilFromDays(c.days);
    EXPECT_EQ(date.year, c.year) << c.days;
    EXPECT_EQ(date.month, c.month) << c.days;
    EXPECT_EQ(date.day, c.day) << c.days;
    EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(ColumnarCivilDate, AgreesWithChronoOverItsWholeRange) {
  using namespace std::chrono;
  // Every 97th day from year -32767 to 32767 (chrono's range), and the first and last of it.
  const int64_t first = sys_days{year{-32767} / January / 1}.time_since_epoch().count();
  const int64_t last = sys_days{year{32767} / December / 31}.time_since_epoch().count();
  // The step is clamped so that the last day is tested even when 97 does not divide the range.
  // With first 0 and last 200 it visits 0, 97, 194 and 200; from 200 it moves on to 297, which
  // ends the loop.
  for (int64_t days = first; days <= last; days = days + 97 > last && days != last ? last : days + 97) {
    const year_month_day expected{sys_days{std::chrono::days{days}}};
    const CivilDate date = CivilFromDays(days);
    // ASSERT stops at the first mismatch, since a broken conversion could otherwise print a
    // failure for each of some 247,000 days.
    ASSERT_EQ(date.year, static_cast<int>(expected.year())) << days;
    ASSERT_EQ(date.month, static_cast<int>(static_cast<unsigned>(expected.month()))) << days;
    ASSERT_EQ(date.day, static_cast<int>(static_cast<unsigned>(expected.day()))) << days;
    ASSERT_EQ(DaysFromCivil(date.year, date.month, date.day), days);
  }
}

TEST(ColumnarCivilDate, LeapYearsAndMonthLengths) {
  struct LeapCase {
    int64_t year;
    bool leap;
  };
  // The century rule must hold below zero as well: -100 is not leap but -400 is. The last row does
  // not fit in 32 bits.
  for (const auto& c : std::vector<LeapCase>{{2024, true}, {2023, false}, {2000, true}, {1900, false}, {0, true},
                                             {-1, false}, {-4, true}, {-100, false}, {-400, true},
                                             {262100, false}, {-262000, true}, {1'000'000'000'000, true}}) {
    EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
  }
  struct MonthCase {
    int64_t year;
    int month;
    int days;
  };
  // A month outside 1 to 12 has 0 days and is not an error.
  for (const auto& c : std::vector<MonthCase>{{2023, 1, 31}, {2023, 2, 28}, {2024, 2, 29}, {1900, 2, 28},
                                              {2000, 2, 29}, {2023, 4, 30}, {2023, 6, 30}, {2023, 7, 31},
                                              {2023, 9, 30}, {2023, 11, 30}, {2023, 12, 31}, {-4, 2, 29},
                                              {-100, 2, 28}, {2023, 0, 0}, {2023, 13, 0}, {2023, -1, 0}}) {
    EXPECT_EQ(DaysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
  }
}

TEST(ColumnarCivilDate, FloorDivRoundsDown) {
  struct Case {
    int64_t value;
    int64_t divisor;
    int64_t quotient;
  };
  // Plain C++ division truncates toward zero, so -7 / 2 would give -3 where -4 is wanted. Exact
  // quotients such as -8 / 2 must not be lowered further.
  for (const auto& c : std::vector<Case>{{7, 2, 3}, {-7, 2, -4}, {-8, 2, -4}, {7, -2, -4}, {-7, -2, 3}, {0, 5, 0},
                                         {-1, 86400, -1}, {-86400, 86400, -1}, {-86401, 86400, -2}}) {
    EXPECT_EQ(FloorDiv(c.value, c.divisor), c.quotient) << c.value << " / " << c.divisor;
  }
}

}  // namespace
}  // namespace columnar::util
