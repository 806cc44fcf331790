// Feature-flag pieces that need no network: the client identity, the canonical host and the request
// URL, decoding of the service's answer, time-to-live, and typed lookups of the cached flags.

#include <gtest/gtest.h>

#include "feature_flags/client_identity.h"
#include "feature_flags/flag_url.h"
#include "feature_flags/flag_values.h"
#include "feature_flags/resolver.h"
#include "client/http/http_client.h"
#include "client/retry/retry_config.h"

namespace ff = quorvantel_sql_kernel::feature_flags;
namespace qk_json = quorvantel_sql_kernel::util::json;
using namespace std::chrono_literals;

// An identity needs a known name and a version with something left after trimming: " 2.0.1 "
// becomes "2.0.1", while three blanks leave nothing and give no identity.
TEST(FeatureFlags, ClientIdentityFromTheDriversDescription) {
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> expected_version;  // none: no identity
  };
  const Case cases[] = {
      {"Quorvantel ODBC Driver", "1.5.0", "1.5.0"},
      {" \t Quorvantel ODBC Driver\u00a0", " 2.0.1 ", "2.0.1"},  // white space (also Unicode) around both
      {"quorvantel odbc driver", "1.5.0", std::nullopt},         // the name matches exactly or not at all
      {"Some Other Driver", "1.5.0", std::nullopt},
      {std::nullopt, "1.5.0", std::nullopt},
      {"Quorvantel ODBC Driver", "   ", std::nullopt},
      {"Quorvantel ODBC Driver", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    quorvantel_sql_kernel::config::DriverSystemConfiguration system;
    system.driver_name = c.name;
    system.driver_version = c.version;
    const auto identity = ff::ClientIdentity::from_driver_system_configuration(system);
    // Presence is compared first and ends the test on a mismatch, so expected_version is
    // dereferenced below only when it holds a value.
    ASSERT_EQ(identity.has_value(), c.expected_version.has_value()) << c.name.value_or("<none>");
    if (identity) {
      EXPECT_EQ(identity->version, *c.expected_version);
      EXPECT_EQ(ff::display_text(identity->client_type), "ODBC");
    }
  }
}

TEST(FeatureFlags, CanonicalHostAndRequestUrl) {
  // Path, query, fragment and the scheme's own default port are dropped, so different spellings of
  // one host end up equal. The port is judged by the scheme: 443 goes with https and 80 with http,
  // but 8080 stays.
  const std::pair<const char*, const char*> hosts[] = {
      {"https://Workspace.Example.COM:443/some/path?q=1#f", "https://workspace.example.com"},
      {"HTTPS://workspace.example.com/", "https://workspace.example.com"},  // one scheme, lower case
      {"workspace.example.com", "https://workspace.example.com"},           // https:// in front
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://h:80", "http://h"},
      {"not a url at all", "not a url at all"},  // unchanged
  };
  for (const auto& [host, expected] : hosts) EXPECT_EQ(ff::canonical_host(host), expected) << host;

  ff::ClientIdentity identity{"1.5.0", ff::ClientType::Odbc};
  // The URL starts from the canonical host, so the path and query given with the host do not end
  // up in it.
  EXPECT_EQ(*ff::feature_flags_url("HTTPS://W.example/x?y", identity),
            "https://w.example/api/2.0/connector-service/feature-flags/ODBC/1.5.0");
  EXPECT_EQ(*ff::feature_flags_url("w.example:8443", identity),
            "https://w.example:8443/api/2.0/connector-service/feature-flags/ODBC/1.5.0");
  // The version has to stay a single path segment. Its slash becomes %2f and its blank %20, or the
  // slash would split it in two; dots next to other characters are left alone.
  identity.version = "1/2 ..";
  EXPECT_EQ(*ff::feature_flags_url("https://w.example", identity),
            "https://w.example/api/2.0/connector-service/feature-flags/ODBC/1%2f2%20..");
  // A segment of just two dots means "one level up" in a URL path and would remove the ODBC
  // segment before it. In this case the dots are escaped too.
  identity.version = "..";
  EXPECT_EQ(*ff::feature_flags_url("https://w.example", identity),
            "https://w.example/api/2.0/connector-service/feature-flags/ODBC/%2e%2e");
  // canonical_host passes an unparsable host through unchanged, but building a URL from one is an
  // error. It is not retryable, since the same host would fail again.
  auto bad = ff::feature_flags_url("https://exa mple.com", identity);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, quorvantel_sql_kernel::kernel_error::ErrorKind::InvalidArgument);
  EXPECT_TRUE(bad.error().message.starts_with("invalid workspace host for feature-flag request: ")) << bad.error().message;
  EXPECT_FALSE(bad.error().retryable);
}

