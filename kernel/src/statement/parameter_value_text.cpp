/*
 * Renders numbers and bytes as plain text. Both float widths share one template, so each gets the
 * shortest digits for its own width: 0.1f prints as "0.1", not as the digits of its widening to
 * double. Integers and decimals share a digit generator that drops the sign, and its callers put
 * the sign back.
 */
#include "statement/parameter_value_text.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace quorvantel_sql_kernel::statement {
namespace {

template <typename Float>
std::string format_floating(Float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation without a precision is the shortest round-trip text; 1e308 needs 309 digits.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::string magnitude_digits(__int128 value) {
  // Work on the unsigned magnitude so the most negative value does not overflow.
  unsigned __int128 magnitude =
      value < 0 ? static_cast<unsigned __int128>(-(value + 1)) + 1 : static_cast<unsigned __int128>(value);
  if (magnitude == 0) return "0";
  std::string digits;
  while (magnitude > 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  return std::string(digits.rbegin(), digits.rend());
}

}  // namespace

std::string format_float(float value) { return format_floating(value); }
std::string format_double(double value) { return format_floating(value); }

std::string format_int128(__int128 value) {
  std::string text = value < 0 ? "-" : "";  // appended: GCC 12 at -O3 misreads "-" + std::string as overlapping
  return text.append(magnitude_digits(value));
}

std::string format_scaled_decimal(__int128 unscaled, std::int32_t scale) {
  const std::string sign = unscaled < 0 ? "-" : "";
  std::string digits = magnitude_digits(unscaled);
  if (scale <= 0) {
    // A negative scale multiplies by a power of ten: 12 at scale -2 gives "1200", while zero stays
    // "0". The scale is widened before negation because the lowest int32 has no positive
    // counterpart.
    if (unscaled != 0) digits.append(static_cast<std::size_t>(-static_cast<std::int64_t>(scale)), '0');
    return sign + digits;
  }
  const auto places = static_cast<std::size_t>(scale);
  // Pads so that a digit stands before the point: 5 at scale 2 becomes "005", then "0.05".
  if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
  return sign + digits.substr(0, digits.size() - places) + "." + digits.substr(digits.size() - places);
}

std::string format_hex(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0f]);
  }
  return out;
}

}  // namespace quorvantel_sql_kernel::statement
