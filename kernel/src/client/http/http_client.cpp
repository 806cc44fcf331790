/*
 * Turns the caller's configuration into a ready HTTP client and guards the slot for its auth
 * provider. Creation first settles the User-Agent, then checks the remaining custom headers, then
 * translates time-outs, TLS and proxy options into connection settings; the first error ends it
 * and no client is made. After creation the provider has to be installed before a credentialed
 * request can be built. The provider slot is the one member changed after construction, and a
 * mutex covers its reads and writes.
 */
#include "client/http/http_client.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "client/http/connection_client.h"
#include "client/http/header_checks.h"
#include "logging/log.h"

namespace quorvantel_sql_kernel::client::http {

namespace {

using kernel_error::Error;
using logging::field;

constexpr std::size_t kMaxUserAgentBytes = 1024;

std::string optional_text(const std::optional<std::string>& value) { return value ? *value : std::string("None"); }

// The caller's User-Agent custom header (the last one wins) replaces the default; every User-Agent
// entry leaves the custom header list.
void choose_user_agent(HttpClientConfig& config) {
  std::optional<std::string> chosen;
  // Walks from the back so that the first match is the caller's last entry: with "a" and then "b"
  // given, "b" is chosen.
  for (auto it = config.custom_headers.rbegin(); it != config.custom_headers.rend(); ++it) {
    if (util::equals_ignore_ascii_case(it->first, "user-agent")) {
      chosen = it->second;
      break;
    }
  }
  if (!chosen) return;
  // Removes all matches, not just the chosen one; a leftover entry would be sent as a custom
  // header beside the configured User-Agent.
  std::erase_if(config.custom_headers, [](const auto& h) { return util::equals_ignore_ascii_case(h.first, "user-agent"); });
  std::string_view value = util::trim_white_space(*chosen);
  // A value of exactly 1024 bytes is kept whole. The size is taken after trimming, so surrounding
  // white space does not count, and the logged length is the one before the cut.
  if (value.size() > kMaxUserAgentBytes) {
    KERNEL_LOG_WARN(kernel_error::format_text("caller User-Agent exceeds {} bytes; truncating", kMaxUserAgentBytes),
                    field("len", value.size()));
    value = util::utf8_prefix(value, kMaxUserAgentBytes);
  }
  // A blank value leaves the default User-Agent in place, although the caller's entries are
  // already gone from the list.
  if (!value.empty()) config.user_agent = std::string(value);
}

// Stops at the first bad entry. The error names the header but not its value, which may be a
// secret. User-Agent entries have left the list by now, so their text is checked later, in
// build_connection_client.
Result<void> check_custom_headers(const HttpClientConfig& config) {
  for (const auto& [name, value] : config.custom_headers) {
    if (!is_valid_header_name(name)) {
      return Error::invalid_argument().format("invalid custom HTTP header name {}: {}", util::debug_quoted(name),
                                              "invalid HTTP header name");
    }
    if (!is_valid_header_value(value)) {
      return Error::invalid_argument().format("invalid custom HTTP header value for {}: {}", util::debug_quoted(name),
                                              "failed to parse header value");
    }
  }
  return {};
}

// Reads the whole file and hands over every certificate parsed from it. An unopened file, a read
// error, bad PEM and a file without certificates each give their own InvalidArgument text, so a
// configured path can't silently add nothing.
Result<std::vector<X509Ptr>> load_roots_from_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return Error::invalid_argument().format("Failed to read TLS certificate '{}': {}", path, std::strerror(errno));
  }
  std::ostringstream contents;
  contents << file.rdbuf();
  if (file.bad()) {
    return Error::invalid_argument().format("Failed to read TLS certificate '{}': {}", path, std::strerror(errno));
  }
  PemCertificates parsed = parse_pem_certificates(contents.str());
  if (!parsed.error.empty()) return Error::invalid_argument().format("Invalid PEM certificate '{}': {}", path, parsed.error);
  if (parsed.certificates.empty()) {
    return Error::invalid_argument().format("Invalid PEM certificate '{}': no certificates found in file", path);
  }
  KERNEL_LOG_DEBUG(kernel_error::format_text("Added {} custom CA certificate(s) from: {}", parsed.certificates.size(), path));
  return std::move(parsed.certificates);
}

