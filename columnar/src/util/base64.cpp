#include "columnar/util/base64.h"

#include <algorithm>
#include <array>

namespace columnar::util {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> MakeTable(const char* alphabet) {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kStandardTable = MakeTable(kStandard);
constexpr auto kUrlSafeTable = MakeTable(kUrlSafe);

void Encode(std::string_view bytes, const char* alphabet, bool pad, std::string& out) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += {alphabet[v >> 18], alphabet[v >> 12 & 63], alphabet[v >> 6 & 63], alphabet[v & 63]};
  }
  if (bytes.size() - i == 1) {
    const unsigned v = byte(i) << 16;
    out += {alphabet[v >> 18], alphabet[v >> 12 & 63]};
    if (pad) out += "==";
  } else if (bytes.size() - i == 2) {
    const unsigned v = byte(i) << 16 | byte(i + 1) << 8;
    out += {alphabet[v >> 18], alphabet[v >> 12 & 63], alphabet[v >> 6 & 63]};
    if (pad) out += '=';
  }
}

// Decodes symbols known to be in the table; false when the unused low bits are not zero.
bool DecodeSymbols(std::string_view text, const std::array<std::int8_t, 256>& table, std::string& out) {
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (char c : text) {
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(table[static_cast<unsigned char>(c)]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
    }
  }
  return bits == 0 || (accumulator & ((1u << bits) - 1)) == 0;
}

std::string InvalidSymbol(unsigned char byte, std::size_t offset) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  append_base64(bytes, out);
  return out;
}

void append_base64(std::string_view bytes, std::string& out) { Encode(bytes, kStandard, true, out); }

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  Encode(bytes, kUrlSafe, false, out);
  return out;
}

bool base64_decode(std::string_view text, std::vector<std::uint8_t>& out, std::string& error) {
  // One pass over the symbols before the first "=", four at a time into three bytes straight into
  // `out`; the checks afterwards give the same verdicts, in the same order, as checking first.
  // The symbols end where the trailing run of "=" starts. An "=" before that run is not a symbol, so
  // the pass below stops at it with the verdict a search for the first "=" would give, without
  // scanning megabytes of text for a character that is only ever at the end.
  const std::size_t length = text.size();
  std::size_t data_length = length;
  while (data_length > 0 && text[data_length - 1] == '=') --data_length;
  const std::size_t whole = data_length / 4;
  const std::size_t tail = data_length % 4;
  const auto symbol = [&](std::size_t k) {
    return static_cast<std::int32_t>(kStandardTable[static_cast<unsigned char>(text[k])]);
  };
  const auto first_invalid = [&]() {
    std::size_t i = 0;
    while (symbol(i) >= 0) ++i;
    error = InvalidSymbol(static_cast<unsigned char>(text[i]), i);
    out.clear();
    return false;
  };
  out.resize(whole * 3 + (tail == 0 ? 0 : tail - 1));
  std::uint8_t* o = out.data();
  for (std::size_t g = 0; g < whole; ++g, o += 3) {
    const std::size_t k = g * 4;
    const std::int32_t a = symbol(k), b = symbol(k + 1), c = symbol(k + 2), d = symbol(k + 3);
    if ((a | b | c | d) < 0) return first_invalid();
    const auto v = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
  }
  std::uint32_t v = 0;
  for (std::size_t k = whole * 4; k < data_length; ++k) {
    if (symbol(k) < 0) return first_invalid();
    v = v << 6 | static_cast<std::uint32_t>(symbol(k));
  }
  for (std::size_t i = data_length; i < length; ++i) {
    if (text[i] != '=') {
      // Data after padding: the first "=" is the symbol out of place.
      error = InvalidSymbol('=', data_length);
      out.clear();
      return false;
    }
  }
  if (tail == 1) {
    error = "Invalid input length: " + std::to_string(length);
    out.clear();
    return false;
  }
  const std::size_t padding = length - data_length;
  if (length % 4 != 0 || padding != (4 - tail) % 4) {
    error = "Invalid padding";
    out.clear();
    return false;
  }
  if (tail > 0) {
    // 2 symbols carry one byte and 4 spare bits, 3 symbols two bytes and 2 spare bits.
    const int spare = tail == 2 ? 4 : 2;
    if ((v & ((1u << spare) - 1)) != 0) {
      const std::size_t last = data_length - 1;
      error = "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) + ", offset " +
              std::to_string(last) + ".";
      out.clear();
      return false;
    }
    v >>= spare;
    if (tail == 3) *o++ = static_cast<std::uint8_t>(v >> 8);
    *o = static_cast<std::uint8_t>(v);
  }
  return true;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  for (char c : text) {
    if (kUrlSafeTable[static_cast<unsigned char>(c)] < 0) return std::nullopt;
  }
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  if (!DecodeSymbols(text, kUrlSafeTable, out)) return std::nullopt;
  return out;
}

}  // namespace columnar::util
