// SQL_C_NUMERIC: the binding's precision and scale, truncation with 01S07, overflow 22003, HY104.
#include <cmath>
#include <cstring>

#include "columnar/array/builder_primitive.h"
#include "exttypes_fixture.h"

namespace quorvantel::odbc {
namespace {

using exttypes_fixture::ExpectDriverError;

// One converted cell as the tests see it: the structure, its indicator and its row status.
// ReadNumeric fills all three from parallel arrays. The status default of 99 is neither of the
// values the tests expect, 0 and 6.
struct NumericCell {
  SQL_NUMERIC_STRUCT value{};
  int64_t indicator = 0;
  uint16_t status = 99;
};

// Reads `rows` cells starting at row 0 with the given binding precision and scale.
std::vector<NumericCell> ReadNumeric(const std::shared_ptr<columnar::Array>& column, int32_t precision, int32_t scale,
                                     core::Diagnostics& diagnostics, int64_t rows = 1) {
  // The literal 19 used as buffer length and expected cell length in these tests is this
  // structure's size, so a different packing stops the build here.
  static_assert(sizeof(SQL_NUMERIC_STRUCT) == 19);
  auto accessor = CreateAccessor(column, SQL_C_NUMERIC);
  std::vector<SQL_NUMERIC_STRUCT> values(static_cast<size_t>(rows));
  std::vector<int64_t> indicators(static_cast<size_t>(rows));
  // Statuses start at 99 so that a row the accessor leaves untouched cannot pass for a 0.
  std::vector<uint16_t> statuses(static_cast<size_t>(rows), 99);
  core::ColumnBinding binding{values.data(), indicators.data(), 19, core::CDataType_NUMERIC, precision, scale};
  int64_t offset = 0;
  // The binding hands over 19 bytes per cell, and the accessor must report the same length. Values
  // therefore sit back to back and values[i] is row i.
  EXPECT_EQ(accessor->GetCellLength(&binding), 19u);
  accessor->GetColumnarData(&binding, 0, rows, offset, false, diagnostics, statuses.data());
  std::vector<NumericCell> cells(static_cast<size_t>(rows));
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = {values[i], indicators[i], statuses[i]};
  return cells;
}

// Joins the 16 bytes of val into one integer. They are stored least significant first, so the loop
// runs from byte 15 down: 12345 is 0x3039, held as val[0] = 0x39 and val[1] = 0x30, and the last
// two steps give 0x30 << 8 | 0x39. The sign is kept apart in the structure and is not applied
// here.
unsigned __int128 Magnitude(const SQL_NUMERIC_STRUCT& value) {
  unsigned __int128 magnitude = 0;
  for (int i = 15; i >= 0; --i) magnitude = (magnitude << 8) | value.val[i];
  return magnitude;
}

// Builds a decimal128 column from JSON. Values are quoted strings, so their digits do not pass
// through a double.
std::shared_ptr<columnar::Array> Decimal(int precision, int scale, const std::string& json) {
  return columnar::testing::ArrayFromJSON(columnar::decimal128(precision, scale), json);
}

TEST(NumericTest, RescalesToTheBindingAndWarnsOnLostDigits) {
  struct Case {
    const char* value;
    int column_scale;
    int32_t precision;
    int32_t scale;
    int sign;
    uint64_t magnitude;
    int out_scale;
    bool truncated;
  };
  // The magnitude is the unscaled integer at the output scale. 123.45 is held as 12345 at scale 2;
  // going to scale 0 divides by 100, leaving 123 and a remainder of 45, which brings the warning.
  // Raising -12.5 from scale 1 to 3 multiplies 125 by 100. Sign is 1 for positive and zero, 0 for
  // negative.
  const Case cases[] = {
      {"123.45", 2, 10, 2, 1, 12345, 2, false},  // SQLGetData with the column's own precision and scale
      {"123.45", 2, 38, 0, 1, 123, 0, true},     // SQLBindCol defaults: digits cut, warned
      {"100.00", 2, 38, 0, 1, 100, 0, false},    // only zeros dropped: exact, no warning
      {"-0.5", 1, 38, 0, 1, 0, 0, true},         // truncated to zero: sign is positive
      {"-12.5", 1, 38, 3, 0, 12500, 3, false},   // raised scale
      {"7", 0, 0, 0, 1, 7, 0, false},            // precision 0 means 38
      {"7", 0, 40, 0, 1, 7, 0, false},           // and so does 40
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Fresh diagnostics for each case, so the warning count below belongs to this one cell.
    auto diagnostics = exttypes_fixture::MakeDiagnostics();
    auto cell = ReadNumeric(Decimal(10, c.column_scale, std::string("[\"") + c.value + "\"]"), c.precision, c.scale,
                            diagnostics)[0];
    EXPECT_EQ(cell.value.precision, 10);  // the column's precision, not the binding's
    EXPECT_EQ(cell.value.scale, c.out_scale);
    EXPECT_EQ(cell.value.sign, c.sign);
    EXPECT_EQ(Magnitude(cell.value), c.magnitude);
    EXPECT_EQ(cell.indicator, 19);
    EXPECT_EQ(cell.status, c.truncated ? 6 : 0);
    // This is an assertion rather than an expectation because the block below reads record 0,
    // which must exist.
    ASSERT_EQ(diagnostics.GetWarningCount(), c.truncated ? 1u : 0u);
    if (c.truncated) {
      EXPECT_EQ(diagnostics.GetSqlState(0), "01S07");
      EXPECT_EQ(diagnostics.GetNativeError(0), 400);
    }
  }
}

TEST(NumericTest, IntegersAreCastAndNullsNeedAnIndicator) {
  auto diagnostics = exttypes_fixture::MakeDiagnostics();
  auto column = columnar::testing::ArrayFromJSON(columnar::int64(), "[-7, null]");
  auto cells = ReadNumeric(column, 38, 0, diagnostics, 2);
  EXPECT_EQ(cells[0].value.precision, 38);
  EXPECT_EQ(cells[0].value.sign, 0);
  EXPECT_EQ(Magnitude(cells[0].value), 7u);
  // A null row is reported through the indicator alone; its status stays 0, as for a row converted
  // without loss.
  EXPECT_EQ(cells[1].indicator, SQL_NULL_DATA);
  EXPECT_EQ(cells[1].status, 0);

  auto accessor = CreateAccessor(column, SQL_C_NUMERIC);
  SQL_NUMERIC_STRUCT values[2];
  // The same column again, now without an indicator array. Row 1 is null and has nowhere to report
  // it, so the read fails with 22002.
  core::ColumnBinding binding{values, nullptr, 19, core::CDataType_NUMERIC, 38, 0};
  int64_t offset = 0;
  ExpectDriverError([&] { accessor->GetColumnarData(&binding, 0, 2, offset, false, diagnostics, nullptr); },
                    "22002", "Indicator variable required but not supplied");

  // The lambda just creates the accessor: an unsupported pair of types is refused there, before
  // any binding exists.
  ExpectDriverError([&] { CreateAccessor(columnar::testing::ArrayFromJSON(columnar::utf8(), "[\"x\"]"), SQL_C_NUMERIC); },
                    "07006", "Unsupported conversion from string to SQL_C_NUMERIC");
}

TEST(NumericTest, FloatingPointConvertsAtTheBindingsScale) {
  struct Case {
    double value;
    int32_t precision;
    int32_t scale;
    int sign;
    // 128 bits wide because 1e20 is larger than a uint64_t can hold, about 1.8e19. For the same
    // reason its table entry is written as a product, 1e17 times 1000.
    unsigned __int128 magnitude;
    bool truncated;
  };
  // The value is the shortest decimal that reads back as the double: 0.1 is exact at scale 2.
  const Case cases[] = {
      {2.5, 10, 2, 1, 250, false},
      {2.5, 38, 0, 1, 2, true},
      {-2.5, 38, 0, 0, 2, true},
      {0.1, 10, 2, 1, 10, false},
      {123.456, 10, 2, 1, 12345, true},
      {1e-300, 38, 4, 1, 0, true},
      {0.0, 5, 2, 1, 0, false},
      {1e20, 0, 0, 1, static_cast<unsigned __int128>(100000000000000000ull) * 1000, false},
  };
  for (const auto& c : cases) {
    // std::to_string prints six decimals, so 1e-300 and 0.0 both appear as 0.000000. The precision
    // and scale in the trace tell them apart.
    SCOPED_TRACE(std::to_string(c.value) + " at " + std::to_string(c.precision) + "," + std::to_string(c.scale));
    columnar::NumericBuilder<columnar::DoubleType> builder;
    ASSERT_TRUE(builder.Append(c.value).ok());
    std::shared_ptr<columnar::Array> column;
    ASSERT_TRUE(builder.Finish(&column).ok());
    auto diagnostics = exttypes_fixture::MakeDiagnostics();
    auto cell = ReadNumeric(column, c.precision, c.scale, diagnostics)[0];
    EXPECT_EQ(cell.value.precision, 15);  // a DOUBLE column's precision
    EXPECT_EQ(cell.value.scale, c.scale);
    // Digits are cut toward zero, not rounded: -2.5 at scale 0 keeps sign 0 and magnitude 2, and
    // 123.456 at scale 2 gives 12345, not 12346. When nothing is left, as with 1e-300, the sign is
    // 1.
    EXPECT_EQ(cell.value.sign, c.sign);
    EXPECT_TRUE(Magnitude(cell.value) == c.magnitude);
    EXPECT_EQ(cell.status, c.truncated ? 6 : 0);
    EXPECT_EQ(diagnostics.GetWarningCount(), c.truncated ? 1u : 0u);
  }
  // Values beyond the binding's precision, beyond 38 digits, or no number at all.
  for (double value : {123456.0, 1e39, std::nan(""), -HUGE_VAL}) {
    SCOPED_TRACE(value);
    // The builder takes the double itself, so NaN and minus infinity enter the column without
    // needing a JSON spelling.
    columnar::NumericBuilder<columnar::DoubleType> builder;
    ASSERT_TRUE(builder.Append(value).ok());
    std::shared_ptr<columnar::Array> column;
    ASSERT_TRUE(builder.Finish(&column).ok());
    auto diagnostics = exttypes_fixture::MakeDiagnostics();
    // Precision 5 at scale 0 admits up to 99999. 123456 has six digits and 1e39 has 40, while NaN
    // and infinity have no digits to store.
    ExpectDriverError([&] { ReadNumeric(column, 5, 0, diagnostics); }, "22003", "");
  }
  // A float reads as its own shortest text, not as the double nearest it.
  auto diagnostics = exttypes_fixture::MakeDiagnostics();
  auto single = ReadNumeric(columnar::testing::ArrayFromJSON(columnar::float32(), "[0.1]"), 10, 3, diagnostics)[0];
  EXPECT_TRUE(Magnitude(single.value) == 100u);
  EXPECT_EQ(single.value.precision, 7);
  // This count is what separates the two readings. Widened to double, the float is about
  // 0.1000000015, which at scale 3 would also give 100 but with digits lost, and so a warning.
  EXPECT_EQ(diagnostics.GetWarningCount(), 0u);
}

TEST(NumericTest, OverflowAndBadScalesAreErrors) {
  auto diagnostics = exttypes_fixture::MakeDiagnostics();
  ExpectDriverError([&] { ReadNumeric(Decimal(10, 0, "[\"123456\"]"), 5, 0, diagnostics); }, "22003",
                    "Decimal value does not fit in precision 5");
  const std::string digits37 = "1234567890123456789012345678901234567";
  // The value has 35 digits before the point and 2 after, 37 in all, which fits the column. Scale
  // 4 multiplies it by 100 and makes 39 digits. That number, about 1.23e38, would still fit in a
  // signed 128-bit integer, so the limit at work is 38 digits, not the width of the storage. The
  // message names the scale because rescaling is the step that fails.
  ExpectDriverError([&] { ReadNumeric(Decimal(38, 2, "[\"" + digits37.substr(0, 35) + ".12\"]"), 38, 4, diagnostics); },
                    "22003", "Decimal value does not fit at scale 4");
  for (int32_t scale : {-1, 39}) {
    // Refused before any row is read, even for zero cells.
    auto accessor = CreateAccessor(Decimal(10, 2, "[\"1.00\"]"), SQL_C_NUMERIC);
    // Null buffers are enough here, since the scale check comes before any use of them. -1 and 39
    // are the nearest values outside 0..38.
    core::ColumnBinding binding{nullptr, nullptr, 19, core::CDataType_NUMERIC, 38, scale};
    int64_t offset = 0;
    ExpectDriverError([&] { accessor->GetColumnarData(&binding, 0, 0, offset, false, diagnostics, nullptr); }, "HY104",
                      "Scale " + std::to_string(scale) + " is outside the range representable as SQL_C_NUMERIC (0..38)");
  }
  // A wide decimal with 40 digits names the effective precision.
  auto wide = columnar::testing::ArrayFromJSON(columnar::decimal256(40, 0),
                                               "[\"1234567890123456789012345678901234567890\"]");
  ExpectDriverError([&] { ReadNumeric(wide, 12, 0, diagnostics); }, "22003", "Decimal value does not fit in precision 12");
  // The type allows 40 digits but this value has three, so a wide column converts as long as the
  // value itself fits. The reported precision is 38, not the column's 40.
  auto narrow_wide = columnar::testing::ArrayFromJSON(columnar::decimal256(40, 1), "[\"-12.5\"]");
  auto cell = ReadNumeric(narrow_wide, 38, 1, diagnostics)[0];
  EXPECT_EQ(cell.value.precision, 38);
  EXPECT_EQ(cell.value.sign, 0);
  EXPECT_EQ(Magnitude(cell.value), 125u);
}

TEST(NumericTest, ScaleDropsOf39OrMoreGiveZeroWithAWarning) {
  auto diagnostics = exttypes_fixture::MakeDiagnostics();
  // decimal256 allows scales beyond 38.
  const std::string tiny = "0." + std::string(39, '0') + "1";
  // Both strings have 40 decimals, matching the column's scale, so the unscaled values are 1 and
  // -25. Reading them at scale 0 divides by 10 to the 40th, a power with more digits than a
  // 38-digit decimal can hold. The result must be zero with a remainder, not an error.
  const std::string negative = "-0." + std::string(38, '0') + "25";
  auto column =
      columnar::testing::ArrayFromJSON(columnar::decimal256(76, 40), "[\"" + tiny + "\", \"" + negative + "\"]");
  auto cells = ReadNumeric(column, 38, 0, diagnostics, 2);
  for (const auto& cell : cells) {
    EXPECT_EQ(Magnitude(cell.value), 0u);
    EXPECT_EQ(cell.status, 6);
  }
  // Warnings are counted per row: two truncated cells leave two records in the shared diagnostics.
  EXPECT_EQ(diagnostics.GetWarningCount(), 2u);
}

}  // namespace
}  // namespace quorvantel::odbc
