#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "columnar/util/civil_date.h"
#include "columnar/util/decimal.h"

// The exact texts of values delivered as characters. Each routine returns the complete length of
// its text; the short-text routines need at least 40 bytes of room and write a terminator.
namespace quorvantel::odbc {

// Ticks per second of a columnar time unit; an unknown unit counts as seconds.
int64_t TimeUnitDivisor(int unit);

// %.*g with a three-digit exponent, "NaN", "INFINITY" and "-INFINITY". Writes at most capacity
// bytes including the terminator.
int FormatFloatingPoint(double value, int precision, char* out, size_t capacity);
// The unscaled value laid out with its scale; written only when the whole text and its
// terminator fit.
int FormatDecimalCell(const columnar::Decimal128& value, int32_t scale, char* out, size_t capacity);
int FormatDate32Text(int32_t days, char* out);
int FormatDate64Text(int64_t milliseconds, char* out);
int FormatTimeOfDayText(int64_t value, int unit, char* out);
int FormatMonthIntervalText(int32_t months, char* out);
int FormatDurationText(int64_t value, int unit, char* out);
// Two upper-case digits per byte, only whole bytes that fit.
int FormatHexText(const uint8_t* bytes, size_t length, char* out, size_t capacity);
// YYYY-MM-DD HH:MM:SS with the fraction's trailing zeros dropped; at most 36 bytes.
int FormatTimestampFast(char* out, int64_t value, int unit);

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// The calendar date of a count of days since 1970-01-01, for any count.
inline CivilDate CivilFromDaysGeneral(int64_t days) {
  const columnar::util::CivilDate date = columnar::util::CivilFromDays(days);
  return CivilDate{date.year, static_cast<unsigned>(date.month), static_cast<unsigned>(date.day)};
}

namespace civil_detail {
// CivilFromDays' 32-bit range: counted from a day far enough back that every quantity is
// non-negative, up to where 4 * n + 3 still fits in 32 bits.
inline constexpr int64_t kShift = 719468 + 146097 * 82;
inline constexpr int64_t kLast = (int64_t{1} << 32) / 4 - 1 - kShift;
}  // namespace civil_detail

// Whether CivilFromDays takes its 32-bit path for `days` (the years -32800 to about 2.9 million).
[[gnu::always_inline]] inline bool IsNearCivilDay(int64_t days) {
  return days >= -civil_detail::kShift && days <= civil_detail::kLast;
}

// The same for the years -32800 to about 2.9 million with 32-bit arithmetic and no division
// instruction (Neri and Schneider's algorithm, counted from a day far enough back that every
// quantity is non-negative). Inlined into the loops over date and timestamp cells.
[[gnu::always_inline]] inline CivilDate CivilFromDays(int64_t days) {
  using civil_detail::kShift;
  if (!IsNearCivilDay(days)) [[unlikely]] return CivilFromDaysGeneral(days);
  const uint32_t n = static_cast<uint32_t>(days + kShift);
  const uint32_t n1 = 4 * n + 3;
  const uint32_t century = n1 / 146097;
  const uint32_t n2 = (n1 % 146097) | 3;
  const uint64_t p2 = uint64_t{2939745} * n2;
  const uint32_t year_of_century = static_cast<uint32_t>(p2 >> 32);
  const uint32_t day_of_year = static_cast<uint32_t>(p2) / 2939745 / 4;
  const uint32_t n3 = 2141 * day_of_year + 197913;
  const uint32_t month = n3 >> 16;
  const uint32_t day = (n3 & 0xffff) / 2141 + 1;
  const bool january_or_february = day_of_year >= 306;
  return CivilDate{static_cast<int64_t>(100 * century + year_of_century) - 32800 + (january_or_february ? 1 : 0),
                   january_or_february ? month - 12 : month, day};
}

}  // namespace quorvantel::odbc

namespace quorvantel::odbc::core {

// UTC calendar breakdown of seconds since 1970-01-01 00:00:00 (the day count cut to 32 bits).
struct CivilTime {
  CivilDate date;
  int hour;
  int minute;
  int second;
};

[[gnu::always_inline]] inline CivilTime CivilFromSeconds(int64_t seconds) {
  int64_t days64 = seconds / 86400;
  if (seconds % 86400 != 0 && seconds < 0) --days64;
  const int64_t seconds_of_day = seconds - days64 * 86400;
  return CivilTime{CivilFromDays(static_cast<int32_t>(days64)), static_cast<int>(seconds_of_day / 3600),
                   static_cast<int>(seconds_of_day % 3600 / 60), static_cast<int>(seconds_of_day % 60)};
}

// The same as a std::tm, shared by the accessors that read one.
inline void GetTimeForSecondsSinceEpoch(int64_t seconds, std::tm& out) {
  std::memset(&out, 0, sizeof(out));
  const CivilTime civil = CivilFromSeconds(seconds);
  out.tm_year = static_cast<int16_t>(civil.date.year) - 1900;
  out.tm_mon = static_cast<int>(civil.date.month) - 1;
  out.tm_mday = static_cast<int>(civil.date.day);
  out.tm_hour = civil.hour;
  out.tm_min = civil.minute;
  out.tm_sec = civil.second;
}

}  // namespace quorvantel::odbc::core
