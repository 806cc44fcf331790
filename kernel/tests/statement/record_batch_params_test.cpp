/*
 * Checks how a single-row record batch becomes a list of statement parameters: each column gives
 * one, with a 1-based position, a SQL type name and the value as text, or no value for a null.
 * Small helpers build arrays of length one and join them into a batch, which the caller's holder
 * keeps alive. One test runs a table of single-column batches; the others cover numbering across
 * columns and the batches that are refused.
 */
#include "statement/params/record_batch_params.h"

#include <gtest/gtest.h>

#include "columnar/array/builder_binary.h"
#include "columnar/array/builder_decimal.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/util/decimal.h"

namespace quorvantel_sql_kernel::statement::params {
namespace {

using namespace columnar;
using types::sea::StatementParameter;

// Builds an array of exactly one slot. An empty optional still appends a null, so the array has
// length one and passes the single-row check.
template <class Builder, class Value>
std::shared_ptr<Array> one(std::shared_ptr<DataType> type, std::optional<Value> value) {
  std::unique_ptr<Builder> owned;
  // A builder that can take a type is given it, since a timestamp's unit or a decimal's scale is
  // known only from there. The branch has to be chosen at compile time, because a builder without
  // such a constructor would not compile in the other one.
  if constexpr (std::is_constructible_v<Builder, std::shared_ptr<DataType>>) {
    owned = std::make_unique<Builder>(type);
  } else {
    owned = std::make_unique<Builder>();
  }
  Builder& builder = *owned;
  // Tests whether a value is present, not the value itself: an optional holding false is still
  // appended as false.
  if (value) {
    EXPECT_TRUE(builder.Append(*value).ok());
  } else {
    EXPECT_TRUE(builder.AppendNull().ok());
  }
  return *builder.Finish();
}

std::shared_ptr<Array> text(std::optional<std::string> value) {
  StringBuilder builder;
  EXPECT_TRUE((value ? builder.Append(*value) : builder.AppendNull()).ok());
  return *builder.Finish();
}

// The returned reference points into the batch owned by holder, so holder must outlive its use,
// and passing the same holder again releases the earlier batch. The row count comes from the first
// column, so the columns must have equal lengths.
RecordBatch& batch_of(std::vector<std::shared_ptr<Array>> columns, std::shared_ptr<RecordBatch>& holder) {
  FieldVector fields;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    fields.push_back(field(std::string("c").append(std::to_string(i)), columns[i]->type()));
  }
  const int64_t rows = columns.empty() ? 1 : columns[0]->length();
  holder = *RecordBatch::Make(schema(fields), rows, columns);
  return *holder;
}

// One column with the SQL type name and text expected for it; an empty value stands for an
// expected null.
struct Case {
  const char* name;
  std::shared_ptr<Array> column;
  const char* type;
  std::optional<std::string> value;
};

TEST(RecordBatchToParameters, ValueTexts) {
  BinaryBuilder binary;
  // The length is given explicitly, so the bytes are taken by count. Each byte becomes two
  // lowercase hex digits with its leading zero kept: 0aff.
  ASSERT_TRUE(binary.Append(std::string_view("\x0a\xff", 2)).ok());
  // The less obvious rows: uint8 goes to SMALLINT because 200 exceeds TINYINT's maximum of 127.
  // Floats print their shortest text without an exponent. Half-float 0x3e00 has exponent 15 less
  // bias 15 and fraction 512/1024, hence 1.5. A time zone does not shift the printed UTC time. For
  // date64, -1 ms belongs to the day before the epoch, so division must round down, not toward
  // zero. Decimal -5 at scale 2 is -0.05, and 123 at scale -2 is 12300.
  const Case cases[] = {
      {"int32", one<Int32Builder, int32_t>(int32(), 7), "INT", "7"},
      {"utf8", text("x"), "STRING", "x"},
      {"bool null", one<BooleanBuilder, bool>(boolean(), std::nullopt), "BOOLEAN", std::nullopt},
      {"bool", one<BooleanBuilder, bool>(boolean(), false), "BOOLEAN", "false"},
      {"uint64 max", one<UInt64Builder, uint64_t>(uint64(), UINT64_MAX), "BIGINT", "18446744073709551615"},
      {"uint8", one<UInt8Builder, uint8_t>(uint8(), 200), "SMALLINT", "200"},
      {"float64 0.1", one<DoubleBuilder, double>(float64(), 0.1), "DOUBLE", "0.1"},
      {"float32 0.1", one<FloatBuilder, float>(float32(), 0.1f), "FLOAT", "0.1"},
      {"float64 100", one<DoubleBuilder, double>(float64(), 100), "DOUBLE", "100"},
      {"float64 1e-7", one<DoubleBuilder, double>(float64(), 1e-7), "DOUBLE", "0.0000001"},
      {"float16 1.5", one<HalfFloatBuilder, uint16_t>(float16(), 0x3e00), "FLOAT", "1.5"},
      {"timestamp ms tz", one<TimestampBuilder, int64_t>(timestamp(TimeUnit::MILLI, "America/New_York"), 1), "TIMESTAMP",
       "1970-01-01T00:00:00.001"},
      {"timestamp ns", one<TimestampBuilder, int64_t>(timestamp(TimeUnit::NANO), 1500), "TIMESTAMP",
       "1970-01-01T00:00:00.000001500"},
      {"timestamp s", one<TimestampBuilder, int64_t>(timestamp(TimeUnit::SECOND), 0), "TIMESTAMP", "1970-01-01T00:00:00"},
      {"timestamp -1 s", one<TimestampBuilder, int64_t>(timestamp(TimeUnit::SECOND), -1), "TIMESTAMP",
       "1969-12-31T23:59:59"},
      {"timestamp out of range", one<TimestampBuilder, int64_t>(timestamp(TimeUnit::SECOND), INT64_MAX), "TIMESTAMP",
       "1970-01-01T00:00:00"},
      {"date32 -1", one<Date32Builder, int32_t>(date32(), -1), "DATE", "1969-12-31"},
      {"date32 out of range", one<Date32Builder, int32_t>(date32(), INT32_MIN), "DATE", "-262143-01-01"},
      {"date64", one<Date64Builder, int64_t>(date64(), 86399999), "DATE", "1970-01-01"},
      {"date64 -1 ms", one<Date64Builder, int64_t>(date64(), -1), "DATE", "1969-12-31"},
      {"decimal -5", one<Decimal128Builder, Decimal128>(decimal128(10, 2), Decimal128(-5)), "DECIMAL(10,2)", "-0.05"},
      {"decimal 12", one<Decimal128Builder, Decimal128>(decimal128(5, 0), Decimal128(12)), "DECIMAL(5,0)", "12"},
      {"decimal negative scale", one<Decimal128Builder, Decimal128>(decimal128(5, -2), Decimal128(123)),
       "DECIMAL(5,-2)", "12300"},
      {"binary", *binary.Finish(), "BINARY", "0aff"},
      {"utf8 view null", *MakeArrayOfNull(utf8_view(), 1), "STRING", std::nullopt},
  };
  for (const Case& c : cases) {
    std::shared_ptr<RecordBatch> holder;
    auto params = record_batch_to_sea_parameters(batch_of({c.column}, holder));
    ASSERT_TRUE(params) << c.name << ": " << params.error().to_string();
    // Must hold before element 0 is read below, hence an assertion that ends the test.
    ASSERT_EQ(params->size(), 1u) << c.name;
    EXPECT_EQ((*params)[0], (StatementParameter{std::nullopt, 1, c.type, c.value})) << c.name;
  }
}

TEST(RecordBatchToParameters, OrdinalsFollowColumns) {
  std::shared_ptr<RecordBatch> holder;
  auto params = record_batch_to_sea_parameters(batch_of(
      {one<Int32Builder, int32_t>(int32(), 7), text("x"), one<BooleanBuilder, bool>(boolean(), std::nullopt)}, holder));
  ASSERT_TRUE(params);
  ASSERT_EQ(params->size(), 3u);
  // The null column still takes its place, so index 2 has ordinal 3.
  EXPECT_EQ((*params)[2].ordinal, 3);
  EXPECT_EQ((*params)[1].type, "STRING");
}

TEST(RecordBatchToParameters, Refusals) {
  std::shared_ptr<RecordBatch> holder;
  Int32Builder two;
  ASSERT_TRUE(two.Append(1).ok());
  ASSERT_TRUE(two.Append(2).ok());
  auto rows = record_batch_to_sea_parameters(batch_of({*two.Finish()}, holder));
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message, "bind() expects a single-row RecordBatch, got 2 rows");

