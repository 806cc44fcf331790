/*
 * Turns an SQL type name and an optional text into a typed value, or into an error that says what
 * could not be read. parse_typed_value upper-cases the type name and picks one handler, which
 * reads the text and builds the value. The integer and float readers return either a number or a
 * reason, and the handlers wrap that reason with the type word and the offending text. Decimals
 * are checked but kept as text, as strings, intervals and variants are, so no digits are lost.
 * Nothing is shared between calls.
 */
#include "statement/params_codec.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <variant>

#include "statement/datetime_parse.h"
#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::statement::params_codec {
namespace {

using kernel_error::Error;
using kernel_error::Result;

// Every Error built below comes from here, so callers see one error kind and tell cases apart by
// the message.
Error invalid(std::string message) { return Error::invalid_argument().context(message); }

// Decimal integer of type T: an optional sign ("-" only for signed types) and digits, read left to
// right so the first problem met decides the reason.
template <class T>
std::variant<T, std::string> parse_integer(std::string_view text) {
  if (text.empty()) return std::string("cannot parse integer from empty string");
  bool negative = false;
  // For an unsigned T a leading "-" is not taken as a sign, so it reaches the digit loop and is
  // reported as an invalid digit.
  if (text.front() == '+' || (std::is_signed_v<T> && text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty()) return std::string("invalid digit found in string");
  }
  using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
  // Widened to 64 bits so that one more than the maximum can be held: for int8_t the limit is 127,
  // or 128 after a minus sign.
  const Wide max = static_cast<Wide>(std::numeric_limits<T>::max());
  // Magnitude limit: |min| for negatives (one more than max for two's complement).
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(max) + 1 : static_cast<std::uint64_t>(max);
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::string("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so magnitude cannot wrap. For int8_t, "128" arrives here with 12
    // read and digit 8: 12 > (127 - 8) / 10 = 11, so it is refused. "127" passes, as (127 - 7) /
    // 10 = 12.
    if (magnitude > (limit - digit) / 10) {
      return std::string(negative ? "number too small to fit in target type"
                                  : "number too large to fit in target type");
    }
    magnitude = magnitude * 10 + digit;
  }
  // Negates in two steps because the magnitude of the lowest int64_t, 2^63, does not fit the
  // signed type: 2^63 - 1 is negated, then one is subtracted. Zero is left out, as magnitude - 1
  // would wrap.
  if (negative && magnitude > 0) return static_cast<T>(-static_cast<std::int64_t>(magnitude - 1) - 1);
  return static_cast<T>(magnitude);
}

// Power of ten of the first non-zero digit of an already validated float text (saturating).
std::int64_t decimal_magnitude(std::string_view text, std::size_t integer_digits) {
  // Needed only after from_chars reports a value out of range, to tell too large from too small.
  // "1e400" gives 1 - 0 - 1 + 400 = 400; "0.001e-400" has its first non-zero digit at index 3 and
  // gives 1 - 3 - 1 - 400 = -403.
  std::int64_t exponent = 0;
  std::size_t e = text.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    // The cap keeps a long run of exponent digits from overflowing, and still leaves the exponent
    // huge.
    for (char c : digits) exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  std::int64_t index = 0;  // position among the mantissa digits, the point skipped
  for (char c : text.substr(0, e)) {
    if (c == '.') continue;
    if (c != '0') return static_cast<std::int64_t>(integer_digits) - index - 1 + exponent;
    ++index;
  }
  return std::numeric_limits<std::int64_t>::min();  // all zeros
}

// Decimal floating point as the service's clients write it; correctly rounded. Returns the reason
// when the text does not read.
template <class F>
std::variant<F, std::string> parse_floating(std::string_view text) {
  if (text.empty()) return std::string("cannot parse float from empty string");
  bool negative = false;
  // The sign is taken off because from_chars accepts no leading "+". It is put back on the result,
  // so "-0" gives negative zero.
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::string lower = util::to_ascii_lower(text);
  // These words are read in any letter case, with or without a sign. floating_value refuses them
  // afterwards as non-finite, which gives a clearer message than a syntax error.
  if (lower == "inf" || lower == "infinity") {
    return negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
  }
  if (lower == "nan") return std::numeric_limits<F>::quiet_NaN();
  // Grammar: digits [. digits] [e [sign] digits], at least one digit in the mantissa.
  std::size_t pos = 0;
  // The whole text is checked before from_chars sees it: "5." and ".5" pass, "." and "1e" do not.
  // Forms that from_chars would take by itself, such as "nan(1)", are kept out.
  std::size_t integer_digits = 0, fraction_digits = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos, ++integer_digits;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos, ++fraction_digits;
  }
  if (integer_digits + fraction_digits == 0) return std::string("invalid float literal");
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    std::size_t exponent_digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos, ++exponent_digits;
    if (exponent_digits == 0) return std::string("invalid float literal");
  }
  if (pos != text.size()) return std::string("invalid float literal");

  F value{};
  // When the result is out of range, from_chars leaves value unchanged, so the branch below has to
  // choose one.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Too large rounds to infinity, too small to zero: the power of ten of the first significant
    // digit decides.
    value = decimal_magnitude(text, integer_digits) >= 0 ? std::numeric_limits<F>::infinity() : F(0);
  } else if (error != std::errc() || end != text.data() + text.size()) {
    return std::string("invalid float literal");
  }
  return negative ? -value : value;
}

