#include "feature_flags/flag_values.h"

namespace quorvantel_sql_kernel::feature_flags {

namespace {

using util::json::FieldTracker;
using util::json::TokenKind;
using util::json::ValueReader;

std::optional<std::string> read_optional_string(ValueReader& r) {
  if (r.take_null()) return std::nullopt;
  return r.read_string();
}

// One entry; gives (name, value) when both are present and the name is not empty.
std::optional<std::pair<std::string, std::string>> read_entry(ValueReader& r) {
  r.begin_object("struct FeatureFlagEntry");
  FieldTracker seen(r);
  std::optional<std::string> name;
  std::optional<std::string> value;
  while (auto key = r.next_key()) {
    if (*key == "name") {
      seen.mark(0, "name");
      name = read_optional_string(r);
    } else if (*key == "value") {
      seen.mark(1, "value");
      value = read_optional_string(r);
    } else {
      r.skip_value();
    }
  }
  if (!name || name->empty() || !value) return std::nullopt;
  return std::make_pair(std::move(*name), std::move(*value));
}

}  // namespace

std::optional<std::string_view> FeatureFlagValues::get(std::string_view name) const {
  auto it = map_->find(std::string(name));
  if (it == map_->end()) return std::nullopt;
  return std::string_view(it->second);
}

CachedFeatureFlags CachedFeatureFlags::make(FeatureFlagValues flags, std::chrono::seconds ttl) {
  const auto now = Clock::now();
  // Compared in whole seconds: a huge ttl must not overflow on its way to the clock's unit.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
  Clock::time_point expires = now;
  if (ttl < room) {
    expires = now + ttl;
  } else if (kDefaultFlagTtl < room) {
    expires = now + kDefaultFlagTtl;
  }
  return CachedFeatureFlags{std::move(flags), expires};
}

std::chrono::seconds response_ttl(std::optional<std::int64_t> ttl_seconds) {
  if (ttl_seconds && *ttl_seconds > 0) return std::chrono::seconds(*ttl_seconds);
  return kDefaultFlagTtl;
}

util::json::Parsed<FeatureFlagsResponse> decode_response(std::string_view body) {
  return util::json::read_whole<FeatureFlagsResponse>(body, [](ValueReader& r) {
    FeatureFlagsResponse response;
    std::map<std::string, std::string> flags;
    r.begin_object("struct FeatureFlagsResponse");
    FieldTracker seen(r);
    while (auto key = r.next_key()) {
      if (*key == "flags") {
        seen.mark(0, "flags");
        r.begin_array("a sequence");
        while (r.next_element()) {
          if (auto entry = read_entry(r)) flags[std::move(entry->first)] = std::move(entry->second);
        }
      } else if (*key == "ttl_seconds") {
        seen.mark(1, "ttl_seconds");
        if (!r.take_null()) response.ttl_seconds = r.read_i64();
      } else {
        r.skip_value();
      }
    }
    response.flags = FeatureFlagValues(std::move(flags));
    return response;
  });
}

}  // namespace quorvantel_sql_kernel::feature_flags
