#include "columnar/scalar.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "columnar/visit_type_inline.h"
#include "columnar/util/formatting.h"

namespace columnar {

namespace {

template <typename S>
std::shared_ptr<S> MakeBlank(const std::shared_ptr<DataType>& type) {
  std::shared_ptr<S> scalar;
  if constexpr (std::is_constructible_v<S, std::shared_ptr<DataType>>) {
    scalar = std::make_shared<S>(type);
  } else {
    scalar = std::make_shared<S>();
  }
  scalar->type = type;
  scalar->is_valid = false;
  return scalar;
}

template <typename S, typename V>
std::shared_ptr<Scalar> MakeValue(const std::shared_ptr<DataType>& type, bool valid, V value) {
  auto scalar = MakeBlank<S>(type);
  if (valid) {
    scalar->value = value;
    scalar->is_valid = true;
  }
  return scalar;
}

template <typename S>
std::shared_ptr<Scalar> MakeBinary(const std::shared_ptr<DataType>& type, bool valid, std::shared_ptr<Buffer> value) {
  auto scalar = MakeBlank<S>(type);
  if (valid) {
    scalar->value = std::move(value);
    scalar->is_valid = true;
  }
  return scalar;
}

std::string HalfToString(uint16_t bits) {
  // IEEE 754 binary16 to float.
  const uint32_t sign = (bits >> 15) & 1;
  const uint32_t exponent = (bits >> 10) & 0x1F;
  const uint32_t mantissa = bits & 0x3FF;
  float value;
  if (exponent == 0) {
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa == 0 ? INFINITY : NAN;
  } else {
    value = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
  }
  return format::FormatFloat(sign ? -value : value);
}

// The elements of list i; a null list gets an empty slice, since the offsets of null slots are
// not required to be meaningful.
template <typename S, typename A>
std::shared_ptr<Scalar> ListLikeScalar(const Array& array, int64_t i, bool valid) {
  const auto& typed = static_cast<const A&>(array);
  auto value = valid ? typed.value_slice(i) : typed.values()->Slice(0, 0);
  return std::make_shared<S>(std::move(value), array.type(), valid);
}

template <typename T>
using ScalarOf = typename TypeTraits<typename T::TypeClass>::ScalarType;

// The scalar of one slot of the visited array.
struct SlotScalar {
  using Made = Result<std::shared_ptr<Scalar>>;
  const std::shared_ptr<DataType>& type;
  int64_t i;
  bool valid;

  Made Visit(const NullArray&) const { return std::shared_ptr<Scalar>(std::make_shared<NullScalar>()); }
  template <typename A>
    requires(has_c_type_v<typename A::TypeClass> || std::is_same_v<A, BooleanArray>)
  Made Visit(const A& array) const {
    return MakeValue<ScalarOf<A>>(type, valid, array.Value(i));
  }
  template <typename A>
    requires is_decimal_type_v<typename A::TypeClass>
  Made Visit(const A& array) const {
    return MakeValue<ScalarOf<A>>(type, valid, array.GetValue(i));
  }
  template <typename A>
    requires is_base_binary_type_v<typename A::TypeClass>
  Made Visit(const A& array) const {
    auto value = valid ? SliceBuffer(array.value_data() ? array.value_data() : Buffer::FromString(""),
                                     array.value_offset(i), array.value_length(i))
                       : nullptr;
    return MakeBinary<ScalarOf<A>>(type, valid, std::move(value));
  }
  template <typename A>
    requires is_binary_view_type_v<typename A::TypeClass>
  Made Visit(const A& array) const {
    auto value = valid ? Buffer::FromString(array.GetString(i)) : nullptr;
    return MakeBinary<ScalarOf<A>>(type, valid, std::move(value));
  }
  template <typename A>
    requires std::is_same_v<typename A::TypeClass, FixedSizeBinaryType>
  Made Visit(const A& array) const {
    auto value = valid ? SliceBuffer(array.values(), (i + array.offset()) * array.byte_width(), array.byte_width())
                       : nullptr;
    return MakeBinary<FixedSizeBinaryScalar>(type, valid, std::move(value));
  }
  template <typename A>
    requires is_list_like_type_v<typename A::TypeClass>
  Made Visit(const A& array) const {
    return ListLikeScalar<ScalarOf<A>, A>(array, i, valid);
  }
  Made Visit(const StructArray& array) const {
    ScalarVector children;
    for (int k = 0; k < array.num_fields(); ++k) {
      COLUMNAR_ASSIGN_OR_RAISE(auto child, array.field(k)->GetScalar(i));
      children.push_back(std::move(child));
    }
    return std::shared_ptr<Scalar>(std::make_shared<StructScalar>(std::move(children), type, valid));
  }
  template <typename A>
    requires is_union_type_v<typename A::TypeClass>
  Made Visit(const A& array) const {
    int64_t child_index = i + array.offset();
    if constexpr (std::is_same_v<A, DenseUnionArray>) child_index = array.value_offset(i);
    COLUMNAR_ASSIGN_OR_RAISE(auto child, array.field(array.child_id(i))->GetScalar(child_index));
    return std::shared_ptr<Scalar>(std::make_shared<ScalarOf<A>>(std::move(child), array.type_code(i), type));
  }
  Made Visit(const DictionaryArray& array) const {
    COLUMNAR_ASSIGN_OR_RAISE(auto index, array.indices()->GetScalar(i));
    return std::shared_ptr<Scalar>(std::make_shared<DictionaryScalar>(
        DictionaryScalar::ValueType{std::move(index), array.dictionary()}, type, valid));
  }
  Made Visit(const RunEndEncodedArray& array) const {
    COLUMNAR_ASSIGN_OR_RAISE(auto value, array.values()->GetScalar(array.FindPhysicalIndex(i)));
    return std::shared_ptr<Scalar>(std::make_shared<RunEndEncodedScalar>(std::move(value), type));
  }
  Made VisitUnknown(const Array&) const { return Status::NotImplemented("GetScalar for ", type->ToString()); }
};

// A null of each type; list-like nulls hold an empty array of their value type.
struct NullScalarMaker {
  const std::shared_ptr<DataType>& type;

