// Accessors as the result set calls them: one cell or a run of cells per call, ODBC buffer rules.
#include "array_fixture.h"
#include "columnar/testing/gtest_util.h"

#include "result_set/create_accessor.h"

#include <cmath>
#include <cstring>

#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/odbc_headers.h"
#include "quorvantel/odbc/wide_text.h"
#include "result_set/accessors/char_appender.h"
#include "result_set/accessors/natural_accessors.h"

namespace quorvantel::odbc {
namespace {

using namespace accessor_fixture;
using core::ColumnBinding;
using core::Diagnostics;

// State shared by the tests below: diagnostics_, indicator_ and offset_ live as long as one test,
// so a second Get on the same cell carries on where the first stopped. Before a test turns to
// another cell or accessor it must put offset_ back to 0. GoogleTest builds a new fixture for each
// test, so warnings never carry over from one test to the next.
class AccessorTest : public ::testing::Test {
 protected:
  // The SQLWCHAR width is one value shared by the whole process, and several tests store 2 or 4 in
  // it. Without this restore, later tests would run at whatever width the last one left behind.
  void TearDown() override { core::SqlWCharSize.store(saved_width_); }

  // One SQLGetData-style call: one cell, offset updated, one status.
  uint16_t Get(core::Accessor& accessor, int64_t row, void* buffer, uint64_t length, int16_t c_type) {
    // The binding points at the fixture's indicator_, so after the call a test finds the reported
    // length there. The C type given here should be the one the accessor was created for.
    ColumnBinding binding{buffer, &indicator_, length, static_cast<core::CDataType>(c_type), 0, 0};
    uint16_t status = 0;
    // offset_ is both input and output: it says where in the cell to resume and comes back
    // advanced, or as -1 once the cell has been read to its end.
    accessor.GetColumnarData(&binding, row, 1, offset_, true, diagnostics_, &status);
    return status;
  }
  // Counts warnings of whatever SQLSTATE, added up since the test began. Two truncated reads
  // followed by a complete one therefore give 2.
  size_t Truncations() const { return diagnostics_.GetWarningCount(); }

