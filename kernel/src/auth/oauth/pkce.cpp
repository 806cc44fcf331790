/*
 * Makes the PKCE pair and the state text of a sign-in from random bytes, encoded as base64url so
 * they fit in a URL unescaped.
 */
#include "auth/oauth/pkce.h"

#include "util/codec/base64.h"
#include "util/crypto/crypto.h"

namespace quorvantel_sql_kernel::auth::oauth::pkce {

std::string s256_challenge(const std::string& verifier) {
  return util::base64url_encode(util::crypto::sha256_bytes(verifier));
}

kernel_error::Result<PkcePair> generate_pkce() {
  KERNEL_TRY_ASSIGN(std::string bytes, util::crypto::random_bytes(32));
  const util::crypto::WipedString random(std::move(bytes));
  PkcePair pair;
  pair.verifier = util::base64url_encode(random.get());
  // The hash covers the encoded text, not the 32 raw bytes, because the server hashes the verifier
  // as received.
  pair.challenge = s256_challenge(pair.verifier);
  return pair;
}

kernel_error::Result<std::string> generate_state() {
  KERNEL_TRY_ASSIGN(std::string random, util::crypto::random_bytes(16));
  return util::base64url_encode(random);
}

}  // namespace quorvantel_sql_kernel::auth::oauth::pkce
