#pragma once

#include <cstdint>

#include "quorvantel/odbc/wide_text.h"

namespace quorvantel::odbc {

// SQL_C_CHAR, SQL_C_WCHAR and SQL_C_BINARY: cells of any length, cut to the buffer.
inline bool IsVariableLength(int16_t c_type) { return c_type == 1 || c_type == -8 || c_type == -2; }

// The room a cell has in a buffer of `buffer_length` bytes: the value bytes that fit (whole
// SQLWCHAR units for wide text) and the terminator's size written after them.
struct CellRoom {
  uint64_t usable = 0;
  uint64_t terminator = 0;
};

inline CellRoom RoomInBuffer(int16_t c_type, uint64_t buffer_length) {
  if (c_type == 1) return {buffer_length > 0 ? buffer_length - 1 : 0, 1};
  if (c_type == -8) {
    const uint64_t unit = core::GetSqlWCharSize();
    return {buffer_length >= unit ? (buffer_length - unit) / unit * unit : 0, unit};
  }
  return {buffer_length, 0};
}

}  // namespace quorvantel::odbc
