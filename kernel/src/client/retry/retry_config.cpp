/*
 * Produces the retry settings for each request category by laying optional overrides over a base
 * config, and converts millisecond settings to the nanosecond durations those configs hold.
 */
#include "client/retry/retry_config.h"

namespace quorvantel_sql_kernel::client::retry {

Duration retry_duration(std::chrono::milliseconds ms) noexcept {
  // The limits are brought down to milliseconds because comparing ms with Duration::max() directly
  // would first convert ms to nanoseconds, the very overflow being tested for.
  constexpr auto kMaxMs = std::chrono::duration_cast<std::chrono::milliseconds>(Duration::max());
  constexpr auto kMinMs = std::chrono::duration_cast<std::chrono::milliseconds>(Duration::min());
  if (ms > kMaxMs) return Duration::max();
  if (ms < kMinMs) return Duration::min();
  return ms;
}

RetryConfig RetryConfigOverrides::apply(const RetryConfig& base) const {
  RetryConfig out;
  out.max_retries = max_retries.value_or(base.max_retries);
  out.min_wait = min_wait.value_or(base.min_wait);
  out.max_wait = max_wait.value_or(base.max_wait);
  out.overall_timeout = overall_timeout.value_or(base.overall_timeout);
  // The sets are not merged: an override, even an empty one, replaces the base set whole.
  out.retryable_statuses = retryable_statuses ? retryable_statuses : base.retryable_statuses;
  return out;
}

RetryTable build_retry_configs(const RetryConfig& base,
                               const std::map<RequestCategory, RetryConfigOverrides>& overrides) {
  RetryTable table;
  table.reserve(kRequestCategoryCount);
  for (RequestCategory category : kAllCategories) {
    auto it = overrides.find(category);
    table.emplace(category, it != overrides.end() ? it->second.apply(base) : base);
  }
  return table;
}

}  // namespace quorvantel_sql_kernel::client::retry
