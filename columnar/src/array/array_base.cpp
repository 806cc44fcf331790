/*
 * Builds typed arrays over shared column data, slices and validates them, and compares them value
 * by value. Slicing works on the data and passes the result through MakeArray, which picks the
 * concrete class from the runtime type id. Equality runs from Equals through RangeEquals to
 * ValuesEqual, which settles nulls and then dispatches to SlotEquality; nested types call back
 * into ValuesEqual for their children. The type check in RangeEquals must come first, because the
 * visitor casts the other array without checking it.
 */
#include "columnar/array/array_base.h"

#include <cstring>
#include <type_traits>

#include "array/validate_internal.h"
#include "columnar/visit_type_inline.h"

namespace columnar {

std::shared_ptr<Array> Array::Slice(int64_t offset, int64_t length) const {
  return MakeArray(data_->Slice(offset, length));
}

// An offset at or past the end leaves a length of 0: with 5 values, offset 3 gives 2 and offset 7
// gives 0.
std::shared_ptr<Array> Array::Slice(int64_t offset) const {
  const int64_t remaining = offset < data_->length ? data_->length - offset : 0;
  return Slice(offset, remaining);
}

// A failed slice returns its status before any array is built.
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

namespace {

// Each type's array class over the data.
struct ArrayMaker {
  template <typename T>
  std::shared_ptr<Array> Visit(const T&, const std::shared_ptr<ArrayData>& data) {
    // The new array is handed the same ArrayData pointer, so no values are copied here.
    return std::make_shared<typename TypeTraits<T>::ArrayType>(data);
  }
  // Types without an array class of their own (extension) are read as nulls of their length.
  std::shared_ptr<Array> VisitUnknown(const DataType&, const std::shared_ptr<ArrayData>& data) {
    // The original buffers are left out and the null count equals the length, so every slot reads
    // as null. This overload is also needed to compile: a visitor returning neither Status nor
    // Result must have one.
    auto null_data = ArrayData::Make(null(), data->length, std::vector<std::shared_ptr<Buffer>>{nullptr},
                                     data->length);
    return std::make_shared<NullArray>(null_data);
  }
};

}  // namespace

std::shared_ptr<Array> MakeArray(const std::shared_ptr<ArrayData>& data) {
  ArrayMaker maker;
  return VisitTypeInline(*data->type, &maker, data);
}

// Writes to the data object passed in, so other holders of it see the new null count and the added
// empty buffer slot. Both are in place before SetData runs.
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

// Declared early because SliceEqual and the visitor below call it recursively.
bool ValuesEqual(const Array& left, int64_t i, const Array& right, int64_t j);

bool SliceEqual(const Array& left, int64_t left_start, int64_t left_length, const Array& right, int64_t right_start,
                int64_t right_length) {
  if (left_length != right_length) return false;
  for (int64_t k = 0; k < left_length; ++k) {
    if (!ValuesEqual(left, left_start + k, right, right_start + k)) return false;
  }
  return true;
}

// Slot i of the visited array against slot j of `other`, an array of the same type; neither slot
// is null.
struct SlotEquality {
  const Array& other;
  int64_t i;
  int64_t j;

  template <typename A>
  const A& Other() const {
    return static_cast<const A&>(other);
  }

