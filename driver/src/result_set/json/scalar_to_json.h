#pragma once

#include <functional>
#include <memory>
#include <string>

#include "columnar/array/array_base.h"
#include "columnar/status.h"
#include "columnar/scalar.h"

namespace quorvantel::odbc::core {

// Compact JSON text of one valid scalar (RapidJSON layout: NaN and Infinity bare, binary as
// Base64). Throws DriverException (HY000) for values without a JSON form.
std::string ConvertToJson(const columnar::Scalar& scalar);

// The JSON text of every element as a UTF-8 column; nulls stay null.
columnar::Result<std::shared_ptr<columnar::Array>> ConvertToJson(const std::shared_ptr<columnar::Array>& array);

}  // namespace quorvantel::odbc::core

namespace quorvantel::odbc {

// A map scalar as a JSON object: numeric keys bare, other keys quoted, each non-null value
// through format_value.
std::string FormatMapAsJsonObject(const columnar::Scalar& map_scalar,
                                  const std::function<std::string(const columnar::Scalar&)>& format_value);

}  // namespace quorvantel::odbc
