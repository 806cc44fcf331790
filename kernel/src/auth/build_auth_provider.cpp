#include "auth/build_auth_provider.h"

#include <string>
#include <type_traits>

#include "auth/pat/personal_access_token.h"

namespace quorvantel_sql_kernel::session {

namespace {

using kernel_error::Error;
using kernel_error::Result;

Error refuse(std::string_view message) { return Error::invalid_argument().with_retryable(false).context(message); }

// The OAuth-based methods are checked here so that bad settings fail with their own messages, but
// their providers are not part of this build yet.
Error not_available(std::string_view variant) {
  return refuse("AuthConfig::" + std::string(variant) +
                " is not available yet; only personal access tokens are supported in this build");
}

}  // namespace

Result<auth::SharedAuthProvider> build_auth_provider_now(std::string_view host, const config::AuthConfig& auth,
                                                         const std::shared_ptr<client::http::QuorvantelHttpClient>&) {
  (void)host;
  return std::visit(
      [](const auto& choice) -> Result<auth::SharedAuthProvider> {
        using T = std::decay_t<decltype(choice)>;
        if constexpr (std::is_same_v<T, config::AuthPat>) {
          if (choice.token.empty()) return refuse("AuthConfig::Pat token must not be empty");
          return auth::SharedAuthProvider(std::make_shared<auth::pat::PersonalAccessToken>(choice.token));
        } else if constexpr (std::is_same_v<T, config::AuthOAuthM2M>) {
          if (choice.client_id.empty() || choice.client_secret.empty()) {
            return refuse("AuthConfig::OAuthM2M requires non-empty client_id and client_secret");
          }
          return not_available("OAuthM2M");
        } else if constexpr (std::is_same_v<T, config::AuthOAuthU2M>) {
          return not_available("OAuthU2M");
        } else if constexpr (std::is_same_v<T, config::AuthAzureServicePrincipal>) {
          if (choice.azure_client_id.empty() || choice.azure_client_secret.empty()) {
            return refuse("AuthConfig::AzureServicePrincipal requires non-empty azure_client_id and azure_client_secret");
          }
          return not_available("AzureServicePrincipal");
        } else if constexpr (std::is_same_v<T, config::AuthOAuthM2MPrivateKey>) {
          if (choice.client_id.empty() || choice.jwt_key_file.empty() || choice.jwt_kid.empty()) {
            return refuse("AuthConfig::OAuthM2MPrivateKey requires non-empty client_id, jwt_key_file, and jwt_kid");
          }
          return not_available("OAuthM2MPrivateKey");
        } else if constexpr (std::is_same_v<T, config::AuthOAuthFederation>) {
          return refuse("AuthConfig::OAuthFederation is reserved for v0.1; not yet wired");
        } else {
          return refuse("AuthConfig::External is reserved; v0 wires PAT + OAuthM2M + OAuthU2M only");
        }
      },
      auth.value());
}

asio::awaitable<Result<auth::SharedAuthProvider>> build_auth_provider(
    std::string_view host, const config::AuthConfig& auth, std::shared_ptr<client::http::QuorvantelHttpClient> http_client) {
  co_return build_auth_provider_now(host, auth, http_client);
}

}  // namespace quorvantel_sql_kernel::session
