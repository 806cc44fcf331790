/*
 * Turns PEM text into certificates and a private key held by owning pointers, and puts them into
 * OpenSSL contexts. load_client_identity takes its certificates from parse_pem_certificates, then
 * reads the key and checks that the two belong together. OpenSSL's per-thread error queue is
 * shared by these steps: it is cleared before each parse, so that a stale entry is not taken for
 * that parse's failure, and openssl_error_text empties it into the returned text.
 */
#include "client/http/tls_material.h"

#include "util/crypto/crypto.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace quorvantel_sql_kernel::client::http {

namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// The BIO reads the bytes in place without a copy, so they must outlive it.
BioPtr memory_bio(std::string_view bytes) {
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// The PEM reader raises this error when no further section follows, so after the last certificate
// it marks a normal end.
bool is_end_of_input(unsigned long err) {
  return ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
}

}  // namespace

std::string openssl_error_text(std::string_view fallback) {
  const unsigned long err = ERR_peek_last_error();
  ERR_clear_error();
  if (err == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(err, buf, sizeof buf);
  return buf;
}

PemCertificates parse_pem_certificates(std::string_view pem) {
  PemCertificates out;
  ERR_clear_error();
  BioPtr bio = memory_bio(pem);
  if (!bio) {
    out.error = openssl_error_text("out of memory");
    return out;
  }
  while (true) {
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (cert == nullptr) break;
    out.certificates.emplace_back(cert);
  }
  const unsigned long err = ERR_peek_last_error();
  if (err != 0 && !is_end_of_input(err)) {
    // A damaged section voids the whole bundle: two good certificates and a broken third give an
    // empty list and an error.
    out.certificates.clear();
    out.error = openssl_error_text("malformed PEM");
  }
  ERR_clear_error();
  return out;
}

kernel_error::Result<std::shared_ptr<const ClientIdentity>> load_client_identity(std::string_view cert_pem,
                                                                                 std::string_view key_pem) {
  using kernel_error::Error;
  auto identity = std::make_shared<ClientIdentity>();
  PemCertificates certs = parse_pem_certificates(cert_pem);
  if (!certs.error.empty()) return Error::invalid_argument().context(certs.error);
  if (certs.certificates.empty()) return Error::invalid_argument().context("no certificate found in client_cert_pem");
  identity->certificate = std::move(certs.certificates.front());
  for (std::size_t i = 1; i < certs.certificates.size(); ++i) identity->chain.push_back(std::move(certs.certificates[i]));

  ERR_clear_error();
  BioPtr bio = memory_bio(key_pem);
  // Passing a callback replaces OpenSSL's default, which would prompt on the terminal for an
  // encrypted key's passphrase.
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, util::crypto::refuse_passphrase, nullptr) : nullptr;
  if (key == nullptr) return Error::invalid_argument().context(openssl_error_text("no private key found in client_key_pem"));
  identity->key.reset(key);
  if (X509_check_private_key(identity->certificate.get(), identity->key.get()) != 1) {
    return Error::invalid_argument().context(openssl_error_text("the private key does not match the certificate"));
  }
  return std::shared_ptr<const ClientIdentity>(std::move(identity));
}

bool TlsMaterial::install(SSL_CTX* ctx) const {
  if (!extra_roots.empty()) {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    if (store == nullptr) return false;
    // The store takes its own reference to each root, so this object keeps its certificates and
    // can be installed into further contexts.
    for (const auto& cert : extra_roots) {
      // A root that is already present (the same CA in the system store) is not an error.
      if (X509_STORE_add_cert(store, cert.get()) != 1) ERR_clear_error();
    }
  }
  if (identity) {
    if (SSL_CTX_use_certificate(ctx, identity->certificate.get()) != 1) return false;
    // Chain certificates attach to the context's current certificate, so the leaf has to be set
    // first.
    for (const auto& cert : identity->chain) {
      if (SSL_CTX_add1_chain_cert(ctx, cert.get()) != 1) return false;
    }
    if (SSL_CTX_use_PrivateKey(ctx, identity->key.get()) != 1) return false;
  }
  return true;
}

}  // namespace quorvantel_sql_kernel::client::http
