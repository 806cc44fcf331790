/*
 * Pins the exact text that the cell formatters produce for floating-point, decimal, date, time,
 * interval, duration, hex and timestamp values. Small helpers format into a local buffer and turn
 * the returned length into a string, so an expectation covers the text and its reported length
 * together. Decimals and calendar dates are also run through a quick and a general route, over
 * boundary values and fixed pseudo-random sequences, and both routes must agree.
 */
#include "result_set/accessors/text_formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace quorvantel::odbc {
namespace {

// The length check also covers the terminator: the buffer is read up to its NUL and must end
// exactly where the returned count says.
std::string Float(double value, int precision) {
  char buffer[128];
  int length = FormatFloatingPoint(value, precision, buffer, sizeof(buffer));
  EXPECT_EQ(static_cast<size_t>(length), std::string(buffer).size());
  return std::string(buffer, static_cast<size_t>(length));
}

std::string Decimal(int64_t unscaled, int32_t scale) {
  char buffer[128];
  int length = FormatDecimalCell(columnar::Decimal128(unscaled), scale, buffer, sizeof(buffer));
  return std::string(buffer, static_cast<size_t>(length));
}

// Days from 1970-01-01 to January 1st of a proleptic Gregorian year (small ranges only).
int64_t DaysToYear(int64_t year) {
  auto leap = [](int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  int64_t days = 0;
  for (int64_t y = 1970; y < year; ++y) days += leap(y) ? 366 : 365;
  // Years before 1970 are summed from the target up to 1969 and give a negative count; year 0
  // comes out as -719528. For 1970 itself neither loop runs and the result is 0.
  for (int64_t y = year; y < 1970; ++y) days -= leap(y) ? 366 : 365;
  return days;
}

TEST(TextFormatsTest, FloatingPointTexts) {
  EXPECT_EQ(Float(1.0 / 3.0, 15), "0.333333333333333");
  // Exponents carry at least three digits, so 20 is written as 020.
  EXPECT_EQ(Float(1e20, 15), "1e+020");
  EXPECT_EQ(Float(1e-5, 15), "1e-005");
  EXPECT_EQ(Float(1.5e300, 15), "1.5e+300");
  EXPECT_EQ(Float(-0.0, 15), "-0");
  EXPECT_EQ(Float(100, 15), "100");
  // The precision counts significant digits, not decimals: seven of them leave six behind the
  // point.
  EXPECT_EQ(Float(static_cast<double>(3.14159274f), 7), "3.141593");
  EXPECT_EQ(Float(std::nan(""), 15), "NaN");
  EXPECT_EQ(Float(std::numeric_limits<double>::infinity(), 15), "INFINITY");
  EXPECT_EQ(Float(-std::numeric_limits<double>::infinity(), 15), "-INFINITY");
}

TEST(TextFormatsTest, FloatingPointSmallCapacityCutsButReportsWholeLength) {
  char buffer[4] = {'x', 'x', 'x', 'x'};
  // "0." and fifteen digits make 17 characters; the four bytes hold three of them and the
  // terminator.
  EXPECT_EQ(FormatFloatingPoint(1.0 / 3.0, 15, buffer, sizeof(buffer)), 17);
  EXPECT_STREQ(buffer, "0.3");
  // Zero capacity is a case of its own: the result is 0, not the length 1 of the text "1".
  EXPECT_EQ(FormatFloatingPoint(1.0, 15, buffer, 0), 0);
}

// Every 64-bit value at every digit count and scale: the digits with the point placed `scale`
// from the right, no leading zero before it, a sign for negatives.
TEST(TextFormatsTest, DecimalTextsAtEachDigitCountAndScale) {
  std::vector<int64_t> values = {1, 9, std::numeric_limits<int64_t>::max()};
  for (int64_t power = 10;; power *= 10) {
    for (int64_t value : {power - 1, power, power + 1, power / 3 * 7}) values.push_back(value);
    // Checked before the next multiplication, which would overflow: 10^18 is the last power used,
    // as it exceeds the maximum divided by 10.
    if (power > std::numeric_limits<int64_t>::max() / 10) break;
  }
  // The loop walks a copy because push_back may reallocate the vector and invalidate its
  // iterators.
  for (int64_t value : std::vector<int64_t>(values)) values.push_back(-value);
  // Added by hand, since negating the maximum only reaches the minimum plus one.
  values.push_back(std::numeric_limits<int64_t>::min());
  for (int64_t value : values) {
    // The sign is cut from the text instead of negating the value, because the minimum has no
    // positive counterpart in 64 bits.
    const std::string digits = value < 0 ? std::to_string(value).substr(1) : std::to_string(value);
    for (int32_t scale : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 18, 19, 20, 38}) {
      // Appended piece by piece: GCC 12 takes literal + string for an overlapping copy.
      const size_t places = static_cast<size_t>(scale);
      std::string expected = value < 0 ? "-" : "";
      // Strictly more digits than places are needed for anything to stand before the point: 123 at
      // scale 2 gives "1.23", but 12 gives ".12" and 5 at scale 3 gives ".005".
      if (digits.size() > places) {
        expected.append(digits, 0, digits.size() - places).append(".").append(digits, digits.size() - places);
      } else {
        expected.append(".").append(places - digits.size(), '0').append(digits);
      }
      char buffer[64];
      // The filler makes a missing terminator visible, as x's would then follow the text in the
      // comparison below.
      std::memset(buffer, 'x', sizeof(buffer));
      const int length = FormatDecimalCell(columnar::Decimal128(value), scale, buffer, sizeof(buffer));
      ASSERT_EQ(std::string(buffer), expected) << value << " scale " << scale;
      EXPECT_EQ(static_cast<size_t>(length), expected.size());
    }
  }
}

TEST(TextFormatsTest, DecimalTexts) {
  EXPECT_EQ(Decimal(12345, 2), "123.45");
  EXPECT_EQ(Decimal(1230, 2), "12.30");
  EXPECT_EQ(Decimal(5, 3), ".005");
  EXPECT_EQ(Decimal(-5, 3), "-.005");
  // A negative scale multiplies: two zeros are appended and no point is written.
  EXPECT_EQ(Decimal(12, -2), "1200");
  // Zero drops its decimals altogether, so it is "0" and not ".00".
  EXPECT_EQ(Decimal(0, 2), "0");
  EXPECT_EQ(Decimal(-123, 0), "-123");
  char buffer[64];
  // Beyond 64 bits: 2^64 + 5 at scale 2.
  columnar::Decimal128 wide(1, 5);
  // The constructor takes the high word first, so the unscaled value is 18446744073709551621 and
  // its last two digits go behind the point.
  int length = FormatDecimalCell(wide, 2, buffer, sizeof(buffer));
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), "184467440737095516.21");
  for (const char* text : {"1234567890123456789012345678.0123456789", "-9999999999999999999999999999.9999999999",
                           ".0000000001"}) {
    int32_t precision = 0;
    int32_t scale = 0;
    auto parsed = columnar::Decimal128::FromString(text, &precision, &scale);
    ASSERT_TRUE(parsed.ok());
    // Each text has exactly ten decimals, so the fixed scale of 10 must give it back unchanged.
    // The first one uses 38 digits, beyond what the 64-bit cases reach.
    length = FormatDecimalCell(*parsed, 10, buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), text);
  }
  // A capacity too small for the whole text writes nothing but reports the length.
  char small[3] = {'x', 'x', 'x'};
  // The whole text would be "123.45", hence 6. This differs from FormatFloatingPoint, which fills
  // a small buffer with a cut text.
  EXPECT_EQ(FormatDecimalCell(columnar::Decimal128(12345), 2, small, sizeof(small)), 6);
  EXPECT_EQ(small[0], 'x');
}

