#pragma once

#include <string>
#include <string_view>

namespace quorvantel_sql_kernel::util::url {

// Percent-encodes an id as exactly one URL path segment or query value: unreserved characters
// (A-Z a-z 0-9 - . _ ~) stay, everything else becomes %XX, and a segment of only dots ("." or "..")
// has its dots encoded, so an id from a reply or a setting can never climb to another path.
std::string encode_path_segment(std::string_view id);

// Host with every trailing "/" removed.
std::string_view trim_trailing_slashes(std::string_view host);

}  // namespace quorvantel_sql_kernel::util::url
