// Opening a session, in a fixed order: target and authentication first, then the HTTP client and
// its credentials, the REST transport with its reader factory, and only then the server session,
// the one step that creates server state.

#include <chrono>

#include "auth/build_auth_provider.h"
#include "auth/oauth/federation.h"
#include "client/http/http_client.h"
#include "client/sea/sea_rest_transport.h"
#include "feature_flags/resolver.h"
#include "logging/setup.h"
#include "reader/reader_factory.h"
#include "session/session.h"
#include "session/settings_derivation.h"
#include "session/timeout_cleanup.h"
#include "telemetry/connection_telemetry.h"
#include "telemetry/telemetry_runtime.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::session {

using kernel_error::Error;
using kernel_error::Result;

namespace {

// Values absent from the record leave the HttpSettings defaults in place: with no request_timeout
// the session keeps 120 s, with no max_connections it keeps 100.
HttpSettings http_settings_from(const config::SessionConfig& c) {
  HttpSettings http;
  http.custom_headers = c.custom_headers;
  if (c.request_timeout) http.request_timeout = *c.request_timeout;
  // The retry group is taken as a whole, so its two waits and max_retries replace the defaults
  // together. Only its overall_timeout is optional by itself; without one the default of 900 s
  // stays.
  if (c.retry) {
    http.retry_min_wait = c.retry->min_wait;
    http.retry_max_wait = c.retry->max_wait;
    http.max_retries = c.retry->max_retries;
    if (c.retry->overall_timeout) http.retry_overall_timeout = *c.retry->overall_timeout;
  }
  if (c.max_connections) http.max_connections = *c.max_connections;
  http.response_compression = c.sea_response_compression_enabled;
  return http;
}

// Joins fixed reader limits with the session's client result knobs. It has to run after
// apply_client_result_overrides, or knobs given through session_conf would not reach the reader.
reader::ReaderFactoryOptions reader_options(const SessionSettings& settings) {
  reader::ReaderFactoryOptions options;
  options.settings.retry_delay = std::chrono::milliseconds(1500);
  // The same 20 s that build_retry_configs_for_session gives the ResultDownload category as its
  // overall time-out; change the two together.
  options.settings.download_deadline = std::chrono::seconds(20);
  options.settings.chunk_wait_timeout = std::chrono::seconds(30);
  options.settings.link_prefetch_window = settings.client_result.larvoni_link_prefetch_window;
  options.settings.max_chunks_in_memory = settings.client_result.larvoni_max_chunks_in_memory;
  options.settings.slow_download_threshold_mbps = 0.1;
  options.settings.merge_target_rows = 0;
  // Counted by the reader's own settings; the HTTP client's retry table allows downloads no
  // retries.
  options.settings.max_attempts = 5;
  options.inline_max_chunks_in_memory = settings.client_result.inline_max_chunks_in_memory;
  options.larvoni_enabled = settings.client_result.larvoni_enabled;
  options.complex_types_as_json = settings.client_result.complex_types_as_json;
  options.intervals_as_string = settings.client_result.intervals_as_string;
  options.geospatial_enabled = settings.geospatial_enabled();
  return options;
}

// Decides only whether the configured federation client id is handed on. Session::open wraps the
// provider in federation in either case, so an authentication kind not listed here is federated
// without a client id.
bool federation_applies(const config::AuthConfig& auth) {
  const auto& v = auth.value();
  return std::holds_alternative<config::AuthPat>(v) || std::holds_alternative<config::AuthOAuthM2M>(v) ||
         std::holds_alternative<config::AuthOAuthU2M>(v) ||
         std::holds_alternative<config::AuthAzureServicePrincipal>(v);
}

}  // namespace

