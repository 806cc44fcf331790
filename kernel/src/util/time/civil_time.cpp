/*
 * Converts between counts from the 1970 epoch and calendar dates and times, checks dates and
 * formats them. The calendar arithmetic comes from columnar::util; this code adds the supported
 * year range and the time of day. A count is floored to seconds, then to days, and the days go
 * through the range-checked date conversion. The date-time formatter is put together from the
 * year, date and fraction formatters.
 */
#include "util/time/civil_time.h"

#include <cstdio>

#include "columnar/util/civil_date.h"

namespace quorvantel_sql_kernel::statement {

using columnar::util::FloorDiv;

std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) {
  // An invalid month gives 0 and is not passed on to the library.
  if (month < 1 || month > 12) return 0;
  return static_cast<std::uint32_t>(columnar::util::DaysInMonth(year, static_cast<int>(month)));
}

bool is_valid_civil_date(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (year < kMinCivilYear || year > kMaxCivilYear) return false;
  // Checked while still 64 bits wide: after the narrowing cast below, 4294967297 would pass as
  // month 1.
  if (month < 1 || month > 12 || day < 1) return false;
  return day <= days_in_month(year, static_cast<std::uint32_t>(month));
}

std::int64_t days_from_civil(const CivilDate& date) {
  return columnar::util::DaysFromCivil(date.year, static_cast<int>(date.month), static_cast<int>(date.day));
}

std::optional<CivilDate> civil_from_days(std::int64_t days) {
  // Bounds of the supported range, checked first so the arithmetic cannot overflow.
  static const std::int64_t kMinDays = days_from_civil(CivilDate{kMinCivilYear, 1, 1});
  static const std::int64_t kMaxDays = days_from_civil(CivilDate{kMaxCivilYear, 12, 31});
  if (days < kMinDays || days > kMaxDays) return std::nullopt;
  const columnar::util::CivilDate date = columnar::util::CivilFromDays(days);
  return CivilDate{static_cast<std::int32_t>(date.year), static_cast<std::uint32_t>(date.month),
                   static_cast<std::uint32_t>(date.day)};
}

std::optional<CivilDateTime> civil_from_epoch(std::int64_t value, std::int64_t units_per_second) {
  // Flooring keeps the remainders non-negative before the epoch. A value of -1 at 1000 units per
  // second gives second -1 and sub-unit 999, then day -1 and second of day 86399: 1969-12-31
  // 23:59:59.999.
  const std::int64_t seconds = FloorDiv(value, units_per_second);
  const std::int64_t sub_units = value - seconds * units_per_second;
  // units_per_second must be a positive divisor of 1,000,000,000 for this factor to be exact; at
  // 1000 it is 1,000,000 nanoseconds per unit.
  const std::int64_t nanos = sub_units * (1'000'000'000 / units_per_second);
  const std::int64_t days = FloorDiv(seconds, 86400);
  const std::int64_t second_of_day = seconds - days * 86400;
  const std::optional<CivilDate> date = civil_from_days(days);
  if (!date) return std::nullopt;
  CivilDateTime out;
  out.date = *date;
  out.hour = static_cast<std::uint32_t>(second_of_day / 3600);
  out.minute = static_cast<std::uint32_t>(second_of_day / 60 % 60);
  out.second = static_cast<std::uint32_t>(second_of_day % 60);
  out.nanosecond = static_cast<std::uint32_t>(nanos);
  return out;
}

// The nanosecond field is ignored, and a second of 60 counts as the first second of the next
// minute.
std::int64_t epoch_seconds(const CivilDateTime& value) {
  return days_from_civil(value.date) * 86400 + static_cast<std::int64_t>(value.hour) * 3600 +
         static_cast<std::int64_t>(value.minute) * 60 + value.second;
}

std::string format_year(std::int32_t year) {
  char buffer[16];
  if (year >= 0 && year <= 9999) {
    std::snprintf(buffer, sizeof buffer, "%04d", year);
  } else {
    // The width of 5 includes the sign, which leaves four digits: -5 prints as "-0005" and 10000
    // as "+10000".
    std::snprintf(buffer, sizeof buffer, "%+05d", year);
  }
  return buffer;
}

std::string format_date(const CivilDate& date) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "-%02u-%02u", date.month, date.day);
  return format_year(date.year) + buffer;
}

std::string format_fraction(std::uint32_t nanosecond) {
  if (nanosecond == 0) return {};
  char buffer[16];
  // The coarsest unit is tried first: 500000000 prints as ".500", 120000 as ".000120" and 1500 as
  // ".000001500".
  if (nanosecond % 1'000'000 == 0) {
    std::snprintf(buffer, sizeof buffer, ".%03u", nanosecond / 1'000'000);
  } else if (nanosecond % 1'000 == 0) {
    std::snprintf(buffer, sizeof buffer, ".%06u", nanosecond / 1'000);
  } else {
    std::snprintf(buffer, sizeof buffer, ".%09u", nanosecond);
  }
  return buffer;
}

std::string format_date_time(const CivilDateTime& value, char separator) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%c%02u:%02u:%02u", separator, value.hour, value.minute,
                value.second);
  return format_date(value.date) + buffer + format_fraction(value.nanosecond);
}

}  // namespace quorvantel_sql_kernel::statement
