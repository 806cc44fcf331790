/*
 * Pins the results of Cast across numbers, text, decimals, temporal types, nested types and nulls,
 * including the wording of its errors. Build and its shortcuts turn optional values into input
 * arrays, and AsText casts a result to utf8 so that rows can be compared as plain strings. Many
 * checks on other casts therefore also depend on the cast to text, and a formatting change can
 * fail tests that are not about formatting. The options decide whether an unconvertible value
 * fails the whole cast, becomes a null or loses its fraction, and the last test repeats a
 * selection of cases through Scalar::CastTo.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "columnar/api.h"
#include "columnar/compute/cast.h"

namespace columnar::compute {
namespace {

// Callers name the Builder, while T is deduced from the vector; this is why call sites spell out
// the full vector type instead of passing a bare brace list. An empty optional becomes a null row.
template <typename Builder, typename T>
std::shared_ptr<Array> Build(std::shared_ptr<DataType> type, const std::vector<std::optional<T>>& values) {
  // The lambda lets the constructor be chosen at compile time and still initializes one variable.
  // Builders that accept a type, as parametric ones like decimals and timestamps must, receive it;
  // for the others the type argument is ignored.
  auto builder = [&] {
    if constexpr (std::is_constructible_v<Builder, std::shared_ptr<DataType>>) {
      return Builder(std::move(type));
    } else {
      return Builder();
    }
  }();
  for (const auto& value : values) {
    Status status = value ? builder.Append(*value) : builder.AppendNull();
    EXPECT_TRUE(status.ok()) << status.ToString();
  }
  return builder.Finish().ValueOrDie();
}

std::shared_ptr<Array> Strings(const std::vector<std::optional<std::string>>& values) {
  StringBuilder builder;
  for (const auto& value : values) {
    EXPECT_TRUE((value ? builder.Append(*value) : builder.AppendNull()).ok());
  }
  return builder.Finish().ValueOrDie();
}

std::shared_ptr<Array> Int64s(const std::vector<std::optional<int64_t>>& values) {
  return Build<Int64Builder>(int64(), values);
}
std::shared_ptr<Array> Doubles(const std::vector<std::optional<double>>& values) {
  return Build<DoubleBuilder>(float64(), values);
}

// The text of each row after a cast to utf8, "null" for nulls.
std::vector<std::string> AsText(const std::shared_ptr<Array>& array) {
  auto text = Cast(array, utf8());
  EXPECT_TRUE(text.ok()) << text.status().ToString();
  const auto& strings = static_cast<const StringArray&>(**text);
  std::vector<std::string> out;
  for (int64_t i = 0; i < strings.length(); ++i) {
    // A row holding the text "null" would look the same as a null row, so inputs should avoid that
    // string.
    out.push_back(strings.IsNull(i) ? "null" : std::string(strings.GetView(i)));
  }
  return out;
}

TEST(ColumnarCastTest, NumbersToText) {
  // The minimum has no positive int64 counterpart, so a formatter that negates first would
  // overflow on it.
  EXPECT_EQ(AsText(Int64s({1, -42, std::nullopt, std::numeric_limits<int64_t>::min()})),
            (std::vector<std::string>{"1", "-42", "null", "-9223372036854775808"}));
  // These values straddle the switch to exponent form: 1e9 is written out but 1e10 is not, and
  // 1e-6 is written out but 1e-7 is not. Negative zero keeps its sign.
  EXPECT_EQ(AsText(Doubles({0.0, -0.0, 1.5, 0.0001, 1e9, 1e10, 1e20, 1e-6, 1e-7, 1234.567, 0.1})),
            (std::vector<std::string>{"0", "-0", "1.5", "0.0001", "1000000000", "1e+10", "1e+20", "0.000001",
                                      "1e-7", "1234.567", "0.1"}));
  EXPECT_EQ(AsText(Doubles({std::nan(""), INFINITY, -INFINITY})), (std::vector<std::string>{"nan", "inf", "-inf"}));
  // 0.1f must be formatted at float precision; widened to double first, it would show digits such
  // as 0.10000000149.
  auto floats = Build<FloatBuilder>(float32(), std::vector<std::optional<float>>{0.1f, 3.25f});
  EXPECT_EQ(AsText(floats), (std::vector<std::string>{"0.1", "3.25"}));
  auto bools = Build<BooleanBuilder>(boolean(), std::vector<std::optional<bool>>{true, false, std::nullopt});
  EXPECT_EQ(AsText(bools), (std::vector<std::string>{"true", "false", "null"}));
}

TEST(ColumnarCastTest, DecimalsToText) {
  auto type = decimal128(10, 2);
  // The builder takes unscaled integers, so at scale 2 12345 is 123.45. For -5 the whole part is
  // zero, and the sign has to be written separately to give -0.05.
  auto decimals = Build<Decimal128Builder>(type, std::vector<std::optional<Decimal128>>{
                                                     Decimal128(12345), Decimal128(-5), std::nullopt});
  EXPECT_EQ(AsText(decimals), (std::vector<std::string>{"123.45", "-0.05", "null"}));
}

TEST(ColumnarCastTest, TemporalToText) {
  // Values are days from 1970-01-01: 54 years of 365 days plus 13 leap days make 19723, the first
  // day of 2024.
  auto dates = Build<Date32Builder>(date32(), std::vector<std::optional<int32_t>>{0, 19723, -1});
  EXPECT_EQ(AsText(dates), (std::vector<std::string>{"1970-01-01", "2024-01-01", "1969-12-31"}));
  // 3723 seconds are 1 h, 2 min and 3 s, and the extra 5 microseconds must be padded to six
  // digits.
  auto times = Build<Time64Builder>(time64(TimeUnit::MICRO),
                                    std::vector<std::optional<int64_t>>{int64_t{3723} * 1000000 + 5});
  EXPECT_EQ(AsText(times), (std::vector<std::string>{"01:02:03.000005"}));
  // This is the last second of a day; the second unit prints no fraction.
  auto times_s = Build<Time32Builder>(time32(TimeUnit::SECOND), std::vector<std::optional<int32_t>>{86399});
  EXPECT_EQ(AsText(times_s), (std::vector<std::string>{"23:59:59"}));
  // Times before the epoch must round down to the earlier day. With truncating division, -1 ms
  // would land on day 0 with a negative time of day.
  auto stamps = Build<TimestampBuilder>(timestamp(TimeUnit::MILLI),
                                        std::vector<std::optional<int64_t>>{1704067200123, -1});
  EXPECT_EQ(AsText(stamps), (std::vector<std::string>{"2024-01-01 00:00:00.123", "1969-12-31 23:59:59.999"}));
  // A UTC zone adds a Z, while the zoneless stamps above have no suffix.
  auto utc = Build<TimestampBuilder>(timestamp(TimeUnit::SECOND, "UTC"), std::vector<std::optional<int64_t>>{0});
  EXPECT_EQ(AsText(utc), (std::vector<std::string>{"1970-01-01 00:00:00Z"}));
  // Other zones: the zone's wall-clock time and its offset at that instant.
  auto phoenix = Build<TimestampBuilder>(timestamp(TimeUnit::SECOND, "America/Phoenix"),
                                         std::vector<std::optional<int64_t>>{-34226955, 1456767743, std::nullopt});
  // The second value is 17:42:23 UTC, and seven hours less gives 10:42:23. The first checks that
  // an instant before the epoch gets its offset too.
  EXPECT_EQ(AsText(phoenix),
            (std::vector<std::string>{"1968-11-30 13:30:45-0700", "2016-02-29 10:42:23-0700", "null"}));
  // A fixed offset is accepted in place of a zone name, and it is printed without its colon.
  auto fixed = Build<TimestampBuilder>(timestamp(TimeUnit::MILLI, "+05:30"), std::vector<std::optional<int64_t>>{1});
  EXPECT_EQ(AsText(fixed), (std::vector<std::string>{"1970-01-01 05:30:00.001+0530"}));
  // The array can be built with an unknown zone name; the failure comes when the cast has to look
  // it up.
  auto unknown = Build<TimestampBuilder>(timestamp(TimeUnit::SECOND, "Nowhere/Special"),
                                         std::vector<std::optional<int64_t>>{0});
  auto failed = Cast(unknown, utf8());
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.status().message().find("Cannot locate timezone 'Nowhere/Special'"), std::string::npos)
      << failed.status().ToString();

  // Months are not folded into years, so 14 stays 14M.
  auto months = Build<MonthIntervalBuilder>(month_interval(), std::vector<std::optional<int32_t>>{14, -1});
  EXPECT_EQ(AsText(months), (std::vector<std::string>{"14M", "-1M"}));
  // Units are not carried over either: 1500 ms stays as it is and does not become 1 s and 500 ms.
  // The result is large_utf8, which AsText then casts once more to utf8.
  auto day_times = Build<DayTimeIntervalBuilder>(
      day_time_interval(), std::vector<std::optional<DayTimeIntervalType::DayMilliseconds>>{{{1, 1500}}, std::nullopt});
  EXPECT_EQ(AsText(Cast(day_times, large_utf8()).ValueOrDie()), (std::vector<std::string>{"1d1500ms", "null"}));
  // Each component keeps its own sign, and nothing separates the parts.
  auto month_day_nanos = Build<MonthDayNanoIntervalBuilder>(
      month_day_nano_interval(), std::vector<std::optional<MonthDayNanoIntervalType::MonthDayNanos>>{{{1, -2, 3}}});
  EXPECT_EQ(AsText(month_day_nanos), (std::vector<std::string>{"1M-2d3ns"}));
}

TEST(ColumnarCastTest, NestedToTextFails) {
  auto values = Int64s({1, 2});
  // Offsets 0 and 2 describe a single list row that holds both values.
  auto offsets = Build<Int32Builder>(int32(), std::vector<std::optional<int32_t>>{0, 2});
  auto list_array = ListArray::FromArrays(*offsets, *values).ValueOrDie();
  auto result = Cast(list_array, utf8());
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.status().IsNotImplemented());
  EXPECT_NE(result.status().message().find("Unsupported cast from list<item: int64> to string"), std::string::npos)
      << result.status().message();
  // CanCast has to give the same answer as Cast from the types alone.
  EXPECT_FALSE(CanCast(*list_array->type(), *utf8()));
  EXPECT_TRUE(CanCast(*int64(), *utf8()));
}

// Sources that are not one integer per row (a struct here) are refused before any buffer is read.
TEST(ColumnarCastTest, NestedToTemporalFails) {
  auto fields = Int64s({1, 2});
  // The int64 child could be cast by itself; the refusal must come from the struct type around it.
  auto struct_array = StructArray::Make(ArrayVector{fields}, std::vector<std::string>{"a"}).ValueOrDie();
  for (const auto& to : {date32(), date64(), timestamp(TimeUnit::MICRO), time64(TimeUnit::MICRO), duration(TimeUnit::SECOND)}) {
    SCOPED_TRACE(to->ToString());
    auto result = Cast(struct_array, to);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.status().IsNotImplemented()) << result.status().ToString();
    EXPECT_FALSE(CanCast(*struct_array->type(), *to));
  }
}

// One row of the integer table. A non-empty error means the cast must fail and expected is
// ignored; otherwise expected must match row by row.
struct IntegerCase {
  std::shared_ptr<Array> input;
  std::shared_ptr<DataType> to;
  CastOptions options;
  // Expected values as int64, or an error fragment when the cast must fail.
  std::vector<std::optional<int64_t>> expected;
  std::string error;
};

TEST(ColumnarCastTest, ToIntegers) {
  CastOptions truncate = CastOptions::Safe();
  // This permits dropping a fraction and nothing more: 1.9 becomes 1 and -1.9 becomes -1, but NaN
  // and 3e9, which is above the int32 maximum of 2147483647, still fail.
  truncate.allow_float_truncate = true;
  // The same kind of bad value is tried under different options: 128 into int8 is an error under
  // Safe, whereas 300 into int8 becomes a null under NullOnFailure. In the latter mode good rows
  // next to a bad one survive, as with "abc" and "5".
  std::vector<IntegerCase> cases = {
      {Int64s({1, std::nullopt, -128}), int8(), CastOptions::Safe(), {1, std::nullopt, -128}, ""},
      {Int64s({128}), int8(), CastOptions::Safe(), {}, "Integer value 128 not in range: -128 to 127"},
      {Int64s({-1}), uint32(), CastOptions::Safe(), {}, "not in range"},
      {Int64s({300}), int8(), CastOptions::NullOnFailure(), {std::nullopt}, ""},
      {Doubles({2.0, -3.0}), int32(), CastOptions::Safe(), {2, -3}, ""},
      {Doubles({1.5}), int32(), CastOptions::Safe(), {}, "Float value 1.5 was truncated converting to int32"},
      {Doubles({std::nan("")}), int32(), CastOptions::Safe(), {}, "was truncated"},
      {Doubles({std::nan("")}), int32(), truncate, {}, "was truncated"},
      {Doubles({1.9, -1.9}), int32(), truncate, {1, -1}, ""},
      {Doubles({3e9}), int32(), truncate, {}, "was truncated"},
      {Strings({"42", "-7", "+3"}), int32(), CastOptions::Safe(), {42, -7, 3}, ""},
      {Strings({"abc"}), int32(), CastOptions::Safe(), {}, "Failed to parse string: 'abc' as a scalar of type int32"},
      {Strings({"abc", "5"}), int32(), CastOptions::NullOnFailure(), {std::nullopt, 5}, ""},
      {Strings({""}), int16(), CastOptions::Safe(), {}, "Failed to parse string"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.input->ToString() + " -> " + test.to->ToString());
    auto result = Cast(test.input, test.to, test.options);
    if (!test.error.empty()) {
      ASSERT_FALSE(result.ok());
      EXPECT_NE(result.status().message().find(test.error), std::string::npos) << result.status().ToString();
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.status().ToString();
    // Widening lets one comparison serve each target type. It works because the targets in the
    // table all fit into int64, which uint64 would not.
    auto as_int64 = Cast(*result, int64()).ValueOrDie();
    const auto& values = static_cast<const Int64Array&>(*as_int64);
    ASSERT_EQ(values.length(), static_cast<int64_t>(test.expected.size()));
    for (int64_t i = 0; i < values.length(); ++i) {
      const auto& expected = test.expected[static_cast<size_t>(i)];
      // Stops here on a null mismatch, so that a null slot's stored value is not compared.
      ASSERT_EQ(values.IsNull(i), !expected.has_value()) << i;
      if (expected) {
        EXPECT_EQ(values.Value(i), *expected) << i;
      }
    }
  }
}

TEST(ColumnarCastTest, DecimalTargetsAndSources) {
  auto to_decimal = Cast(Int64s({12, -3}), decimal128(38, 0));
  ASSERT_TRUE(to_decimal.ok()) << to_decimal.status().ToString();
  EXPECT_EQ(AsText(*to_decimal), (std::vector<std::string>{"12", "-3"}));

  // Text with fewer decimals than the scale is padded: "-7" is stored as -700 and prints as -7.00.
  auto text = Cast(Strings({"1.25", "-7"}), decimal128(10, 2));
  ASSERT_TRUE(text.ok()) << text.status().ToString();
  EXPECT_EQ(AsText(*text), (std::vector<std::string>{"1.25", "-7.00"}));

  // A third fraction digit does not fit scale 2, and it is refused instead of rounded.
  auto lossy = Cast(Strings({"1.255"}), decimal128(10, 2));
  EXPECT_FALSE(lossy.ok());
  // 1000 has four digits, one more than precision 3 allows.
  auto too_wide = Cast(Int64s({1000}), decimal128(3, 0));
  ASSERT_FALSE(too_wide.ok());
  EXPECT_NE(too_wide.status().message().find("does not fit in precision"), std::string::npos);

  // At scale 2 these are 3.00 and -1.50. The second row alone makes the integer cast fail, so the
  // successful case needs its own array.
  auto decimals = Build<Decimal128Builder>(decimal128(10, 2), std::vector<std::optional<Decimal128>>{
                                                                  Decimal128(300), Decimal128(-150)});
  EXPECT_FALSE(Cast(decimals, int32()).ok());  // -1.50 loses its fraction
  auto whole = Build<Decimal128Builder>(decimal128(10, 2), std::vector<std::optional<Decimal128>>{Decimal128(300)});
  auto as_int = Cast(whole, int32());
  ASSERT_TRUE(as_int.ok()) << as_int.status().ToString();
  EXPECT_EQ(static_cast<const Int32Array&>(**as_int).Value(0), 3);
  auto as_double = Cast(decimals, float64()).ValueOrDie();
  EXPECT_DOUBLE_EQ(static_cast<const DoubleArray&>(*as_double).Value(1), -1.5);
}

TEST(ColumnarCastTest, BooleansAndFloats) {
  // Text booleans accept digits and upper case, but not words such as "yes".
  auto bools = Cast(Strings({"TRUE", "false", "1", "0"}), boolean()).ValueOrDie();
  EXPECT_EQ(AsText(bools), (std::vector<std::string>{"true", "false", "true", "false"}));
  EXPECT_FALSE(Cast(Strings({"yes"}), boolean()).ok());
  // A nonzero integer counts as true.
  EXPECT_EQ(AsText(Cast(Int64s({0, 5}), boolean()).ValueOrDie()), (std::vector<std::string>{"false", "true"}));

  // A double holds 2^60 exactly, yet the cast is refused, so the check goes by magnitude and not
  // by whether this particular value survives. The truncate option lifts it.
  auto big = Int64s({int64_t{1} << 60});
  EXPECT_FALSE(Cast(big, float64()).ok());
  CastOptions truncate;
  truncate.allow_float_truncate = true;
  EXPECT_TRUE(Cast(big, float64(), truncate).ok());
  EXPECT_EQ(AsText(Cast(Strings({"1e5", "-2.5"}), float64()).ValueOrDie()), (std::vector<std::string>{"100000", "-2.5"}));
}

TEST(ColumnarCastTest, Temporal) {
  auto dates = Build<Date32Builder>(date32(), std::vector<std::optional<int32_t>>{1, std::nullopt});
  auto stamps = Cast(dates, timestamp(TimeUnit::MICRO)).ValueOrDie();
  const auto& micros = static_cast<const TimestampArray&>(*stamps);
  // Day 1 is 86400 seconds after the epoch, here in microseconds.
  EXPECT_EQ(micros.Value(0), int64_t{86400} * 1000000);
  EXPECT_TRUE(micros.IsNull(1));

  auto instants = Build<TimestampBuilder>(timestamp(TimeUnit::MILLI),
                                          std::vector<std::optional<int64_t>>{-1, 86400000 + 5});
  // date64 holds milliseconds at midnight, so the time of day is dropped by rounding down: -1
  // becomes -86400000, and 86400005 becomes 86400000.
  auto date64s = Cast(instants, date64()).ValueOrDie();
  EXPECT_EQ(static_cast<const Date64Array&>(*date64s).Value(0), -86400000);
  EXPECT_EQ(static_cast<const Date64Array&>(*date64s).Value(1), 86400000);

  // Unlike the cast to a date, a coarser timestamp unit must divide evenly, and -1 ms is not a
  // whole second.
  auto coarse = Cast(instants, timestamp(TimeUnit::SECOND));
  ASSERT_FALSE(coarse.ok());
  EXPECT_NE(coarse.status().message().find("would lose data"), std::string::npos);
}

TEST(ColumnarCastTest, BinaryAndText) {
  BinaryBuilder builder;
  ASSERT_TRUE(builder.Append(std::string_view("ok")).ok());
  // The byte 0xff cannot occur in UTF-8, so this one row makes the whole cast to text fail.
  ASSERT_TRUE(builder.Append(std::string_view("\xff", 1)).ok());
  auto raw_bytes = builder.Finish().ValueOrDie();
  EXPECT_FALSE(Cast(raw_bytes, utf8()).ok());
  auto bytes = Cast(Strings({"abc"}), binary()).ValueOrDie();
  EXPECT_EQ(bytes->type_id(), Type::BINARY);
  // The two string types differ in offset width, so the offsets are converted in both directions
  // while text and nulls stay the same.
  auto large = Cast(Strings({"x", std::nullopt}), large_utf8()).ValueOrDie();
  auto back = Cast(large, utf8()).ValueOrDie();
  EXPECT_EQ(AsText(back), (std::vector<std::string>{"x", "null"}));
}

TEST(ColumnarCastTest, NullAndIdentity) {
  auto same = Int64s({1});
  // Comparing pointers shows that a cast to the same type returns the input array itself, not a
  // copy.
  EXPECT_EQ(Cast(same, int64()).ValueOrDie().get(), same.get());
  // A null array has no values to convert, so the result is three nulls of the target type.
  auto nulls = Cast(std::make_shared<NullArray>(3), utf8()).ValueOrDie();
  EXPECT_EQ(nulls->null_count(), 3);
  EXPECT_EQ(nulls->type_id(), Type::STRING);
}

// Scalar::CastTo is the array cast of one value, with the safe rule.
TEST(ColumnarCastTest, ScalarCastTo) {
  struct Case {
    std::shared_ptr<Scalar> scalar;
    std::shared_ptr<DataType> to;
    std::string text;  // the result's ToString, or an error fragment when `fails`
    bool fails = false;
  };
  // The two list rows differ on purpose: a null list becomes a null string, but a valid one is
  // refused, so nulls are settled without needing a cast for the type. The time row shows that a
  // microsecond unit keeps six digits even when they are zeros.
  const std::vector<Case> cases = {
      {std::make_shared<Int32Scalar>(-5), utf8(), "-5"},
      {std::make_shared<Date32Scalar>(19723), utf8(), "2024-01-01"},
      {std::make_shared<TimestampScalar>(1704067200123, timestamp(TimeUnit::MILLI, "UTC")), utf8(),
       "2024-01-01 00:00:00.123Z"},
      {std::make_shared<Time64Scalar>(int64_t{3723} * 1000000, time64(TimeUnit::MICRO)), utf8(), "01:02:03.000000"},
      {std::make_shared<Decimal128Scalar>(Decimal128(-5), decimal128(10, 2)), utf8(), "-0.05"},
      {std::make_shared<StringScalar>("42"), int64(), "42"},
      // The scalar form of a zoned timestamp is its UTC time.
      {std::make_shared<TimestampScalar>(1456767743, timestamp(TimeUnit::SECOND, "America/Phoenix")), utf8(),
       "2016-02-29 17:42:23Z"},
      {std::make_shared<MonthIntervalScalar>(-14), large_utf8(), "-14M"},
      {std::make_shared<DoubleScalar>(0.1), utf8(), "0.1"},
      {MakeNullScalar(int32()), utf8(), "null"},
      {MakeNullScalar(list(int32())), utf8(), "null"},
      {std::make_shared<DoubleScalar>(1.5), int32(), "was truncated", true},
      {std::make_shared<StringScalar>("abc"), int32(), "Failed to parse string: 'abc'", true},
      {std::make_shared<ListScalar>(MakeEmptyArray(int32()).ValueOrDie(), list(int32())), utf8(),
       "Unsupported cast from list<item: int32> to string", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scalar->type->ToString() + " -> " + c.to->ToString());
    auto cast = c.scalar->CastTo(c.to);
    // When a failure is expected, text is searched for as part of the message; otherwise it must
    // equal the whole result.
    if (c.fails) {
      ASSERT_FALSE(cast.ok());
      EXPECT_NE(cast.status().message().find(c.text), std::string::npos) << cast.status().ToString();
      continue;
    }
    ASSERT_TRUE(cast.ok()) << cast.status().ToString();
    EXPECT_TRUE((*cast)->type->Equals(*c.to)) << (*cast)->type->ToString();
    EXPECT_EQ((*cast)->is_valid, c.scalar->is_valid);
    EXPECT_EQ((*cast)->ToString(), c.text);
  }
}

}  // namespace
}  // namespace columnar::compute
