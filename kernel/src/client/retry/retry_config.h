#pragma once
// Retry settings per request category, and the table the HTTP client keeps of them.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "client/retry/request_type.h"

namespace quorvantel_sql_kernel::client::retry {

using Duration = std::chrono::nanoseconds;

// A duration of the settings (whole milliseconds) as a retry duration; beyond the range of the
// nanosecond count it saturates instead of wrapping to a short or negative wait.
Duration retry_duration(std::chrono::milliseconds ms) noexcept;

struct RetryConfig {
  // Unit of the exponential wait (min_wait * 2^attempt) and lower bound of every wait before jitter.
  Duration min_wait = std::chrono::seconds(1);
  // Upper bound of a wait before jitter; below min_wait it acts as min_wait.
  Duration max_wait = std::chrono::seconds(60);
  // Budget from the start of the first attempt; a retry whose wait would end after it is not made.
  Duration overall_timeout = std::chrono::seconds(900);
  // When present, replaces the built-in status rule (an empty set retries nothing).
  std::optional<std::set<std::uint16_t>> retryable_statuses;
  // Retries after the first attempt: at most max_retries + 1 sends.
  std::uint32_t max_retries = 5;

  bool operator==(const RetryConfig&) const = default;
};

struct RetryConfigOverrides {
  std::optional<std::uint32_t> max_retries;
  std::optional<Duration> min_wait;
  std::optional<Duration> max_wait;
  std::optional<Duration> overall_timeout;
  std::optional<std::set<std::uint16_t>> retryable_statuses;

  RetryConfig apply(const RetryConfig& base) const;
};

struct RequestCategoryHash {
  std::size_t operator()(RequestCategory c) const noexcept { return static_cast<std::size_t>(c); }
};

// Always holds all four categories once built; immutable afterwards.
using RetryTable = std::unordered_map<RequestCategory, RetryConfig, RequestCategoryHash>;

// One entry per category: the override applied to the base where there is one, else the base.
RetryTable build_retry_configs(const RetryConfig& base,
                               const std::map<RequestCategory, RetryConfigOverrides>& overrides);

}  // namespace quorvantel_sql_kernel::client::retry
