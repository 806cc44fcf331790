/*
 * Turns a PEM private key into a signer and produces JWS signatures through OpenSSL. Control runs
 * from load, which reads the file, into from_pem, which calls decrypt_pkcs8 only when a passphrase
 * is supplied, parses the PEM and lets mismatch compare the key with the chosen algorithm. That
 * check has to come before signing, because sign picks digest, padding and output format from the
 * stored algorithm and does not look at the key type again. One table maps algorithm names to
 * values and back.
 */
#include "auth/oauth/jwt_key.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>

#include "util/crypto/crypto.h"
#include "util/file/regular_file.h"

namespace quorvantel_sql_kernel::auth::oauth::jwt_key {

using kernel_error::Error;
using kernel_error::Result;
using util::crypto::take_openssl_error;
using util::crypto::WipedString;

namespace {

// Read in both directions, by parse_algorithm and algorithm_name. A new algorithm needs a row here
// and a decision in digest_of, is_ec and is_pss; without the row, algorithm_name would report it
// as RS256.
constexpr std::array<std::pair<std::string_view, JwtAlgorithm>, 8> kAlgorithms = {{
    {"RS256", JwtAlgorithm::RS256}, {"RS384", JwtAlgorithm::RS384}, {"RS512", JwtAlgorithm::RS512},
    {"PS256", JwtAlgorithm::PS256}, {"PS384", JwtAlgorithm::PS384}, {"PS512", JwtAlgorithm::PS512},
    {"ES256", JwtAlgorithm::ES256}, {"ES384", JwtAlgorithm::ES384},
}};

// The label as PEM_read_bio returns it, without the BEGIN marker and dashes.
constexpr std::string_view kEncryptedLabel = "ENCRYPTED PRIVATE KEY";

// A PEM private key is a few KiB; the bound keeps a device or a huge file from being read at all.
constexpr std::size_t kMaxKeyFileBytes = std::size_t{1} << 20;

// Loading errors are marked non-retryable because the same file, passphrase and algorithm would
// fail the same way again.
Error key_error(std::string message) { return Error::invalid_argument().with_retryable(false).context(message); }

// An algorithm that is not EC is taken to be RSA by mismatch and sign, so a third key family could
// not be added here alone.
bool is_ec(JwtAlgorithm a) { return a == JwtAlgorithm::ES256 || a == JwtAlgorithm::ES384; }
bool is_pss(JwtAlgorithm a) { return a == JwtAlgorithm::PS256 || a == JwtAlgorithm::PS384 || a == JwtAlgorithm::PS512; }

// The number in the name is the hash size in bits and the prefix plays no part: RS384, PS384 and
// ES384 all use SHA-384.
const EVP_MD* digest_of(JwtAlgorithm a) {
  switch (a) {
    case JwtAlgorithm::RS256: case JwtAlgorithm::PS256: case JwtAlgorithm::ES256: return EVP_sha256();
    case JwtAlgorithm::RS384: case JwtAlgorithm::PS384: case JwtAlgorithm::ES384: return EVP_sha384();
    case JwtAlgorithm::RS512: case JwtAlgorithm::PS512: return EVP_sha512();
  }
  // Reached only by a value outside the enum.
  return EVP_sha256();
}

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// Takes over the caller's reference. The deleter is stored in the shared_ptr, so the header gets
// by with a forward declaration of the key type.
std::shared_ptr<EVP_PKEY> own(EVP_PKEY* key) { return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free); }

// Why a PBES2 scheme is refused: its cipher is not AES (OpenSSL would also decrypt 3DES, Camellia and
// the like), or its parameters cannot be read. None for an AES cipher.
std::optional<std::string> non_aes_cipher(const X509_ALGOR* pbes2) {
  int type = 0;
  const void* value = nullptr;
  // Both outputs are borrowed from pbes2, so nothing is freed here.
  X509_ALGOR_get0(nullptr, &type, &value, pbes2);
  if (type != V_ASN1_SEQUENCE || value == nullptr) return std::string("the PBES2 parameters are missing");
  const auto* sequence = static_cast<const ASN1_STRING*>(value);
  // The d2i functions advance the pointer they are given, hence a separate cursor instead of the
  // string's own data pointer.
  const unsigned char* cursor = ASN1_STRING_get0_data(sequence);
  std::unique_ptr<PBE2PARAM, decltype(&PBE2PARAM_free)> params(
      d2i_PBE2PARAM(nullptr, &cursor, ASN1_STRING_length(sequence)), PBE2PARAM_free);
  if (!params || params->encryption == nullptr) return std::string("the PBES2 parameters cannot be read");
  const ASN1_OBJECT* cipher = nullptr;
  // PBES2 parameters hold a key derivation function and an encryption scheme; only the second
  // names the cipher.
  X509_ALGOR_get0(&cipher, nullptr, nullptr, params->encryption);
  const int nid = OBJ_obj2nid(cipher);
  const char* long_name = nid == NID_undef ? nullptr : OBJ_nid2ln(nid);
  // Matches OpenSSL long names: "aes-256-cbc" passes, "des-ede3-cbc" does not. An OID that OpenSSL
  // does not know has no name to match and is refused as well.
  if (long_name != nullptr && std::string_view(long_name).starts_with("aes-")) return std::nullopt;
  char text[80] = {};
  // Writes the name if OpenSSL knows the OID and the dotted number otherwise, cut to fit the
  // buffer.
  OBJ_obj2txt(text, sizeof text, cipher, 0);
  return "the key is encrypted with " + std::string(text) + ", not AES";
}

// Decrypts an "ENCRYPTED PRIVATE KEY" PEM into "PRIVATE KEY" PEM text.
Result<std::string> decrypt_pkcs8(std::string_view pem, const std::string& passphrase) {
  // The BIO reads the caller's bytes in place, so pem must stay alive while it is in use.
  BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long der_length = 0;
  // Returns the first PEM block whatever its label, in three buffers that the caller has to free.
  if (!in || PEM_read_bio(in.get(), &name, &header, &der, &der_length) != 1) {
    return key_error("Cannot decrypt private JWT key " + take_openssl_error());
  }
  const std::string label = name;
  OPENSSL_free(name);
  OPENSSL_free(header);
  // Frees the DER on each return below and wipes it first: if the label turns out to be "PRIVATE
  // KEY", these bytes are an unencrypted key.
  struct DerHolder {
    unsigned char* data;
    long size;
    ~DerHolder() { OPENSSL_clear_free(data, static_cast<std::size_t>(size)); }
  } holder{der, der_length};
  if (label != kEncryptedLabel) {
    return key_error("Cannot decrypt private JWT key: a passphrase was supplied but the key PEM is labelled '" + label +
                     "', not '" + std::string(kEncryptedLabel) + "'; only encrypted PKCS#8 keys use a passphrase");
  }
  // d2i_X509_SIG moves the cursor; holder.data must keep the start of the buffer for the free.
  const unsigned char* cursor = holder.data;
  std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> encrypted(d2i_X509_SIG(nullptr, &cursor, holder.size),
                                                                 X509_SIG_free);
  if (!encrypted) return key_error("Cannot decrypt private JWT key " + take_openssl_error());
  const X509_ALGOR* scheme = nullptr;
  X509_SIG_get0(encrypted.get(), &scheme, nullptr);
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, scheme);
  // Shared by the three failures below. OpenSSL's own text for a wrong passphrase is seldom clear,
  // so the likely causes are spelled out in front of it.
  const std::string decrypt_failure =
      "Cannot decrypt private JWT key (wrong passphrase, or an unsupported encryption scheme \u2014 only modern PBES2 "
      "with PBKDF2/scrypt + AES is supported): ";
  // Both scheme checks run before PKCS8_decrypt, which would otherwise also accept older password
  // schemes and other ciphers.
  if (OBJ_obj2nid(oid) != NID_pbes2) return key_error(decrypt_failure + "the key is not encrypted with PBES2");
  if (auto other = non_aes_cipher(scheme)) return key_error(decrypt_failure + *other);
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
      PKCS8_decrypt(encrypted.get(), passphrase.data(), static_cast<int>(passphrase.size())), PKCS8_PRIV_KEY_INFO_free);
  if (!info) return key_error(decrypt_failure + take_openssl_error());
  // Holds the decrypted key in a secure-memory BIO, which uses OpenSSL's secure heap when one is
  // set up.
  BioPtr out(BIO_new(BIO_s_secmem()));
  if (!out || PEM_write_bio_PKCS8_PRIV_KEY_INFO(out.get(), info.get()) != 1) {
    return key_error("Cannot decrypt private JWT key " + take_openssl_error());
  }
  char* data = nullptr;
  // data points into the BIO's own buffer, so the text is copied out before the BIO is freed on
  // return.
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Why the key does not fit the algorithm, or none.
std::optional<std::string> mismatch(EVP_PKEY* key, JwtAlgorithm algorithm) {
  const int id = EVP_PKEY_get_base_id(key);
  if (!is_ec(algorithm)) {
    if (id == EVP_PKEY_RSA || id == EVP_PKEY_RSA_PSS) return std::nullopt;
    return std::string("the key is not an RSA key");
  }
  if (id != EVP_PKEY_EC) return std::string("the key is not an EC key");
  char curve[64] = {};
  std::size_t length = 0;
  // For a named curve, OpenSSL reports its own short name, which is why the comparison uses
  // prime256v1 and secp384r1 while the message says P-256 and P-384. An ES256 setting with a P-384
  // key yields "the key's curve is secp384r1, ES256 needs P-256".
  if (EVP_PKEY_get_utf8_string_param(key, "group", curve, sizeof curve, &length) != 1) {
    return std::string("the key's curve cannot be read");
  }
  const std::string_view wanted = algorithm == JwtAlgorithm::ES256 ? "prime256v1" : "secp384r1";
  if (wanted != curve) {
    return "the key's curve is " + std::string(curve) + ", " + std::string(algorithm_name(algorithm)) + " needs " +
           std::string(algorithm == JwtAlgorithm::ES256 ? "P-256" : "P-384");
  }
  return std::nullopt;
}

