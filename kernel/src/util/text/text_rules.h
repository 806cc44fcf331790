#pragma once
// Small text rules of the configuration parsers: Unicode white-space trimming, ASCII case folding.

#include <string>
#include <string_view>

namespace quorvantel_sql_kernel::config {

// Bytes of the Unicode White_Space character starting at / ending `text`, or 0.
std::size_t leading_white_space(std::string_view text);
std::size_t trailing_white_space(std::string_view text);
std::string_view trim_white_space(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
std::string to_ascii_lower(std::string_view text);

}  // namespace quorvantel_sql_kernel::config
