#pragma once

#include <memory>

#include "columnar/array/array_base.h"
#include "result_set/accessors/accessor.h"

namespace quorvantel::odbc {

// JSON text of a LIST, LARGE_LIST, STRUCT or MAP column, rendered from a tree of renderers built
// once for the column: row by row for SQL_C_CHAR, as a text column made once for SQL_C_WCHAR, so
// both character types read the same text. Null when some type inside the column has no renderer
// (the caller then takes the generic JSON route). Throws "Unknown timezone: ..." for a timestamp
// inside whose zone cannot be loaded.
std::unique_ptr<core::Accessor> MakeJsonEmitterAccessor(const std::shared_ptr<columnar::Array>& column,
                                                        core::CDataType c_type);

}  // namespace quorvantel::odbc
