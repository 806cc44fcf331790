#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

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
CivilDate CivilFromDays(int64_t days);

}  // namespace quorvantel::odbc

namespace quorvantel::odbc::core {

// UTC calendar breakdown shared by the date, time and timestamp accessors.
void GetTimeForSecondsSinceEpoch(int64_t seconds, std::tm& out);

}  // namespace quorvantel::odbc::core
