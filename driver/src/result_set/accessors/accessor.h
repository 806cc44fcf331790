#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvantel/odbc/core/odbc_types.h"
#include "result_set/accessors/column_binding.h"

namespace quorvantel::odbc::core {

class Diagnostics;

// Converts cells of one result column into one C type; used inside result sets only.
class Accessor {
 public:
  virtual ~Accessor() = default;

  // Cells written into the binding's buffers.
  virtual size_t GetColumnarData(ColumnBinding* binding, int64_t starting_row, int64_t cells,
                                 int64_t& value_offset, bool update_value_offset, Diagnostics& diagnostics,
                                 uint16_t* row_status_array) = 0;
  // Bytes one cell occupies in the bound buffer.
  virtual size_t GetCellLength(ColumnBinding* binding) const = 0;

  CDataType GetTargetType() const noexcept { return target_type_; }

 protected:
  explicit Accessor(CDataType target_type) : target_type_(target_type) {}

 private:
  CDataType target_type_;
};

}  // namespace quorvantel::odbc::core