  Diagnostics diagnostics_{"Quorvantel", "Quorvantel ODBC Driver", core::V_3};
  int64_t indicator_ = 0;
  int64_t offset_ = 0;
  // Read while the fixture is being constructed, before a test body can store another width.
  uint32_t saved_width_ = core::GetSqlWCharSize();
};

// Six characters go through a 4-byte buffer. Each call can place three characters and a
// terminator, so the text arrives as "abc" and "def". Status 6 is ODBC's
// SQL_ROW_SUCCESS_WITH_INFO, given with the truncation warning; 0 is SQL_ROW_SUCCESS.
TEST_F(AccessorTest, CharTextInPiecesFollowsTheTruncationRules) {
  auto column = Strings({std::string("abcdef")});
  for (int16_t c_type : {SQL_C_CHAR}) {
    auto accessor = CreateAccessor(column, c_type);
    char buffer[4];
    EXPECT_EQ(Get(*accessor, 0, buffer, sizeof(buffer), c_type), 6);
    EXPECT_STREQ(buffer, "abc");
    // The indicator reports what was still unread before the call, not what was copied: 6 for the
    // first piece, 3 for the second.
    EXPECT_EQ(indicator_, 6);
    // The offset counts data bytes without the terminator, so a full 4-byte buffer moves it by 3.
    EXPECT_EQ(offset_, 3);
    EXPECT_EQ(Truncations(), 1u);
    EXPECT_EQ(diagnostics_.GetSqlState(0), "01004");
    EXPECT_EQ(Get(*accessor, 0, buffer, sizeof(buffer), c_type), 0);
    EXPECT_STREQ(buffer, "def");
    EXPECT_EQ(indicator_, 3);
    // -1 marks the cell as finished, which tells it apart from an offset that still points into
    // the text.
    EXPECT_EQ(offset_, -1);
  }
}

TEST_F(AccessorTest, FormattedTextInPiecesAndEdgeBuffers) {
  // A 25-character text read 10 bytes at a time.
  auto column = Decimals({1234567890123456789LL}, 38, 6);
  // With scale 6 the unscaled integer reads as 1234567890123.456789, which is 13 digits, the point
  // and 6 digits: 20 characters. Each 10-byte call carries 9 of them, so the indicator goes 20,
  // 11, 2 and the last call delivers the final two.
  auto accessor = CreateAccessor(column, SQL_C_CHAR);
  char buffer[10];
  std::string whole;
  EXPECT_EQ(Get(*accessor, 0, buffer, sizeof(buffer), SQL_C_CHAR), 6);
  EXPECT_EQ(indicator_, 20);
  whole += buffer;
  EXPECT_EQ(offset_, 9);
  EXPECT_EQ(Get(*accessor, 0, buffer, sizeof(buffer), SQL_C_CHAR), 6);
  EXPECT_EQ(indicator_, 11);
  whole += buffer;
  EXPECT_EQ(Get(*accessor, 0, buffer, sizeof(buffer), SQL_C_CHAR), 0);
  EXPECT_EQ(indicator_, 2);
  whole += buffer;
  // Joining the pieces must give the text back with nothing lost or repeated at the seams.
  EXPECT_EQ(whole, "1234567890123.456789");
  EXPECT_EQ(Truncations(), 2u);

  // Buffer length 0: nothing written, whole length, a warning, offset unchanged.
  offset_ = 0;
  // A single byte with a known value, so that a terminator written despite the zero length would
  // show.
  char untouched = 'x';
  EXPECT_EQ(Get(*accessor, 0, &untouched, 0, SQL_C_CHAR), 6);
  EXPECT_EQ(untouched, 'x');
  EXPECT_EQ(indicator_, 20);
  EXPECT_EQ(offset_, 0);
  // Buffer length 1: only the terminator.
  EXPECT_EQ(Get(*accessor, 0, &untouched, 1, SQL_C_CHAR), 6);
  // The one byte goes to the terminator and no data is delivered. The offset stays 0, so the next
  // call would start the text from its beginning.
  EXPECT_EQ(untouched, '\0');
  EXPECT_EQ(offset_, 0);
}

// The text is six UTF-8 bytes but five characters, because é takes two bytes. Lengths and offsets
// for SQL_C_WCHAR are in bytes of wide units, so the whole text counts 10 bytes at width 2 and 20
// at width 4.
TEST_F(AccessorTest, WideTextAtBothWidths) {
  auto column = Strings({std::string("h\xC3\xA9llo")});
  for (uint32_t width : {2u, 4u}) {
    // The width is stored before the accessor is created, so the test holds whether the accessor
    // reads it at creation or at each call.
    core::SqlWCharSize.store(width);
    // The previous pass read its cell to the end, so the offset it left must not be reused.
    offset_ = 0;
    auto accessor = CreateAccessor(column, SQL_C_WCHAR);
    uint8_t buffer[64] = {};
    // Room for three characters and a terminator.
    EXPECT_EQ(Get(*accessor, 0, buffer, 4 * width, SQL_C_WCHAR), 6);
    EXPECT_EQ(indicator_, static_cast<int64_t>(5 * width));
    // Four units fit, one of them is the terminator, so three characters are consumed: 6 bytes at
    // width 2, 12 at width 4.
    EXPECT_EQ(offset_, static_cast<int64_t>(3 * width));
    // Cleared first because at width 2 the copy fills just two of its four bytes. Reading the
    // result as a number relies on a little-endian machine.
    uint32_t unit = 0;
    std::memcpy(&unit, buffer + width, width);
    // The second unit is U+00E9: the two UTF-8 bytes were decoded into one character and not
    // widened one by one.
    EXPECT_EQ(unit, 0xE9u);
    std::memcpy(&unit, buffer + 3 * width, width);
    EXPECT_EQ(unit, 0u);
    // A buffer length that is not a multiple of the width uses the largest multiple.
    offset_ = 0;
    // At width 2 this is 7 bytes, used as 6: two characters and a terminator. At width 4 it is 13
    // bytes, used as 12, with the same split.
    EXPECT_EQ(Get(*accessor, 0, buffer, 3 * width + 1, SQL_C_WCHAR), 6);
    EXPECT_EQ(offset_, static_cast<int64_t>(2 * width));
    // The rest.
    EXPECT_EQ(Get(*accessor, 0, buffer, sizeof(buffer), SQL_C_WCHAR), 0);
    // Two of the five characters were taken by the call before, so "llo" remains and the first
    // unit is its 'l'.
    EXPECT_EQ(indicator_, static_cast<int64_t>(3 * width));
    std::memcpy(&unit, buffer, width);
    EXPECT_EQ(unit, static_cast<uint32_t>('l'));
  }
}

// Binary data has no terminator, so the 4-byte buffer is filled completely with data. The ten
// bytes arrive as 4, 4 and 2, with the indicator at 10, 6 and 2.
TEST_F(AccessorTest, BinaryInPieces) {
  auto column = Strings<columnar::BinaryBuilder>({std::string("0123456789")});
  auto accessor = CreateAccessor(column, SQL_C_BINARY);
  char buffer[4];
  EXPECT_EQ(Get(*accessor, 0, buffer, 4, SQL_C_BINARY), 6);
  EXPECT_EQ(indicator_, 10);
  EXPECT_EQ(offset_, 4);
  EXPECT_EQ(Get(*accessor, 0, buffer, 4, SQL_C_BINARY), 6);
  EXPECT_EQ(indicator_, 6);
  EXPECT_EQ(Get(*accessor, 0, buffer, 4, SQL_C_BINARY), 0);
  EXPECT_EQ(indicator_, 2);
  // The length is given explicitly because nothing ends the data in the buffer.
  EXPECT_EQ(std::string(buffer, 2), "89");
  EXPECT_EQ(offset_, -1);
  // As SQL_C_CHAR: hexadecimal text.
  offset_ = 0;
  auto hex = CreateAccessor(column, SQL_C_CHAR);
  char text[64];
  EXPECT_EQ(Get(*hex, 0, text, sizeof(text), SQL_C_CHAR), 0);
  // Each byte becomes two hexadecimal digits. The character '0' is byte 0x30, so ten bytes give 20
  // characters, from 30 to 39.
  EXPECT_STREQ(text, "30313233343536373839");
}

// The first half reads five cells in one call, with the NULL in the middle. The second half
// repeats the read without an indicator array, where the NULL has nowhere to be reported and the
// call must throw.
TEST_F(AccessorTest, NullCellsWithAndWithoutIndicator) {
  auto column = Numbers<columnar::Int64Type>({1, 2, std::nullopt, 4, 5});
  auto accessor = CreateAccessor(column, SQL_C_SBIGINT);
  int64_t values[5] = {};
  int64_t indicators[5] = {};
  ColumnBinding binding{values, indicators, 8, core::CDataType_SBIGINT, 0, 0};
  // 7 is a filler. The NULL cell's entry is expected to keep it, so this test also pins down that
  // the read leaves that status alone.
  uint16_t statuses[5] = {7, 7, 7, 7, 7};
  // The return value counts the cells handled, the NULL one included.
  EXPECT_EQ(accessor->GetColumnarData(&binding, 0, 5, offset_, false, diagnostics_, statuses), 5u);
  EXPECT_EQ(indicators[0], 8);
  // -1 is ODBC's SQL_NULL_DATA; the other cells report their size, 8 bytes.
  EXPECT_EQ(indicators[2], -1);
  EXPECT_EQ(values[4], 5);
  EXPECT_EQ(statuses[2], 7);
  int64_t untouched[5] = {};
  ColumnBinding without{untouched, nullptr, 8, core::CDataType_SBIGINT, 0, 0};
  try {
    accessor->GetColumnarData(&without, 0, 5, offset_, false, diagnostics_, nullptr);
    FAIL() << "expected 22002";
  } catch (const core::DriverException& e) {
    EXPECT_EQ(e.GetSqlState(), "22002");
  }
  EXPECT_EQ(untouched[0], 0);  // checked before anything is copied

  // The same rule for text, read one cell at a time. Row 0 holds a value, so the read goes
  // straight to row 1, the NULL.
  auto texts = Strings({std::string("a"), std::nullopt});
  auto text = CreateAccessor(texts, SQL_C_CHAR);
  char buffer[8];
  ColumnBinding text_binding{buffer, nullptr, 8, core::CDataType_CHAR, 0, 0};
  EXPECT_THROW(text->GetColumnarData(&text_binding, 1, 1, offset_, true, diagnostics_, nullptr),
               core::NullWithoutIndicatorException);
}

// A NULL cell without an indicator is one error whatever accessor meets it, told apart from the
// driver's other errors by its own native error.
TEST_F(AccessorTest, NullWithoutIndicatorIsOneErrorForEveryKindOfAccessor) {
  using namespace columnar;
  using columnar::testing::ArrayFromJSON;
  struct Case {
    const char* name;
    std::shared_ptr<Array> column;
    int16_t c_type;
  };
  // Each column is a single NULL, so the stored data cannot matter. The rows differ in column type
  // and target, to take in numbers, text, casts, decimals, timestamps and nested types.
  const Case cases[] = {
      {"int64 as SBIGINT", ArrayFromJSON(int64(), "[null]"), SQL_C_SBIGINT},
      {"int64 as CHAR", ArrayFromJSON(int64(), "[null]"), SQL_C_CHAR},
      {"string as CHAR", ArrayFromJSON(utf8(), "[null]"), SQL_C_CHAR},
      {"string as WCHAR", ArrayFromJSON(utf8(), "[null]"), SQL_C_WCHAR},
      {"double as SLONG", ArrayFromJSON(float64(), "[null]"), SQL_C_SLONG},
      {"decimal as NUMERIC", ArrayFromJSON(decimal128(10, 2), "[null]"), SQL_C_NUMERIC},
      {"timestamp as TIMESTAMP", ArrayFromJSON(timestamp(TimeUnit::MICRO), "[null]"), SQL_C_TYPE_TIMESTAMP},
      {"list as CHAR", ArrayFromJSON(list(int32()), "[null]"), SQL_C_CHAR},
      {"map as CHAR", ArrayFromJSON(map(utf8(), int32()), "[null]"), SQL_C_CHAR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto accessor = CreateAccessor(c.column, c.c_type);
    // Aligned to 8 bytes because the same buffer serves as a 64-bit integer, a numeric structure
    // or a timestamp.
    alignas(8) uint8_t buffer[64] = {};
    // The 10 and 2 equal the precision and scale of the decimal column. The other cases are passed
    // the same pair.
    ColumnBinding binding{buffer, nullptr, sizeof(buffer), static_cast<core::CDataType>(c.c_type), 10, 2};
    offset_ = 0;
    try {
      accessor->GetColumnarData(&binding, 0, 1, offset_, true, diagnostics_, nullptr);
      // ADD_FAILURE lets the loop go on to the remaining cases, whereas FAIL would return from the
      // test.
      ADD_FAILURE() << "expected 22002";
    } catch (const core::DriverException& e) {
      EXPECT_EQ(e.GetSqlState(), "22002");
      EXPECT_EQ(e.GetMessageText(), "Indicator variable required but not supplied");
      EXPECT_EQ(e.GetNativeError(), 1000200);
    }
  }
}

// Every natural target and the common casts, one row each: (column, C type, expected bytes).
TEST_F(AccessorTest, ConversionTable) {
  // One conversion. The C type decides which expectation is compared; the other field holds an
  // empty text or 0 and is not looked at.
  struct Case {
    const char* name;
    std::shared_ptr<columnar::Array> column;
    int16_t c_type;
    std::string expected_text;  // for character targets
    int64_t expected_integer;   // for integer targets
  };
  // A few values worked out: -12345 at scale 2 is -123.45; day 19000 after 1970-01-01 is
  // 2022-01-08; 3723000004 microseconds are 3723 seconds, or 01:02:03, and 4 microseconds. The
  // largest uint64 would come out as -1 if it were formatted as signed. The numbers cast to
  // integers are whole, so each row expects status 0.
  const std::vector<Case> cases = {
      {"bool char", Bools({true}), SQL_C_CHAR, "1", 0},
      {"int8 char", Numbers<columnar::Int8Type>({-7}), SQL_C_CHAR, "-7", 0},
      {"uint64 char", Numbers<columnar::UInt64Type>({18446744073709551615ULL}), SQL_C_CHAR, "18446744073709551615", 0},
      {"double char", Numbers<columnar::DoubleType>({0.1}), SQL_C_CHAR, "0.1", 0},
      {"float char", Numbers<columnar::FloatType>({3.14159274f}), SQL_C_CHAR, "3.141593", 0},
      {"decimal char", Decimals({-12345}, 10, 2), SQL_C_CHAR, "-123.45", 0},
      {"date char", Numbers<columnar::Date32Type>({19000}), SQL_C_CHAR, "2022-01-08", 0},
      {"timestamp char",
       Numbers<columnar::TimestampType>({1500}, columnar::timestamp(columnar::TimeUnit::MILLI)), SQL_C_CHAR,
       "1970-01-01 00:00:01.5", 0},
      {"utc timestamp char",
       Numbers<columnar::TimestampType>({0}, columnar::timestamp(columnar::TimeUnit::SECOND, "Etc/GMT")), SQL_C_CHAR,
       "1970-01-01 00:00:00", 0},
      {"time char", Numbers<columnar::Time64Type>({3723000004}, columnar::time64(columnar::TimeUnit::MICRO)),
       SQL_C_CHAR, "01:02:03.000004", 0},
      {"large string char", Strings<columnar::LargeStringBuilder>({std::string("big")}), SQL_C_CHAR, "big", 0},
      {"int64 as long", Numbers<columnar::Int64Type>({42}), SQL_C_LONG, "", 42},
      {"int32 as bigint", Numbers<columnar::Int32Type>({-42}), SQL_C_SBIGINT, "", -42},
      {"string as long", Strings({std::string("123")}), SQL_C_SLONG, "", 123},
      {"double as short", Numbers<columnar::DoubleType>({2.0}), SQL_C_SHORT, "", 2},
      {"bool as tinyint", Bools({true}), SQL_C_TINYINT, "", 1},
      {"decimal as bigint", Decimals({4200}, 10, 2), SQL_C_SBIGINT, "", 42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offset_ = 0;
    auto accessor = CreateAccessor(c.column, c.c_type);
    uint8_t buffer[64] = {};
    EXPECT_EQ(Get(*accessor, 0, buffer, sizeof(buffer), c.c_type), 0);
    if (c.c_type == SQL_C_CHAR) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), c.expected_text);
      EXPECT_EQ(indicator_, static_cast<int64_t>(c.expected_text.size()));
    } else {
      int64_t value = 0;
      // The indicator gives the size of the integer written, and the value is widened from that
      // size with its sign. Reading eight bytes at once would turn a negative 4-byte value into a
      // large positive one, because the rest of the buffer is zero.
      switch (indicator_) {
        case 1: value = static_cast<int8_t>(buffer[0]); break;
        case 2: { int16_t v; std::memcpy(&v, buffer, 2); value = v; break; }
        case 4: { int32_t v; std::memcpy(&v, buffer, 4); value = v; break; }
        default: std::memcpy(&value, buffer, 8); break;
      }
      EXPECT_EQ(value, c.expected_integer);
    }
  }
}

TEST_F(AccessorTest, WideTextBuildersAtBothWidths) {
  struct Case {
    std::shared_ptr<columnar::Array> column;
    std::string expected;
  };
  // The less obvious texts: 5 at scale 3 is .005, with no zero before the point; 14 months are 1
  // year and 2 months, written 1-2; -1500 milliseconds keep their sign in front of a day count of
  // 0 and show nine fraction digits.
  const std::vector<Case> cases = {
      {Bools({false}), "0"},
      {Numbers<columnar::DoubleType>({0.1}), "0.1"},
      {Numbers<columnar::Int32Type>({-5}), "-5"},
      {Decimals({-12345}, 10, 2), "-123.45"},
      {Decimals({5}, 10, 3), ".005"},
      {Numbers<columnar::MonthIntervalType>({14}), "1-2"},
      {Strings<columnar::BinaryBuilder>({std::string("\x0A\xFF", 2)}), "0AFF"},
      {Numbers<columnar::TimestampType>({1}, columnar::timestamp(columnar::TimeUnit::MICRO)),
       "1970-01-01 00:00:00.000001"},
      {Numbers<columnar::DurationType>({-1500}, columnar::duration(columnar::TimeUnit::MILLI)),
       "-0 00:00:01.500000000"},
  };
  for (uint32_t width : {2u, 4u}) {
    core::SqlWCharSize.store(width);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.expected + " width " + std::to_string(width));
      offset_ = 0;
      auto accessor = CreateAccessor(c.column, SQL_C_WCHAR);
      uint8_t buffer[256] = {};
      EXPECT_EQ(Get(*accessor, 0, buffer, sizeof(buffer), SQL_C_WCHAR), 0);
      // ASSERT because the loop below reads as many units as the expected text has; with another
      // length its result would mean nothing.
      ASSERT_EQ(indicator_, static_cast<int64_t>(c.expected.size() * width));
      std::string narrowed;
      for (size_t i = 0; i < c.expected.size(); ++i) {
        uint32_t unit = 0;
        std::memcpy(&unit, buffer + i * width, width);
        // The expected texts are plain ASCII, so narrowing a unit to char loses nothing.
        narrowed += static_cast<char>(unit);
      }
      EXPECT_EQ(narrowed, c.expected);
    }
  }
}

