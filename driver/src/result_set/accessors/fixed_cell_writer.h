#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvantel::odbc {

// An accessor whose cells are fixed-size C values that convert without warnings or failures: the
// fetch writes them straight into the application's bound buffers instead of converting them
// ahead into a buffer of its own and copying them from there.
class FixedCellWriter {
 public:
  virtual ~FixedCellWriter() = default;
  // The C value's size.
  virtual size_t CellBytes() const = 0;
  // Whether a cell is a plain copy of the column's value (else it is computed from it).
  virtual bool CopiesValues() const { return false; }
  // Rows [row, row + count): cell i goes to out + i * stride; a NULL cell writes nothing there. The
  // indicator of cell i (at byte indicators + i * indicator_stride, when indicators is not null)
  // gets CellBytes() or SQL_NULL_DATA.
  virtual void WriteCells(int64_t row, int64_t count, uint8_t* out, size_t stride, uint8_t* indicators,
                          size_t indicator_stride) const = 0;
  // One non-NULL cell: SQLGetData's path, without the run's loop and NULL checks.
  virtual void WriteCell(int64_t row, uint8_t* out) const = 0;
};

// The loop of WriteCells over an array, with `convert(row, out)` writing one non-NULL value.
template <typename ArrayT, typename Convert>
void WriteFixedCells(const ArrayT* array, size_t cell_bytes, int64_t row, int64_t count, uint8_t* out, size_t stride,
                     uint8_t* indicators, size_t indicator_stride, Convert convert) {
  // A validity bitmap without a NULL in it (common in what the service sends) needs no check.
  const bool nulls = array->null_bitmap_data() != nullptr && array->null_count() != 0;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t r = row + i;
    auto* indicator = indicators != nullptr ? reinterpret_cast<int64_t*>(indicators + static_cast<size_t>(i) * indicator_stride)
                                            : nullptr;
    if (nulls && array->IsNull(r)) {
      if (indicator != nullptr) *indicator = -1;
      continue;
    }
    convert(r, out + static_cast<size_t>(i) * stride);
    if (indicator != nullptr) *indicator = static_cast<int64_t>(cell_bytes);
  }
}

}  // namespace quorvantel::odbc
