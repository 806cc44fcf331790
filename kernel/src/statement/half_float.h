/*
 * Widens half-precision bits to float by splitting sign, exponent and mantissa and scaling with
 * ldexp, which rounds nothing here.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace quorvantel_sql_kernel::statement {

// IEEE 754 binary16 bits widened exactly to float.
inline float half_to_float(std::uint16_t bits) {
  const bool negative = (bits & 0x8000u) != 0;
  const int exponent = (bits >> 10) & 0x1f;
  const int mantissa = bits & 0x3ff;
  float value;
  if (exponent == 0) {
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa == 0 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
  } else {
    // 1024 is the implicit leading bit: 0x3c00 has exponent 15 and mantissa 0, so 1024 * 2^-10 =
    // 1.
    value = std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
  }
  return negative ? -value : value;
}

}  // namespace quorvantel_sql_kernel::statement
