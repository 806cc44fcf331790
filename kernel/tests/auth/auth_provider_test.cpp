/*
 * Tests how bearer tokens, auth settings and auth configurations are accepted, refused and
 * reported. The settings tests call parsing and validation directly, while the provider tests go
 * through a helper that blocks until the asynchronous factory has a result. Many expectations
 * compare whole messages, so rewording an error means changing them here too. Debug output is also
 * checked for leaked secrets.
 */
#include <gtest/gtest.h>

#include "auth/auth_failure.h"
#include "auth/auth_type.h"
#include "client/http/auth_provider.h"
#include "auth/build_auth_provider.h"
#include "auth/pat/personal_access_token.h"
#include "config/auth_config.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::auth {
namespace {

using kernel_error::Error;
using kernel_error::ErrorKind;

TEST(PersonalAccessTokenTest, BearerHeaderFromTheTokenAsGiven) {
  // A single space counts as a token and is not trimmed, hence two spaces in the expected header:
  // one after "Bearer" and one from the token itself.
  pat::PersonalAccessToken blank(" ");
  auto header = blank.get_auth_header();
  ASSERT_TRUE(header);
  EXPECT_EQ(*header, "Bearer  ");
  auto extra = blank.extra_headers();
  ASSERT_TRUE(extra);
  EXPECT_TRUE(extra->empty());

  pat::PersonalAccessToken secret("dapi-secret-value");
  EXPECT_EQ(secret.debug_string(), "PersonalAccessToken { token: <redacted> }");
  // Looks for a fragment of the token, so a partly masked value that still showed its start would
  // fail as well.
  EXPECT_EQ(secret.debug_string().find("dapi"), std::string::npos);
}

// Covers an error without context, where the message must end with no colon, and one with context,
// which follows after ": ". Kind, SQL state and the retry flag must come through unchanged.
TEST(CouldNotTest, RewritesOnlyTheMessage) {
  auto empty = could_not(Error::network_error(), "client credentials grant");
  EXPECT_EQ(empty.message, "could not client credentials grant");
  EXPECT_EQ(empty.kind, ErrorKind::NetworkError);
  EXPECT_TRUE(empty.retryable);

  auto full = could_not(Error::unauthenticated().context("bad secret").with_sql_state("28000"), "OAuth authorization");
  EXPECT_EQ(full.message, "could not OAuth authorization: bad secret");
  EXPECT_EQ(full.sql_state, "28000");
  EXPECT_FALSE(full.retryable);
}

TEST(AuthTypeTest, ExactNamesOnly) {
  EXPECT_EQ(*config::auth_type_try_from("oauth_m2m"), config::AuthType::OAuthM2M);
  // Other letter case, a space at either end and an empty text are all refused. The message quotes
  // the input untouched, so a stray space stays visible.
  for (const char* bad : {"OAuth_m2m", "oauth_M2M", " oauth_m2m", "oauth_m2m ", ""}) {
    auto r = config::auth_type_try_from(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, std::string("Invalid auth type: '") + bad +
                                     "'. Valid values: 'access_token', 'oauth_m2m', 'oauth_u2m'");
  }
}

// Each step fills in just the field that the previous message asked for, which pins the order of
// the checks: auth type first, then the token or the client id, then the client secret.
TEST(AuthSettingsTest, ValidateChecksPresenceInOrder) {
  config::AuthConfig settings;
  EXPECT_EQ(settings.validate().error().message,
            "quorvantel.auth.type is required. Valid values: 'access_token', 'oauth_m2m', 'oauth_u2m'");
  settings.auth_type = config::AuthType::AccessToken;
  EXPECT_EQ(settings.validate().error().message, "quorvantel.access_token is required when auth type is 'access_token'");
  // Validation asks only whether a value is set, so an empty string passes here. An empty token is
  // refused later, when the provider is built.
  settings.access_token = "";
  EXPECT_TRUE(settings.validate());
  settings.auth_type = config::AuthType::OAuthM2M;
  EXPECT_EQ(settings.validate().error().message, "quorvantel.auth.client_id is required when auth type is 'oauth_m2m'");
  settings.client_id = "";
  EXPECT_EQ(settings.validate().error().message, "quorvantel.auth.client_secret is required when auth type is 'oauth_m2m'");
  settings.client_secret = "";
  EXPECT_EQ(*settings.validate(), config::AuthType::OAuthM2M);
  // Starts over from blank settings to show that oauth_u2m passes with no credentials set.
  settings = {};
  settings.auth_type = config::AuthType::OAuthU2M;
  EXPECT_TRUE(settings.validate());
}

// Wraps the chosen variant in an AuthConfig and waits for the factory's result, with an example
// host and a null last argument shared by every test that uses it.
kernel_error::Result<SharedAuthProvider> build(::quorvantel_sql_kernel::config::AuthConfig::Variant choice) {
  ::quorvantel_sql_kernel::config::AuthConfig auth(std::move(choice));
  return util::runtime::block_on_current(session::build_auth_provider("https://host.example", auth, nullptr));
}

TEST(BuildAuthProviderTest, PersonalAccessToken) {
  namespace cfg = ::quorvantel_sql_kernel::config;
  auto provider = build(cfg::AuthPat{" ", std::nullopt});
  ASSERT_TRUE(provider);
  EXPECT_EQ(*(*provider)->get_auth_header(), "Bearer  ");

  // The counterpart of the case above: one space is accepted as a token, no characters at all is
  // an error that a retry cannot cure.
  auto empty = build(cfg::AuthPat{"", std::nullopt});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, ErrorKind::InvalidArgument);
  EXPECT_FALSE(empty.error().retryable);
  EXPECT_EQ(empty.error().message, "AuthConfig::Pat token must not be empty");
}

