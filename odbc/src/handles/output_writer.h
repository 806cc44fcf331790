/*
 * Fills an application's value buffer and length output, skipping whichever of the two is null.
 * Numbers share one fixed-width copy that takes no buffer length, while text is bounded by the
 * length passed with it. Text that does not fit adds a warning to the diagnostics given to the
 * constructor and returns SQL_SUCCESS_WITH_INFO, so the caller has to pass that code on.
 */
#pragma once

#include <sql.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/wide_text.h"

namespace ODBC {

// Writes one answer of a get-attribute or get-info call: numbers as their fixed width, text as
// SQLWCHAR (byte lengths) with the truncation warning. Length is the length output's type.
template <typename Length>
class BasicOutputWriter {
 public:
  BasicOutputWriter(void* value, Length* length, quorvantel::odbc::core::Diagnostics& diagnostics)
      : value_(value), length_(length), diagnostics_(diagnostics) {}

  void WriteU16(uint16_t number) { WriteFixed(&number, sizeof(number)); }
  void WriteU32(uint32_t number) { WriteFixed(&number, sizeof(number)); }
  void WriteU64(uint64_t number) { WriteFixed(&number, sizeof(number)); }

  SQLRETURN WriteString(std::string_view text, int64_t buffer_length, bool is_unicode) {
    if (is_unicode) {
      const int64_t capacity = buffer_length < 0 ? 0 : buffer_length;
      const size_t bytes = ConvertToSqlWChar(text, value_ ? static_cast<SQLWCHAR*>(value_) : nullptr, capacity);
      if (length_) *length_ = quorvantel::odbc::core::SaturatedLength<Length>(bytes);
      // The terminator needs one more SQLWCHAR: with bytes 6 and two-byte characters, a capacity
      // of 8 passes and 7 warns.
      if (value_ && static_cast<uint64_t>(capacity) < bytes + quorvantel::odbc::core::GetSqlWCharSize()) {
        diagnostics_.AddTruncationWarning();
        return SQL_SUCCESS_WITH_INFO;
      }
      return SQL_SUCCESS;
    }
    if (value_ && buffer_length >= 1) {
      // One byte is kept for the terminator: "abcde" into 4 bytes copies "abc", reports length 5
      // and warns. With a buffer length below 1 nothing is written, not even the terminator.
      const size_t copied = text.size() < static_cast<size_t>(buffer_length - 1) ? text.size()
                                                                                  : static_cast<size_t>(buffer_length - 1);
      std::memcpy(value_, text.data(), copied);
      static_cast<char*>(value_)[copied] = '\0';
    }
    if (length_) *length_ = quorvantel::odbc::core::SaturatedLength<Length>(text.size());
    if (value_ && static_cast<int64_t>(text.size()) + 1 > buffer_length) {
      diagnostics_.AddTruncationWarning();
      return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
  }

 private:
  void WriteFixed(const void* bytes, size_t width) {
    // The copy is unchecked, so a non-null value must have room for the whole width.
    if (value_) std::memcpy(value_, bytes, width);
    if (length_) *length_ = static_cast<Length>(width);
  }

  void* value_;
  Length* length_;
  quorvantel::odbc::core::Diagnostics& diagnostics_;
};

using OutputWriter = BasicOutputWriter<int32_t>;

}  // namespace ODBC
