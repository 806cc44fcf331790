/*
 * Pins down the text, parsing and arithmetic behaviour of the fixed-width decimal classes with
 * literal expected values. A decimal holds a bare integer, and the scale is passed in by the
 * caller, so the tables pair an integer with a scale. Text tests go from integer to string, parse
 * tests go back and also recover precision and scale, and the arithmetic tests probe rounding,
 * overflow and sign handling at 128 and 256 bits.
 */
#include <gtest/gtest.h>

#include "columnar/util/decimal.h"

namespace columnar {
namespace {

// The value shown is integer × 10^-scale; text is what ToString gives and plain is the form
// without an exponent.
struct ToStringCase {
  std::string integer;
  int32_t scale;
  std::string text;
  std::string plain;
};

TEST(ColumnarDecimalText, ArrowFormsAndPlainForms) {
  // An exponent appears when the scale is negative or the leading digit lies beyond the sixth
  // decimal place. For -123 at scale 9 the leading digit has exponent 3 - 1 - 9 = -7, giving
  // -1.23E-7, while 123 at scale 4 has exponent -2 and stays 0.0123.
  const std::vector<ToStringCase> cases = {
      {"0", 0, "0", "0"},
      {"123", 0, "123", "123"},
      {"-5", 2, "-0.05", "-0.05"},
      {"12345", 2, "123.45", "123.45"},
      {"123", 4, "0.0123", "0.0123"},
      {"-123", 3, "-0.123", "-0.123"},
      {"123", -2, "1.23E+4", "12300"},
      {"-123", 9, "-1.23E-7", "-0.000000123"},
      {"1", 7, "1E-7", "0.0000001"},
      {"0", 2, "0.00", "0.00"},
      {"99999999999999999999999999999999999999", 38, "0.99999999999999999999999999999999999999",
       "0.99999999999999999999999999999999999999"},
      {"-99999999999999999999999999999999999999", 0, "-99999999999999999999999999999999999999",
       "-99999999999999999999999999999999999999"},
  };
  for (const auto& c : cases) {
    auto value = Decimal128::FromString(c.integer);
    ASSERT_TRUE(value.ok()) << c.integer;
    EXPECT_EQ(value->ToIntegerString(), c.integer);
    EXPECT_EQ(value->ToString(c.scale), c.text) << c.integer << " scale " << c.scale;
    EXPECT_EQ(value->ToPlainString(c.scale), c.plain) << c.integer << " scale " << c.scale;
    auto wide = Decimal256::FromString(c.integer);
    ASSERT_TRUE(wide.ok());
    EXPECT_EQ(wide->ToString(c.scale), c.text);
  }
  EXPECT_EQ(Decimal32(-5).ToString(2), "-0.05");
  EXPECT_EQ(Decimal64(12345).ToString(2), "123.45");
}

struct ParseCase {
  std::string text;
  std::string integer;
  int32_t precision;
  int32_t scale;
};

TEST(ColumnarDecimalParse, PrecisionAndScale) {
  // Precision is at least the scale, so 0.00123 reports 5 and 5 although its integer has three
  // digits. A positive exponent is folded into the integer: 1.5e3 becomes 1500 with scale 0.
  const std::vector<ParseCase> cases = {
      {"123.45", "12345", 5, 2},   {"-0.05", "-5", 2, 2},     {"0.00123", "123", 5, 5}, {"+7", "7", 1, 0},
      {"1.5e3", "1500", 4, 0},     {"12.3E-2", "123", 3, 3},  {"0", "0", 1, 0},         {".5", "5", 1, 1},
      {"100", "100", 3, 0},        {"1.230", "1230", 4, 3},
  };
  for (const auto& c : cases) {
    int32_t precision = 0;
    int32_t scale = 0;
    auto value = Decimal128::FromString(c.text, &precision, &scale);
    ASSERT_TRUE(value.ok()) << c.text << ": " << value.status().ToString();
    EXPECT_EQ(value->ToIntegerString(), c.integer) << c.text;
    EXPECT_EQ(precision, c.precision) << c.text;
    EXPECT_EQ(scale, c.scale) << c.text;
  }
  // The last entry has 39 digits. It is below 2^127, so the refusal comes from the digit limit and
  // not from the bit width; the 256-bit class accepts the same text.
  for (const char* bad : {"", "abc", "1.2.3", "--1", "1e", "1 ", "e5", "123456789012345678901234567890123456789"}) {
    EXPECT_FALSE(Decimal128::FromString(bad).ok()) << bad;
  }
  EXPECT_TRUE(Decimal256::FromString("123456789012345678901234567890123456789").ok());
}

TEST(ColumnarDecimalArithmetic, FitRescaleAndRounding) {
  const Decimal128 max38 = Decimal128::GetMaxValue(38);
  EXPECT_TRUE(max38.FitsInPrecision(38));
  // The sum is 10^38, still under 2^127 (about 1.7 × 10^38), so it does not wrap and the precision
  // check sees the true value.
  EXPECT_FALSE((max38 + Decimal128(1)).FitsInPrecision(38));
  EXPECT_TRUE(Decimal128(-99).FitsInPrecision(2));
  EXPECT_FALSE(Decimal128(-100).FitsInPrecision(2));

  EXPECT_EQ(*Decimal128(12345).Rescale(2, 4), Decimal128(1234500));
  EXPECT_EQ(*Decimal128(12300).Rescale(4, 2), Decimal128(123));
  EXPECT_TRUE(Decimal128(12345).Rescale(2, 1).status().IsInvalid());  // would drop a digit
  EXPECT_TRUE(max38.Rescale(0, 1).status().IsInvalid());  // 39 digits overflow 128 bits
  EXPECT_TRUE(Decimal128::GetMaxValue(38).IncreaseScaleBy(0) == max38);
  EXPECT_TRUE(Decimal128(1).Rescale(0, 39).status().IsInvalid());

  // Halves round away from zero: 12.5 becomes 13 and -12.5 becomes -13. Passing false truncates
  // instead.
  EXPECT_EQ(Decimal128(125).ReduceScaleBy(1), Decimal128(13));
  EXPECT_EQ(Decimal128(-125).ReduceScaleBy(1), Decimal128(-13));
  EXPECT_EQ(Decimal128(124).ReduceScaleBy(1), Decimal128(12));
  EXPECT_EQ(Decimal128(125).ReduceScaleBy(1, false), Decimal128(12));

  Decimal128 q;
  Decimal128 r;
  // Division truncates toward zero and the remainder takes the dividend's sign: -7 = 2 × -3 + -1.
  ASSERT_TRUE(Decimal128(-7).Divide(Decimal128(2), &q, &r).ok());
  EXPECT_EQ(q, Decimal128(-3));
  EXPECT_EQ(r, Decimal128(-1));
  EXPECT_TRUE(Decimal128(1).Divide(Decimal128(0), &q, &r).IsInvalid());

  EXPECT_EQ(Decimal128::GetScaleMultiplier(18), Decimal128(1000000000000000000LL));
  EXPECT_EQ(*Decimal128::FromReal(1.005, 10, 2), Decimal128(100));  // 1.005 is below 1.005 in binary
  EXPECT_EQ(*Decimal128::FromReal(-2.5, 5, 0), Decimal128(-3));
  EXPECT_TRUE(Decimal128::FromReal(1e10, 5, 0).status().IsInvalid());
  EXPECT_DOUBLE_EQ(Decimal128(12345).ToDouble(2), 123.45);
  EXPECT_EQ(*Decimal128(-42).ToInt64(), -42);
  EXPECT_TRUE(max38.ToInt64().status().IsInvalid());

  // Short input is sign-extended from its first byte, so FF FE reads as -2 and not 65534.
  const uint8_t be[] = {0xFF, 0xFE};
  EXPECT_EQ(*Decimal128::FromBigEndian(be, 2), Decimal128(-2));
}

TEST(ColumnarDecimal256Arithmetic, WideValues) {
  const Decimal256 max76 = Decimal256::GetMaxValue(76);
  EXPECT_EQ(max76.ToIntegerString(), std::string(76, '9'));
  EXPECT_EQ((-max76).ToIntegerString(), "-" + std::string(76, '9'));
  EXPECT_TRUE(max76.FitsInPrecision(76));
  EXPECT_FALSE(max76.FitsInPrecision(75));
  EXPECT_TRUE(max76.Rescale(0, 1).status().IsInvalid());
  EXPECT_EQ(*Decimal256(123).Rescale(0, 40), Decimal256::GetScaleMultiplier(40) * Decimal256(123));
  Decimal256 q;
  Decimal256 r;
  // The remainder is positive because the dividend is, even though the divisor and quotient are
  // negative.
  ASSERT_TRUE(max76.Divide(Decimal256(-10), &q, &r).ok());
  EXPECT_EQ(q.ToIntegerString(), "-" + std::string(75, '9'));
  EXPECT_EQ(r, Decimal256(9));
  EXPECT_EQ(Decimal256(-125).ReduceScaleBy(1), Decimal256(-13));
  EXPECT_EQ(*Decimal256(Decimal128(-77)).ToDecimal128(), Decimal128(-77));
  EXPECT_TRUE(max76.ToDecimal128().status().IsInvalid());
  EXPECT_TRUE(Decimal256(-1) < Decimal256(0));
  EXPECT_TRUE(Decimal256(1) > Decimal256(-5));
  EXPECT_EQ(Decimal256::FromReal(-12.5, 10, 1)->ToIntegerString(), "-125");
}

}  // namespace
}  // namespace columnar
