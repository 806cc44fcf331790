#pragma once
// Text on its way across a C boundary: UTF-8 checked strictly, NUL bytes kept out of C strings.

#include <string>
#include <string_view>

namespace quorvantel_sql_kernel::util {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

// `text` with every NUL byte replaced by '?' (same length); c_str() is the NUL-terminated copy.
std::string to_cstring_lossy(std::string_view text);

}  // namespace quorvantel_sql_kernel::util