TEST(TextFormatsTest, DateTimeAndIntervalTexts) {
  char buffer[64];
  // Reads the shared buffer after the formatter, called as the argument, has filled it; a second
  // call would overwrite the text, so each string is copied out at once.
  auto text = [&](int length) { return std::string(buffer, static_cast<size_t>(length)); };
  EXPECT_EQ(text(FormatDate32Text(0, buffer)), "1970-01-01");
  EXPECT_EQ(text(FormatDate32Text(-1, buffer)), "1969-12-31");
  EXPECT_EQ(text(FormatDate32Text(static_cast<int32_t>(DaysToYear(0)), buffer)), "0000-01-01");
  // The sign takes one of the four year places, so year -1 has only three digits.
  EXPECT_EQ(text(FormatDate32Text(static_cast<int32_t>(DaysToYear(-1)), buffer)), "-001-01-01");
  EXPECT_EQ(text(FormatDate32Text(static_cast<int32_t>(DaysToYear(10000)), buffer)), "10000-01-01");
  EXPECT_EQ(text(FormatDate64Text(-1, buffer)), "1969-12-31");
  // The second argument is the unit: 0 for seconds, 1 for milli-, 2 for micro- and 3 for
  // nanoseconds. It also fixes the fraction at 0, 3, 6 or 9 digits. Here 3723 seconds are 1 h 2
  // min 3 s, with 4 ms left.
  EXPECT_EQ(text(FormatTimeOfDayText(3723004, 1, buffer)), "01:02:03.004");
  EXPECT_EQ(text(FormatTimeOfDayText(3723, 0, buffer)), "01:02:03");
  EXPECT_EQ(text(FormatTimeOfDayText(3723000004, 2, buffer)), "01:02:03.000004");
  EXPECT_EQ(text(FormatTimeOfDayText(1, 3, buffer)), "00:00:00.000000001");
  EXPECT_EQ(text(FormatMonthIntervalText(14, buffer)), "1-2");
  EXPECT_EQ(text(FormatMonthIntervalText(-14, buffer)), "-1-2");
  EXPECT_EQ(text(FormatMonthIntervalText(0, buffer)), "0-0");
  // 93784005 ms are one day (86400000), 2 h 3 min 4 s (7384000) and 5 ms. The fraction has nine
  // digits whatever the unit.
  EXPECT_EQ(text(FormatDurationText(93784005, 1, buffer)), "1 02:03:04.005000000");
  // The sign stands before the day count even when that is 0, otherwise it would be lost.
  EXPECT_EQ(text(FormatDurationText(-1500, 1, buffer)), "-0 00:00:01.500000000");
  EXPECT_EQ(text(FormatDurationText(0, 0, buffer)), "0 00:00:00.000000000");
  EXPECT_EQ(text(FormatDurationText(86400000 - 1, 1, buffer)), "0 23:59:59.999000000");
  const uint8_t bytes[] = {0x00, 0xAB};
  EXPECT_EQ(text(FormatHexText(bytes, 2, buffer, sizeof(buffer))), "00AB");
}

