#pragma once
// Small text rules shared by the parsers and diagnostic forms: Unicode white-space trimming, ASCII case
// folding, cutting at a character boundary, and the quoted form of a text in debug output.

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

// The longest prefix of at most `limit` bytes that ends on a UTF-8 character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);
// `text` unchanged when it has at most `limit` bytes; otherwise its UTF-8 prefix of at most `limit`
// bytes followed by a note that it was cut and how long it was.
std::string cap_text(std::string_view text, std::size_t limit);

// `text` in double quotes with quotes, backslashes and control characters escaped (\n, \0, \u{1f}).
std::string debug_quoted(std::string_view text);

}  // namespace quorvantel_sql_kernel::util