// T must be one of the four signed widths tested at the end, since any other type would leave the
// function without a return value.
template <class T>
Result<TypedValue> integer_value(std::string_view type_word, std::string_view text) {
  auto parsed = parse_integer<T>(text);
  if (auto* reason = std::get_if<std::string>(&parsed)) {
    return invalid("invalid " + std::string(type_word) + " literal " + std::string(text) + ": " + *reason);
  }
  const T value = std::get<T>(parsed);
  if constexpr (std::is_same_v<T, std::int8_t>) return TypedValue::int8(value);
  if constexpr (std::is_same_v<T, std::int16_t>) return TypedValue::int16(value);
  if constexpr (std::is_same_v<T, std::int32_t>) return TypedValue::int32(value);
  if constexpr (std::is_same_v<T, std::int64_t>) return TypedValue::int64(value);
}

template <class F>
Result<TypedValue> floating_value(std::string_view type_word, std::string_view text) {
  auto parsed = parse_floating<F>(text);
  if (auto* reason = std::get_if<std::string>(&parsed)) {
    return invalid("invalid " + std::string(type_word) + " literal " + std::string(text) + ": " + *reason);
  }
  const F value = std::get<F>(parsed);
  // Catches overflow as well as the spelled-out words: "1e39" as FLOAT has become infinity and is
  // refused, while "1e-60" has become zero and is accepted.
  if (!std::isfinite(value)) {
    return invalid("non-finite " + std::string(type_word) + " literal " + std::string(text));
  }
  if constexpr (std::is_same_v<F, float>) {
    return TypedValue::float32(value);
  } else {
    return TypedValue::float64(value);
  }
}

Result<TypedValue> boolean_value(std::string_view text) {
  // The text is compared whole and not trimmed: "TRUE" and "1" pass, " true" and "yes" do not.
  const std::string lower = util::to_ascii_lower(text);
  if (lower == "true" || lower == "1") return TypedValue::boolean(true);
  if (lower == "false" || lower == "0") return TypedValue::boolean(false);
  return invalid("invalid BOOLEAN literal: " + std::string(text));
}

// Checks the form only, not whether the digits fit a precision or scale. It is stricter than the
// float grammar: a point needs digits on both sides, so "5." and ".5" fail, while "+1.5e-3"
// passes.
bool is_decimal_literal(std::string_view text) {
  std::size_t pos = 0;
  // Moves pos over a run of digits and returns its length, so zero means that a required digit is
  // missing.
  auto digits = [&] {
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    return pos - start;
  };
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  if (digits() == 0) return false;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    if (digits() == 0) return false;
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (digits() == 0) return false;
  }
  return pos == text.size();
}

