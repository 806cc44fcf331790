#pragma once
// Small text rules shared by the parsers and diagnostic forms: Unicode white-space trimming, ASCII case
// folding, and the quoted form of a text in debug output.

#include <string>
#include <string_view>

namespace quorvantel_sql_kernel::util {

// Bytes of the Unicode White_Space character starting at / ending `text`, or 0.
std::size_t leading_white_space(std::string_view text);
std::size_t trailing_white_space(std::string_view text);
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
// Empty or only white space.
bool is_blank(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
std::string to_ascii_lower(std::string_view text);
std::string to_ascii_upper(std::string_view text);

// `text` in double quotes with quotes, backslashes and control characters escaped (\n, \0, \u{1f}).
std::string debug_quoted(std::string_view text);

}  // namespace quorvantel_sql_kernel::util
