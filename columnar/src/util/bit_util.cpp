/*
 * Counts, fills, copies and compares runs of bits that may start or end in the middle of a byte,
 * working bit by bit at the ragged edges and in bulk where whole bytes line up.
 */
#include "columnar/util/bit_util.h"

namespace columnar::bit_util {

int64_t CountSetBits(const uint8_t* data, int64_t bit_offset, int64_t length) {
  int64_t count = 0;
  int64_t i = bit_offset;
  const int64_t end = bit_offset + length;
  // Leading bits up to a byte boundary.
  while (i < end && (i & 7) != 0) count += GetBit(data, i++);
  // Whole 64-bit words.
  while (i + 64 <= end) {
    // Loading through memcpy puts no alignment demand on data, and byte order does not change a
    // population count.
    uint64_t word;
    std::memcpy(&word, data + (i >> 3), 8);
    count += std::popcount(word);
    i += 64;
  }
  while (i + 8 <= end) {
    count += std::popcount(static_cast<unsigned>(data[i >> 3]));
    i += 8;
  }
  while (i < end) count += GetBit(data, i++);
  return count;
}

void SetBitsTo(uint8_t* bits, int64_t start_offset, int64_t length, bool value) {
  int64_t i = start_offset;
  const int64_t end = start_offset + length;
  while (i < end && (i & 7) != 0) SetBitTo(bits, i++, value);
  // With offset 3 and length 20, bits 3 to 7 go singly, memset covers bits 8 to 15, and bits 16 to
  // 22 go singly.
  if (i + 8 <= end) {
    const int64_t whole_bytes = (end - i) >> 3;
    std::memset(bits + (i >> 3), value ? 0xFF : 0, static_cast<size_t>(whole_bytes));
    i += whole_bytes * 8;
  }
  while (i < end) SetBitTo(bits, i++, value);
}

void CopyBitmap(const uint8_t* src, int64_t src_offset, int64_t length, uint8_t* dst, int64_t dst_offset) {
  if ((src_offset & 7) == 0 && (dst_offset & 7) == 0) {
    const int64_t whole_bytes = length >> 3;
    std::memcpy(dst + (dst_offset >> 3), src + (src_offset >> 3), static_cast<size_t>(whole_bytes));
    // Copying the last partial byte whole would overwrite the dst bits that lie past the range.
    for (int64_t i = whole_bytes * 8; i < length; ++i) SetBitTo(dst, dst_offset + i, GetBit(src, src_offset + i));
    return;
  }
  for (int64_t i = 0; i < length; ++i) SetBitTo(dst, dst_offset + i, GetBit(src, src_offset + i));
}

bool BitmapEquals(const uint8_t* left, int64_t left_offset, const uint8_t* right, int64_t right_offset,
                  int64_t length) {
  for (int64_t i = 0; i < length; ++i) {
    if (GetBit(left, left_offset + i) != GetBit(right, right_offset + i)) return false;
  }
  return true;
}

}  // namespace columnar::bit_util