// Each row must fail as a non-retryable InvalidArgument with its own message. The first three
// leave one required field empty (client id, client secret, key file); the last two pick methods
// that the factory refuses as reserved.
TEST(BuildAuthProviderTest, EmptyCredentialsAndReservedMethodsAreRefused) {
  namespace cfg = ::quorvantel_sql_kernel::config;
  struct Case {
    cfg::AuthConfig::Variant choice;
    std::string message;
  };
  const Case cases[] = {
      {cfg::AuthOAuthM2M{"", "secret", {}, {}, {}}, "AuthConfig::OAuthM2M requires non-empty client_id and client_secret"},
      {cfg::AuthAzureServicePrincipal{"id", "", {}, {}, {}},
       "AuthConfig::AzureServicePrincipal requires non-empty azure_client_id and azure_client_secret"},
      {cfg::AuthOAuthM2MPrivateKey{"id", "", "kid", {}, {}, {}, {}},
       "AuthConfig::OAuthM2MPrivateKey requires non-empty client_id, jwt_key_file, and jwt_kid"},
      {cfg::AuthOAuthFederation{"t", "type", "aud"}, "AuthConfig::OAuthFederation is reserved for v0.1; not yet wired"},
      {cfg::AuthExternal{}, "AuthConfig::External is reserved; v0 wires PAT + OAuthM2M + OAuthU2M only"},
  };
  for (const auto& c : cases) {
    auto r = build(c.choice);
    // The expected message is streamed out to tell which row failed.
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidArgument);
    EXPECT_FALSE(r.error().retryable);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(BuildAuthProviderTest, ClientCredentialsWithATokenEndpointBuildWithoutTheNetwork) {
  namespace cfg = ::quorvantel_sql_kernel::config;
  // Only the id, the secret and the token endpoint are given. The debug text must show that
  // endpoint unchanged and the scope "all-apis", which was not configured, so it has to come from
  // a default.
  auto provider = build(cfg::AuthOAuthM2M{"id", "very-secret", {}, std::string("https://idp.example/token"), {}});
  ASSERT_TRUE(provider) << provider.error().message;
  const std::string debug = (*provider)->debug_string();
  EXPECT_NE(debug.find("auth_endpoint: \"https://idp.example/token\""), std::string::npos) << debug;
  EXPECT_NE(debug.find("scopes: [\"all-apis\"]"), std::string::npos) << debug;
  EXPECT_EQ(debug.find("very-secret"), std::string::npos);
}

TEST(BuildAuthProviderTest, KeyErrorsComeBeforeAnyRequest) {
  namespace cfg = ::quorvantel_sql_kernel::config;
  // The key path is meant not to exist, so the build has to fail on the key itself.
  auto r = build(cfg::AuthOAuthM2MPrivateKey{"id", "/nonexistent/key.pem", "kid", {}, {}, {}, {}});
  ASSERT_FALSE(r);
  // rfind from position 0 can match only at the very start, which makes this a prefix test; the
  // rest of the message is left open.
  EXPECT_EQ(r.error().message.rfind("Failed to parse private key: ", 0), 0u) << r.error().message;
}

}  // namespace
}  // namespace quorvantel_sql_kernel::auth