  std::shared_ptr<Scalar> Visit(const NullType&) const { return std::make_shared<NullScalar>(); }
  template <typename T>
    requires(has_c_type_v<T> || std::is_same_v<T, BooleanType> || is_base_binary_type_v<T> ||
             is_binary_view_type_v<T> || std::is_base_of_v<FixedSizeBinaryType, T>)
  std::shared_ptr<Scalar> Visit(const T&) const {
    return MakeBlank<typename TypeTraits<T>::ScalarType>(type);
  }
  template <typename T>
    requires is_list_like_type_v<T>
  std::shared_ptr<Scalar> Visit(const T& list_type) const {
    std::shared_ptr<Array> empty;
    if (list_type.num_fields() > 0) {
      auto made = MakeEmptyArray(list_type.field(0)->type());
      if (made.ok()) empty = *made;
    }
    return std::make_shared<typename TypeTraits<T>::ScalarType>(empty, type, false);
  }
  std::shared_ptr<Scalar> Visit(const StructType& struct_type) const {
    ScalarVector children;
    for (const auto& f : struct_type.fields()) children.push_back(MakeNullScalar(f->type()));
    return std::make_shared<StructScalar>(std::move(children), type, false);
  }
  template <typename T>
    requires is_union_type_v<T>
  std::shared_ptr<Scalar> Visit(const T& union_type) const {
    std::shared_ptr<Scalar> child =
        union_type.num_fields() > 0 ? MakeNullScalar(union_type.field(0)->type()) : std::make_shared<NullScalar>();
    const int8_t code = union_type.type_codes().empty() ? 0 : union_type.type_codes()[0];
    auto scalar = std::make_shared<typename TypeTraits<T>::ScalarType>(std::move(child), code, type);
    scalar->is_valid = false;
    return scalar;
  }
  std::shared_ptr<Scalar> Visit(const DictionaryType& dict) const {
    auto empty = MakeEmptyArray(dict.value_type());
    return std::make_shared<DictionaryScalar>(
        DictionaryScalar::ValueType{MakeNullScalar(dict.index_type()), empty.ok() ? *empty : nullptr}, type, false);
  }
  std::shared_ptr<Scalar> Visit(const RunEndEncodedType& ree) const {
    return std::make_shared<RunEndEncodedScalar>(MakeNullScalar(ree.value_type()), type);
  }
  std::shared_ptr<Scalar> VisitUnknown(const DataType&) const { return std::make_shared<NullScalar>(); }
};

}  // namespace

Result<std::shared_ptr<Scalar>> Array::GetScalar(int64_t i) const {
  if (i < 0 || i >= length()) {
    return Status::IndexError("index with value of ", i, " is out-of-bounds for array of length ", length());
  }
  const SlotScalar slot{type(), i, IsValid(i)};
  return VisitArrayInline(*this, &slot);
}

std::shared_ptr<Scalar> MakeNullScalar(const std::shared_ptr<DataType>& type) {
  const NullScalarMaker maker{type};
  return VisitTypeInline(*type, &maker);
}

// ---------------------------------------------------------------------------------------------
// Text

namespace {

std::string ArrayElementsToString(const std::shared_ptr<Array>& array) {
  std::string out = "[";
  if (array) {
    for (int64_t k = 0; k < array->length(); ++k) {
      if (k > 0) out += ", ";
      auto element = array->GetScalar(k);
      out += element.ok() ? (*element)->ToString() : std::string("?");
    }
  }
  return out + "]";
}

// Arrow's text of a valid value.
struct ValueText {
  std::string Visit(const NullScalar&) const { return "null"; }
  std::string Visit(const BooleanScalar& scalar) const { return scalar.value ? "true" : "false"; }
  template <typename S>
    requires(is_integer_type_v<typename S::TypeClass> || std::is_same_v<S, DurationScalar>)
  std::string Visit(const S& scalar) const {
    return std::to_string(scalar.value);
  }
  std::string Visit(const HalfFloatScalar& scalar) const { return HalfToString(scalar.value); }
  std::string Visit(const FloatScalar& scalar) const { return format::FormatFloat(scalar.value); }
  std::string Visit(const DoubleScalar& scalar) const { return format::FormatDouble(scalar.value); }
  template <typename S>
    requires std::is_base_of_v<BaseBinaryScalar, S>
  std::string Visit(const S& scalar) const {
    return std::string(scalar.view());
  }
  std::string Visit(const Date32Scalar& scalar) const { return format::FormatDate32(scalar.value); }
  std::string Visit(const Date64Scalar& scalar) const { return format::FormatDate64(scalar.value); }
  template <typename S>
    requires(std::is_same_v<S, Time32Scalar> || std::is_same_v<S, Time64Scalar>)
  std::string Visit(const S& scalar) const {
    return format::FormatTime(scalar.value, static_cast<const typename S::TypeClass&>(*scalar.type).unit());
  }
  std::string Visit(const TimestampScalar& scalar) const {
    const auto& ts = static_cast<const TimestampType&>(*scalar.type);
    std::string text = format::FormatTimestamp(scalar.value, ts.unit());
    if (!ts.timezone().empty()) text += "Z";
    return text;
  }
  std::string Visit(const MonthIntervalScalar& scalar) const { return format::FormatMonthInterval(scalar.value); }
  std::string Visit(const DayTimeIntervalScalar& scalar) const {
    return format::FormatDayTimeInterval(scalar.value.days, scalar.value.milliseconds);
  }
  std::string Visit(const MonthDayNanoIntervalScalar& scalar) const {
    return format::FormatMonthDayNanoInterval(scalar.value.months, scalar.value.days, scalar.value.nanoseconds);
  }
  template <typename S>
    requires is_decimal_type_v<typename S::TypeClass>
  std::string Visit(const S& scalar) const {
    return scalar.value.ToString(static_cast<const DecimalType&>(*scalar.type).scale());
  }
  template <typename S>
    requires is_list_like_type_v<typename S::TypeClass>
  std::string Visit(const S& scalar) const {
    return ArrayElementsToString(scalar.value);
  }
  std::string Visit(const StructScalar& scalar) const {
    std::string out = "{";
    for (size_t k = 0; k < scalar.value.size(); ++k) {
      if (k > 0) out += ", ";
      out += scalar.type->field(static_cast<int>(k))->name() + ":" + scalar.value[k]->ToString();
    }
    return out + "}";
  }
  template <typename S>
    requires(is_union_type_v<typename S::TypeClass> || std::is_same_v<S, RunEndEncodedScalar>)
  std::string Visit(const S& scalar) const {
    return scalar.value ? scalar.value->ToString() : "null";
  }
  std::string Visit(const DictionaryScalar& scalar) const {
    auto encoded = scalar.GetEncodedValue();
    return encoded.ok() ? (*encoded)->ToString() : "null";
  }
  std::string VisitUnknown(const Scalar&) const { return "<unsupported>"; }
};

// Two valid values of the same type. Values with an exact text (numbers but float and double,
// bytes, temporal, decimal) compare by it.
struct ValueEquality {
  const Scalar& other;

