#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvantel_sql_kernel::statement::params {

// Number of positional "?" markers outside string literals, quoted identifiers and comments.
std::size_t count_parameter_markers(std::string_view sql);

// The text with every positional marker replaced by the string literal '?'; everything else is
// kept byte for byte.
std::string replace_parameter_markers_with_literals(std::string_view sql);

}  // namespace quorvantel_sql_kernel::statement::params
