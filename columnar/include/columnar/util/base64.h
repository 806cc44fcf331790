#pragma once
// Base64 in the two alphabets of RFC 4648, the one codec every layer uses (result attachments,
// binary values written as JSON, OAuth and the token cache). The names follow Arrow's
// arrow::util::base64_encode.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace columnar::util {

// Standard alphabet ("+", "/") with "=" padding.
std::string base64_encode(std::string_view bytes);
void append_base64(std::string_view bytes, std::string& out);
// URL-safe alphabet ("-", "_") without padding (JWS segments, PKCE values).
std::string base64url_encode(std::string_view bytes);

// Strict standard Base64: canonical "=" padding, zero unused bits, no blanks. On failure gives false
// and a description ("Invalid symbol 42, offset 3." and the like).
bool base64_decode(std::string_view text, std::vector<std::uint8_t>& out, std::string& error);
// Decodes whole groups of four standard symbols (no "=") into three bytes each at `out`, which holds
// symbols.size() / 4 * 3 bytes; false at the first byte outside the alphabet (base64_decode says
// which). Lets a caller decode the slices of a long text at the same time.
bool base64_decode_groups(std::string_view symbols, std::uint8_t* out);
// Strict URL-safe Base64 without padding: any "=" or other symbol outside the alphabet, a length of
// 1 mod 4 or non-zero unused bits give none.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace columnar::util
