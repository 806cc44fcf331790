#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "result_set/preformatted_batch.h"

namespace quorvantel::odbc {

// The converted-cell vectors of spent batches, kept for the next batches' same columns instead of
// being freed: a batch's columns are several large blocks that would otherwise be allocated,
// zero-filled, faulted in and unmapped again for every batch. Bounded in bytes and in sets per
// column. Only the thread that converts ahead uses it; it needs no lock.
//
// A set comes back with its vectors' sizes as they were (only `errors` is emptied): the
// conversion writes every element it keeps, so resizing to a size it had costs no fill.
class ColumnBufferStore {
 public:
  ColumnBufferStore(size_t max_bytes, size_t max_sets_per_column);

  // Keeps the converted vectors of `column` (the batch's column at `index`), if there is room.
  void Keep(size_t index, PreformattedColumn& column);
  // Moves a kept set for the column at `index` into `column`; false when there is none.
  bool Take(size_t index, PreformattedColumn& column);
  void Clear();
  size_t bytes() const { return bytes_; }

 private:
  struct Buffers {
    std::vector<int64_t> offsets;
    std::vector<char> data;
    std::vector<uint8_t> nulls;
    std::vector<uint8_t> errors;
    size_t bytes = 0;
  };

  const size_t max_bytes_;
  const size_t max_sets_per_column_;
  size_t bytes_ = 0;
  std::vector<std::vector<Buffers>> by_column_;
};

}  // namespace quorvantel::odbc
