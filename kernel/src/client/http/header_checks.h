#pragma once
// Checks on header names, values and URLs. libcurl sends header bytes as given, so a CR or LF in a
// value would split the request; every header the kernel sends passes through these checks.

#include <optional>
#include <string>
#include <string_view>

#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::client::http {

// An RFC 9110 token: one or more of ALPHA, DIGIT and !#$%&'*+-.^_`|~.
bool is_valid_header_name(std::string_view name);
// No byte 0x00-0x08, 0x0A-0x1F or 0x7F (tab and bytes from 0x80 up are allowed).
bool is_valid_header_value(std::string_view value);
// Only visible ASCII (0x20-0x7E) and tab: a received header value the kernel reads as text.
bool is_visible_ascii(std::string_view value);

// Why a URL cannot be requested (not absolute, scheme other than http or https, no host), or none.
std::optional<std::string> check_request_url(const std::string& url);

}  // namespace quorvantel_sql_kernel::client::http