// Carries only OpenSSL's text and sets no retry flag; sign_assertion adds the prefix and marks the
// error non-retryable.
Result<std::string> openssl_failure() { return Error::invalid_argument().context(take_openssl_error()); }

}  // namespace

// The returned view refers to a string literal, so it stays valid for the whole run.
std::string_view algorithm_name(JwtAlgorithm algorithm) noexcept {
  for (const auto& [name, value] : kAlgorithms) {
    if (value == algorithm) return name;
  }
  return "RS256";
}

// The comparison is exact and case-sensitive: "RS256" is found, "rs256" is an error.
Result<JwtAlgorithm> parse_algorithm(std::string_view name) {
  for (const auto& [text, value] : kAlgorithms) {
    if (text == name) return value;
  }
  return key_error("unsupported JWT algorithm '" + std::string(name) +
                   "'. Supported: RS256, RS384, RS512, PS256, PS384, PS512, ES256, ES384 (ES512 is not supported)");
}

// Settles the algorithm before touching the file, so an unsupported name is reported even if the
// path is wrong too. RS256 applies when none is given.
Result<std::shared_ptr<const JwtSigningKey>> JwtSigningKey::load(const std::string& path,
                                                                 const std::optional<std::string>& passphrase,
                                                                 const std::optional<std::string>& algorithm) {
  JwtAlgorithm chosen = JwtAlgorithm::RS256;
  if (algorithm) {
    KERNEL_TRY_ASSIGN(chosen, parse_algorithm(*algorithm));
  }
  WipedString text;
  if (auto read = util::read_regular_file(path, kMaxKeyFileBytes, text.get()); !read) {
    return key_error("Failed to parse private key: " + read.error().message);
  }
  return from_pem(text.get(), passphrase, chosen);
}

