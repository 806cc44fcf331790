#pragma once

#include <cstdint>
#include <string>

#include "columnar/type.h"
#include "columnar/util/civil_date.h"

namespace columnar::format {

// Text forms of values as Arrow writes them when it casts to strings or prints arrays.

// Shortest round-trip text: fixed notation for decimal exponents in [-6, 10), else "1e+10" style;
// "inf", "-inf", "nan".
std::string FormatDouble(double value);
// The same with the shortest text that round-trips through float.
std::string FormatFloat(float value);

// Floor division lives with the calendar arithmetic; the formatters' callers reach it here too.
using util::FloorDiv;

inline int64_t UnitsPerSecond(TimeUnit::type unit) {
  switch (unit) {
    case TimeUnit::SECOND:
      return 1;
    case TimeUnit::MILLI:
      return 1000;
    case TimeUnit::MICRO:
      return 1000000;
    case TimeUnit::NANO:
      return 1000000000;
  }
  return 1;
}

// "YYYY-MM-DD" (at least four year digits; "-" before a negative year).
std::string FormatDate32(int32_t days);
// Milliseconds since the epoch, taken down to whole days.
std::string FormatDate64(int64_t milliseconds);
// "HH:MM:SS" plus the unit's fraction digits (3, 6 or 9).
std::string FormatTime(int64_t value, TimeUnit::type unit);
// "YYYY-MM-DD HH:MM:SS" plus the unit's fraction digits, in UTC.
std::string FormatTimestamp(int64_t value, TimeUnit::type unit);
// "3M", "1d2ms", "1M2d3ns".
std::string FormatMonthInterval(int32_t months);
std::string FormatDayTimeInterval(int32_t days, int32_t milliseconds);
std::string FormatMonthDayNanoInterval(int32_t months, int32_t days, int64_t nanoseconds);

}  // namespace columnar::format