// Takes the settings by value because it edits them on the way and finally moves them into
// SessionInner. Each early return before create_session leaves no server session behind, so a new
// step that can fail belongs ahead of that call; after it, a failure would also have to delete the
// session.
Task<Session> Session::open(SessionSettings settings) {
  // 1. The runtime this open runs on; background work of the session starts there.
  util::runtime::Runtime* current = util::runtime::Runtime::current();
  // Checked before anything else, since the federation provider, the reader factory, the transport
  // and the session all receive this runtime.
  if (current == nullptr) {
    co_return Error::invalid_argument().format(
        "Session::open must be called from a {} runtime context: the calling thread is not a worker of a kernel "
        "runtime",
        util::runtime::kRuntimeName);
  }
  util::runtime::RuntimeHandle runtime = current->shared_from_this();

  // 2-4. mTLS scheme, logging, client result knobs found in session_conf.
  KERNEL_CO_TRY(validate_mtls_endpoint_scheme(settings));
  // An engaged LoggingSettings with neither a level nor a path does not touch logging. The result
  // is dropped on purpose: a log that cannot be set up does not fail the open.
  if (settings.logging && (settings.logging->level || settings.logging->log_file_path)) {
    (void)logging::init_logging(settings.logging->level, settings.logging->log_file_path);
  }
  // Has to come before client_result is read for the transport and the reader, and before
  // session_conf is sent: it takes the client-side knobs out of the map, so the server does not
  // receive them.
  apply_client_result_overrides(settings);

  // 5. The HTTP client, shared from here on.
  auto http_client = client::http::QuorvantelHttpClient::create(
      build_http_client_config(settings, settings.target.org_id), build_retry_configs_for_session(settings));
  // Reported as a retryable network error, with the cause kept only as text in the message.
  if (!http_client) {
    co_return Error::network_error()
        .context("Failed to construct HTTP client: " + http_client.error().to_string())
        .with_retryable(true);
  }
  std::shared_ptr<client::http::QuorvantelHttpClient> http = std::move(*http_client);
  // A reference into settings, which is moved into SessionInner further down. Do not read host
  // after that move.
  const std::string& host = settings.target.base_url;

  // 6-8. The authentication provider, wrapped in token federation whatever the flow, so that a
  // foreign-issuer JWT is exchanged for a workspace token.
  // Awaitables are named locals throughout: GCC 12 may destroy class temporaries inside a co_await
  // expression twice.
  auto building = build_auth_provider(host, settings.auth, http);
  auto provider = co_await std::move(building);
  if (!provider) co_return std::move(provider).error();
  std::optional<std::string> federation_client_id;
  // Stays empty for the other authentication kinds, and the federation provider is then built
  // without a client id.
  if (federation_applies(settings.auth)) federation_client_id = settings.auth.identity_federation_client_id();
  // The client holds this provider and the provider calls back into the client, so it gets only a
  // weak pointer; a shared one would form a cycle and neither would be freed. The inner provider
  // was built with the same client before any provider was set on it.
  http->set_auth_provider(std::make_shared<auth::oauth::federation::FederationProvider>(
      std::move(*provider), host, std::move(federation_client_id), std::weak_ptr(http), runtime));

  // 9. First credentials at once, before any request to the REST interface. Providers fetch them
  // synchronously (token requests, browser sign-in); on the blocking pool that wait stays
  // abandonable, so the open time-out bounds it too. An abandoned fetch ends on its own time-outs.
  auto first_credentials = [http]() -> Result<void> {
    // Only success matters here. The header values are dropped, and the first error ends the
    // fetch.
    KERNEL_TRY(http->auth_header());
    KERNEL_TRY(http->auth_extra_headers());
    return {};
  };
  // The lambda owns a share of the client, so a fetch that outlives an abandoned open still works
  // on a live object.
  auto fetching = util::runtime::run_blocking(std::move(first_credentials));
  KERNEL_CO_TRY(co_await std::move(fetching));

  // 10-12. Defaults, the REST transport and its reader factory.
  const SessionDefaults defaults = settings.defaults.value_or(SessionDefaults{});
  client::transport::TransportConfig transport_config;
  transport_config.poll_timeout = std::chrono::seconds(600);
  transport_config.poll_interval = std::chrono::milliseconds(500);
  // The same flag goes to the transport and, through reader_options, to the reader factory. Both
  // read it after the overrides, so they agree.
  transport_config.larvoni_enabled = settings.client_result.larvoni_enabled;
  auto transport =
      std::make_shared<client::sea::SeaRestTransport>(host, settings.target.warehouse_id, http, transport_config);
  // Transport and factory need each other. The transport is built first, the factory gets a weak
  // pointer to it, and the transport then receives the factory; a shared pointer in both
  // directions would keep the pair alive for good.
  auto factory = std::make_shared<reader::ResultReaderFactory>(
      runtime, reader_options(settings), std::weak_ptr<client::transport::Transport>(transport), http);
  transport->set_reader_factory(factory, runtime);

  KERNEL_LOG_DEBUG("creating session", logging::field("host", host),
                   logging::field("warehouse_id", settings.target.warehouse_id));

  // 14-17. Feature flags and the telemetry switch: the configured setting when there is one, else
  // the workspace's flag, else off. The flags are brought up to date whenever a resolver exists.
  std::shared_ptr<feature_flags::FeatureFlagResolver> resolver;
  // A resolver exists only when the driver described its system and that description yields a
  // client identity. Without one no flag is read and telemetry_flag stays empty.
  if (settings.driver_system_configuration) {
    if (auto identity =
            feature_flags::ClientIdentity::from_driver_system_configuration(*settings.driver_system_configuration)) {
      resolver = feature_flags::FeatureFlagResolver::create(host, http, std::move(*identity));
    }
  }
  std::optional<bool> telemetry_flag;
  if (resolver) {
    // The outcome of this read is ignored, so a failure to fetch the flags does not fail the open.
    auto reading = resolver->values();
    (void)co_await std::move(reading);
    telemetry_flag = resolver->get_bool(feature_flags::kTelemetryFlag);
  }
  config::TelemetryConfig telemetry_config = settings.telemetry;
  // The configured value wins over the flag. Configured false with the flag true gives false;
  // nothing configured with the flag true gives true; neither gives false. The result goes into a
  // copy, so the settings kept by the session still show what was configured.
  telemetry_config.enabled = settings.telemetry.enabled.value_or(telemetry_flag.value_or(false));

  // 18-19. The server session.
  const auto started = std::chrono::steady_clock::now();
  auto creating = transport->create_session(defaults.catalog, defaults.schema, settings.session_conf);
  auto session_id = co_await std::move(creating);
  // A failed create is not reported through connection telemetry, which is built below with the
  // session id.
  if (!session_id) co_return std::move(session_id).error();
  // Taken before the telemetry is built, so the reported latency covers the create request alone.
  const auto elapsed = std::chrono::steady_clock::now() - started;

  // 20-21. Telemetry of the connection.
  std::shared_ptr<telemetry::runtime::ConnectionTelemetry> connection_telemetry =
      telemetry::runtime::TelemetryRuntime::from_config(telemetry_config, settings.target, settings.auth,
                                                        settings.driver_system_configuration, http, *session_id);
  // The null error marks success, as it does for the DELETE_SESSION event on close.
  connection_telemetry->emit_operation(telemetry::models::OperationType::CREATE_SESSION,
                                       std::chrono::duration_cast<telemetry::Latency>(elapsed), nullptr);

  // 22-24. Span, clean-up limiter and the shared state.
  logging::Span span{"kernel.session", {logging::field("session_id", *session_id)}};
  // Its permits cap the query time-out clean-ups under way at once; when none is free, dispatch
  // logs a warning and drops the clean-up.
  auto cleanup = statement::timeout::TimeoutCleanupManager::make_default();
  const bool ignore_transactions = defaults.ignore_transactions;
  // From here settings and session_id are moved from; telemetry and the span took the id
  // beforehand. The transport is passed as a copy because the closer is still to be set on it.
  auto inner = std::make_shared<SessionInner>(runtime, std::move(span), std::move(resolver), std::move(settings),
                                              std::move(*session_id), transport, std::move(cleanup),
                                              std::move(connection_telemetry), ignore_transactions);
  // A statement a failed execution leaves behind is closed as the session's other statements are:
  // its DELETE counts among their requests, which the session's delete waits for. Once the session
  // is gone, its delete has reclaimed the statement and nothing is sent.
  transport->set_orphan_closer(
      [weak = std::weak_ptr<SessionInner>(inner)](std::string statement_id, client::transport::SharedCloseGate gate) {
        // The transport keeps this closure and SessionInner holds the transport, so a strong
        // capture would be a cycle that keeps the session alive after its last user is gone.
        if (auto session = weak.lock()) {
          session->spawn_statement_close(std::move(statement_id),
                                         client::sea::SeaRestTransport::orphan_close_failed_warning(),
                                         "orphaned statement close", std::move(gate));
        }
      });
  co_return Session(std::move(inner));
}

