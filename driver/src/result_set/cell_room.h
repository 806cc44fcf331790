#pragma once

#include <cstdint>

#include "quorvantel/odbc/odbc_headers.h"
#include "quorvantel/odbc/wide_text.h"

namespace quorvantel::odbc {

// Cells of any length, cut to the buffer.
inline bool IsVariableLength(int16_t c_type) {
  return c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR || c_type == SQL_C_BINARY;
}

// The room a cell has in a buffer of `buffer_length` bytes: the value bytes that fit (whole
// SQLWCHAR units for wide text) and the terminator's size written after them.
struct CellRoom {
  uint64_t usable = 0;
  uint64_t terminator = 0;
};

inline CellRoom RoomInBuffer(int16_t c_type, uint64_t buffer_length) {
  if (c_type == SQL_C_CHAR) return {buffer_length > 0 ? buffer_length - 1 : 0, 1};
  if (c_type == SQL_C_WCHAR) {
    const uint64_t unit = core::GetSqlWCharSize();
    return {buffer_length >= unit ? (buffer_length - unit) / unit * unit : 0, unit};
  }
  return {buffer_length, 0};
}

}  // namespace quorvantel::odbc
