/*
 * Checks that adding two int64_t values stops at the type's limits instead of overflowing, which
 * would be undefined behaviour for signed integers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "columnar/util/saturating.h"

namespace columnar::util {
namespace {

TEST(ColumnarSaturatingAdd, HoldsAtTheBounds) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t a;
    int64_t b;
    int64_t sum;
  };
  // Operands of opposite sign cannot overflow, so kMin + kMax must be exactly -1. The rows with
  // kMax - 1 and kMin + 1 land on a bound by ordinary addition, while kMax + 1 and kMin - 1 are
  // held there.
  for (const auto& c : std::vector<Case>{{1, 2, 3},
                                         {-5, 3, -2},
                                         {kMax, 0, kMax},
                                         {kMax, 1, kMax},
                                         {kMax - 1, 1, kMax},
                                         {1, kMax, kMax},
                                         {kMax, kMax, kMax},
                                         {kMin, -1, kMin},
                                         {-1, kMin, kMin},
                                         {kMin, kMin, kMin},
                                         {kMin, kMax, -1},
                                         {kMin + 1, -1, kMin}}) {
    EXPECT_EQ(SaturatingAdd(c.a, c.b), c.sum) << c.a << " + " << c.b;
  }
}

}  // namespace
}  // namespace columnar::util
