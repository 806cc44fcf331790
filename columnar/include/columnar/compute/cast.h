#pragma once

#include <memory>

#include "columnar/array/array_base.h"
#include "columnar/status.h"
#include "columnar/type.h"

namespace columnar::compute {

// What a cast does with a value it cannot convert exactly.
enum class CastFailure {
  // The whole cast fails with the value's error (the rule of Arrow C++'s safe cast).
  kError,
  // The value becomes null and the cast goes on (the rule of Arrow Rust's safe cast).
  kNull,
};

struct CastOptions {
  CastFailure on_failure = CastFailure::kError;
  // Integer results out of range wrap instead of failing.
  bool allow_int_overflow = false;
  // Floating-point values with a fraction (or NaN) truncate toward zero when cast to integers, and
  // integers too large for a float's mantissa convert with rounding.
  bool allow_float_truncate = false;
  // Decimals that lose digits when rescaled or cast to integers round instead of failing.
  bool allow_decimal_truncate = false;
  // Timestamps, times and durations that lose sub-unit precision truncate instead of failing.
  bool allow_time_truncate = false;
  // Binary cast to text skips UTF-8 validation.
  bool allow_invalid_utf8 = false;

  // Every lossy conversion fails the cast.
  static CastOptions Safe() { return CastOptions{}; }
  // Lossy conversions truncate or wrap; nothing fails for loss alone.
  static CastOptions Unsafe() {
    CastOptions options;
    options.allow_int_overflow = true;
    options.allow_float_truncate = true;
    options.allow_decimal_truncate = true;
    options.allow_time_truncate = true;
    return options;
  }
  // Values that cannot be converted become null.
  static CastOptions NullOnFailure() {
    CastOptions options;
    options.on_failure = CastFailure::kNull;
    return options;
  }
};

// Converts every value of `input` to `to_type`. Casting to the input's own type returns the input.
// Type pairs without a conversion fail with NotImplemented ("Unsupported cast from X to Y");
// values that cannot be converted fail with Invalid, or become null under CastFailure::kNull.
Result<std::shared_ptr<Array>> Cast(const std::shared_ptr<Array>& input, const std::shared_ptr<DataType>& to_type,
                                    const CastOptions& options = CastOptions::Safe());

// Whether a conversion exists between the two types (values may still fail to convert).
bool CanCast(const DataType& from, const DataType& to);

}  // namespace columnar::compute
