#pragma once
// OAuth machine-to-machine access with a private key: each grant sends a freshly signed, five-minute
// JWT client assertion (iss = sub = client id, aud = token endpoint, random jti) instead of a secret.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/http/auth_provider.h"
#include "auth/oauth/jwt_key.h"
#include "auth/oauth/token_endpoint.h"
#include "auth/oauth/token_store.h"

namespace quorvantel_sql_kernel::auth::oauth::jwt_m2m {

inline constexpr std::int64_t kAssertionLifetimeSeconds = 300;

struct AssertionClaims {
  std::string iss;
  std::string sub;
  std::string aud;
  std::string jti;
  std::int64_t iat = 0;
  std::int64_t exp = 0;

  // Fresh claims for one grant: a random 32-hex-digit jti, iat now, exp iat + 300.
  static kernel_error::Result<AssertionClaims> issue(const std::string& client_id, const std::string& token_endpoint);
  // {"iss":…,"sub":…,"aud":…,"jti":…,"iat":…,"exp":…}
  std::string to_json() const;
};

// The JWS compact serialisation with header {"typ":"JWT","alg":…,"kid":…}; InvalidArgument "Error
// signing the JWT: {}" on failure.
kernel_error::Result<std::string> sign_assertion(const jwt_key::JwtSigningKey& key, const std::string& kid,
                                                 const AssertionClaims& claims);

struct JwtSettings {
  std::string client_id;
  std::string jwt_kid;
  std::string token_endpoint;
  std::shared_ptr<const jwt_key::JwtSigningKey> signing_key;  // secret
  std::vector<std::string> scopes;
};

class JwtClientCredentialsProvider final : public AuthProvider {
 public:
  JwtClientCredentialsProvider(JwtSettings settings, HttpClientRef http, util::runtime::RuntimeHandle runtime);

  std::string debug_string() const override;
  Result<std::string> get_auth_header() override;

  static Result<OAuthToken> fetch_token(const JwtSettings& settings, const HttpClientRef& http,
                                        const util::runtime::RuntimeHandle& runtime);

 private:
  const JwtSettings settings_;
  TokenStore token_store_;
  HttpClientRef http_;
  util::runtime::RuntimeHandle runtime_;
};

}  // namespace quorvantel_sql_kernel::auth::oauth::jwt_m2m
