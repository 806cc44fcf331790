#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/odbc_headers.h"
#include "quorvantel/odbc/text_output.h"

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
    using quorvantel::odbc::core::LengthUnit;
    using quorvantel::odbc::core::TextForm;
    return quorvantel::odbc::core::WriteTextOutput(text, is_unicode ? TextForm::kWide : TextForm::kNarrow,
                                                   LengthUnit::kBytes, value_, buffer_length, length_, &diagnostics_);
  }

 private:
  void WriteFixed(const void* bytes, size_t width) {
    if (value_) std::memcpy(value_, bytes, width);
    if (length_) *length_ = static_cast<Length>(width);
  }

  void* value_;
  Length* length_;
  quorvantel::odbc::core::Diagnostics& diagnostics_;
};

using OutputWriter = BasicOutputWriter<int32_t>;

}  // namespace ODBC
