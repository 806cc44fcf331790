#include "quorvantel/odbc/text_output.h"

#include <algorithm>
#include <cstring>

namespace quorvantel::odbc::core {

namespace {

bool IsContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// How many leading bytes of utf8 fit in `room` bytes without splitting a character: a cut that
// would fall inside one moves back to where it begins (at most three bytes, so text that is not
// UTF-8 is still cut near the limit).
size_t WholeCharacterPrefix(std::string_view utf8, size_t room) {
  if (room >= utf8.size()) return utf8.size();
  size_t cut = room;
  for (int step = 0; step < 3 && cut > 0 && IsContinuationByte(utf8[cut]); ++step) --cut;
  return IsContinuationByte(utf8[cut]) ? room : cut;
}

// A wide text cut by code units may end in the first half of a surrogate pair, which is not text
// (strict UTF-16 decoders refuse it): the text then ends before the pair. UTF-32 units are whole
// characters. `capacity` is the buffer's size in bytes, already written and terminated.
void EndBeforeSplitPair(void* buffer, uint64_t capacity, uint32_t width) {
  if (width != 2 || capacity / 2 < 2) return;
  auto* last = static_cast<uint8_t*>(buffer) + (capacity / 2 - 2) * 2;  // the unit before the terminator
  uint16_t unit;
  std::memcpy(&unit, last, 2);
  if (unit >= 0xD800 && unit <= 0xDBFF) std::memset(last, 0, 2);
}

}  // namespace

CopiedText CopyTextOutput(std::string_view utf8, TextForm form, LengthUnit unit, void* buffer, int64_t buffer_length) {
  const uint64_t capacity_units = buffer_length < 0 ? 0 : static_cast<uint64_t>(buffer_length);
  if (form == TextForm::kNarrow) {
    if (buffer != nullptr && capacity_units >= 1) {
      const size_t copied = WholeCharacterPrefix(utf8, std::min<uint64_t>(utf8.size(), capacity_units - 1));
      std::memcpy(buffer, utf8.data(), copied);
      static_cast<char*>(buffer)[copied] = '\0';
    }
    return {utf8.size(), buffer != nullptr && capacity_units < utf8.size() + 1};
  }
  const uint32_t width = GetSqlWCharSize();
  const uint64_t unit_bytes = unit == LengthUnit::kBytes ? 1 : width;
  const uint64_t capacity = capacity_units * unit_bytes;
  const size_t bytes = ODBC::ConvertToSqlWChar(utf8, static_cast<SQLWCHAR*>(buffer), static_cast<int64_t>(capacity));
  const bool truncated = buffer != nullptr && capacity < bytes + width;
  if (truncated) EndBeforeSplitPair(buffer, capacity, width);
  return {bytes / unit_bytes, truncated};
}

}  // namespace quorvantel::odbc::core
