#pragma once
// Whether a failed attempt may be repeated: by HTTP status, by transport error, and the
// certificate-failure test (never retried, reported as not retryable).

#include <cstdint>
#include <optional>
#include <set>

#include "client/http/transport_error.h"
#include "client/retry/request_type.h"
#include "client/retry/retry_config.h"

namespace quorvantel_sql_kernel::client::retry {

struct RetryStrategy {
  std::optional<std::set<std::uint16_t>> retryable_statuses;
  // Requests that must not be repeated after they may have reached the server (token requests,
  // statement execution): only rate limiting and connections that could not be made are retried.
  bool non_idempotent = false;
  // A statement submission answered 503 was not taken, with or without Retry-After; a token
  // request keeps the stricter rule (503 only with Retry-After).
  bool unprocessed_when_unavailable = false;

  // The category's rule: non-idempotent for identity-provider requests.
  static RetryStrategy for_request(RequestCategory category, const RetryConfig& config);
  // The rule for one request type: its category's, non-idempotent for is_non_idempotent types.
  static RetryStrategy for_request(RequestType type, const RetryConfig& config);

  bool is_retryable_status(std::uint16_t status, bool has_retry_after) const;
  bool is_retryable_error(const http::TransportError& error) const;
};

bool is_certificate_verification_failure(const http::TransportError& error);

// The name-resolution phrases of the common resolvers, searched case-insensitively.
bool mentions_name_resolution_failure(std::string_view text);

}  // namespace quorvantel_sql_kernel::client::retry
