/*
 * Checks the conversion of a bound ODBC parameter into a server type name and the value as text,
 * along with the helpers that resolve C types, give their widths and measure wide text. Most cases
 * build a parameter with Bound and pass it to ExpectConverted or ExpectFailure, which run the
 * conversion and compare the outcome. A parameter holds only a pointer to its value, so the value
 * must outlive the check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "parameters/parameter_conversion.h"
#include "quorvantel/odbc/c_type_width.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/odbc_headers.h"
#include "quorvantel/odbc/wide_text.h"

namespace quorvantel::odbc {
namespace {

using core::DriverException;
using Param = core::Statement::BoundParameter;

// The length defaults to 0 because fixed-size C types do not use it: an integer bound with 0 still
// converts. Text cases pass a byte count or SQL_NTS.
Param Bound(int16_t c_type, int16_t sql_type, const void* value, int64_t length = 0, int16_t column_size = 0,
            int16_t decimal_digits = 0) {
  Param p;
  p.c_type = c_type;
  p.sql_type = sql_type;
  p.value_ptr = value;
  p.length_or_indicator = length;
  p.column_size = column_size;
  p.decimal_digits = decimal_digits;
  return p;
}

// An absent value stands for NULL and differs from an empty string, which is a real value.
void ExpectConverted(const Param& p, const std::string& type, const std::optional<std::string>& value) {
  const ConvertedParameter converted = ConvertBoundParameter(p);
  EXPECT_EQ(converted.type_name, type);
  EXPECT_EQ(converted.value, value);
}

// All failures expected here carry the native error 100. An exception of another type is not
// caught and fails the test by itself.
void ExpectFailure(const Param& p, const std::string& message, const std::string& state) {
  try {
    ConvertBoundParameter(p);
    ADD_FAILURE() << "no failure for " << message;
  } catch (const DriverException& e) {
    EXPECT_EQ(e.GetMessageText(), message);
    EXPECT_EQ(e.GetSqlState(), state);
    EXPECT_EQ(e.GetNativeError(), 100);
  }
}

TEST(ParameterConversionTest, NullsWhateverTheTypes) {
  const int32_t value = 1;
  for (const int64_t indicator : {int64_t{SQL_NULL_DATA}, int64_t{SQL_DEFAULT_PARAM}, int64_t{SQL_IGNORE}}) {
    // Binary data is refused elsewhere, so this passes only if the indicator is looked at before
    // the types.
    ExpectConverted(Bound(SQL_C_BINARY, SQL_TYPE_TIME, &value, indicator), "VOID", std::nullopt);
  }
  // A null pointer means NULL even with a positive length.
  ExpectConverted(Bound(SQL_C_SLONG, SQL_INTEGER, nullptr, 4), "VOID", std::nullopt);
}

TEST(ParameterConversionTest, IndicatorFailures) {
  const char text[] = "x";
  ExpectFailure(Bound(SQL_C_CHAR, SQL_VARCHAR, text, SQL_DATA_AT_EXEC), "Data-at-execution parameters are not supported",
                "HYC00");
  // The macro encodes the length as -100 - 5 = -105, so a whole range of values has to be
  // recognised besides SQL_DATA_AT_EXEC itself.
  ExpectFailure(Bound(SQL_C_CHAR, SQL_VARCHAR, text, SQL_LEN_DATA_AT_EXEC(5)),
                "Data-at-execution parameters are not supported", "HYC00");
  ExpectFailure(Bound(SQL_C_CHAR, SQL_VARCHAR, text, SQL_NO_TOTAL), "Invalid string or buffer length", "HY090");
}

TEST(ParameterConversionTest, CharacterValues) {
  const char abc[] = "abc";
  ExpectConverted(Bound(SQL_C_CHAR, SQL_VARCHAR, abc, SQL_NTS), "STRING", "abc");
  ExpectConverted(Bound(SQL_C_CHAR, SQL_VARCHAR, abc, 2), "STRING", "ab");
  // The text is not parsed: the SQL type sets only the type name, and "abc" is passed on as an INT
  // value.
  ExpectConverted(Bound(SQL_C_CHAR, SQL_INTEGER, abc, SQL_NTS), "INT", "abc");
}

TEST(ParameterConversionTest, IntegerValues) {
  const int32_t forty_two = 42;
  ExpectConverted(Bound(SQL_C_SLONG, SQL_VARCHAR, &forty_two), "STRING", "42");
  // A time type is no usable target for an integer, so the name falls back to the one for the C
  // type.
  ExpectConverted(Bound(SQL_C_LONG, SQL_TYPE_TIME, &forty_two), "INT", "42");
  const uint32_t big = 4000000000u;
  // With SQL type 0 the C type decides. Unsigned types take the next wider signed type, because
  // 4000000000 does not fit an INT; likewise 200 becomes SMALLINT and 65535 becomes INT.
  ExpectConverted(Bound(SQL_C_ULONG, 0, &big), "BIGINT", "4000000000");
  const uint8_t two_hundred = 200;
  ExpectConverted(Bound(SQL_C_UTINYINT, 0, &two_hundred), "SMALLINT", "200");
  const int8_t minus_five = -5;
  ExpectConverted(Bound(SQL_C_STINYINT, 0, &minus_five), "TINYINT", "-5");
  const int16_t short_value = -300;
  ExpectConverted(Bound(SQL_C_SSHORT, 0, &short_value), "SMALLINT", "-300");
  const uint16_t ushort_value = 65535;
  ExpectConverted(Bound(SQL_C_USHORT, 0, &ushort_value), "INT", "65535");
  const int64_t min64 = INT64_MIN;
  ExpectConverted(Bound(SQL_C_SBIGINT, 0, &min64), "BIGINT", "-9223372036854775808");
  const uint64_t max64 = UINT64_MAX;
  // The value has to be read as unsigned; read as signed it would print as -1.
  ExpectConverted(Bound(SQL_C_UBIGINT, SQL_BIGINT, &max64), "BIGINT", "18446744073709551615");
  const uint8_t bit_two = 2, bit_zero = 0;
  // A bit that is not zero counts as true, so 2 does as well as 1.
  ExpectConverted(Bound(SQL_C_BIT, 0, &bit_two), "BOOLEAN", "true");
  ExpectConverted(Bound(SQL_C_BIT, SQL_BIT, &bit_zero), "BOOLEAN", "false");
}

TEST(ParameterConversionTest, FloatingPointValues) {
  const double tenth = 0.1, huge = 1e20, two_and_half = 2.5;
  const float tenth_f = 0.1f;
  // Doubles are written with 17 significant digits and floats with 9, enough to read back the same
  // binary value. That is why 0.1 shows its rounding error.
  ExpectConverted(Bound(SQL_C_DOUBLE, 0, &tenth), "DOUBLE", "0.10000000000000001");
  ExpectConverted(Bound(SQL_C_FLOAT, 0, &tenth_f), "FLOAT", "0.100000001");
  ExpectConverted(Bound(SQL_C_DOUBLE, 0, &huge), "DOUBLE", "1e+20");
  // The SQL type wins over the C type for the name, so a double bound as SQL_REAL becomes FLOAT.
  ExpectConverted(Bound(SQL_C_DOUBLE, SQL_REAL, &two_and_half), "FLOAT", "2.5");
}

TEST(ParameterConversionTest, DateAndTimestampValues) {
  const TIMESTAMP_STRUCT ts{2024, 1, 2, 3, 4, 5, 123456789};
  // The fraction field counts nanoseconds. It is cut to microseconds, not rounded, or the text
  // would end in .123457.
  ExpectConverted(Bound(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, &ts), "TIMESTAMP", "2024-01-02 03:04:05.123456");
  const DATE_STRUCT date{2024, 2, 29};
  ExpectConverted(Bound(SQL_C_TYPE_DATE, 0, &date), "DATE", "2024-02-29");
  const DATE_STRUCT odd{12345, 13, 1};
  // The fields are formatted without a calendar check: month 13 passes, and a year of five digits
  // is written in full.
  ExpectConverted(Bound(SQL_C_DATE, 0, &odd), "DATE", "12345-13-01");
}

// A sign of 1 means positive and 0 negative. The magnitude fills only the low 8 of the 16 value
// bytes; the initialiser leaves the others zero.
SQL_NUMERIC_STRUCT Numeric(uint8_t precision, int8_t scale, uint8_t sign, uint64_t magnitude) {
  SQL_NUMERIC_STRUCT n{};
  n.precision = precision;
  n.scale = scale;
  n.sign = sign;
  std::memcpy(n.val, &magnitude, sizeof(magnitude));  // little-endian host
  return n;
}

TEST(ParameterConversionTest, NumericStructValues) {
  const auto positive = Numeric(10, 2, 1, 12345);
  // The value is the magnitude divided by ten to the power of the scale: 12345 with scale 2 is
  // 123.45. With scale 6 the text needs filling zeros, 0.012345.
  ExpectConverted(Bound(SQL_C_NUMERIC, SQL_NUMERIC, &positive), "DECIMAL(10,2)", "123.45");
  const auto negative = Numeric(10, 2, 0, 12345);
  ExpectConverted(Bound(SQL_C_NUMERIC, SQL_NUMERIC, &negative), "DECIMAL(10,2)", "-123.45");
  const auto small = Numeric(10, 6, 1, 12345);
  ExpectConverted(Bound(SQL_C_NUMERIC, SQL_NUMERIC, &small), "DECIMAL(10,6)", "0.012345");
  const auto shifted = Numeric(10, -2, 1, 12345);
  // A negative scale multiplies instead, 12345 times 100, and the type name then takes scale 0.
  ExpectConverted(Bound(SQL_C_NUMERIC, SQL_NUMERIC, &shifted), "DECIMAL(10,0)", "1234500");
  const auto no_precision = Numeric(0, 2, 1, 12345);
  // Precision 0 counts as not given and becomes 38.
  ExpectConverted(Bound(SQL_C_NUMERIC, SQL_NUMERIC, &no_precision), "DECIMAL(38,2)", "123.45");
  const auto five = Numeric(5, 3, 1, 5);
  // A column size on the parameter takes the place of the struct's own precision: 50, not 5.
  ExpectConverted(Bound(SQL_C_NUMERIC, 0, &five, 0, 50), "DECIMAL(50,3)", "0.005");
  SQL_NUMERIC_STRUCT full{};
  full.precision = 38;
  full.sign = 1;
  // All 16 bytes set give 2^128 - 1, the largest magnitude, which needs arithmetic wider than 64
  // bits.
  std::memset(full.val, 0xFF, sizeof(full.val));
  ExpectConverted(Bound(SQL_C_NUMERIC, 0, &full), "DECIMAL(38,0)", "340282366920938463463374607431768211455");
}

TEST(ParameterConversionTest, DecimalTypeNameFromCharacterText) {
  // The text has three decimals where the binding declares two, so the type is taken from the
  // text: six digits, three after the point. In the next case 1.5 fits, and the declared
  // DECIMAL(10,2) stands.
  ExpectConverted(Bound(SQL_C_CHAR, SQL_DECIMAL, "123.456", SQL_NTS, 10, 2), "DECIMAL(6,3)", "123.456");
  ExpectConverted(Bound(SQL_C_CHAR, SQL_DECIMAL, "1.5", SQL_NTS, 10, 2), "DECIMAL(10,2)", "1.5");
  // Text with an exponent is not measured, and the declared size is used.
  ExpectConverted(Bound(SQL_C_CHAR, SQL_DECIMAL, "1e5", SQL_NTS, 10, 2), "DECIMAL(10,2)", "1e5");
  // Without decimal digits no decimal type is named, and the C type decides: STRING here, INT for
  // the integer below.
  ExpectConverted(Bound(SQL_C_CHAR, SQL_DECIMAL, "1.5", SQL_NTS, 10, 0), "STRING", "1.5");
  ExpectConverted(Bound(SQL_C_CHAR, SQL_NUMERIC, "1.5", SQL_NTS, 0, 2), "DECIMAL(38,2)", "1.5");
  const int32_t value = 7;
  ExpectConverted(Bound(SQL_C_SLONG, SQL_DECIMAL, &value, 0, 10, 0), "INT", "7");
}

TEST(ParameterConversionTest, DefaultCTypeResolution) {
  const int32_t value = 42;
  ExpectConverted(Bound(SQL_C_DEFAULT, SQL_INTEGER, &value), "INT", "42");
  ExpectFailure(Bound(SQL_C_DEFAULT, SQL_TYPE_TIME, &value), "Cannot infer C type for SQL_C_DEFAULT parameter", "HYC00");
  // The default for a binary SQL type is binary data, which is then refused just like an explicit
  // SQL_C_BINARY.
  ExpectFailure(Bound(SQL_C_DEFAULT, SQL_VARBINARY, &value), "BINARY parameters are not supported by the server",
                "HYC00");
  ExpectFailure(Bound(SQL_C_TYPE_TIME, 0, &value), "Unsupported parameter C type SQL_C_TYPE_TIME (92)", "07006");
  ExpectFailure(Bound(SQL_C_INTERVAL_DAY_TO_SECOND, 0, &value),
                "Unsupported parameter C type SQL_C_INTERVAL_DAY_TO_SECOND (110)", "07006");
  // A code without a known name is reported by its number alone.
  ExpectFailure(Bound(1234, 0, &value), "Unsupported parameter C type 1234", "07006");
  ExpectFailure(Bound(SQL_C_BINARY, 0, &value), "BINARY parameters are not supported by the server", "HYC00");
  EXPECT_EQ(ResolveEffectiveCType(SQL_C_SLONG, SQL_VARCHAR), SQL_C_SLONG);
  EXPECT_EQ(ResolveEffectiveCType(SQL_C_DEFAULT, SQL_WVARCHAR), SQL_C_WCHAR);
}

TEST(ParameterConversionTest, OctetWidths) {
  EXPECT_EQ(CTypeOctetWidth(SQL_C_UTINYINT), 1u);
  EXPECT_EQ(CTypeOctetWidth(SQL_C_USHORT), 2u);
  EXPECT_EQ(CTypeOctetWidth(SQL_C_FLOAT), 4u);
  EXPECT_EQ(CTypeOctetWidth(SQL_C_UBIGINT), 8u);
  // The widths are those of the ODBC structs: three single bytes plus 16 for a numeric, three
  // 2-byte fields for a time, six of them plus a 4-byte fraction for a timestamp.
  EXPECT_EQ(CTypeOctetWidth(SQL_C_NUMERIC), 19u);
  EXPECT_EQ(CTypeOctetWidth(SQL_C_TYPE_TIME), 6u);
  EXPECT_EQ(CTypeOctetWidth(SQL_C_TIMESTAMP), 16u);
  EXPECT_EQ(CTypeOctetWidth(SQL_C_INTERVAL_DAY_TO_SECOND), 28u);
  // Zero means no fixed width, as for text or a C type that is not resolved yet.
  EXPECT_EQ(CTypeOctetWidth(SQL_C_CHAR), 0u);
  EXPECT_EQ(CTypeOctetWidth(SQL_C_DEFAULT), 0u);
}

// Builds wide text at the unit width the driver uses at run time. The extra unit stays zero as the
// terminator.
std::vector<uint8_t> Wide(const std::string& ascii) {
  const size_t width = core::GetSqlWCharSize();
  std::vector<uint8_t> bytes((ascii.size() + 1) * width, 0);
  // The character goes into the first byte of its unit, which is right for little-endian hosts.
  for (size_t i = 0; i < ascii.size(); ++i) bytes[i * width] = static_cast<uint8_t>(ascii[i]);
  return bytes;
}

TEST(ParameterConversionTest, WideCharacterValues) {
  const int64_t width = core::GetSqlWCharSize();
  const std::vector<uint8_t> hello = Wide("hello");
  ExpectConverted(Bound(SQL_C_WCHAR, SQL_WVARCHAR, hello.data(), SQL_NTS), "STRING", "hello");
  ExpectConverted(Bound(SQL_C_WCHAR, 0, hello.data(), 2 * width), "STRING", "he");
  // Lengths are in bytes, so one that is no whole number of units is refused.
  ExpectFailure(Bound(SQL_C_WCHAR, 0, hello.data(), 2 * width + 1), "Invalid string or buffer length", "HY090");
  // The result counts units, not bytes: 5 for "hello".
  EXPECT_EQ(WcharCodeUnitLength(hello.data(), SQL_NTS), 5);
}

// The kernel takes text NUL-terminated: a value whose length covers a NUL with text after it is
// refused, never cut; NULs that only end it are a terminator counted in the length.
TEST(ParameterConversionTest, TextWithANulInsideIsRefusedAndTerminatingNulsAreDropped) {
  const std::string refused =
      "The text contains a NUL character (U+0000) with text after it, which would cut it there; only NULs at its "
      "end are taken for its terminator";
  // These are arrays, not string literals, so no hidden terminator follows and the lengths below
  // cover exactly the bytes listed.
  const char inner[] = {'A', 'B', '\0', 'C', 'D'};
  const char leading[] = {'\0', '\1', '\xff', 'A', 'B'};
  const char padded[] = {'A', 'B', '\0', '\0'};
  const char only_nuls[] = {'\0', '\0'};
  ExpectFailure(Bound(SQL_C_CHAR, SQL_VARCHAR, inner, 5), refused, "HYC00");
  ExpectFailure(Bound(SQL_C_CHAR, SQL_LONGVARCHAR, leading, 5), refused, "HYC00");
  ExpectFailure(Bound(SQL_C_DEFAULT, SQL_VARCHAR, inner, 5), refused, "HYC00");
  ExpectConverted(Bound(SQL_C_CHAR, SQL_VARCHAR, inner, 2), "STRING", "AB");  // the length ends before it
  ExpectConverted(Bound(SQL_C_CHAR, SQL_VARCHAR, inner, 3), "STRING", "AB");  // strlen + 1
  ExpectConverted(Bound(SQL_C_CHAR, SQL_VARCHAR, inner, SQL_NTS), "STRING", "AB");
  ExpectConverted(Bound(SQL_C_CHAR, SQL_VARCHAR, padded, 4), "STRING", "AB");
  // Text made of NULs alone becomes an empty string, not NULL.
  ExpectConverted(Bound(SQL_C_DEFAULT, SQL_VARCHAR, only_nuls, 2), "STRING", "");
  const int64_t width = core::GetSqlWCharSize();
  std::vector<uint8_t> wide = Wide("AB_CD");
  // Overwrites the placeholder in the third unit, giving A, B, NUL, C, D.
  std::memset(wide.data() + 2 * width, 0, static_cast<size_t>(width));
  ExpectFailure(Bound(SQL_C_WCHAR, SQL_WVARCHAR, wide.data(), 5 * width), refused, "HYC00");
  // Starts at the NUL itself, so the text after it is C and D: a leading NUL is refused too.
  ExpectFailure(Bound(SQL_C_WCHAR, SQL_WVARCHAR, wide.data() + 2 * width, 3 * width), refused, "HYC00");
  ExpectConverted(Bound(SQL_C_WCHAR, SQL_WVARCHAR, wide.data(), 3 * width), "STRING", "AB");
  std::vector<uint8_t> wide_padded = Wide("AB");
  wide_padded.resize(wide_padded.size() + 2 * static_cast<size_t>(width), 0);  // a fixed field of 5 units
  ExpectConverted(Bound(SQL_C_WCHAR, SQL_WVARCHAR, wide_padded.data(), 5 * width), "STRING", "AB");
}

}  // namespace
}  // namespace quorvantel::odbc
