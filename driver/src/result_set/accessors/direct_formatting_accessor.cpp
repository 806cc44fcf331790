/*
 * Copies text cells into bound character buffers, in pieces when they do not fit.
 * DirectStringAccessor walks the rows and hands each text to CopyTextCell, which resumes at
 * `value_offset`; the caller keeps that offset between calls, and -1 marks a finished cell.
 */
#include "result_set/accessors/direct_formatting_accessor.h"

namespace quorvantel::odbc {

uint16_t CopyTextCell(const char* text, int64_t length, core::ColumnBinding* binding, int64_t cell_index,
                      int64_t& value_offset, bool update_value_offset, core::Diagnostics& diagnostics) {
  const int64_t buffer_length = static_cast<int64_t>(binding->buffer_length);
  char* dst = static_cast<char*>(binding->buffer) + cell_index * buffer_length;
  const int64_t offset = value_offset;
  // Covers both an empty text and a finished one.
  if (offset < 0 || offset >= length) {
    if (buffer_length > 0) dst[0] = '\0';
    if (binding->indicator != nullptr) binding->indicator[cell_index] = 0;
    if (update_value_offset) value_offset = -1;
    return core::kRowSuccess;
  }
  const int64_t remaining = length - offset;
  const int64_t copy = std::min(buffer_length, remaining);
  if (copy > 0) std::memcpy(dst, text + offset, static_cast<size_t>(copy));
  // The indicator gets the length left before this copy: for 10 characters and a 4-byte buffer, 10
  // first, then 7.
  if (binding->indicator != nullptr) binding->indicator[cell_index] = remaining;
  if (buffer_length >= remaining + 1) {
    dst[remaining] = '\0';
    if (update_value_offset) value_offset = -1;
    return core::kRowSuccess;
  }
  diagnostics.AddTruncationWarning();
  if (copy > 0) {
    // The terminator replaces the last copied byte, so the offset advances by one less than the
    // buffer.
    dst[copy - 1] = '\0';
    if (update_value_offset) value_offset += buffer_length - 1;
  }
  return core::kRowSuccessWithInfo;
}

size_t DirectStringAccessor::GetColumnarData(core::ColumnBinding* binding, int64_t starting_row, int64_t cells,
                                             int64_t& value_offset, bool update_value_offset,
                                             core::Diagnostics& diagnostics, uint16_t* row_status_array) {
  for (int64_t i = 0; i < cells; ++i) {
    const int64_t row = starting_row + i;
    if (array_->IsNull(row)) {
      // The indicator is the only place to report a NULL.
      if (binding->indicator == nullptr) core::ThrowNullWithoutIndicator();
      binding->indicator[i] = core::kNullData;
      continue;
    }
    auto view = array_->GetView(row);
    uint16_t status = CopyTextCell(view.data(), static_cast<int64_t>(view.size()), binding, i, value_offset,
                                   update_value_offset, diagnostics);
    if (row_status_array != nullptr) row_status_array[i] = status;
  }
  return static_cast<size_t>(cells < 0 ? 0 : cells);
}

}  // namespace quorvantel::odbc