SessionBuilder Session::builder() { return SessionBuilder(); }

std::string Session::debug_string() const {
  return "Session { session_id: \"" + inner_->session_id() + "\", .. }";
}

// ---- builder ----

SessionBuilder SessionBuilder::auth(config::AuthConfig value) && {
  // Each setter works on an expiring builder and returns a new one by value. Calls chain freely,
  // but a named builder must be moved into the call and assigned from the result, as
  // open_configured does for the proxy.
  auth_ = std::move(value);
  return std::move(*this);
}
SessionBuilder SessionBuilder::connection(config::ConnectionTarget value) && {
  connection_ = std::move(value);
  // Drops an http path set earlier: open() looks at http_path_ first and would return an error
  // although a target is present.
  http_path_.reset();
  return std::move(*this);
}
SessionBuilder SessionBuilder::http_path(std::string value) && {
  http_path_ = std::move(value);
  return std::move(*this);
}
SessionBuilder SessionBuilder::http(HttpSettings value) && {
  http_ = std::move(value);
  return std::move(*this);
}
SessionBuilder SessionBuilder::tls(config::TlsConfig value) && {
  tls_ = std::move(value);
  return std::move(*this);
}
SessionBuilder SessionBuilder::proxy(config::ProxyConfig value) && {
  proxy_ = std::move(value);
  return std::move(*this);
}
SessionBuilder SessionBuilder::logging(LoggingSettings value) && {
  logging_ = std::move(value);
  return std::move(*this);
}
SessionBuilder SessionBuilder::defaults(SessionDefaults value) && {
  defaults_ = std::move(value);
  return std::move(*this);
}
SessionBuilder SessionBuilder::driver_system_configuration(config::DriverSystemConfiguration value) && {
  driver_system_configuration_ = std::move(value);
  return std::move(*this);
}
SessionBuilder SessionBuilder::session_conf(std::map<std::string, std::string> value) && {
  session_conf_ = std::move(value);
  return std::move(*this);
}
SessionBuilder SessionBuilder::ignore_transactions(bool value) && {
  // Creates the defaults when there are none, leaving catalog and schema empty. A later
  // defaults(...) call replaces the whole struct and with it this flag, so call that one first.
  if (!defaults_) defaults_ = SessionDefaults{};
  defaults_->ignore_transactions = value;
  return std::move(*this);
}
SessionBuilder SessionBuilder::telemetry(config::TelemetryConfig value) && {
  telemetry_ = std::move(value);
  return std::move(*this);
}
SessionBuilder SessionBuilder::client_result(config::ClientResultConfig value) && {
  client_result_ = std::move(value);
  return std::move(*this);
}
SessionBuilder SessionBuilder::enable_geospatial_support(std::optional<bool> value) && {
  enable_geospatial_support_ = value;
  return std::move(*this);
}

