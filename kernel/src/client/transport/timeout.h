#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::statement::timeout {

using Clock = std::chrono::steady_clock;

// The largest client query time-out in milliseconds: its nanoseconds still fit a signed 64-bit value.
inline constexpr std::int64_t kMaxTimeoutMillis = 9223372036854;

struct ClientTimeout {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  static ClientTimeout from_millis(std::uint64_t millis) {
    return ClientTimeout{millis / 1000, static_cast<std::uint32_t>(millis % 1000) * 1'000'000u};
  }
};

// The deadline `timeout` after `start`: none for a zero time-out (or the largest representable
// one); InvalidArgument above the maximum or when the instant cannot be represented.
kernel_error::Result<std::optional<Clock::time_point>> deadline_from_timeout_at(ClientTimeout timeout,
                                                                                Clock::time_point start);

// Timeout "Client query timeout expired" with SQLSTATE HYT00, not retryable, and the statement id
// as query id when one is given and not empty.
kernel_error::Error client_query_timeout_error(const std::optional<std::string>& statement_id);

// True for an expired client deadline: kind Timeout with SQLSTATE HYT00. The retryable flag is not
// looked at, because the transport's own deadline error is marked retryable while ours is not, and
// both must lead to the background clean-up.
bool is_client_query_timeout(const kernel_error::Error& error);

}  // namespace quorvantel_sql_kernel::statement::timeout
