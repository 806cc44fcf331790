/*
 * Formats Arrow dates, timestamps, durations and intervals as plain text without quotes, which the
 * JSON encoder adds. Dates and timestamps are reduced to a day number, checked against a fixed
 * calendar range and printed through one shared date layout. Durations and intervals are reduced
 * either to a 128-bit nanosecond count or to a month count, each with its own layout. Days outside
 * the calendar give a fixed replacement text, not an error; the only errors come from arrays of
 * the wrong type.
 */
#include "reader/post_processor/json/temporal_text.h"

#include <cstdio>

#include "columnar/array/array_primitive.h"
#include "columnar/type.h"
#include "columnar/util/civil_date.h"
#include "kernel_error/error.h"

namespace quorvantel_sql_kernel::reader::post_processor::json {

using kernel_error::Error;

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
// First and last year that are printed; the replacement text in append_date_text is the first day
// of this range.
constexpr std::int64_t kMinYear = -262'143;
constexpr std::int64_t kMaxYear = 262'142;

using columnar::util::CivilDate;
using columnar::util::CivilFromDays;
using columnar::util::FloorDiv;

bool in_calendar(std::int64_t days) {
  // Guard the arithmetic before converting: the calendar range spans about 191 million days.
  if (days > 200'000'000 || days < -200'000'000) return false;
  // The coarse bound only keeps the conversion input small. Either end of the calendar lies about
  // 96 million days from 1970, so no valid day is lost there and the year decides.
  const std::int64_t year = CivilFromDays(days).year;
  return year >= kMinYear && year <= kMaxYear;
}

// Years 0 to 9999 are padded to four digits, and later ones get a plus sign, as in +10000-01-01.
// For negative years the minus is written by hand because a width of 4 would count it: year -5
// gives -0005, not -005.
void append_civil_date(const CivilDate& date, std::string& out) {
  char buf[48];
  if (date.year < 0) {
    std::snprintf(buf, sizeof buf, "-%04lld-%02d-%02d", static_cast<long long>(-date.year), date.month, date.day);
  } else if (date.year > 9999) {
    std::snprintf(buf, sizeof buf, "+%lld-%02d-%02d", static_cast<long long>(date.year), date.month, date.day);
  } else {
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(date.year), date.month, date.day);
  }
  out += buf;
}

// std::to_string has no 128-bit overload. Digits come out lowest first and are reversed at the
// end; zero is handled apart because the loop would produce no digits for it.
std::string u128_text(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return std::string(digits.rbegin(), digits.rend());
}

}  // namespace

// Takes 64 bits because day counts derived from DATE64 milliseconds can exceed 32 bits. A day
// beyond either end of the calendar gives the same fixed date.
void append_date_text(std::int64_t days, std::string& out) {
  if (!in_calendar(days)) {
    out += "-262143-01-01";
    return;
  }
  append_civil_date(CivilFromDays(days), out);
}

void append_timestamp_text(std::int64_t value, int unit, std::string& out) {
  std::int64_t per_second = 1;
  switch (unit) {
    case columnar::TimeUnit::SECOND: per_second = 1; break;
    case columnar::TimeUnit::MILLI: per_second = 1'000; break;
    case columnar::TimeUnit::MICRO: per_second = 1'000'000; break;
    default: per_second = kNanosPerSecond; break;
  }
  // Floor division keeps the remainders non-negative before 1970. For -1 ms, seconds is -1 and
  // nanos is (-1 + 1000) * 1000000 = 999000000; the day is -1 and the second of the day 86399,
  // giving 1969-12-31 23:59:59.999.
  const std::int64_t seconds = FloorDiv(value, per_second);
  const std::int64_t nanos = (value - seconds * per_second) * (kNanosPerSecond / per_second);
  const std::int64_t days = FloorDiv(seconds, kSecondsPerDay);
  // Unlike for dates, the replacement here is the epoch, and it is written without a fraction.
  if (!in_calendar(days)) {
    out += "1970-01-01 00:00:00";
    return;
  }
  append_civil_date(CivilFromDays(days), out);
  const std::int64_t of_day = seconds - days * kSecondsPerDay;
  char buf[32];
  std::snprintf(buf, sizeof buf, " %02lld:%02lld:%02lld", static_cast<long long>(of_day / 3600),
                static_cast<long long>(of_day / 60 % 60), static_cast<long long>(of_day % 60));
  out += buf;
  if (nanos == 0) return;
  // Picks the shortest of 3, 6 or 9 digits that loses nothing, whatever the column's unit: 500 ms
  // gives .500 and 1500 us gives .001500.
  if (nanos % 1'000'000 == 0) {
    std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(nanos / 1'000'000));
  } else if (nanos % 1'000 == 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(nanos / 1'000));
  } else {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
  }
  out += buf;
}

