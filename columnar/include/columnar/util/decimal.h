#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "columnar/status.h"

namespace columnar {

// Fixed-point decimals as two's complement integers: the value is integer * 10^-scale. Text
// forms follow Arrow: `ToString(scale)` switches to scientific notation for a negative scale or a
// very small adjusted exponent ("1.23E+4"); `ToPlainString(scale)` never does.

class Decimal32 {
 public:
  constexpr Decimal32() = default;
  constexpr Decimal32(int32_t value) : value_(value) {}  // NOLINT implicit
  explicit Decimal32(const uint8_t* bytes) { std::memcpy(&value_, bytes, 4); }
  constexpr int32_t value() const { return value_; }
  void ToBytes(uint8_t* out) const { std::memcpy(out, &value_, 4); }
  bool FitsInPrecision(int32_t precision) const;
  std::string ToString(int32_t scale) const;
  std::string ToIntegerString() const { return std::to_string(value_); }
  bool operator==(const Decimal32&) const = default;

 private:
  int32_t value_ = 0;
};

class Decimal64 {
 public:
  constexpr Decimal64() = default;
  constexpr Decimal64(int64_t value) : value_(value) {}  // NOLINT implicit
  explicit Decimal64(const uint8_t* bytes) { std::memcpy(&value_, bytes, 8); }
  constexpr int64_t value() const { return value_; }
  void ToBytes(uint8_t* out) const { std::memcpy(out, &value_, 8); }
  bool FitsInPrecision(int32_t precision) const;
  std::string ToString(int32_t scale) const;
  std::string ToIntegerString() const { return std::to_string(value_); }
  bool operator==(const Decimal64&) const = default;

 private:
  int64_t value_ = 0;
};

class Decimal128 {
 public:
  static constexpr int kBitWidth = 128;
  static constexpr int kByteWidth = 16;
  static constexpr int32_t kMaxPrecision = 38;

  constexpr Decimal128() = default;
  constexpr Decimal128(int64_t high, uint64_t low) : low_(low), high_(high) {}
  template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
  constexpr Decimal128(T value)  // NOLINT implicit
      : low_(static_cast<uint64_t>(value)), high_(std::is_signed_v<T> && value < 0 ? -1 : 0) {}
  // 16 little-endian bytes.
  explicit Decimal128(const uint8_t* bytes) {
    std::memcpy(&low_, bytes, 8);
    std::memcpy(&high_, bytes + 8, 8);
  }

  constexpr int64_t high_bits() const { return high_; }
  constexpr uint64_t low_bits() const { return low_; }
  void ToBytes(uint8_t* out) const {
    std::memcpy(out, &low_, 8);
    std::memcpy(out + 8, &high_, 8);
  }
  std::array<uint8_t, 16> ToBytes() const {
    std::array<uint8_t, 16> out;
    ToBytes(out.data());
    return out;
  }

  // Parses "[+-]digits[.digits][(e|E)[+-]digits]"; reports the precision and scale the text
  // implies (trailing zeros count). Fails when it does not read or does not fit 38 digits.
  static Result<Decimal128> FromString(std::string_view text, int32_t* precision = nullptr,
                                       int32_t* scale = nullptr);
  // Two's complement big-endian bytes, 1..16 of them.
  static Result<Decimal128> FromBigEndian(const uint8_t* bytes, int32_t length);
  // Rounded half away from zero; fails when it does not fit the precision or is not finite.
  static Result<Decimal128> FromReal(double value, int32_t precision, int32_t scale);

  std::string ToString(int32_t scale) const;
  std::string ToPlainString(int32_t scale) const;
  std::string ToIntegerString() const;
  double ToDouble(int32_t scale) const;
  // Exact conversion of the unscaled value; fails with Invalid when out of range.
  Result<int64_t> ToInt64() const;

  bool IsNegative() const { return high_ < 0; }
  int Sign() const { return high_ < 0 ? -1 : 1; }
  Decimal128& Negate();
  Decimal128& Abs();
  static Decimal128 Abs(const Decimal128& value) {
    Decimal128 copy = value;
    return copy.Abs();
  }

  // |value| < 10^precision.
  bool FitsInPrecision(int32_t precision) const;
  // 10^scale for 0 <= scale <= 38.
  static const Decimal128& GetScaleMultiplier(int32_t scale);
  // 10^precision - 1.
  static Decimal128 GetMaxValue(int32_t precision);
  // Changes the scale exactly; fails with Invalid when digits would be lost or it overflows.
  Result<Decimal128> Rescale(int32_t original_scale, int32_t new_scale) const;
  // Multiplies by 10^n (no overflow check; see Rescale).
  Decimal128 IncreaseScaleBy(int32_t increase_by) const;
  // Divides by 10^n, rounding half away from zero when `round`, else truncating.
  Decimal128 ReduceScaleBy(int32_t reduce_by, bool round = true) const;

  // Truncating division; fails on division by zero.
  Status Divide(const Decimal128& divisor, Decimal128* result, Decimal128* remainder) const;

