/*
 * Parses JSON literals into arrays and a record batch, then reads them back through typed
 * accessors to pin how nulls, quoted numbers, nested rows and bad input are treated.
 */
#include "columnar/testing/gtest_util.h"

namespace columnar {
namespace {

using testing::ArrayFromJSON;
using testing::RecordBatchFromJSON;

TEST(ColumnarTestingUtil, ArraysFromJson) {
  // A double cannot hold 2^63 - 1 exactly, so the quoted form must be parsed as an integer.
  auto ints = ArrayFromJSON(int64(), R"([1, null, "9223372036854775807"])");
  ASSERT_NE(ints, nullptr);
  EXPECT_EQ(static_cast<const Int64Array&>(*ints).Value(2), INT64_MAX);
  EXPECT_TRUE(ints->IsNull(1));

  // At scale 2, "1.5" is stored as 150 and therefore prints as 1.50.
  auto decimals = ArrayFromJSON(decimal128(10, 2), R"(["1.5", "-0.05", null])");
  EXPECT_EQ(static_cast<const Decimal128Array&>(*decimals).FormatValue(0), "1.50");
  EXPECT_EQ(static_cast<const Decimal128Array&>(*decimals).FormatValue(1), "-0.05");

  auto doubles = ArrayFromJSON(float64(), R"([1.5, "NaN", "-Inf"])");
  EXPECT_TRUE(std::isnan(static_cast<const DoubleArray&>(*doubles).Value(1)));

  // A struct row may be an object or a positional list: [2, null] means a=2, b=null.
  auto nested = ArrayFromJSON(list(struct_({field("a", int32()), field("b", utf8())})),
                              R"([[{"a": 1, "b": "x"}, [2, null]], null, []])");
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->length(), 3);
  EXPECT_EQ(static_cast<const ListArray&>(*nested).value_length(0), 2);

  // The null row adds no entries, so two keys remain.
  auto maps = ArrayFromJSON(map(utf8(), int32()), R"([[["k", 1], ["l", null]], null])");
  ASSERT_NE(maps, nullptr);
  EXPECT_EQ(static_cast<const MapArray&>(*maps).keys()->length(), 2);

  EXPECT_FALSE(testing::ArrayFromJSONString(int32(), R"(["x"])").ok());
  EXPECT_FALSE(testing::ArrayFromJSONString(int32(), "not json").ok());

  // The key missing from the second row becomes a null in b.
  auto batch = RecordBatchFromJSON(schema({field("a", int32()), field("b", utf8())}), R"([[1, "x"], {"a": 2}])");
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->num_rows(), 2);
  EXPECT_TRUE(batch->column(1)->IsNull(1));
  ASSERT_OK_AND_ASSIGN(auto scalar, batch->column(0)->GetScalar(1));
  EXPECT_EQ(scalar->ToString(), "2");
  ASSERT_RAISES(IndexError, batch->column(0)->GetScalar(5));
  testing::AssertArraysEqual(*ArrayFromJSON(int32(), "[1, 2]"), *batch->column(0));
}

}  // namespace
}  // namespace columnar
