/*
 * Renders column values as text: floating-point numbers, dates, times, timestamps and intervals.
 * Floats go through std::to_chars, are reduced to bare digits plus a decimal point position, and
 * are then laid out in fixed or exponent form. Temporal counts are split by floor division, so
 * that values before the epoch still give non-negative clock fields, and are joined from shared
 * zero-padding helpers. Nothing is kept between calls.
 */
#include "columnar/util/formatting.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace columnar::format {

namespace {

// Lays out the shortest digits of a finite non-zero value with decimal exponent `point` (the
// value is 0.DIGITS * 10^point).
std::string LayOut(bool negative, const std::string& digits, int point) {
  std::string out = negative ? "-" : "";
  const int n = static_cast<int>(digits.size());
  // Fixed notation covers magnitudes from 1e-6 (point -5) up to just below 1e10 (point 10); 1e-7
  // has point -6 and takes the exponent form.
  if (point > -6 && point <= 10) {
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<size_t>(-point), '0');
      out += digits;
    } else if (point >= n) {
      out += digits;
      // Digits "1" with point 3 become "100".
      out.append(static_cast<size_t>(point - n), '0');
    } else {
      out += digits.substr(0, static_cast<size_t>(point));
      out += '.';
      out += digits.substr(static_cast<size_t>(point));
    }
    return out;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out += digits.substr(1);
  }
  // The point sits before the first digit here but after it in exponent form, hence one less:
  // digits "1" with point 22 give "1e+21".
  const int exponent = point - 1;
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  out += std::to_string(exponent < 0 ? -exponent : exponent);
  return out;
}

template <typename T>
std::string FormatFloating(T value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // -0.0 compares equal to 0, so only signbit can tell the two apart.
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  char buffer[64];
  // Without a precision argument, to_chars writes the fewest digits that read back as the same T,
  // so 0.1f stays "0.1" and is not widened to double.
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  std::string text(buffer, result.ptr);
  // text: [-]D[.DDD]e[+-]XX
  const bool negative = text[0] == '-';
  if (negative) text.erase(0, 1);
  const auto e = text.find('e');
  std::string mantissa = text.substr(0, e);
  const int exponent = std::stoi(text.substr(e + 1));
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // D.DDD becomes 0.DDDD, which raises the exponent by one: 1.5e+00 gives digits "15" and point 1.
  return LayOut(negative, digits, exponent + 1);
}

void AppendPadded(std::string* out, int64_t value, int width) {
  char buffer[32];
  // The width is a minimum and counts a minus sign.
  std::snprintf(buffer, sizeof(buffer), "%0*lld", width, static_cast<long long>(value));
  *out += buffer;
}

std::string FormatFraction(int64_t fraction, TimeUnit::type unit) {
  std::string out;
  switch (unit) {
    case TimeUnit::SECOND:
      break;
    case TimeUnit::MILLI:
      out += '.';
      AppendPadded(&out, fraction, 3);
      break;
    case TimeUnit::MICRO:
      out += '.';
      AppendPadded(&out, fraction, 6);
      break;
    case TimeUnit::NANO:
      out += '.';
      AppendPadded(&out, fraction, 9);
      break;
  }
  return out;
}

std::string FormatDays(int64_t days) {
  const util::CivilDate date = util::CivilFromDays(days);
  std::string out;
  // The sign is written apart so that year -5 becomes "-0005" and not "-005".
  if (date.year < 0) {
    out += '-';
    AppendPadded(&out, -date.year, 4);
  } else {
    AppendPadded(&out, date.year, 4);
  }
  out += '-';
  AppendPadded(&out, date.month, 2);
  out += '-';
  AppendPadded(&out, date.day, 2);
  return out;
}

std::string FormatSecondOfDay(int64_t seconds) {
  std::string out;
  AppendPadded(&out, seconds / 3600, 2);
  out += ':';
  AppendPadded(&out, (seconds / 60) % 60, 2);
  out += ':';
  AppendPadded(&out, seconds % 60, 2);
  return out;
}

}  // namespace

std::string FormatDouble(double value) { return FormatFloating(value); }
std::string FormatFloat(float value) { return FormatFloating(value); }

std::string FormatDate32(int32_t days) { return FormatDays(days); }

std::string FormatDate64(int64_t milliseconds) { return FormatDays(FloorDiv(milliseconds, 86400000)); }

std::string FormatTime(int64_t value, TimeUnit::type unit) {
  const int64_t per_second = UnitsPerSecond(unit);
  const int64_t seconds = FloorDiv(value, per_second);
  // C++ remainder keeps the sign of the dividend, so it is shifted into [0, per_second): -1 ms
  // gives 999.
  const int64_t fraction = ((value % per_second) + per_second) % per_second;
  // Whole days are dropped, so 86400 seconds prints as 00:00:00.
  return FormatSecondOfDay(((seconds % 86400) + 86400) % 86400) + FormatFraction(fraction, unit);
}

std::string FormatTimestamp(int64_t value, TimeUnit::type unit) {
  const int64_t per_second = UnitsPerSecond(unit);
  const int64_t seconds = FloorDiv(value, per_second);
  const int64_t fraction = ((value % per_second) + per_second) % per_second;
  // Flooring puts -1 ms on day -1, giving 1969-12-31 23:59:59.999.
  const int64_t days = FloorDiv(seconds, 86400);
  return FormatDays(days) + " " + FormatSecondOfDay(((seconds % 86400) + 86400) % 86400) + FormatFraction(fraction, unit);
}

std::string FormatMonthInterval(int32_t months) { return std::to_string(months) + "M"; }

std::string FormatDayTimeInterval(int32_t days, int32_t milliseconds) {
  return std::to_string(days) + "d" + std::to_string(milliseconds) + "ms";
}

std::string FormatMonthDayNanoInterval(int32_t months, int32_t days, int64_t nanoseconds) {
  return std::to_string(months) + "M" + std::to_string(days) + "d" + std::to_string(nanoseconds) + "ns";
}

}  // namespace columnar::format
