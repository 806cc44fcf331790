/*
 * Provides the shared frame of a block fetch. The virtual GetColumnarData is called once per block
 * and forwards to Derived at compile time, so no cell costs a virtual call. The default loop
 * settles NULLs itself and passes the other rows to MoveSingleCellImpl, whose return value becomes
 * the row's status.
 */
#pragma once

#include <cstdint>

#include "columnar/array/array_base.h"
#include "columnar/status.h"
#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "result_set/accessors/accessor.h"

namespace quorvantel::odbc::core {

// These values equal ODBC's own row status codes and SQL_NULL_DATA, since they are written
// straight into the application's arrays.
inline constexpr uint16_t kRowSuccess = 0;
inline constexpr uint16_t kRowSuccessWithInfo = 6;
inline constexpr uint16_t kRowError = 5;
inline constexpr int64_t kNullData = -1;

// A failed columnar status becomes a DriverException carrying only the status message.
void ThrowIfStatusNotOk(const columnar::Status& status);

[[noreturn]] void ThrowNullWithoutIndicator();

// Base of the natural-type accessors: the row loop, NULL handling and row statuses. Derived
// supplies MoveSingleCellImpl and GetCellLengthImpl (or replaces GetColumnarDataImpl whole).
template <typename ArrayT, CDataType TARGET_TYPE, typename Derived>
class OdbcAccessor : public Accessor {
 public:
  // The cast is unchecked, so the array must really be an ArrayT. Only the pointer is kept, and
  // the array has to outlive the accessor.
  explicit OdbcAccessor(const columnar::Array* array)
      : Accessor(TARGET_TYPE), array_(static_cast<const ArrayT*>(array)) {}

  size_t GetColumnarData(ColumnBinding* binding, int64_t starting_row, int64_t cells, int64_t& value_offset,
                         bool update_value_offset, Diagnostics& diagnostics, uint16_t* row_status_array) final {
    return static_cast<size_t>(static_cast<Derived*>(this)->GetColumnarDataImpl(
        binding, starting_row, cells, value_offset, update_value_offset, diagnostics, row_status_array));
  }

  size_t GetCellLength(ColumnBinding* binding) const final {
    return static_cast<size_t>(static_cast<const Derived*>(this)->GetCellLengthImpl(binding));
  }

  int64_t GetColumnarDataImpl(ColumnBinding* binding, int64_t starting_row, int64_t cells, int64_t& value_offset,
                              bool update_value_offset, Diagnostics& diagnostics, uint16_t* row_status_array) {
    if (cells <= 0) return cells;
    for (int64_t i = 0; i < cells; ++i) {
      const int64_t row = starting_row + i;
      // NULLs are settled first because MoveSingleCellImpl expects a value. A NULL row leaves its
      // row status entry untouched.
      if (array_->IsNull(row)) {
        if (binding->indicator == nullptr) ThrowNullWithoutIndicator();
        binding->indicator[i] = kNullData;
        continue;
      }
      // row indexes the array and i the output: starting at row 100, row 102 fills cell 2.
      uint16_t status = static_cast<Derived*>(this)->MoveSingleCellImpl(binding, row, i, value_offset,
                                                                        update_value_offset, diagnostics);
      if (row_status_array != nullptr) row_status_array[i] = status;
    }
    return cells;
  }

 protected:
  const ArrayT* array_;
};

}  // namespace quorvantel::odbc::core
