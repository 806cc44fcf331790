#pragma once
// Checks on header names, values and URLs. libcurl sends header bytes as given, so a CR or LF in a
// value would split the request; every header the kernel sends passes through these checks.

#include <optional>
#include <string>
#include <string_view>

namespace quorvantel_sql_kernel::client::http {

// An RFC 9110 token: one or more of ALPHA, DIGIT and !#$%&'*+-.^_`|~.
bool is_valid_header_name(std::string_view name);
// No byte 0x00-0x08, 0x0A-0x1F or 0x7F (tab and bytes from 0x80 up are allowed).
bool is_valid_header_value(std::string_view value);

bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view text);

// The text in double quotes with quotes, backslashes and control characters escaped.
std::string quoted_debug(std::string_view text);

// Why a URL cannot be requested (not absolute, scheme other than http or https, no host), or none.
std::optional<std::string> check_request_url(const std::string& url);

// Trims Unicode white space from both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace quorvantel_sql_kernel::client::http
