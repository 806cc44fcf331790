#pragma once

#include <optional>
#include <string_view>

#include "kernel_error/result.h"
#include "statement/typed_value.h"

namespace quorvantel_sql_kernel::statement::params_codec {

// A parameter given as an SQL type name and an optional text, checked against the type and turned
// into a typed value. An absent text is NULL whatever the type. Failures are InvalidArgument
// errors whose message names the type and the offending text.
kernel_error::Result<TypedValue> parse_typed_value(std::string_view sql_type,
                                                   std::optional<std::string_view> value);

}  // namespace quorvantel_sql_kernel::statement::params_codec