Result<TypedValue> decimal_value(std::string_view type_name, std::string_view text) {
  const std::string name(type_name);
  // The caller has matched "DECIMAL(", so the opening parenthesis is there; only the closing one
  // can be missing.
  const std::size_t open = type_name.find('(');
  const std::size_t close = type_name.rfind(')');
  if (close == std::string_view::npos || close < open) {
    return invalid("DECIMAL type missing closing paren: " + name);
  }
  std::vector<std::string_view> pieces;
  std::string_view list = type_name.substr(open + 1, close - open - 1);
  // Gives at least one piece, so pieces[0] exists even for "DECIMAL()", whose empty piece then
  // fails as an integer. "DECIMAL(10, 2)" gives "10" and "2", with the space trimmed.
  while (true) {
    const std::size_t comma = list.find(',');
    pieces.push_back(util::trim_white_space(list.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (pieces.size() > 2) return invalid("DECIMAL type must have one or two parameters: " + name);
  auto precision = parse_integer<std::uint8_t>(pieces[0]);
  if (auto* reason = std::get_if<std::string>(&precision)) {
    return invalid("invalid DECIMAL precision " + name + ": " + *reason);
  }
  // A missing scale counts as 0, so DECIMAL(10) means DECIMAL(10,0). The signed type lets "-1"
  // read as a number, so that the range check below refuses it with the more telling message.
  auto scale = parse_integer<std::int8_t>(pieces.size() == 2 ? pieces[1] : std::string_view("0"));
  if (auto* reason = std::get_if<std::string>(&scale)) {
    return invalid("invalid DECIMAL scale " + name + ": " + *reason);
  }
  const std::uint8_t p = std::get<std::uint8_t>(precision);
  const std::int8_t s = std::get<std::int8_t>(scale);
  if (p < 1 || p > 38) return invalid("DECIMAL precision must be in 1..=38: " + name);
  if (s < 0 || s > static_cast<int>(p)) return invalid("DECIMAL scale must be in 0..=precision: " + name);
  if (!is_decimal_literal(text)) return invalid("invalid DECIMAL literal " + std::string(text));
  return TypedValue::decimal(p, s, std::string(text));
}

Result<TypedValue> date_value(std::string_view text) {
  auto parsed = parse_date_text(text);
  if (auto* failure = std::get_if<ParseFailure>(&parsed)) {
    return invalid("invalid DATE literal " + std::string(text) + ": " + failure->reason);
  }
  return TypedValue::date(std::get<CivilDate>(parsed));
}

// The timestamp types share one text reader; the tag decides only the word used in the error and
// which kind of value is built.
Result<TypedValue> timestamp_value(TypedValueTag tag, std::string_view text) {
  const std::optional<CivilDateTime> parsed = parse_timestamp_text(text);
  if (!parsed) {
    const char* word = tag == TypedValueTag::TimestampLtz ? "TIMESTAMP_LTZ" : "TIMESTAMP";
    return invalid("invalid " + std::string(word) + " literal " + std::string(text));
  }
  switch (tag) {
    case TypedValueTag::TimestampNtz:
      return TypedValue::timestamp_ntz(*parsed);
    case TypedValueTag::TimestampLtz:
      return TypedValue::timestamp_ltz(*parsed);
    default:
      return TypedValue::timestamp(*parsed);
  }
}

// "GEOGRAPHY" / "GEOMETRY", optionally with "(srid)"; `upper` is the upper-cased type name.
Result<TypedValue> geo_value(std::string_view base, std::string_view upper, std::string_view text) {
  // An SRID may come from the type name, from the value's prefix, from both or from neither.
  // GEOMETRY(4326) with "SRID=4326;POINT(1 2)" gives SRID 4326 and body "POINT(1 2)".
  std::optional<std::int32_t> type_srid;
  // For "GEOMETRY(4326)" the base has 8 characters and the whole 14, so 14 - 8 - 2 = 4 characters
  // are taken from index 9: "4326".
  if (upper.size() > base.size()) {
    // The name matched "BASE(...)", so the parentheses are there.
    const std::string_view inner = upper.substr(base.size() + 1, upper.size() - base.size() - 2);
    auto parsed = parse_integer<std::int32_t>(util::trim_white_space(inner));
    if (auto* reason = std::get_if<std::string>(&parsed)) {
      return invalid("invalid " + std::string(base) + " SRID " + std::string(inner) + ": " + *reason);
    }
    type_srid = std::get<std::int32_t>(parsed);
  }
  std::optional<std::int32_t> text_srid;
  std::string_view body = text;
  // Leading blanks are skipped only to look for the prefix, which is matched in any letter case.
  // Without a prefix, body stays the text as given, blanks included.
  const std::string_view probe = util::trim_white_space_start(text);
  if (probe.size() >= 5 && util::to_ascii_upper(probe.substr(0, 5)) == "SRID=") {
    const std::string_view rest = probe.substr(5);
    const std::size_t semicolon = rest.find(';');
    if (semicolon == std::string_view::npos) {
      return invalid("malformed EWKT: missing ';' after SRID prefix: " + std::string(text));
    }
    const std::string_view srid_text = util::trim_white_space(rest.substr(0, semicolon));
    auto parsed = parse_integer<std::int32_t>(srid_text);
    if (auto* reason = std::get_if<std::string>(&parsed)) {
      return invalid("invalid EWKT SRID " + std::string(srid_text) + ": " + *reason);
    }
    text_srid = std::get<std::int32_t>(parsed);
    body = util::trim_white_space_start(rest.substr(semicolon + 1));
  }
  // The geometry text itself is not parsed here. Only a missing one is refused, as in
  // "SRID=4326;".
  if (util::is_blank(body)) {
    return invalid(std::string(base) + " binding has empty WKT body (value: " + std::string(text) + ")");
  }
  if (type_srid && text_srid && *type_srid != *text_srid) {
    return invalid("SRID mismatch: " + std::string(base) + " type-name says " + std::to_string(*type_srid) +
                   " but value EWKT prefix says " + std::to_string(*text_srid));
  }
  // If both SRIDs are set they are equal by now, so the order of choice does not matter; with
  // neither, the SRID stays unset.
  GeoValue geo{type_srid ? type_srid : text_srid, std::nullopt, std::string(body)};
  return base == "GEOGRAPHY" ? TypedValue::geography(std::move(geo)) : TypedValue::geometry(std::move(geo));
}

// Accepts the bare name, or the name with a parenthesised part that ends the string. The length
// test comes first to keep the index in range; it lets "GEOMETRY()" through, and geo_value then
// refuses the empty SRID.
bool matches_parameterised(std::string_view upper, std::string_view base) {
  if (upper == base) return true;
  return upper.size() >= base.size() + 2 && upper.starts_with(base) && upper[base.size()] == '(' &&
         upper.back() == ')';
}

// Looks only at the name and the character after it: "ARRAY<INT>" matches, "MAPPING" does not.
bool is_compound(std::string_view upper) {
  for (std::string_view base : {"ARRAY", "MAP", "STRUCT"}) {
    if (upper == base) return true;
    if (upper.size() > base.size() && upper.starts_with(base) &&
        (upper[base.size()] == '<' || upper[base.size()] == '(')) {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<TypedValue> parse_typed_value(std::string_view sql_type, std::optional<std::string_view> value) {
  // A missing value is null whatever the type name says, so an unknown type name goes unreported
  // here.
  if (!value) return TypedValue::null();
  const std::string_view text = *value;
  // Names are compared whole and untrimmed after this, so only letter case is forgiven.
  const std::string upper = util::to_ascii_upper(sql_type);

  if (upper == "VOID") return TypedValue::null();
  if (upper == "BOOLEAN" || upper == "BOOL") return boolean_value(text);
  if (upper == "TINYINT") return integer_value<std::int8_t>("TINYINT", text);
  if (upper == "SMALLINT") return integer_value<std::int16_t>("SMALLINT", text);
  if (upper == "INT" || upper == "INTEGER") return integer_value<std::int32_t>("INT", text);
  if (upper == "BIGINT" || upper == "LONG") return integer_value<std::int64_t>("BIGINT", text);
  if (upper == "FLOAT") return floating_value<float>("FLOAT", text);
  if (upper == "DOUBLE") return floating_value<double>("DOUBLE", text);
  // The text is taken as it is, so an empty string stays a value and does not become null.
  if (upper == "STRING" || upper == "VARCHAR" || upper == "CHAR") return TypedValue::string(std::string(text));
  if (upper == "BINARY") return invalid("BINARY parameters are not supported by the SEA wire today");
  // Passes the type name as the caller spelled it, so that messages quote it unchanged. A bare
  // "DECIMAL" does not match and ends at the last line.
  if (upper.starts_with("DECIMAL(")) return decimal_value(sql_type, text);
  if (upper == "DATE") return date_value(text);
  if (upper == "TIMESTAMP") return timestamp_value(TypedValueTag::Timestamp, text);
  if (upper == "TIMESTAMP_NTZ") return timestamp_value(TypedValueTag::TimestampNtz, text);
  if (upper == "TIMESTAMP_LTZ") return timestamp_value(TypedValueTag::TimestampLtz, text);
  if (upper == "INTERVAL") return TypedValue::interval(std::string(text));
  if (upper == "VARIANT") return TypedValue::variant(std::string(text));
  if (matches_parameterised(upper, "GEOGRAPHY")) return geo_value("GEOGRAPHY", upper, text);
  if (matches_parameterised(upper, "GEOMETRY")) return geo_value("GEOMETRY", upper, text);
  // Must come before the general refusal, which would otherwise hide this more exact reason.
  if (is_compound(upper)) return invalid("compound parameter types (ARRAY/MAP/STRUCT) are not yet supported");
  return invalid("unsupported parameter SQL type: " + std::string(sql_type));
}

}  // namespace quorvantel_sql_kernel::statement::params_codec
