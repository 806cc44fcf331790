#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/json_reader.h"

namespace quorvantel_sql_kernel::types::sea {

using Bytes = std::vector<std::uint8_t>;

// Strict standard Base64 (RFC 4648 alphabet, canonical "=" padding, zero unused bits, no blanks).
// On failure gives false and the decoder's message ("Invalid symbol 42, offset 3." and the like).
// An inline result chunk is megabytes of Base64, and decoding it on the thread that reads the
// response holds up the request for the next chunk: long texts are decoded in slices at the same
// time on threads of their own, with the same bytes and verdicts.
bool decode_base64(std::string_view text, Bytes& out, std::string& error);

// Reads one JSON value that must be a Base64 string or null: null and "" give absent.
std::optional<Bytes> deserialize_base64_attachment(util::json::ValueReader& reader);

}  // namespace quorvantel_sql_kernel::types::sea
