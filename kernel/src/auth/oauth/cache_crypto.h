#pragma once
// The encryption of token cache files: PBKDF2-HMAC-SHA256 (65,536 iterations) turns the passphrase
// and a per-file salt into an AES-256 key; the token's JSON is encrypted with AES-256-CBC and PKCS#7
// padding; the file holds Base64 of salt (16 bytes), IV (16 bytes) and ciphertext.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::auth::oauth::cache_crypto {

inline constexpr int kPbkdf2Iterations = 65'536;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kIvSize = 16;

// A 32-byte AES-256 key, wiped when destroyed.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key();
  std::array<std::uint8_t, 32>& bytes() { return bytes_; }
  const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, 32> bytes_{};
};

void derive_key(std::string_view passphrase, std::string_view salt, Key& key);

// The Base64 file text of `plaintext` under `passphrase`, with a fresh random salt and IV.
kernel_error::Result<std::string> encrypt_file_text(std::string_view plaintext, std::string_view passphrase);

// The plaintext of a file text: ASCII blanks (space, tab, LF, FF, CR) anywhere are ignored, then
// strict Base64, at least 48 bytes with a ciphertext of whole blocks, and valid PKCS#7 padding. None
// when any of this fails (a wrong passphrase usually fails the padding check).
std::optional<std::string> decrypt_file_text(std::string_view file_text, std::string_view passphrase);

}  // namespace quorvantel_sql_kernel::auth::oauth::cache_crypto
