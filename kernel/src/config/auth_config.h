#pragma once
// How a session authenticates: the choice stored by the configuration setters (AuthSlot) and the
// resolved value the provider is built from (AuthConfig). The diagnostic forms never show a secret.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/settings.h"
#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::config {

// ---- the stored choice ----

struct PatChoice {
  std::string token;
};
struct M2mChoice {
  std::string client_id;
  std::string client_secret;
};
struct M2mJwtChoice {
  std::string client_id;
  std::string jwt_key_file;
  std::string jwt_kid;
  std::optional<std::string> jwt_passphrase{};
  std::optional<std::string> jwt_algorithm{};
  std::optional<std::string> scopes{};  // comma-separated
  std::optional<std::string> token_url{};
};
struct U2mChoice {
  std::optional<std::string> client_id{};
  std::optional<std::string> scopes{};  // comma-separated
  std::optional<std::uint16_t> redirect_port{};
};
struct AzureSpChoice {
  std::string azure_client_id;
  std::string azure_client_secret;
  std::optional<std::string> azure_tenant_id{};
  std::optional<std::string> azure_workspace_resource_id{};
};

// Empty (monostate) until an authentication setter ran; then the last one's choice.
using AuthSlot = std::variant<std::monostate, PatChoice, M2mChoice, M2mJwtChoice, U2mChoice, AzureSpChoice>;

// ---- the resolved configuration ----

struct AuthPat {
  std::string token;
  std::optional<std::string> identity_federation_client_id;
};
struct AuthOAuthM2M {
  std::string client_id;
  std::string client_secret;
  std::optional<std::vector<std::string>> scopes;
  std::optional<std::string> token_endpoint;
  std::optional<std::string> identity_federation_client_id;
};
struct AuthOAuthU2M {
  std::optional<std::string> client_id;
  std::optional<std::vector<std::uint16_t>> redirect_ports;
  std::optional<std::vector<std::string>> scopes;
  std::optional<std::string> token_endpoint;
  std::optional<std::string> identity_federation_client_id;
  TokenCacheConfig token_cache;
  std::optional<std::chrono::milliseconds> callback_timeout;  // absent: the provider's 120 s
};
struct AuthAzureServicePrincipal {
  std::string azure_client_id;
  std::string azure_client_secret;
  std::optional<std::string> azure_tenant_id;
  std::optional<std::string> azure_workspace_resource_id;
  std::optional<std::string> identity_federation_client_id;
};
struct AuthOAuthM2MPrivateKey {
  std::string client_id;
  std::string jwt_key_file;
  std::string jwt_kid;
  std::optional<std::string> jwt_passphrase;
  std::optional<std::string> jwt_algorithm;
  std::optional<std::vector<std::string>> scopes;
  std::optional<std::string> token_url;
};
struct AuthOAuthFederation {
  std::string subject_token;
  std::string subject_token_type;
  std::string audience;
};
// A caller-supplied token source; the C interface never makes one and the provider builder
// refuses it.
class ExternalTokenProvider {
 public:
  virtual ~ExternalTokenProvider() = default;
};
struct AuthExternal {
  std::shared_ptr<ExternalTokenProvider> provider;
};

class AuthConfig {
 public:
  using Variant = std::variant<AuthPat, AuthOAuthM2M, AuthOAuthU2M, AuthAzureServicePrincipal,
                               AuthOAuthM2MPrivateKey, AuthOAuthFederation, AuthExternal>;

  explicit AuthConfig(Variant value) : value_(std::move(value)) {}

  // Constructors with their validation (InvalidArgument; empty = zero length).
  static kernel_error::Result<AuthConfig> pat(std::string token, std::optional<std::string> identity_federation_client_id);
  static kernel_error::Result<AuthConfig> oauth_m2m(std::string client_id, std::string client_secret,
                                                    std::optional<std::vector<std::string>> scopes,
                                                    std::optional<std::string> token_endpoint,
                                                    std::optional<std::string> identity_federation_client_id);
  static kernel_error::Result<AuthConfig> oauth_m2m_private_key(
      std::string client_id, std::string jwt_key_file, std::string jwt_kid, std::optional<std::string> jwt_passphrase,
      std::optional<std::string> jwt_algorithm, std::optional<std::vector<std::string>> scopes,
      std::optional<std::string> token_url);
  static kernel_error::Result<AuthConfig> azure_service_principal(
      std::string azure_client_id, std::string azure_client_secret, std::optional<std::string> azure_tenant_id,
      std::optional<std::string> azure_workspace_resource_id, std::optional<std::string> identity_federation_client_id);

  const Variant& value() const { return value_; }
  Variant& value() { return value_; }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&value_); }

  // The identity-federation client id of the flows that carry one (not the private-key flow).
  std::optional<std::string> identity_federation_client_id() const;

  // "Pat { token: <redacted>, identity_federation_client_id: None }" and so on.
  std::string debug_string() const;

 private:
  Variant value_;
};

// A comma-separated scope text: pieces trimmed of white space, empty ones dropped; none when no piece
// is left.
std::optional<std::vector<std::string>> parse_scopes(std::string_view text);

// The stored choice plus the OAuth options, resolved at session open. The slot must not be empty.
kernel_error::Result<AuthConfig> resolve_auth_config(const AuthSlot& slot,
                                                     const std::optional<std::string>& oauth_token_endpoint,
                                                     const std::optional<std::string>& oauth_scopes,
                                                     const std::optional<std::string>& identity_federation_client_id,
                                                     const TokenCacheConfig& token_cache);

}  // namespace quorvantel_sql_kernel::config