// The coroutine refers to the builder it is called on and does not copy it, so the builder must
// stay alive until the task has finished.
Task<Session> SessionBuilder::open() && {
  if (http_path_) {
    co_return Error::invalid_argument().format(
        "http_path '{}' does not match /sql/1.0/warehouses/{{id}} or /sql/1.0/endpoints/{{id}}", *http_path_);
  }
  if (!connection_) co_return Error::invalid_argument().context("SessionBuilder requires `connection(...)` or `http_path(...)`");
  // Past this check both auth_ and connection_ hold a value, which the dereferences below rely on.
  if (!auth_) co_return Error::invalid_argument().context("SessionBuilder requires `auth(...)`");
  // The initializers must follow the order in which SessionSettings declares its fields. TLS,
  // telemetry and client result fall back to default values here, while http, proxy, logging and
  // defaults stay optional so that later steps can see they were not given.
  SessionSettings settings{
      .auth = std::move(*auth_),
      .target = std::move(*connection_),
      .http = std::move(http_),
      .tls = tls_.value_or(config::TlsConfig{}),
      .proxy = std::move(proxy_),
      .logging = std::move(logging_),
      .defaults = std::move(defaults_),
      .driver_system_configuration = std::move(driver_system_configuration_),
      .telemetry = telemetry_.value_or(config::TelemetryConfig{}),
      .client_result = client_result_.value_or(config::ClientResultConfig{}),
      .session_conf = std::move(session_conf_),
      .enable_geospatial_support = enable_geospatial_support_,
  };
  auto opening = Session::open(std::move(settings));
  co_return co_await std::move(opening);
}