TEST_F(AccessorTest, DatesTimesAndTimestampsAsStructures) {
  // Natural accessors read the column without owning it: the columns stay alive here.
  auto days = Numbers<columnar::Date32Type>({-1});
  auto date = CreateAccessor(days, SQL_C_TYPE_DATE);
  SQL_DATE_STRUCT d{};
  Get(*date, 0, &d, sizeof(d), SQL_C_TYPE_DATE);
  EXPECT_EQ(d.year, 1969);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.day, 31);
  // Three 2-byte fields: year, month and day.
  EXPECT_EQ(indicator_, 6);

  // One millisecond before 1970 divided by the milliseconds of a day gives 0 when rounded toward
  // zero, hence 1970-01-01. The timestamp below, with the same -1, is rounded down and lands in
  // 1969.
  auto millis = Numbers<columnar::Date64Type>({-1});
  auto date64 = CreateAccessor(millis, SQL_C_TYPE_DATE);
  Get(*date64, 0, &d, sizeof(d), SQL_C_TYPE_DATE);
  EXPECT_EQ(d.year, 1970);  // the division rounds toward zero first

  auto stamp = CreateAccessor(
      Numbers<columnar::TimestampType>({-1}, columnar::timestamp(columnar::TimeUnit::MILLI)), SQL_C_TYPE_TIMESTAMP);
  SQL_TIMESTAMP_STRUCT ts{};
  Get(*stamp, 0, &ts, sizeof(ts), SQL_C_TYPE_TIMESTAMP);
  EXPECT_EQ(ts.year, 1969);
  EXPECT_EQ(ts.second, 59);
  // The fraction is in nanoseconds whatever the column's unit, so 999 milliseconds read as
  // 999000000.
  EXPECT_EQ(ts.fraction, 999000000u);
  EXPECT_EQ(indicator_, 16);

  auto midnight = CreateAccessor(Numbers<columnar::Date32Type>({1}), SQL_C_TYPE_TIMESTAMP);
  Get(*midnight, 0, &ts, sizeof(ts), SQL_C_TYPE_TIMESTAMP);
  EXPECT_EQ(ts.day, 2);
  // ts still holds hour 23 and a fraction from the read before, so these zeros show that a date
  // fills in the time fields too.
  EXPECT_EQ(ts.hour, 0);
  EXPECT_EQ(ts.fraction, 0u);

  // 3723 seconds and 500 nanoseconds. The time structure has no fraction field, and the check at
  // the end expects the dropped nanoseconds to raise no warning.
  auto nanos = Numbers<columnar::Time64Type>({3723000000500}, columnar::time64(columnar::TimeUnit::NANO));
  auto time = CreateAccessor(nanos, SQL_C_TYPE_TIME);
  SQL_TIME_STRUCT t{};
  Get(*time, 0, &t, sizeof(t), SQL_C_TYPE_TIME);
  EXPECT_EQ(t.hour, 1);
  EXPECT_EQ(t.minute, 2);
  EXPECT_EQ(t.second, 3);
  EXPECT_EQ(Truncations(), 0u);
}

