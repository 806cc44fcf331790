#pragma once
// Absolute URLs as the authentication code reads them (libcurl's URL parser underneath): checking an
// endpoint, taking the host or the path of a redirect target, and building a query string.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::util::url {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // as written (IPv6 hosts in brackets); may be empty for some schemes
  std::string path;    // percent-encoded as written; "/" at least
  std::string query;   // without "?"; empty when absent
};

// Parses an absolute URL with any scheme. The error message is the parser's own text.
kernel_error::Result<Url> parse(const std::string& text);

// application/x-www-form-urlencoded text of one value (a blank becomes "+").
std::string form_encode(std::string_view text);
// "a=1&b=2": pairs form-encoded, in order.
std::string form_encode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace quorvantel_sql_kernel::util::url
