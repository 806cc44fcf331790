/*
 * Keeps a stack of vector sets for each column index: Keep moves a spent column's vectors in, Take
 * moves the newest set out, and a running byte total holds the store within its limit. A column
 * that finds no room is left as it was, vectors included.
 */
#include "result_set/column_buffer_store.h"

#include <utility>

namespace quorvantel::odbc {

ColumnBufferStore::ColumnBufferStore(size_t max_bytes, size_t max_sets_per_column)
    : max_bytes_(max_bytes), max_sets_per_column_(max_sets_per_column) {}

void ColumnBufferStore::Keep(size_t index, PreformattedColumn& column) {
  if (column.is_direct() || !column.converted()) return;
  const size_t bytes = column.CapacityBytes();
  if (bytes == 0 || bytes_ + bytes > max_bytes_) return;
  if (by_column_.size() <= index) by_column_.resize(index + 1);
  auto& sets = by_column_[index];
  if (sets.size() >= max_sets_per_column_) return;
  Buffers kept;
  kept.offsets = std::move(column.offsets);
  kept.data = std::move(column.data);
  kept.nulls = std::move(column.nulls);
  kept.errors = std::move(column.errors);
  kept.errors.clear();
  // The size is stored with the set so that Take subtracts exactly what was added here and the
  // total cannot drift.
  kept.bytes = bytes;
  bytes_ += bytes;
  sets.push_back(std::move(kept));
}

bool ColumnBufferStore::Take(size_t index, PreformattedColumn& column) {
  if (index >= by_column_.size() || by_column_[index].empty()) return false;
  Buffers& kept = by_column_[index].back();
  column.offsets = std::move(kept.offsets);
  column.data = std::move(kept.data);
  column.nulls = std::move(kept.nulls);
  column.errors = std::move(kept.errors);
  bytes_ -= kept.bytes;
  by_column_[index].pop_back();
  return true;
}

void ColumnBufferStore::Clear() {
  by_column_.clear();
  bytes_ = 0;
}

}  // namespace quorvantel::odbc
