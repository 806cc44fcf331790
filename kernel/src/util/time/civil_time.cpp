#include "util/time/civil_time.h"

#include <cstdio>

namespace quorvantel_sql_kernel::statement {
namespace {

bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) --quotient;
  return quotient;
}

}  // namespace

std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) {
  static constexpr std::uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

bool is_valid_civil_date(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (year < kMinCivilYear || year > kMaxCivilYear) return false;
  if (month < 1 || month > 12 || day < 1) return false;
  return day <= days_in_month(year, static_cast<std::uint32_t>(month));
}

// Howard Hinnant's days_from_civil / civil_from_days over 400-year eras.
std::int64_t days_from_civil(const CivilDate& date) {
  const std::int64_t year = static_cast<std::int64_t>(date.year) - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(year, 400);
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t month = date.month;
  const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + date.day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

std::optional<CivilDate> civil_from_days(std::int64_t days) {
  // Bounds of the supported range, checked first so the arithmetic below cannot overflow.
  static const std::int64_t kMinDays = days_from_civil(CivilDate{kMinCivilYear, 1, 1});
  static const std::int64_t kMaxDays = days_from_civil(CivilDate{kMaxCivilYear, 12, 31});
  if (days < kMinDays || days > kMaxDays) return std::nullopt;
  const std::int64_t shifted = days + 719468;
  const std::int64_t era = floor_div(shifted, 146097);
  const std::int64_t day_of_era = shifted - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return CivilDate{static_cast<std::int32_t>(year), static_cast<std::uint32_t>(month),
                   static_cast<std::uint32_t>(day)};
}

std::optional<CivilDateTime> civil_from_epoch(std::int64_t value, std::int64_t units_per_second) {
  const std::int64_t seconds = floor_div(value, units_per_second);
  const std::int64_t sub_units = value - seconds * units_per_second;
  const std::int64_t nanos = sub_units * (1'000'000'000 / units_per_second);
  const std::int64_t days = floor_div(seconds, 86400);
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

std::int64_t epoch_seconds(const CivilDateTime& value) {
  return days_from_civil(value.date) * 86400 + static_cast<std::int64_t>(value.hour) * 3600 +
         static_cast<std::int64_t>(value.minute) * 60 + value.second;
}

std::string format_year(std::int32_t year) {
  char buffer[16];
  if (year >= 0 && year <= 9999) {
    std::snprintf(buffer, sizeof buffer, "%04d", year);
  } else {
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
