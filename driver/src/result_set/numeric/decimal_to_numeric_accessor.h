#pragma once

#include <cstdint>
#include <memory>

#include "columnar/array/array_base.h"
#include "result_set/accessors/accessor.h"

namespace quorvantel::odbc {

// SQL_NUMERIC_STRUCT from a DECIMAL128, DECIMAL256, FLOAT or DOUBLE column, rescaled to the
// binding's scale and checked against the binding's precision. A floating-point value is taken as
// the shortest decimal that reads back as it (2.5, 0.1), not as its binary expansion. Digits lost to
// a smaller scale are truncated with an 01S07 warning; values that do not fit are 22003 errors.
class DecimalToNumericAccessor : public core::Accessor {
 public:
  static constexpr size_t kStructSize = 19;
  enum class Source { kDecimal128, kDecimal256, kFloat, kDouble };

  // precision is what the structure's precision field reports; scale is the column's (decimals).
  DecimalToNumericAccessor(std::shared_ptr<columnar::Array> column, Source source, int32_t precision,
                           int32_t scale);

  size_t GetColumnarData(core::ColumnBinding* binding, int64_t starting_row, int64_t cells, int64_t& value_offset,
                         bool update_value_offset, core::Diagnostics& diagnostics,
                         uint16_t* row_status_array) override;
  size_t GetCellLength(core::ColumnBinding*) const override { return kStructSize; }

 private:
  std::shared_ptr<columnar::Array> column_;
  Source source_;
  int32_t precision_;
  int32_t scale_;
};

// The accessor for any column read as SQL_C_NUMERIC: decimals and floating point directly, everything
// else through a safe cast to decimal128(38, 0).
std::unique_ptr<core::Accessor> MakeNumericAccessor(const std::shared_ptr<columnar::Array>& column);

}  // namespace quorvantel::odbc
