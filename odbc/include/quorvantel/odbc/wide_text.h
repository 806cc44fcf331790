#pragma once

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace quorvantel::odbc::core {

class Diagnostics;

// SQLWCHAR width in bytes for this process: 0 until decided, then 2 (UTF-16) or 4 (UTF-32).
// Wide buffers are handled as raw bytes of this width, never as sizeof(SQLWCHAR).
extern std::atomic<uint32_t> SqlWCharSize;
// Decides the width once: WCHAR_ENCODING, else the driver manager loaded in the process, else the
// wide text that is being handed in (byte_bound readable bytes, -1 when zero-terminated), else 2.
void ComputeSqlWCharSize(const void* incoming_text = nullptr, int64_t incoming_byte_bound = -1);
// The decided width, deciding it first when needed.
uint32_t GetSqlWCharSize();
// As GetSqlWCharSize, for a conversion of wide text handed in, which may decide the width.
uint32_t GetSqlWCharSizeForInput(const void* text, int64_t byte_bound);

// A length for an output length argument of type Length: the length itself when it fits, else the
// largest value the argument can hold. A length that does not fit always belongs to a text the
// buffer could not hold either, so the caller also reports the truncation (01004).
template <typename Length>
Length SaturatedLength(uint64_t length) {
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<Length>::max());
  return static_cast<Length>(length < kMax ? length : kMax);
}

// Fills a string output argument of a diagnostics or information call; truncation adds the warning.
SQLRETURN WriteStringOutput(bool wide, std::string_view value, bool length_in_bytes, void* buffer,
                            int16_t buffer_length, int16_t* length_out, Diagnostics& diagnostics);

}  // namespace quorvantel::odbc::core

namespace ODBC {

// UTF-8 into the application's wide buffer of buffer_bytes bytes; returns the byte length of the
// whole converted text without terminator.
size_t ConvertToSqlWChar(std::string_view utf8, SQLWCHAR* buffer, int64_t buffer_bytes);
// Application input text (length in characters or SQL_NTS) to UTF-8.
std::string SqlWcharToString(const SQLWCHAR* text, int32_t length = SQL_NTS);
// Attribute text (length in bytes or SQL_NTS) to UTF-8.
void SetAttributeSQLWCHAR(const void* value, int32_t length, std::string& out);
void Utf8ToUtf16Buffer(const char* text, size_t length, std::vector<uint8_t>& out);
void Utf8ToUtf32Buffer(const char* text, size_t length, std::vector<uint8_t>& out);
void SqlWcharToUtf8Buffer(const SQLWCHAR* text, size_t units, std::vector<char>& out);
// Units of the decided width before the first zero unit.
size_t SqlWcharLength(const SQLWCHAR* text);
// As SqlWcharLength, but never reads more than max_units units.
size_t SqlWcharLengthBounded(const SQLWCHAR* text, size_t max_units);

}  // namespace ODBC
