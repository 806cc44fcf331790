#pragma once

#include <memory>

#include "columnar/array/array_base.h"
#include "result_set/accessors/accessor.h"

namespace quorvantel::odbc {

// A map column as text for SQL_C_CHAR or SQL_C_WCHAR: "{key:item,...}" with numbers bare and other
// parts quoted, or the JSON text when its items are nested.
std::unique_ptr<core::Accessor> MakeMapTextAccessor(const std::shared_ptr<columnar::Array>& column,
                                                    core::CDataType c_type);

}  // namespace quorvantel::odbc