// Decoding forgives missing parts but not wrong types. An entry without a usable name or value is
// skipped, whereas a value of the wrong JSON type, a repeated member or cut-off text rejects the
// whole answer.
TEST(FeatureFlags, DecodingTheServicesAnswer) {
  struct Case {
    const char* body;
    bool ok;
    std::map<std::string, std::string> flags;
    std::optional<std::int64_t> ttl;
  };
  // In the first case, six entries shrink to one flag. The second "a" replaces the first, so its
  // value is "2"; the empty name, the missing value, the missing name and the null value are
  // skipped, and the unknown members "extra" and "other" are ignored.
  const Case cases[] = {
      {R"({"flags":[{"name":"a","value":"1"},{"name":"a","value":"2"},{"name":"","value":"x"},{"name":"b"},)"
       R"({"value":"y"},{"name":"c","value":null,"extra":[1]}],"ttl_seconds":30,"other":{}})",
       true, {{"a", "2"}}, 30},
      {R"({})", true, {}, std::nullopt},                     // no flags: an empty set
      {R"({"flags":[],"ttl_seconds":null})", true, {}, std::nullopt},
      {R"({"flags":null})", false, {}, std::nullopt},
      {R"({"flags":{}})", false, {}, std::nullopt},
      {R"({"flags":[{"name":"a","value":true}]})", false, {}, std::nullopt},  // a bare boolean
      {R"({"flags":[{"name":"a","value":1}]})", false, {}, std::nullopt},
      {R"({"flags":[],"flags":[]})", false, {}, std::nullopt},                // a member given twice
      {R"({"ttl_seconds":"5"})", false, {}, std::nullopt},
      {R"({"flags":[])", false, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto decoded = ff::decode_response(c.body);
    ASSERT_EQ(decoded.ok(), c.ok) << c.body << " " << decoded.error();
    if (!c.ok) continue;
    // The size is compared as well as each expected flag, because the loop alone would not notice
    // an extra flag that should have been skipped.
    EXPECT_EQ(decoded.value().flags.size(), c.flags.size()) << c.body;
    for (const auto& [name, value] : c.flags) EXPECT_EQ(decoded.value().flags.get(name), value) << c.body;
    EXPECT_EQ(decoded.value().ttl_seconds, c.ttl) << c.body;
  }
}

// A missing, zero or negative number of seconds counts as not given and becomes 900 seconds; 1 is
// the smallest value taken as it is. This applies to response_ttl only: CachedFeatureFlags::make
// accepts 0s, which makes an entry that is stale from the start.
TEST(FeatureFlags, TimeToLive) {
  EXPECT_EQ(ff::response_ttl(std::nullopt), 900s);
  EXPECT_EQ(ff::response_ttl(0), 900s);
  EXPECT_EQ(ff::response_ttl(-5), 900s);
  EXPECT_EQ(ff::response_ttl(1), 1s);
  EXPECT_TRUE(ff::CachedFeatureFlags::make({}, 60s).is_fresh());
  EXPECT_FALSE(ff::CachedFeatureFlags::make({}, 0s).is_fresh());  // fresh only strictly before expiry
  // A ttl the clock cannot hold falls back to 900 seconds.
  const auto huge = ff::CachedFeatureFlags::make({}, std::chrono::seconds(std::numeric_limits<std::int64_t>::max()));
  EXPECT_TRUE(huge.is_fresh());
  // The clock is read again after the entry was made, so the time left is at most 900 seconds and
  // usually a little less. An exact comparison would fail.
  EXPECT_LE(huge.expires_at - std::chrono::steady_clock::now(), 900s);
}

TEST(FeatureFlags, TypedLookupsReadTheCachedEntryFreshOrStale) {
  namespace http = quorvantel_sql_kernel::client::http;
  namespace retry = quorvantel_sql_kernel::client::retry;
  // The resolver needs a client to be created, but the lookups below read only the cache and send
  // nothing.
  auto client = http::QuorvantelHttpClient::create(http::HttpClientConfig{}, retry::build_retry_configs(retry::RetryConfig{}, {}));
  ASSERT_TRUE(client.has_value());
  auto cache = std::make_shared<ff::FeatureFlagCache>();
  // The resolver is given the host with a trailing slash, while the entry below is stored without
  // it. The lookups find the entry only because the resolver reduces its host to the canonical
  // form for the key. Sharing the cache lets the test put the entry in directly.
  auto resolver = ff::FeatureFlagResolver::create("https://ws.example/", *client, ff::ClientIdentity{"1.0.0"}, cache);
  EXPECT_EQ(resolver->get_bool("on"), std::nullopt);  // no entry yet

  // A stale entry (no time to live left) still answers.
  cache->insert(ff::WorkspaceKey{ff::WorkspaceKey::Kind::Host, "https://ws.example"},
                ff::CachedFeatureFlags::make(ff::FeatureFlagValues({{"on", " true\n"},
                                                                    {"off", "false"},
                                                                    {"quoted", "\"true\""},
                                                                    {"number", "1"},
                                                                    {"upper", "TRUE"},
                                                                    {"limit", "42"}}),
                                             0s));
  // Each flag value is a string whose text is read as JSON. White space around true is therefore
  // allowed, but "true" in quotes is a JSON string, 1 is a number and TRUE is not JSON at all. All
  // three give no value, just like an absent flag, so a caller cannot tell a malformed flag from a
  // missing one.
  const std::pair<const char*, std::optional<bool>> booleans[] = {
      {"on", true}, {"off", false}, {"quoted", std::nullopt}, {"number", std::nullopt},
      {"upper", std::nullopt}, {"absent", std::nullopt},
  };
  for (const auto& [name, expected] : booleans) EXPECT_EQ(resolver->get_bool(name), expected) << name;

  constexpr ff::FlagJsonType<std::int64_t> integer{"integer", [](qk_json::ValueReader& r) { return r.read_i64(); }};
  EXPECT_EQ(resolver->get_typed("limit", integer), 42);
  // The cached text is a boolean, so the integer reader refuses it. A type mismatch gives no value
  // and is not converted to 1.
  EXPECT_EQ(resolver->get_typed("on", integer), std::nullopt);
}
