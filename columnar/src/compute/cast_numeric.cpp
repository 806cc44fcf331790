// Casts to integers, floating point, booleans and decimals.

#include <cctype>
#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "columnar/array/array_binary.h"
#include "columnar/array/array_decimal.h"
#include "columnar/array/array_primitive.h"
#include "columnar/array/builder_decimal.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/util/decimal.h"
#include "compute/cast_internal.h"
#include "columnar/util/formatting.h"

namespace columnar::compute::internal {
namespace {

// Gives value failures the Invalid code and the cast category. CastRows then ends the cast or
// writes a null, as the options say, and the failure stays distinct from the NotImplemented of an
// unsupported pair.
Status CastError(std::string message) {
  return Status::Invalid(std::move(message)).WithCategory(ErrorCategory::kCast);
}

Status ParseError(std::string_view text, const DataType& to) {
  return CastError("Failed to parse string: '" + std::string(text) + "' as a scalar of type " + to.ToString());
}

// Relies on the enum keeping the integer ids together from UINT8 to INT64; another id placed
// between them would be read as an integer.
bool IsIntegerId(Type::type id) { return id >= Type::UINT8 && id <= Type::INT64; }
bool IsFloatingId(Type::type id) { return id == Type::HALF_FLOAT || id == Type::FLOAT || id == Type::DOUBLE; }
// Only the two widths that ReadDecimal can load. Sources of type DECIMAL32 or DECIMAL64 fall
// through to UnsupportedCast in this group of casts.
bool IsDecimalId(Type::type id) { return id == Type::DECIMAL128 || id == Type::DECIMAL256; }
bool IsTextId(Type::type id) { return id == Type::STRING || id == Type::LARGE_STRING; }
// Temporal types whose storage is a plain integer that casts may reinterpret.
bool IsIntegerStoredTemporal(Type::type id) {
  // Only the integer casts consult this, so a date cast to floating point, boolean or decimal ends
  // in UnsupportedCast.
  return id == Type::DATE32 || id == Type::DATE64 || id == Type::TIME32 || id == Type::TIME64 ||
         id == Type::TIMESTAMP || id == Type::DURATION || id == Type::INTERVAL_MONTHS;
}

// Rebuilds the value bit by bit: the sign moves from bit 15 to bit 31, the exponent bias changes
// from 15 to 127, and the 10-bit mantissa shifts up by 13 to fill 23 bits. A float holds every
// half exactly, so nothing is rounded. For example 0x3C00 has exponent 15, which becomes 127 and
// gives 1.0.
float HalfToFloat(uint16_t bits) {
  const uint32_t sign = (bits & 0x8000u) << 16;
  uint32_t exponent = (bits >> 10) & 0x1f;
  uint32_t mantissa = bits & 0x3ffu;
  uint32_t out;
  if (exponent == 0) {
    if (mantissa == 0) {
      out = sign;
    } else {  // subnormal: normalise
      // Shifts the mantissa until its leading one reaches bit 10, lowering the exponent once per
      // shift. Mantissa 1 takes ten shifts, so the exponent goes from 113 to 103 and the value is
      // 2^-24. Zero must be handled first, as the loop would never end on it.
      exponent = 127 - 15 + 1;
      while ((mantissa & 0x400u) == 0) {
        mantissa <<= 1;
        --exponent;
      }
      // The leading one is implicit in a normal float, so it is cleared before the fields are
      // joined.
      mantissa &= 0x3ffu;
      out = sign | (exponent << 23) | (mantissa << 13);
    }
  } else if (exponent == 31) {
    // The top exponent stays the top exponent: a zero mantissa remains infinity and a non-zero one
    // remains NaN.
    out = sign | 0x7f800000u | (mantissa << 13);
  } else {
    out = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
  }
  float value;
  // Copying the bytes reinterprets the bits without breaking the aliasing rules, as a pointer cast
  // would.
  std::memcpy(&value, &out, sizeof(value));
  return value;
}

// Reads row `row` of an integer-stored array as a signed or unsigned 64-bit value.
struct IntegerValue {
  bool negative;
  uint64_t magnitude;  // two's complement bits for non-negative values, |value| for negative ones
  int64_t as_signed() const { return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude); }
};

// Reads by storage id, not by the array's own type. A temporal id would fall to the default and be
// read as uint64, so such callers must map it through StorageId first. Validity is not checked
// here; CastRows has already skipped the null rows.
IntegerValue ReadInteger(const ArrayData& data, Type::type storage_id, int64_t row) {
  // A sliced array keeps its start in the offset, so the row number alone would address the wrong
  // element.
  const int64_t index = data.offset + row;
  auto signed_value = [](int64_t v) {
    // Subtracting from zero in unsigned arithmetic also works for the smallest int64, whose
    // magnitude 2^63 has no positive int64 form. For example -5 becomes {true, 5}.
    return v < 0 ? IntegerValue{true, static_cast<uint64_t>(0) - static_cast<uint64_t>(v)}
                 : IntegerValue{false, static_cast<uint64_t>(v)};
  };
  switch (storage_id) {
    case Type::INT8:
      return signed_value(data.buffers[1]->data_as<int8_t>()[index]);
    case Type::INT16:
      return signed_value(data.buffers[1]->data_as<int16_t>()[index]);
    case Type::INT32:
      return signed_value(data.buffers[1]->data_as<int32_t>()[index]);
    case Type::INT64:
      return signed_value(data.buffers[1]->data_as<int64_t>()[index]);
    case Type::UINT8:
      return {false, data.buffers[1]->data_as<uint8_t>()[index]};
    case Type::UINT16:
      return {false, data.buffers[1]->data_as<uint16_t>()[index]};
    case Type::UINT32:
      return {false, data.buffers[1]->data_as<uint32_t>()[index]};
    default:
      return {false, data.buffers[1]->data_as<uint64_t>()[index]};
  }
}

// The integer type that stores a temporal type's values.
Type::type StorageId(const DataType& type) {
  switch (type.id()) {
    case Type::DATE32:
    case Type::TIME32:
    case Type::INTERVAL_MONTHS:
      return Type::INT32;
    case Type::DATE64:
    case Type::TIME64:
    case Type::TIMESTAMP:
    case Type::DURATION:
      return Type::INT64;
    default:
      return type.id();
  }
}

// Half and single precision widen to double without loss, so callers need just one set of range
// and fraction tests.
double ReadFloating(const ArrayData& data, int64_t row) {
  const int64_t index = data.offset + row;
  switch (data.type->id()) {
    case Type::HALF_FLOAT:
      return HalfToFloat(data.buffers[1]->data_as<uint16_t>()[index]);
    case Type::FLOAT:
      return data.buffers[1]->data_as<float>()[index];
    default:
      return data.buffers[1]->data_as<double>()[index];
  }
}

// Widens 128-bit values to 256 bits so that rescaling and precision checks are written once. The
// factors 16 and 32 are the byte widths of one stored value.
Decimal256 ReadDecimal(const ArrayData& data, int64_t row) {
  const int64_t index = data.offset + row;
  if (data.type->id() == Type::DECIMAL128) {
    return Decimal256(Decimal128(data.buffers[1]->data() + index * 16));
  }
  return Decimal256(data.buffers[1]->data() + index * 32);
}

// The returned view does not own its bytes, so it must not outlive the array. The large types go
// through their own array class; the others share BinaryArray.
std::string_view ReadText(const Array& array, int64_t row) {
  if (array.type_id() == Type::LARGE_STRING || array.type_id() == Type::LARGE_BINARY) {
    return static_cast<const LargeBinaryArray&>(array).GetView(row);
  }
  return static_cast<const BinaryArray&>(array).GetView(row);
}

// The integer value of a decimal at `scale`, or an error when a fraction would be lost.
Result<Decimal256> DecimalToWhole(const Decimal256& value, int32_t scale, const CastOptions& options) {
  if (scale == 0) return value;
  if (scale < 0) {
    // A negative scale means the stored number counts powers of ten, so 12 at scale -2 is the
    // integer 1200 and nothing can be lost to a fraction.
    return value.IncreaseScaleBy(-scale);
  }
  // Drops the fraction without rounding: 1299 at scale 2 is 12.99 and becomes 12.
  if (options.allow_decimal_truncate) return value.ReduceScaleBy(scale, false);
  // The checked path accepts only zero digits after the point: 1200 at scale 2 becomes 12, while
  // 1250 is refused.
  auto whole = value.Rescale(scale, 0);
  if (!whole.ok()) return CastError("Rescaling Decimal value would cause data loss");
  return whole;
}

// Sign and magnitude are tested apart, so one check covers the full range of both int64 and uint64
// sources. The append is unchecked and relies on the space that CastRows reserves for all rows up
// front.
template <typename T>
Status AppendCheckedInteger(IntegerValue value, const CastOptions& options, NumericBuilder<T>& builder) {
  using C = typename T::c_type;
  constexpr bool kSigned = std::numeric_limits<C>::is_signed;
  bool in_range;
  if (value.negative) {
    // The negative side reaches one further than the positive: for int8 the limit is 127 + 1 =
    // 128, so -128 fits and -129 does not. Unsigned targets refuse negative values here.
    in_range = kSigned && value.magnitude <= static_cast<uint64_t>(std::numeric_limits<C>::max()) + 1;
  } else {
    in_range = value.magnitude <= static_cast<uint64_t>(std::numeric_limits<C>::max());
  }
  if (!in_range && !options.allow_int_overflow) {
    std::string shown = value.negative ? "-" + std::to_string(value.magnitude) : std::to_string(value.magnitude);
    return CastError("Integer value " + shown + " not in range: " +
                     std::to_string(static_cast<int64_t>(std::numeric_limits<C>::min())) + " to " +
                     std::to_string(static_cast<uint64_t>(std::numeric_limits<C>::max())));
  }
  // When overflow is allowed the low bits are kept, so the value wraps: 300 cast to uint8 becomes
  // 44, and -1 becomes 255.
  const uint64_t bits = value.negative ? static_cast<uint64_t>(0) - value.magnitude : value.magnitude;
  builder.UnsafeAppend(static_cast<C>(bits));
  return Status::OK();
}

// The source type is tested once, outside the row loop, and each branch hands CastRows a converter
// for that type. An unsupported source is therefore reported even for an empty array, which
// CanCast depends on.
template <typename T>
Result<std::shared_ptr<Array>> CastToIntegerTyped(const std::shared_ptr<Array>& input,
                                                  const std::shared_ptr<DataType>& to_type,
                                                  const CastOptions& options) {
  using C = typename T::c_type;
  NumericBuilder<T> builder(to_type);
  const ArrayData& data = *input->data();
  const Type::type from = input->type_id();
  const DataType& to = *to_type;

  if (IsIntegerId(from) || IsIntegerStoredTemporal(from)) {
    // Temporal values are cast as their stored count in their own unit; no unit conversion takes
    // place.
    const Type::type storage = StorageId(*input->type());
    return CastRows(*input, builder, options, [&](int64_t row, NumericBuilder<T>& out) {
      return AppendCheckedInteger<T>(ReadInteger(data, storage, row), options, out);
    });
  }
  if (from == Type::BOOL) {
    const auto& bools = static_cast<const BooleanArray&>(*input);
    return CastRows(*input, builder, options, [&](int64_t row, NumericBuilder<T>& out) {
      out.UnsafeAppend(static_cast<C>(bools.Value(row) ? 1 : 0));
      return Status::OK();
    });
  }
  if (IsFloatingId(from)) {
    return CastRows(*input, builder, options, [&](int64_t row, NumericBuilder<T>& out) -> Status {
      const double value = ReadFloating(data, row);
      // Truncation is toward zero, and the range test uses the truncated value. With truncation
      // allowed, -0.9 therefore fits an unsigned target and is stored as 0.
      const double whole = std::trunc(value);
      // The range test is exclusive at the top: max()+1 is exactly representable, max() may not be.
      const bool in_range = !std::isnan(value) &&
                            whole >= static_cast<double>(std::numeric_limits<C>::min()) &&
                            whole < static_cast<double>(std::numeric_limits<C>::max()) + 1.0;
      // The two options are independent. A fraction needs allow_float_truncate, a value out of
      // range needs allow_int_overflow, and NaN needs both because it fails both tests. Infinity
      // equals its own truncation, so only the range test stops it.
      if ((!options.allow_float_truncate && (whole != value || std::isnan(value))) ||
          (!in_range && !options.allow_int_overflow)) {
        return CastError("Float value " + format::FormatDouble(value) + " was truncated converting to " + to.ToString());
      }
      // Converting an out-of-range floating value to an integer is undefined in C++, so such rows
      // store 0 instead of wrapping as integer sources do.
      out.UnsafeAppend(in_range ? static_cast<C>(whole) : C{0});
      return Status::OK();
    });
  }
  if (IsDecimalId(from)) {
    const int32_t scale = static_cast<const DecimalType&>(*input->type()).scale();
    return CastRows(*input, builder, options, [&](int64_t row, NumericBuilder<T>& out) -> Status {
      COLUMNAR_ASSIGN_OR_RAISE(Decimal256 whole, DecimalToWhole(ReadDecimal(data, row), scale, options));
      // Narrows in two steps, to 128 bits and then to a 64-bit magnitude. A non-zero high half is
      // beyond every integer target.
      auto narrow = whole.ToDecimal128();
      IntegerValue value{};
      bool fits = narrow.ok();
      if (fits) {
        const Decimal128& small = *narrow;
        if (small.IsNegative()) {
          Decimal128 magnitude = Decimal128::Abs(small);
          fits = magnitude.high_bits() == 0;
          value = {true, magnitude.low_bits()};
        } else {
          fits = small.high_bits() == 0;
          value = {false, small.low_bits()};
        }
      }
      // This fails even when allow_int_overflow is set, since the value has no 64-bit magnitude
      // that AppendCheckedInteger could wrap.
      if (!fits) return CastError("Integer value out of bounds");
      return AppendCheckedInteger<T>(value, options, out);
    });
  }
  if (IsTextId(from)) {
    return CastRows(*input, builder, options, [&](int64_t row, NumericBuilder<T>& out) -> Status {
      std::string_view text = ReadText(*input, row);
      C value{};
      const char* begin = text.data();
      const char* end = text.data() + text.size();
      // std::from_chars does not accept a leading plus sign, so one is stepped over; the error
      // text still shows the full input.
      if (!text.empty() && *begin == '+') ++begin;
      auto [ptr, ec] = std::from_chars(begin, end, value);
      // The whole text must be consumed, which rejects "12 " and "12.0". Text beyond the target's
      // range, such as "300" for int8, fails here whatever allow_int_overflow says.
      if (text.empty() || ec != std::errc() || ptr != end) return ParseError(text, to);
      out.UnsafeAppend(value);
      return Status::OK();
    });
  }
  return UnsupportedCast(*input->type(), to);
}

// Follows the same pattern as the integer version, but only integer sources have a loss check that
// an option controls.
template <typename T>
Result<std::shared_ptr<Array>> CastToFloatingTyped(const std::shared_ptr<Array>& input,
                                                   const std::shared_ptr<DataType>& to_type,
                                                   const CastOptions& options) {
  using C = typename T::c_type;
  NumericBuilder<T> builder(to_type);
  const ArrayData& data = *input->data();
  const Type::type from = input->type_id();
  const DataType& to = *to_type;
  // Largest integer magnitude the target holds exactly.
  constexpr uint64_t kExactLimit = uint64_t{1} << std::numeric_limits<C>::digits;

  if (IsIntegerId(from)) {
    return CastRows(*input, builder, options, [&](int64_t row, NumericBuilder<T>& out) -> Status {
      IntegerValue value = ReadInteger(data, from, row);
      // A float has 24 significant bits, so the limit is 16777216: that value passes and 16777217
      // is refused unless truncation is allowed.
      if (!options.allow_float_truncate && value.magnitude > kExactLimit) {
        std::string shown = value.negative ? "-" + std::to_string(value.magnitude) : std::to_string(value.magnitude);
        return CastError("Integer value " + shown + " exceeds the exact range of " + to.ToString());
      }
      // Converting the magnitude first and applying the sign in floating point avoids negating an
      // integer, so the smallest int64 needs no special case.
      const C magnitude = static_cast<C>(value.magnitude);
      out.UnsafeAppend(value.negative ? -magnitude : magnitude);
      return Status::OK();
    });
  }
  if (IsFloatingId(from)) {
    return CastRows(*input, builder, options, [&](int64_t row, NumericBuilder<T>& out) {
      // Narrowing from double to float rounds without reporting it; no option is consulted.
      out.UnsafeAppend(static_cast<C>(ReadFloating(data, row)));
      return Status::OK();
    });
  }
  if (from == Type::BOOL) {
    const auto& bools = static_cast<const BooleanArray&>(*input);
    return CastRows(*input, builder, options, [&](int64_t row, NumericBuilder<T>& out) {
      out.UnsafeAppend(bools.Value(row) ? C{1} : C{0});
      return Status::OK();
    });
  }
  if (IsDecimalId(from)) {
    const int32_t scale = static_cast<const DecimalType&>(*input->type()).scale();
    return CastRows(*input, builder, options, [&](int64_t row, NumericBuilder<T>& out) {
      // The value passes through double even for a float target, and digits beyond its precision
      // are lost without an error.
      out.UnsafeAppend(static_cast<C>(ReadDecimal(data, row).ToDouble(scale)));
      return Status::OK();
    });
  }
  if (IsTextId(from)) {
    return CastRows(*input, builder, options, [&](int64_t row, NumericBuilder<T>& out) -> Status {
      std::string_view text = ReadText(*input, row);
      const char* begin = text.data();
      const char* end = text.data() + text.size();
      if (!text.empty() && *begin == '+') ++begin;
      C value{};
      // Parsing does not depend on the locale, so the decimal separator is a point. The words
      // "inf" and "nan" are accepted too.
      auto [ptr, ec] = std::from_chars(begin, end, value);
      // Out-of-range text (1e999) reads as infinity, as strtod would give it.
      if (ec == std::errc::result_out_of_range && ptr == end) {
        value = (!text.empty() && text[0] == '-') ? -std::numeric_limits<C>::infinity()
                                                  : std::numeric_limits<C>::infinity();
      } else if (text.empty() || ec != std::errc() || ptr != end) {
        return ParseError(text, to);
      }
      out.UnsafeAppend(value);
      return Status::OK();
    });
  }
  return UnsupportedCast(*input->type(), to);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative arguments, which a plain char above 127 can be, hence
    // the unsigned casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Last step of every decimal branch. Precision is tested on the 256-bit value before narrowing,
// and no option relaxes it: with precision 4, 9999 is stored and 10000 is refused. The two
// builders take different value types, so the choice is made at compile time.
template <typename Builder>
Status AppendDecimal(Builder& builder, const Decimal256& value, int32_t precision) {
  if (!value.FitsInPrecision(precision)) {
    return CastError("Decimal value does not fit in precision " + std::to_string(precision));
  }
  if constexpr (std::is_same_v<Builder, Decimal128Builder>) {
    COLUMNAR_ASSIGN_OR_RAISE(Decimal128 narrow, value.ToDecimal128());
    return builder.Append(narrow);
  } else {
    return builder.Append(value);
  }
}

// Moves a decimal from one scale to another; scaling down drops digits only when allowed.
Result<Decimal256> Rescale(const Decimal256& value, int32_t from_scale, int32_t to_scale, const CastOptions& options) {
  if (from_scale == to_scale) return value;
  // Scaling up appends zeros, so 12 at scale 0 becomes 1200 at scale 2. The longer number may
  // exceed the target's precision, which callers leave to AppendDecimal.
  if (to_scale > from_scale) return value.IncreaseScaleBy(to_scale - from_scale);
  if (options.allow_decimal_truncate) return value.ReduceScaleBy(from_scale - to_scale, false);
  // Succeeds only if the dropped digits are zero: from scale 2 to 1, 1250 becomes 125 and 1255 is
  // refused.
  auto rescaled = value.Rescale(from_scale, to_scale);
  if (!rescaled.ok()) return CastError("Rescaling Decimal value would cause data loss");
  return rescaled;
}

// Each branch turns its source into a Decimal256, brings it to the target scale and passes it to
// AppendDecimal. The builder type fixes the width; precision and scale come from the target type.
template <typename Builder>
Result<std::shared_ptr<Array>> CastToDecimalTyped(const std::shared_ptr<Array>& input,
                                                  const std::shared_ptr<DataType>& to_type,
                                                  const CastOptions& options) {
  Builder builder(to_type);
  const auto& target = static_cast<const DecimalType&>(*to_type);
  const int32_t precision = target.precision();
  const int32_t scale = target.scale();
  const ArrayData& data = *input->data();
  const Type::type from = input->type_id();

  if (IsIntegerId(from) || from == Type::BOOL) {
    return CastRows(*input, builder, options, [&](int64_t row, Builder& out) -> Status {
      Decimal256 value;
      if (from == Type::BOOL) {
        value = Decimal256(static_cast<const BooleanArray&>(*input).Value(row) ? 1 : 0);
      } else {
        IntegerValue integer = ReadInteger(data, from, row);
        // Built from the magnitude so that large uint64 values stay positive, then negated if
        // needed. Casting -5 to scale 2 goes 5, -5, -500.
        value = Decimal256(integer.magnitude);
        if (integer.negative) value.Negate();
      }
      COLUMNAR_ASSIGN_OR_RAISE(value, Rescale(value, 0, scale, options));
      return AppendDecimal(out, value, precision);
    });
  }
  if (IsFloatingId(from)) {
    return CastRows(*input, builder, options, [&](int64_t row, Builder& out) -> Status {
      const double real = ReadFloating(data, row);
      // NaN and the infinities have no decimal form, so they are refused before the conversion is
      // tried.
      if (!std::isfinite(real)) return CastError("Cannot convert " + format::FormatDouble(real) + " to " + to_type->ToString());
      // FromReal is given the target scale, so this branch skips Rescale.
      auto value = Decimal256::FromReal(real, precision, scale);
      // Rewraps the message so that the failure carries the cast category like the other value
      // errors here.
      if (!value.ok()) return CastError(value.status().message());
      return AppendDecimal(out, *value, precision);
    });
  }
  if (IsDecimalId(from)) {
    const int32_t from_scale = static_cast<const DecimalType&>(*input->type()).scale();
    return CastRows(*input, builder, options, [&](int64_t row, Builder& out) -> Status {
      COLUMNAR_ASSIGN_OR_RAISE(Decimal256 value, Rescale(ReadDecimal(data, row), from_scale, scale, options));
      return AppendDecimal(out, value, precision);
    });
  }
  if (IsTextId(from)) {
    return CastRows(*input, builder, options, [&](int64_t row, Builder& out) -> Status {
      std::string_view text = ReadText(*input, row);
      int32_t parsed_scale = 0;
      // The text sets its own scale: "1.25" parses to 125 at scale 2, and Rescale then makes it
      // 1250 for a target of scale 3. Its precision is not requested, because AppendDecimal checks
      // against the target's.
      auto parsed = Decimal256::FromString(text, nullptr, &parsed_scale);
      if (!parsed.ok()) return ParseError(text, *to_type);
      COLUMNAR_ASSIGN_OR_RAISE(Decimal256 value, Rescale(*parsed, parsed_scale, scale, options));
      return AppendDecimal(out, value, precision);
    });
  }
  return UnsupportedCast(*input->type(), *to_type);
}

}  // namespace

// Turns the runtime type id into a compile-time type, which fixes the limits and the builder used
// for every row.
Result<std::shared_ptr<Array>> CastToInteger(const std::shared_ptr<Array>& input,
                                             const std::shared_ptr<DataType>& to_type, const CastOptions& options) {
  switch (to_type->id()) {
    case Type::INT8:
      return CastToIntegerTyped<Int8Type>(input, to_type, options);
    case Type::INT16:
      return CastToIntegerTyped<Int16Type>(input, to_type, options);
    case Type::INT32:
      return CastToIntegerTyped<Int32Type>(input, to_type, options);
    case Type::INT64:
      return CastToIntegerTyped<Int64Type>(input, to_type, options);
    case Type::UINT8:
      return CastToIntegerTyped<UInt8Type>(input, to_type, options);
    case Type::UINT16:
      return CastToIntegerTyped<UInt16Type>(input, to_type, options);
    case Type::UINT32:
      return CastToIntegerTyped<UInt32Type>(input, to_type, options);
    case Type::UINT64:
      return CastToIntegerTyped<UInt64Type>(input, to_type, options);
    default:
      return UnsupportedCast(*input->type(), *to_type);
  }
}

// Half precision is accepted as a source but not as a target, so it ends in UnsupportedCast.
Result<std::shared_ptr<Array>> CastToFloating(const std::shared_ptr<Array>& input,
                                              const std::shared_ptr<DataType>& to_type, const CastOptions& options) {
  if (to_type->id() == Type::FLOAT) return CastToFloatingTyped<FloatType>(input, to_type, options);
  if (to_type->id() == Type::DOUBLE) return CastToFloatingTyped<DoubleType>(input, to_type, options);
  return UnsupportedCast(*input->type(), *to_type);
}

// Takes no target type because boolean has no parameters. Numeric sources cannot fail here, as any
// non-zero value is true; only text can be refused.
Result<std::shared_ptr<Array>> CastToBoolean(const std::shared_ptr<Array>& input, const CastOptions& options) {
  BooleanBuilder builder;
  const ArrayData& data = *input->data();
  const Type::type from = input->type_id();
  if (IsIntegerId(from)) {
    return CastRows(*input, builder, options, [&](int64_t row, BooleanBuilder& out) {
      // The magnitude is zero only for the value zero, so the sign can be ignored and -1 is true.
      out.UnsafeAppend(ReadInteger(data, from, row).magnitude != 0);
      return Status::OK();
    });
  }
  if (IsFloatingId(from)) {
    return CastRows(*input, builder, options, [&](int64_t row, BooleanBuilder& out) {
      // NaN compares unequal to zero and so becomes true, while negative zero becomes false.
      out.UnsafeAppend(ReadFloating(data, row) != 0.0);
      return Status::OK();
    });
  }
  if (IsDecimalId(from)) {
    return CastRows(*input, builder, options, [&](int64_t row, BooleanBuilder& out) {
      // The scale does not matter, since zero is stored as 0 at every scale: 0.05 at scale 2 is
      // stored as 5 and is true.
      out.UnsafeAppend(ReadDecimal(data, row) != Decimal256(0));
      return Status::OK();
    });
  }
  if (IsTextId(from)) {
    return CastRows(*input, builder, options, [&](int64_t row, BooleanBuilder& out) -> Status {
      std::string_view text = ReadText(*input, row);
      // Only these two words, in any letter case, and the single digits are accepted; " true",
      // "yes" and "01" are parse errors.
      if (EqualsIgnoreCase(text, "true") || text == "1") {
        out.UnsafeAppend(true);
      } else if (EqualsIgnoreCase(text, "false") || text == "0") {
        out.UnsafeAppend(false);
      } else {
        return ParseError(text, *boolean());
      }
      return Status::OK();
    });
  }
  return UnsupportedCast(*input->type(), *boolean());
}

// The builder chosen here decides the stored width, and AppendDecimal narrows to 128 bits only for
// the first of them.
Result<std::shared_ptr<Array>> CastToDecimal(const std::shared_ptr<Array>& input,
                                             const std::shared_ptr<DataType>& to_type, const CastOptions& options) {
  if (to_type->id() == Type::DECIMAL128) return CastToDecimalTyped<Decimal128Builder>(input, to_type, options);
  if (to_type->id() == Type::DECIMAL256) return CastToDecimalTyped<Decimal256Builder>(input, to_type, options);
  return UnsupportedCast(*input->type(), *to_type);
}

}  // namespace columnar::compute::internal
