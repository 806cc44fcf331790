#include "result_set/accessors/text_formats.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace quorvantel::odbc {

namespace {

int64_t FloorDiv(int64_t value, int64_t divisor) {
  int64_t q = value / divisor;
  return (value % divisor != 0 && value < 0) ? q - 1 : q;
}

// "00" to "99", two characters each.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The two digits of a value below 100.
void WriteDigitPair(char* out, uint64_t value) { std::memcpy(out, kDigitPairs + 2 * value, 2); }

// The last two digits of `value`.
char* TwoDigits(char* out, unsigned value) {
  WriteDigitPair(out, value % 100);
  return out + 2;
}

// The year as printf's %04d writes it.
char* WriteYear(char* out, int32_t year) {
  return out + std::snprintf(out, 16, "%04d", year);
}

char* WriteDate(char* out, int64_t days) {
  CivilDate date = CivilFromDays(days);
  out = WriteYear(out, static_cast<int32_t>(date.year));
  *out++ = '-';
  out = TwoDigits(out, date.month);
  *out++ = '-';
  return TwoDigits(out, date.day);
}

char* WriteClock(char* out, int64_t seconds_of_day) {
  out = TwoDigits(out, static_cast<unsigned>(seconds_of_day / 3600));
  *out++ = ':';
  out = TwoDigits(out, static_cast<unsigned>(seconds_of_day % 3600 / 60));
  *out++ = ':';
  return TwoDigits(out, static_cast<unsigned>(seconds_of_day % 60));
}

char* WritePadded(char* out, uint64_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + digits;
}

int FractionDigits(int unit) { return unit == 1 ? 3 : unit == 2 ? 6 : unit == 3 ? 9 : 0; }

}  // namespace

int64_t TimeUnitDivisor(int unit) {
  switch (unit) {
    case 1: return 1000;
    case 2: return 1000000;
    case 3: return 1000000000;
    default: return 1;
  }
}

int FormatFloatingPoint(double value, int precision, char* out, size_t capacity) {
  if (capacity == 0) return 0;
  char local[64];
  int length;
  if (std::isnan(value)) {
    length = std::snprintf(local, sizeof(local), "NaN");
  } else if (std::isinf(value)) {
    length = std::snprintf(local, sizeof(local), value < 0 ? "-INFINITY" : "INFINITY");
  } else {
    length = std::snprintf(local, sizeof(local), "%.*g", precision, value);
    // Three exponent digits at least, as the service's clients expect ("1e+020").
    if (char* e = std::strchr(local, 'e'); e != nullptr) {
      char* digits = e + 2;
      size_t count = std::strlen(digits);
      if (count < 3) {
        std::memmove(digits + (3 - count), digits, count + 1);
        std::memset(digits, '0', 3 - count);
        length += static_cast<int>(3 - count);
      }
    }
  }
  size_t copy = std::min(static_cast<size_t>(length), capacity - 1);
  std::memcpy(out, local, copy);
  out[copy] = '\0';
  return length;
}

