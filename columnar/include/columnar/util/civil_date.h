#pragma once

#include <cstdint>

namespace columnar::util {

// Proleptic Gregorian calendar arithmetic over day counts since 1970-01-01, for years far beyond
// what std::chrono::year holds (±32767): Arrow's date32 alone spans millions of years. Callers
// whose years are known to be small can use <chrono>'s year_month_day directly.

struct CivilDate {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// Floor division that rounds toward negative infinity.
inline int64_t FloorDiv(int64_t value, int64_t divisor) {
  int64_t q = value / divisor;
  if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) --q;
  return q;
}

bool IsLeapYear(int64_t year);
// 28 to 31; 0 for a month outside 1..12.
int DaysInMonth(int64_t year, int month);
// Days since 1970-01-01 of a date (the fields are not checked). The year must lie well inside the
// int64 range (|year| below about 2.5e16) for the arithmetic not to overflow.
int64_t DaysFromCivil(int64_t year, int month, int day);
// The date of a day count; |days| must be below about 9.2e18 - 719468.
CivilDate CivilFromDays(int64_t days);

}  // namespace columnar::util
