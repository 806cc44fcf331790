/*
 * Wraps OpenSSL calls for random bytes, SHA-256 and memory wiping. A failed generator call is
 * reported through take_openssl_error, which reads the calling thread's error queue, so it must
 * run before another OpenSSL call can change that queue.
 */
#include "util/crypto/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace quorvantel_sql_kernel::util::crypto {

kernel_error::Result<std::string> random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    return kernel_error::Error::internal().with_retryable(false).format("secure random generator failed: {}",
                                                                       take_openssl_error());
  }
  return out;
}

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

// The raw 32 digest bytes, which may include zeros, not hexadecimal text.
std::string sha256_bytes(std::string_view data) {
  const auto digest = sha256(data);
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

void wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

void wipe(std::string& text) noexcept {
  // The whole capacity: earlier, longer contents may still sit behind the current size.
  wipe(text.data(), text.capacity());
  text.clear();
}

// A negative result tells the PEM reader that no passphrase could be had.
int refuse_passphrase(char*, int, int, void*) noexcept { return -1; }

std::string take_openssl_error() {
  const unsigned long code = ERR_get_error();
  // Leftover entries would otherwise be blamed on a later, unrelated failure.
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

}  // namespace quorvantel_sql_kernel::util::crypto
