/*
 * Converts between Gregorian calendar dates and day counts from 1970-01-01, and answers leap-year
 * and month-length questions. Floor division keeps the arithmetic right for negative years and
 * days.
 */
#include "columnar/util/civil_date.h"

#include <chrono>

namespace columnar::util {

bool IsLeapYear(int64_t year) {
  // The Gregorian cycle repeats every 400 years, so any year maps into chrono's range.
  const auto in_cycle = static_cast<int>(year - FloorDiv(year, 400) * 400);
  return std::chrono::year{in_cycle}.is_leap();
}

int DaysInMonth(int64_t year, int month) {
  if (month < 1 || month > 12) return 0;
  const auto in_cycle = static_cast<int>(year - FloorDiv(year, 400) * 400);
  const std::chrono::year_month_day_last last{std::chrono::year{in_cycle},
                                              std::chrono::month_day_last{std::chrono::month{static_cast<unsigned>(month)}}};
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

// Howard Hinnant's days_from_civil / civil_from_days over 400-year eras.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March, so the leap day comes last and January and February belong to
  // the year before.
  year -= month <= 2;
  const int64_t era = FloorDiv(year, 400);
  const int64_t yoe = year - era * 400;
  // 1 March gives 0. For 1970-01-01 the year becomes 1969, doy is 306 and doe 135080, and the
  // result is 0.
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = FloorDiv(days, 146097);
  const int64_t doe = days - era * 146097;
  // Taking out leap days first keeps yoe within 0 to 399: the era's last day, 146096, gives 145999
  // / 365 = 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{m <= 2 ? y + 1 : y, static_cast<int>(m), static_cast<int>(d)};
}

}  // namespace columnar::util
