#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kernel_error/result.h"
#include "util/time/civil_time.h"

namespace quorvantel_sql_kernel::statement {

struct DecimalValue {
  std::uint8_t precision = 0;
  std::int8_t scale = 0;
  std::string text;  // sent unchanged
  friend bool operator==(const DecimalValue&, const DecimalValue&) = default;
};

struct GeoValue {
  std::optional<std::int32_t> srid;
  std::optional<std::vector<std::uint8_t>> binary;  // a second binary form; never sent
  std::string wkt;
  friend bool operator==(const GeoValue&, const GeoValue&) = default;
};

// Tags of TypedValue, fixed: the variant index is the tag.
enum class TypedValueTag : std::uint8_t {
  Null = 0,
  Bool = 1,
  Int8 = 2,
  Int16 = 3,
  Int32 = 4,
  Int64 = 5,
  UInt8 = 6,
  UInt16 = 7,
  UInt32 = 8,
  UInt64 = 9,
  Float32 = 10,
  Float64 = 11,
  String = 12,
  Binary = 13,
  Decimal = 14,
  Date = 15,
  Timestamp = 16,
  TimestampNtz = 17,
  TimestampLtz = 18,  // an instant, held as its UTC date and time
  Interval = 19,
  Variant = 20,
  Geography = 21,
  Geometry = 22,
};

// A typed statement parameter value.
class TypedValue {
 public:
  using Storage =
      std::variant<std::monostate, bool, std::int8_t, std::int16_t, std::int32_t, std::int64_t,
                   std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, float, double,
                   std::string, std::vector<std::uint8_t>, DecimalValue, CivilDate, CivilDateTime,
                   CivilDateTime, CivilDateTime, std::string, std::string, GeoValue, GeoValue>;

  TypedValue() = default;  // Null

  template <TypedValueTag Tag, class... Args>
  static TypedValue make(Args&&... args) {
    TypedValue value;
    value.storage_.emplace<static_cast<std::size_t>(Tag)>(std::forward<Args>(args)...);
    return value;
  }

  static TypedValue null() { return {}; }
  static TypedValue boolean(bool v) { return make<TypedValueTag::Bool>(v); }
  static TypedValue int8(std::int8_t v) { return make<TypedValueTag::Int8>(v); }
  static TypedValue int16(std::int16_t v) { return make<TypedValueTag::Int16>(v); }
  static TypedValue int32(std::int32_t v) { return make<TypedValueTag::Int32>(v); }
  static TypedValue int64(std::int64_t v) { return make<TypedValueTag::Int64>(v); }
  static TypedValue uint8(std::uint8_t v) { return make<TypedValueTag::UInt8>(v); }
  static TypedValue uint16(std::uint16_t v) { return make<TypedValueTag::UInt16>(v); }
  static TypedValue uint32(std::uint32_t v) { return make<TypedValueTag::UInt32>(v); }
  static TypedValue uint64(std::uint64_t v) { return make<TypedValueTag::UInt64>(v); }
  static TypedValue float32(float v) { return make<TypedValueTag::Float32>(v); }
  static TypedValue float64(double v) { return make<TypedValueTag::Float64>(v); }
  static TypedValue string(std::string v) { return make<TypedValueTag::String>(std::move(v)); }
  static TypedValue binary(std::vector<std::uint8_t> v) { return make<TypedValueTag::Binary>(std::move(v)); }
  static TypedValue decimal(std::uint8_t precision, std::int8_t scale, std::string text) {
    return make<TypedValueTag::Decimal>(DecimalValue{precision, scale, std::move(text)});
  }
  static TypedValue date(CivilDate v) { return make<TypedValueTag::Date>(v); }
  static TypedValue timestamp(CivilDateTime v) { return make<TypedValueTag::Timestamp>(v); }
  static TypedValue timestamp_ntz(CivilDateTime v) { return make<TypedValueTag::TimestampNtz>(v); }
  static TypedValue timestamp_ltz(CivilDateTime v) { return make<TypedValueTag::TimestampLtz>(v); }
  static TypedValue interval(std::string v) { return make<TypedValueTag::Interval>(std::move(v)); }
  static TypedValue variant(std::string v) { return make<TypedValueTag::Variant>(std::move(v)); }
  static TypedValue geography(GeoValue v) { return make<TypedValueTag::Geography>(std::move(v)); }
  static TypedValue geometry(GeoValue v) { return make<TypedValueTag::Geometry>(std::move(v)); }

  TypedValueTag tag() const { return static_cast<TypedValueTag>(storage_.index()); }
  const Storage& storage() const { return storage_; }

  template <TypedValueTag Tag>
  const auto& get() const {
    return std::get<static_cast<std::size_t>(Tag)>(storage_);
  }

  friend bool operator==(const TypedValue&, const TypedValue&) = default;

 private:
  Storage storage_;
};

// The service type name and value text of a value; the value is absent for SQL NULL.
struct WireValue {
  std::string type;
  std::optional<std::string> value;
  friend bool operator==(const WireValue&, const WireValue&) = default;
};

// Fails only for Binary values, which the service's parameter list cannot carry.
kernel_error::Result<WireValue> to_wire_value(const TypedValue& value);

// "DECIMAL(p,s)" for a decimal value: the declared precision and scale, widened to the literal's
// own when the literal needs a larger scale and still fits 38 digits.
std::string decimal_type_text(const DecimalValue& value);

}  // namespace quorvantel_sql_kernel::statement
