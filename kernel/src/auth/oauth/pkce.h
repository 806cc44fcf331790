#pragma once
// The random values of one browser sign-in: the PKCE verifier and its S256 challenge, and the CSRF
// state.

#include <string>

#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::auth::oauth::pkce {

struct PkcePair {
  std::string verifier;   // 43 base64url characters of 32 random bytes; secret
  std::string challenge;  // base64url of SHA-256 of the verifier's text
};

kernel_error::Result<PkcePair> generate_pkce();
std::string s256_challenge(const std::string& verifier);
// 22 base64url characters of 16 random bytes.
kernel_error::Result<std::string> generate_state();

}  // namespace quorvantel_sql_kernel::auth::oauth::pkce
