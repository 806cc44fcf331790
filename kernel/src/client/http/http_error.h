#pragma once
// Turns a failed HTTP response into a kernel Error: the kind and retryable flag follow from the
// status alone; the message, service error code and SQLSTATE come from the body when it is one of
// the service's error records ({"error_code", "message", "sql_state"}, bare or under "error").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernel_error/error.h"
#include "types/sea/statement_response.h"

namespace quorvantel_sql_kernel::client::http::http_error {

using ServiceError = types::sea::ServiceError;

// The service error in a body, read strictly (duplicate or non-text members make a record
// unreadable; only white space may follow the JSON value). A bare record counts when at least one
// of its members is set; a wrapped one counts as it is.
std::optional<ServiceError> decode_service_error(std::string_view body);

// `body` is the response text (invalid UTF-8 already replaced; empty when it could not be read);
// `context` begins the message (e.g. "HTTP 503"). Never fails, never logs.
kernel_error::Error map_http_error_response(std::uint16_t status, std::string_view body, std::string_view context);

}  // namespace quorvantel_sql_kernel::client::http::http_error
