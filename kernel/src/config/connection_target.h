#pragma once
// Where a session goes: the workspace base URL, the warehouse id and the optional organisation id,
// from either a host plus warehouse id or a host plus http_path.

#include <optional>
#include <string>
#include <string_view>

#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::config {

struct ConnectionTarget {
  std::string base_url;  // scheme and host (and any path the host carried), no trailing "/"
  std::string warehouse_id;
  std::optional<std::string> org_id;  // sent as "x-quorvantel-org-id"
};

// "https://" added when there is no scheme; http/https lower-cased; trailing "/" removed.
std::string normalise_host(std::string_view host);
// The id after "/sql/1.0/warehouses/" or "/sql/1.0/endpoints/" (leading "/" optional).
std::optional<std::string> parse_warehouse_id(std::string_view http_path);
// The "o=" query parameter of the http_path, taken as it is.
std::optional<std::string> parse_org_id(std::string_view http_path);
kernel_error::Result<ConnectionTarget> parse_http_path(std::string_view host, std::string_view http_path);
ConnectionTarget warehouse_target(std::string_view host, std::string warehouse_id);

}  // namespace quorvantel_sql_kernel::config
