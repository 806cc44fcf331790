/*
 * Picks one kernel authentication setter from the connection properties and calls it through the
 * function table the caller supplies. The mechanism is settled first, then its credentials are
 * read and handed over, and OAuth scopes come last, whichever mechanism was chosen. A required key
 * that is absent throws, while an optional one reaches the setter as a null pointer.
 */
#include "connection/session_authentication.h"

#include <optional>
#include <string>

#include "connection/auth_settings.h"
#include "connection/http_settings.h"
#include "connection/property_values.h"
#include "kernel/kernel_status.h"
#include "util/log_internal.h"

namespace quorvantel::odbc::detail {
namespace {

// Only an absent key throws; an empty value is returned as it is. CollectMissingProperties is the
// check that reports empty ones too.
const std::string& Required(const core::ConnPropertyMap& properties, std::string_view key) {
  const std::string* value = FindProperty(properties, key);
  if (value == nullptr) throw std::out_of_range("missing connection property " + std::string(key));
  return *value;
}

// An empty value becomes null, so the kernel sees it as not given. The pointer refers into the map
// entry, which must outlive its use.
const char* Optional(const core::ConnPropertyMap& properties, std::string_view key) {
  const std::string* value = FindProperty(properties, key);
  return value != nullptr && !value->empty() ? value->c_str() : nullptr;
}

}  // namespace

void ConfigureKernelAuthentication(kernel_session_config_t* config, const core::ConnPropertyMap& properties,
                                   const KernelAuthApi& api) {
  const KernelAuthKind kind = ValidateAuthMechanism(properties);
  if (kind != KernelAuthKind::AzureServicePrincipal) {
    for (const char* display_name : {"OIDCDiscoveryEndpoint", "Azure_workspace_resource_id"}) {
      std::string key = display_name;
      // The mixed-case spelling is kept for the message and its lower-case form serves as the key.
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (HasNonEmptyProperty(properties, key)) {
        LogDriver(WARN, "Connection property '", display_name,
                  "' applies only to Azure Entra service-principal M2M and was ignored");
      }
    }
  }

  switch (kind) {
    case KernelAuthKind::Token: {
      const std::string* token = ResolveAccessToken(properties);
      // A missing token is passed on as null and not dereferenced here, so the setter's status
      // decides the outcome.
      CheckKernel(api.set_auth_pat(config, token != nullptr ? token->c_str() : nullptr),
                  "kernel_session_config_set_auth_pat");
      break;
    }
    case KernelAuthKind::ClientCredentials:
      CheckKernel(api.set_auth_m2m(config, Required(properties, "auth_client_id").c_str(),
                                   Required(properties, "auth_client_secret").c_str()),
                  "kernel_session_config_set_auth_m2m");
      break;
    case KernelAuthKind::JwtAssertion:
      CheckKernel(api.set_auth_m2m_jwt(config, Required(properties, "auth_client_id").c_str(),
                                       Required(properties, "auth_jwt_key_file").c_str(),
                                       Required(properties, "auth_kid").c_str(),
                                       Optional(properties, "auth_jwt_passphrase"),
                                       Optional(properties, "auth_jwt_algorithm"),
                                       Optional(properties, "auth_jwt_scope"),
                                       Optional(properties, "auth_jwt_token_url")),
                  "kernel_session_config_set_auth_m2m_jwt");
      break;
    case KernelAuthKind::AzureServicePrincipal: {
      const std::string& client_id = Required(properties, "auth_client_id");
      const std::string& secret = Required(properties, "auth_client_secret");
      // Declared outside the if so that the string is still alive when its c_str() is passed
      // below. Without a discovery endpoint the tenant is null.
      std::optional<std::string> tenant;
      if (const char* endpoint = Optional(properties, "oidcdiscoveryendpoint")) {
        tenant = AzureTenantFromDiscoveryEndpoint(endpoint);
      }
      CheckKernel(api.set_auth_azure_sp(config, client_id.c_str(), secret.c_str(),
                                        tenant ? tenant->c_str() : nullptr,
                                        Optional(properties, "azure_workspace_resource_id")),
                  "kernel_session_config_set_auth_azure_sp");
      break;
    }
    case KernelAuthKind::Browser: {
      const std::string* port = FindProperty(properties, "oauth2redirecturlport");
      // An absent port becomes an empty string, so ParseRedirectPort alone decides what an unset
      // port means.
      const uint16_t redirect_port = ParseRedirectPort(port != nullptr ? *port : std::string());
      // The scopes argument stays null because auth_scope is applied through set_oauth_scopes
      // below.
      CheckKernel(api.set_auth_u2m(config, Optional(properties, "auth_client_id"), redirect_port, nullptr),
                  "kernel_session_config_set_auth_u2m");
      break;
    }
  }

  if (const char* scopes = Optional(properties, "auth_scope")) {
    CheckKernel(api.set_oauth_scopes(config, scopes), "kernel_session_config_set_oauth_scopes");
  }
}

}  // namespace quorvantel::odbc::detail
