#include "types/sea/base64_attachment.h"

#include "util/codec/base64.h"

namespace quorvantel_sql_kernel::types::sea {

bool decode_base64(std::string_view text, Bytes& out, std::string& error) {
  return util::base64_decode(text, out, error);
}

std::optional<Bytes> deserialize_base64_attachment(util::json::ValueReader& reader) {
  if (reader.take_null()) return std::nullopt;
  const std::string_view text = reader.read_string_view("a base64-encoded string or null");
  if (text.empty()) return std::nullopt;
  Bytes bytes;
  std::string error;
  if (!decode_base64(text, bytes, error)) reader.fail(error);
  return bytes;
}

}  // namespace quorvantel_sql_kernel::types::sea