  bool Visit(const NullArray&) const { return true; }
  bool Visit(const BooleanArray& left) const { return left.Value(i) == Other<BooleanArray>().Value(j); }
  // Floats compare as numbers (0.0 == -0.0, NaN unequal); every other fixed-width value by its bytes.
  template <typename A>
    requires has_c_type_v<typename A::TypeClass>
  bool Visit(const A& left) const {
    const auto a = left.Value(i);
    const auto b = Other<A>().Value(j);
    if constexpr (std::is_floating_point_v<decltype(a)>) {
      return a == b;
    } else {
      // Comparing bytes needs no operator== on the value type.
      return std::memcmp(&a, &b, sizeof(a)) == 0;
    }
  }
  template <typename A>
    requires(is_base_binary_type_v<typename A::TypeClass> || is_binary_view_type_v<typename A::TypeClass> ||
             std::is_base_of_v<FixedSizeBinaryType, typename A::TypeClass>)
  bool Visit(const A& left) const {
    return left.GetView(i) == Other<A>().GetView(j);
  }
  template <typename A>
    requires is_list_like_type_v<typename A::TypeClass>
  bool Visit(const A& left) const {
    const A& right = Other<A>();
    // Offsets may differ as long as the lengths and elements match: child slots 5 to 7 can equal
    // slots 0 to 2. Two empty lists are equal.
    return SliceEqual(*left.values(), left.value_offset(i), left.value_length(i), *right.values(),
                      right.value_offset(j), right.value_length(j));
  }
  bool Visit(const StructArray& left) const {
    const auto& right = Other<StructArray>();
    for (int k = 0; k < left.num_fields(); ++k) {
      if (!ValuesEqual(*left.field(k), i, *right.field(k), j)) return false;
    }
    return true;
  }
  template <typename A>
    requires is_union_type_v<typename A::TypeClass>
  bool Visit(const A& left) const {
    const A& right = Other<A>();
    if (left.type_code(i) != right.type_code(j)) return false;
    // With equal types and equal type codes, the left child id serves both sides.
    const int child = left.child_id(i);
    if constexpr (std::is_same_v<A, DenseUnionArray>) {
      return ValuesEqual(*left.field(child), left.value_offset(i), *right.field(child), right.value_offset(j));
    } else {
      // Sparse children are indexed from the start of the unsliced data, so the array's own offset
      // is added: slot 2 of a union with offset 3 reads child slot 5.
      return ValuesEqual(*left.field(child), i + left.offset(), *right.field(child), j + right.offset());
    }
  }
  bool Visit(const DictionaryArray& left) const {
    const auto& right = Other<DictionaryArray>();
    // Compares the decoded values, not the indices: index 1 into [a, b] equals index 0 into [b].
    return ValuesEqual(*left.dictionary(), left.GetValueIndex(i), *right.dictionary(), right.GetValueIndex(j));
  }
  bool Visit(const RunEndEncodedArray& left) const {
    const auto& right = Other<RunEndEncodedArray>();
    // Each logical slot is mapped to its run's value, so runs may be split differently on the two
    // sides.
    return ValuesEqual(*left.values(), left.FindPhysicalIndex(i), *right.values(), right.FindPhysicalIndex(j));
  }
  bool VisitUnknown(const Array&) const { return false; }
};

bool ValuesEqual(const Array& left, int64_t i, const Array& right, int64_t j) {
  const bool left_null = left.IsNull(i);
  if (left_null != right.IsNull(j)) return false;
  // Two nulls are equal whatever their slots hold, and the visitor is never reached for them.
  if (left_null) return true;
  SlotEquality equality{right, i, j};
  return VisitArrayInline(left, &equality);
}

}  // namespace

bool Array::RangeEquals(int64_t start_idx, int64_t end_idx, int64_t other_start_idx, const Array& other) const {
  if (!type()->Equals(*other.type())) return false;
  // For slots 2 to 5 against other start 4, the other array needs at least 7 values. An empty
  // range within bounds is equal.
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
  // Identity skips the value comparison, so an array holding NaN equals itself but not a separate
  // copy.
  if (this == &other) return true;
  if (length() != other.length() || !type()->Equals(*other.type())) return false;
  // Differing null counts give a cheap early answer; unions and run-end encoded arrays go straight
  // to the slot comparison.
  if (type_id() != Type::SPARSE_UNION && type_id() != Type::DENSE_UNION && type_id() != Type::RUN_END_ENCODED &&
      null_count() != other.null_count()) {
    return false;
  }
  return RangeEquals(0, length(), 0, other);
}

}  // namespace columnar