// Floor division into days and the time of day, the calendar around leap years, both ends of the
// calendar and every unit's fraction; the direct cell writer of SQLGetData gives the same bytes.
TEST_F(AccessorTest, TimestampStructuresAcrossUnitsAndCalendarEdges) {
  struct Case {
    columnar::TimeUnit::type unit;
    int64_t value;
    SQL_TIMESTAMP_STRUCT expected;
  };
  using columnar::TimeUnit;
  // Two rows worked out: -86400001 milliseconds rounds down to day -2 with 86399999 milliseconds
  // left, which is 1969-12-30 23:59:59.999. Second -2203845904 is day -25508 plus 45296 seconds,
  // so 1900-03-01 12:34:56; 1900 has no 29 February. In the last row 82 cycles of 400 years lead
  // back to year -32800, which a 16-bit field holds as 32736.
  const Case cases[] = {
      {TimeUnit::MICRO, 0, {1970, 1, 1, 0, 0, 0, 0}},
      {TimeUnit::MICRO, -1, {1969, 12, 31, 23, 59, 59, 999999000}},
      {TimeUnit::MICRO, 951782400LL * 1000000 + 86399999999LL, {2000, 2, 29, 23, 59, 59, 999999000}},
      {TimeUnit::MICRO, 951868800LL * 1000000, {2000, 3, 1, 0, 0, 0, 0}},
      {TimeUnit::MICRO, 19782LL * 86400 * 1000000 + 3723000001LL, {2024, 2, 29, 1, 2, 3, 1000}},
      {TimeUnit::MICRO, -62135596800LL * 1000000, {1, 1, 1, 0, 0, 0, 0}},
      {TimeUnit::MICRO, 253402300799LL * 1000000 + 999999, {9999, 12, 31, 23, 59, 59, 999999000}},
      {TimeUnit::SECOND, -2203845904LL, {1900, 3, 1, 12, 34, 56, 0}},
      {TimeUnit::SECOND, 253402300799LL, {9999, 12, 31, 23, 59, 59, 0}},
      {TimeUnit::MILLI, -86400001LL, {1969, 12, 30, 23, 59, 59, 999000000}},
      {TimeUnit::NANO, -2203845904LL * 1000000000 + 500000001LL, {1900, 3, 1, 12, 34, 56, 500000001}},
      {TimeUnit::NANO, -1, {1969, 12, 31, 23, 59, 59, 999999999}},
      // The day before the 32-bit calendar's first (-32800-03-01) takes the general one; the
      // year, beyond 16 bits, is cut as the structure holds it.
      {TimeUnit::MICRO, -(719468LL + 146097LL * 82 + 1) * 86400 * 1000000 + 3723000001LL,
       {static_cast<SQLSMALLINT>(-32800), 2, 29, 1, 2, 3, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto column = Numbers<columnar::TimestampType>({c.value}, columnar::timestamp(c.unit));
    auto accessor = CreateAccessor(column, SQL_C_TYPE_TIMESTAMP);
    SQL_TIMESTAMP_STRUCT got{};
    Get(*accessor, 0, &got, sizeof(got), SQL_C_TYPE_TIMESTAMP);
    // Comparing whole structures as bytes works because this one has no padding: six 2-byte fields
    // followed by a 4-byte fraction, 16 bytes.
    EXPECT_EQ(std::memcmp(&got, &c.expected, sizeof got), 0)
        << got.year << "-" << got.month << "-" << got.day << " " << got.hour << ":" << got.minute << ":"
        << got.second << "." << got.fraction;
    const FixedCellWriter* writer = AsFixedCellWriter(accessor.get());
    ASSERT_NE(writer, nullptr);
    // One byte longer than the structure, so that the write can start at the second byte.
    uint8_t direct[sizeof(SQL_TIMESTAMP_STRUCT) + 1] = {};
    writer->WriteCell(0, direct + 1);  // any alignment
    EXPECT_EQ(std::memcmp(direct + 1, &c.expected, sizeof got), 0);
  }

  // Day numbers counted from 1970-01-01, with their dates: leap days in 2000 and 2024, the day
  // after February in 1900, and the first and last days of years 1 to 9999.
  const struct {
    int32_t days;
    SQL_DATE_STRUCT expected;
  } dates[] = {{0, {1970, 1, 1}},       {-1, {1969, 12, 31}},   {11016, {2000, 2, 29}}, {-25508, {1900, 3, 1}},
               {-719162, {1, 1, 1}},    {2932896, {9999, 12, 31}}, {19782, {2024, 2, 29}}};
  for (const auto& c : dates) {
    SCOPED_TRACE(c.days);
    auto column = Numbers<columnar::Date32Type>({c.days});
    auto accessor = CreateAccessor(column, SQL_C_TYPE_DATE);
    SQL_DATE_STRUCT got{};
    Get(*accessor, 0, &got, sizeof(got), SQL_C_TYPE_DATE);
    EXPECT_EQ(std::memcmp(&got, &c.expected, sizeof got), 0) << got.year << "-" << got.month << "-" << got.day;
    uint8_t direct[sizeof(SQL_DATE_STRUCT) + 1] = {};
    AsFixedCellWriter(accessor.get())->WriteCell(0, direct + 1);
    EXPECT_EQ(std::memcmp(direct + 1, &c.expected, sizeof got), 0);
  }
}

TEST_F(AccessorTest, FractionalTruncationFlagsRowsAndWarnsOncePerCall) {
  // Fractions are cut toward zero, so 1.5 gives 1 and -2.7 gives -2. The 3.0 loses nothing and
  // must stay without a flag, and the NULL goes through the indicator.
  auto accessor = CreateAccessor(Numbers<columnar::DoubleType>({1.5, -2.7, 3.0, std::nullopt}), SQL_C_SLONG);
  int32_t values[4] = {};
  int64_t indicators[4] = {};
  uint16_t statuses[4] = {};
  ColumnBinding binding{values, indicators, 4, core::CDataType_SLONG, 0, 0};
  accessor->GetColumnarData(&binding, 0, 4, offset_, false, diagnostics_, statuses);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], -2);
  EXPECT_EQ(values[2], 3);
  EXPECT_EQ(indicators[3], -1);
  EXPECT_EQ(statuses[0], 6);
  EXPECT_EQ(statuses[1], 6);
  EXPECT_EQ(statuses[2], 0);
  // Two rows were cut but the call leaves one warning; the statuses are what tells the application
  // which rows are concerned.
  ASSERT_EQ(diagnostics_.GetWarningCount(), 1u);
  EXPECT_EQ(diagnostics_.GetSqlState(0), "01S07");
  EXPECT_EQ(diagnostics_.GetNativeError(0), 400);
}

