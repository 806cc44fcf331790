/*
 * Checks how session settings are turned into the values that the client works with: the HTTP
 * configuration, the retry table, result options, the mTLS check and the U2M defaults. The tests
 * build a plain settings object, change the few members that matter, pass it to one derivation
 * function and compare the outcome. They need no session and no emulator.
 */
#include "session/settings_derivation.h"
#include "auth/build_auth_provider.h"

#include <gtest/gtest.h>

namespace cfg = quorvantel_sql_kernel::config;
namespace ss = quorvantel_sql_kernel::session;
using quorvantel_sql_kernel::client::retry::RequestCategory;

namespace {

// Returns a fresh object by value, so a test can change it without touching the others. Only auth
// and target carry real values; the members set to {} keep their own defaults, which the tests
// below depend on.
ss::SessionSettings settings_for(std::string base_url = "https://h.example") {
  // Every member named: -Wextra asks for those left at their defaults too.
  return ss::SessionSettings{.auth = cfg::AuthConfig(cfg::AuthPat{"t", std::nullopt}),
                             .target = cfg::ConnectionTarget{std::move(base_url), "wh", std::nullopt},
                             .http = {},
                             .tls = {},
                             .proxy = {},
                             .logging = {},
                             .defaults = {},
                             .driver_system_configuration = {},
                             .telemetry = {},
                             .client_result = {},
                             .session_conf = {},
                             .enable_geospatial_support = {}};
}

}  // namespace

TEST(HttpClientConfig, DefaultsAndCopies) {
  auto settings = settings_for();
  settings.proxy = cfg::ProxyConfig{"http://proxy", "u", std::nullopt, "localhost"};
  // The organisation id comes in as a separate argument, not from the settings.
  const auto config = ss::build_http_client_config(settings, std::string("42"));
  EXPECT_EQ(config.user_agent, "QuorvantelSQLKernel/1.5.0");
  EXPECT_EQ(config.request_timeout, std::chrono::seconds(120));
  EXPECT_EQ(config.connect_timeout, std::chrono::seconds(30));
  EXPECT_EQ(config.max_idle_per_host, 100u);
  EXPECT_EQ(config.org_id, "42");
  EXPECT_EQ(config.workspace_host, "h.example");
  EXPECT_EQ(config.proxy.url, "http://proxy");
  EXPECT_EQ(config.proxy.bypass_hosts, "localhost");
  // An absent proxy password stays absent and does not turn into an empty one.
  EXPECT_FALSE(config.proxy.password);
}

TEST(RetryTable, BaseAndCategoryOverrides) {
  auto settings = settings_for();
  auto table = ss::build_retry_configs_for_session(settings);
  // Rest shows the base values; the Auth, ResultDownload and Telemetry rows below depart from
  // them.
  EXPECT_EQ(table.at(RequestCategory::Rest).max_retries, 5u);
  EXPECT_EQ(table.at(RequestCategory::Rest).min_wait, std::chrono::seconds(1));
  EXPECT_EQ(table.at(RequestCategory::Rest).max_wait, std::chrono::seconds(60));
  EXPECT_EQ(table.at(RequestCategory::Rest).overall_timeout, std::chrono::seconds(900));
  EXPECT_EQ(table.at(RequestCategory::Auth).max_retries, 3u);
  EXPECT_EQ(table.at(RequestCategory::Auth).overall_timeout, std::chrono::seconds(30));
  // No retries still leaves the first attempt.
  EXPECT_EQ(table.at(RequestCategory::ResultDownload).max_retries, 0u);
  EXPECT_EQ(table.at(RequestCategory::ResultDownload).overall_timeout, std::chrono::seconds(20));
  EXPECT_EQ(table.at(RequestCategory::Telemetry).max_retries, 3u);
  EXPECT_EQ(table.at(RequestCategory::Telemetry).min_wait, std::chrono::milliseconds(100));
  EXPECT_EQ(table.at(RequestCategory::Telemetry).overall_timeout, std::chrono::seconds(5));

  ss::HttpSettings http;
  // A minimum above the maximum: 5 s against 2 s. The table raises the maximum to 5 s, so that the
  // range is never inverted.
  http.retry_min_wait = std::chrono::seconds(5);
  http.retry_max_wait = std::chrono::seconds(2);
  settings.http = http;
  // An explicit 0 is honoured and not read as "unset", which would bring back the default of 3.
  settings.telemetry.max_retries = 0;
  table = ss::build_retry_configs_for_session(settings);
  EXPECT_EQ(table.at(RequestCategory::Rest).max_wait, std::chrono::seconds(5));
  EXPECT_EQ(table.at(RequestCategory::Telemetry).max_retries, 0u);

  // Millisecond settings beyond the nanosecond range saturate rather than wrap to a short wait.
  const auto most = std::chrono::milliseconds::max();
  // With 64-bit counts, the largest number of milliseconds times 1,000,000 no longer fits in
  // nanoseconds, so a plain conversion would overflow.
  http.retry_min_wait = most;
  http.retry_max_wait = most;
  http.retry_overall_timeout = most;
  settings.http = http;
  settings.telemetry.retry_delay = most;
  settings.telemetry.close_flush_timeout = most;
  table = ss::build_retry_configs_for_session(settings);
  using quorvantel_sql_kernel::client::retry::Duration;
  // The wait limits must saturate in all rows, whether they draw on the http or the telemetry
  // settings.
  for (const auto& [category, config] : table) {
    EXPECT_EQ(config.min_wait, Duration::max()) << static_cast<int>(category);
    EXPECT_EQ(config.max_wait, Duration::max()) << static_cast<int>(category);
  }
  EXPECT_EQ(table.at(RequestCategory::Rest).overall_timeout, Duration::max());
  EXPECT_EQ(table.at(RequestCategory::Telemetry).overall_timeout, Duration::max());
}