  template <typename S>
  const S& Other() const {
    return static_cast<const S&>(other);
  }

  template <typename S>
    requires(std::is_same_v<S, FloatScalar> || std::is_same_v<S, DoubleScalar>)
  bool Visit(const S& scalar) const {
    return scalar.value == Other<S>().value;
  }
  template <typename S>
    requires((has_c_type_v<typename S::TypeClass> && !std::is_same_v<S, FloatScalar> &&
              !std::is_same_v<S, DoubleScalar>) ||
             std::is_same_v<S, NullScalar> || std::is_same_v<S, BooleanScalar> ||
             std::is_base_of_v<BaseBinaryScalar, S> || is_decimal_type_v<typename S::TypeClass>)
  bool Visit(const S& scalar) const {
    return scalar.ToString() == other.ToString();
  }
  template <typename S>
    requires is_list_like_type_v<typename S::TypeClass>
  bool Visit(const S& scalar) const {
    const auto& r = Other<S>().value;
    return scalar.value && r && scalar.value->Equals(*r);
  }
  bool Visit(const StructScalar& scalar) const {
    const auto& l = scalar.value;
    const auto& r = Other<StructScalar>().value;
    if (l.size() != r.size()) return false;
    for (size_t k = 0; k < l.size(); ++k) {
      if (!l[k]->Equals(*r[k])) return false;
    }
    return true;
  }
  template <typename S>
    requires is_union_type_v<typename S::TypeClass>
  bool Visit(const S& scalar) const {
    const auto& r = Other<S>();
    return scalar.type_code == r.type_code && scalar.value && r.value && scalar.value->Equals(*r.value);
  }
  bool Visit(const DictionaryScalar& scalar) const {
    auto l = scalar.GetEncodedValue();
    auto r = Other<DictionaryScalar>().GetEncodedValue();
    return l.ok() && r.ok() && (*l)->Equals(**r);
  }
  bool Visit(const RunEndEncodedScalar& scalar) const {
    const auto& r = Other<RunEndEncodedScalar>().value;
    return scalar.value && r && scalar.value->Equals(*r);
  }
  bool VisitUnknown(const Scalar& scalar) const { return scalar.ToString() == other.ToString(); }
};

// The position a dictionary index scalar holds.
struct IndexValue {
  template <typename S>
    requires is_integer_type_v<typename S::TypeClass>
  Result<int64_t> Visit(const S& scalar) const {
    return static_cast<int64_t>(scalar.value);
  }
  template <typename S>
    requires(!is_integer_type_v<typename S::TypeClass>)
  Result<int64_t> Visit(const S& scalar) const {
    return VisitUnknown(scalar);
  }
  Result<int64_t> VisitUnknown(const Scalar&) const { return Status::TypeError("dictionary index must be an integer"); }
};

}  // namespace

std::string Scalar::ToString() const {
  if (!is_valid) return "null";
  const ValueText text;
  return VisitScalarInline(*this, &text);
}

bool Scalar::Equals(const Scalar& other) const {
  if (this == &other) return true;
  if (!type->Equals(*other.type) || is_valid != other.is_valid) return false;
  if (!is_valid) return true;
  const ValueEquality equality{other};
  return VisitScalarInline(*this, &equality);
}

Result<std::shared_ptr<Scalar>> StructScalar::field(std::string_view name) const {
  const int index = static_cast<const StructType&>(*type).GetFieldIndex(name);
  if (index < 0) return Status::Invalid("no field named '", name, "' in struct scalar");
  return value[static_cast<size_t>(index)];
}

Result<std::shared_ptr<Scalar>> DictionaryScalar::GetEncodedValue() const {
  const auto& dict_type = static_cast<const DictionaryType&>(*type);
  if (!is_valid || !value.index || !value.index->is_valid) return MakeNullScalar(dict_type.value_type());
  const IndexValue index_value;
  COLUMNAR_ASSIGN_OR_RAISE(const int64_t index, VisitScalarInline(*value.index, &index_value));
  if (!value.dictionary) return Status::Invalid("dictionary scalar without dictionary");
  return value.dictionary->GetScalar(index);
}

// ---------------------------------------------------------------------------------------------
// Visitor

namespace {

// Hands each concrete scalar to the virtual visitor; a scalar without a class of its own is refused.
struct VirtualVisit {
  ScalarVisitor* visitor;

  template <typename S>
  Status Visit(const S& scalar) const {
    return visitor->Visit(scalar);
  }
  Status VisitUnknown(const Scalar& scalar) const {
    return Status::NotImplemented("scalar visitor for ", scalar.type->ToString());
  }
};

}  // namespace

Status Scalar::Accept(ScalarVisitor* visitor) const {
  const VirtualVisit forward{visitor};
  return VisitScalarInline(*this, &forward);
}

#define COLUMNAR_DEFAULT_VISIT(NAME)                                            \
  Status ScalarVisitor::Visit(const NAME##Scalar& scalar) {                     \
    return Status::NotImplemented("ScalarVisitor not implemented for ", scalar.type->ToString()); \
  }
COLUMNAR_FOR_EACH_TYPE(COLUMNAR_DEFAULT_VISIT)
#undef COLUMNAR_DEFAULT_VISIT

}  // namespace columnar