TEST_F(AccessorTest, UnsupportedPairsFailWith07006) {
  struct Case {
    std::shared_ptr<columnar::Array> column;
    int16_t c_type;
    std::string message;
  };
  // The failure belongs to the pair of types and comes from CreateAccessor, before a cell is read.
  // The message names the column type, with its unit for a timestamp, and the C type by its
  // number: -16 for SQL_C_SLONG, 92 for SQL_C_TYPE_TIME.
  const std::vector<Case> cases = {
      {Strings<columnar::BinaryBuilder>({std::string("x1")}), SQL_C_SLONG,
       "Unsupported conversion from binary to C type -16"},
      {Numbers<columnar::Int32Type>({1}), SQL_C_BINARY, "Unsupported conversion from int32 to C type -2"},
      {Numbers<columnar::Int32Type>({1}), SQL_C_GUID, "Unsupported conversion from int32 to C type -11"},
      {Numbers<columnar::Int32Type>({1}), SQL_C_DEFAULT, "Unsupported conversion from int32 to C type 99"},
      {Numbers<columnar::TimestampType>({1}, columnar::timestamp(columnar::TimeUnit::SECOND)), SQL_C_TYPE_TIME,
       "Unsupported conversion from timestamp[s] to C type 92"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      CreateAccessor(c.column, c.c_type);
      FAIL() << "expected a failure";
    } catch (const core::DriverException& e) {
      EXPECT_EQ(e.GetSqlState(), "07006");
      EXPECT_EQ(e.GetMessageText(), c.message);
    }
  }
}

