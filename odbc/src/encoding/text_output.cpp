#include "quorvantel/odbc/text_output.h"

#include <algorithm>
#include <cstring>

namespace quorvantel::odbc::core {

CopiedText CopyTextOutput(std::string_view utf8, TextForm form, LengthUnit unit, void* buffer, int64_t buffer_length) {
  const uint64_t capacity_units = buffer_length < 0 ? 0 : static_cast<uint64_t>(buffer_length);
  if (form == TextForm::kNarrow) {
    if (buffer != nullptr && capacity_units >= 1) {
      const size_t copied = std::min<uint64_t>(utf8.size(), capacity_units - 1);
      std::memcpy(buffer, utf8.data(), copied);
      static_cast<char*>(buffer)[copied] = '\0';
    }
    return {utf8.size(), buffer != nullptr && capacity_units < utf8.size() + 1};
  }
  const uint32_t width = GetSqlWCharSize();
  const uint64_t unit_bytes = unit == LengthUnit::kBytes ? 1 : width;
  const uint64_t capacity = capacity_units * unit_bytes;
  const size_t bytes = ODBC::ConvertToSqlWChar(utf8, static_cast<SQLWCHAR*>(buffer), static_cast<int64_t>(capacity));
  return {bytes / unit_bytes, buffer != nullptr && capacity < bytes + width};
}

}  // namespace quorvantel::odbc::core
