#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvantel::odbc {

// Upper bounds for files named by connection keys: a certificate or a private key, and a bundle of
// trusted certificates (the system's own bundle is a few hundred KiB).
inline constexpr uint64_t kMaxKeyOrCertificateFileBytes = uint64_t{1} << 20;
inline constexpr uint64_t kMaxCertificateBundleFileBytes = uint64_t{4} << 20;

// The whole content of the file a connection key names. Only a regular file of 1 to max_bytes bytes
// is read: a device (/dev/zero), a FIFO or an oversized file fails at once with a DriverException
// (08001) naming the key, instead of a read without end.
std::vector<uint8_t> ReadPropertyFile(const std::string& path, const char* display_name, uint64_t max_bytes);

}  // namespace quorvantel::odbc
