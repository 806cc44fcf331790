/*
 * Tests the typed getters of a row over small one-row batches built by the two helpers below. A
 * getter checks the column index, then null, then the column type, and only then converts the
 * value. Errors carry the column number and the types in their text, which the tests compare word
 * for word.
 */
#include "result_stream/row.h"

#include <gtest/gtest.h>

#include "columnar/array/builder_binary.h"
#include "columnar/array/builder_decimal.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/util/decimal.h"

namespace quorvantel_sql_kernel::result_stream {
namespace {

using namespace columnar;

// Builds an array of one value, or of one null when the value is empty. The type reaches the
// builder only if its constructor accepts one, which timestamps and decimals need for their unit
// or scale; otherwise the argument is unused.
template <class Builder, class Value>
std::shared_ptr<Array> one(std::shared_ptr<DataType> type, std::optional<Value> value) {
  std::unique_ptr<Builder> owned;
  if constexpr (std::is_constructible_v<Builder, std::shared_ptr<DataType>>) {
    owned = std::make_unique<Builder>(type);
  } else {
    owned = std::make_unique<Builder>();
  }
  Builder& builder = *owned;
  EXPECT_TRUE((value ? builder.Append(*value) : builder.AppendNull()).ok());
  return *builder.Finish();
}

// The columns are named c0, c1 and so on. The row count is fixed at 1, so each array must hold
// exactly one value.
std::shared_ptr<RecordBatch> batch(std::vector<std::shared_ptr<Array>> columns) {
  FieldVector fields;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    fields.push_back(field(std::string("c").append(std::to_string(i)), columns[i]->type()));
  }
  return *RecordBatch::Make(schema(fields), 1, columns);
}

TEST(RowGetters, WideningAndMismatch) {
  auto b = batch({one<Int16Builder, int16_t>(int16(), -3), one<UInt8Builder, uint8_t>(uint8(), 200),
                  one<UInt32Builder, uint32_t>(uint32(), 5), one<FloatBuilder, float>(float32(), 0.1f)});
  Row row(*b, 0);
  EXPECT_EQ(row.get_i64(0).value(), -3);
  EXPECT_EQ(row.get_i16(0).value(), -3);
  EXPECT_EQ(row.get_u16(1).value(), 200);
  // 0.1f widened to double is not the double 0.1, so the expected value goes through float as
  // well.
  EXPECT_EQ(row.get_f64(3).value(), static_cast<double>(0.1f));
  // The column type decides, not the value: 5 would fit into 64 bits, but unsigned columns are
  // refused here. In the same way get_i8 refuses an Int16 column holding -3.
  auto mismatch = row.get_i64(2);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message, "column 2 type mismatch: expected Int{8,16,32,64}, got UInt32");
  EXPECT_EQ(row.get_i8(0).error().message, "column 0 type mismatch: expected Int8, got Int16");
  auto out_of_range = row.get_i64(4);
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().message, "column index 4 out of range (batch has 4 columns)");
}

TEST(RowGetters, NullBeforeTypeCheck) {
  auto b = batch({one<Int32Builder, int32_t>(int32(), std::nullopt)});
  Row row(*b, 0);
  // A text getter on an integer column would be a mismatch, but null is answered first, as a
  // success without a value.
  auto value = row.get_str(0);
  ASSERT_TRUE(value);
  EXPECT_FALSE(value->has_value());
}

TEST(RowGetters, TextBytesDatesTimesDecimals) {
  StringBuilder text;
  ASSERT_TRUE(text.Append("héllo").ok());
  BinaryBuilder bytes;
  ASSERT_TRUE(bytes.Append(std::string_view("\x01\x02", 2)).ok());
  auto b = batch({*text.Finish(), *bytes.Finish(), one<Date64Builder, int64_t>(date64(), -1),
                  one<TimestampBuilder, int64_t>(timestamp(TimeUnit::MICRO, "UTC"), 1),
                  one<TimestampBuilder, int64_t>(timestamp(TimeUnit::SECOND), -1),
                  one<Decimal128Builder, Decimal128>(decimal128(10, 2), Decimal128(-5)),
                  one<Decimal128Builder, Decimal128>(decimal128(10, 2), Decimal128(12345)),
                  one<Decimal128Builder, Decimal128>(decimal128(5, 0), Decimal128(42)),
                  one<Decimal128Builder, Decimal128>(decimal128(5, -2), Decimal128(123)),
                  one<Decimal128Builder, Decimal128>(decimal128(4, 3), Decimal128(5))});
  Row row(*b, 0);
  EXPECT_EQ(row.get_str(0).value(), "héllo");
  EXPECT_EQ(row.get_bytes(1).value()->size(), 2u);
  // One millisecond before the epoch belongs to the day before, so the division must round down;
  // rounding toward zero would give 1970-01-01.
  EXPECT_EQ(row.get_date(2).value(), (statement::CivilDate{1969, 12, 31}));
  // The last field is in nanoseconds: 1 microsecond becomes 1000.
  EXPECT_EQ(row.get_timestamp(3).value(), (statement::CivilDateTime{{1970, 1, 1}, 0, 0, 0, 1000}));
  EXPECT_EQ(row.get_timestamp(4).value(), (statement::CivilDateTime{{1969, 12, 31}, 23, 59, 59, 0}));
  // The stored integer is shifted by the scale: -5 at scale 2 needs padding zeros and keeps its
  // sign, giving -0.05.
  EXPECT_EQ(row.get_decimal(5).value(), "-0.05");
  EXPECT_EQ(row.get_decimal(6).value(), "123.45");
  EXPECT_EQ(row.get_decimal(7).value(), "42");
  // A negative scale multiplies: 123 at scale -2 is 123 * 100 = 12300.
  EXPECT_EQ(row.get_decimal(8).value(), "12300");
  EXPECT_EQ(row.get_decimal(9).value(), "0.005");
  EXPECT_EQ(row.get_str(2).error().message, "column 2 type mismatch: expected Utf8/LargeUtf8, got Date64");
  EXPECT_EQ(row.get_interval(0).value(), "héllo");
}

}  // namespace
}  // namespace quorvantel_sql_kernel::result_stream
