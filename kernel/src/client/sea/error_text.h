#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvantel_sql_kernel::client::sea {

// Longest body quoted in an error text, in bytes.
inline constexpr std::size_t kMaxQuotedBody = 2048;

// Makes a response text safe to put into an error message: the values of "external_link" members and
// of every member of "http_headers" objects become "<redacted>", the query string of any http(s)
// URL becomes "?<redacted>", invalid UTF-8 is replaced, and the text is cut at kMaxQuotedBody bytes
// (on a character boundary) with a note of the full length.
std::string quote_for_error(std::string_view text);

}  // namespace quorvantel_sql_kernel::client::sea
