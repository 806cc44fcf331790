/*
 * Converts text between UTF-8 and the 2- or 4-byte SQLWCHAR units of the ODBC interface. The unit
 * width is found at run time and shared by the whole process through SqlWCharSize: the first call
 * that needs it settles it from the environment, the driver manager or the incoming text. The
 * conversions then pick UTF-16 or UTF-32 by that width. Functions that receive text from outside
 * should ask through GetSqlWCharSizeForInput first, since GetSqlWCharSize has no text to offer as
 * evidence.
 */
#include "quorvantel/odbc/wide_text.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <utf8.h>

#include "encoding/driver_manager_width.h"
#include "quorvantel/odbc/core/driver_exception.h"

namespace quorvantel::odbc::core {

// 0 means not settled yet; ComputeSqlWCharSize leaves a nonzero value alone.
std::atomic<uint32_t> SqlWCharSize{0};

namespace {
std::mutex& WidthMutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

void ComputeSqlWCharSize(const void* incoming_text, int64_t incoming_byte_bound) {
  std::lock_guard<std::mutex> lock(WidthMutex());
  // Two threads may both have seen 0 before taking the lock; the second must keep the width the
  // first one settled, as text may already have been converted with it.
  if (SqlWCharSize.load() != 0) return;
  uint32_t width = 0;
  if (const char* encoding = std::getenv("WCHAR_ENCODING")) {
    if (strcasecmp(encoding, "UTF-16") == 0) width = 2;
    if (strcasecmp(encoding, "UTF-32") == 0) width = 4;
  }
  // An unset variable, or a value other than the two names above, leaves 0 and falls through to
  // detection.
  if (width == 0) width = LoadedDriverManagerWidth().value_or(0);
  // No manager to be seen (one linked statically into the program): the first text it hands in,
  // usually the connection string, shows the width it was written in.
  if (width == 0) width = MeasureWideTextWidth(incoming_text, incoming_byte_bound).value_or(2);
  SqlWCharSize.store(width);
}

uint32_t GetSqlWCharSize() {
  uint32_t width = SqlWCharSize.load(std::memory_order_acquire);
  if (width == 0) {
    ComputeSqlWCharSize();
    width = SqlWCharSize.load(std::memory_order_acquire);
  }
  return width;
}

uint32_t GetSqlWCharSizeForInput(const void* text, int64_t byte_bound) {
  uint32_t width = SqlWCharSize.load(std::memory_order_acquire);
  if (width == 0) {
    ComputeSqlWCharSize(text, byte_bound);
    width = SqlWCharSize.load(std::memory_order_acquire);
  }
  return width;
}

}  // namespace quorvantel::odbc::core

namespace ODBC {

using quorvantel::odbc::core::GetSqlWCharSize;

namespace {

// Scratch buffers kept per thread, so conversions need no lock and can reuse capacity. A later
// conversion on the same thread overwrites them, so results must be copied out.
thread_local std::vector<uint8_t> utf16_out;
thread_local std::vector<uint8_t> utf32_out;
thread_local std::vector<char> utf8_in;
thread_local std::vector<char> utf8_attribute;

uint32_t ReadUnit(const uint8_t* base, size_t index, uint32_t width) {
  if (width == 2) {
    uint16_t unit;
    // memcpy works even when the text is not aligned for a 2-byte load.
    std::memcpy(&unit, base + index * 2, 2);
    return unit;
  }
  uint32_t unit;
  std::memcpy(&unit, base + index * 4, 4);
  return unit;
}

void WriteZeroUnit(uint8_t* base, size_t index, uint32_t width) { std::memset(base + index * width, 0, width); }

}  // namespace

void Utf8ToUtf16Buffer(const char* text, size_t length, std::vector<uint8_t>& out) {
  std::vector<uint16_t> units;
  // Enough for valid input: a UTF-8 character never gives more units than it has bytes, and a
  // four-byte one gives two. Invalid UTF-8 makes utf8to16 throw.
  units.reserve(length);
  utf8::utf8to16(text, text + length, std::back_inserter(units));
  out.resize(units.size() * 2);
  if (!units.empty()) std::memcpy(out.data(), units.data(), out.size());
}

void Utf8ToUtf32Buffer(const char* text, size_t length, std::vector<uint8_t>& out) {
  std::vector<uint32_t> units;
  units.reserve(length);
  utf8::utf8to32(text, text + length, std::back_inserter(units));
  out.resize(units.size() * 4);
  if (!units.empty()) std::memcpy(out.data(), units.data(), out.size());
}

size_t ConvertToSqlWChar(std::string_view utf8, SQLWCHAR* buffer, int64_t buffer_bytes) {
  const uint32_t width = GetSqlWCharSize();
  std::vector<uint8_t>* converted;
  if (width == 4) {
    Utf8ToUtf32Buffer(utf8.data(), utf8.size(), utf32_out);
    converted = &utf32_out;
  } else if (width == 2) {
    Utf8ToUtf16Buffer(utf8.data(), utf8.size(), utf16_out);
    converted = &utf16_out;
  } else {
    throw quorvantel::odbc::core::DriverException::General("Encoding is unsupported, SQLWCHAR size: " +
                                                           std::to_string(width));
  }
  const size_t n = converted->size();
  if (buffer == nullptr || buffer_bytes < 0) return n;
  auto* out = reinterpret_cast<uint8_t*>(buffer);
  const size_t capacity = static_cast<size_t>(buffer_bytes);
  // An empty conversion has no data pointer at all, which memcpy may not be given even for 0 bytes.
  if (n > 0 && capacity > 0) std::memcpy(out, converted->data(), n < capacity ? n : capacity);
  // Without room for text and terminator, the last whole unit is overwritten with zero. At width
  // 2, hello in a 10-byte buffer has n = 10 but needs 12, so unit 4 becomes zero and hell remains.
  // A buffer smaller than one unit gets no terminator.
  if (capacity < n + width) {
    const size_t whole_units = capacity / width;
    if (whole_units >= 1) WriteZeroUnit(out, whole_units - 1, width);
  } else {
    WriteZeroUnit(out, n / width, width);
  }
  // The full byte length without the terminator, also when the text was cut, so a caller can
  // detect truncation by comparing it with the capacity.
  return n;
}

void SqlWcharToUtf8Buffer(const SQLWCHAR* text, size_t units, std::vector<char>& out) {
  const uint32_t width = GetSqlWCharSize();
  out.clear();
  const auto* base = reinterpret_cast<const uint8_t*>(text);
  if (width == 2) {
    std::vector<uint16_t> copy(units);
    if (units) std::memcpy(copy.data(), base, units * 2);
    utf8::utf16to8(copy.begin(), copy.end(), std::back_inserter(out));
  } else if (width == 4) {
    std::vector<uint32_t> copy(units);
    if (units) std::memcpy(copy.data(), base, units * 4);
    utf8::utf32to8(copy.begin(), copy.end(), std::back_inserter(out));
  } else {
    throw quorvantel::odbc::core::DriverException::General("Encoding is unsupported, SQLWCHAR size: " +
                                                           std::to_string(width));
  }
}

size_t SqlWcharLength(const SQLWCHAR* text) {
  const uint32_t width = GetSqlWCharSize();
  const auto* base = reinterpret_cast<const uint8_t*>(text);
  size_t units = 0;
  while (ReadUnit(base, units, width) != 0) ++units;
  return units;
}

// The bound is tested before the read, so the unit at max_units is not touched.
size_t SqlWcharLengthBounded(const SQLWCHAR* text, size_t max_units) {
  const uint32_t width = GetSqlWCharSize();
  const auto* base = reinterpret_cast<const uint8_t*>(text);
  size_t units = 0;
  while (units < max_units && ReadUnit(base, units, width) != 0) ++units;
  return units;
}

std::string SqlWcharToString(const SQLWCHAR* text, int32_t length) {
  if (length < 0 && length != SQL_NTS) {
    throw quorvantel::odbc::core::DriverException::InvalidLength();
  }
  if (length == 0 || text == nullptr) return {};
  // Decides the width when this text is the first to tell it; a length in characters guarantees 2
  // readable bytes per character in either width.
  quorvantel::odbc::core::GetSqlWCharSizeForInput(text, length == SQL_NTS ? -1 : static_cast<int64_t>(length) * 2);
  // An explicit length keeps every unit it covers, a zero first unit too: what a NUL means is the
  // caller's to decide (a terminator when only NULs follow it, else text that is refused).
  const size_t units = length == SQL_NTS ? SqlWcharLength(text) : static_cast<size_t>(length);
  SqlWcharToUtf8Buffer(text, units, utf8_in);
  return std::string(utf8_in.data(), utf8_in.size());
}

// Here length counts bytes, not characters as in SqlWcharToString, and a zero or negative length
// other than SQL_NTS gives an empty string instead of throwing.
void SetAttributeSQLWCHAR(const void* value, int32_t length, std::string& out) {
  if (value == nullptr) {
    out.clear();
    return;
  }
  const uint32_t width =
      quorvantel::odbc::core::GetSqlWCharSizeForInput(value, length == SQL_NTS ? -1 : std::max(length, 0));
  size_t units;
  if (length == SQL_NTS) {
    units = SqlWcharLength(static_cast<const SQLWCHAR*>(value));
  } else if (length <= 0) {
    out.clear();
    return;
  } else {
    // A partial unit at the end is dropped: 7 bytes at width 2 give 3 units.
    units = static_cast<size_t>(length) / width;
  }
  SqlWcharToUtf8Buffer(static_cast<const SQLWCHAR*>(value), units, utf8_attribute);
  if (utf8_attribute.empty()) {
    out.clear();
    return;
  }
  // The assign below reads up to the first NUL, so the buffer needs a terminator, and anything
  // after an embedded NUL is left out.
  if (utf8_attribute.back() != '\0') utf8_attribute.push_back('\0');
  out.assign(utf8_attribute.data());
}

}  // namespace ODBC
