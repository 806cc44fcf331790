/*
 * Implements decimal numbers as scaled integers of 32, 64, 128 and 256 bits, with parsing,
 * printing, arithmetic, rescaling and conversion from doubles and raw bytes. A value stores just
 * the unscaled integer and the caller supplies the scale, so 12345 with scale 2 prints as 123.45.
 * The 128-bit type computes through the compiler's __int128, while the 256-bit type uses the word
 * routines defined here. Addition, subtraction and multiplication wrap on overflow, whereas
 * Rescale and text parsing return an error when a value does not fit. Both wide types share the
 * text parser and layout helpers, and take powers of ten from tables built on first use.
 */
#include "columnar/util/decimal.h"

#include <cmath>
#include <limits>
#include <ostream>

namespace columnar {

namespace {

using int128 = __int128;
using uint128 = unsigned __int128;

// The words are joined in unsigned arithmetic, and the final cast reads the resulting pattern as
// two's complement.
int128 ToInt128(const Decimal128& v) {
  return static_cast<int128>((static_cast<uint128>(static_cast<uint64_t>(v.high_bits())) << 64) | v.low_bits());
}
Decimal128 FromInt128(int128 v) {
  return Decimal128(static_cast<int64_t>(static_cast<uint128>(v) >> 64), static_cast<uint64_t>(static_cast<uint128>(v)));
}

// Arrow's layout of an integer text with a scale: plain decimal when the scale is non-negative
// and the adjusted exponent is at least -6, scientific notation otherwise.
std::string ApplyScale(std::string str, int32_t scale) {
  if (scale == 0) return str;
  const bool negative = str.front() == '-';
  const int32_t sign = negative ? 1 : 0;
  const auto len = static_cast<int32_t>(str.size());
  const int32_t num_digits = len - sign;
  // This is the power of ten of the leading digit. For 123 with scale 2 it is 0 and the text is
  // 1.23; for 1 with scale 7 it is -7, which gives 1E-7.
  const int64_t adjusted_exponent = static_cast<int64_t>(num_digits) - 1 - scale;
  if (scale < 0 || adjusted_exponent < -6) {
    // A single digit takes no point. 123 with scale -2 becomes 1.23E+4.
    if (num_digits > 1) str.insert(str.begin() + 1 + sign, '.');
    str.push_back('E');
    if (adjusted_exponent >= 0) str.push_back('+');
    str += std::to_string(adjusted_exponent);
    return str;
  }
  if (num_digits > scale) {
    // The position is counted from the right end, so a leading minus sign needs no correction
    // here.
    str.insert(str.begin() + (len - scale), '.');
    return str;
  }
  // Inserts enough zeros for one integer digit, the point and the missing fraction digits, then
  // turns the second zero into the point. 5 with scale 3 becomes 00005 and then 0.005.
  str.insert(static_cast<size_t>(sign), static_cast<size_t>(scale - num_digits + 2), '0');
  str[static_cast<size_t>(sign) + 1] = '.';
  return str;
}

// Always positional: a negative scale appends zeros.
std::string ApplyScalePlain(std::string str, int32_t scale) {
  if (scale < 0) {
    // Zero stays a single digit instead of growing into a row of zeros. Widening before the
    // negation keeps the smallest int32_t scale from overflowing.
    if (str != "0") str.append(static_cast<size_t>(-static_cast<int64_t>(scale)), '0');
    return str;
  }
  if (scale == 0) return str;
  const bool negative = str.front() == '-';
  const int32_t sign = negative ? 1 : 0;
  const auto len = static_cast<int32_t>(str.size());
  const int32_t num_digits = len - sign;
  if (num_digits > scale) {
    str.insert(str.begin() + (len - scale), '.');
    return str;
  }
  // The zeros go in after the sign: -7 with scale 2 becomes -0007 and then -0.07.
  str.insert(static_cast<size_t>(sign), static_cast<size_t>(scale - num_digits + 2), '0');
  str[static_cast<size_t>(sign) + 1] = '.';
  return str;
}

// Carries the result of ParseDecimalText to DecimalFromText. No precision limit has been applied
// at this stage, and the scale may be negative: 1.5e3 gives digits 15 and scale -2.
struct ParsedDecimal {
  bool negative = false;
  std::string digits;  // significant digits, no leading zeros ("" for zero)
  int32_t scale = 0;   // value = digits * 10^-scale
};

// Reads an optional sign, digits with an optional point, and an optional exponent, and then
// requires the text to end. One digit on either side of the point is enough, so .5 and 5. are
// accepted while a lone point is not. Spaces are rejected.
Status ParseDecimalText(std::string_view text, ParsedDecimal* out) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    out->negative = text[i] == '-';
    ++i;
  }
  std::string all_digits;
  size_t int_digits = 0;
  size_t frac_digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    all_digits += text[i++];
    ++int_digits;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      all_digits += text[i++];
      ++frac_digits;
    }
  }
  if (int_digits + frac_digits == 0) {
    return Status::Invalid("The string '", text, "' is not a valid decimal number");
  }
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      exp_negative = text[i] == '-';
      ++i;
    }
    // Catches 1e and 1e+, where nothing follows the mark. Text such as 1ex passes this test and
    // fails the end-of-text check below.
    if (i >= text.size()) return Status::Invalid("The string '", text, "' is not a valid decimal number");
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      exponent = exponent * 10 + (text[i++] - '0');
      // Testing after each digit stops a long run of exponent digits before the int64_t can
      // overflow.
      if (exponent > 100000) return Status::Invalid("The string '", text, "' has an out of range exponent");
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != text.size()) return Status::Invalid("The string '", text, "' is not a valid decimal number");
  // Leading zeros must not count towards precision. 0.05 is collected as 005 and kept as digits 5
  // with scale 2; a zero ends up with no digits at all.
  size_t first = 0;
  while (first < all_digits.size() && all_digits[first] == '0') ++first;
  out->digits = all_digits.substr(first);
  out->scale = static_cast<int32_t>(static_cast<int64_t>(frac_digits) - exponent);
  return Status::OK();
}

