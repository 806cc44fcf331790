/*
 * Decodes the flag response and works out how long its flags stay fresh. Member tables tell the
 * JSON reader how to fill each record: decode_response reads the outer object, whose "flags"
 * member runs read_flags over the list. The ttl then goes through response_ttl, which replaces a
 * missing or unusable value, and CachedFeatureFlags::make turns it into an expiry time.
 */
#include "feature_flags/flag_values.h"

#include "util/json/record_reader.h"

namespace quorvantel_sql_kernel::feature_flags {

namespace {

using util::json::Member;
using util::json::member;
using util::json::or_null;
using util::json::read_i64;
using util::json::read_text;
using util::json::ValueReader;

struct FlagEntry {
  std::optional<std::string> name;
  std::optional<std::string> value;
};

constexpr Member<FlagEntry> kFlagEntryMembers[] = {
    member<&FlagEntry::name, or_null<read_text>>("name"),
    member<&FlagEntry::value, or_null<read_text>>("value"),
};

// Entries without a name, with an empty one or without a value are left out; a repeated name: the
// later wins.
FeatureFlagValues read_flags(ValueReader& r) {
  std::map<std::string, std::string> flags;
  r.begin_array("a sequence");
  while (r.next_element()) {
    FlagEntry entry = util::json::read_record("struct FeatureFlagEntry", r, kFlagEntryMembers);
    if (entry.name && !entry.name->empty() && entry.value) flags[std::move(*entry.name)] = std::move(*entry.value);
  }
  return FeatureFlagValues(std::move(flags));
}

constexpr Member<FeatureFlagsResponse> kResponseMembers[] = {
    member<&FeatureFlagsResponse::flags, read_flags>("flags"),
    member<&FeatureFlagsResponse::ttl_seconds, or_null<read_i64>>("ttl_seconds"),
};

}  // namespace

// The returned view points into the shared map, so it is valid only while some FeatureFlagValues
// holding that map is alive.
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
  // `room` is rounded down to whole seconds, so a ttl below it cannot pass the clock's maximum. A
  // ttl of 60 gives now + 60 s; one near the 64-bit limit fails the test and falls to the next
  // branch.
  if (ttl < room) {
    expires = now + ttl;
  } else if (kDefaultFlagTtl < room) {
    expires = now + kDefaultFlagTtl;
  }
  return CachedFeatureFlags{std::move(flags), expires};
}

std::chrono::seconds response_ttl(std::optional<std::int64_t> ttl_seconds) {
  // So 60 gives 60 s, while 0 and -5 give 900 s.
  if (ttl_seconds && *ttl_seconds > 0) return std::chrono::seconds(*ttl_seconds);
  return kDefaultFlagTtl;
}

util::json::Parsed<FeatureFlagsResponse> decode_response(std::string_view body) {
  return util::json::read_whole<FeatureFlagsResponse>(body, [](ValueReader& r) {
    return util::json::read_record("struct FeatureFlagsResponse", r, kResponseMembers);
  });
}

}  // namespace quorvantel_sql_kernel::feature_flags
