#pragma once
// A workspace's feature flags as the connector service answers them, and the cache entry that keeps
// them until they turn stale.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/json/json_reader.h"

namespace quorvantel_sql_kernel::feature_flags {

// A read-only map from flag name to the flag's value text (itself JSON: "true" for a boolean flag),
// shared by the cache entry and its readers.
class FeatureFlagValues {
 public:
  FeatureFlagValues() : map_(std::make_shared<const std::map<std::string, std::string>>()) {}
  explicit FeatureFlagValues(std::map<std::string, std::string> map)
      : map_(std::make_shared<const std::map<std::string, std::string>>(std::move(map))) {}

  std::optional<std::string_view> get(std::string_view name) const;
  std::size_t size() const { return map_->size(); }

 private:
  std::shared_ptr<const std::map<std::string, std::string>> map_;
};

struct CachedFeatureFlags {
  using Clock = std::chrono::steady_clock;
  FeatureFlagValues flags;
  Clock::time_point expires_at;

  // expires_at = now + ttl (now + 900 s when that overflows, now when that does too).
  static CachedFeatureFlags make(FeatureFlagValues flags, std::chrono::seconds ttl);
  bool is_fresh() const { return Clock::now() < expires_at; }
};

inline constexpr std::chrono::seconds kDefaultFlagTtl{900};

// "ttl_seconds" seconds when given and above 0, else 900 seconds.
std::chrono::seconds response_ttl(std::optional<std::int64_t> ttl_seconds);

struct FeatureFlagsResponse {
  FeatureFlagValues flags;
  std::optional<std::int64_t> ttl_seconds;
};

// Decodes a response body: "flags" a list (absent: empty; null or another type fails) of entries
// whose "name" and "value" are strings, null or absent (entries without a name or value are
// skipped; a later name replaces an earlier one); "ttl_seconds" an integer or null. A member given
// twice fails; other members are ignored. The error text is the decoder's.
util::json::Parsed<FeatureFlagsResponse> decode_response(std::string_view body);

}  // namespace quorvantel_sql_kernel::feature_flags