namespace {

// Decimal digits of a non-zero value: the estimate from its bit length, corrected by one power of
// ten.
int32_t DecimalDigits(uint64_t value) {
  static constexpr auto kPowers = [] {
    std::array<uint64_t, 20> powers{};
    uint64_t power = 1;
    for (uint64_t& entry : powers) {
      entry = power;
      power *= 10;
    }
    return powers;
  }();
  const int bits = 64 - __builtin_clzll(value | 1);
  const int estimate = (bits * 1233) >> 12;
  return estimate + (value >= kPowers[estimate] ? 1 : 0);
}

// The whole part's digits ending at `end`, two at a time, none for 0; returns the first one. A
// part below 2^32 (every one once a pair or two are off) takes the shorter 32-bit division.
char* WriteWholeDigits(char* end, uint64_t whole) {
  for (; whole > UINT32_MAX; whole /= 100) {
    end -= 2;
    WriteDigitPair(end, whole % 100);
  }
  auto rest = static_cast<uint32_t>(whole);
  for (; rest >= 10; rest /= 100) {
    end -= 2;
    WriteDigitPair(end, rest % 100);
  }
  if (rest != 0) *--end = static_cast<char>('0' + rest);
  return end;
}

// The digits and the point of a scale of 1 to 9 ending at `end`: the scale's power of ten a
// constant, so that the fraction comes off in one multiply and is laid out in 32 bits.
template <int32_t kScale>
char* WriteScaledDigits(char* end, uint64_t magnitude) {
  constexpr uint64_t kPower = [] {
    uint64_t power = 1;
    for (int32_t i = 0; i < kScale; ++i) power *= 10;
    return power;
  }();
  const uint64_t whole = magnitude / kPower;
  auto fraction = static_cast<uint32_t>(magnitude - whole * kPower);
  for (int32_t i = 0; i + 2 <= kScale; i += 2) {
    end -= 2;
    WriteDigitPair(end, fraction % 100);
    fraction /= 100;
  }
  if constexpr (kScale % 2 == 1) *--end = static_cast<char>('0' + fraction);
  *--end = '.';
  return WriteWholeDigits(end, whole);
}

// Any other scale: the digits from the right with the point among them.
char* WriteScaledDigits(char* end, uint64_t magnitude, int32_t scale) {
  switch (scale) {
    case 1: return WriteScaledDigits<1>(end, magnitude);
    case 2: return WriteScaledDigits<2>(end, magnitude);
    case 3: return WriteScaledDigits<3>(end, magnitude);
    case 4: return WriteScaledDigits<4>(end, magnitude);
    case 5: return WriteScaledDigits<5>(end, magnitude);
    case 6: return WriteScaledDigits<6>(end, magnitude);
    case 7: return WriteScaledDigits<7>(end, magnitude);
    case 8: return WriteScaledDigits<8>(end, magnitude);
    case 9: return WriteScaledDigits<9>(end, magnitude);
    default: break;
  }
  int32_t fraction = scale;
  for (; fraction >= 2; fraction -= 2) {
    const uint64_t rest = magnitude / 100;
    end -= 2;
    WriteDigitPair(end, magnitude - rest * 100);
    magnitude = rest;
  }
  if (fraction == 1) {
    *--end = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  }
  *--end = '.';
  return WriteWholeDigits(end, magnitude);
}

// The usual cell, a non-zero value of at most 63 bits with a positive scale: its length first,
// then, when the text and its terminator fit in `capacity`, the digits from the right straight
// into `out`, two at a time, with the point among them. The same text as the general path of
// FormatDecimalCell.
size_t FormatSmallDecimalCell(uint64_t magnitude, bool negative, int32_t scale, char* out, size_t capacity) {
  const int32_t whole_digits = DecimalDigits(magnitude) - scale;
  const size_t length =
      (negative ? 2 : 1) + static_cast<size_t>(scale) + static_cast<size_t>(whole_digits > 0 ? whole_digits : 0);
  if (length >= capacity) return length;
  char* p = out + length;
  *p = '\0';
  p = WriteScaledDigits(p, magnitude, scale);
  if (negative) p[-1] = '-';
  return length;
}

// Every value, and every text that does not fit whole: what is written then is decided here. Out
// of line, so that the usual cell's path saves no registers for it.
[[gnu::noinline]] int FormatAnyDecimalCell(const columnar::Decimal128& value, bool negative, bool fits_64,
                                           uint64_t magnitude, int32_t scale, char* out, size_t capacity) {
  char small[48];
  std::string wide;
  const char* digits;
  size_t n;
  if (fits_64) {
    auto result = std::to_chars(small, small + sizeof(small), magnitude);
    digits = small;
    n = static_cast<size_t>(result.ptr - small);
  } else {
    wide = value.ToIntegerString();
    if (!wide.empty() && wide[0] == '-') wide.erase(0, 1);
    digits = wide.data();
    n = wide.size();
  }
  size_t length = (negative ? 1 : 0);
  if (scale <= 0) {
    length += n + static_cast<size_t>(-static_cast<int64_t>(scale));
  } else if (static_cast<size_t>(scale) < n) {
    length += n + 1;
  } else {
    length += 1 + static_cast<size_t>(scale);
  }
  if (length <= capacity) {
    char* p = out;
    if (negative) *p++ = '-';
    if (scale <= 0) {
      std::memcpy(p, digits, n);
      p += n;
      std::memset(p, '0', static_cast<size_t>(-static_cast<int64_t>(scale)));
      p += -static_cast<int64_t>(scale);
    } else if (static_cast<size_t>(scale) < n) {
      size_t whole = n - static_cast<size_t>(scale);
      std::memcpy(p, digits, whole);
      p += whole;
      *p++ = '.';
      std::memcpy(p, digits + whole, static_cast<size_t>(scale));
      p += scale;
    } else {
      *p++ = '.';
      size_t zeros = static_cast<size_t>(scale) - n;
      std::memset(p, '0', zeros);
      p += zeros;
      std::memcpy(p, digits, n);
      p += n;
    }
    if (length < capacity) *p = '\0';
  }
  return static_cast<int>(length);
}

}  // namespace