// ---- from the C configuration record ----

namespace {

// Turns the record into builder calls. It is a coroutine of its own so that open_from_config can
// race the whole open, from validation to the server session, against one deadline.
Task<Session> open_configured(config::SessionConfig c) {
  if (std::holds_alternative<std::monostate>(c.connection)) {
    co_return Error::invalid_argument().context("session config requires a connection (set_warehouse or set_http_path)");
  }
  if (std::holds_alternative<std::monostate>(c.auth)) {
    co_return Error::invalid_argument().context(
        "session config requires auth (set_auth_pat, set_auth_m2m, set_auth_m2m_jwt, or set_auth_u2m)");
  }
  config::ConnectionTarget target;
  // Both forms end in a ConnectionTarget. Parsing a path can fail and ends the open with the parse
  // error; the warehouse form has no error to pass on.
  if (const auto* by_path = std::get_if<config::HttpPathConnection>(&c.connection)) {
    KERNEL_CO_TRY_ASSIGN(target, config::parse_http_path(by_path->host, by_path->http_path));
  } else {
    // std::monostate and the path form are ruled out by now. An alternative added to the variant
    // needs its own branch, or this std::get throws.
    const auto& by_id = std::get<config::WarehouseConnection>(c.connection);
    target = config::warehouse_target(by_id.host, by_id.warehouse_id);
  }
  KERNEL_CO_TRY_ASSIGN(config::AuthConfig auth,
                       config::resolve_auth_config(c.auth, c.oauth_token_endpoint, c.oauth_scopes,
                                                   c.identity_federation_client_id, c.token_cache));
  // The chain moves tls and session_conf out of c while http_settings_from reads other fields of
  // it; do not move a field earlier in the chain than its last reader. Logging is not set on this
  // path, so Session::open leaves logging as it is.
  auto builder = Session::builder()
                     .auth(std::move(auth))
                     .connection(std::move(target))
                     .http(http_settings_from(c))
                     .tls(std::move(c.tls))
                     .defaults(SessionDefaults{std::nullopt, std::nullopt, c.ignore_transactions})
                     .session_conf(std::move(c.session_conf))
                     .telemetry(c.telemetry)
                     .client_result(c.client_result)
                     .enable_geospatial_support(c.enable_geospatial_support);
  if (c.proxy) builder = std::move(builder).proxy(std::move(*c.proxy));
  if (c.driver_system_configuration) {
    builder = std::move(builder).driver_system_configuration(std::move(*c.driver_system_configuration));
  }
  // The builder is a local of this coroutine, so it outlives the open awaited below.
  auto opening = std::move(builder).open();
  co_return co_await std::move(opening);
}

}  // namespace

Task<Session> open_from_config(config::SessionConfig c) {
  // The open time-out bounds everything the open waits for: token requests, the server session and
  // every retry and wait between them. Whatever is in flight when it runs out is abandoned.
  const std::optional<config::Duration> bound = c.open_timeout;
  const auto deadline = bound ? util::runtime::deadline_after(*bound) : std::nullopt;
  // The record is moved away here; bound is a copy taken beforehand because the time-out message
  // still needs it.
  auto opening = open_configured(std::move(c));
  // Without a configured time-out, or when deadline_after yields no deadline, the open is awaited
  // with no limit of its own.
  if (!deadline) co_return co_await std::move(opening);
  auto racing = util::runtime::race_deadline(std::move(opening), *deadline);
  auto raced = co_await std::move(racing);
  // An open that finished in time is handed on as it is, error or session. Only a lost race
  // becomes the time-out error below.
  if (raced) co_return std::move(*raced);
  co_return Error::timeout()
      .format("session open did not complete within the open time-out of {} ms", bound->count())
      .with_retryable(true);
}

}  // namespace quorvantel_sql_kernel::session
