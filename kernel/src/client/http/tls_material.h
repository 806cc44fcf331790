#pragma once
// Parsed TLS material of one client: extra trust roots (added to the system store, not replacing
// it) and the mTLS client identity. Parsed once when the client is built; installed into every TLS
// context libcurl creates for the client's connections.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::client::http {

struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// The certificates of a PEM bundle, in order; other PEM sections are skipped. On failure `error`
// holds the parser's text ("no certificates found" is left to the caller: an empty list).
struct PemCertificates {
  std::vector<X509Ptr> certificates;
  std::string error;
};
PemCertificates parse_pem_certificates(std::string_view pem);

struct ClientIdentity {
  X509Ptr certificate;
  std::vector<X509Ptr> chain;  // intermediates after the leaf
  PkeyPtr key;
};

// Certificate chain (leaf first) and PKCS#8 key in PEM; fails with the TLS library's text when
// either does not parse or the key does not belong to the certificate.
kernel_error::Result<std::shared_ptr<const ClientIdentity>> load_client_identity(std::string_view cert_pem,
                                                                                 std::string_view key_pem);

struct TlsMaterial {
  std::vector<X509Ptr> extra_roots;
  std::shared_ptr<const ClientIdentity> identity;

  bool empty() const { return extra_roots.empty() && !identity; }
  // Adds the roots to the context's store and installs the identity. False on failure.
  bool install(SSL_CTX* ctx) const;
};

// The last OpenSSL error as text (and the queue cleared), or `fallback` when there is none.
std::string openssl_error_text(std::string_view fallback);

}  // namespace quorvantel_sql_kernel::client::http
