#pragma once

#include <cstdint>
#include <limits>

namespace columnar::util {

// a + b, held at the int64 bounds instead of wrapping: for counters and offsets that a server
// reports and that must never turn negative by overflow.
constexpr int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

}  // namespace columnar::util
