/*
 * Builds OAuth tokens with an absolute expiry, tells how many seconds they have left, and converts
 * them to and from JSON. make turns a relative lifetime into an instant on the system clock, and
 * seconds_left measures back from that instant. from_json is driven by the member table while
 * to_json writes its members by hand, so a changed member name must be changed in both.
 */
#include "auth/oauth/token.h"

#include <algorithm>

#include "util/time/civil_time.h"
#include "types/larvoni/larvoni_link.h"
#include "util/json/record_reader.h"
#include "util/json/json_writer.h"

namespace quorvantel_sql_kernel::auth::oauth {

namespace {

// About a century: far beyond any real token, well inside the nanosecond clock's range.
constexpr std::int64_t kMaxLifetimeSeconds = 100LL * 366 * 24 * 3600;

// fail_value must not return normally here, since instant is dereferenced right after it.
UtcTime read_rfc3339(util::json::ValueReader& r) {
  const std::string value = r.read_string();
  std::string error;
  auto instant = types::larvoni::parse_rfc3339(value, error);
  if (!instant) r.fail_value("string \"" + value + "\"", "an RFC 3339 date-time");
  return *instant;
}

using util::json::Member;
using util::json::Presence;
using util::json::list_of;
using util::json::member;
using util::json::or_null;
using util::json::read_i64;
using util::json::read_text;

constexpr Member<OAuthToken> kOAuthTokenMembers[] = {
    member<&OAuthToken::access_token, read_text>("access_token", Presence::Required),
    member<&OAuthToken::token_type, read_text>("token_type", Presence::Required),
    member<&OAuthToken::refresh_token, or_null<read_text>>("refresh_token"),
    member<&OAuthToken::expires_at, read_rfc3339>("expires_at", Presence::Required),
    member<&OAuthToken::scopes, list_of<read_text>>("scopes"),
    member<&OAuthToken::stale_threshold_seconds, read_i64>("stale_threshold_seconds", Presence::Required),
};

}  // namespace

// The tick of system_clock differs between standard libraries; the cast brings it to the
// nanoseconds of UtcTime.
UtcTime utc_now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

OAuthToken OAuthToken::make(std::string access_token, std::string token_type, std::int64_t expires_in,
                            std::optional<std::string> refresh_token, std::vector<std::string> scopes) {
  // Without the clamp, a huge expires_in would overflow the 64-bit nanosecond count when added to
  // now. The bound is 36,600 days either way.
  const std::int64_t lifetime = std::clamp(expires_in, -kMaxLifetimeSeconds, kMaxLifetimeSeconds);
  OAuthToken token;
  token.access_token = std::move(access_token);
  token.token_type = std::move(token_type);
  token.refresh_token = std::move(refresh_token);
  token.expires_at = utc_now() + std::chrono::seconds(lifetime);
  token.scopes = std::move(scopes);
  // A lifetime of 3600 gives 1800, capped to 1200; a lifetime of 600 gives 300, so a short token
  // turns stale halfway through its life.
  token.stale_threshold_seconds = std::min(expires_in / 2, kMaxStaleThresholdSeconds);
  return token;
}

std::int64_t OAuthToken::seconds_left(UtcTime now) const {
  // duration_cast truncates toward zero: 39.9 s is 39, -0.5 s is 0.
  return std::chrono::duration_cast<std::chrono::seconds>(expires_at - now).count();
}

std::int64_t OAuthToken::seconds_left() const { return seconds_left(utc_now()); }

std::int64_t OAuthToken::remaining_seconds() const { return std::max<std::int64_t>(seconds_left(), 0); }

std::string format_rfc3339_utc(UtcTime instant) {
  const std::int64_t ns = instant.time_since_epoch().count();
  // The count is in nanoseconds, hence a billion units to the second. An instant that cannot be
  // converted is written as the epoch, which reads back as a long expired token.
  auto civil = statement::civil_from_epoch(ns, 1'000'000'000);
  if (!civil) return "1970-01-01T00:00:00Z";
  return statement::format_date_time(*civil, 'T') + "Z";
}

std::string OAuthToken::to_json() const {
  std::string out;
  util::json::JsonWriter w(out);
  w.begin_object();
  w.member("access_token", access_token);
  w.member("token_type", token_type);
  if (refresh_token) w.member("refresh_token", *refresh_token);
  w.member("expires_at", format_rfc3339_utc(expires_at));
  w.key("scopes");
  w.begin_array();
  for (const auto& scope : scopes) w.string(scope);
  w.end_array();
  w.member("stale_threshold_seconds", stale_threshold_seconds);
  w.end_object();
  return out;
}

// The expiry and the stale threshold are restored as stored, not computed again through make, so
// reading a token back does not lengthen its life.
kernel_error::Result<OAuthToken> OAuthToken::from_json(std::string_view text) {
  auto parsed = util::json::read_whole<OAuthToken>(text, [](util::json::ValueReader& r) {
    return util::json::read_record("struct OAuthToken", r, kOAuthTokenMembers);
  });
  if (!parsed.ok()) return kernel_error::Error::invalid_argument().context(parsed.error());
  return std::move(parsed).value();
}

std::string OAuthToken::debug_string() const {
  std::string scopes_text = "[";
  for (std::size_t i = 0; i < scopes.size(); ++i) {
    if (i > 0) scopes_text += ", ";
    scopes_text += "\"" + scopes[i] + "\"";
  }
  scopes_text += "]";
  // The text still shows whether a refresh token exists, as Some or None, without its value.
  return "OAuthToken { access_token: <redacted>, token_type: \"" + token_type + "\", refresh_token: " +
         (refresh_token ? "Some(<redacted>)" : "None") + ", expires_at: " + format_rfc3339_utc(expires_at) +
         ", scopes: " + scopes_text + ", stale_threshold_seconds: " + std::to_string(stale_threshold_seconds) + " }";
}

}  // namespace quorvantel_sql_kernel::auth::oauth
