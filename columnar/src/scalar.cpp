#include "columnar/scalar.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "columnar/type_traits.h"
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

}  // namespace

Result<std::shared_ptr<Scalar>> Array::GetScalar(int64_t i) const {
  if (i < 0 || i >= length()) {
    return Status::IndexError("index with value of ", i, " is out-of-bounds for array of length ", length());
  }
  const bool valid = IsValid(i);
  const auto& t = type();
  switch (type_id()) {
    case Type::NA:
      return std::shared_ptr<Scalar>(std::make_shared<NullScalar>());
    case Type::BOOL:
      return MakeValue<BooleanScalar>(t, valid, static_cast<const BooleanArray&>(*this).Value(i));
#define COLUMNAR_PRIM_CASE(NAME) \
  case NAME##Type::type_id:      \
    return MakeValue<NAME##Scalar>(t, valid, static_cast<const NAME##Array&>(*this).Value(i));
      COLUMNAR_PRIM_CASE(Int8)
      COLUMNAR_PRIM_CASE(Int16)
      COLUMNAR_PRIM_CASE(Int32)
      COLUMNAR_PRIM_CASE(Int64)
      COLUMNAR_PRIM_CASE(UInt8)
      COLUMNAR_PRIM_CASE(UInt16)
      COLUMNAR_PRIM_CASE(UInt32)
      COLUMNAR_PRIM_CASE(UInt64)
      COLUMNAR_PRIM_CASE(HalfFloat)
      COLUMNAR_PRIM_CASE(Float)
      COLUMNAR_PRIM_CASE(Double)
      COLUMNAR_PRIM_CASE(Date32)
      COLUMNAR_PRIM_CASE(Date64)
      COLUMNAR_PRIM_CASE(Time32)
      COLUMNAR_PRIM_CASE(Time64)
      COLUMNAR_PRIM_CASE(Timestamp)
      COLUMNAR_PRIM_CASE(Duration)
      COLUMNAR_PRIM_CASE(MonthInterval)
      COLUMNAR_PRIM_CASE(DayTimeInterval)
      COLUMNAR_PRIM_CASE(MonthDayNanoInterval)
#undef COLUMNAR_PRIM_CASE
    case Type::STRING:
    case Type::BINARY: {
      const auto& array = static_cast<const BinaryArray&>(*this);
      auto value = valid ? SliceBuffer(array.value_data() ? array.value_data() : Buffer::FromString(""),
                                       array.value_offset(i), array.value_length(i))
                         : nullptr;
      if (type_id() == Type::STRING) return MakeBinary<StringScalar>(t, valid, std::move(value));
      return MakeBinary<BinaryScalar>(t, valid, std::move(value));
    }
    case Type::LARGE_STRING:
    case Type::LARGE_BINARY: {
      const auto& array = static_cast<const LargeBinaryArray&>(*this);
      auto value = valid ? SliceBuffer(array.value_data() ? array.value_data() : Buffer::FromString(""),
                                       array.value_offset(i), array.value_length(i))
                         : nullptr;
      if (type_id() == Type::LARGE_STRING) return MakeBinary<LargeStringScalar>(t, valid, std::move(value));
      return MakeBinary<LargeBinaryScalar>(t, valid, std::move(value));
    }
    case Type::STRING_VIEW:
    case Type::BINARY_VIEW: {
      const auto& array = static_cast<const BinaryViewArray&>(*this);
      auto value = valid ? Buffer::FromString(array.GetString(i)) : nullptr;
      if (type_id() == Type::STRING_VIEW) return MakeBinary<StringViewScalar>(t, valid, std::move(value));
      return MakeBinary<BinaryViewScalar>(t, valid, std::move(value));
    }
    case Type::FIXED_SIZE_BINARY: {
      const auto& array = static_cast<const FixedSizeBinaryArray&>(*this);
      auto value = valid ? SliceBuffer(array.values(), (i + offset()) * array.byte_width(), array.byte_width())
                         : nullptr;
      return MakeBinary<FixedSizeBinaryScalar>(t, valid, std::move(value));
    }
    case Type::DECIMAL32:
      return MakeValue<Decimal32Scalar>(t, valid, static_cast<const Decimal32Array&>(*this).GetValue(i));
    case Type::DECIMAL64:
      return MakeValue<Decimal64Scalar>(t, valid, static_cast<const Decimal64Array&>(*this).GetValue(i));
    case Type::DECIMAL128:
      return MakeValue<Decimal128Scalar>(t, valid, static_cast<const Decimal128Array&>(*this).GetValue(i));
    case Type::DECIMAL256:
      return MakeValue<Decimal256Scalar>(t, valid, static_cast<const Decimal256Array&>(*this).GetValue(i));
    case Type::LIST:
      return ListLikeScalar<ListScalar, ListArray>(*this, i, valid);
    case Type::MAP:
      return ListLikeScalar<MapScalar, MapArray>(*this, i, valid);
    case Type::LARGE_LIST:
      return ListLikeScalar<LargeListScalar, LargeListArray>(*this, i, valid);
    case Type::LIST_VIEW:
      return ListLikeScalar<ListViewScalar, ListViewArray>(*this, i, valid);
    case Type::LARGE_LIST_VIEW:
      return ListLikeScalar<LargeListViewScalar, LargeListViewArray>(*this, i, valid);
    case Type::FIXED_SIZE_LIST:
      return ListLikeScalar<FixedSizeListScalar, FixedSizeListArray>(*this, i, valid);
    case Type::STRUCT: {
      const auto& array = static_cast<const StructArray&>(*this);
      ScalarVector children;
      for (int k = 0; k < array.num_fields(); ++k) {
        COLUMNAR_ASSIGN_OR_RAISE(auto child, array.field(k)->GetScalar(i));
        children.push_back(std::move(child));
      }
      return std::shared_ptr<Scalar>(std::make_shared<StructScalar>(std::move(children), t, valid));
    }
    case Type::SPARSE_UNION: {
      const auto& array = static_cast<const SparseUnionArray&>(*this);
      COLUMNAR_ASSIGN_OR_RAISE(auto child, array.field(array.child_id(i))->GetScalar(i + offset()));
      return std::shared_ptr<Scalar>(std::make_shared<SparseUnionScalar>(std::move(child), array.type_code(i), t));
    }
    case Type::DENSE_UNION: {
      const auto& array = static_cast<const DenseUnionArray&>(*this);
      COLUMNAR_ASSIGN_OR_RAISE(auto child, array.field(array.child_id(i))->GetScalar(array.value_offset(i)));
      return std::shared_ptr<Scalar>(std::make_shared<DenseUnionScalar>(std::move(child), array.type_code(i), t));
    }
    case Type::DICTIONARY: {
      const auto& array = static_cast<const DictionaryArray&>(*this);
      COLUMNAR_ASSIGN_OR_RAISE(auto index, array.indices()->GetScalar(i));
      return std::shared_ptr<Scalar>(std::make_shared<DictionaryScalar>(
          DictionaryScalar::ValueType{std::move(index), array.dictionary()}, t, valid));
    }
    case Type::RUN_END_ENCODED: {
      const auto& array = static_cast<const RunEndEncodedArray&>(*this);
      COLUMNAR_ASSIGN_OR_RAISE(auto value, array.values()->GetScalar(array.FindPhysicalIndex(i)));
      return std::shared_ptr<Scalar>(std::make_shared<RunEndEncodedScalar>(std::move(value), t));
    }
    default:
      return Status::NotImplemented("GetScalar for ", t->ToString());
  }
}

