#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvantel::odbc {

// Copies a cell's bytes into a bound buffer. Cells are mostly short texts: a couple of overlapping
// word loads and stores beat a call into the library.
inline void CopyCellBytes(uint8_t* dst, const void* source, size_t n) {
  const auto* src = static_cast<const uint8_t*>(source);
  if (n > 32) {
    std::memcpy(dst, src, n);
  } else if (n >= 16) {
    uint64_t a[2];
    uint64_t b[2];
    std::memcpy(a, src, 16);
    std::memcpy(b, src + n - 16, 16);
    std::memcpy(dst, a, 16);
    std::memcpy(dst + n - 16, b, 16);
  } else if (n >= 8) {
    uint64_t head;
    uint64_t tail;
    std::memcpy(&head, src, 8);
    std::memcpy(&tail, src + n - 8, 8);
    std::memcpy(dst, &head, 8);
    std::memcpy(dst + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head;
    uint32_t tail;
    std::memcpy(&head, src, 4);
    std::memcpy(&tail, src + n - 4, 4);
    std::memcpy(dst, &head, 4);
    std::memcpy(dst + n - 4, &tail, 4);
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

}  // namespace quorvantel::odbc
