/*
 * Represents single typed values as a class hierarchy: a common base carries the type and the
 * validity flag, and concrete structs add the payload. Intermediate bases group the storage: a C
 * value held inline, bytes in a shared buffer, elements as an array, or nested scalars. Code
 * holding only a base reference reaches the concrete class through Accept, which calls the
 * matching visitor overload. Payload fields are public and not guarded, so test is_valid before
 * reading them. shared_from_this works only on a scalar already owned by a shared_ptr, not on one
 * placed on the stack.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "columnar/buffer.h"
#include "columnar/status.h"
#include "columnar/type.h"
#include "columnar/util/decimal.h"

namespace columnar {

// One value of a type, or a null of it. Made by Array::GetScalar or directly.
struct Scalar : public std::enable_shared_from_this<Scalar> {
  virtual ~Scalar() = default;

  // Set for nulls too, so a null still knows what it is a null of. Parameters such as a time unit
  // live here and not in the C++ class.
  std::shared_ptr<DataType> type;
  bool is_valid = false;

  bool Equals(const Scalar& other) const;
  // Arrow's text of the value: "null" for a null, the number, the string, "[1, 2]" for lists...
  std::string ToString() const;
  // Calls the visitor's overload for the concrete class.
  Status Accept(ScalarVisitor* visitor) const;
  // The value converted by compute::Cast with the safe options (a value that cannot be converted
  // exactly is an error); a null stays a null of `to`. Declared here, defined with the casts.
  Result<std::shared_ptr<Scalar>> CastTo(std::shared_ptr<DataType> to) const;

 protected:
  // Protected so that a bare Scalar cannot be built: each subclass decides which type and validity
  // combinations its own constructors offer.
  Scalar(std::shared_ptr<DataType> data_type, bool valid) : type(std::move(data_type)), is_valid(valid) {}
};

struct NullScalar : public Scalar {
  using TypeClass = NullType;
  // The null type has no valid values, so the flag is fixed to false and there is no payload
  // field.
  NullScalar() : Scalar(columnar::null(), false) {}
};

// Scalars of a fixed-width C value.
template <typename TYPE, typename CTYPE = typename TYPE::c_type>
struct PrimitiveScalar : public Scalar {
  using TypeClass = TYPE;
  using ValueType = CTYPE;
  // Passing a value always makes a valid scalar; a null comes from the overload below, which takes
  // only the type.
  PrimitiveScalar(CTYPE content, std::shared_ptr<DataType> data_type) : Scalar(std::move(data_type), true), value(content) {}
  // The braces zero the payload, so a null integer scalar holds 0 rather than an indeterminate
  // value. That 0 is not data: only is_valid tells it from a real zero.
  explicit PrimitiveScalar(std::shared_ptr<DataType> data_type) : Scalar(std::move(data_type), false), value{} {}
  CTYPE value;
};

// Names bool explicitly as the stored C type, so the default template argument TYPE::c_type is not
// used here.
struct BooleanScalar : public PrimitiveScalar<BooleanType, bool> {
  explicit BooleanScalar(bool content) : PrimitiveScalar(content, boolean()) {}
  BooleanScalar() : PrimitiveScalar(boolean()) {}
};

// Adds constructors that build the type themselves, which requires TYPE to be
// default-constructible. The inherited constructors still accept a type object from the caller and
// use it as given.
template <typename TYPE>
struct NumericScalar : public PrimitiveScalar<TYPE> {
  using PrimitiveScalar<TYPE>::PrimitiveScalar;
  // Allocates a fresh type object on each call, so two scalars built this way hold distinct type
  // pointers. Compare their types by value, not by address.
  explicit NumericScalar(typename TYPE::c_type content)
      : PrimitiveScalar<TYPE>(content, std::make_shared<TYPE>()) {}
  // Gives a null, not a zero: Int32Scalar() has is_valid false, while Int32Scalar(0) is a valid 0.
  NumericScalar() : PrimitiveScalar<TYPE>(std::make_shared<TYPE>()) {}
};

// Generates real structs and not aliases, so each is a class of its own. The using line inherits
// the constructors that take arguments; the default one, which makes a null, is generated
// implicitly because the struct declares no constructor itself.
#define COLUMNAR_NUMERIC_SCALAR(NAME)                    \
  struct NAME##Scalar : public NumericScalar<NAME##Type> { \
    using NumericScalar::NumericScalar;                  \
  };
COLUMNAR_NUMERIC_SCALAR(Int8)
COLUMNAR_NUMERIC_SCALAR(Int16)
COLUMNAR_NUMERIC_SCALAR(Int32)
COLUMNAR_NUMERIC_SCALAR(Int64)
COLUMNAR_NUMERIC_SCALAR(UInt8)
COLUMNAR_NUMERIC_SCALAR(UInt16)
COLUMNAR_NUMERIC_SCALAR(UInt32)
COLUMNAR_NUMERIC_SCALAR(UInt64)
COLUMNAR_NUMERIC_SCALAR(HalfFloat)
COLUMNAR_NUMERIC_SCALAR(Float)
COLUMNAR_NUMERIC_SCALAR(Double)
COLUMNAR_NUMERIC_SCALAR(Date32)
COLUMNAR_NUMERIC_SCALAR(Date64)
COLUMNAR_NUMERIC_SCALAR(MonthInterval)
#undef COLUMNAR_NUMERIC_SCALAR

// Temporal scalars with a unit need their parameterised type.
#define COLUMNAR_UNIT_SCALAR(NAME)                                                   \
  struct NAME##Scalar : public PrimitiveScalar<NAME##Type> {                         \
    NAME##Scalar(typename NAME##Type::c_type content, std::shared_ptr<DataType> data_type) \
        : PrimitiveScalar(content, std::move(data_type)) {}                                \
    explicit NAME##Scalar(std::shared_ptr<DataType> data_type) : PrimitiveScalar(std::move(data_type)) {} \
  };
COLUMNAR_UNIT_SCALAR(Time32)
COLUMNAR_UNIT_SCALAR(Time64)
COLUMNAR_UNIT_SCALAR(Timestamp)
COLUMNAR_UNIT_SCALAR(Duration)
#undef COLUMNAR_UNIT_SCALAR

struct DayTimeIntervalScalar : public PrimitiveScalar<DayTimeIntervalType> {
  // The content is a small struct of interval parts held inline by value. The type has no
  // parameters, so the factory supplies it.
  explicit DayTimeIntervalScalar(DayTimeIntervalType::DayMilliseconds content)
      : PrimitiveScalar(content, day_time_interval()) {}
  DayTimeIntervalScalar() : PrimitiveScalar(day_time_interval()) {}
};

struct MonthDayNanoIntervalScalar : public PrimitiveScalar<MonthDayNanoIntervalType> {
  explicit MonthDayNanoIntervalScalar(MonthDayNanoIntervalType::MonthDayNanos content)
      : PrimitiveScalar(content, month_day_nano_interval()) {}
  MonthDayNanoIntervalScalar() : PrimitiveScalar(month_day_nano_interval()) {}
};

// Binary-like scalars hold their bytes in a buffer (shared with the array when possible).
struct BaseBinaryScalar : public Scalar {
  // Left empty by the type-only constructor that makes nulls. Sharing the buffer keeps the bytes
  // alive even after the array they came from is gone.
  std::shared_ptr<Buffer> value;
  // A null and a valid empty string both give an empty view, so the view alone cannot tell them
  // apart. The view does not own the bytes and must not outlive the buffer.
  std::string_view view() const { return value ? value->view() : std::string_view(); }

 protected:
  // Validity does not depend on the pointer: an empty pointer passed here still makes a valid
  // scalar, whose view is empty.
  BaseBinaryScalar(std::shared_ptr<Buffer> bytes, std::shared_ptr<DataType> data_type)
      : Scalar(std::move(data_type), true), value(std::move(bytes)) {}
  explicit BaseBinaryScalar(std::shared_ptr<DataType> data_type) : Scalar(std::move(data_type), false) {}
};

// The string constructor takes its argument by value and moves it into a new buffer, so the
// caller's storage need not stay alive.
#define COLUMNAR_BINARY_SCALAR(NAME, FACTORY)                                              \
  struct NAME##Scalar : public BaseBinaryScalar {                                          \
    using TypeClass = NAME##Type;                                                          \
    explicit NAME##Scalar(std::shared_ptr<Buffer> bytes) : BaseBinaryScalar(std::move(bytes), FACTORY()) {} \
    explicit NAME##Scalar(std::string bytes)                                               \
        : BaseBinaryScalar(Buffer::FromString(std::move(bytes)), FACTORY()) {}             \
    NAME##Scalar() : BaseBinaryScalar(FACTORY()) {}                                        \
  };
// Both arguments must describe the same type: the first sets TypeClass and the second the runtime
// type. A mismatched pair would still compile, leaving code that casts by type with the wrong
// class.
COLUMNAR_BINARY_SCALAR(Binary, binary)
COLUMNAR_BINARY_SCALAR(String, utf8)
COLUMNAR_BINARY_SCALAR(LargeBinary, large_binary)
COLUMNAR_BINARY_SCALAR(LargeString, large_utf8)
COLUMNAR_BINARY_SCALAR(BinaryView, binary_view)
COLUMNAR_BINARY_SCALAR(StringView, utf8_view)
#undef COLUMNAR_BINARY_SCALAR

struct FixedSizeBinaryScalar : public BaseBinaryScalar {
  using TypeClass = FixedSizeBinaryType;
  // The byte width belongs to the type, so no factory can supply it. The caller must pass bytes
  // whose length agrees with that width.
  FixedSizeBinaryScalar(std::shared_ptr<Buffer> bytes, std::shared_ptr<DataType> data_type)
      : BaseBinaryScalar(std::move(bytes), std::move(data_type)) {}
  explicit FixedSizeBinaryScalar(std::shared_ptr<DataType> data_type) : BaseBinaryScalar(std::move(data_type)) {}
};

template <typename TYPE, typename VALUE>
struct DecimalScalar : public Scalar {
  using TypeClass = TYPE;
  using ValueType = VALUE;
  // The value is the unscaled integer; the scale sits in the type. With scale 2, a stored 12345
  // means 123.45, so the value has no meaning without its type.
  DecimalScalar(VALUE content, std::shared_ptr<DataType> data_type)
      : Scalar(std::move(data_type), true), value(content) {}
  explicit DecimalScalar(std::shared_ptr<DataType> data_type) : Scalar(std::move(data_type), false) {}
  VALUE value;
};

// DecimalScalar has no default constructor, so neither do these structs: even a null needs a type
// with its precision and scale.
struct Decimal32Scalar : public DecimalScalar<Decimal32Type, Decimal32> {
  using DecimalScalar::DecimalScalar;
};
struct Decimal64Scalar : public DecimalScalar<Decimal64Type, Decimal64> {
  using DecimalScalar::DecimalScalar;
};
struct Decimal128Scalar : public DecimalScalar<Decimal128Type, Decimal128> {
  using DecimalScalar::DecimalScalar;
};
struct Decimal256Scalar : public DecimalScalar<Decimal256Type, Decimal256> {
  using DecimalScalar::DecimalScalar;
};

// List-like scalars hold their elements as an array (a zero-copy slice of the child).
struct BaseListScalar : public Scalar {
  std::shared_ptr<Array> value;

 protected:
  // Unlike the primitive scalars, validity is passed separately from the payload, so an empty
  // elements array with valid set is an empty list and not a null.
  BaseListScalar(std::shared_ptr<Array> elements, std::shared_ptr<DataType> data_type, bool valid)
      : Scalar(std::move(data_type), valid), value(std::move(elements)) {}
};

// The flag defaults to true, so a null list must pass false explicitly; passing an empty pointer
// alone does not make one.
#define COLUMNAR_LIST_SCALAR(NAME)                                                          \
  struct NAME##Scalar : public BaseListScalar {                                             \
    using TypeClass = NAME##Type;                                                           \
    NAME##Scalar(std::shared_ptr<Array> elements, std::shared_ptr<DataType> data_type, bool valid = true) \
        : BaseListScalar(std::move(elements), std::move(data_type), valid) {}                \
  };
COLUMNAR_LIST_SCALAR(List)
COLUMNAR_LIST_SCALAR(LargeList)
COLUMNAR_LIST_SCALAR(ListView)
COLUMNAR_LIST_SCALAR(LargeListView)
COLUMNAR_LIST_SCALAR(FixedSizeList)
COLUMNAR_LIST_SCALAR(Map)
#undef COLUMNAR_LIST_SCALAR

struct StructScalar : public Scalar {
  using TypeClass = StructType;
  StructScalar(ScalarVector fields, std::shared_ptr<DataType> data_type, bool valid = true)
      : Scalar(std::move(data_type), valid), value(std::move(fields)) {}
  // Each child carries its own validity, so a valid struct can hold null fields.
  ScalarVector value;
  Result<std::shared_ptr<Scalar>> field(std::string_view name) const;
};

struct UnionScalar : public Scalar {
  // The code declared by the union type, not the child's position. With type codes 5 and 9, the
  // second child has code 9 but position 1.
  int8_t type_code = 0;
  // The selected child's value (may itself be null).
  std::shared_ptr<Scalar> value;

 protected:
  UnionScalar(std::shared_ptr<Scalar> child, int8_t code, std::shared_ptr<DataType> data_type, bool valid)
      : Scalar(std::move(data_type), valid), type_code(code), value(std::move(child)) {}
};

struct SparseUnionScalar : public UnionScalar {
  using TypeClass = SparseUnionType;
  // Always valid at the union level, since unions have no validity bitmap of their own. If the
  // selected child is null, is_valid here is true and value->is_valid is false, so check both.
  SparseUnionScalar(std::shared_ptr<Scalar> child, int8_t code, std::shared_ptr<DataType> data_type)
      : UnionScalar(std::move(child), code, std::move(data_type), true) {}
};

struct DenseUnionScalar : public UnionScalar {
  using TypeClass = DenseUnionType;
  DenseUnionScalar(std::shared_ptr<Scalar> child, int8_t code, std::shared_ptr<DataType> data_type)
      : UnionScalar(std::move(child), code, std::move(data_type), true) {}
};

struct DictionaryScalar : public Scalar {
  using TypeClass = DictionaryType;
  struct ValueType {
    // A position and not the value itself: with dictionary ["a", "b"], index 1 stands for "b".
    std::shared_ptr<Scalar> index;
    std::shared_ptr<Array> dictionary;
  };
  // The flag is not derived from the index, so a caller passing a null index must also pass false
  // to keep the two in agreement.
  DictionaryScalar(ValueType index_and_dictionary, std::shared_ptr<DataType> data_type, bool valid = true)
      : Scalar(std::move(data_type), valid), value(std::move(index_and_dictionary)) {}
  ValueType value;
  // The dictionary entry the index points at.
  Result<std::shared_ptr<Scalar>> GetEncodedValue() const;
};

struct RunEndEncodedScalar : public Scalar {
  using TypeClass = RunEndEncodedType;
  // Validity follows the run's value, unlike unions; an empty pointer also counts as null. Reading
  // run_value here before it is moved is sound because the base class is initialized before the
  // member.
  RunEndEncodedScalar(std::shared_ptr<Scalar> run_value, std::shared_ptr<DataType> data_type)
      : Scalar(std::move(data_type), run_value && run_value->is_valid), value(std::move(run_value)) {}
  std::shared_ptr<Scalar> value;
};

// A null scalar of any type.
std::shared_ptr<Scalar> MakeNullScalar(const std::shared_ptr<DataType>& type);

// One overload per concrete scalar class; the defaults return NotImplemented naming the type.
class ScalarVisitor {
 public:
  virtual ~ScalarVisitor() = default;
// The overloads are virtual but not pure, so a visitor overrides just the classes it handles.
// Overriding one hides the others by name in the subclass; add a using declaration for Visit there
// if they are called directly on it.
#define COLUMNAR_SCALAR_VISIT(NAME) virtual Status Visit(const NAME##Scalar& scalar);
  // Keep this list in step with the concrete structs above: a new one needs an entry here and a
  // definition of its default overload. The intermediate bases have no entry.
  COLUMNAR_SCALAR_VISIT(Null)
  COLUMNAR_SCALAR_VISIT(Boolean)
  COLUMNAR_SCALAR_VISIT(Int8)
  COLUMNAR_SCALAR_VISIT(Int16)
  COLUMNAR_SCALAR_VISIT(Int32)
  COLUMNAR_SCALAR_VISIT(Int64)
  COLUMNAR_SCALAR_VISIT(UInt8)
  COLUMNAR_SCALAR_VISIT(UInt16)
  COLUMNAR_SCALAR_VISIT(UInt32)
  COLUMNAR_SCALAR_VISIT(UInt64)
  COLUMNAR_SCALAR_VISIT(HalfFloat)
  COLUMNAR_SCALAR_VISIT(Float)
  COLUMNAR_SCALAR_VISIT(Double)
  COLUMNAR_SCALAR_VISIT(String)
  COLUMNAR_SCALAR_VISIT(Binary)
  COLUMNAR_SCALAR_VISIT(LargeString)
  COLUMNAR_SCALAR_VISIT(LargeBinary)
  COLUMNAR_SCALAR_VISIT(StringView)
  COLUMNAR_SCALAR_VISIT(BinaryView)
  COLUMNAR_SCALAR_VISIT(FixedSizeBinary)
  COLUMNAR_SCALAR_VISIT(Date32)
  COLUMNAR_SCALAR_VISIT(Date64)
  COLUMNAR_SCALAR_VISIT(Time32)
  COLUMNAR_SCALAR_VISIT(Time64)
  COLUMNAR_SCALAR_VISIT(Timestamp)
  COLUMNAR_SCALAR_VISIT(Duration)
  COLUMNAR_SCALAR_VISIT(MonthInterval)
  COLUMNAR_SCALAR_VISIT(DayTimeInterval)
  COLUMNAR_SCALAR_VISIT(MonthDayNanoInterval)
  COLUMNAR_SCALAR_VISIT(Decimal32)
  COLUMNAR_SCALAR_VISIT(Decimal64)
  COLUMNAR_SCALAR_VISIT(Decimal128)
  COLUMNAR_SCALAR_VISIT(Decimal256)
  COLUMNAR_SCALAR_VISIT(List)
  COLUMNAR_SCALAR_VISIT(LargeList)
  COLUMNAR_SCALAR_VISIT(ListView)
  COLUMNAR_SCALAR_VISIT(LargeListView)
  COLUMNAR_SCALAR_VISIT(FixedSizeList)
  COLUMNAR_SCALAR_VISIT(Map)
  COLUMNAR_SCALAR_VISIT(Struct)
  COLUMNAR_SCALAR_VISIT(SparseUnion)
  COLUMNAR_SCALAR_VISIT(DenseUnion)
  COLUMNAR_SCALAR_VISIT(Dictionary)
  COLUMNAR_SCALAR_VISIT(RunEndEncoded)
#undef COLUMNAR_SCALAR_VISIT
};

}  // namespace columnar
