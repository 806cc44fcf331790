/*
 * Builds and implements the provider for Azure service principal sign-in. build_azure_provider
 * reads the cloud settings, settles the tenant, derives the token URL and scope from them, and
 * constructs the data provider. When a workspace resource id is configured it adds a second
 * provider that uses the v1.0 form of the same URL. The resulting object answers get_auth_header
 * from the first provider and extra_headers from the second.
 */
#include "auth/oauth/azure.h"

#include <cstdlib>

#include "auth/oauth/oidc.h"
#include "client/http/connection_client.h"
#include "client/http/header_checks.h"
#include "client/http/http_client.h"
#include "util/text/text_rules.h"
#include "util/url/url_segment.h"

namespace quorvantel_sql_kernel::auth::oauth::azure {

using client::http::HttpMethod;
using client::http::HttpRequestBuilder;
using kernel_error::Error;
using kernel_error::Result;
using util::runtime::Awaitable;

namespace {

Error unauthenticated(std::string message) { return Error::unauthenticated().with_retryable(false).context(message); }

// The tenant from the workspace's /aad/auth redirect, read without following it.
Awaitable<Result<std::string>> probe_tenant(const AzureCloud& cloud, std::string host, SharedHttpClient http) {
  const std::string probe_url = std::string(util::url::trim_trailing_slashes(host)) + "/aad/auth";
  // A separate client is built from the shared client's configuration because redirects must not
  // be followed: the tenant is read from the Location header of the first response.
  auto probe_client = client::http::QuorvantelHttpClient::build_connection_client(
      http->config(), client::http::RedirectPolicy::never());
  if (!probe_client) co_return std::move(probe_client).error();
  auto request = HttpRequestBuilder(HttpMethod::Get, probe_url).build();
  if (!request) {
    co_return Error::network_error().format("Redirect-probe request to {} failed: {}", probe_url, request.error().message);
  }
  auto sending = (*probe_client)->send(std::move(*request));
  client::http::SendOutcome sent = co_await std::move(sending);
  if (auto* failure = std::get_if<client::http::TransportError>(&sent)) {
    co_return Error::network_error().format("Redirect-probe request to {} failed: {}", probe_url, failure->full_text());
  }
  const auto& response = std::get<client::http::HttpResponse>(sent);
  auto location = response.header("location");
  // The Location header alone decides here, not the status code. The visible ASCII test comes
  // first because the text is then parsed and quoted in messages.
  if (!location || !client::http::is_visible_ascii(*location)) {
    co_return unauthenticated("Azure tenant discovery: " + probe_url +
                              " did not return a redirect Location; pass azure_tenant_id explicitly");
  }
  const std::string location_text(*location);
  auto parsed = util::url::parse(location_text);
  if (!parsed) {
    co_return unauthenticated("Azure tenant discovery: " + probe_url + " redirect Location " +
                              util::debug_quoted(location_text) + " is not a valid URL (" + parsed.error().message +
                              "); pass azure_tenant_id explicitly");
  }
  co_return tenant_from_login_url(cloud, *parsed, location_text);
}

}  // namespace

AzureCloud AzureCloud::from_environment() {
  AzureCloud cloud;
  cloud.login_authority = "https://login.microsoftonline.com";
  cloud.login_domains = {".microsoftonline.com", ".microsoftonline.us", ".chinacloudapi.cn"};
  cloud.management_resource = "https://management.core.windows.net/";
  cloud.default_resource_app_id = "7d4c1f3a-5b2e-4e8f-9a61-0c3d2b8e5f47";
  cloud.resource_app_ids = {{".dev.azurequorvantel.net", "1b8e6d2c-9f4a-4c3e-8d57-6a2f0e9b1c84"},
                            {".staging.azurequorvantel.net", "e5a0c7b9-3d6f-4b12-a8e4-92f1d6c0b3a5"}};
  if (const char* authority = std::getenv(kLoginAuthorityEnv); authority != nullptr && authority[0] != '\0') {
    cloud.login_authority = std::string(util::url::trim_trailing_slashes(authority));
    if (auto parsed = util::url::parse(cloud.login_authority); parsed && !parsed->host.empty()) {
      cloud.login_domains.push_back("." + util::to_ascii_lower(parsed->host));
    }
  }
  return cloud;
}

std::string sp_m2m_scope(const AzureCloud& cloud, std::string_view workspace_host) {
  std::string text = util::to_ascii_lower(workspace_host);
  // The scheme goes first: otherwise the cut at the first slash below would leave only "https:".
  if (const auto scheme = text.find("://"); scheme != std::string::npos) text.erase(0, scheme + 3);
  if (const auto cut = text.find_first_of("/?#"); cut != std::string::npos) text.resize(cut);
  while (!text.empty() && text.back() == '.') text.pop_back();
  std::string id = cloud.default_resource_app_id;
  // The first matching suffix wins, so a suffix that ends with another entry's suffix must come
  // before it.
  for (const auto& [suffix, app_id] : cloud.resource_app_ids) {
    if (std::string_view(text).ends_with(suffix)) {
      id = app_id;
      break;
    }
  }
  return id + "/.default";
}

std::string sp_m2m_token_url(const AzureCloud& cloud, std::string_view tenant) {
  return cloud.login_authority + "/" + std::string(tenant) + "/oauth2/v2.0/token";
}

// Turns the v2.0 endpoint into its v1.0 form: ".../t1/oauth2/v2.0/token" becomes
// ".../t1/oauth2/token". A URL without the v2.0 path comes back unchanged.
std::string management_token_url_from(std::string token_url) {
  constexpr std::string_view kV2 = "/oauth2/v2.0/token";
  constexpr std::string_view kV1 = "/oauth2/token";
  std::size_t at = 0;
  while ((at = token_url.find(kV2, at)) != std::string::npos) {
    token_url.replace(at, kV2.size(), kV1);
    at += kV1.size();
  }
  return token_url;
}

Result<std::string> tenant_from_login_url(const AzureCloud& cloud, const util::url::Url& url, const std::string& text) {
  const std::string host = util::to_ascii_lower(url.host);
  bool on_login_domain = false;
  // The leading dot of an entry ties the match to a label boundary: "login.microsoftonline.com"
  // passes, "xmicrosoftonline.com" does not.
  for (const auto& domain : cloud.login_domains) on_login_domain = on_login_domain || std::string_view(host).ends_with(domain);
  if (!on_login_domain) {
    return unauthenticated("Azure tenant discovery: /aad/auth did not redirect to a Microsoft login host (got " +
                           util::debug_quoted(host) + "); pass azure_tenant_id explicitly");
  }
  std::string_view path = url.path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // For "/t1/oauth2/authorize" the tenant is "t1". Without a further slash find returns npos and
  // the whole rest is taken, while "//x" gives an empty tenant, which is refused below.
  const std::string_view tenant = path.substr(0, path.find('/'));
  if (url.path.empty() || url.path.front() != '/' || tenant.empty()) {
    return unauthenticated("Azure tenant discovery: could not parse a tenant id from " + text +
                           "; pass azure_tenant_id explicitly");
  }
  return std::string(tenant);
}

// data_ is dereferenced without a test here and in get_auth_header, so it must not be null;
// management_ may be.
std::string AzureServicePrincipalProvider::debug_string() const {
  return "AzureServicePrincipalProvider { data: " + data_->debug_string() + ", management: " +
         (management_ ? "Some(" + management_->debug_string() + ")" : std::string("None")) +
         ", workspace_resource_id: " +
         (workspace_resource_id_ ? "Some(\"" + *workspace_resource_id_ + "\")" : std::string("None")) + " }";
}

Result<std::string> AzureServicePrincipalProvider::get_auth_header() { return data_->get_auth_header(); }

Result<HeaderList> AzureServicePrincipalProvider::extra_headers() {
  // Without a management provider or a resource id no header is added. With both, a failure to get
  // the management token is returned as an error instead of sending the id alone.
  if (!management_ || !workspace_resource_id_) return HeaderList{};
  KERNEL_TRY_ASSIGN(std::string header, management_->get_auth_header());
  // The header carries the bare token: "Bearer abc" gives "abc", and a value without that prefix
  // is sent whole.
  std::string value = header.size() >= 7 && header.rfind("Bearer ", 0) == 0 ? header.substr(7) : header;
  return HeaderList{{"X-Quorvantel-Azure-SP-Management-Token", std::move(value)},
                    {"X-Quorvantel-Azure-Workspace-Resource-Id", *workspace_resource_id_}};
}

Awaitable<Result<SharedAuthProvider>> build_azure_provider(std::string host, config::AuthAzureServicePrincipal choice,
                                                           SharedHttpClient http) {
  const AzureCloud cloud = AzureCloud::from_environment();
  std::string tenant;
  // An empty configured tenant counts as absent and leads to the probe.
  if (choice.azure_tenant_id && !choice.azure_tenant_id->empty()) {
    tenant = *choice.azure_tenant_id;
  } else {
    auto probing = probe_tenant(cloud, host, http);
    auto probed = co_await std::move(probing);
    if (!probed) co_return std::move(probed).error();
    tenant = std::move(*probed);
  }
  const std::string token_url = sp_m2m_token_url(cloud, tenant);
  std::vector<std::string> scopes{sp_m2m_scope(cloud, host)};
  // The credentials are passed without std::move because the management settings read them again
  // below.
  auto building = m2m::ClientCredentialsProvider::new_with_discovery(
      host, choice.azure_client_id, choice.azure_client_secret, token_url, std::move(scopes), http);
  auto data = co_await std::move(building);
  if (!data) co_return std::move(data).error();
  std::shared_ptr<m2m::ClientCredentialsProvider> management;
  if (choice.azure_workspace_resource_id) {
    auto runtime = util::runtime::Runtime::current_or_global();
    if (!runtime) co_return std::move(runtime).error();
    // This provider is constructed straight from its settings and names a resource where the data
    // provider has scopes; its auth_endpoint repeats the token URL.
    m2m::ClientCredentialsSettings settings;
    settings.client_id = choice.azure_client_id;
    settings.client_secret = choice.azure_client_secret;
    settings.token_endpoint = management_token_url_from(token_url);
    settings.auth_endpoint = settings.token_endpoint;
    settings.resource = cloud.management_resource;
    management = std::make_shared<m2m::ClientCredentialsProvider>(std::move(settings), HttpClientRef(http),
                                                                  std::move(*runtime));
  }
  // management is still null here when no resource id was configured, which extra_headers relies
  // on.
  co_return SharedAuthProvider(std::make_shared<AzureServicePrincipalProvider>(
      std::move(*data), std::move(management), std::move(choice.azure_workspace_resource_id)));
}

}  // namespace quorvantel_sql_kernel::auth::oauth::azure