TEST(ClientResultOverrides, KnobsLeaveSessionConf) {
  auto settings = settings_for();
  // Knob names match in either letter case. "8" is taken over, while "0" is rejected and leaves
  // the default of 10. Both keys are removed from the map, even the rejected one, and only
  // ansi_mode stays as a real session setting.
  settings.session_conf = {{"LARVONI_MAX_CHUNKS_IN_MEMORY", "8"},
                           {"ansi_mode", "true"},
                           {"larvoni_link_prefetch_window", "0"}};
  ss::apply_client_result_overrides(settings);
  EXPECT_EQ(settings.client_result.larvoni_max_chunks_in_memory, 8u);
  EXPECT_EQ(settings.client_result.larvoni_link_prefetch_window, 10u);  // invalid value kept out
  EXPECT_EQ(settings.session_conf, (std::map<std::string, std::string>{{"ansi_mode", "true"}}));

  auto disabled = settings_for();
  // A false set in the typed option wins over the text "true", but the key is still removed.
  disabled.client_result.larvoni_enabled = false;
  disabled.session_conf = {{"larvoni_enabled", "true"}};
  ss::apply_client_result_overrides(disabled);
  EXPECT_FALSE(disabled.client_result.larvoni_enabled);
  EXPECT_TRUE(disabled.session_conf.empty());
}

TEST(MtlsScheme, OnlyHttpsWithBothPieces) {
  // An empty error means that the check has to pass.
  struct Case {
    std::string host;
    bool cert;
    bool key;
    std::optional<std::string> error;
  };
  const std::string prefix = "mTLS client identity requires an HTTPS endpoint; got scheme ";
  // The scheme is compared without regard to case. A host with no scheme and one with an empty
  // scheme both report <missing>. The last case passes over plain http because a certificate
  // without its key is not a complete identity.
  const Case cases[] = {
      {"HTTPS://h", true, true, std::nullopt},
      {"http://h", true, true, prefix + "'http'"},
      {"h", true, true, prefix + "'<missing>'"},
      {"://h", true, true, prefix + "'<missing>'"},
      {"http://h", true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto settings = settings_for(c.host);
    // One byte is enough, as the check looks at whether the pieces are present and not at what
    // they contain.
    if (c.cert) settings.tls.client_cert_pem = std::vector<std::uint8_t>{'c'};
    if (c.key) settings.tls.client_key_pem = std::vector<std::uint8_t>{'k'};
    auto checked = ss::validate_mtls_endpoint_scheme(settings);
    EXPECT_EQ(checked.has_value(), !c.error.has_value()) << c.host;
    // The error may be read only when the check failed; a wrong outcome has already been reported
    // above.
    if (c.error && !checked) {
      EXPECT_EQ(checked.error().message, *c.error);
    }
  }
}

TEST(U2mBundle, Defaults) {
  auto defaults = ss::resolve_u2m_bundle(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(defaults.client_id, "quorvantel-sql-connector");
  EXPECT_EQ(defaults.redirect_ports, (std::vector<std::uint16_t>{8030, 8031, 8032, 8033, 8034}));
  EXPECT_EQ(defaults.scopes, (std::vector<std::string>{"sql", "offline_access"}));
  // Given but empty is not the same as absent. The empty client id and scope list are kept, while
  // an empty port list falls back to the five defaults, as it would leave no port for the
  // redirect.
  auto given = ss::resolve_u2m_bundle(std::string(""), std::vector<std::uint16_t>{}, std::vector<std::string>{});
  EXPECT_EQ(given.client_id, "");
  EXPECT_EQ(given.redirect_ports.size(), 5u);
  EXPECT_TRUE(given.scopes.empty());
}
