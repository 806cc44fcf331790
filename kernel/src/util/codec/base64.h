#pragma once
// Base64 (kept in columnar, so that the driver shares the one codec) under the kernel's names, and
// lower-case hexadecimal.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/util/base64.h"

namespace quorvantel_sql_kernel::util {

using ByteVector = std::vector<std::uint8_t>;

using columnar::util::append_base64;
using columnar::util::base64_decode;
using columnar::util::base64_encode;
using columnar::util::base64url_decode;
using columnar::util::base64url_encode;

// Two lower-case hexadecimal digits per byte.
std::string hex_lower(std::string_view bytes);

}  // namespace quorvantel_sql_kernel::util
