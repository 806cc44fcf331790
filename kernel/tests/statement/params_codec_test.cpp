/*
 * Checks how a SQL type name and an optional text become a TypedValue, and the exact message given
 * when they cannot. Accepted inputs go through ok(), which parses, reports a failed parse with its
 * error and hands back a value to compare with one built directly by a TypedValue factory. Refused
 * inputs sit in a table of ErrorCase rows that one loop parses, comparing the whole message. The
 * tests share no mutable state, so their order does not matter.
 */
#include "statement/params_codec.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorvantel_sql_kernel::statement::params_codec {
namespace {

using Tag = TypedValueTag;

// A failed parse is recorded by EXPECT_TRUE, which does not stop the test, and null comes back so
// that the caller still has something to compare. Where the expected value is itself null, that
// comparison passes even after a failure, and only the check in here reports it.
TypedValue ok(std::string_view type, std::optional<std::string_view> text) {
  auto result = parse_typed_value(type, text);
  // An absent text prints as <null>, which tells it from an empty text, a real value for VARCHAR.
  EXPECT_TRUE(result) << type << " " << text.value_or("<null>") << ": "
                      << (result ? "" : result.error().to_string());
  return result ? *result : TypedValue::null();
}

// One refused input and its full message. The text is a plain C string, so a row can hold an empty
// text but not an absent one: the loop builds a string_view from it, which a null pointer must not
// reach.
struct ErrorCase {
  const char* type;
  const char* text;
  const char* message;
};

// Absence wins over the type check: an unknown name, an empty name and BINARY all give null here,
// though each of the three is refused once a text comes with it.
TEST(ParseTypedValue, AbsentValueIsNullWhateverTheType) {
  for (const char* type : {"NOSUCHTYPE", "BINARY", "", "INT"}) {
    EXPECT_EQ(ok(type, std::nullopt), TypedValue::null()) << type;
  }
  // The reverse case: VOID gives null even though a text is present, and the text is ignored.
  EXPECT_EQ(ok("VOID", "abc"), TypedValue::null());
}

TEST(ParseTypedValue, AcceptedValues) {
  EXPECT_EQ(ok("int", "42"), TypedValue::int32(42));
  // The lowest 32-bit value has no positive counterpart, so a parser that read 2147483648 first
  // and negated it afterwards would overflow here.
  EXPECT_EQ(ok("INTEGER", "-2147483648"), TypedValue::int32(-2147483648));
  EXPECT_EQ(ok("INT", "+7"), TypedValue::int32(7));
  EXPECT_EQ(ok("INT", "007"), TypedValue::int32(7));
  EXPECT_EQ(ok("TINYINT", "-128"), TypedValue::int8(-128));
  EXPECT_EQ(ok("SMALLINT", "32767"), TypedValue::int16(32767));
  EXPECT_EQ(ok("LONG", "-9223372036854775808"), TypedValue::int64(INT64_MIN));
  // Letter case does not matter for the type name or the word, and 1 counts as true, but the error
  // table refuses "yes" and a leading space.
  EXPECT_EQ(ok("BOOLEAN", "TRUE"), TypedValue::boolean(true));
  EXPECT_EQ(ok("bool", "1"), TypedValue::boolean(true));
  EXPECT_EQ(ok("BOOLEAN", "False"), TypedValue::boolean(false));
  // Too small is not an error: 1e-400 lies far below half of the smallest subnormal, so it rounds
  // to zero. Too large is refused, as the FLOAT row 3.4e39 in the error table shows.
  EXPECT_EQ(ok("DOUBLE", "1e-400"), TypedValue::float64(0.0));
  // Subnormal results are rounded to the nearest subnormal, not flushed to zero.
  EXPECT_EQ(ok("FLOAT", "1e-45"), TypedValue::float32(std::numeric_limits<float>::denorm_min()));
  // The smallest subnormal double is about 4.94e-324 and half of it about 2.47e-324. The text lies
  // above that half, so it rounds up instead of becoming zero.
  EXPECT_EQ(ok("DOUBLE", "3e-324"), TypedValue::float64(std::numeric_limits<double>::denorm_min()));
  // The text is slightly above the largest float, about 3.40282347e38, but nearer to it than to
  // the next step, so it rounds down to a finite value and is accepted.
  EXPECT_EQ(ok("FLOAT", "3.40282350e38"), TypedValue::float32(std::numeric_limits<float>::max()));
  // A float may lack digits on one side of the point. DECIMAL is stricter and refuses both ".5"
  // and "1.".
  EXPECT_EQ(ok("DOUBLE", ".5"), TypedValue::float64(0.5));
  EXPECT_EQ(ok("DOUBLE", "5."), TypedValue::float64(5.0));
  EXPECT_EQ(ok("FLOAT", "0.1"), TypedValue::float32(0.1f));
  EXPECT_EQ(ok("FLOAT", "-1.5E2"), TypedValue::float32(-150.0f));
  // Spaces belong to a string and are kept, whereas a leading space makes an INT or FLOAT text
  // invalid.
  EXPECT_EQ(ok("STRING", " as is "), TypedValue::string(" as is "));
  EXPECT_EQ(ok("VARCHAR", ""), TypedValue::string(""));
  EXPECT_EQ(ok("DECIMAL(10, 2)", "123.45"), TypedValue::decimal(10, 2, "123.45"));
  // A DECIMAL type without a scale gets scale 0.
  EXPECT_EQ(ok("decimal(5)", "12"), TypedValue::decimal(5, 0, "12"));
  // The text is not measured against the type: DECIMAL(10,2) leaves room for 8 integer digits and
  // this one has 14, yet it is carried unchanged. The exponent form below is likewise kept as
  // written.
  EXPECT_EQ(ok("DECIMAL(10,2)", "12345678901234.5"), TypedValue::decimal(10, 2, "12345678901234.5"));
  EXPECT_EQ(ok("DECIMAL(10,2)", "-1.5e3"), TypedValue::decimal(10, 2, "-1.5e3"));
  EXPECT_EQ(ok("DATE", "2024-02-29"), TypedValue::date(CivilDate{2024, 2, 29}));
  // Month and day may have a single digit, though the separators must be dashes.
  EXPECT_EQ(ok("DATE", "2024-3-5"), TypedValue::date(CivilDate{2024, 3, 5}));
  EXPECT_EQ(ok("INTERVAL", "1 day"), TypedValue::interval("1 day"));
  EXPECT_EQ(ok("VARIANT", "{}"), TypedValue::variant("{}"));
}

// An offset is subtracted to reach UTC, so 10:00 at +02:00 becomes 08:00. Without an offset the
// clock reading is kept as it stands.
TEST(ParseTypedValue, Timestamps) {
  const CivilDateTime eight{CivilDate{2024, 3, 5}, 8, 0, 0, 0};
  const CivilDateTime ten{CivilDate{2024, 3, 5}, 10, 0, 0, 0};
  EXPECT_EQ(ok("TIMESTAMP", "2024-03-05T10:00:00+02:00"), TypedValue::timestamp(eight));
  EXPECT_EQ(ok("TIMESTAMP", "2024-03-05 10:00:00Z"), TypedValue::timestamp(ten));
  EXPECT_EQ(ok("TIMESTAMP", "2024-03-05 10:00:00"), TypedValue::timestamp(ten));
  EXPECT_EQ(ok("TIMESTAMP", "2024-03-05t10:00:00z"), TypedValue::timestamp(ten));
  // The offset counts for TIMESTAMP_NTZ as well: 12:00 minus 2:00 gives 10:00 and is not dropped.
  EXPECT_EQ(ok("TIMESTAMP_NTZ", "2024-03-05 12:00:00+02:00"), TypedValue::timestamp_ntz(ten));
  // The minus sign must survive an hour part of zero: 09:30 minus -00:30 is 10:00, whereas losing
  // the sign would give 09:00.
  EXPECT_EQ(ok("TIMESTAMP_LTZ", "2024-03-05 09:30:00-00:30"), TypedValue::timestamp_ltz(ten));
  CivilDateTime half = ten;
  half.nanosecond = 500'000'000;
  EXPECT_EQ(ok("TIMESTAMP", "2024-03-05T10:00:00.5"), TypedValue::timestamp(half));
  CivilDateTime nine_digits = ten;
  nine_digits.nanosecond = 123'456'789;
  // Nanoseconds hold nine digits, so the tenth digit of the fraction does not reach the value.
  EXPECT_EQ(ok("TIMESTAMP", "2024-03-05T10:00:00.1234567891Z"), TypedValue::timestamp(nine_digits));
  // Crossing midnight with the offset.
  EXPECT_EQ(ok("TIMESTAMP", "2024-03-01T01:00:00+02:00"),
            TypedValue::timestamp(CivilDateTime{CivilDate{2024, 2, 29}, 23, 0, 0, 0}));
}

TEST(ParseTypedValue, GeospatialValues) {
  EXPECT_EQ(ok("GEOMETRY(4326)", "POINT(1 2)"), TypedValue::geometry(GeoValue{4326, std::nullopt, "POINT(1 2)"}));
  // The prefix is matched in any letter case, the space after the semicolon is trimmed, and the
  // stored body no longer contains the prefix.
  EXPECT_EQ(ok("GEOGRAPHY", "srid=4326; POINT(1 2)"),
            TypedValue::geography(GeoValue{4326, std::nullopt, "POINT(1 2)"}));
  EXPECT_EQ(ok("geometry", "POINT(1 2)"), TypedValue::geometry(GeoValue{std::nullopt, std::nullopt, "POINT(1 2)"}));
  // The SRID may stand in both the type name and the prefix as long as they agree; the error table
  // holds the mismatch of 4326 and 3857.
  EXPECT_EQ(ok("GEOMETRY( 3857 )", "SRID=3857;POINT(1 2)"),
            TypedValue::geometry(GeoValue{3857, std::nullopt, "POINT(1 2)"}));
}

TEST(ParseTypedValue, ErrorTexts) {
  // Messages repeat the input untrimmed, and some name a type other than the one given: INTEGER
  // reports INT, LONG reports BIGINT and TIMESTAMP_NTZ reports TIMESTAMP. The DECIMAL rows also
  // fix the order of checks: DECIMAL(39,x) complains about the scale's digits, so both numbers are
  // parsed before the precision range is tested. A precision of 39 fails that range test, while
  // 256 already fails to parse.
  const ErrorCase cases[] = {
      {" INT", "1", "unsupported parameter SQL type:  INT"},
      {"", "1", "unsupported parameter SQL type: "},
      {"VARCHAR(10)", "a", "unsupported parameter SQL type: VARCHAR(10)"},
      {"DECIMAL", "1", "unsupported parameter SQL type: DECIMAL"},
      {"MAPPING", "1", "unsupported parameter SQL type: MAPPING"},
      {"ARRAY<INT>", "1", "compound parameter types (ARRAY/MAP/STRUCT) are not yet supported"},
      {"MAP", "1", "compound parameter types (ARRAY/MAP/STRUCT) are not yet supported"},
      {"struct<a:int>", "1", "compound parameter types (ARRAY/MAP/STRUCT) are not yet supported"},
      {"BINARY", "00", "BINARY parameters are not supported by the SEA wire today"},
      {"INT", "2147483648", "invalid INT literal 2147483648: number too large to fit in target type"},
      {"INTEGER", "-2147483649", "invalid INT literal -2147483649: number too small to fit in target type"},
      {"INT", "-", "invalid INT literal -: invalid digit found in string"},
      {"INT", "", "invalid INT literal : cannot parse integer from empty string"},
      {"INT", " 1", "invalid INT literal  1: invalid digit found in string"},
      {"INT", "1.0", "invalid INT literal 1.0: invalid digit found in string"},
      {"TINYINT", "128", "invalid TINYINT literal 128: number too large to fit in target type"},
      {"SMALLINT", "x", "invalid SMALLINT literal x: invalid digit found in string"},
      {"LONG", "9223372036854775808", "invalid BIGINT literal 9223372036854775808: number too large to fit in target type"},
      {"BOOLEAN", "yes", "invalid BOOLEAN literal: yes"},
      {"BOOLEAN", " true", "invalid BOOLEAN literal:  true"},
      {"BOOLEAN", "", "invalid BOOLEAN literal: "},
      {"FLOAT", "3.4e39", "non-finite FLOAT literal 3.4e39"},
      {"DOUBLE", "NaN", "non-finite DOUBLE literal NaN"},
      {"DOUBLE", "-Infinity", "non-finite DOUBLE literal -Infinity"},
      {"DOUBLE", "", "invalid DOUBLE literal : cannot parse float from empty string"},
      {"DOUBLE", "1e", "invalid DOUBLE literal 1e: invalid float literal"},
      {"DOUBLE", ".", "invalid DOUBLE literal .: invalid float literal"},
      {"FLOAT", " 1", "invalid FLOAT literal  1: invalid float literal"},
      {"DECIMAL(10,2)", "1.", "invalid DECIMAL literal 1."},
      {"DECIMAL(10,2)", ".5", "invalid DECIMAL literal .5"},
      {"DECIMAL(39,0)", "1", "DECIMAL precision must be in 1..=38: DECIMAL(39,0)"},
      {"DECIMAL(0)", "1", "DECIMAL precision must be in 1..=38: DECIMAL(0)"},
      {"DECIMAL(5,-1)", "1", "DECIMAL scale must be in 0..=precision: DECIMAL(5,-1)"},
      {"DECIMAL(5,6)", "1", "DECIMAL scale must be in 0..=precision: DECIMAL(5,6)"},
      {"DECIMAL(10,2,1)", "1", "DECIMAL type must have one or two parameters: DECIMAL(10,2,1)"},
      {"DECIMAL()", "1", "invalid DECIMAL precision DECIMAL(): cannot parse integer from empty string"},
      {"DECIMAL(39,x)", "1", "invalid DECIMAL scale DECIMAL(39,x): invalid digit found in string"},
      {"DECIMAL(-1,0)", "1", "invalid DECIMAL precision DECIMAL(-1,0): invalid digit found in string"},
      {"DECIMAL(256,0)", "1", "invalid DECIMAL precision DECIMAL(256,0): number too large to fit in target type"},
      {"DECIMAL(10", "1", "DECIMAL type missing closing paren: DECIMAL(10"},
      {"DATE", "2024-13-01", "invalid DATE literal 2024-13-01: input is out of range"},
      {"DATE", "2024-02-30", "invalid DATE literal 2024-02-30: no possible date and time matching input"},
      {"DATE", "2024-02", "invalid DATE literal 2024-02: premature end of input"},
      {"DATE", "2024-02-01x", "invalid DATE literal 2024-02-01x: trailing input"},
      {"DATE", "2024/02/01", "invalid DATE literal 2024/02/01: input contains invalid characters"},
      {"TIMESTAMP", "2024-03-05", "invalid TIMESTAMP literal 2024-03-05"},
      {"TIMESTAMP_NTZ", "nope", "invalid TIMESTAMP literal nope"},
      {"TIMESTAMP_LTZ", "2024-03-05T25:00:00Z", "invalid TIMESTAMP_LTZ literal 2024-03-05T25:00:00Z"},
      {"GEOMETRY(4326)", "SRID=3857;POINT(1 2)",
       "SRID mismatch: GEOMETRY type-name says 4326 but value EWKT prefix says 3857"},
      {"GEOMETRY", "SRID=4326", "malformed EWKT: missing ';' after SRID prefix: SRID=4326"},
      {"GEOMETRY", "   ", "GEOMETRY binding has empty WKT body (value:    )"},
      {"GEOGRAPHY", "SRID=4326;  ", "GEOGRAPHY binding has empty WKT body (value: SRID=4326;  )"},
      {"GEOMETRY()", "POINT(1 2)", "invalid GEOMETRY SRID : cannot parse integer from empty string"},
      {"GEOMETRY", "SRID=x;POINT(1 2)", "invalid EWKT SRID x: invalid digit found in string"},
  };
  for (const ErrorCase& c : cases) {
    auto result = parse_typed_value(c.type, std::string_view(c.text));
    // Stops at the first row that parses after all, because the lines below read error(), which a
    // successful result does not hold.
    ASSERT_FALSE(result) << c.type << " / " << c.text;
    EXPECT_EQ(result.error().kind, kernel_error::ErrorKind::InvalidArgument);
    EXPECT_EQ(result.error().message, c.message) << c.type << " / " << c.text;
    EXPECT_FALSE(result.error().sql_state.has_value());
  }
}

}  // namespace
}  // namespace quorvantel_sql_kernel::statement::params_codec