// Parses the text, checks the digit count against max_precision and then builds the value by
// multiplying by ten and adding. The check has to come first because the multiplication wraps
// without reporting it. The precision and scale outputs are optional and may be null.
template <typename Dec>
Result<Dec> DecimalFromText(std::string_view text, int32_t max_precision, int32_t* precision, int32_t* scale) {
  ParsedDecimal parsed;
  COLUMNAR_RETURN_NOT_OK(ParseDecimalText(text, &parsed));
  std::string digits = parsed.digits;
  int32_t parsed_scale = parsed.scale;
  // A negative scale is folded into the digits so the result has scale 0.
  if (parsed_scale < 0) {
    // Zero has no digits to extend, so 0e500 is accepted as plain zero.
    if (!digits.empty()) {
      // The length is tested before the zeros are appended, so a huge exponent cannot build a huge
      // string. 12e3 counts as 5 digits and becomes 12000.
      if (-static_cast<int64_t>(parsed_scale) + static_cast<int64_t>(digits.size()) > max_precision) {
        return Status::Invalid("The string '", text, "' cannot be represented as a decimal of precision ", max_precision);
      }
      digits.append(static_cast<size_t>(-parsed_scale), '0');
    }
    parsed_scale = 0;
  }
  if (static_cast<int32_t>(digits.size()) > max_precision) {
    return Status::Invalid("The string '", text, "' cannot be represented as a decimal of precision ", max_precision);
  }
  Dec value(0);
  const Dec ten(10);
  for (char c : digits) value = value * ten + Dec(c - '0');
  if (parsed.negative) value = -value;
  const int32_t num_digits = static_cast<int32_t>(digits.size());
  // Fraction places count even when they are leading zeros, so 0.001 has precision 3 with one
  // significant digit. The floor of 1 covers zero, which has none.
  if (precision) *precision = std::max(std::max(num_digits, parsed_scale), 1);
  if (scale) *scale = parsed_scale;
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Decimal32 / Decimal64

namespace {
// Tells whether a value has at most the given number of decimal digits, by comparing it with
// 10^precision on both sides of zero.
template <typename T>
bool FitsSmall(T value, int32_t precision) {
  if (precision <= 0) return false;
  // digits10 is 9 for int32_t, and no int32_t reaches 10^10, so precision 10 and above needs no
  // comparison. Returning here also keeps bound from overflowing in the loop.
  if (precision >= std::numeric_limits<T>::digits10 + 1) return true;
  T bound = 1;
  for (int32_t i = 0; i < precision; ++i) bound *= 10;
  return value < bound && value > -bound;
}
}  // namespace

bool Decimal32::FitsInPrecision(int32_t precision) const { return FitsSmall<int32_t>(value_, precision); }
std::string Decimal32::ToString(int32_t scale) const { return ApplyScale(std::to_string(value_), scale); }
bool Decimal64::FitsInPrecision(int32_t precision) const { return FitsSmall<int64_t>(value_, precision); }
std::string Decimal64::ToString(int32_t scale) const { return ApplyScale(std::to_string(value_), scale); }

// ---------------------------------------------------------------------------------------------
// Decimal128

namespace {
// Entry i holds 10^i. The table stops at 38 because 10^38 is the largest power of ten below 2^127.
struct Pow10Table128 {
  Decimal128 values[39];
  Pow10Table128() {
    int128 v = 1;
    for (int i = 0; i <= 38; ++i) {
      values[i] = FromInt128(v);
      // Multiplying once more after the last entry would overflow a signed 128-bit integer, which
      // is undefined behavior.
      if (i < 38) v *= 10;
    }
  }
};
// A function-local static is built on the first call, and the language makes that initialization
// happen once even with several threads.
const Pow10Table128& Pow10_128() {
  static const Pow10Table128 table;
  return table;
}
}  // namespace

// This operator and the two below compute on unsigned values, where overflow wraps modulo 2^128;
// signed overflow would be undefined.
Decimal128 operator+(const Decimal128& a, const Decimal128& b) {
  return FromInt128(static_cast<int128>(static_cast<uint128>(ToInt128(a)) + static_cast<uint128>(ToInt128(b))));
}
Decimal128 operator-(const Decimal128& a, const Decimal128& b) {
  return FromInt128(static_cast<int128>(static_cast<uint128>(ToInt128(a)) - static_cast<uint128>(ToInt128(b))));
}
Decimal128 operator*(const Decimal128& a, const Decimal128& b) {
  return FromInt128(static_cast<int128>(static_cast<uint128>(ToInt128(a)) * static_cast<uint128>(ToInt128(b))));
}
// Divide returns early on a zero divisor without touching its outputs, so the operator then yields
// a default-constructed value. Callers that need to see the error must use Divide itself.
Decimal128 operator/(const Decimal128& a, const Decimal128& b) {
  Decimal128 result;
  Decimal128 remainder;
  (void)a.Divide(b, &result, &remainder);
  return result;
}
Decimal128 operator%(const Decimal128& a, const Decimal128& b) {
  Decimal128 result;
  Decimal128 remainder;
  (void)a.Divide(b, &result, &remainder);
  return remainder;
}
// Negating as unsigned keeps the smallest value defined: it wraps back to itself.
Decimal128 operator-(const Decimal128& a) {
  return FromInt128(static_cast<int128>(-static_cast<uint128>(ToInt128(a))));
}

Decimal128& Decimal128::Negate() {
  *this = -*this;
  return *this;
}

Decimal128& Decimal128::Abs() {
  if (IsNegative()) Negate();
  return *this;
}

// Integer division truncates toward zero and the remainder takes the sign of the dividend: -7
// divided by 2 gives -3 and -1. ReduceScaleBy and Rescale both build on this. On a zero divisor
// neither output is written.
Status Decimal128::Divide(const Decimal128& divisor, Decimal128* result, Decimal128* remainder) const {
  const int128 d = ToInt128(divisor);
  if (d == 0) return Status::Invalid("Division by 0 in Decimal128");
  const int128 n = ToInt128(*this);
  // The one overflowing case, INT128_MIN / -1, wraps as two's complement does.
  if (d == -1) {
    *result = -*this;
    *remainder = Decimal128(0);
    return Status::OK();
  }
  *result = FromInt128(n / d);
  *remainder = FromInt128(n % d);
  return Status::OK();
}

std::string Decimal128::ToIntegerString() const {
  int128 v = ToInt128(*this);
  const bool negative = v < 0;
  // The magnitude is kept unsigned because 2^127, the magnitude of the smallest value, does not
  // fit in a signed 128-bit integer.
  uint128 magnitude = negative ? -static_cast<uint128>(v) : static_cast<uint128>(v);
  if (magnitude == 0) return "0";
  // The longest text is 39 digits and a sign. Digits come out lowest first, so the buffer is
  // filled from its end backwards.
  char buffer[48];
  int pos = 48;
  while (magnitude > 0) {
    buffer[--pos] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  }
  if (negative) buffer[--pos] = '-';
  return std::string(buffer + pos, buffer + 48);
}

std::string Decimal128::ToString(int32_t scale) const { return ApplyScale(ToIntegerString(), scale); }
std::string Decimal128::ToPlainString(int32_t scale) const { return ApplyScalePlain(ToIntegerString(), scale); }

Result<Decimal128> Decimal128::FromString(std::string_view text, int32_t* precision, int32_t* scale) {
  return DecimalFromText<Decimal128>(text, kMaxPrecision, precision, scale);
}

// Reads a two's complement integer whose most significant byte comes first, with lengths below 16
// sign-extended.
Result<Decimal128> Decimal128::FromBigEndian(const uint8_t* bytes, int32_t length) {
  if (length < 1 || length > 16) return Status::Invalid("Length of byte array passed to Decimal128::FromBigEndian was ",
                                                         length, ", but must be between 1 and 16");
  // Starting from all ones carries the sign into the bytes the input does not supply: the single
  // byte FF gives -1, while 00 FF gives 255.
  uint128 value = (bytes[0] & 0x80) ? ~uint128{0} : 0;
  for (int32_t i = 0; i < length; ++i) value = (value << 8) | bytes[i];
  return FromInt128(static_cast<int128>(value));
}

Result<Decimal128> Decimal128::FromReal(double value, int32_t precision, int32_t scale) {
  if (!std::isfinite(value)) return Status::Invalid("Cannot convert ", value, " to Decimal128");
  if (precision < 1 || precision > kMaxPrecision) return Status::Invalid("Invalid precision ", precision);
  // std::round sends halves away from zero, so with scale 0 a value of 2.5 becomes 3 and -2.5
  // becomes -3.
  const long double scaled = std::round(static_cast<long double>(value) * std::pow(10.0L, scale));
  const long double bound = std::pow(10.0L, precision);
  // The comparison comes after rounding, because 999.6 with precision 3 and scale 0 rounds to 1000
  // and no longer fits. It also has to come before the cast, which is undefined for values out of
  // range.
  if (std::fabs(scaled) >= bound) {
    return Status::Invalid("Cannot convert ", value, " to Decimal128(precision = ", precision, ", scale = ", scale,
                           "): overflow");
  }
  return FromInt128(static_cast<int128>(scaled));
}

double Decimal128::ToDouble(int32_t scale) const {
  const long double v = static_cast<long double>(ToInt128(*this));
  return static_cast<double>(v / std::pow(10.0L, scale));
}

Result<int64_t> Decimal128::ToInt64() const {
  const int128 v = ToInt128(*this);
  if (v < std::numeric_limits<int64_t>::min() || v > std::numeric_limits<int64_t>::max()) {
    return Status::Invalid("Invalid cast from Decimal128 to 8 byte integer");
  }
  return static_cast<int64_t>(v);
}

bool Decimal128::FitsInPrecision(int32_t precision) const {
  if (precision <= 0) return false;
  if (precision > kMaxPrecision) return true;
  // 10^precision is the smallest magnitude with one digit too many, so precision 3 accepts 999 and
  // refuses 1000.
  return Decimal128::Abs(*this) < GetScaleMultiplier(precision);
}

// Returns a reference into the static table. The index is clamped to 0 through 38 without an
// error, so ReduceScaleBy and Rescale test their own range before calling.
const Decimal128& Decimal128::GetScaleMultiplier(int32_t scale) {
  if (scale < 0) scale = 0;
  if (scale > 38) scale = 38;
  return Pow10_128().values[scale];
}

Decimal128 Decimal128::GetMaxValue(int32_t precision) { return GetScaleMultiplier(precision) - Decimal128(1); }

// The product wraps if it outgrows 128 bits; Rescale is the variant that reports this.
Decimal128 Decimal128::IncreaseScaleBy(int32_t increase_by) const {
  return *this * GetScaleMultiplier(increase_by);
}

Decimal128 Decimal128::ReduceScaleBy(int32_t reduce_by, bool round) const {
  if (reduce_by <= 0) return *this;
  // A 128-bit magnitude is at most about 1.7 * 10^38, less than half of 10^39, so the answer is
  // zero with or without rounding.
  if (reduce_by > 38) return Decimal128(0);
  const Decimal128& divisor = GetScaleMultiplier(reduce_by);
  Decimal128 result;
  Decimal128 remainder;
  (void)Divide(divisor, &result, &remainder);
  if (round) {
    const Decimal128 twice = Decimal128::Abs(remainder) * Decimal128(2);
    // Halves round away from zero: 125 reduced by 1 has quotient 12 and remainder 5, giving 13.
    // The sign is taken from the original value because the quotient may be zero, as when -7
    // reduced by 1 becomes -1.
    if (twice >= divisor) result = result + Decimal128(IsNegative() ? -1 : 1);
  }
  return result;
}

// Changes the scale only when the value stays exact. 120 going from scale 2 to 1 becomes 12, but
// 123 leaves remainder 3 and is refused.
Result<Decimal128> Decimal128::Rescale(int32_t original_scale, int32_t new_scale) const {
  const int32_t delta = new_scale - original_scale;
  if (delta == 0) return *this;
  const int32_t abs_delta = delta < 0 ? -delta : delta;
  if (abs_delta > 38) {
    // Zero is the same at any scale, so a shift beyond the table still succeeds for it.
    if (*this == Decimal128(0)) return Decimal128(0);
    return Status::Invalid("Rescaling Decimal128 value would cause data loss");
  }
  const Decimal128& multiplier = GetScaleMultiplier(abs_delta);
  if (delta > 0) {
    const int128 v = ToInt128(*this);
    const int128 m = ToInt128(multiplier);
    int128 out;
    // operator* would wrap here unnoticed, so the multiplication is done on the raw integers with
    // an overflow check.
    if (__builtin_mul_overflow(v, m, &out)) {
      return Status::Invalid("Rescaling Decimal128 value would cause data loss");
    }
    return FromInt128(out);
  }
  Decimal128 result;
  Decimal128 remainder;
  COLUMNAR_RETURN_NOT_OK(Divide(multiplier, &result, &remainder));
  if (remainder != Decimal128(0)) return Status::Invalid("Rescaling Decimal128 value would cause data loss");
  return result;
}

// Prints the unscaled integer, since the value does not know its scale.
std::ostream& operator<<(std::ostream& os, const Decimal128& value) { return os << value.ToIntegerString(); }

// ---------------------------------------------------------------------------------------------
// Decimal256: four little-endian 64-bit words in two's complement.

namespace {

using Words = Decimal256::WordArray;

// Adds from the lowest word up, using 128-bit sums so the carry can be read from the upper half.
// The carry out of the top word is dropped, which makes the result wrap modulo 2^256.
Words AddWords(const Words& a, const Words& b) {
  Words out{};
  uint128 carry = 0;
  for (int i = 0; i < 4; ++i) {
    const uint128 sum = static_cast<uint128>(a[i]) + b[i] + carry;
    out[i] = static_cast<uint64_t>(sum);
    carry = sum >> 64;
  }
  return out;
}

// Two's complement negation: invert the bits and add one. Subtraction is built from this, and the
// smallest value maps to itself.
Words NegateWords(const Words& a) {
  Words inverted{~a[0], ~a[1], ~a[2], ~a[3]};
  return AddWords(inverted, Words{1, 0, 0, 0});
}

// Long multiplication with 64-bit digits. Products that would land past the fourth word are
// skipped, and the low 256 bits come out the same for signed and unsigned operands, so the signs
// need no separate handling.
Words MulWords(const Words& a, const Words& b) {
  uint64_t out[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    uint128 carry = 0;
    for (int j = 0; i + j < 4; ++j) {
      // This cannot overflow: the largest product plus two more 64-bit values is exactly 2^128 -
      // 1.
      const uint128 product = static_cast<uint128>(a[i]) * b[j] + out[i + j] + carry;
      out[i + j] = static_cast<uint64_t>(product);
      carry = product >> 64;
    }
  }
  return Words{out[0], out[1], out[2], out[3]};
}

bool IsZeroWords(const Words& a) { return (a[0] | a[1] | a[2] | a[3]) == 0; }

int CompareUnsigned(const Words& a, const Words& b) {
  for (int i = 3; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// Unsigned long division, bit by bit.
void DivModUnsigned(const Words& n, const Words& d, Words* q, Words* r) {
  Words quotient{0, 0, 0, 0};
  Words rem{0, 0, 0, 0};
  // After each step rem is less than d. Divide passes magnitudes of at most 2^255, so shifting rem
  // left by one loses no bit.
  for (int bit = 255; bit >= 0; --bit) {
    // rem = rem << 1 | bit
    for (int i = 3; i > 0; --i) rem[i] = (rem[i] << 1) | (rem[i - 1] >> 63);
    rem[0] = (rem[0] << 1) | ((n[bit / 64] >> (bit % 64)) & 1);
    // For 7 divided by 2, the last three steps see rem as 1, 3 and 3, set quotient bits 0, 1 and
    // 1, and end with quotient 3 and remainder 1.
    if (CompareUnsigned(rem, d) >= 0) {
      rem = AddWords(rem, NegateWords(d));
      quotient[bit / 64] |= uint64_t{1} << (bit % 64);
    }
  }
  *q = quotient;
  *r = rem;
}

// Divides in place by a small divisor; returns the remainder.
uint64_t DivSmall(Words* a, uint64_t divisor) {
  uint128 rem = 0;
  for (int i = 3; i >= 0; --i) {
    // rem is smaller than the divisor, so the quotient of this two-word number fits in a single
    // word.
    const uint128 cur = (rem << 64) | (*a)[i];
    (*a)[i] = static_cast<uint64_t>(cur / divisor);
    rem = cur % divisor;
  }
  return static_cast<uint64_t>(rem);
}

// Entry i holds 10^i up to 10^76, the largest power of ten below 2^255; the guard in the loop
// avoids computing 10^77, which would wrap.
struct Pow10Table256 {
  Decimal256 values[77];
  Pow10Table256() {
    Decimal256 v(1);
    for (int i = 0; i <= 76; ++i) {
      values[i] = v;
      if (i < 76) v = v * Decimal256(10);
    }
  }
};
const Pow10Table256& Pow10_256() {
  static const Pow10Table256 table;
  return table;
}

}  // namespace

Decimal256 operator+(const Decimal256& a, const Decimal256& b) {
  return Decimal256(AddWords(a.little_endian_array(), b.little_endian_array()));
}
Decimal256 operator-(const Decimal256& a, const Decimal256& b) {
  return Decimal256(AddWords(a.little_endian_array(), NegateWords(b.little_endian_array())));
}
Decimal256 operator*(const Decimal256& a, const Decimal256& b) {
  return Decimal256(MulWords(a.little_endian_array(), b.little_endian_array()));
}
Decimal256 operator-(const Decimal256& a) { return Decimal256(NegateWords(a.little_endian_array())); }
Decimal256 operator/(const Decimal256& a, const Decimal256& b) {
  Decimal256 result;
  Decimal256 remainder;
  (void)a.Divide(b, &result, &remainder);
  return result;
}
Decimal256 operator%(const Decimal256& a, const Decimal256& b) {
  Decimal256 result;
  Decimal256 remainder;
  (void)a.Divide(b, &result, &remainder);
  return remainder;
}
bool operator<(const Decimal256& a, const Decimal256& b) {
  const bool an = a.IsNegative();
  const bool bn = b.IsNegative();
  // With equal signs, two's complement patterns sort in numeric order even when compared as
  // unsigned: -2 ends in FE and -1 in FF, with the same bits above.
  if (an != bn) return an;
  return CompareUnsigned(a.little_endian_array(), b.little_endian_array()) < 0;
}

Decimal256& Decimal256::Negate() {
  words_ = NegateWords(words_);
  return *this;
}
Decimal256& Decimal256::Abs() {
  if (IsNegative()) Negate();
  return *this;
}

// Divides the magnitudes and then restores the signs. The quotient is negative when the operands'
// signs differ and the remainder follows the dividend, matching Decimal128: -7 by 2 gives -3 and
// -1.
Status Decimal256::Divide(const Decimal256& divisor, Decimal256* result, Decimal256* remainder) const {
  if (IsZeroWords(divisor.words_)) return Status::Invalid("Division by 0 in Decimal256");
  const bool n_negative = IsNegative();
  const bool d_negative = divisor.IsNegative();
  const Words n = n_negative ? NegateWords(words_) : words_;
  const Words d = d_negative ? NegateWords(divisor.words_) : divisor.words_;
  Words q;
  Words r;
  DivModUnsigned(n, d, &q, &r);
  *result = Decimal256(n_negative != d_negative ? NegateWords(q) : q);
  *remainder = Decimal256(n_negative ? NegateWords(r) : r);
  return Status::OK();
}

std::string Decimal256::ToIntegerString() const {
  const bool negative = IsNegative();
  Words magnitude = negative ? NegateWords(words_) : words_;
  if (IsZeroWords(magnitude)) return "0";
  std::string digits;
  while (!IsZeroWords(magnitude)) {
    // Takes 18 digits per long division, since 10^18 fits in 64 bits, instead of dividing four
    // words for every digit.
    uint64_t chunk = DivSmall(&magnitude, 1000000000000000000ULL);
    for (int k = 0; k < 18; ++k) {
      digits += static_cast<char>('0' + chunk % 10);
      chunk /= 10;
      // Only the top chunk may stop early. Lower chunks must write their full 18 digits, or zeros
      // inside a number such as 10^18 would vanish.
      if (IsZeroWords(magnitude) && chunk == 0) break;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (negative) digits += '-';
  // Digits were collected lowest first with the sign last, so reading backwards gives the normal
  // order.
  return std::string(digits.rbegin(), digits.rend());
}

std::string Decimal256::ToString(int32_t scale) const { return ApplyScale(ToIntegerString(), scale); }
std::string Decimal256::ToPlainString(int32_t scale) const { return ApplyScalePlain(ToIntegerString(), scale); }

Result<Decimal256> Decimal256::FromString(std::string_view text, int32_t* precision, int32_t* scale) {
  return DecimalFromText<Decimal256>(text, kMaxPrecision, precision, scale);
}

Result<Decimal256> Decimal256::FromBigEndian(const uint8_t* bytes, int32_t length) {
  if (length < 1 || length > 32) return Status::Invalid("Length of byte array passed to Decimal256::FromBigEndian was ",
                                                         length, ", but must be between 1 and 32");
  uint8_t little[32];
  const uint8_t fill = (bytes[0] & 0x80) ? 0xFF : 0;
  std::memset(little, fill, 32);
  // Reverses the input into the low end of the array and leaves the sign fill above it: the bytes
  // FF 38 give -200.
  for (int32_t i = 0; i < length; ++i) little[i] = bytes[length - 1 - i];
  return Decimal256(little);
}

Result<Decimal256> Decimal256::FromReal(double value, int32_t precision, int32_t scale) {
  if (!std::isfinite(value)) return Status::Invalid("Cannot convert ", value, " to Decimal256");
  if (precision < 1 || precision > kMaxPrecision) return Status::Invalid("Invalid precision ", precision);
  long double scaled = std::round(static_cast<long double>(value) * std::pow(10.0L, scale));
  if (std::fabs(scaled) >= std::pow(10.0L, precision)) {
    return Status::Invalid("Cannot convert ", value, " to Decimal256(precision = ", precision, ", scale = ", scale,
                           "): overflow");
  }
  const bool negative = scaled < 0;
  scaled = std::fabs(scaled);
  Words words{0, 0, 0, 0};
  // Splits the magnitude into base 2^64 digits, lowest first. The sign was removed beforehand and
  // is put back with Negate.
  for (int i = 0; i < 4 && scaled >= 1; ++i) {
    const long double word = std::fmod(scaled, 18446744073709551616.0L);
    words[i] = static_cast<uint64_t>(word);
    scaled = std::floor(scaled / 18446744073709551616.0L);
  }
  Decimal256 out(words);
  if (negative) out.Negate();
  return out;
}

double Decimal256::ToDouble(int32_t scale) const {
  const bool negative = IsNegative();
  const Words magnitude = negative ? NegateWords(words_) : words_;
  long double v = 0;
  // Combines the words from the top down, multiplying by 2^64 at each step; working on the
  // magnitude keeps the words unsigned.
  for (int i = 3; i >= 0; --i) v = v * 18446744073709551616.0L + static_cast<long double>(magnitude[i]);
  v /= std::pow(10.0L, scale);
  return static_cast<double>(negative ? -v : v);
}

bool Decimal256::FitsInPrecision(int32_t precision) const {
  if (precision <= 0) return false;
  if (precision > kMaxPrecision) return true;
  return Decimal256::Abs(*this) < GetScaleMultiplier(precision);
}

// Clamps to 0 through 76 in the same way as the 128-bit version.
const Decimal256& Decimal256::GetScaleMultiplier(int32_t scale) {
  if (scale < 0) scale = 0;
  if (scale > 76) scale = 76;
  return Pow10_256().values[scale];
}

Decimal256 Decimal256::GetMaxValue(int32_t precision) { return GetScaleMultiplier(precision) - Decimal256(1); }

Decimal256 Decimal256::IncreaseScaleBy(int32_t increase_by) const { return *this * GetScaleMultiplier(increase_by); }

Decimal256 Decimal256::ReduceScaleBy(int32_t reduce_by, bool round) const {
  if (reduce_by <= 0) return *this;
  if (reduce_by > 76) return Decimal256(0);
  const Decimal256& divisor = GetScaleMultiplier(reduce_by);
  Decimal256 result;
  Decimal256 remainder;
  (void)Divide(divisor, &result, &remainder);
  if (round) {
    // The remainder is below 10^76, so doubling it stays under 2^255 and keeps its sign.
    const Decimal256 twice = Decimal256::Abs(remainder) * Decimal256(2);
    if (twice >= divisor) result = result + Decimal256(IsNegative() ? -1 : 1);
  }
  return result;
}

Result<Decimal256> Decimal256::Rescale(int32_t original_scale, int32_t new_scale) const {
  const int32_t delta = new_scale - original_scale;
  if (delta == 0) return *this;
  const int32_t abs_delta = delta < 0 ? -delta : delta;
  if (abs_delta > 76) {
    if (IsZeroWords(words_)) return Decimal256(0);
    return Status::Invalid("Rescaling Decimal256 value would cause data loss");
  }
  const Decimal256& multiplier = GetScaleMultiplier(abs_delta);
  if (delta > 0) {
    const Decimal256 magnitude = Decimal256::Abs(*this);
    // There is no wider type to detect overflow with, so the limit is divided instead. For a shift
    // of 74 the quotient is 99: a magnitude of 99 passes and 100 is refused. This caps results at
    // 76 digits, short of the full 256-bit range.
    if (magnitude > GetMaxValue(76) / multiplier) {
      return Status::Invalid("Rescaling Decimal256 value would cause data loss");
    }
    return *this * multiplier;
  }
  Decimal256 result;
  Decimal256 remainder;
  COLUMNAR_RETURN_NOT_OK(Divide(multiplier, &result, &remainder));
  if (remainder != Decimal256(0)) return Status::Invalid("Rescaling Decimal256 value would cause data loss");
  return result;
}

Result<Decimal128> Decimal256::ToDecimal128() const {
  const uint64_t sign_word = IsNegative() ? ~uint64_t{0} : 0;
  // The value fits when the upper two words merely repeat the sign and the top bit of words_[1]
  // agrees with it. 2^127 has zero upper words but sets that bit, so it would turn negative and is
  // refused.
  if (words_[2] != sign_word || words_[3] != sign_word ||
      ((words_[1] >> 63) != 0) != IsNegative()) {
    return Status::Invalid("Decimal256 value does not fit in Decimal128");
  }
  return Decimal128(static_cast<int64_t>(words_[1]), words_[0]);
}

std::ostream& operator<<(std::ostream& os, const Decimal256& value) { return os << value.ToIntegerString(); }

}  // namespace columnar