// Layout is days, a space, then HH:MM:SS with nine fraction digits. The sign stands once in front
// and covers the whole value: -1.5 s gives "-0 00:00:01.500000000".
std::string day_time_text(__int128 nanos) {
  std::string out;
  if (nanos < 0) out.push_back('-');
  // Adding 1 before negating, and again afterwards as unsigned, avoids overflow for the lowest
  // 128-bit value, which has no positive counterpart.
  const unsigned __int128 magnitude =
      nanos < 0 ? static_cast<unsigned __int128>(-(nanos + 1)) + 1 : static_cast<unsigned __int128>(nanos);
  const auto fraction = static_cast<unsigned>(magnitude % kNanosPerSecond);
  const unsigned __int128 seconds = magnitude / kNanosPerSecond;
  const auto of_day = static_cast<unsigned>(seconds % kSecondsPerDay);
  out += u128_text(seconds / kSecondsPerDay);
  char buf[32];
  std::snprintf(buf, sizeof buf, " %02u:%02u:%02u.%09u", of_day / 3600, of_day / 60 % 60, of_day % 60, fraction);
  out += buf;
  return out;
}

// Years and months without padding, with one sign for both: -14 gives "-1-2". Subtracting from
// zero in unsigned arithmetic gives the right magnitude even for the lowest 64-bit value.
std::string year_month_text(std::int64_t months) {
  const std::uint64_t magnitude = months < 0 ? 0 - static_cast<std::uint64_t>(months) : static_cast<std::uint64_t>(months);
  std::string out = months < 0 ? "-" : "";
  out += std::to_string(magnitude / 12);
  out.push_back('-');
  out += std::to_string(magnitude % 12);
  return out;
}

Result<std::string> format_duration(const columnar::Array& array, std::int64_t row) {
  if (array.type_id() != columnar::Type::DURATION) {
    return Error::internal().format("not a duration type: {}", array.type()->ToString());
  }
  const auto& type = static_cast<const columnar::DurationType&>(*array.type());
  const auto* values = array.data()->GetValues<std::int64_t>(1);
  // Widened before scaling, because a 64-bit count of seconds times 1000000000 would not fit in 64
  // bits.
  const __int128 value = values[row];
  __int128 scale = 1;
  switch (type.unit()) {
    case columnar::TimeUnit::SECOND: scale = kNanosPerSecond; break;
    case columnar::TimeUnit::MILLI: scale = 1'000'000; break;
    case columnar::TimeUnit::MICRO: scale = 1'000; break;
    case columnar::TimeUnit::NANO: scale = 1; break;
  }
  return day_time_text(value * scale);
}

Result<std::string> format_interval(const columnar::Array& array, std::int64_t row) {
  // Being 128 bits wide, this constant also makes the products with the day counts below 128-bit.
  constexpr __int128 kNanosPerDay = static_cast<__int128>(kSecondsPerDay) * kNanosPerSecond;
  switch (array.type_id()) {
    case columnar::Type::INTERVAL_MONTHS:
      return year_month_text(array.data()->GetValues<std::int32_t>(1)[row]);
    case columnar::Type::INTERVAL_DAY_TIME: {
      const auto value = array.data()->GetValues<columnar::DayTimeIntervalType::DayMilliseconds>(1)[row];
      // The parts may differ in sign and are summed first: 1 day and -1 ms gives "0
      // 23:59:59.999000000".
      return day_time_text(value.days * kNanosPerDay + static_cast<__int128>(value.milliseconds) * 1'000'000);
    }
    case columnar::Type::INTERVAL_MONTH_DAY_NANO: {
      const auto value = array.data()->GetValues<columnar::MonthDayNanoIntervalType::MonthDayNanos>(1)[row];
      // The year-month form is used only when months is the sole nonzero part; an all-zero
      // interval gives "0 00:00:00.000000000".
      if (value.nanoseconds != 0 || value.days != 0 || value.months == 0) {
        return day_time_text(value.days * kNanosPerDay + value.nanoseconds);
      }
      return year_month_text(value.months);
    }
    default:
      return Error::internal().format("not an interval type: {}", array.type()->ToString());
  }
}

}  // namespace quorvantel_sql_kernel::reader::post_processor::json