// The in-memory counterpart of load_roots_from_file, with the same rule that zero certificates is
// an error. The log line gives the size of the input and not its content.
Result<std::vector<X509Ptr>> load_roots_from_bytes(const std::string& pem) {
  PemCertificates parsed = parse_pem_certificates(pem);
  if (!parsed.error.empty()) {
    return Error::invalid_argument().format("Invalid PEM bytes in TlsConfig.custom_ca_cert: {}", parsed.error);
  }
  if (parsed.certificates.empty()) {
    return Error::invalid_argument().context("Invalid PEM bytes in TlsConfig.custom_ca_cert: no certificates found");
  }
  KERNEL_LOG_DEBUG(kernel_error::format_text("Added {} custom CA certificate(s) from in-memory bytes ({} bytes)",
                                             parsed.certificates.size(), pem.size()));
  return std::move(parsed.certificates);
}

Result<void> configure_proxy(const ProxyConfig& proxy, ProxySettings& out) {
  // The environment is captured in both cases, before it is known whether an explicit URL exists.
  out.env = EnvProxy::from_environment();
  // Without a URL the other proxy options have nothing to apply to. They cause warnings rather
  // than an error, and explicit_proxy is left untouched.
  if (!proxy.url) {
    if (proxy.username) KERNEL_LOG_WARN("Proxy credentials provided but no proxy URL set; credentials will be ignored");
    if (proxy.bypass_hosts) {
      KERNEL_LOG_WARN(
          "Proxy bypass_hosts provided but no proxy URL set; bypass list will be ignored (env var NO_PROXY is "
          "unaffected)");
    }
    KERNEL_LOG_DEBUG("HTTP client using default proxy behavior (env vars)");
    return {};
  }
  const std::string& url = *proxy.url;
  // All texts below use this form, since the raw URL may contain a user name and password.
  const std::string shown = redact_url_credentials(url);
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    return Error::invalid_argument().format("Proxy URL must use http:// or https:// scheme, got: '{}'", shown);
  }
  if (auto fault = check_request_url(url)) {
    return Error::invalid_argument().format("Invalid proxy URL '{}': {}", shown, *fault);
  }
  // Set only after both checks have passed.
  out.explicit_proxy = true;
  out.url = url;
  if (proxy.username) {
    // Separate credentials win over embedded ones, so the embedded ones are taken out of the URL
    // and only one set remains. If they can't be removed, setup fails. Without a separate username
    // the URL is kept as given, credentials included.
    if (url.find('@') != std::string::npos) {
      KERNEL_LOG_WARN(
          "Proxy URL contains embedded credentials, but explicit username/password are also set; explicit "
          "credentials take precedence");
      auto stripped = strip_url_credentials(url);
      if (!stripped) return Error::invalid_argument().format("Invalid proxy URL '{}': {}", shown, "cannot remove credentials");
      out.url = std::move(*stripped);
    }
    out.username = proxy.username;
    // A username without a password is allowed and goes with an empty password.
    out.password = proxy.password.value_or("");
  } else if (proxy.password) {
    KERNEL_LOG_WARN("Proxy password provided without username; password will be ignored");
  }
  if (proxy.bypass_hosts) out.no_proxy = normalise_bypass_hosts(*proxy.bypass_hosts);
  KERNEL_LOG_DEBUG(kernel_error::format_text("HTTP client configured with proxy: {} (bypass_hosts: {})", shown,
                                             proxy.bypass_hosts ? *proxy.bypass_hosts : std::string("<none>")));
  return {};
}

}  // namespace

// Meant for logs: the URL is shown only as set or not, because it can embed credentials, and the
// password is masked. The username and the bypass list appear in full.
std::string ProxyConfig::debug_string() const {
  std::string out = "ProxyConfig { url: ";
  out += url ? "Some(<set>)" : "None";
  out += ", username: " + (username ? "Some(" + util::debug_quoted(*username) + ")" : std::string("None"));
  out += std::string(", password: ") + (password ? "Some([REDACTED])" : "None");
  out += ", bypass_hosts: " + (bypass_hosts ? "Some(" + util::debug_quoted(*bypass_hosts) + ")" : std::string("None"));
  out += " }";
  return out;
}

