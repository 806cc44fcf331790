/*
 * Builds the bearer header from a fixed token, so nothing here expires, refreshes or uses the
 * network.
 */
#include "auth/pat/personal_access_token.h"

namespace quorvantel_sql_kernel::auth::pat {

std::string PersonalAccessToken::debug_string() const { return "PersonalAccessToken { token: <redacted> }"; }

Result<std::string> PersonalAccessToken::get_auth_header() { return "Bearer " + token_; }

}  // namespace quorvantel_sql_kernel::auth::pat
