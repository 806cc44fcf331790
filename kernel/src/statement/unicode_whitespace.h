#pragma once

#include <string_view>

namespace quorvantel_sql_kernel::statement {

// Length in bytes of the Unicode White_Space character that starts `text`, or 0.
std::size_t leading_whitespace_length(std::string_view text);
// Length in bytes of the Unicode White_Space character that ends `text`, or 0.
std::size_t trailing_whitespace_length(std::string_view text);

std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);
bool is_blank(std::string_view text);

}  // namespace quorvantel_sql_kernel::statement