TEST(TextFormatsTest, TimestampTexts) {
  char buffer[64];
  auto text = [&](int64_t value, int unit) {
    int length = FormatTimestampFast(buffer, value, unit);
    EXPECT_EQ(static_cast<size_t>(length), std::string(buffer).size());
    return std::string(buffer, static_cast<size_t>(length));
  };
  EXPECT_EQ(text(0, 0), "1970-01-01 00:00:00");
  // Unlike times of day, timestamps lose the trailing zeros of the fraction, and a whole second
  // has no point at all.
  EXPECT_EQ(text(1500, 1), "1970-01-01 00:00:01.5");
  EXPECT_EQ(text(1000, 1), "1970-01-01 00:00:01");
  EXPECT_EQ(text(1, 2), "1970-01-01 00:00:00.000001");
  EXPECT_EQ(text(1000, 3), "1970-01-01 00:00:00.000001");
  // Values before the epoch round down to the earlier second, so the fraction still counts
  // forwards.
  EXPECT_EQ(text(-1, 3), "1969-12-31 23:59:59.999999999");
  EXPECT_EQ(text(DaysToYear(1) * 86400, 0), "0001-01-01 00:00:00");
  EXPECT_EQ(text(DaysToYear(0) * 86400, 0), "0000-01-01 00:00:00");
  EXPECT_EQ(text(DaysToYear(-1) * 86400, 0), "-001-01-01 00:00:00");
  EXPECT_EQ(text(DaysToYear(10000) * 86400, 0), "10000-01-01 00:00:00");
}

}  // namespace
}  // namespace quorvantel::odbc

