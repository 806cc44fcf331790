#pragma once

#include <cstdint>
#include <span>
#include <string>

// Text forms of parameter values as the service reads them.
namespace quorvantel_sql_kernel::statement {

// Shortest text that reads back to the same value, in positional notation (never an exponent);
// whole numbers without a fraction; "NaN", "inf" and "-inf" for the special values; "-0" for
// negative zero.
std::string format_float(float value);
std::string format_double(double value);

// Signed 128-bit integer in decimal.
std::string format_int128(__int128 value);

// Unscaled decimal with a scale: a point inserted `scale` digits from the right (zero-padded),
// the digits followed by |scale| zeros for a negative scale.
std::string format_scaled_decimal(__int128 unscaled, std::int32_t scale);

// Lower-case hexadecimal, two digits per byte.
std::string format_hex(std::span<const std::uint8_t> bytes);

}  // namespace quorvantel_sql_kernel::statement
