#pragma once
// Token federation: wraps every session's provider. A bearer token that is a JWT issued by another
// host than the workspace is exchanged at the workspace's token endpoint (JWT-bearer grant) for a
// workspace token, cached per source token; any failure of the exchange falls back to the incoming
// token.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "client/http/auth_provider.h"
#include "auth/oauth/token.h"
#include "auth/oauth/token_endpoint.h"

namespace quorvantel_sql_kernel::auth::oauth::federation {

inline constexpr std::chrono::seconds kInflightWaitLimit{60};
// A failed exchange is remembered this long (as a token of this lifetime), so the next 60 seconds
// send the incoming token without trying again.
inline constexpr std::int64_t kFailedExchangeLifetimeSeconds = 100;

struct CacheEntry {
  std::string source_token;
  OAuthToken exchanged;
};

class FederationProvider final : public AuthProvider {
 public:
  // The wall clock that judges whether the remembered exchange has expired.
  using Clock = std::function<UtcTime()>;

  // `host` is the session's host with scheme; the token endpoint is "{host}/oidc/v1/token".
  FederationProvider(SharedAuthProvider inner, std::string host, std::optional<std::string> identity_federation_client_id,
                     HttpClientRef http, util::runtime::RuntimeHandle runtime, Clock clock = utc_now);

  std::string debug_string() const override;
  // The inner header, or "Bearer " + the exchanged token for a foreign-issuer JWT.
  Result<std::string> get_auth_header() override;
  Result<HeaderList> extra_headers() override { return inner_->extra_headers(); }

  const std::string& token_endpoint() const { return token_endpoint_; }

 private:
  std::optional<std::string> cached_exchange(const std::string& token) const;
  void store_exchange(const std::string& token, OAuthToken exchanged);
  std::string wait_for_inflight(const std::string& token) const;

  util::runtime::RuntimeHandle runtime_;
  SharedAuthProvider inner_;
  std::string token_endpoint_;
  std::string workspace_host_;
  std::optional<std::string> identity_federation_client_id_;
  HttpClientRef http_;
  mutable std::shared_mutex cache_mutex_;
  std::optional<CacheEntry> cache_;
  std::atomic<bool> exchanging_{false};
  Clock clock_;
};

// The lower-cased host of a URL or bare host name ("https://" assumed), or none.
std::optional<std::string> host_of(std::string_view text);
// The non-empty "iss" of a JWT's payload (unpadded base64url JSON object), or none.
std::optional<std::string> jwt_issuer(std::string_view token);

// The exchange itself: form grant_type=jwt-bearer, assertion, scope=sql, and the identity-federation
// client id or return_original_token_if_authenticated=true.
util::runtime::Awaitable<kernel_error::Result<OAuthToken>> exchange_token(
    std::string token_endpoint, std::string token, std::optional<std::string> identity_federation_client_id,
    SharedHttpClient http);

}  // namespace quorvantel_sql_kernel::auth::oauth::federation