// Certificates appear by size, so a PEM of 1200 bytes prints "Some(<1200 bytes>)"; the private key
// shows only that it is set. The flags keep unset apart from false, as "None" and "Some(false)".
std::string TlsConfig::debug_string() const {
  auto flag = [](const std::optional<bool>& v) { return v ? std::string("Some(") + (*v ? "true" : "false") + ")" : std::string("None"); };
  auto bytes = [](const std::optional<std::string>& v) {
    return v ? "Some(<" + std::to_string(v->size()) + " bytes>)" : std::string("None");
  };
  std::string out = "TlsConfig { allow_self_signed: " + flag(allow_self_signed);
  out += ", allow_hostname_mismatch: " + flag(allow_hostname_mismatch);
  out += ", trusted_certificate_path: " +
         (trusted_certificate_path ? "Some(" + util::debug_quoted(*trusted_certificate_path) + ")" : std::string("None"));
  out += ", trusted_certificate_pem: " + bytes(trusted_certificate_pem);
  out += ", client_cert_pem: " + bytes(client_cert_pem);
  out += std::string(", client_key_pem: ") + (client_key_pem ? "Some(<redacted>)" : "None");
  out += " }";
  return out;
}

// Does no checking of its own; create() does that beforehand. The object must be owned by a
// shared_ptr, because execute_impl calls shared_from_this(), which throws without such an owner.
QuorvantelHttpClient::QuorvantelHttpClient(HttpClientConfig config, std::shared_ptr<HttpConnectionClient> connection_client,
                                           RetryTable retry_configs)
    : config_(std::move(config)), connection_client_(std::move(connection_client)), retry_configs_(std::move(retry_configs)) {}

QuorvantelHttpClient::~QuorvantelHttpClient() = default;

Result<std::shared_ptr<QuorvantelHttpClient>> QuorvantelHttpClient::create(HttpClientConfig config, RetryTable retry_configs) {
  // Has to come first: it changes both the custom header list, checked next, and user_agent, which
  // the connection client copies.
  choose_user_agent(config);
  KERNEL_TRY(check_custom_headers(config));
  // The configuration is passed by reference here and moved into the client only afterwards, so
  // both see the same settings.
  KERNEL_TRY_ASSIGN(auto connection_client, build_connection_client(config, RedirectPolicy::follow_up_to(10)));
  KERNEL_LOG_DEBUG("QuorvantelHttpClient initialised", field("tls_backend", "openssl"));
  return std::make_shared<QuorvantelHttpClient>(std::move(config), std::move(connection_client), std::move(retry_configs));
}

Result<std::shared_ptr<QuorvantelHttpClient>> QuorvantelHttpClient::with_default_retry(HttpClientConfig config) {
  return create(std::move(config), retry::build_retry_configs(RetryConfig{}, {}));
}

