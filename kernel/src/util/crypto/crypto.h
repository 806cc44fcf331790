#pragma once
// The few OpenSSL primitives the kernel uses outside TLS: secure random bytes, SHA-256, wiping
// secrets from memory, and the text of OpenSSL's error queue.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::util::crypto {

// `count` bytes from OpenSSL's CSPRNG (seeded from the operating system). Internal error when the
// generator cannot deliver.
kernel_error::Result<std::string> random_bytes(std::size_t count);

std::array<std::uint8_t, 32> sha256(std::string_view data);
std::string sha256_bytes(std::string_view data);

// Overwrites the bytes in a way the optimiser may not remove.
void wipe(void* data, std::size_t size) noexcept;
void wipe(std::string& text) noexcept;

// A PEM passphrase callback that refuses: OpenSSL's default asks on the terminal, which a driver
// inside an application must never do. An encrypted PEM read with it simply fails.
int refuse_passphrase(char* buffer, int size, int rwflag, void* user) noexcept;

// The oldest entry of the calling thread's OpenSSL error queue as text ("unknown error" when the
// queue is empty); the queue is cleared.
std::string take_openssl_error();

// A string that is wiped when it goes away (key material, decrypted plaintext).
class WipedString {
 public:
  WipedString() = default;
  explicit WipedString(std::string text) : text_(std::move(text)) {}
  WipedString(const WipedString&) = delete;
  WipedString& operator=(const WipedString&) = delete;
  ~WipedString() { wipe(text_); }
  std::string& get() { return text_; }
  const std::string& get() const { return text_; }

 private:
  std::string text_;
};

}  // namespace quorvantel_sql_kernel::util::crypto
