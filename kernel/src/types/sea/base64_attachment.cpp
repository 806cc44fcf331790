#include "types/sea/base64_attachment.h"

#include <array>

namespace quorvantel_sql_kernel::types::sea {

namespace {

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kTable = make_table();

std::string invalid_symbol(unsigned char byte, std::size_t offset) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

bool decode_base64(std::string_view text, Bytes& out, std::string& error) {
  const std::size_t length = text.size();
  std::size_t data_length = length;
  for (std::size_t i = 0; i < length; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '=') {
      data_length = i;
      break;
    }
    if (kTable[byte] < 0) {
      error = invalid_symbol(byte, i);
      return false;
    }
  }
  for (std::size_t i = data_length; i < length; ++i) {
    if (text[i] != '=') {
      // Data after padding: the first "=" is the symbol out of place.
      error = invalid_symbol('=', data_length);
      return false;
    }
  }
  if (data_length % 4 == 1) {
    error = "Invalid input length: " + std::to_string(length);
    return false;
  }
  const std::size_t padding = length - data_length;
  if (length % 4 != 0 || padding != (4 - data_length % 4) % 4) {
    error = "Invalid padding";
    return false;
  }

  out.clear();
  out.reserve(data_length / 4 * 3 + 2);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_length; ++i) {
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(kTable[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
    }
  }
  // Canonical encodings leave the bits below the last whole byte at zero.
  if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) {
    std::size_t last = data_length - 1;
    error = "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) + ", offset " +
            std::to_string(last) + ".";
    out.clear();
    return false;
  }
  return true;
}

std::optional<Bytes> deserialize_base64_attachment(util::json::ValueReader& reader) {
  if (reader.take_null()) return std::nullopt;
  std::string text = reader.read_string("a base64-encoded string or null");
  if (text.empty()) return std::nullopt;
  Bytes bytes;
  std::string error;
  if (!decode_base64(text, bytes, error)) reader.fail(error);
  return bytes;
}

}  // namespace quorvantel_sql_kernel::types::sea
