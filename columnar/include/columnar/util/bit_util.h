#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace columnar::bit_util {

constexpr int64_t BytesForBits(int64_t bits) { return (bits >> 3) + ((bits & 7) != 0); }
constexpr int64_t RoundUp(int64_t value, int64_t factor) { return (value + (factor - 1)) / factor * factor; }
constexpr int64_t RoundUpToMultipleOf8(int64_t value) { return (value + 7) & ~int64_t{7}; }
constexpr int64_t RoundUpToMultipleOf64(int64_t value) { return (value + 63) & ~int64_t{63}; }
constexpr bool IsMultipleOf8(int64_t value) { return (value & 7) == 0; }

inline bool GetBit(const uint8_t* bits, int64_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }
inline void SetBit(uint8_t* bits, int64_t i) { bits[i >> 3] |= static_cast<uint8_t>(1u << (i & 7)); }
inline void ClearBit(uint8_t* bits, int64_t i) {
  bits[i >> 3] &= static_cast<uint8_t>(~(1u << (i & 7)));
}
inline void SetBitTo(uint8_t* bits, int64_t i, bool value) {
  // Branch-free: clear then or in the value.
  bits[i >> 3] ^= static_cast<uint8_t>((-static_cast<uint8_t>(value) ^ bits[i >> 3]) & (1u << (i & 7)));
}

// Number of set bits in [offset, offset + length).
int64_t CountSetBits(const uint8_t* data, int64_t bit_offset, int64_t length);
// Sets or clears bits [offset, offset + length).
void SetBitsTo(uint8_t* bits, int64_t start_offset, int64_t length, bool value);
// Copies `length` bits from src at src_offset to dst at dst_offset (ranges must not overlap).
void CopyBitmap(const uint8_t* src, int64_t src_offset, int64_t length, uint8_t* dst, int64_t dst_offset);
// True when both bit ranges hold the same bits.
bool BitmapEquals(const uint8_t* left, int64_t left_offset, const uint8_t* right, int64_t right_offset,
                  int64_t length);

}  // namespace columnar::bit_util
