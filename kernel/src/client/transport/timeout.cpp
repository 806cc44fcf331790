/*
 * Computes the monotonic deadline of a client time-out, and creates and recognises the error for
 * its expiry. Both error functions rely on SQLSTATE HYT00, so they must change together.
 */
#include "client/transport/timeout.h"

#include <limits>

namespace quorvantel_sql_kernel::statement::timeout {

using kernel_error::Error;
using kernel_error::ErrorKind;
using kernel_error::Result;

Result<std::optional<Clock::time_point>> deadline_from_timeout_at(ClientTimeout timeout, Clock::time_point start) {
  // Together these two limits are kMaxTimeoutMillis: 9223372036 s and 854 ms.
  constexpr std::uint64_t kMaxSeconds = 9223372036;
  constexpr std::uint32_t kMaxNanosAtMaxSeconds = 854000000;
  if (timeout.seconds == 0 && timeout.nanoseconds == 0) return std::optional<Clock::time_point>();
  // Has to come before the range check, which would reject this value as too large.
  if (timeout.seconds == std::numeric_limits<std::uint64_t>::max() && timeout.nanoseconds == 999'999'999) {
    return std::optional<Clock::time_point>();  // the largest duration: no limit
  }
  if (timeout.seconds > kMaxSeconds || (timeout.seconds == kMaxSeconds && timeout.nanoseconds > kMaxNanosAtMaxSeconds)) {
    return Error::invalid_argument().format("client query timeout exceeds the maximum of {} ms", kMaxTimeoutMillis);
  }
  // At the limit this gives 9223372036854000000, just under the signed 64-bit maximum of
  // 9223372036854775807.
  const std::int64_t nanos = static_cast<std::int64_t>(timeout.seconds) * 1'000'000'000 + timeout.nanoseconds;
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
  std::int64_t sum = 0;
  // A time-out within the limit can still overflow once the start is added: the largest one fails
  // with a clock reading of one second.
  if (__builtin_add_overflow(since_epoch, nanos, &sum)) {
    return Error::invalid_argument().context("client query timeout is out of range");
  }
  return std::optional<Clock::time_point>(
      Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(sum))));
}

Error client_query_timeout_error(const std::optional<std::string>& statement_id) {
  Error error = Error::timeout().context("Client query timeout expired").with_sql_state("HYT00").with_retryable(false);
  if (statement_id && !statement_id->empty()) error = std::move(error).with_query_id(*statement_id);
  return error;
}

bool is_client_query_timeout(const Error& error) {
  return error.kind == ErrorKind::Timeout && error.sql_state && *error.sql_state == "HYT00";
}

}  // namespace quorvantel_sql_kernel::statement::timeout
