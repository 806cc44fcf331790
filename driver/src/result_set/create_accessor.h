#pragma once

#include <cstdint>
#include <memory>

#include "columnar/array/array_base.h"
#include "result_set/accessors/accessor.h"
#include "result_set/accessors/fixed_cell_writer.h"

namespace quorvantel::odbc {

// The one place where an accessor is chosen for a (column, C type) pair. Never returns null;
// failures are DriverException (07006 for pairs no accessor serves).
std::unique_ptr<core::Accessor> CreateAccessor(const std::shared_ptr<columnar::Array>& array, int16_t c_type);

// The accessor's fixed-size cell writer, looking through an accessor that only owns a converted
// column; null when its cells are not plain fixed-size values.
const FixedCellWriter* AsFixedCellWriter(const core::Accessor* accessor);

// SQL_C_LONG, SQL_C_SHORT and SQL_C_TINYINT as their signed forms; other codes unchanged.
core::CDataType NormalizeCType(int16_t c_type);

// The natural-type accessor for the C type over an array of the matching layout, or null.
std::unique_ptr<core::Accessor> MakeNaturalAccessor(const columnar::Array* array, core::CDataType c_type);

std::unique_ptr<core::Accessor> TimestampToString(const std::shared_ptr<columnar::Array>& column,
                                                  core::CDataType c_type);

}  // namespace quorvantel::odbc