std::shared_ptr<Scalar> MakeNullScalar(const std::shared_ptr<DataType>& type) {
  switch (type->id()) {
    case Type::NA:
      return std::make_shared<NullScalar>();
#define COLUMNAR_NULL_CASE(NAME) \
  case NAME##Type::type_id:      \
    return MakeBlank<NAME##Scalar>(type);
      COLUMNAR_NULL_CASE(Boolean)
      COLUMNAR_NULL_CASE(Int8)
      COLUMNAR_NULL_CASE(Int16)
      COLUMNAR_NULL_CASE(Int32)
      COLUMNAR_NULL_CASE(Int64)
      COLUMNAR_NULL_CASE(UInt8)
      COLUMNAR_NULL_CASE(UInt16)
      COLUMNAR_NULL_CASE(UInt32)
      COLUMNAR_NULL_CASE(UInt64)
      COLUMNAR_NULL_CASE(HalfFloat)
      COLUMNAR_NULL_CASE(Float)
      COLUMNAR_NULL_CASE(Double)
      COLUMNAR_NULL_CASE(Date32)
      COLUMNAR_NULL_CASE(Date64)
      COLUMNAR_NULL_CASE(Time32)
      COLUMNAR_NULL_CASE(Time64)
      COLUMNAR_NULL_CASE(Timestamp)
      COLUMNAR_NULL_CASE(Duration)
      COLUMNAR_NULL_CASE(MonthInterval)
      COLUMNAR_NULL_CASE(DayTimeInterval)
      COLUMNAR_NULL_CASE(MonthDayNanoInterval)
      COLUMNAR_NULL_CASE(String)
      COLUMNAR_NULL_CASE(Binary)
      COLUMNAR_NULL_CASE(LargeString)
      COLUMNAR_NULL_CASE(LargeBinary)
      COLUMNAR_NULL_CASE(StringView)
      COLUMNAR_NULL_CASE(BinaryView)
      COLUMNAR_NULL_CASE(FixedSizeBinary)
      COLUMNAR_NULL_CASE(Decimal32)
      COLUMNAR_NULL_CASE(Decimal64)
      COLUMNAR_NULL_CASE(Decimal128)
      COLUMNAR_NULL_CASE(Decimal256)
#undef COLUMNAR_NULL_CASE
    case Type::STRUCT: {
      ScalarVector children;
      for (const auto& f : type->fields()) children.push_back(MakeNullScalar(f->type()));
      return std::make_shared<StructScalar>(std::move(children), type, false);
    }
    case Type::SPARSE_UNION:
    case Type::DENSE_UNION: {
      const auto& un = static_cast<const UnionType&>(*type);
      std::shared_ptr<Scalar> child =
          un.num_fields() > 0 ? MakeNullScalar(un.field(0)->type()) : std::make_shared<NullScalar>();
      const int8_t code = un.type_codes().empty() ? 0 : un.type_codes()[0];
      std::shared_ptr<UnionScalar> scalar;
      if (type->id() == Type::SPARSE_UNION) {
        scalar = std::make_shared<SparseUnionScalar>(std::move(child), code, type);
      } else {
        scalar = std::make_shared<DenseUnionScalar>(std::move(child), code, type);
      }
      scalar->is_valid = false;
      return scalar;
    }
    case Type::DICTIONARY: {
      const auto& dict = static_cast<const DictionaryType&>(*type);
      auto empty = MakeEmptyArray(dict.value_type());
      return std::make_shared<DictionaryScalar>(
          DictionaryScalar::ValueType{MakeNullScalar(dict.index_type()), empty.ok() ? *empty : nullptr}, type, false);
    }
    case Type::RUN_END_ENCODED:
      return std::make_shared<RunEndEncodedScalar>(
          MakeNullScalar(static_cast<const RunEndEncodedType&>(*type).value_type()), type);
    default: {
      // List-like: an empty value array.
      std::shared_ptr<Array> empty;
      if (type->num_fields() > 0) {
        auto made = MakeEmptyArray(type->field(0)->type());
        if (made.ok()) empty = *made;
      }
      switch (type->id()) {
        case Type::LIST:
          return std::make_shared<ListScalar>(empty, type, false);
        case Type::LARGE_LIST:
          return std::make_shared<LargeListScalar>(empty, type, false);
        case Type::LIST_VIEW:
          return std::make_shared<ListViewScalar>(empty, type, false);
        case Type::LARGE_LIST_VIEW:
          return std::make_shared<LargeListViewScalar>(empty, type, false);
        case Type::FIXED_SIZE_LIST:
          return std::make_shared<FixedSizeListScalar>(empty, type, false);
        case Type::MAP:
          return std::make_shared<MapScalar>(empty, type, false);
        default:
          return std::make_shared<NullScalar>();
      }
    }
  }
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

}  // namespace