namespace quorvantel::odbc {
namespace {

// The 32-bit calendar route must give the general route's dates wherever it is taken, up to both
// of its ends, and hand over to the general route beyond them.
TEST(TextFormatsTest, FastCalendarMatchesTheGeneralOne) {
  auto same = [](int64_t days) {
    const CivilDate fast = CivilFromDays(days);
    const CivilDate general = CivilFromDaysGeneral(days);
    return fast.year == general.year && fast.month == general.month && fast.day == general.day;
  };
  for (int64_t days = -1'000'000; days <= 3'000'000; ++days) ASSERT_TRUE(same(days)) << days;
  // The end lies 82 Gregorian cycles of 146097 days before 0000-03-01, which is day -719468; this
  // makes it -12699422. The range up to the last day spans 2^30 days.
  const int64_t first = -(719468 + 146097 * int64_t{82});
  const int64_t last = (int64_t{1} << 30) - 1 + first;
  // Both sides of each end are probed, since an off-by-one in the switch between routes would show
  // only there.
  for (int64_t days : {first - 1, first, first + 1, last - 1, last, last + 1, int64_t{INT32_MIN}, int64_t{INT32_MAX}}) {
    EXPECT_TRUE(same(days)) << days;
  }
  // The seed is fixed so that a failing day can be reproduced, and it must not be zero, because
  // this shift-and-xor step maps zero to itself.
  uint64_t state = 88172645463325252ull;
  for (int i = 0; i < 1'000'000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The remainder is taken unsigned, which keeps the offset between 0 and 2^30 - 1 and the day
    // within both ends.
    const int64_t days = first + static_cast<int64_t>(state % static_cast<uint64_t>(last - first + 1));
    ASSERT_TRUE(same(days)) << days;
  }
  // Fixed dates are needed as well, because two routes sharing one mistake would still agree.
  const CivilDate epoch = CivilFromDays(0);
  EXPECT_EQ(epoch.year, 1970);
  EXPECT_EQ(epoch.month, 1u);
  EXPECT_EQ(epoch.day, 1u);
  const CivilDate leap = CivilFromDays(11016);  // 2000-02-29
  EXPECT_EQ(leap.year, 2000);
  EXPECT_EQ(leap.month, 2u);
  EXPECT_EQ(leap.day, 29u);
}

}  // namespace
}  // namespace quorvantel::odbc

namespace quorvantel::odbc {
namespace {

// With room for any text a cell can take, decimals are laid out by a quicker route; it must write
// what the general one writes (taken when the room is smaller than that).
TEST(TextFormatsTest, QuickDecimalLayoutMatchesTheGeneralOne) {
  std::vector<int64_t> values = {1, -1, 9, 10, 99, 100, 101, 1234, -1234, 99999, 100000, 1428571,
                                 INT64_MAX, INT64_MIN + 1, INT64_MIN};
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The signed shift by 0 to 59 bits spreads the magnitudes; unshifted values would nearly all
    // have 18 or 19 digits. A shift of 59 leaves -16 to 15.
    values.push_back(static_cast<int64_t>(state) >> (state % 60));
  }
  for (int32_t scale : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 18, 19, 20, 38}) {
    for (int64_t value : values) {
      // Room for the text but not its terminator takes the general path, which writes the text alone.
      char quick[64];
      char general[64];
      std::memset(general, 'x', sizeof(general));
      // This call must come first, because its length becomes the room given to the general route.
      const int quick_length = FormatDecimalCell(columnar::Decimal128(value), scale, quick, sizeof(quick));
      const int general_length = FormatDecimalCell(columnar::Decimal128(value), scale, general,
                                                   static_cast<size_t>(quick_length));
      ASSERT_EQ(quick_length, general_length) << value << " scale " << scale;
      ASSERT_EQ(std::string(quick), std::string(general, static_cast<size_t>(general_length)))
          << value << " scale " << scale;
      // The byte just behind the text must be untouched, which shows that the given room was
      // respected.
      ASSERT_EQ(general[general_length], 'x');
      // Less room: nothing written at all, the complete length still reported.
      char short_room[64];
      std::memset(short_room, 'x', sizeof(short_room));
      // A text has at least one character, so the subtraction cannot wrap around.
      ASSERT_EQ(FormatDecimalCell(columnar::Decimal128(value), scale, short_room, static_cast<size_t>(quick_length) - 1),
                quick_length);
      ASSERT_EQ(std::string(short_room, sizeof(short_room)), std::string(sizeof(short_room), 'x'));
    }
  }
}

}  // namespace
}  // namespace quorvantel::odbc