int FormatDecimalCell(const columnar::Decimal128& value, int32_t scale, char* out, size_t capacity) {
  if (value.high_bits() == 0 && value.low_bits() == 0) {
    if (capacity >= 1) out[0] = '0';
    if (capacity >= 2) out[1] = '\0';
    return 1;
  }
  const bool negative = value.IsNegative();
  const bool fits_64 = (value.high_bits() == 0 && value.low_bits() <= static_cast<uint64_t>(INT64_MAX)) ||
                       (value.high_bits() == -1 && value.low_bits() >= (uint64_t{1} << 63));
  const auto low = static_cast<int64_t>(value.low_bits());
  const uint64_t magnitude = low < 0 ? (~static_cast<uint64_t>(low) + 1) : static_cast<uint64_t>(low);
  if (fits_64 && scale > 0 && scale <= 38) [[likely]] {
    const size_t length = FormatSmallDecimalCell(magnitude, negative, scale, out, capacity);
    if (length < capacity) return static_cast<int>(length);
  }
  return FormatAnyDecimalCell(value, negative, fits_64, magnitude, scale, out, capacity);
}

int FormatDate32Text(int32_t days, char* out) {
  char* end = WriteDate(out, days);
  *end = '\0';
  return static_cast<int>(end - out);
}

int FormatDate64Text(int64_t milliseconds, char* out) {
  char* end = WriteDate(out, FloorDiv(milliseconds, 86400000));
  *end = '\0';
  return static_cast<int>(end - out);
}

int FormatTimeOfDayText(int64_t value, int unit, char* out) {
  const int64_t divisor = TimeUnitDivisor(unit);
  char* p = WriteClock(out, value / divisor);
  if (int digits = FractionDigits(unit); digits > 0) {
    *p++ = '.';
    p = WritePadded(p, static_cast<uint64_t>(value % divisor), digits);
  }
  *p = '\0';
  return static_cast<int>(p - out);
}

int FormatMonthIntervalText(int32_t months, char* out) {
  int64_t m = months;
  int length = std::snprintf(out, 40, "%s%lld-%lld", m < 0 ? "-" : "", static_cast<long long>(std::llabs(m) / 12),
                             static_cast<long long>(std::llabs(m) % 12));
  return length;
}

int FormatDurationText(int64_t value, int unit, char* out) {
  const int64_t divisor = TimeUnitDivisor(unit);
  char* p = out;
  uint64_t magnitude = value < 0 ? (~static_cast<uint64_t>(value) + 1) : static_cast<uint64_t>(value);
  if (value < 0) *p++ = '-';
  const uint64_t seconds = magnitude / static_cast<uint64_t>(divisor);
  const uint64_t fraction = magnitude % static_cast<uint64_t>(divisor);
  p = std::to_chars(p, p + 24, seconds / 86400).ptr;
  *p++ = ' ';
  p = WriteClock(p, static_cast<int64_t>(seconds % 86400));
  *p++ = '.';
  p = WritePadded(p, fraction * static_cast<uint64_t>(1000000000 / divisor), 9);
  *p = '\0';
  return static_cast<int>(p - out);
}

int FormatHexText(const uint8_t* bytes, size_t length, char* out, size_t capacity) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  size_t whole = std::min(length, capacity / 2);
  for (size_t i = 0; i < whole; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return static_cast<int>(2 * length);
}

int FormatTimestampFast(char* out, int64_t value, int unit) {
  const int64_t divisor = TimeUnitDivisor(unit);
  const int64_t seconds = FloorDiv(value, divisor);
  int64_t fraction = value % divisor;
  if (fraction < 0) fraction += divisor;
  const int64_t days = FloorDiv(seconds, 86400);
  char* p = WriteDate(out, days);
  *p++ = ' ';
  // The remainder, not seconds - days * 86400: that product leaves 64 bits for the earliest seconds.
  int64_t seconds_of_day = seconds % 86400;
  if (seconds_of_day < 0) seconds_of_day += 86400;
  p = WriteClock(p, seconds_of_day);
  if (int digits = FractionDigits(unit); digits > 0 && fraction > 0) {
    *p++ = '.';
    p = WritePadded(p, static_cast<uint64_t>(fraction), digits);
    while (p[-1] == '0') --p;
  }
  *p = '\0';
  return static_cast<int>(p - out);
}

}  // namespace quorvantel::odbc
