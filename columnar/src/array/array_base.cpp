#include "columnar/array/array_base.h"

#include <cmath>

#include "array/validate_internal.h"
#include "columnar/type_traits.h"

namespace columnar {

std::shared_ptr<Array> Array::Slice(int64_t offset, int64_t length) const {
  return MakeArray(data_->Slice(offset, length));
}

std::shared_ptr<Array> Array::Slice(int64_t offset) const {
  const int64_t remaining = offset < data_->length ? data_->length - offset : 0;
  return Slice(offset, remaining);
}

Result<std::shared_ptr<Array>> Array::SliceSafe(int64_t offset, int64_t length) const {
  COLUMNAR_ASSIGN_OR_RAISE(auto sliced, data_->SliceSafe(offset, length));
  return MakeArray(sliced);
}

Status Array::Validate() const {
  return internal::ValidateArrayData(*data_, internal::ValidationLevel::kStructure);
}

Status Array::ValidateFull() const {
  return internal::ValidateArrayData(*data_, internal::ValidationLevel::kFull);
}

std::shared_ptr<Array> MakeArray(const std::shared_ptr<ArrayData>& data) {
  switch (data->type->id()) {
#define COLUMNAR_MAKE_CASE(NAME) \
  case NAME##Type::type_id:      \
    return std::make_shared<NAME##Array>(data);
    COLUMNAR_FOR_EACH_TYPE(COLUMNAR_MAKE_CASE)
#undef COLUMNAR_MAKE_CASE
    default:
      break;
  }
  // Types without an array class of their own (extension) are read as nulls of their length.
  auto null_data = ArrayData::Make(null(), data->length, std::vector<std::shared_ptr<Buffer>>{nullptr},
                                   data->length);
  return std::make_shared<NullArray>(null_data);
}

NullArray::NullArray(const std::shared_ptr<ArrayData>& data) {
  data->null_count.store(data->length, std::memory_order_relaxed);
  if (data->buffers.empty()) data->buffers.push_back(nullptr);
  SetData(data);
}

NullArray::NullArray(int64_t length)
    : NullArray(ArrayData::Make(null(), length, std::vector<std::shared_ptr<Buffer>>{nullptr}, length)) {}

// ---------------------------------------------------------------------------------------------
// Equality, value by value.

namespace {

bool ValuesEqual(const Array& left, int64_t i, const Array& right, int64_t j);

template <typename ArrayType>
bool PrimitiveEqual(const Array& left, int64_t i, const Array& right, int64_t j) {
  const auto& l = static_cast<const ArrayType&>(left);
  const auto& r = static_cast<const ArrayType&>(right);
  const auto a = l.Value(i);
  const auto b = r.Value(j);
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

template <typename ArrayType>
bool FloatEqual(const Array& left, int64_t i, const Array& right, int64_t j) {
  return static_cast<const ArrayType&>(left).Value(i) == static_cast<const ArrayType&>(right).Value(j);
}

template <typename ArrayType>
bool ViewEqual(const Array& left, int64_t i, const Array& right, int64_t j) {
  return static_cast<const ArrayType&>(left).GetView(i) == static_cast<const ArrayType&>(right).GetView(j);
}

bool SliceEqual(const Array& left, int64_t left_start, int64_t left_length, const Array& right, int64_t right_start,
                int64_t right_length) {
  if (left_length != right_length) return false;
  for (int64_t k = 0; k < left_length; ++k) {
    if (!ValuesEqual(left, left_start + k, right, right_start + k)) return false;
  }
  return true;
}

template <typename ArrayType>
bool ListEqual(const Array& left, int64_t i, const Array& right, int64_t j) {
  const auto& l = static_cast<const ArrayType&>(left);
  const auto& r = static_cast<const ArrayType&>(right);
  return SliceEqual(*l.values(), l.value_offset(i), l.value_length(i), *r.values(), r.value_offset(j),
                    r.value_length(j));
}

int64_t PhysicalIndex(const Array& array, int64_t i) {
  return static_cast<const RunEndEncodedArray&>(array).FindPhysicalIndex(i);
}

bool ValuesEqual(const Array& left, int64_t i, const Array& right, int64_t j) {
  const bool left_null = left.IsNull(i);
  if (left_null != right.IsNull(j)) return false;
  if (left_null) return true;
  switch (left.type_id()) {
    case Type::NA:
      return true;
    case Type::BOOL:
      return static_cast<const BooleanArray&>(left).Value(i) == static_cast<const BooleanArray&>(right).Value(j);
    case Type::FLOAT:
      return FloatEqual<FloatArray>(left, i, right, j);
    case Type::DOUBLE:
      return FloatEqual<DoubleArray>(left, i, right, j);
#define COLUMNAR_PRIM_CASE(NAME) \
  case NAME##Type::type_id:      \
    return PrimitiveEqual<NAME##Array>(left, i, right, j);
      COLUMNAR_PRIM_CASE(Int8)
      COLUMNAR_PRIM_CASE(Int16)
      COLUMNAR_PRIM_CASE(Int32)
      COLUMNAR_PRIM_CASE(Int64)
      COLUMNAR_PRIM_CASE(UInt8)
      COLUMNAR_PRIM_CASE(UInt16)
      COLUMNAR_PRIM_CASE(UInt32)
      COLUMNAR_PRIM_CASE(UInt64)
      COLUMNAR_PRIM_CASE(HalfFloat)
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
    case Type::BINARY:
      return ViewEqual<BinaryArray>(left, i, right, j);
    case Type::LARGE_STRING:
    case Type::LARGE_BINARY:
      return ViewEqual<LargeBinaryArray>(left, i, right, j);
    case Type::STRING_VIEW:
    case Type::BINARY_VIEW:
      return ViewEqual<BinaryViewArray>(left, i, right, j);
    case Type::FIXED_SIZE_BINARY:
    case Type::DECIMAL32:
    case Type::DECIMAL64:
    case Type::DECIMAL128:
    case Type::DECIMAL256:
      return ViewEqual<FixedSizeBinaryArray>(left, i, right, j);
    case Type::LIST:
    case Type::MAP:
      return ListEqual<ListArray>(left, i, right, j);
    case Type::LARGE_LIST:
      return ListEqual<LargeListArray>(left, i, right, j);
    case Type::LIST_VIEW:
      return ListEqual<ListViewArray>(left, i, right, j);
    case Type::LARGE_LIST_VIEW:
      return ListEqual<LargeListViewArray>(left, i, right, j);
    case Type::FIXED_SIZE_LIST:
      return ListEqual<FixedSizeListArray>(left, i, right, j);
    case Type::STRUCT: {
      const auto& l = static_cast<const StructArray&>(left);
      const auto& r = static_cast<const StructArray&>(right);
      for (int k = 0; k < l.num_fields(); ++k) {
        if (!ValuesEqual(*l.field(k), i, *r.field(k), j)) return false;
      }
      return true;
    }
    case Type::SPARSE_UNION:
    case Type::DENSE_UNION: {
      const auto& l = static_cast<const UnionArray&>(left);
      const auto& r = static_cast<const UnionArray&>(right);
      if (l.type_code(i) != r.type_code(j)) return false;
      const int child = l.child_id(i);
      int64_t li = i + l.offset();
      int64_t rj = j + r.offset();
      if (left.type_id() == Type::DENSE_UNION) {
        li = static_cast<const DenseUnionArray&>(l).value_offset(i);
        rj = static_cast<const DenseUnionArray&>(r).value_offset(j);
      }
      return ValuesEqual(*l.field(child), li, *r.field(child), rj);
    }
    case Type::DICTIONARY: {
      const auto& l = static_cast<const DictionaryArray&>(left);
      const auto& r = static_cast<const DictionaryArray&>(right);
      return ValuesEqual(*l.dictionary(), l.GetValueIndex(i), *r.dictionary(), r.GetValueIndex(j));
    }
    case Type::RUN_END_ENCODED: {
      const auto& l = static_cast<const RunEndEncodedArray&>(left);
      const auto& r = static_cast<const RunEndEncodedArray&>(right);
      return ValuesEqual(*l.values(), PhysicalIndex(l, i), *r.values(), PhysicalIndex(r, j));
    }
    default:
      return false;
  }
}

}  // namespace

bool Array::RangeEquals(int64_t start_idx, int64_t end_idx, int64_t other_start_idx, const Array& other) const {
  if (!type()->Equals(*other.type())) return false;
  if (start_idx < 0 || end_idx > length() || other_start_idx < 0 ||
      other_start_idx + (end_idx - start_idx) > other.length()) {
    return false;
  }
  for (int64_t k = 0; k < end_idx - start_idx; ++k) {
    if (!ValuesEqual(*this, start_idx + k, other, other_start_idx + k)) return false;
  }
  return true;
}

bool Array::Equals(const Array& other) const {
  if (this == &other) return true;
  if (length() != other.length() || !type()->Equals(*other.type())) return false;
  if (type_id() != Type::SPARSE_UNION && type_id() != Type::DENSE_UNION && type_id() != Type::RUN_END_ENCODED &&
      null_count() != other.null_count()) {
    return false;
  }
  return RangeEquals(0, length(), 0, other);
}

}  // namespace columnar
