/*
 * Converts a typed value into the type name and text that go on the wire. The conversion switches
 * on the tag, which is also the variant index, and picks a type name together with a matching
 * formatter; Binary is refused with an error. Decimals take an extra step that compares the
 * declared precision and scale with the digits in the literal, so that the type name leaves room
 * for its fraction.
 */
#include "statement/typed_value.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "statement/parameter_value_text.h"

namespace quorvantel_sql_kernel::statement {
namespace {

using kernel_error::Error;
using kernel_error::Result;

constexpr std::string_view kBinaryRefusal =
    "TypedValue::Binary cannot currently be bound through SEA's parameters array (server-side "
    "limitation; the BINARY type itself works everywhere else \xE2\x80\x94 `X'cafe'` literals, "
    "CAST(... AS BINARY), BINARY result columns). Workaround: hex-encode the bytes, bind them as "
    "TypedValue::String, and wrap the marker with unhex(?) in your SQL (e.g. `INSERT INTO t VALUES "
    "(unhex(?))`).";

// Optionally signed base-10 integer that fits 32 bits, nothing else.
std::optional<std::int64_t> parse_exponent(std::string_view text) {
  // std::from_chars accepts a minus but no plus, so the plus is removed first. "+-5" must be
  // refused here, since the remaining "-5" would parse.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters such as "5x"; a number outside 32 bits arrives as an
  // error code.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

template <class T>
std::string decimal_text(T value) {
  // The longest 64-bit integer takes 20 characters, so the conversion cannot run out of room and
  // its error code needs no check.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string decimal_type_text(const DecimalValue& value) {
  std::int64_t precision = value.precision;
  std::int64_t scale = value.scale;
  std::string_view text = value.text;
  // Only digits are counted below, so the sign must not add to the precision.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  std::optional<std::int64_t> exponent = 0;
  std::string_view mantissa = text;
  if (const auto e = text.find_first_of("eE"); e != std::string_view::npos) {
    mantissa = text.substr(0, e);
    // An unreadable exponent leaves this empty, and the declared precision and scale are then used
    // as they are.
    exponent = parse_exponent(text.substr(e + 1));
  }
  if (exponent) {
    std::int64_t fraction_digits = 0;
    std::string_view integer_part = mantissa;
    if (const auto point = mantissa.find('.'); point != std::string_view::npos) {
      fraction_digits = static_cast<std::int64_t>(mantissa.size() - point - 1);
      integer_part = mantissa.substr(0, point);
    }
    // Leading zeros need no precision: "0.05" has 0 integer digits and 2 fraction digits, giving
    // precision 2 and scale 2.
    const auto first_non_zero = integer_part.find_first_not_of('0');
    const std::int64_t integer_digits =
        first_non_zero == std::string_view::npos ? 0 : static_cast<std::int64_t>(integer_part.size() - first_non_zero);
    // A negative exponent moves digits behind the point: "1.5e-3" needs scale 1 + 3 = 4, and
    // precision rises to 4 as well, because it may not be below the scale.
    const std::int64_t scale_needed = fraction_digits - *exponent;
    const std::int64_t literal_scale = std::max<std::int64_t>(0, scale_needed);
    const std::int64_t literal_precision =
        std::max<std::int64_t>({integer_digits + fraction_digits, literal_scale, 1});
    // Precision and scale are replaced together: "1.234" declared as (10,2) becomes DECIMAL(4,3),
    // while a declared scale of 3 or more keeps the declared pair.
    if (scale_needed <= 38 && literal_precision <= 38 && scale < literal_scale) {
      precision = literal_precision;
      scale = literal_scale;
    }
  }
  return "DECIMAL(" + decimal_text(precision) + "," + decimal_text(scale) + ")";
}

Result<WireValue> to_wire_value(const TypedValue& value) {
  using Tag = TypedValueTag;
  switch (value.tag()) {
    case Tag::Null:
      // NULL still needs a type name; the absent value is what marks it as NULL.
      return WireValue{"STRING", std::nullopt};
    case Tag::Bool:
      return WireValue{"BOOLEAN", std::string(value.get<Tag::Bool>() ? "true" : "false")};
    case Tag::Int8:
      return WireValue{"TINYINT", decimal_text(value.get<Tag::Int8>())};
    case Tag::Int16:
      return WireValue{"SMALLINT", decimal_text(value.get<Tag::Int16>())};
    case Tag::Int32:
      return WireValue{"INT", decimal_text(value.get<Tag::Int32>())};
    case Tag::Int64:
      return WireValue{"BIGINT", decimal_text(value.get<Tag::Int64>())};
    // The 8, 16 and 32-bit unsigned types go out as the next wider signed type, since 255, for
    // instance, exceeds the TINYINT maximum of 127.
    case Tag::UInt8:
      return WireValue{"SMALLINT", decimal_text(value.get<Tag::UInt8>())};
    case Tag::UInt16:
      return WireValue{"INT", decimal_text(value.get<Tag::UInt16>())};
    case Tag::UInt32:
      return WireValue{"BIGINT", decimal_text(value.get<Tag::UInt32>())};
    case Tag::UInt64:
      return WireValue{"BIGINT", decimal_text(value.get<Tag::UInt64>())};
    case Tag::Float32:
      return WireValue{"FLOAT", format_float(value.get<Tag::Float32>())};
    case Tag::Float64:
      return WireValue{"DOUBLE", format_double(value.get<Tag::Float64>())};
    case Tag::String:
      return WireValue{"STRING", value.get<Tag::String>()};
    case Tag::Binary:
      return Error::invalid_argument().context(kBinaryRefusal);
    case Tag::Decimal:
      return WireValue{decimal_type_text(value.get<Tag::Decimal>()), value.get<Tag::Decimal>().text};
    case Tag::Date:
      return WireValue{"DATE", format_date(value.get<Tag::Date>())};
    case Tag::Timestamp:
      return WireValue{"TIMESTAMP", format_date_time(value.get<Tag::Timestamp>(), ' ')};
    case Tag::TimestampNtz:
      return WireValue{"TIMESTAMP_NTZ", format_date_time(value.get<Tag::TimestampNtz>(), ' ')};
    case Tag::TimestampLtz:
      // The value is held in UTC, and the "Z" suffix says so in the text.
      return WireValue{"TIMESTAMP_LTZ", format_date_time(value.get<Tag::TimestampLtz>(), 'T') + "Z"};
    case Tag::Interval:
      return WireValue{"INTERVAL", value.get<Tag::Interval>()};
    case Tag::Variant:
      return WireValue{"STRING", value.get<Tag::Variant>()};
    // Only the WKT text is sent for the two geo types; the srid and the binary form stay behind.
    case Tag::Geography:
      return WireValue{"STRING", value.get<Tag::Geography>().wkt};
    case Tag::Geometry:
      return WireValue{"STRING", value.get<Tag::Geometry>().wkt};
  }
  // Reached only when the tag matches no enumerator, as with a variant left valueless by an
  // exception, whose index npos narrows to 255.
  return Error::internal().context("unknown TypedValue tag");
}

}  // namespace quorvantel_sql_kernel::statement
