/*
 * Turns one bound ODBC parameter into the type name and literal text sent to the service.
 * ConvertBoundParameter first sorts out the indicator values that mean NULL or are refused, then
 * settles the C type, because that decides how the application's memory is read. The value is
 * formatted by its C type, which also gives a first type name; the declared SQL type may then
 * replace that name but leaves the text alone. No state is kept between calls, and values that
 * cannot be converted end in a DriverException.
 */
#include "parameters/parameter_conversion.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/nul_free_text.h"
#include "quorvantel/odbc/odbc_headers.h"
#include "quorvantel/odbc/wide_text.h"

namespace quorvantel::odbc {
namespace {

using core::DriverException;

// Upper limit for an inferred precision, and the precision used when the application declares
// none.
constexpr int kMaxDecimalPrecision = 38;

// Application memory may be unaligned for the C type; read it byte-wise.
template <class T>
T ReadValue(const void* data) {
  T value;
  std::memcpy(&value, data, sizeof(T));
  return value;
}

// precision counts significant digits. The callers pass 9 for a float and 17 for a double, enough
// to read the same binary value back: 0.1 becomes 0.100000001 as a float and 0.10000000000000001
// as a double.
std::string FormatFloatingPoint(double value, int precision) {
  char buffer[64];
  const int written = std::snprintf(buffer, sizeof(buffer), "%.*g", precision, value);
  // snprintf returns the length it needed, so a result of 64 or more means that the text was cut
  // off.
  if (written < 0 || written >= static_cast<int>(sizeof(buffer))) {
    throw DriverException::General("Failed to format floating-point parameter");
  }
  return std::string(buffer, static_cast<size_t>(written));
}

// A precision outside 1 to 38 becomes 38 instead of an error. It is settled first because it is
// the upper bound for the scale: (0, 2) gives DECIMAL(38,2), and (4, 6) gives DECIMAL(4,4).
std::string FormatDecimalTypeName(int64_t precision, int64_t scale) {
  if (precision < 1 || precision > kMaxDecimalPrecision) precision = kMaxDecimalPrecision;
  scale = std::clamp<int64_t>(scale, 0, precision);
  return "DECIMAL(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
}

// Digits of the 128-bit little-endian magnitude, by long division over the bytes.
std::string MagnitudeDigits(const SQLCHAR (&val)[SQL_MAX_NUMERIC_LEN]) {
  std::array<uint8_t, SQL_MAX_NUMERIC_LEN> bytes;
  std::copy(std::begin(val), std::end(val), bytes.begin());
  std::string digits;
  bool zero = false;
  // Each pass divides the whole number by 10 and yields its lowest digit, so the digits come out
  // backwards. For 256, stored as bytes 0 and 1, the passes give 6, 5 and 2. One pass always runs,
  // so zero gives "0" and not an empty text.
  while (!zero) {
    uint32_t remainder = 0;
    zero = true;
    // Goes from the most significant byte, which is the last, down to the first. The remainder is
    // at most 9, so current is at most 2559 and the quotient fits in a byte.
    for (size_t i = bytes.size(); i-- > 0;) {
      const uint32_t current = (remainder << 8) | bytes[i];
      bytes[i] = static_cast<uint8_t>(current / 10);
      remainder = current % 10;
      if (bytes[i] != 0) zero = false;
    }
    digits.push_back(static_cast<char>('0' + remainder));
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// The ODBC name of a C type that parameters cannot have, for the message that refuses it.
const char* RefusedCTypeName(int16_t c_type) {
  switch (c_type) {
    case SQL_C_TIME: return "SQL_C_TIME";
    case SQL_C_TYPE_TIME: return "SQL_C_TYPE_TIME";
    case SQL_C_GUID: return "SQL_C_GUID";
    case SQL_C_INTERVAL_YEAR: return "SQL_C_INTERVAL_YEAR";
    case SQL_C_INTERVAL_MONTH: return "SQL_C_INTERVAL_MONTH";
    case SQL_C_INTERVAL_DAY: return "SQL_C_INTERVAL_DAY";
    case SQL_C_INTERVAL_HOUR: return "SQL_C_INTERVAL_HOUR";
    case SQL_C_INTERVAL_MINUTE: return "SQL_C_INTERVAL_MINUTE";
    case SQL_C_INTERVAL_SECOND: return "SQL_C_INTERVAL_SECOND";
    case SQL_C_INTERVAL_YEAR_TO_MONTH: return "SQL_C_INTERVAL_YEAR_TO_MONTH";
    case SQL_C_INTERVAL_DAY_TO_HOUR: return "SQL_C_INTERVAL_DAY_TO_HOUR";
    case SQL_C_INTERVAL_DAY_TO_MINUTE: return "SQL_C_INTERVAL_DAY_TO_MINUTE";
    case SQL_C_INTERVAL_DAY_TO_SECOND: return "SQL_C_INTERVAL_DAY_TO_SECOND";
    case SQL_C_INTERVAL_HOUR_TO_MINUTE: return "SQL_C_INTERVAL_HOUR_TO_MINUTE";
    case SQL_C_INTERVAL_HOUR_TO_SECOND: return "SQL_C_INTERVAL_HOUR_TO_SECOND";
    case SQL_C_INTERVAL_MINUTE_TO_SECOND: return "SQL_C_INTERVAL_MINUTE_TO_SECOND";
    default: return nullptr;
  }
}

// Gives the name with the number, or the number alone when the switch above has no name for the
// type.
std::string DescribeRefusedCType(int16_t c_type) {
  const char* name = RefusedCTypeName(c_type);
  return name ? std::string(name) + " (" + std::to_string(c_type) + ")" : std::to_string(c_type);
}

ConvertedParameter ConvertNumeric(const core::Statement::BoundParameter& parameter) {
  SQL_NUMERIC_STRUCT numeric;
  std::memcpy(&numeric, parameter.value_ptr, sizeof(numeric));
  std::string digits = MagnitudeDigits(numeric.val);
  const int scale = numeric.scale;
  // Appended front to back: GCC 12 at -O3 misreads insert() into a string as an overlapping copy.
  std::string text = numeric.sign == 0 ? "-" : "";
  if (scale > 0) {
    const auto fraction = static_cast<size_t>(scale);
    // Pads with zeros until a digit stands before the point: digits 5 with scale 2 become 005 and
    // then 0.05. Without this, the unsigned subtraction below could wrap around.
    if (digits.size() <= fraction) digits = std::string(fraction + 1 - digits.size(), '0') + digits;
    const size_t whole = digits.size() - fraction;
    text.append(digits, 0, whole).append(1, '.').append(digits, whole, std::string::npos);
  } else {
    text += digits;
    // A negative scale stands for trailing zeros: 12 with scale -3 becomes 12000, and the type's
    // scale is then 0.
    if (scale < 0) text.append(static_cast<size_t>(-scale), '0');
  }

  // The declared column size takes precedence over the precision inside the struct; 38 is used
  // when both are absent.
  int64_t precision = parameter.column_size > 0 ? parameter.column_size : numeric.precision;
  if (precision == 0) precision = kMaxDecimalPrecision;
  const int64_t type_scale = std::clamp<int64_t>(scale, 0, precision);
  return {"DECIMAL(" + std::to_string(precision) + "," + std::to_string(type_scale) + ")", std::move(text)};
}

// Relies on the checks in ConvertBoundParameter: value_ptr is not null, and the indicator is a
// byte count or SQL_NTS. Only the two character types look at that length; the fixed-size types
// read as many bytes as their C type has.
ConvertedParameter ConvertParameterByCType(const core::Statement::BoundParameter& parameter, int16_t c_type) {
  const void* data = parameter.value_ptr;
  switch (c_type) {
    case SQL_C_CHAR: {
      const char* text = static_cast<const char*>(data);
      const size_t length = parameter.length_or_indicator == SQL_NTS
                                ? std::strlen(text)
                                : static_cast<size_t>(parameter.length_or_indicator);
      return {"STRING", std::string(core::NulFreeText(std::string_view(text, length), "The text"))};
    }
    case SQL_C_WCHAR: {
      const int64_t units = WcharCodeUnitLength(data, parameter.length_or_indicator);
      // Every unit the length covers, zero units too, so that a NUL with text after it is refused.
      std::vector<char> utf8;
      ::ODBC::SqlWcharToUtf8Buffer(static_cast<const SQLWCHAR*>(data), static_cast<size_t>(units), utf8);
      return {"STRING", std::string(core::NulFreeText(std::string_view(utf8.data(), utf8.size()), "The text"))};
    }
    case SQL_C_BIT:
      return {"BOOLEAN", ReadValue<uint8_t>(data) != 0 ? "true" : "false"};
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
      return {"TINYINT", std::to_string(ReadValue<int8_t>(data))};
    // Read as unsigned, 200 does not fit a signed 8-bit type, so the next wider one is named. The
    // 16-bit and 32-bit unsigned types step up in the same way.
    case SQL_C_UTINYINT:
      return {"SMALLINT", std::to_string(ReadValue<uint8_t>(data))};
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      return {"SMALLINT", std::to_string(ReadValue<int16_t>(data))};
    case SQL_C_USHORT:
      return {"INT", std::to_string(ReadValue<uint16_t>(data))};
    case SQL_C_LONG:
    case SQL_C_SLONG:
      return {"INT", std::to_string(ReadValue<int32_t>(data))};
    case SQL_C_ULONG:
      return {"BIGINT", std::to_string(ReadValue<uint32_t>(data))};
    case SQL_C_SBIGINT:
      return {"BIGINT", std::to_string(ReadValue<int64_t>(data))};
    case SQL_C_UBIGINT:
      return {"BIGINT", std::to_string(ReadValue<uint64_t>(data))};
    case SQL_C_FLOAT:
      return {"FLOAT", FormatFloatingPoint(static_cast<double>(ReadValue<float>(data)), 9)};
    case SQL_C_DOUBLE:
      return {"DOUBLE", FormatFloatingPoint(ReadValue<double>(data), 17)};
    case SQL_C_NUMERIC:
      return ConvertNumeric(parameter);
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: {
      const auto date = ReadValue<DATE_STRUCT>(data);
      char buffer[32];
      std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d", static_cast<int>(date.year),
                    static_cast<int>(date.month), static_cast<int>(date.day));
      return {"DATE", buffer};
    }
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
      const auto ts = ReadValue<TIMESTAMP_STRUCT>(data);
      char buffer[64];
      // ODBC gives the fraction in nanoseconds, and it is cut, not rounded, to microseconds:
      // 123456789 becomes .123456. The zero padding matters, since 5000 must become .000005 and
      // not .5.
      std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d.%06u", static_cast<int>(ts.year),
                    static_cast<int>(ts.month), static_cast<int>(ts.day), static_cast<int>(ts.hour),
                    static_cast<int>(ts.minute), static_cast<int>(ts.second),
                    static_cast<unsigned>(ts.fraction / 1000));
      return {"TIMESTAMP", buffer};
    }
    case SQL_C_BINARY: throw DriverException::OptionalFeature("BINARY parameters are not supported by the server");
    default: throw DriverException("Unsupported parameter C type " + DescribeRefusedCType(c_type), "07006");
  }
}

// (precision, scale) of a plain decimal text: sign, digits and at most one point, no exponent.
std::optional<std::pair<int64_t, int64_t>> InferDecimalPrecisionScale(const std::string& text) {
  size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  int64_t integer_digits = 0;
  int64_t fraction_digits = 0;
  bool leading = true;
  bool point = false;
  bool any_digit = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '.') {
      if (point) return std::nullopt;
      point = true;
    } else if (c >= '0' && c <= '9') {
      any_digit = true;
      // Zeros at the front of the integer part add no precision, but zeros after the point do:
      // 007.50 gives (3, 2) and 0.05 gives (2, 2).
      if (point) {
        ++fraction_digits;
      } else if (!(leading && c == '0')) {
        leading = false;
        ++integer_digits;
      }
    } else {
      return std::nullopt;
    }
  }
  // Refuses an empty text, a lone sign and a lone point.
  if (!any_digit) return std::nullopt;
  // A text such as 0 counts no digits at all, yet a DECIMAL needs a precision of at least 1.
  const int64_t precision = std::max<int64_t>(1, integer_digits + fraction_digits);
  if (precision > kMaxDecimalPrecision) return std::nullopt;
  return std::make_pair(precision, fraction_digits);
}

