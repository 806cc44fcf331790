#pragma once

#include <memory>

#include "columnar/array/array_base.h"
#include "quorvantel/odbc/core/accessor.h"

namespace quorvantel::odbc {

// SQL_C_CHAR JSON text of a LIST, LARGE_LIST, STRUCT or MAP column, rendered row by row from a
// tree of renderers built once for the column. Null when some type inside the column has no
// renderer (the caller then takes the generic JSON route). Throws "Unknown timezone: ..." for a
// timestamp inside whose zone cannot be loaded.
std::unique_ptr<core::Accessor> MakeJsonEmitterAccessor(const std::shared_ptr<columnar::Array>& column);

}  // namespace quorvantel::odbc
