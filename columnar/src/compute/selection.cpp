/*
 * Combines, picks, drops and orders rows of columnar arrays. Concatenate, Take and Filter turn
 * their input into row ranges and null rows, hand these in output order to one Growable and wrap
 * its finished data with MakeArray; the RecordBatch overloads do this column by column.
 * SortIndices moves no values: it builds one comparison function per key, sorts row numbers with
 * them and returns these as uint64, an index type that Take accepts.
 */
#include "columnar/compute/selection.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <numeric>
#include <string_view>

#include "columnar/array/array_binary.h"
#include "columnar/array/builder_primitive.h"
#include "compute/growable.h"

namespace columnar {

using compute::internal::Growable;

// A single input is returned as the same shared array, without a Growable. With more inputs the
// types are compared first, because AppendRange needs a source of exactly the growable's type.
Result<std::shared_ptr<Array>> Concatenate(const ArrayVector& arrays) {
  if (arrays.empty()) return Status::Invalid("Must pass at least one array");
  const auto& type = arrays.front()->type();
  for (const auto& array : arrays) {
    if (!array->type()->Equals(*type)) {
      return Status::Invalid("arrays to be concatenated must be identically typed, but ", type->ToString(), " and ",
                             array->type()->ToString(), " were encountered.");
    }
  }
  if (arrays.size() == 1) return arrays.front();
  COLUMNAR_ASSIGN_OR_RAISE(auto growable, Growable::Make(type));
  for (const auto& array : arrays) {
    COLUMNAR_RETURN_NOT_OK(growable->AppendRange(*array->data(), 0, array->length()));
  }
  COLUMNAR_ASSIGN_OR_RAISE(auto data, growable->Finish());
  return MakeArray(data);
}

namespace compute {
namespace {

// Reads any integer index array row as int64 (uint64 indices past INT64_MAX read as -1, out of range).
Result<std::vector<int64_t>> ReadIndices(const Array& indices, std::vector<bool>* null_rows) {
  const ArrayData& data = *indices.data();
  std::vector<int64_t> out(static_cast<size_t>(indices.length()));
  null_rows->assign(out.size(), false);
  for (int64_t i = 0; i < indices.length(); ++i) {
    if (indices.IsNull(i)) {
      (*null_rows)[static_cast<size_t>(i)] = true;
      continue;
    }
    // buffers[1] is indexed from the start of the buffer, so a sliced array's offset is added by
    // hand: row 2 of an array with offset 5 is element 7.
    const int64_t at = data.offset + i;
    int64_t value;
    switch (indices.type_id()) {
      case Type::INT8: value = data.buffers[1]->data_as<int8_t>()[at]; break;
      case Type::INT16: value = data.buffers[1]->data_as<int16_t>()[at]; break;
      case Type::INT32: value = data.buffers[1]->data_as<int32_t>()[at]; break;
      case Type::INT64: value = data.buffers[1]->data_as<int64_t>()[at]; break;
      case Type::UINT8: value = data.buffers[1]->data_as<uint8_t>()[at]; break;
      case Type::UINT16: value = data.buffers[1]->data_as<uint16_t>()[at]; break;
      case Type::UINT32: value = data.buffers[1]->data_as<uint32_t>()[at]; break;
      case Type::UINT64: {
        const uint64_t raw = data.buffers[1]->data_as<uint64_t>()[at];
        value = raw > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(raw);
        break;
      }
      default:
        return Status::TypeError("Take indices must be integers, got ", indices.type()->ToString());
    }
    out[static_cast<size_t>(i)] = value;
  }
  return out;
}

}  // namespace

// The result has one row per index, and indices may repeat or run in any order. The first non-null
// position outside [0, values->length()) ends the call with an error.
Result<std::shared_ptr<Array>> Take(const std::shared_ptr<Array>& values, const Array& indices) {
  std::vector<bool> null_rows;
  COLUMNAR_ASSIGN_OR_RAISE(auto positions, ReadIndices(indices, &null_rows));
  COLUMNAR_ASSIGN_OR_RAISE(auto growable, Growable::Make(values->type()));
  for (size_t i = 0; i < positions.size(); ++i) {
    if (null_rows[i]) {
      COLUMNAR_RETURN_NOT_OK(growable->AppendNulls(1));
      continue;
    }
    const int64_t position = positions[i];
    if (position < 0 || position >= values->length()) {
      return Status::IndexError("Index ", position, " out of bounds");
    }
    // Runs of consecutive indices append as one range.
    size_t run_end = i + 1;
    // With 10 values, indices 3, 4, 5, 9 become AppendRange(3, 3) and AppendRange(9, 1). A run
    // stops before a null row or a position past the end, so the outer loop meets that entry
    // itself and emits the null or reports the error.
    while (run_end < positions.size() && !null_rows[run_end] && positions[run_end] == positions[run_end - 1] + 1 &&
           positions[run_end] < values->length()) {
      ++run_end;
    }
    COLUMNAR_RETURN_NOT_OK(growable->AppendRange(*values->data(), position, static_cast<int64_t>(run_end - i)));
    i = run_end - 1;
  }
  COLUMNAR_ASSIGN_OR_RAISE(auto data, growable->Finish());
  return MakeArray(data);
}

Result<std::shared_ptr<RecordBatch>> Take(const RecordBatch& batch, const Array& indices) {
  ArrayVector columns;
  for (const auto& column : batch.columns()) {
    COLUMNAR_ASSIGN_OR_RAISE(auto taken, Take(column, indices));
    columns.push_back(std::move(taken));
  }
  // The row count comes from indices, since each index yields one row per column and a batch
  // without columns has no array to ask.
  return RecordBatch::Make(batch.schema(), indices.length(), std::move(columns));
}

// Kept rows stay in their original order. A mask of true, true, false, null, true gives
// AppendRange(0, 2), then one null row under kEmitNull or nothing otherwise, then AppendRange(4,
// 1).
Result<std::shared_ptr<Array>> Filter(const std::shared_ptr<Array>& values, const BooleanArray& mask,
                                      FilterNullSelection null_selection) {
  if (mask.length() != values->length()) {
    return Status::IndexError("Filter inputs must all be the same length");
  }
  COLUMNAR_ASSIGN_OR_RAISE(auto growable, Growable::Make(values->type()));
  int64_t row = 0;
  while (row < mask.length()) {
    if (mask.IsNull(row)) {
      if (null_selection == FilterNullSelection::kEmitNull) COLUMNAR_RETURN_NOT_OK(growable->AppendNulls(1));
      ++row;
      continue;
    }
    if (!mask.Value(row)) {
      ++row;
      continue;
    }
    int64_t run_end = row + 1;
    while (run_end < mask.length() && mask.IsValid(run_end) && mask.Value(run_end)) ++run_end;
    COLUMNAR_RETURN_NOT_OK(growable->AppendRange(*values->data(), row, run_end - row));
    row = run_end;
  }
  COLUMNAR_ASSIGN_OR_RAISE(auto data, growable->Finish());
  return MakeArray(data);
}

Result<std::shared_ptr<RecordBatch>> Filter(const RecordBatch& batch, const BooleanArray& mask,
                                            FilterNullSelection null_selection) {
  ArrayVector columns;
  int64_t rows = 0;
  for (const auto& column : batch.columns()) {
    COLUMNAR_ASSIGN_OR_RAISE(auto kept, Filter(column, mask, null_selection));
    rows = kept->length();
    columns.push_back(std::move(kept));
  }
  if (columns.empty()) {
    // With no column to measure, the count is read from the mask by the same rules: true, null,
    // false counts 2 under kEmitNull and 1 otherwise.
    for (int64_t i = 0; i < mask.length(); ++i) {
      rows += mask.IsValid(i) ? (mask.Value(i) ? 1 : 0) : (null_selection == FilterNullSelection::kEmitNull);
    }
  }
  return RecordBatch::Make(batch.schema(), rows, std::move(columns));
}

namespace {

// Three-way comparison of two non-null rows of one key column.
using RowCompare = std::function<int(int64_t, int64_t)>;

// The lambda keeps only a raw pointer into the array, so the array must outlive it; in SortIndices
// the keys see to that. Comparing with < instead of subtracting avoids overflow for wide integers.
template <typename C>
RowCompare CompareNumbers(const Array& array) {
  const C* values = array.data()->GetValues<C>(1);
  return [values](int64_t a, int64_t b) {
    const C x = values[a];
    const C y = values[b];
    if constexpr (std::is_floating_point_v<C>) {
      // NaN is unordered under <, which would break the strict weak ordering std::stable_sort
      // needs. Here it ranks above every number and ties with another NaN: 5 against NaN gives 0 -
      // 1 = -1. Descending order flips this.
      const bool x_nan = std::isnan(x);
      const bool y_nan = std::isnan(y);
      if (x_nan || y_nan) return static_cast<int>(x_nan) - static_cast<int>(y_nan);
    }
    return x < y ? -1 : (y < x ? 1 : 0);
  };
}

template <typename ArrayType>
RowCompare CompareBytes(const Array& array) {
  const auto* typed = static_cast<const ArrayType*>(&array);
  return [typed](int64_t a, int64_t b) {
    const int order = typed->GetView(a).compare(typed->GetView(b));
    // Reducing the result to -1, 0 or 1 lets SortIndices negate it for descending keys, which
    // INT_MIN would not allow.
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
  };
}

// Chooses by storage type, so dates, times, timestamps and durations compare as plain integers.
// The returned function does not look at validity; SortIndices settles nulls before calling it.
Result<RowCompare> MakeCompare(const Array& array) {
  switch (array.type_id()) {
    case Type::BOOL: {
      const auto* bools = static_cast<const BooleanArray*>(&array);
      return RowCompare([bools](int64_t a, int64_t b) {
        return static_cast<int>(bools->Value(a)) - static_cast<int>(bools->Value(b));
      });
    }
    case Type::INT8: return CompareNumbers<int8_t>(array);
    case Type::INT16: return CompareNumbers<int16_t>(array);
    case Type::INT32:
    case Type::DATE32:
    case Type::TIME32: return CompareNumbers<int32_t>(array);
    case Type::INT64:
    case Type::DATE64:
    case Type::TIME64:
    case Type::TIMESTAMP:
    case Type::DURATION: return CompareNumbers<int64_t>(array);
    case Type::UINT8: return CompareNumbers<uint8_t>(array);
    case Type::UINT16: return CompareNumbers<uint16_t>(array);
    case Type::UINT32: return CompareNumbers<uint32_t>(array);
    case Type::UINT64: return CompareNumbers<uint64_t>(array);
    case Type::FLOAT: return CompareNumbers<float>(array);
    case Type::DOUBLE: return CompareNumbers<double>(array);
    case Type::STRING:
    case Type::BINARY: return CompareBytes<BinaryArray>(array);
    case Type::LARGE_STRING:
    case Type::LARGE_BINARY: return CompareBytes<LargeBinaryArray>(array);
    default:
      return Status::NotImplemented("Sorting by a column of type ", array.type()->ToString())
          .WithCategory(ErrorCategory::kNotYetImplemented);
  }
}

}  // namespace

// Returns row numbers in sorted order: the values 30, 10, 20 ascending give 1, 2, 0. A later key
// is consulted only when the earlier ones tie, and the stable sort leaves full ties in input
// order. All keys need equal lengths, since one row number addresses every column.
Result<std::shared_ptr<Array>> SortIndices(const std::vector<SortKey>& keys, NullPlacement null_placement) {
  if (keys.empty()) return Status::Invalid("Must specify one or more sort keys");
  const int64_t rows = keys.front().values->length();
  std::vector<RowCompare> compares;
  for (const auto& key : keys) {
    if (key.values->length() != rows) return Status::Invalid("Sort keys must all be the same length");
    COLUMNAR_ASSIGN_OR_RAISE(auto compare, MakeCompare(*key.values));
    compares.push_back(std::move(compare));
  }
  std::vector<uint64_t> order(static_cast<size_t>(rows));
  std::iota(order.begin(), order.end(), uint64_t{0});
  const int null_sign = null_placement == NullPlacement::kAtStart ? -1 : 1;
  std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) {
    for (size_t k = 0; k < keys.size(); ++k) {
      const Array& column = *keys[k].values;
      const bool a_null = column.IsNull(static_cast<int64_t>(a));
      const bool b_null = column.IsNull(static_cast<int64_t>(b));
      int order_ab;
      // Two nulls tie and leave the decision to the next key. With kAtStart, null_sign is -1: a
      // null in a gives -1 < 0, so a goes first; a null in b gives 1 < 0, so it does not.
      if (a_null || b_null) {
        if (a_null == b_null) continue;
        // Null placement holds whatever the direction.
        return (a_null ? null_sign : -null_sign) < 0;
      }
      order_ab = compares[k](static_cast<int64_t>(a), static_cast<int64_t>(b));
      if (keys[k].order == SortOrder::kDescending) order_ab = -order_ab;
      if (order_ab != 0) return order_ab < 0;
    }
    return false;
  });
  UInt64Builder builder;
  COLUMNAR_RETURN_NOT_OK(builder.AppendValues(order));
  return builder.Finish();
}

}  // namespace compute
}  // namespace columnar