  friend Decimal128 operator+(const Decimal128& a, const Decimal128& b);
  friend Decimal128 operator-(const Decimal128& a, const Decimal128& b);
  friend Decimal128 operator*(const Decimal128& a, const Decimal128& b);
  friend Decimal128 operator/(const Decimal128& a, const Decimal128& b);
  friend Decimal128 operator%(const Decimal128& a, const Decimal128& b);
  friend Decimal128 operator-(const Decimal128& a);
  friend bool operator==(const Decimal128& a, const Decimal128& b) {
    return a.high_ == b.high_ && a.low_ == b.low_;
  }
  friend bool operator<(const Decimal128& a, const Decimal128& b) {
    return a.high_ < b.high_ || (a.high_ == b.high_ && a.low_ < b.low_);
  }
  friend bool operator!=(const Decimal128& a, const Decimal128& b) { return !(a == b); }
  friend bool operator>(const Decimal128& a, const Decimal128& b) { return b < a; }
  friend bool operator<=(const Decimal128& a, const Decimal128& b) { return !(b < a); }
  friend bool operator>=(const Decimal128& a, const Decimal128& b) { return !(a < b); }

 private:
  uint64_t low_ = 0;
  int64_t high_ = 0;
};

std::ostream& operator<<(std::ostream& os, const Decimal128& value);

class Decimal256 {
 public:
  static constexpr int kBitWidth = 256;
  static constexpr int kByteWidth = 32;
  static constexpr int32_t kMaxPrecision = 76;
  using WordArray = std::array<uint64_t, 4>;  // little-endian words

  constexpr Decimal256() = default;
  constexpr explicit Decimal256(const WordArray& words) : words_(words) {}
  template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
  constexpr Decimal256(T value)  // NOLINT implicit
      : words_{static_cast<uint64_t>(value), Ext(value), Ext(value), Ext(value)} {}
  Decimal256(const Decimal128& value)  // NOLINT implicit
      : words_{value.low_bits(), static_cast<uint64_t>(value.high_bits()),
               value.high_bits() < 0 ? ~uint64_t{0} : 0, value.high_bits() < 0 ? ~uint64_t{0} : 0} {}
  // 32 little-endian bytes.
  explicit Decimal256(const uint8_t* bytes) { std::memcpy(words_.data(), bytes, 32); }

  const WordArray& little_endian_array() const { return words_; }
  void ToBytes(uint8_t* out) const { std::memcpy(out, words_.data(), 32); }

  static Result<Decimal256> FromString(std::string_view text, int32_t* precision = nullptr,
                                       int32_t* scale = nullptr);
  static Result<Decimal256> FromBigEndian(const uint8_t* bytes, int32_t length);
  static Result<Decimal256> FromReal(double value, int32_t precision, int32_t scale);

  std::string ToString(int32_t scale) const;
  std::string ToPlainString(int32_t scale) const;
  std::string ToIntegerString() const;
  double ToDouble(int32_t scale) const;

  bool IsNegative() const { return static_cast<int64_t>(words_[3]) < 0; }
  int Sign() const { return IsNegative() ? -1 : 1; }
  Decimal256& Negate();
  Decimal256& Abs();
  static Decimal256 Abs(const Decimal256& value) {
    Decimal256 copy = value;
    return copy.Abs();
  }

  bool FitsInPrecision(int32_t precision) const;
  // 10^scale for 0 <= scale <= 76.
  static const Decimal256& GetScaleMultiplier(int32_t scale);
  static Decimal256 GetMaxValue(int32_t precision);
  Result<Decimal256> Rescale(int32_t original_scale, int32_t new_scale) const;
  Decimal256 IncreaseScaleBy(int32_t increase_by) const;
  Decimal256 ReduceScaleBy(int32_t reduce_by, bool round = true) const;
  Status Divide(const Decimal256& divisor, Decimal256* result, Decimal256* remainder) const;
  // Fails unless the value fits 128 bits.
  Result<Decimal128> ToDecimal128() const;

  friend Decimal256 operator+(const Decimal256& a, const Decimal256& b);
  friend Decimal256 operator-(const Decimal256& a, const Decimal256& b);
  friend Decimal256 operator*(const Decimal256& a, const Decimal256& b);
  friend Decimal256 operator/(const Decimal256& a, const Decimal256& b);
  friend Decimal256 operator%(const Decimal256& a, const Decimal256& b);
  friend Decimal256 operator-(const Decimal256& a);
  friend bool operator==(const Decimal256& a, const Decimal256& b) { return a.words_ == b.words_; }
  friend bool operator<(const Decimal256& a, const Decimal256& b);
  friend bool operator!=(const Decimal256& a, const Decimal256& b) { return !(a == b); }
  friend bool operator>(const Decimal256& a, const Decimal256& b) { return b < a; }
  friend bool operator<=(const Decimal256& a, const Decimal256& b) { return !(b < a); }
  friend bool operator>=(const Decimal256& a, const Decimal256& b) { return !(a < b); }

 private:
  template <typename T>
  static constexpr uint64_t Ext(T value) {
    if constexpr (std::is_signed_v<T>) {
      return value < 0 ? ~uint64_t{0} : 0;
    } else {
      return 0;
    }
  }
  WordArray words_{0, 0, 0, 0};
};

std::ostream& operator<<(std::ostream& os, const Decimal256& value);

}  // namespace columnar
