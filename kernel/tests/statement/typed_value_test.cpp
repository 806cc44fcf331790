/*
 * Pins how a typed parameter value is turned into the SQL type name and text sent with a
 * statement. One table runs the variants through to_wire_value, and separate tests cover the
 * refusal of binary, the numeric order of the tags and the choice of a decimal's precision and
 * scale. The expected strings are exact, so a change in number or date formatting shows up here.
 */
#include "statement/typed_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvantel_sql_kernel::statement {
namespace {

// One row of the conversion table. A text of nullopt stands for SQL NULL, which differs from the
// empty text expected for an empty string.
struct WireCase {
  const char* name;
  TypedValue value;
  const char* type;
  std::optional<std::string> text;
};

// The last argument is the nanosecond part of the second, so 120'000'000 is printed as .120.
CivilDateTime at(std::int32_t y, std::uint32_t mo, std::uint32_t d, std::uint32_t h, std::uint32_t mi,
                 std::uint32_t s, std::uint32_t ns) {
  return CivilDateTime{CivilDate{y, mo, d}, h, mi, s, ns};
}

TEST(TypedValueWire, EveryVariantHasItsTypeAndText) {
  // Unsigned 8, 16 and 32-bit values take the next wider signed type, since 255 does not fit a
  // TINYINT that ends at 127. Floats are written out without an exponent, so 1e-7 becomes
  // 0.0000001. Years beyond four digits or below zero carry a sign. Fractions of a second use 3, 6
  // or 9 digits, the shortest that loses nothing, and are left out when zero. Only the LTZ form
  // uses T and Z. The 4326 of the geography value does not reach the text.
  const WireCase cases[] = {
      {"null", TypedValue::null(), "STRING", std::nullopt},
      {"bool", TypedValue::boolean(true), "BOOLEAN", "true"},
      {"int8", TypedValue::int8(-128), "TINYINT", "-128"},
      {"int16", TypedValue::int16(-2), "SMALLINT", "-2"},
      {"int32", TypedValue::int32(42), "INT", "42"},
      {"int64", TypedValue::int64(std::numeric_limits<std::int64_t>::min()), "BIGINT", "-9223372036854775808"},
      {"uint8", TypedValue::uint8(255), "SMALLINT", "255"},
      {"uint16", TypedValue::uint16(65535), "INT", "65535"},
      {"uint32", TypedValue::uint32(4294967295u), "BIGINT", "4294967295"},
      {"uint64", TypedValue::uint64(std::numeric_limits<std::uint64_t>::max()), "BIGINT", "18446744073709551615"},
      {"float32", TypedValue::float32(0.1f), "FLOAT", "0.1"},
      {"float64", TypedValue::float64(0.1), "DOUBLE", "0.1"},
      {"float64 whole", TypedValue::float64(100.0), "DOUBLE", "100"},
      {"float64 tiny", TypedValue::float64(1e-7), "DOUBLE", "0.0000001"},
      {"float64 big", TypedValue::float64(1e21), "DOUBLE", "1000000000000000000000"},
      {"float64 -0", TypedValue::float64(-0.0), "DOUBLE", "-0"},
      {"float64 nan", TypedValue::float64(std::nan("")), "DOUBLE", "NaN"},
      {"float64 -inf", TypedValue::float64(-INFINITY), "DOUBLE", "-inf"},
      {"float32 inf", TypedValue::float32(INFINITY), "FLOAT", "inf"},
      {"string", TypedValue::string("x"), "STRING", "x"},
      {"empty string", TypedValue::string(""), "STRING", ""},
      {"decimal", TypedValue::decimal(10, 2, "12.5"), "DECIMAL(10,2)", "12.5"},
      {"date", TypedValue::date(CivilDate{2024, 3, 5}), "DATE", "2024-03-05"},
      {"date year 10000", TypedValue::date(CivilDate{10000, 1, 1}), "DATE", "+10000-01-01"},
      {"date year -1", TypedValue::date(CivilDate{-1, 1, 1}), "DATE", "-0001-01-01"},
      {"timestamp", TypedValue::timestamp(at(2024, 3, 5, 10, 0, 0, 0)), "TIMESTAMP", "2024-03-05 10:00:00"},
      {"timestamp ms", TypedValue::timestamp(at(2024, 3, 5, 10, 0, 0, 120'000'000)), "TIMESTAMP",
       "2024-03-05 10:00:00.120"},
      {"timestamp us", TypedValue::timestamp_ntz(at(2024, 3, 5, 10, 0, 0, 1'000)), "TIMESTAMP_NTZ",
       "2024-03-05 10:00:00.000001"},
      {"timestamp ns", TypedValue::timestamp(at(2024, 3, 5, 10, 0, 0, 1)), "TIMESTAMP",
       "2024-03-05 10:00:00.000000001"},
      {"timestamp ltz", TypedValue::timestamp_ltz(at(2024, 3, 5, 10, 0, 0, 120'000'000)), "TIMESTAMP_LTZ",
       "2024-03-05T10:00:00.120Z"},
      {"interval", TypedValue::interval("1 day"), "INTERVAL", "1 day"},
      {"variant", TypedValue::variant("{\"a\":1}"), "STRING", "{\"a\":1}"},
      {"geography", TypedValue::geography(GeoValue{4326, std::nullopt, "POINT(1 2)"}), "STRING", "POINT(1 2)"},
      {"geometry", TypedValue::geometry(GeoValue{std::nullopt, std::nullopt, "POINT(1 2)"}), "STRING", "POINT(1 2)"},
  };
  for (const WireCase& c : cases) {
    auto wire = to_wire_value(c.value);
    // A failed conversion ends the whole table, as there is no value to compare; a mismatch below
    // only reports the row's name and goes on.
    ASSERT_TRUE(wire) << c.name;
    EXPECT_EQ(wire->type, c.type) << c.name;
    EXPECT_EQ(wire->value, c.text) << c.name;
  }
}

TEST(TypedValueWire, BinaryIsRefused) {
  auto wire = to_wire_value(TypedValue::binary({0xca, 0xfe}));
  ASSERT_FALSE(wire);
  EXPECT_EQ(wire.error().kind, kernel_error::ErrorKind::InvalidArgument);
  // Only the start of the message and the unhex(?) hint are pinned, so the wording between them
  // may change.
  EXPECT_TRUE(wire.error().message.starts_with("TypedValue::Binary cannot currently be bound"));
  EXPECT_NE(wire.error().message.find("unhex(?)"), std::string::npos);
}

TEST(TypedValueWire, TagsFollowTheFixedOrder) {
  EXPECT_EQ(TypedValue::null().tag(), TypedValueTag::Null);
  // The numbers are fixed on purpose: a variant inserted before one of these shifts its tag and
  // fails here. The default-built values below serve only to reach the tag.
  EXPECT_EQ(static_cast<int>(TypedValue::string("a").tag()), 12);
  EXPECT_EQ(static_cast<int>(TypedValue::timestamp_ltz({}).tag()), 18);
  EXPECT_EQ(static_cast<int>(TypedValue::geometry({}).tag()), 22);
}

// The declared precision and scale, the literal, and the type expected for them.
struct DecimalCase {
  std::uint8_t precision;
  std::int8_t scale;
  const char* text;
  const char* type;
};

TEST(DecimalTypeText, WidensOnlyWhenTheLiteralNeedsMoreScale) {
  // The declared type stands unless the literal has a larger scale; then both numbers come from
  // the literal. For 1.234 against scale 2, four digits with three after the point give
  // DECIMAL(4,3). The exponent counts too: 1.5e-1 is 0.15, so scale 2 and two digits. A leading
  // zero is not a digit of precision, hence DECIMAL(1,1) for 0.5. An exponent that cannot be read,
  // or a scale above 38, falls back to the declared type.
  const DecimalCase cases[] = {
      {10, 2, "1.234", "DECIMAL(4,3)"},
      {10, 2, "12.5", "DECIMAL(10,2)"},
      {5, 0, "1.5e-1", "DECIMAL(2,2)"},
      {5, 0, "0.5", "DECIMAL(1,1)"},
      {5, 0, "-0.5", "DECIMAL(1,1)"},
      {5, 0, "1.5e", "DECIMAL(5,0)"},            // empty exponent: declared
      {5, 0, "1.5e99999999999", "DECIMAL(5,0)"},  // exponent beyond 32 bits: declared
      {5, 0, "1.5E+1", "DECIMAL(5,0)"},           // literal scale 0 is not larger
      {5, 0, "0.000000000000000000000000000000000000001", "DECIMAL(5,0)"},  // scale 39 > 38
      {5, -2, "100", "DECIMAL(3,0)"},  // literal scale 0 is larger than -2
  };
  for (const DecimalCase& c : cases) {
    EXPECT_EQ(decimal_type_text(DecimalValue{c.precision, c.scale, c.text}), c.type) << c.text;
  }
}

}  // namespace
}  // namespace quorvantel_sql_kernel::statement