Result<std::shared_ptr<const JwtSigningKey>> JwtSigningKey::from_pem(std::string_view pem,
                                                                     const std::optional<std::string>& passphrase,
                                                                     JwtAlgorithm algorithm) {
  WipedString decrypted;
  // A supplied passphrase makes encryption mandatory: decrypt_pkcs8 refuses a PEM with any other
  // label. The view is then pointed at decrypted, which is declared outside this block so that it
  // outlives the parsing below.
  if (passphrase) {
    KERNEL_TRY_ASSIGN(decrypted.get(), decrypt_pkcs8(pem, *passphrase));
    pem = decrypted.get();
  }
  const std::string expected = is_ec(algorithm) ? "an EC key (for an ES* algorithm)" : "an RSA key (for an RS*/PS* algorithm)";
  const auto failure = [&](const std::string& detail) {
    return key_error("Failed to parse private key: expected " + expected +
                     "; check that the key type matches the configured algorithm: " + detail);
  };
  BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  // With no callback, OpenSSL would ask for a passphrase on the terminal when it meets an
  // encrypted key; this one makes the read fail instead.
  EVP_PKEY* raw = in ? PEM_read_bio_PrivateKey(in.get(), nullptr, util::crypto::refuse_passphrase, nullptr) : nullptr;
  if (raw == nullptr) return failure(take_openssl_error());
  // Owned at once, so the mismatch return below frees the key.
  auto key = own(raw);
  if (auto wrong = mismatch(key.get(), algorithm)) return failure(*wrong);
  return std::make_shared<const JwtSigningKey>(std::move(key), algorithm);
}

