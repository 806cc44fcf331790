#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "columnar/testing/gtest_util.h"
#include "columnar/util/key_value_metadata.h"
#include "reader/post_processor/json/json_value.h"
#include "reader/post_processor/json/temporal_text.h"

namespace json = quorvantel_sql_kernel::reader::post_processor::json;

namespace {

std::string float_text(double value) {
  std::string out;
  json::write_json_float(value, out);
  return out;
}

std::string value_text(const std::shared_ptr<columnar::DataType>& type, const std::string& values, int64_t row,
                       std::shared_ptr<const columnar::KeyValueMetadata> metadata = nullptr) {
  auto array = columnar::testing::ArrayFromJSON(type, values);
  std::string out;
  auto status = json::write_json_value(*array, row, *columnar::field("v", type, true, metadata), out);
  EXPECT_TRUE(status.has_value());
  return out;
}

TEST(JsonFloat, LayoutsFollowTheExponent) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},        {-1.5, "-1.5"},     {123.45, "123.45"},       {0.001, "0.001"},
      {0.0001, "1.0E-4"},  {1e6, "1000000.0"}, {9999999.0, "9999999.0"}, {1e7, "1.0E7"},
      {12345678.9, "1.23456789E7"}, {-2.5e-10, "-2.5E-10"}, {5e-324, "5.0E-324"},
      {static_cast<double>(0.1f), "0.10000000149011612"}, {0.0, "0.0"}, {-0.0, "-0.0"},
      {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(float_text(value), text) << value;
}

TEST(JsonDecimal, KeepsEveryDigit) {
  EXPECT_EQ(json::format_decimal128(columnar::Decimal128(12345), 2), "123.45");
  EXPECT_EQ(json::format_decimal128(columnar::Decimal128(-5), 2), "-0.05");
  EXPECT_EQ(json::format_decimal128(columnar::Decimal128(0), 2), "0.00");
  EXPECT_EQ(json::format_decimal128(columnar::Decimal128(5), 3), "0.005");
  EXPECT_EQ(json::format_decimal128(columnar::Decimal128(42), -2), "4200");
  EXPECT_EQ(json::format_decimal256(columnar::Decimal256(columnar::Decimal128(-12345)), 2), "-123.45");
  EXPECT_EQ(value_text(columnar::decimal128(38, 10), R"(["1234567890123456789.0123456789"])", 0),
            "1234567890123456789.0123456789");
}

TEST(JsonValue, ContainersAndScalars) {
  EXPECT_EQ(value_text(columnar::list(columnar::int32()), "[[1,null,3],[]]", 0), "[1,null,3]");
  EXPECT_EQ(value_text(columnar::list(columnar::int32()), "[[1,null,3],[]]", 1), "[]");
  auto st = columnar::struct_({columnar::field("a", columnar::int32()), columnar::field("b", columnar::utf8())});
  EXPECT_EQ(value_text(st, R"([{"a":1,"b":null}])", 0), R"({"a":1,"b":null})");
  EXPECT_EQ(value_text(columnar::map(columnar::utf8(), columnar::int64()), R"([[["x",1],["y",null]]])", 0),
            R"({"x":1,"y":null})");
  EXPECT_EQ(value_text(columnar::map(columnar::int32(), columnar::utf8()), R"([[[1,"a"]]])", 0), R"({"1":"a"})");
  EXPECT_EQ(value_text(columnar::map(columnar::float64(), columnar::int32()), R"([[["NaN",1],["Inf",2]]])", 0),
            R"({"NaN":1,"Infinity":2})");
  EXPECT_EQ(value_text(columnar::binary(), R"(["\u0000\u00ff"])", 0).size() > 0, true);
  EXPECT_EQ(value_text(columnar::utf8(), R"(["a\"\u001f/"])", 0), "\"a\\\"\\u001f/\"");
  auto variant = columnar::key_value_metadata({"quorvantel.type_name"}, {"VARIANT"});
  EXPECT_EQ(value_text(columnar::utf8(), R"(["{\"k\":1}"])", 0, variant), R"({"k":1})");
  EXPECT_EQ(value_text(columnar::utf8(), R"(["{\"k\":1}"])", 0), R"("{\"k\":1}")");
  EXPECT_EQ(value_text(columnar::timestamp(columnar::TimeUnit::MILLI), "[-1]", 0), R"("1969-12-31 23:59:59.999")");
  EXPECT_EQ(value_text(columnar::timestamp(columnar::TimeUnit::MICRO, "UTC"), "[500000]", 0),
            R"("1970-01-01 00:00:00.500")");
  EXPECT_EQ(value_text(columnar::date32(), "[0]", 0), R"("1970-01-01")");
}

TEST(JsonValue, UnsupportedTypeFailsTheValue) {
  auto st = columnar::struct_({columnar::field("t", columnar::time64(columnar::TimeUnit::MICRO))});
  EXPECT_EQ(value_text(st, R"([{"t":null}])", 0), R"({"t":null})");
  auto array = columnar::testing::ArrayFromJSON(st, R"([{"t":5}])");
  std::string out;
  auto status = json::write_json_value(*array, 0, *columnar::field("v", st), out);
  ASSERT_FALSE(status.has_value());
  EXPECT_NE(status.error().message.find("JSON stringification not implemented for Arrow type"), std::string::npos);
}

TEST(IntervalText, DurationsAndIntervals) {
  EXPECT_EQ(json::day_time_text(static_cast<__int128>(93784) * 1'000'000'000), "1 02:03:04.000000000");
  EXPECT_EQ(json::day_time_text(-1'500'000'000), "-0 00:00:01.500000000");
  EXPECT_EQ(json::day_time_text(1), "0 00:00:00.000000001");
  EXPECT_EQ(json::year_month_text(14), "1-2");
  EXPECT_EQ(json::year_month_text(-14), "-1-2");
  EXPECT_EQ(json::year_month_text(0), "0-0");
  auto duration = columnar::testing::ArrayFromJSON(columnar::duration(columnar::TimeUnit::MILLI), "[-1500]");
  EXPECT_EQ(*json::format_duration(*duration, 0), "-0 00:00:01.500000000");
  auto not_duration = columnar::testing::ArrayFromJSON(columnar::int32(), "[1]");
  EXPECT_FALSE(json::format_duration(*not_duration, 0).has_value());
}

}  // namespace
