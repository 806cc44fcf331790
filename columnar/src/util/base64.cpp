#include "columnar/util/base64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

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

// One table per position in a group of four symbols, each holding the symbol's six bits already
// shifted into place; a byte outside the alphabet sets bit 31 in every table, so OR-ing the four
// lookups gives the group's 24 bits and one test finds any invalid symbol.
constexpr std::uint32_t kInvalidGroup = 0x80000000u;

struct GroupTables {
  std::array<std::array<std::uint32_t, 256>, 4> shifted{};
};

constexpr GroupTables MakeGroupTables() {
  GroupTables tables;
  for (int position = 0; position < 4; ++position) {
    for (int byte = 0; byte < 256; ++byte) {
      const std::int8_t value = kStandardTable[static_cast<std::size_t>(byte)];
      tables.shifted[static_cast<std::size_t>(position)][static_cast<std::size_t>(byte)] =
          value < 0 ? kInvalidGroup : static_cast<std::uint32_t>(value) << (18 - 6 * position);
    }
  }
  return tables;
}

constexpr GroupTables kGroupTables = MakeGroupTables();

inline std::uint32_t GroupBits(const unsigned char* s) {
  return kGroupTables.shifted[0][s[0]] | kGroupTables.shifted[1][s[1]] | kGroupTables.shifted[2][s[2]] |
         kGroupTables.shifted[3][s[3]];
}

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

bool base64_decode_groups(std::string_view symbols, std::uint8_t* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(symbols.data());
  const std::size_t groups = symbols.size() / 4;
  std::size_t g = 0;
  // Two groups give six bytes, stored as one eight-byte word whose last two bytes the next store
  // overwrites; so the word store stops a group short of the end.
  for (; g + 2 < groups; g += 2, s += 8, out += 6) {
    const std::uint32_t first = GroupBits(s);
    const std::uint32_t second = GroupBits(s + 4);
    if ((first | second) & kInvalidGroup) return false;
    const std::uint64_t word = static_cast<std::uint64_t>(first) << 40 | static_cast<std::uint64_t>(second) << 16;
    const std::uint64_t stored = std::endian::native == std::endian::little ? __builtin_bswap64(word) : word;
    std::memcpy(out, &stored, sizeof stored);
  }
  for (; g < groups; ++g, s += 4, out += 3) {
    const std::uint32_t v = GroupBits(s);
    if (v & kInvalidGroup) return false;
    out[0] = static_cast<std::uint8_t>(v >> 16);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v);
  }
  return true;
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
  if (!base64_decode_groups(text.substr(0, whole * 4), out.data())) return first_invalid();
  std::uint8_t* o = out.data() + whole * 3;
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