// Works from the configuration alone and doesn't look at custom_headers. A direct caller therefore
// gets user_agent just as it stands in the configuration, without the choice made in create().
Result<std::shared_ptr<HttpConnectionClient>> QuorvantelHttpClient::build_connection_client(const HttpClientConfig& config,
                                                                                            RedirectPolicy redirect) {
  ConnectionSettings settings;
  settings.connect_timeout = config.connect_timeout;
  settings.request_timeout = config.request_timeout;
  settings.max_idle = config.max_idle_per_host;
  settings.user_agent = config.user_agent;
  settings.redirect = redirect;
  settings.accept_compressed = config.response_compression;

  const TlsConfig& tls = config.tls;
  if (tls.allow_self_signed.value_or(false)) {
    KERNEL_LOG_WARN(
        "TLS certificate validation is disabled — this is insecure and should only be used in development. Note: "
        "libcurl does not distinguish self-signed from fully unvalidated; this disables ALL certificate validation.",
        field("org_id", optional_text(config.org_id)));
    // Both checks go off together, so this option also covers a host name mismatch, whatever
    // allow_hostname_mismatch says.
    settings.verify_peer = false;
    settings.verify_host = false;
  }
  if (tls.allow_hostname_mismatch.value_or(false)) {
    KERNEL_LOG_WARN("TLS hostname verification is disabled — this is insecure and should only be used in development",
                    field("org_id", optional_text(config.org_id)));
    // Only the name check goes off here; verify_peer keeps its value, so the certificate chain is
    // still checked unless the option above disabled it.
    settings.verify_host = false;
  }
  // The file and the in-memory PEM add to one list and don't replace each other: two certificates
  // in the file and one in the PEM give three extra roots.
  if (tls.trusted_certificate_path) {
    KERNEL_TRY_ASSIGN(auto roots, load_roots_from_file(*tls.trusted_certificate_path));
    for (auto& root : roots) settings.tls.extra_roots.push_back(std::move(root));
  }
  if (tls.trusted_certificate_pem) {
    KERNEL_TRY_ASSIGN(auto roots, load_roots_from_bytes(*tls.trusted_certificate_pem));
    for (auto& root : roots) settings.tls.extra_roots.push_back(std::move(root));
  }
  // Half an identity is refused at setup, in both directions, instead of surfacing later as a
  // failed handshake. Past these two tests either both parts are set or neither is.
  if (tls.client_cert_pem && !tls.client_key_pem) {
    return Error::invalid_argument().context(
        "TlsConfig.client_cert_pem is set without client_key_pem; mTLS requires both the client certificate and its "
        "private key");
  }
  if (tls.client_key_pem && !tls.client_cert_pem) {
    return Error::invalid_argument().context(
        "TlsConfig.client_key_pem is set without client_cert_pem; mTLS requires both the client certificate and its "
        "private key");
  }
  if (tls.client_cert_pem && tls.client_key_pem) {
    auto identity = load_client_identity(*tls.client_cert_pem, *tls.client_key_pem);
    if (!identity) {
      // Only the inner message is carried over, so that callers see InvalidArgument here as for
      // the other configuration errors.
      return Error::invalid_argument().format(
          "Invalid mTLS client certificate/key in TlsConfig.client_cert_pem/client_key_pem: {}", identity.error().message);
    }
    settings.tls.identity = std::move(*identity);
    KERNEL_LOG_DEBUG(kernel_error::format_text("Configured mTLS client identity ({} cert bytes)", tls.client_cert_pem->size()));
  }
  KERNEL_TRY(configure_proxy(config.proxy, settings.proxy));
  // The User-Agent is kept outside the custom header list, so check_custom_headers never sees it.
  // A CR or LF in it is caught here.
  if (!is_valid_header_value(config.user_agent)) {
    return Error::invalid_argument().format("Failed to create HTTP client: {}", "builder error: invalid User-Agent header value");
  }
  auto client = HttpConnectionClient::create(std::move(settings));
  if (!client) return Error::invalid_argument().format("Failed to create HTTP client: {}", client.error().message);
  return std::move(*client);
}

// The test and the assignment share one lock, so of two concurrent calls exactly one installs its
// provider. A null provider leaves the slot empty, and a later call can still fill it.
void QuorvantelHttpClient::set_auth_provider(auth::SharedAuthProvider provider) {
  std::lock_guard lock(auth_mutex_);
  if (auth_provider_) {
    // No valid call sequence gets here; the first provider stays installed.
    KERNEL_LOG_ERROR("Auth provider can only be set once");
    return;
  }
  auth_provider_ = std::move(provider);
}

// Returns a copy made under the lock. The callers then use the provider without holding the mutex,
// so a slow credential fetch doesn't block other threads at this slot.
auth::SharedAuthProvider QuorvantelHttpClient::provider() const {
  std::lock_guard lock(auth_mutex_);
  return auth_provider_;
}

Result<std::string> QuorvantelHttpClient::auth_header() const {
  auto p = provider();
  if (!p) return Error::invalid_argument().context("Auth provider not set. Call set_auth_provider() first.");
  // The result is not stored here; every call asks the provider anew, which is how each attempt in
  // execute_impl gets a current header.
  return p->get_auth_header();
}

Result<auth::HeaderList> QuorvantelHttpClient::auth_extra_headers() const {
  auto p = provider();
  if (!p) return Error::invalid_argument().context("Auth provider not set. Call set_auth_provider() first.");
  return p->extra_headers();
}

// The reference points into this client's own table and is valid as long as the client lives.
const RetryConfig& QuorvantelHttpClient::retry_config(RequestCategory category) const {
  auto it = retry_configs_.find(category);
  if (it == retry_configs_.end()) {
    // Tables from build_retry_configs always hold every category.
    static const RetryConfig kFallback{};
    KERNEL_LOG_ERROR("All categories should have retry configs");
    // The fallback is static, so the returned reference stays valid after the call.
    return kFallback;
  }
  return it->second;
}

}  // namespace quorvantel_sql_kernel::client::http
