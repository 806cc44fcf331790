/*
 * Adds up the sizes of the buffers reachable from an array or a record batch, following children
 * and dictionaries, and counts a Buffer object reached by several paths once.
 */
#include "columnar/util/byte_size.h"

#include <unordered_set>

#include "columnar/array/array_base.h"
#include "columnar/record_batch.h"

namespace columnar::util {

namespace {

void Accumulate(const ArrayData& data, std::unordered_set<const Buffer*>* seen, int64_t* total) {
  for (const auto& buffer : data.buffers) {
    if (buffer && seen->insert(buffer.get()).second) *total += buffer->size();
  }
  for (const auto& child : data.child_data) {
    if (child) Accumulate(*child, seen, total);
  }
  if (data.dictionary) Accumulate(*data.dictionary, seen, total);
}

}  // namespace

int64_t TotalBufferSize(const ArrayData& data) {
  std::unordered_set<const Buffer*> seen;
  int64_t total = 0;
  Accumulate(data, &seen, &total);
  return total;
}

int64_t TotalBufferSize(const Array& array) { return TotalBufferSize(*array.data()); }

int64_t TotalBufferSize(const RecordBatch& batch) {
  // One set serves the whole batch; adding up per-column totals instead would count a buffer
  // shared by two columns twice.
  std::unordered_set<const Buffer*> seen;
  int64_t total = 0;
  for (const auto& column : batch.columns()) Accumulate(*column->data(), &seen, &total);
  return total;
}

}  // namespace columnar::util