// An accessor for SQL_C_CHAR can also append a cell's text to a growing vector. Both ways must
// give the same characters, and the appended form has no terminators between the cells, or the
// comparison at the end would fail.
TEST_F(AccessorTest, CharAppenderMatchesCellByCellText) {
  auto column = Numbers<columnar::DoubleType>({1.5, 1e20, -0.25});
  auto accessor = CreateAccessor(column, SQL_C_CHAR);
  auto* appender = dynamic_cast<CharAppender*>(accessor.get());
  ASSERT_NE(appender, nullptr);
  std::vector<char> appended;
  std::string cells;
  for (int64_t row = 0; row < 3; ++row) {
    // The vector is not cleared between rows, so it must collect the three texts one after
    // another.
    appender->AppendCellText(row, appended);
    char buffer[64];
    offset_ = 0;
    Get(*accessor, row, buffer, sizeof(buffer), SQL_C_CHAR);
    cells += buffer;
  }
  EXPECT_EQ(std::string(appended.begin(), appended.end()), cells);
  // The three texts run together: 1.5, then 1e+020 with a three-digit exponent, then -0.25.
  EXPECT_EQ(cells, "1.51e+020-0.25");
}

}  // namespace
}  // namespace quorvantel::odbc

namespace quorvantel::odbc {
namespace {

// Decimals of up to 38 digits, 28 before the point and 10 after, which do not fit 64 bits. The
// Decimals helper takes 64-bit integers, so these are parsed from text and put into a builder
// directly.
TEST_F(AccessorTest, WideDecimalsAsWideText) {
  core::SqlWCharSize.store(2);
  for (const char* text : {"1234567890123456789012345678.0123456789", "-9999999999999999999999999999.9999999999",
                           ".0000000001"}) {
    SCOPED_TRACE(text);
    columnar::Decimal128Builder builder(columnar::decimal128(38, 10));
    ASSERT_TRUE(builder.Append(*columnar::Decimal128::FromString(text)).ok());
    std::shared_ptr<columnar::Array> column;
    ASSERT_TRUE(builder.Finish(&column).ok());
    offset_ = 0;
    auto accessor = CreateAccessor(column, SQL_C_WCHAR);
    uint8_t buffer[256] = {};
    EXPECT_EQ(Get(*accessor, 0, buffer, sizeof(buffer), SQL_C_WCHAR), 0);
    std::string narrowed;
    // Takes the low byte of each 2-byte unit, which comes first on a little-endian machine. That
    // is enough for digits, sign and point.
    for (int64_t i = 0; i < indicator_ / 2; ++i) narrowed += static_cast<char>(buffer[2 * i]);
    EXPECT_EQ(narrowed, text);
  }
}

}  // namespace
}  // namespace quorvantel::odbc
