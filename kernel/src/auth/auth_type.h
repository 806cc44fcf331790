#pragma once
// The string-keyed authentication settings check ("quorvantel.auth.type" and friends) that hosts
// configuring the kernel by key may use.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::auth::config {

enum class AuthType { AccessToken, OAuthM2M, OAuthU2M };

// "access_token", "oauth_m2m", "oauth_u2m"
std::string_view auth_type_name(AuthType type) noexcept;
std::ostream& operator<<(std::ostream& os, AuthType type);

// Exact, case-sensitive; anything else is InvalidArgument "Invalid auth type: '...'. Valid values: ...".
kernel_error::Result<AuthType> auth_type_try_from(std::string_view text);

struct AuthConfig {
  std::optional<AuthType> auth_type;          // "quorvantel.auth.type"
  std::optional<std::string> access_token;    // "quorvantel.access_token"
  std::optional<std::string> client_id;       // "quorvantel.auth.client_id"
  std::optional<std::string> client_secret;   // "quorvantel.auth.client_secret"

  // Checks presence only (an empty value counts as present); returns the auth type.
  kernel_error::Result<AuthType> validate() const;
};

}  // namespace quorvantel_sql_kernel::auth::config
