/*
 * Resolves an auth slot, with optional endpoint and scope overrides, into a concrete auth config
 * and checks the result, the error text for a missing credential, and what the debug strings of
 * auth, TLS and proxy settings reveal. The resolution tests go through two helpers, one for slots
 * that must resolve and one for slots that must fail, and both hand resolve_auth_config the same
 * file-level cache config. The passphrase test builds its own cache config and calls its resolve
 * directly.
 */
#include "config/auth_config.h"

#include <gtest/gtest.h>

namespace cfg = quorvantel_sql_kernel::config;

namespace {
// The absent value for optional arguments: resolve_error passes it for the endpoint, the scopes
// and the fourth argument, resolve_ok for the fourth alone.
std::optional<std::string> none;
cfg::TokenCacheConfig cache;

cfg::AuthConfig resolve_ok(const cfg::AuthSlot& slot, std::optional<std::string> endpoint = std::nullopt,
                           std::optional<std::string> scopes = std::nullopt) {
  auto r = cfg::resolve_auth_config(slot, endpoint, scopes, none, cache);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
  return std::move(r).value();
}
// ASSERT macros return without a value and so cannot be used in a helper that returns one. On an
// unexpected success this returns "", which then fails the caller's comparison with the message
// too.
std::string resolve_error(const cfg::AuthSlot& slot) {
  auto r = cfg::resolve_auth_config(slot, none, none, none, cache);
  EXPECT_FALSE(r.has_value());
  return r ? "" : r.error().message;
}
}  // namespace

// With several fields empty, the error names the first one: two empty M2M fields report client_id,
// and client_secret is reported once the id is filled in.
TEST(AuthResolve, ConstructorMessagesFirstFailureOnly) {
  EXPECT_EQ(resolve_error(cfg::PatChoice{""}), "PAT auth requires a non-empty access token");
  EXPECT_EQ(resolve_error(cfg::M2mChoice{"", ""}), "OAuth M2M auth requires a non-empty client_id");
  EXPECT_EQ(resolve_error(cfg::M2mChoice{"id", ""}), "OAuth M2M auth requires a non-empty client_secret");
  EXPECT_EQ(resolve_error(cfg::M2mJwtChoice{"id", "", ""}), "OAuth M2M private-key auth requires a non-empty jwt_key_file");
  EXPECT_EQ(resolve_error(cfg::M2mJwtChoice{"id", "f", ""}), "OAuth M2M private-key auth requires a non-empty jwt_kid");
  EXPECT_EQ(resolve_error(cfg::AzureSpChoice{"", ""}), "Azure SP auth requires a non-empty azure_client_id");
  EXPECT_EQ(resolve_error(cfg::AzureSpChoice{"c", ""}), "Azure SP auth requires a non-empty azure_client_secret");
  EXPECT_EQ(resolve_error(std::monostate{}),
            "session config requires auth (set_auth_pat, set_auth_m2m, set_auth_m2m_jwt, or set_auth_u2m)");
}

TEST(AuthResolve, ScopeAndEndpointOverrides) {
  EXPECT_EQ(cfg::parse_scopes(" sql , , offline_access "), (std::vector<std::string>{"sql", "offline_access"}));
  // Nothing but separators gives an absent list, not an empty one, which is why " , " below does
  // not override the slot's scopes.
  EXPECT_EQ(cfg::parse_scopes(" , "), std::nullopt);

  cfg::M2mJwtChoice jwt{"id", "key.pem", "kid"};
  jwt.scopes.emplace("own");
  jwt.token_url = "https://own/token";
  // An empty endpoint and a blank scope list count as not given, so the slot's own values stay.
  auto resolved = resolve_ok(jwt, std::string(""), std::string(" , "));
  const auto* pk = resolved.get_if<cfg::AuthOAuthM2MPrivateKey>();
  ASSERT_TRUE(pk);
  EXPECT_EQ(pk->scopes, (std::vector<std::string>{"own"}));
  EXPECT_EQ(pk->token_url, "https://own/token");
  auto overridden = resolve_ok(jwt, std::string("https://opt/token"), std::string("a,b"));
  pk = overridden.get_if<cfg::AuthOAuthM2MPrivateKey>();
  EXPECT_EQ(pk->scopes, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(pk->token_url, "https://opt/token");

  // One port becomes a list of one; with no port the list is absent rather than empty.
  auto u2m = resolve_ok(cfg::U2mChoice{std::nullopt, std::nullopt, std::uint16_t{8040}});
  EXPECT_EQ(u2m.get_if<cfg::AuthOAuthU2M>()->redirect_ports, (std::vector<std::uint16_t>{8040}));
  auto u2m_no_port = resolve_ok(cfg::U2mChoice{});
  EXPECT_EQ(u2m_no_port.get_if<cfg::AuthOAuthU2M>()->redirect_ports, std::nullopt);

  auto azure = resolve_ok(cfg::AzureSpChoice{"c", "s", std::string(""), std::nullopt});
  EXPECT_EQ(azure.get_if<cfg::AuthAzureServicePrincipal>()->azure_tenant_id, std::nullopt);
}

TEST(AuthDebugForm, NeverShowsSecrets) {
  auto pat = resolve_ok(cfg::PatChoice{"dapi-secret"});
  EXPECT_EQ(pat.debug_string(), "Pat { token: <redacted>, identity_federation_client_id: None }");
  auto m2m = resolve_ok(cfg::M2mChoice{"id", "very-secret"});
  EXPECT_EQ(m2m.debug_string().find("very-secret"), std::string::npos);
  // No passphrase is given here, yet the debug form prints it as redacted, so the text does not
  // tell whether one was set.
  auto pk = resolve_ok(cfg::M2mJwtChoice{"id", "k.pem", "kid"});
  EXPECT_NE(pk.debug_string().find("jwt_passphrase: <redacted>"), std::string::npos);
  EXPECT_EQ(cfg::AuthConfig(cfg::AuthExternal{}).debug_string(), "External(<token provider>)");
}

TEST(TokenCache, PassphraseResolution) {
  auto fallback = [] { return std::optional<std::string>("default"); };
  cfg::TokenCacheConfig c;
  EXPECT_EQ(c.resolve(fallback), "default");
  c.passphrase = " \t ";
  EXPECT_EQ(c.resolve(fallback), "default");
  // Blank text falls back to the default, but a passphrase with other characters keeps its outer
  // spaces.
  c.passphrase = " pw ";
  EXPECT_EQ(c.resolve(fallback), " pw ");
  // Disabling wins over both the stored passphrase and the fallback.
  c.enabled = false;
  EXPECT_EQ(c.resolve(fallback), std::nullopt);
}

TEST(SettingsDebugForm, RedactsKeysProxyUrlAndPassword) {
  cfg::TlsConfig tls;
  tls.custom_ca_cert = std::vector<std::uint8_t>(5, 'x');
  tls.client_key_pem = std::vector<std::uint8_t>{'k'};
  EXPECT_EQ(tls.debug_string(),
            "TlsConfig { custom_ca_cert: <5 bytes>, accept_self_signed: false, skip_hostname_verification: false, "
            "client_cert_pem: None, client_key_pem: <redacted> }");
  // The URL can itself carry a password, as here, so it is reduced to a marker; the username stays
  // readable.
  cfg::ProxyConfig proxy{"http://user:pw@proxy", "user", "pw", std::nullopt};
  EXPECT_EQ(proxy.debug_string(),
            "ProxyConfig { url: <set>, username: \"user\", password: <redacted>, bypass_hosts: None }");
}
