#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "columnar/array/array_binary.h"
#include "columnar/record_batch.h"
#include "result_set/accessors/accessor.h"
#include "result_set/accessors/char_appender.h"
#include "result_set/accessors/fixed_cell_writer.h"
#include "result_set/warning_spec.h"

namespace quorvantel::odbc {

// One column of one batch converted to one C type: the cells' bytes back to back. A column of
// fixed-size C values holds them at row * fixed_bytes instead, its NULL cells read from `array`.
struct PreformattedColumn {
  std::vector<int64_t> offsets;  // num_rows + 1 entries; empty when the column was not converted
  // char, so that character accessors append their text to it directly
  std::vector<char> data;
  // One byte a cell (1 for NULL), read per cell by the fetch without bit arithmetic.
  std::vector<uint8_t> nulls;
  bool any_null = false;  // whether `nulls` has a 1: the fetch skips reading it when not
  // Cells that did not convert, 1 a cell (they hold no bytes); empty when every cell converted.
  std::vector<uint8_t> errors;
  int16_t target_type = 0;
  size_t fixed_bytes = 0;
  // Set instead of converted cells for a column whose cells the fetch copies straight from the
  // source into the bound buffer: numbers in their own C type (`fixed`), UTF-8 text as SQL_C_CHAR
  // (`text`). The accessor reads `array`.
  std::unique_ptr<core::Accessor> direct;
  std::shared_ptr<columnar::Array> array;
  const FixedCellWriter* fixed = nullptr;
  CharAppender* text = nullptr;
  // Set with `text` when the source is a plain UTF-8 string array: its bytes are read in place.
  const columnar::StringArray* strings = nullptr;

  bool converted() const { return !offsets.empty() || fixed_bytes != 0; }
  // The bytes its converted-cell vectors hold allocated.
  size_t CapacityBytes() const {
    return offsets.capacity() * sizeof(int64_t) + data.capacity() + nulls.capacity() + errors.capacity();
  }
  bool is_direct() const { return direct != nullptr; }
  bool failed(int64_t row) const { return !errors.empty() && errors[static_cast<size_t>(row)] != 0; }
  // False when no cell is NULL; true when one may be (IsNullCell tells which).
  bool MayHaveNull() const { return fixed_bytes != 0 || is_direct() ? array->null_count() != 0 : any_null; }
  bool IsNullCell(int64_t row) const {
    return fixed_bytes != 0 || is_direct() ? array->IsNull(row) : nulls[static_cast<size_t>(row)] != 0;
  }
};

// A conversion warning met while converting one cell, replayed when the row is fetched.
struct CellWarning {
  int64_t row = 0;
  int32_t column = 0;
  WarningKind kind = WarningKind::Custom;
  std::string message;
  std::string sql_state;
  int32_t native_error = 0;
};

// A cell whose value does not convert to its C type (out of range, not a number, ...): it fails
// only its own row, when that row is fetched or read.
struct CellError {
  int64_t row = 0;
  int32_t column = 0;
  std::string message;
  std::string sql_state;
  int32_t native_error = 0;
};

// A value of one cell that does not convert (SQLSTATE class 22: out of range, not a number, no
// such date, ...) fails only that cell's row; anything else fails the conversion of the column.
inline bool IsCellError(const std::string& sql_state) { return sql_state.rfind("22", 0) == 0; }

// One source batch (or a slice of one) with its bound columns converted, or a failure that ends
// the result.
struct PreformattedBatch {
  int64_t num_rows = 0;
  std::vector<PreformattedColumn> columns;
  std::shared_ptr<columnar::RecordBatch> source;
  int64_t source_bytes = 0;
  bool source_bytes_known = false;
  std::exception_ptr error;
  std::vector<CellWarning> warnings;
  uint64_t next_warning = 0;
  std::vector<CellError> cell_errors;  // sorted by row
  uint64_t retained_bytes = 0;
};

// A source batch (or its rows from `offset` on) read but not delivered yet: it is converted again
// when the bound columns change.
struct PendingBatch {
  std::shared_ptr<columnar::RecordBatch> source;
  int64_t offset = 0;
  int64_t source_bytes = 0;
  bool source_bytes_known = false;
};

}  // namespace quorvantel::odbc
