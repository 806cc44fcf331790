#pragma once
// An issued OAuth access token with its absolute expiry and its "stale" threshold, and its JSON form
// (the plaintext of a token cache file).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::auth::oauth {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

UtcTime utc_now();

// A token counts as expired this long before its expiry instant.
inline constexpr std::int64_t kExpiryMarginSeconds = 40;
// The stale threshold is half the lifetime, at most this.
inline constexpr std::int64_t kMaxStaleThresholdSeconds = 1200;

struct OAuthToken {
  std::string access_token;  // secret
  std::string token_type;
  std::optional<std::string> refresh_token;  // secret
  UtcTime expires_at{};
  std::vector<std::string> scopes;
  std::int64_t stale_threshold_seconds = 0;

  // Expires `expires_in` seconds from now (clamped to a century either way, so that the instant stays
  // representable); stale threshold min(expires_in / 2, 1200).
  static OAuthToken make(std::string access_token, std::string token_type, std::int64_t expires_in,
                         std::optional<std::string> refresh_token, std::vector<std::string> scopes);

  // Whole seconds from `now` to the expiry, truncated toward zero.
  std::int64_t seconds_left(UtcTime now) const;
  std::int64_t seconds_left() const;
  // seconds_left, or 0 once negative.
  std::int64_t remaining_seconds() const;
  bool is_expired(UtcTime now) const { return seconds_left(now) < kExpiryMarginSeconds; }
  bool is_expired() const { return is_expired(utc_now()); }
  bool is_stale() const { return seconds_left() < stale_threshold_seconds; }

  // Compact JSON: access_token, token_type, refresh_token (left out when absent), expires_at
  // (RFC 3339 UTC, 0/3/6/9 fraction digits), scopes, stale_threshold_seconds.
  std::string to_json() const;
  // Members in any order, unknown ones skipped, duplicates refused; refresh_token may be absent or
  // null, scopes may be absent; expires_at with any UTC offset. The error is the reader's text.
  static kernel_error::Result<OAuthToken> from_json(std::string_view text);

  // Both token values "<redacted>".
  std::string debug_string() const;

  friend bool operator==(const OAuthToken&, const OAuthToken&) = default;
};

// "2024-01-02T03:04:05Z", "2024-01-02T03:04:05.500Z", ...
std::string format_rfc3339_utc(UtcTime instant);

}  // namespace quorvantel_sql_kernel::auth::oauth