// The service type that the declared SQL type names, when it decides one.
std::optional<std::string> TypeNameForSqlType(const core::Statement::BoundParameter& parameter, int16_t c_type,
                                              const ConvertedParameter& read) {
  // An empty result keeps the type name that was chosen from the C type.
  switch (parameter.sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return "STRING";
    case SQL_BIT:
      return "BOOLEAN";
    case SQL_TINYINT:
      return "TINYINT";
    case SQL_SMALLINT:
      return "SMALLINT";
    case SQL_INTEGER:
      return "INT";
    case SQL_BIGINT:
      return "BIGINT";
    case SQL_REAL:
      return "FLOAT";
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return "DOUBLE";
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return "DATE";
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return "TIMESTAMP";
    case SQL_NUMERIC:
    case SQL_DECIMAL: {
      // ConvertNumeric has already built a DECIMAL name from the struct's own scale. Without a
      // positive declared scale there is nothing to build one from here either.
      if (c_type == SQL_C_NUMERIC || parameter.decimal_digits <= 0) return std::nullopt;
      // The value is present here, because each conversion by C type that returns gives a text;
      // NULL parameters return before this point.
      const auto inferred = InferDecimalPrecisionScale(*read.value);
      // More fraction digits than declared would not fit the declared scale, so the type follows
      // the text: 1.2345 declared with scale 2 becomes DECIMAL(5,4). A text with an exponent gives
      // no inference and gets the declared size and scale.
      if (inferred && inferred->second > parameter.decimal_digits) {
        return FormatDecimalTypeName(inferred->first, inferred->second);
      }
      return FormatDecimalTypeName(parameter.column_size, parameter.decimal_digits);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

int16_t ResolveEffectiveCType(int16_t c_type, int16_t sql_type) {
  if (c_type != SQL_C_DEFAULT) return c_type;
  switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
      return SQL_C_CHAR;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return SQL_C_WCHAR;
    case SQL_BIT:
      return SQL_C_BIT;
    case SQL_TINYINT:
      return SQL_C_TINYINT;
    case SQL_SMALLINT:
      return SQL_C_SSHORT;
    case SQL_INTEGER:
      return SQL_C_SLONG;
    case SQL_BIGINT:
      return SQL_C_SBIGINT;
    case SQL_REAL:
      return SQL_C_FLOAT;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return SQL_C_DOUBLE;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return SQL_C_NUMERIC;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return SQL_C_TYPE_DATE;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return SQL_C_TYPE_TIMESTAMP;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return SQL_C_BINARY;
    default:
      // ConvertBoundParameter takes this as unresolved and refuses the parameter.
      return SQL_C_DEFAULT;
  }
}

int64_t WcharCodeUnitLength(const void* data, int64_t length) {
  const int64_t width = core::GetSqlWCharSize();
  if (length == SQL_NTS) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    int64_t units = 0;
    while (true) {
      const uint8_t* unit = bytes + units * width;
      // All bytes of a unit must be zero to end the text. In little-endian UTF-16 the letter A is
      // 41 00, so a test for a single zero byte would stop in the middle of it. Reading bytes also
      // avoids any need for alignment.
      if (std::all_of(unit, unit + width, [](uint8_t b) { return b == 0; })) return units;
      ++units;
    }
  }
  // With a width of 2, a length of 6 gives 3 units and a length of 5 is refused, as it would split
  // a unit.
  if (length < 0 || length % width != 0) throw DriverException::InvalidLength();
  return length / width;
}

ConvertedParameter ConvertBoundParameter(const core::Statement::BoundParameter& parameter) {
  const int64_t indicator = parameter.length_or_indicator;
  // These indicators are negative, like the ones tested next, so they must be matched before the
  // general check for negative lengths.
  if (indicator == SQL_NULL_DATA || indicator == SQL_DEFAULT_PARAM || indicator == SQL_IGNORE) return {"VOID", {}};
  // ODBC encodes a data-at-execution length as -100 minus the length, so 20 bytes arrive as -120;
  // hence the comparison with a range.
  if (indicator == SQL_DATA_AT_EXEC || indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
    throw DriverException::OptionalFeature("Data-at-execution parameters are not supported");
  }
  // Catches the negative values with no meaning here, such as -50. SQL_NTS is negative too but
  // valid, and is resolved when the text is read.
  if (indicator < 0 && indicator != SQL_NTS) throw DriverException::InvalidLength();
  // A null pointer is sent as NULL whatever its length says, which also keeps it away from the
  // reads that follow.
  if (parameter.value_ptr == nullptr) return {"VOID", {}};

  const int16_t c_type = ResolveEffectiveCType(parameter.c_type, parameter.sql_type);
  if (c_type == SQL_C_DEFAULT) {
    throw DriverException::OptionalFeature("Cannot infer C type for SQL_C_DEFAULT parameter");
  }
  ConvertedParameter converted = ConvertParameterByCType(parameter, c_type);
  // Only the name changes: a SQL_C_SLONG of 42 declared as SQL_VARCHAR goes out as STRING with the
  // text 42. The name is chosen after the conversion because a DECIMAL may depend on the finished
  // text.
  if (auto name = TypeNameForSqlType(parameter, c_type, converted)) converted.type_name = std::move(*name);
  return converted;
}

}  // namespace quorvantel::odbc
