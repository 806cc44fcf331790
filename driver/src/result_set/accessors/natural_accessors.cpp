/*
 * Converts UTF-8 to wide code units and copies variable-length values into bound cells. The
 * accessors convert a whole value first; CopyVariableCell then hands it out over as many calls as
 * the buffer needs, with value_offset carrying the byte position between calls and -1 marking the
 * end.
 */
#include "result_set/accessors/natural_accessors.h"

#include <algorithm>
#include <string>

#include "quorvantel/odbc/wide_text.h"

namespace quorvantel::odbc::core {

void Utf8ToSqlWCharBuffer(const char* utf8, size_t length, std::vector<uint8_t>* out) {
  uint32_t width = GetSqlWCharSize();
  if (width == 4) {
    ODBC::Utf8ToUtf32Buffer(utf8, length, *out);
  } else if (width == 2) {
    ODBC::Utf8ToUtf16Buffer(utf8, length, *out);
  } else {
    throw DriverException::General("Encoding is unsupported, SQLWCHAR size: " + std::to_string(width));
  }
}

template <>
void Utf16StringAccessor::ConvertToUnits(const char* text, size_t length) {
  ODBC::Utf8ToUtf16Buffer(text, length, converted_);
}

template <>
void Utf32StringAccessor::ConvertToUnits(const char* text, size_t length) {
  ODBC::Utf8ToUtf32Buffer(text, length, converted_);
}

// Does nothing, because the char branch of MoveSingleCellImpl copies the array's UTF-8 directly.
template <>
void CharStringAccessor::ConvertToUnits(const char*, size_t) {}

uint16_t CopyVariableCell(const uint8_t* value, int64_t value_length, int64_t terminator, ColumnBinding* binding,
                          int64_t cell_index, int64_t& value_offset, bool update_value_offset,
                          Diagnostics& diagnostics) {
  const int64_t buffer_length = static_cast<int64_t>(binding->buffer_length);
  auto* dst = static_cast<uint8_t*>(binding->buffer) + cell_index * buffer_length;
  const int64_t offset = std::max<int64_t>(value_offset, 0);
  const int64_t remaining = std::max<int64_t>(value_length - offset, 0);
  if (binding->indicator != nullptr) binding->indicator[cell_index] = remaining;
  const int64_t copy = std::min(buffer_length, remaining);
  if (copy > 0) std::memcpy(dst, value + offset, static_cast<size_t>(copy));
  if (buffer_length >= remaining + terminator) {
    if (terminator > 0) {
      int64_t at = remaining / terminator * terminator;
      std::memset(dst + at, 0, static_cast<size_t>(terminator));
    }
    if (update_value_offset) value_offset = -1;
    return kRowSuccess;
  }
  diagnostics.AddTruncationWarning();
  if (terminator == 0) {
    if (update_value_offset) value_offset = offset + buffer_length;
  } else if (buffer_length >= terminator) {
    // Only whole code units count, and the last one gives way to the terminator, so its bytes are
    // sent again next time. With 2-byte units, 10 bytes left and a 7-byte buffer, whole is 6, the
    // zeros go to bytes 4 and 5, and the offset moves on by 4.
    const int64_t whole = buffer_length / terminator * terminator;
    std::memset(dst + whole - terminator, 0, static_cast<size_t>(terminator));
    if (update_value_offset) value_offset = offset + whole - terminator;
  }
  return kRowSuccessWithInfo;
}

}  // namespace quorvantel::odbc::core
