#pragma once

#include <memory>
#include <vector>

#include "columnar/array/array_base.h"
#include "columnar/array/array_primitive.h"
#include "columnar/record_batch.h"
#include "columnar/status.h"

namespace columnar {

// One array holding the rows of every input in order; all inputs must have the same type.
Result<std::shared_ptr<Array>> Concatenate(const ArrayVector& arrays);

namespace compute {

// Rows of `values` at `indices` (any integer type). A null index gives a null row; an index outside
// the array fails with IndexError.
Result<std::shared_ptr<Array>> Take(const std::shared_ptr<Array>& values, const Array& indices);
Result<std::shared_ptr<RecordBatch>> Take(const RecordBatch& batch, const Array& indices);

enum class FilterNullSelection {
  kDrop,      // a null in the mask drops the row
  kEmitNull,  // a null in the mask gives a null row
};

// Rows of `values` whose mask entry is true, in order. The mask must be as long as the values.
Result<std::shared_ptr<Array>> Filter(const std::shared_ptr<Array>& values, const BooleanArray& mask,
                                      FilterNullSelection null_selection = FilterNullSelection::kDrop);
Result<std::shared_ptr<RecordBatch>> Filter(const RecordBatch& batch, const BooleanArray& mask,
                                            FilterNullSelection null_selection = FilterNullSelection::kDrop);

enum class SortOrder { kAscending, kDescending };
enum class NullPlacement { kAtStart, kAtEnd };

struct SortKey {
  std::shared_ptr<Array> values;
  SortOrder order = SortOrder::kAscending;
};

// The row permutation (uint64 indices) that orders the rows by the keys lexicographically: the first
// key decides, later keys break ties, equal rows keep their order. Text and binary compare by bytes,
// numbers by value (NaN after every number), booleans false first.
Result<std::shared_ptr<Array>> SortIndices(const std::vector<SortKey>& keys,
                                           NullPlacement null_placement = NullPlacement::kAtStart);

}  // namespace compute
}  // namespace columnar
