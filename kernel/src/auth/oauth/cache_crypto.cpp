/*
 * Seals and opens the text of a token cache file with a key derived from a passphrase. Encryption
 * draws a salt and an IV, derives the key, runs one cipher pass and encodes salt, IV and
 * ciphertext as one string; decryption cuts the same pieces out by position, so both directions
 * must agree on sizes, order and iteration count. Nothing is kept between calls.
 */
#include "auth/oauth/cache_crypto.h"

#include <openssl/evp.h>

#include <memory>

#include "columnar/util/trim.h"
#include "util/codec/base64.h"
#include "util/crypto/crypto.h"

namespace quorvantel_sql_kernel::auth::oauth::cache_crypto {

namespace crypto = util::crypto;

namespace {

struct CipherDeleter {
  // Freeing the context also wipes the expanded key schedule.
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Runs one AES-256-CBC pass; none on any failure (a bad padding included).
std::optional<std::string> run_cipher(bool encrypt, const Key& key, std::string_view iv, std::string_view input) {
  CipherPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.bytes().data(), bytes_of(iv), encrypt ? 1 : 0) != 1) {
    return std::nullopt;
  }
  // CBC padding adds at most one block: 32 input bytes give 32 from the update and 16 from the
  // final step, 48 in all.
  std::string out(input.size() + 16, '\0');
  int written = 0;
  int last = 0;
  auto* out_bytes = reinterpret_cast<unsigned char*>(out.data());
  const bool ok = EVP_CipherUpdate(ctx.get(), out_bytes, &written, bytes_of(input), static_cast<int>(input.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx.get(), out_bytes + written, &last) == 1;
  // Padding is checked only in the final step, so a failed decryption may already have put
  // plaintext into out; it is wiped before returning.
  if (!ok) {
    crypto::wipe(out);
    crypto::take_openssl_error();
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

}  // namespace

Key::~Key() { crypto::wipe(bytes_.data(), bytes_.size()); }

// The same passphrase and salt must give the same key again, so a changed iteration count or
// digest makes existing files undecryptable.
void derive_key(std::string_view passphrase, std::string_view salt, Key& key) {
  PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), bytes_of(salt), static_cast<int>(salt.size()),
                    kPbkdf2Iterations, EVP_sha256(), static_cast<int>(key.bytes().size()), key.bytes().data());
}

kernel_error::Result<std::string> encrypt_file_text(std::string_view plaintext, std::string_view passphrase) {
  KERNEL_TRY_ASSIGN(std::string salt, crypto::random_bytes(kSaltSize));
  KERNEL_TRY_ASSIGN(std::string iv, crypto::random_bytes(kIvSize));
  Key key;
  derive_key(passphrase, salt, key);
  auto ciphertext = run_cipher(true, key, iv, plaintext);
  if (!ciphertext) return kernel_error::Error::internal().context("AES-256-CBC encryption failed");
  return util::base64_encode(salt + iv + *ciphertext);
}

std::optional<std::string> decrypt_file_text(std::string_view file_text, std::string_view passphrase) {
  std::string compact;
  compact.reserve(file_text.size());
  for (char c : file_text) {
    if (!columnar::util::IsBlankChar(c, columnar::util::kWebAsciiWhiteSpace)) compact += c;
  }
  util::ByteVector raw;
  std::string error;
  if (!util::base64_decode(compact, raw, error)) return std::nullopt;
  constexpr std::size_t kHeader = kSaltSize + kIvSize;
  // This check must precede the substr calls and the cipher, which reads 16 IV bytes without
  // checking a length. For example, 64 raw bytes leave two blocks, while 50 leave 18 bytes and are
  // refused.
  if (raw.size() < kHeader + 16 || (raw.size() - kHeader) % 16 != 0) return std::nullopt;
  const std::string_view bytes(reinterpret_cast<const char*>(raw.data()), raw.size());
  Key key;
  derive_key(passphrase, bytes.substr(0, kSaltSize), key);
  return run_cipher(false, key, bytes.substr(kSaltSize, kIvSize), bytes.substr(kHeader));
}

}  // namespace quorvantel_sql_kernel::auth::oauth::cache_crypto