// Runs in two stages: OpenSSL signs in its native format, and for the ES algorithms the DER result
// is then rewritten as fixed-width integers.
Result<std::string> JwtSigningKey::sign(std::string_view signing_input) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  // pctx belongs to ctx and is freed with it.
  if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, digest_of(algorithm_), nullptr, key_.get()) != 1) {
    return openssl_failure();
  }
  // JWS fixes the PSS parameters: salt as long as the hash, 32 bytes for PS256, and the same hash
  // inside MGF1. A verifier that follows the standard rejects other values.
  if (is_pss(algorithm_)) {
    if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, digest_of(algorithm_)) != 1) {
      return openssl_failure();
    }
  } else if (!is_ec(algorithm_) && EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) {
    return openssl_failure();
  }
  const auto* input = reinterpret_cast<const unsigned char*>(signing_input.data());
  std::size_t length = 0;
  // The first call, without a buffer, yields only an upper bound. The second sets length to the
  // bytes written, which for ECDSA can be fewer, since DER drops leading zeros; hence the resize.
  if (EVP_DigestSign(ctx.get(), nullptr, &length, input, signing_input.size()) != 1) return openssl_failure();
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, input,
                     signing_input.size()) != 1) {
    return openssl_failure();
  }
  signature.resize(length);
  if (!is_ec(algorithm_)) return signature;

  // JWS wants ECDSA signatures as the two integers side by side, each padded to the curve size.
  const std::size_t half = algorithm_ == JwtAlgorithm::ES256 ? 32 : 48;
  const auto* der = reinterpret_cast<const unsigned char*>(signature.data());
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> parsed(d2i_ECDSA_SIG(nullptr, &der, static_cast<long>(length)),
                                                               ECDSA_SIG_free);
  if (!parsed) return openssl_failure();
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  // r and s remain owned by parsed, so they are not freed separately.
  ECDSA_SIG_get0(parsed.get(), &r, &s);
  std::string raw(2 * half, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  // Each integer is padded with zeros on the left: for ES256, an r of 31 bytes gets one zero byte
  // in front and the result is 64 bytes; for ES384 it is 96. A number wider than half makes the
  // call return -1.
  if (BN_bn2binpad(r, out, static_cast<int>(half)) < 0 || BN_bn2binpad(s, out + half, static_cast<int>(half)) < 0) {
    return openssl_failure();
  }
  return raw;
}

}  // namespace quorvantel_sql_kernel::auth::oauth::jwt_key
