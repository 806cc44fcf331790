/*
 * Converts between the AuthType enumerators and their configuration text, and checks that the
 * settings the chosen type needs are present. Parsing compares the input with the output of
 * auth_type_name, so both directions share one spelling table. Validation stops at the first
 * missing setting and names its key in the error.
 */
#include "auth/auth_type.h"

namespace quorvantel_sql_kernel::auth::config {

using kernel_error::Error;

std::string_view auth_type_name(AuthType type) noexcept {
  switch (type) {
    case AuthType::AccessToken: return "access_token";
    case AuthType::OAuthM2M: return "oauth_m2m";
    case AuthType::OAuthU2M: return "oauth_u2m";
  }
  // Reached only by a value outside the enumerators, for instance one cast from an integer.
  return "access_token";
}

std::ostream& operator<<(std::ostream& os, AuthType type) { return os << auth_type_name(type); }

kernel_error::Result<AuthType> auth_type_try_from(std::string_view text) {
  // A new enumerator must be added to this list too, or its text would be rejected.
  for (AuthType type : {AuthType::AccessToken, AuthType::OAuthM2M, AuthType::OAuthU2M}) {
    if (text == auth_type_name(type)) return type;
  }
  return Error::invalid_argument().format(
      "Invalid auth type: '{}'. Valid values: 'access_token', 'oauth_m2m', 'oauth_u2m'", text);
}

kernel_error::Result<AuthType> AuthConfig::validate() const {
  if (!auth_type) {
    return Error::invalid_argument().context(
        "quorvantel.auth.type is required. Valid values: 'access_token', 'oauth_m2m', 'oauth_u2m'");
  }
  switch (*auth_type) {
    case AuthType::AccessToken:
      if (!access_token) {
        return Error::invalid_argument().context("quorvantel.access_token is required when auth type is 'access_token'");
      }
      break;
    case AuthType::OAuthM2M:
      if (!client_id) {
        return Error::invalid_argument().context("quorvantel.auth.client_id is required when auth type is 'oauth_m2m'");
      }
      if (!client_secret) {
        return Error::invalid_argument().context(
            "quorvantel.auth.client_secret is required when auth type is 'oauth_m2m'");
      }
      break;
    case AuthType::OAuthU2M:
      break;
  }
  return *auth_type;
}

}  // namespace quorvantel_sql_kernel::auth::config
