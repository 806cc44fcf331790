#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Proleptic Gregorian dates and wall-clock times as the statement and result layers exchange them
// with the service: years -262143 to 262142, nanosecond precision, no time zone.
namespace quorvantel_sql_kernel::statement {

inline constexpr std::int32_t kMinCivilYear = -262143;
inline constexpr std::int32_t kMaxCivilYear = 262142;

struct CivilDate {
  std::int32_t year = 1970;
  std::uint32_t month = 1;  // 1..12
  std::uint32_t day = 1;    // 1..31

  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

struct CivilDateTime {
  CivilDate date;
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;  // 60 only for a leap second read from text
  std::uint32_t nanosecond = 0;

  friend bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
};

bool is_valid_civil_date(std::int64_t year, std::int64_t month, std::int64_t day);
std::uint32_t days_in_month(std::int64_t year, std::uint32_t month);

// Days since 1970-01-01 (no range check).
std::int64_t days_from_civil(const CivilDate& date);
// None outside the supported year range.
std::optional<CivilDate> civil_from_days(std::int64_t days);

// UTC date and time of a count of `units_per_second` units since 1970-01-01T00:00:00 (floored, so
// negative counts land before the epoch); none outside the supported range.
std::optional<CivilDateTime> civil_from_epoch(std::int64_t value, std::int64_t units_per_second);

// Seconds of a date and time since the epoch (no range check); the inverse of civil_from_epoch at
// second precision.
std::int64_t epoch_seconds(const CivilDateTime& value);

// "%Y": four digits, zero-padded; outside 0..9999 a sign and at least four digits.
std::string format_year(std::int32_t year);
// "%Y-%m-%d".
std::string format_date(const CivilDate& date);
// "%.f": nothing for a zero fraction, else "." and 3, 6 or 9 digits, the fewest that are exact.
std::string format_fraction(std::uint32_t nanosecond);
// "%Y-%m-%d<sep>%H:%M:%S%.f".
std::string format_date_time(const CivilDateTime& value, char separator);

}  // namespace quorvantel_sql_kernel::statement