  Int32Builder none;
  auto empty = record_batch_to_sea_parameters(**RecordBatch::Make(schema({field("a", int32())}), 0, ArrayVector{*none.Finish()}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "bind() expects a single-row RecordBatch, got 0 rows");

  // A column of the null type is refused even though nulls in typed columns are accepted, as the
  // utf8 view row in the value table shows.
  auto nulls = record_batch_to_sea_parameters(batch_of({*MakeArrayOfNull(null(), 1)}, holder));
  ASSERT_FALSE(nulls);
  EXPECT_EQ(nulls.error().message, "Unsupported Arrow type for parameter binding: Null");

  // The first column is fine on its own; one column of a refused type fails the whole batch.
  auto time = record_batch_to_sea_parameters(
      batch_of({text("ok"), one<Time64Builder, int64_t>(time64(TimeUnit::MICRO), 5)}, holder));
  ASSERT_FALSE(time);
  EXPECT_TRUE(time.error().message.starts_with("Unsupported Arrow type for parameter binding: Time64"))
      << time.error().message;

  // The row count is declared as 1, so the single-row check passes and the result is an empty
  // list, not an error.
  auto no_columns = record_batch_to_sea_parameters(**RecordBatch::Make(schema({}), 1, ArrayVector{}));
  ASSERT_TRUE(no_columns);
  EXPECT_TRUE(no_columns->empty());
}

}  // namespace
}  // namespace quorvantel_sql_kernel::statement::params
