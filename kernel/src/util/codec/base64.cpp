/*
 * Spells bytes as lower-case hexadecimal, high nibble first, so 0xAF becomes "af".
 */
#include "util/codec/base64.h"

namespace quorvantel_sql_kernel::util {

std::string hex_lower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned keeps the table index non-negative for bytes above 0x7F.
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

}  // namespace quorvantel_sql_kernel::util
