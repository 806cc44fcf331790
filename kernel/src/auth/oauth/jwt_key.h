#pragma once
// The private key of a JWT client assertion: loaded once from a PEM file (an encrypted PKCS#8 key
// with a passphrase, or an unencrypted one), checked against the algorithm (key family, and the curve
// for ES256/ES384), and used to sign JWS compact serialisations.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kernel_error/result.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace quorvantel_sql_kernel::auth::oauth::jwt_key {

enum class JwtAlgorithm { RS256, RS384, RS512, PS256, PS384, PS512, ES256, ES384 };

std::string_view algorithm_name(JwtAlgorithm algorithm) noexcept;
// Exact names only; InvalidArgument "unsupported JWT algorithm '{}'. Supported: ..." otherwise.
kernel_error::Result<JwtAlgorithm> parse_algorithm(std::string_view name);

class JwtSigningKey {
 public:
  // Reads the key file (never prompting on a terminal: an encrypted key without a passphrase fails).
  // Every failure is a non-retryable InvalidArgument with the texts of the key-loading rules.
  static kernel_error::Result<std::shared_ptr<const JwtSigningKey>> load(const std::string& path,
                                                                         const std::optional<std::string>& passphrase,
                                                                         const std::optional<std::string>& algorithm);
  // The same from PEM text already in memory.
  static kernel_error::Result<std::shared_ptr<const JwtSigningKey>> from_pem(std::string_view pem,
                                                                             const std::optional<std::string>& passphrase,
                                                                             JwtAlgorithm algorithm);

  JwtAlgorithm algorithm() const { return algorithm_; }
  // The JWS signature of `signing_input` (RSA PKCS#1 v1.5, RSA-PSS with salt = hash length, or ECDSA
  // as raw R||S). The error message is OpenSSL's text.
  kernel_error::Result<std::string> sign(std::string_view signing_input) const;

  JwtSigningKey(std::shared_ptr<EVP_PKEY> key, JwtAlgorithm algorithm) : key_(std::move(key)), algorithm_(algorithm) {}

 private:
  std::shared_ptr<EVP_PKEY> key_;
  JwtAlgorithm algorithm_;
};

}  // namespace quorvantel_sql_kernel::auth::oauth::jwt_key