std::string Scalar::ToString() const {
  if (!is_valid) return "null";
  switch (type->id()) {
    case Type::BOOL:
      return static_cast<const BooleanScalar&>(*this).value ? "true" : "false";
#define COLUMNAR_INT_CASE(NAME) \
  case NAME##Type::type_id:     \
    return std::to_string(static_cast<const NAME##Scalar&>(*this).value);
      COLUMNAR_INT_CASE(Int8)
      COLUMNAR_INT_CASE(Int16)
      COLUMNAR_INT_CASE(Int32)
      COLUMNAR_INT_CASE(Int64)
      COLUMNAR_INT_CASE(UInt8)
      COLUMNAR_INT_CASE(UInt16)
      COLUMNAR_INT_CASE(UInt32)
      COLUMNAR_INT_CASE(UInt64)
      COLUMNAR_INT_CASE(Duration)
#undef COLUMNAR_INT_CASE
    case Type::HALF_FLOAT:
      return HalfToString(static_cast<const HalfFloatScalar&>(*this).value);
    case Type::FLOAT:
      return format::FormatFloat(static_cast<const FloatScalar&>(*this).value);
    case Type::DOUBLE:
      return format::FormatDouble(static_cast<const DoubleScalar&>(*this).value);
    case Type::STRING:
    case Type::BINARY:
    case Type::LARGE_STRING:
    case Type::LARGE_BINARY:
    case Type::STRING_VIEW:
    case Type::BINARY_VIEW:
    case Type::FIXED_SIZE_BINARY:
      return std::string(static_cast<const BaseBinaryScalar&>(*this).view());
    case Type::DATE32:
      return format::FormatDate32(static_cast<const Date32Scalar&>(*this).value);
    case Type::DATE64:
      return format::FormatDate64(static_cast<const Date64Scalar&>(*this).value);
    case Type::TIME32:
      return format::FormatTime(static_cast<const Time32Scalar&>(*this).value,
                                static_cast<const Time32Type&>(*type).unit());
    case Type::TIME64:
      return format::FormatTime(static_cast<const Time64Scalar&>(*this).value,
                                static_cast<const Time64Type&>(*type).unit());
    case Type::TIMESTAMP: {
      const auto& ts = static_cast<const TimestampType&>(*type);
      std::string text = format::FormatTimestamp(static_cast<const TimestampScalar&>(*this).value, ts.unit());
      if (!ts.timezone().empty()) text += "Z";
      return text;
    }
    case Type::INTERVAL_MONTHS:
      return format::FormatMonthInterval(static_cast<const MonthIntervalScalar&>(*this).value);
    case Type::INTERVAL_DAY_TIME: {
      const auto& v = static_cast<const DayTimeIntervalScalar&>(*this).value;
      return format::FormatDayTimeInterval(v.days, v.milliseconds);
    }
    case Type::INTERVAL_MONTH_DAY_NANO: {
      const auto& v = static_cast<const MonthDayNanoIntervalScalar&>(*this).value;
      return format::FormatMonthDayNanoInterval(v.months, v.days, v.nanoseconds);
    }
    case Type::DECIMAL32:
      return static_cast<const Decimal32Scalar&>(*this).value.ToString(static_cast<const DecimalType&>(*type).scale());
    case Type::DECIMAL64:
      return static_cast<const Decimal64Scalar&>(*this).value.ToString(static_cast<const DecimalType&>(*type).scale());
    case Type::DECIMAL128:
      return static_cast<const Decimal128Scalar&>(*this).value.ToString(static_cast<const DecimalType&>(*type).scale());
    case Type::DECIMAL256:
      return static_cast<const Decimal256Scalar&>(*this).value.ToString(static_cast<const DecimalType&>(*type).scale());
    case Type::LIST:
    case Type::LARGE_LIST:
    case Type::LIST_VIEW:
    case Type::LARGE_LIST_VIEW:
    case Type::FIXED_SIZE_LIST:
    case Type::MAP:
      return ArrayElementsToString(static_cast<const BaseListScalar&>(*this).value);
    case Type::STRUCT: {
      const auto& st = static_cast<const StructScalar&>(*this);
      std::string out = "{";
      for (size_t k = 0; k < st.value.size(); ++k) {
        if (k > 0) out += ", ";
        out += type->field(static_cast<int>(k))->name() + ":" + st.value[k]->ToString();
      }
      return out + "}";
    }
    case Type::SPARSE_UNION:
    case Type::DENSE_UNION: {
      const auto& un = static_cast<const UnionScalar&>(*this);
      return un.value ? un.value->ToString() : "null";
    }
    case Type::DICTIONARY: {
      auto encoded = static_cast<const DictionaryScalar&>(*this).GetEncodedValue();
      return encoded.ok() ? (*encoded)->ToString() : "null";
    }
    case Type::RUN_END_ENCODED: {
      const auto& ree = static_cast<const RunEndEncodedScalar&>(*this);
      return ree.value ? ree.value->ToString() : "null";
    }
    default:
      return "<unsupported>";
  }
}

bool Scalar::Equals(const Scalar& other) const {
  if (this == &other) return true;
  if (!type->Equals(*other.type) || is_valid != other.is_valid) return false;
  if (!is_valid) return true;
  switch (type->id()) {
    case Type::FLOAT:
      return static_cast<const FloatScalar&>(*this).value == static_cast<const FloatScalar&>(other).value;
    case Type::DOUBLE:
      return static_cast<const DoubleScalar&>(*this).value == static_cast<const DoubleScalar&>(other).value;
    case Type::LIST:
    case Type::LARGE_LIST:
    case Type::LIST_VIEW:
    case Type::LARGE_LIST_VIEW:
    case Type::FIXED_SIZE_LIST:
    case Type::MAP: {
      const auto& l = static_cast<const BaseListScalar&>(*this).value;
      const auto& r = static_cast<const BaseListScalar&>(other).value;
      return l && r && l->Equals(*r);
    }
    case Type::STRUCT: {
      const auto& l = static_cast<const StructScalar&>(*this).value;
      const auto& r = static_cast<const StructScalar&>(other).value;
      if (l.size() != r.size()) return false;
      for (size_t k = 0; k < l.size(); ++k) {
        if (!l[k]->Equals(*r[k])) return false;
      }
      return true;
    }
    case Type::SPARSE_UNION:
    case Type::DENSE_UNION: {
      const auto& l = static_cast<const UnionScalar&>(*this);
      const auto& r = static_cast<const UnionScalar&>(other);
      return l.type_code == r.type_code && l.value && r.value && l.value->Equals(*r.value);
    }
    case Type::DICTIONARY: {
      auto l = static_cast<const DictionaryScalar&>(*this).GetEncodedValue();
      auto r = static_cast<const DictionaryScalar&>(other).GetEncodedValue();
      return l.ok() && r.ok() && (*l)->Equals(**r);
    }
    case Type::RUN_END_ENCODED: {
      const auto& l = static_cast<const RunEndEncodedScalar&>(*this).value;
      const auto& r = static_cast<const RunEndEncodedScalar&>(other).value;
      return l && r && l->Equals(*r);
    }
    default:
      // Primitive, binary, temporal and decimal values compare by their text, which is exact.
      return ToString() == other.ToString();
  }
}

Result<std::shared_ptr<Scalar>> StructScalar::field(std::string_view name) const {
  const int index = static_cast<const StructType&>(*type).GetFieldIndex(name);
  if (index < 0) return Status::Invalid("no field named '", name, "' in struct scalar");
  return value[static_cast<size_t>(index)];
}

Result<std::shared_ptr<Scalar>> DictionaryScalar::GetEncodedValue() const {
  const auto& dict_type = static_cast<const DictionaryType&>(*type);
  if (!is_valid || !value.index || !value.index->is_valid) return MakeNullScalar(dict_type.value_type());
  int64_t index = 0;
  switch (value.index->type->id()) {
#define COLUMNAR_INDEX_CASE(NAME) \
  case NAME##Type::type_id:       \
    index = static_cast<int64_t>(static_cast<const NAME##Scalar&>(*value.index).value); \
    break;
    COLUMNAR_INDEX_CASE(Int8)
    COLUMNAR_INDEX_CASE(Int16)
    COLUMNAR_INDEX_CASE(Int32)
    COLUMNAR_INDEX_CASE(Int64)
    COLUMNAR_INDEX_CASE(UInt8)
    COLUMNAR_INDEX_CASE(UInt16)
    COLUMNAR_INDEX_CASE(UInt32)
    COLUMNAR_INDEX_CASE(UInt64)
#undef COLUMNAR_INDEX_CASE
    default:
      return Status::TypeError("dictionary index must be an integer");
  }
  if (!value.dictionary) return Status::Invalid("dictionary scalar without dictionary");
  return value.dictionary->GetScalar(index);
}

// ---------------------------------------------------------------------------------------------
// Visitor

Status Scalar::Accept(ScalarVisitor* visitor) const {
  switch (type->id()) {
#define COLUMNAR_ACCEPT_CASE(NAME) \
  case NAME##Type::type_id:        \
    return visitor->Visit(static_cast<const NAME##Scalar&>(*this));
    COLUMNAR_FOR_EACH_TYPE(COLUMNAR_ACCEPT_CASE)
#undef COLUMNAR_ACCEPT_CASE
    default:
      return Status::NotImplemented("scalar visitor for ", type->ToString());
  }
}

#define COLUMNAR_DEFAULT_VISIT(NAME)                                            \
  Status ScalarVisitor::Visit(const NAME##Scalar& scalar) {                     \
    return Status::NotImplemented("ScalarVisitor not implemented for ", scalar.type->ToString()); \
  }
COLUMNAR_FOR_EACH_TYPE(COLUMNAR_DEFAULT_VISIT)
#undef COLUMNAR_DEFAULT_VISIT

}  // namespace columnar
