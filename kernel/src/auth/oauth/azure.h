#pragma once
// Sign-in as an Azure Entra service principal: a workspace token from the client credentials grant
// at the tenant's v2.0 token endpoint and, when a workspace resource id is configured, an Azure
// management token (v1.0 resource grant) sent with that id in two extra headers. The tenant comes from
// the configuration or from the workspace's /aad/auth redirect.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/http/auth_provider.h"
#include "auth/oauth/m2m.h"
#include "config/auth_config.h"
#include "util/url/url.h"

namespace quorvantel_sql_kernel::auth::oauth::azure {

// Values that identify Azure's installation. QUORVANTEL_AZURE_LOGIN_AUTHORITY replaces the login
// authority (a private cloud, or a local stand-in in tests); its host then also counts as a login
// domain.
struct AzureCloud {
  std::string login_authority;             // scheme and host, no trailing "/"
  std::vector<std::string> login_domains;  // each with a leading "."
  std::string management_resource;        // with a trailing "/"
  std::string default_resource_app_id;
  std::vector<std::pair<std::string, std::string>> resource_app_ids;  // workspace domain suffix -> id

  static AzureCloud from_environment();
};

inline constexpr const char* kLoginAuthorityEnv = "QUORVANTEL_AZURE_LOGIN_AUTHORITY";

std::string sp_m2m_scope(const AzureCloud& cloud, std::string_view workspace_host);
std::string sp_m2m_token_url(const AzureCloud& cloud, std::string_view tenant);
std::string management_token_url_from(std::string token_url);
// The tenant of a login redirect: the URL's host must end with a login domain; the tenant is the first
// path segment. `text` is the URL as received, for messages.
kernel_error::Result<std::string> tenant_from_login_url(const AzureCloud& cloud, const util::url::Url& url,
                                                        const std::string& text);

class AzureServicePrincipalProvider final : public AuthProvider {
 public:
  AzureServicePrincipalProvider(std::shared_ptr<m2m::ClientCredentialsProvider> data,
                                std::shared_ptr<m2m::ClientCredentialsProvider> management,
                                std::optional<std::string> workspace_resource_id)
      : data_(std::move(data)), management_(std::move(management)), workspace_resource_id_(std::move(workspace_resource_id)) {}

  std::string debug_string() const override;
  Result<std::string> get_auth_header() override;
  // The management token and the workspace resource id, when one is configured.
  Result<HeaderList> extra_headers() override;

 private:
  std::shared_ptr<m2m::ClientCredentialsProvider> data_;
  std::shared_ptr<m2m::ClientCredentialsProvider> management_;
  std::optional<std::string> workspace_resource_id_;
};

// Resolves the tenant (configured, else the /aad/auth redirect probe) and builds both providers. No
// token is requested.
util::runtime::Awaitable<kernel_error::Result<SharedAuthProvider>> build_azure_provider(
    std::string host, config::AuthAzureServicePrincipal choice, SharedHttpClient http);

}  // namespace quorvantel_sql_kernel::auth::oauth::azure
