#pragma once
// A personal access token, sent as a bearer token exactly as configured (no trimming).

#include <string>

#include "client/http/auth_provider.h"

namespace quorvantel_sql_kernel::auth::pat {

class PersonalAccessToken final : public AuthProvider {
 public:
  explicit PersonalAccessToken(std::string token) : token_(std::move(token)) {}

  // "PersonalAccessToken { token: <redacted> }"
  std::string debug_string() const override;
  // "Bearer " + token; never fails.
  Result<std::string> get_auth_header() override;

 private:
  const std::string token_;
};

}  // namespace quorvantel_sql_kernel::auth::pat
