#pragma once
// How long to wait before the next attempt: the server's Retry-After when usable, else an
// exponential wait, both bounded, plus random jitter.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "client/retry/retry_config.h"

namespace quorvantel_sql_kernel::client::retry {

// `attempt` is the number of the attempt that just failed, counted from 1.
Duration calculate_backoff(const RetryConfig& config, std::uint32_t attempt, std::optional<std::string_view> retry_after);

// The delay a Retry-After value asks for, in whole seconds: delta-seconds (optional "+", digits,
// fits 64 bits) or an RFC 2822 date (seconds until then, truncated; 0 when not in the future).
// None for anything else.
std::optional<std::uint64_t> parse_retry_after_seconds(std::string_view value,
                                                       std::chrono::system_clock::time_point now);

// An RFC 2822 date and time ("Sun, 06 Nov 1994 08:49:37 GMT", "6 Nov 94 08:49 +0100") as seconds
// since the Unix epoch.
std::optional<std::int64_t> parse_rfc2822(std::string_view text);

}  // namespace quorvantel_sql_kernel::client::retry
