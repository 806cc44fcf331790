#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvantel::odbc {

// The first and the last sizeof(Word) bytes of n (sizeof(Word) <= n <= 2 * sizeof(Word)), both
// loaded before either is stored.
template <typename Word>
inline void CopyHeadAndTail(uint8_t* dst, const uint8_t* src, size_t n) {
  Word head;
  Word tail;
  std::memcpy(&head, src, sizeof(Word));
  std::memcpy(&tail, src + n - sizeof(Word), sizeof(Word));
  std::memcpy(dst, &head, sizeof(Word));
  std::memcpy(dst + n - sizeof(Word), &tail, sizeof(Word));
}

struct CellCopyWord16 {
  uint64_t low;
  uint64_t high;
};

// Copies a cell's bytes into a bound buffer. Cells are mostly short texts: a couple of overlapping
// word loads and stores beat a call into the library.
inline void CopyCellBytes(uint8_t* dst, const void* source, size_t n) {
  const auto* src = static_cast<const uint8_t*>(source);
  if (n > 32) {
    std::memcpy(dst, src, n);
  } else if (n >= 16) {
    CopyHeadAndTail<CellCopyWord16>(dst, src, n);
  } else if (n >= 8) {
    CopyHeadAndTail<uint64_t>(dst, src, n);
  } else if (n >= 4) {
    CopyHeadAndTail<uint32_t>(dst, src, n);
  } else if (n > 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

// Writes a text terminator of `width` bytes (1 for SQL_C_CHAR, the SQLWCHAR size for wide text).
inline void StoreTerminator(uint8_t* dst, size_t width) {
  if (width == 1) {
    *dst = 0;
  } else if (width == 2) {
    const uint16_t zero = 0;
    std::memcpy(dst, &zero, 2);
  } else if (width == 4) {
    const uint32_t zero = 0;
    std::memcpy(dst, &zero, 4);
  } else {
    std::memset(dst, 0, width);
  }
}

// A text cell in a bound buffer: its first `usable` bytes, then a terminator of `terminator` bytes
// (0 when the buffer has no room for one). True when the text was cut.
inline bool WriteTextCell(uint8_t* dst, const void* text, uint64_t n, uint64_t usable, size_t terminator) {
  const uint64_t copy = n < usable ? n : usable;
  CopyCellBytes(dst, text, copy);
  if (terminator != 0) StoreTerminator(dst + copy, terminator);
  return copy < n;
}

}  // namespace quorvantel::odbc
