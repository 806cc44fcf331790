/*
 * Checks the JSON text that the post-processor writes for columnar values, one value at a time.
 * The helpers build a small array from JSON input, pass one row with a field to write_json_value,
 * and hand back the appended text or the error message. The tests go from number layouts through
 * scalars, containers and map keys to intervals and failures. Field metadata is an input as well
 * as the type, because a VARIANT tag changes how a string is written. The expected strings are
 * exact, so a change in digits, quoting or escaping shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "columnar/array/array_nested.h"
#include "columnar/array/builder_binary.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/testing/gtest_util.h"
#include "columnar/util/key_value_metadata.h"
#include "reader/post_processor/json/json_value.h"
#include "reader/post_processor/json/temporal_text.h"

namespace json = quorvantel_sql_kernel::reader::post_processor::json;
namespace kernel_error = quorvantel_sql_kernel::kernel_error;

namespace {

// The writer appends to the string it is given, so starting from an empty one makes the result
// exactly the text of this one number.
std::string float_text(double value) {
  std::string out;
  json::write_json_float(value, out);
  return out;
}

// Builds the array from JSON text and writes the chosen row through a nullable field named "v".
// The metadata goes on that field, not on the array, since the writer reads the type tag from
// there. A failed write is recorded with EXPECT only, so the caller still gets whatever text was
// produced and its own comparison runs too.
std::string value_text(const std::shared_ptr<columnar::DataType>& type, const std::string& values, int64_t row,
                       std::shared_ptr<const columnar::KeyValueMetadata> metadata = nullptr) {
  auto array = columnar::testing::ArrayFromJSON(type, values);
  std::string out;
  auto status = json::write_json_value(*array, row, *columnar::field("v", type, true, metadata), out);
  EXPECT_TRUE(status.has_value());
  return out;
}

// Pins where the layout switches: 0.001 and 9999999.0 are still plain, while 0.0001 and 1e7 take
// the exponent form. Both layouts keep at least one digit after the point, as in "1.0" and
// "1.0E7".
TEST(JsonFloat, LayoutsFollowTheExponent) {
  // A float widened to double prints the digits of the double, so 0.1f gives 0.10000000149011612
  // and not 0.1. The sign of negative zero is kept. NaN and both infinities become null because
  // JSON has no number for them.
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
  // The unscaled integer has its point moved left by the scale: 12345 with scale 2 is 123.45. When
  // there are fewer digits than the scale needs, zeros are filled in, so -5 with scale 2 is -0.05.
  EXPECT_EQ(json::format_decimal128(columnar::Decimal128(12345), 2), "123.45");
  EXPECT_EQ(json::format_decimal128(columnar::Decimal128(-5), 2), "-0.05");
  EXPECT_EQ(json::format_decimal128(columnar::Decimal128(0), 2), "0.00");
  EXPECT_EQ(json::format_decimal128(columnar::Decimal128(5), 3), "0.005");
  // A negative scale multiplies instead of dividing: 42 with scale -2 is 42 * 100, written without
  // a point.
  EXPECT_EQ(json::format_decimal128(columnar::Decimal128(42), -2), "4200");
  EXPECT_EQ(json::format_decimal256(columnar::Decimal256(columnar::Decimal128(-12345)), 2), "-123.45");
  // The value has 29 significant digits, far more than a double can hold, so this would fail if
  // the decimal text ever went through floating point.
  EXPECT_EQ(value_text(columnar::decimal128(38, 10), R"(["1234567890123456789.0123456789"])", 0),
            "1234567890123456789.0123456789");
}

TEST(JsonValue, ContainersAndScalars) {
  // A null element is written as a bare null within the list, and an empty list in row 1 as "[]",
  // so the two can't be confused.
  EXPECT_EQ(value_text(columnar::list(columnar::int32()), "[[1,null,3],[]]", 0), "[1,null,3]");
  EXPECT_EQ(value_text(columnar::list(columnar::int32()), "[[1,null,3],[]]", 1), "[]");
  auto st = columnar::struct_({columnar::field("a", columnar::int32()), columnar::field("b", columnar::utf8())});
  EXPECT_EQ(value_text(st, R"([{"a":1,"b":null}])", 0), R"({"a":1,"b":null})");
  EXPECT_EQ(value_text(columnar::map(columnar::utf8(), columnar::int64()), R"([[["x",1],["y",null]]])", 0),
            R"({"x":1,"y":null})");
  // JSON object keys must be strings, so the integer key 1 gains quotes while a string key is not
  // quoted a second time.
  EXPECT_EQ(value_text(columnar::map(columnar::int32(), columnar::utf8()), R"([[[1,"a"]]])", 0), R"({"1":"a"})");
  // A non-finite float key is spelled by name, unlike a non-finite float value, which is written
  // as null. As null, NaN and Infinity would share one key.
  EXPECT_EQ(value_text(columnar::map(columnar::float64(), columnar::int32()), R"([[["NaN",1],["Inf",2]]])", 0),
            R"({"NaN":1,"Infinity":2})");
  EXPECT_EQ(value_text(columnar::utf8(), R"(["a\"\u001f/"])", 0), "\"a\\\"\\u001f/\"");
  auto variant = columnar::key_value_metadata({"quorvantel.type_name"}, {"VARIANT"});
  // The VARIANT tag says that the string already holds JSON, so it is copied out as it is. The
  // next check writes the same text without the tag, and there it is quoted and escaped.
  EXPECT_EQ(value_text(columnar::utf8(), R"(["{\"k\":1}"])", 0, variant), R"({"k":1})");
  EXPECT_EQ(value_text(columnar::utf8(), R"(["{\"k\":1}"])", 0), R"("{\"k\":1}")");
  // Instants before 1970 must round down to the second: -1 ms is second -1 plus 999 ms, hence
  // 23:59:59.999 of the previous day.
  EXPECT_EQ(value_text(columnar::timestamp(columnar::TimeUnit::MILLI), "[-1]", 0), R"("1969-12-31 23:59:59.999")");
  // The fraction depends on the value and not only on the unit: 500000 microseconds is half a
  // second and prints three digits, not six.
  EXPECT_EQ(value_text(columnar::timestamp(columnar::TimeUnit::MICRO, "UTC"), "[500000]", 0),
            R"("1970-01-01 00:00:00.500")");
  EXPECT_EQ(value_text(columnar::date32(), "[0]", 0), R"("1970-01-01")");
}

TEST(JsonValue, UnsupportedTypeFailsTheValue) {
  auto st = columnar::struct_({columnar::field("t", columnar::time64(columnar::TimeUnit::MICRO))});
  // A null is written before the type matters, so a type that cannot be turned into text still
  // succeeds here. The same struct with the value 5 fails below.
  EXPECT_EQ(value_text(st, R"([{"t":null}])", 0), R"({"t":null})");
  auto array = columnar::testing::ArrayFromJSON(st, R"([{"t":5}])");
  std::string out;
  auto status = json::write_json_value(*array, 0, *columnar::field("v", st), out);
  ASSERT_FALSE(status.has_value());
  EXPECT_NE(status.error().message.find("JSON stringification not implemented for Arrow type"), std::string::npos);
}

TEST(IntervalText, DurationsAndIntervals) {
  // The input is a nanosecond count: 93784 s = 86400 + 2 * 3600 + 3 * 60 + 4, which is 1 day
  // 02:03:04. The fraction has nine digits even when it is zero.
  EXPECT_EQ(json::day_time_text(static_cast<__int128>(93784) * 1'000'000'000), "1 02:03:04.000000000");
  // The minus sign stands once, in front of the whole text, and the fields after it show the
  // magnitude. That is why a value shorter than a day reads "-0 ..." and not "0 ...".
  EXPECT_EQ(json::day_time_text(-1'500'000'000), "-0 00:00:01.500000000");
  EXPECT_EQ(json::day_time_text(1), "0 00:00:00.000000001");
  // Months split into years and a remainder: 14 = 1 * 12 + 2. As with day-time text, a negative
  // value has one leading sign, and the remainder stays positive.
  EXPECT_EQ(json::year_month_text(14), "1-2");
  EXPECT_EQ(json::year_month_text(-14), "-1-2");
  EXPECT_EQ(json::year_month_text(0), "0-0");
  // The array's unit has to be scaled to nanoseconds first: -1500 ms is -1'500'000'000 ns, the
  // same value as the direct call above.
  auto duration = columnar::testing::ArrayFromJSON(columnar::duration(columnar::TimeUnit::MILLI), "[-1500]");
  EXPECT_EQ(*json::format_duration(*duration, 0), "-0 00:00:01.500000000");
  auto not_duration = columnar::testing::ArrayFromJSON(columnar::int32(), "[1]");
  EXPECT_FALSE(json::format_duration(*not_duration, 0).has_value());
}

// Returns the error message of a write that should fail. If the write succeeds, the text comes
// back marked "<ok: ...>", so a failed comparison shows what was written instead.
std::string failure_text(const columnar::Array& array, int64_t row) {
  std::string out;
  auto status = json::write_json_value(array, row, *columnar::field("v", array.type()), out);
  return status.has_value() ? "<ok: " + out + ">" : status.error().message;
}

TEST(JsonValue, TextOfEveryScalarKind) {
  using columnar::TimeUnit;
  // One table row: the type, a JSON array with a single element, and the text expected for row 0.
  struct Case {
    std::shared_ptr<columnar::DataType> type;
    const char* values;
    const char* expected;
  };
  // The 64-bit limits and long decimals are given as quoted strings in the input so that no digit
  // is lost on the way in. Years outside 0000 to 9999 carry a sign: day 2932897 is +10000-01-01,
  // and day -719529 is the day before 0000-01-01. The smallest int64 duration has a magnitude of
  // 9223372036854775808 ns, one more than int64 can hold, so its sign can't be removed in 64 bits.
  const Case cases[] = {
      {columnar::boolean(), "[false]", "false"},
      {columnar::int8(), "[-128]", "-128"},
      {columnar::int64(), R"(["-9223372036854775808"])", "-9223372036854775808"},
      {columnar::uint64(), R"(["18446744073709551615"])", "18446744073709551615"},
      {columnar::float32(), "[0.1]", "0.10000000149011612"},
      {columnar::float32(), "[1.5]", "1.5"},
      {columnar::float64(), R"(["-Inf"])", "null"},
      {columnar::list(columnar::float64()), R"([[1.0,"NaN",-0.0]])", "[1.0,null,-0.0]"},
      {columnar::decimal256(76, 2), R"(["-1234567890123456789012345678901234567890123456789012345678901234567890.12"])",
       "-1234567890123456789012345678901234567890123456789012345678901234567890.12"},
      {columnar::binary(), R"(["\u0000\u007f"])", R"("AH8=")"},
      {columnar::large_binary(), R"(["abcd"])", R"("YWJjZA==")"},
      {columnar::fixed_size_binary(2), R"(["ab"])", R"("YWI=")"},
      // Every control character escaped (lower-case hex where there is no short form); /, DEL and
      // non-ASCII text pass as they are.
      {columnar::utf8(), R"(["\b\t\n\f\r\u0001\u001f\"\\/\u007f\u00fc\ud83c\udf89"])",
       "\"\\b\\t\\n\\f\\r\\u0001\\u001f\\\"\\\\/\x7f\xc3\xbc\xf0\x9f\x8e\x89\""},
      {columnar::large_utf8(), R"(["x"])", R"("x")"},
      {columnar::date32(), "[-1]", R"("1969-12-31")"},
      {columnar::date32(), "[2932897]", R"("+10000-01-01")"},
      {columnar::date32(), "[-719529]", R"("-0001-12-31")"},
      {columnar::date32(), "[2147483647]", R"("-262143-01-01")"},  // beyond the calendar range
      {columnar::date64(), "[-1]", R"("1969-12-31")"},
      {columnar::date64(), "[86400000]", R"("1970-01-02")"},
      {columnar::timestamp(TimeUnit::SECOND), "[0]", R"("1970-01-01 00:00:00")"},
      {columnar::timestamp(TimeUnit::MICRO), "[43200000001]", R"("1970-01-01 12:00:00.000001")"},
      {columnar::timestamp(TimeUnit::NANO, "Etc/UTC"), "[1]", R"("1970-01-01 00:00:00.000000001")"},
      {columnar::timestamp(TimeUnit::SECOND), R"(["9223372036854775807"])", R"("1970-01-01 00:00:00")"},
      {columnar::duration(TimeUnit::SECOND), "[93784]", R"("1 02:03:04.000000000")"},
      {columnar::duration(TimeUnit::MICRO), "[-1]", R"("-0 00:00:00.000001000")"},
      {columnar::duration(TimeUnit::NANO), R"(["-9223372036854775808"])", R"("-106751 23:47:16.854775808")"},
      {columnar::month_interval(), "[-14]", R"("-1-2")"},
  };
  // The type and input are streamed into the message because the rows share this one line, and
  // EXPECT lets the later rows run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(value_text(c.type, c.values, 0), c.expected) << c.type->ToString() << " " << c.values;
}

TEST(JsonValue, NestedShapes) {
  auto inner = columnar::struct_({columnar::field("a", columnar::list(columnar::int32()))});
  EXPECT_EQ(value_text(columnar::list(inner), R"([[{"a":[1,2]},{"a":[]}]])", 0), R"([{"a":[1,2]},{"a":[]}])");
  EXPECT_EQ(value_text(columnar::large_list(columnar::utf8()), R"([["a",null]])", 0), R"(["a",null])");
  // Row 1 is chosen on purpose: its elements start at child index 2, so ignoring the row offset
  // would give "[1,2]".
  EXPECT_EQ(value_text(columnar::fixed_size_list(columnar::int16(), 2), "[[1,2],[3,4]]", 1), "[3,4]");
  EXPECT_EQ(value_text(columnar::struct_({}), "[{}]", 0), "{}");
  // Field names are JSON strings like any other.
  auto odd = columnar::struct_({columnar::field("q\"\n", columnar::int32())});
  EXPECT_EQ(value_text(odd, "[[1]]", 0), R"({"q\"\n":1})");
  // Map keys: strings kept, everything else quoted, null and non-finite keys by name.
  {
    // A null key (which builders refuse) is written as the string "null".
    auto keys = columnar::testing::ArrayFromJSON(columnar::utf8(), R"([null,"k"])");
    // The map is put together from its parts: a struct of keys and values, and offsets 0 and 2
    // that assign both entries to the single row.
    auto values = columnar::testing::ArrayFromJSON(columnar::int32(), "[1,2]");
    auto type = columnar::map(columnar::utf8(), columnar::int32());
    auto entries = *columnar::StructArray::Make({keys, values}, type->field(0)->type()->fields());
    auto offsets = columnar::testing::ArrayFromJSON(columnar::int32(), "[0,2]");
    // For a primitive array buffers[1] holds the values, after the validity bitmap in buffers[0],
    // so this passes the raw offsets 0 and 2.
    columnar::MapArray map(type, 1, offsets->data()->buffers[1], entries);
    std::string out;
    ASSERT_TRUE(json::write_json_value(map, 0, *columnar::field("m", type), out).has_value());
    EXPECT_EQ(out, R"({"null":1,"k":2})");
  }
  {
    // Bytes 00 FF.
    columnar::BinaryBuilder builder;
    // The length is given explicitly because the literal starts with a zero byte, and a plain C
    // string would end there.
    ASSERT_TRUE(builder.Append(std::string_view("\0\xff", 2)).ok());
    auto bytes = *builder.Finish();
    std::string out;
    ASSERT_TRUE(json::write_json_value(*bytes, 0, *columnar::field("b", bytes->type()), out).has_value());
    EXPECT_EQ(out, R"("AP8=")");
  }
  EXPECT_EQ(value_text(columnar::map(columnar::float32(), columnar::int32()), R"([[["-Inf",1],[2.5,2]]])", 0),
            R"({"-Infinity":1,"2.5":2})");
  // The key decides only the quoting; the value goes through the normal rules, so a null list
  // under "false" is a bare null.
  EXPECT_EQ(value_text(columnar::map(columnar::boolean(), columnar::list(columnar::int32())), R"([[[true,[1]],[false,null]]])", 0),
            R"({"true":[1],"false":null})");
  EXPECT_EQ(value_text(columnar::map(columnar::utf8(), columnar::int32()), "[[]]", 0), "{}");
  // Keys are neither sorted nor made unique.
  EXPECT_EQ(value_text(columnar::map(columnar::int32(), columnar::int32()), "[[[2,1],[1,2],[2,3]]]", 0),
            R"({"2":1,"1":2,"2":3})");
  // A VARIANT key that is not a quoted string is quoted once.
  auto variant = columnar::key_value_metadata({"quorvantel.type_name"}, {"VARIANT"});
  // The map type is built from explicit fields because the VARIANT tag has to sit on the key
  // field, which the short factory form used above takes no metadata for.
  auto variant_keys = std::make_shared<columnar::MapType>(columnar::field("key", columnar::utf8(), false, variant),
                                                          columnar::field("value", columnar::int32()), false);
  // The text 7 is valid JSON but not a string, so it gets quotes to be usable as a key. The text
  // "s" already has them and is copied unchanged.
  EXPECT_EQ(value_text(variant_keys, R"([[["7",1],["\"s\"",2]]])", 0), R"({"7":1,"s":2})");
  // Any other type name leaves the text quoted, GEOMETRY included.
  auto geometry = columnar::key_value_metadata({"quorvantel.type_name"}, {"GEOMETRY"});
  // The raw string uses the delimiter j because the text itself contains a closing parenthesis
  // followed by a quote, which would end an ordinary raw string.
  EXPECT_EQ(value_text(columnar::utf8(), R"j(["POINT(1 2)"])j", 0, geometry), R"j("POINT(1 2)")j");
}

TEST(JsonValue, IntervalUnitsWithoutJsonInput) {
  columnar::DayTimeIntervalBuilder day_time;
  // Days and milliseconds are added before formatting: -86400 s + 1 s = -86399 s, which prints as
  // "-0 23:59:59".
  ASSERT_TRUE(day_time.Append({-1, 1000}).ok());
  columnar::MonthDayNanoIntervalBuilder month_day_nano;
  // The members are months, days and nanoseconds. The four values cover months with days, months
  // alone, all zero, and months with nanoseconds.
  for (const columnar::MonthDayNanoIntervalType::MonthDayNanos v :
       {columnar::MonthDayNanoIntervalType::MonthDayNanos{1, 1, 0}, {3, 0, 0}, {0, 0, 0}, {5, 0, -1}}) {
    ASSERT_TRUE(month_day_nano.Append(v).ok());
  }
  auto dt = *day_time.Finish();
  auto mdn = *month_day_nano.Finish();
  EXPECT_EQ(*json::format_interval(*dt, 0), "-0 23:59:59.000000000");
  // The year-month form is used only when days and nanoseconds are both zero and months are not.
  // Here one day is set, so the day-time form is written and the month does not appear. An
  // all-zero value also takes the day-time form.
  EXPECT_EQ(*json::format_interval(*mdn, 0), "1 00:00:00.000000000");
  EXPECT_EQ(*json::format_interval(*mdn, 1), "0-3");
  EXPECT_EQ(*json::format_interval(*mdn, 2), "0 00:00:00.000000000");
  EXPECT_EQ(*json::format_interval(*mdn, 3), "-0 00:00:00.000000001");  // months hidden by the nanos
  std::string out;
  ASSERT_TRUE(json::write_json_value(*mdn, 1, *columnar::field("v", mdn->type()), out).has_value());
  EXPECT_EQ(out, R"("0-3")");
}

TEST(JsonValue, FailuresNameTheType) {
  auto ints = columnar::testing::ArrayFromJSON(columnar::int32(), "[1]");
  EXPECT_EQ(json::format_interval(*ints, 0).error().message, "not an interval type: int32");
  EXPECT_EQ(json::format_duration(*ints, 0).error().message, "not a duration type: int32");
  // Calling a formatter with the wrong array type is a mistake inside the kernel, hence Internal.
  // A type that cannot be written as JSON gives InvalidArgument, as checked further down.
  EXPECT_EQ(json::format_duration(*ints, 0).error().kind, kernel_error::ErrorKind::Internal);

  std::string out;
  // The map writer expects the entries field to be a struct of key and value, so a plain int32
  // field is refused before anything is read from it.
  auto shape = json::write_json_map(*ints, *columnar::field("entries", columnar::int32()), out);
  ASSERT_FALSE(shape.has_value());
  EXPECT_EQ(shape.error().message, "Map entries field has unexpected shape: int32");
  EXPECT_EQ(shape.error().kind, kernel_error::ErrorKind::Internal);

  // An unsupported type deep inside a container ends the whole value.
  auto times = columnar::testing::ArrayFromJSON(columnar::list(columnar::time32(columnar::TimeUnit::SECOND)), "[[null,5]]");
  const std::string failure = failure_text(*times, 0);
  // rfind with position 0 can match only at the start, so this is a prefix test; the type name
  // that follows is left open.
  EXPECT_EQ(failure.rfind("JSON stringification not implemented for Arrow type ", 0), 0u) << failure;
  std::string partial;
  auto status = json::write_json_value(*times, 0, *columnar::field("v", times->type()), partial);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().kind, kernel_error::ErrorKind::InvalidArgument);
  // The same value would fail again, so the error must not invite a retry, and it carries no SQL
  // state.
  EXPECT_FALSE(status.error().retryable);
  EXPECT_FALSE(status.error().sql_state.has_value());
}

}  // namespace
