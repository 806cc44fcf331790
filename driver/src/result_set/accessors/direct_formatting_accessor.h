#pragma once

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "columnar/array/array_binary.h"
#include "quorvantel/odbc/core/diagnostics.h"
#include "result_set/accessors/accessor.h"
#include "result_set/accessors/char_appender.h"
#include "result_set/accessors/odbc_accessor.h"

namespace quorvantel::odbc {

// The SQL_C_CHAR copy rule shared by the formatting accessors: continue at value_offset, cut to
// the buffer with a terminator, one truncation warning per cut cell.
uint16_t CopyTextCell(const char* text, int64_t length, core::ColumnBinding* binding, int64_t cell_index,
                      int64_t& value_offset, bool update_value_offset, core::Diagnostics& diagnostics);

// SQL_C_CHAR from a column whose cells a Formatter turns into text: Formatter(array, row, out,
// capacity) returns the complete length of the cell's text. A formatter `within_capacity` never
// writes past `capacity` bytes (the short-text ones need 40 bytes of room whatever it is), so it
// may format into the application's buffer itself.
template <typename ArrayT, typename Formatter>
class DirectFormattingAccessor : public core::Accessor, public CharAppender {
 public:
  DirectFormattingAccessor(const columnar::Array* array, Formatter formatter, bool within_capacity)
      : core::Accessor(core::CDataType_CHAR),
        array_(static_cast<const ArrayT*>(array)),
        formatter_(std::move(formatter)),
        within_capacity_(within_capacity) {}

  size_t GetColumnarData(core::ColumnBinding* binding, int64_t starting_row, int64_t cells, int64_t& value_offset,
                         bool update_value_offset, core::Diagnostics& diagnostics,
                         uint16_t* row_status_array) override {
    const size_t need = std::max<size_t>(256, binding->buffer_length);
    if (scratch_.size() < need) scratch_.resize(need);
    for (int64_t i = 0; i < cells; ++i) {
      const int64_t row = starting_row + i;
      if (array_->IsNull(row)) {
        if (binding->indicator == nullptr) core::ThrowNullWithoutIndicator();
        binding->indicator[i] = core::kNullData;
        continue;
      }
      int length = Format(row);
      uint16_t status =
          CopyTextCell(scratch_.data(), length, binding, i, value_offset, update_value_offset, diagnostics);
      if (row_status_array != nullptr) row_status_array[i] = status;
    }
    return static_cast<size_t>(cells < 0 ? 0 : cells);
  }

  size_t GetCellLength(core::ColumnBinding* binding) const override { return binding->buffer_length; }

  std::string_view CellText(int64_t row) override {
    if (scratch_.size() < 4096) scratch_.resize(4096);
    const int length = Format(row);
    return {scratch_.data(), static_cast<size_t>(length)};
  }
  // Formats into the application's buffer itself, without the scratch and a copy.
  bool WriteWholeCellText(int64_t row, char* out, size_t capacity, int64_t* indicator) final {
    if (!within_capacity_ || capacity == 0) [[unlikely]] {
      return CharAppender::WriteWholeCellText(row, out, capacity, indicator);
    }
    const auto length = static_cast<size_t>(std::max(formatter_(array_, row, out, capacity), 0));
    if (length >= capacity) return false;
    out[length] = '\0';
    if (indicator != nullptr) *indicator = static_cast<int64_t>(length);
    return true;
  }

 private:
  // Formats into the scratch, growing it once when the text does not fit.
  int Format(int64_t row) {
    int length = formatter_(array_, row, scratch_.data(), scratch_.size());
    if (length > 0 && static_cast<size_t>(length) >= scratch_.size()) {
      scratch_.resize(static_cast<size_t>(length) + 1);
      length = formatter_(array_, row, scratch_.data(), scratch_.size());
    }
    return std::max(length, 0);
  }

  const ArrayT* array_;
  Formatter formatter_;
  bool within_capacity_;
  std::vector<char> scratch_;
};

template <typename ArrayT, typename Formatter>
std::unique_ptr<core::Accessor> MakeDirectFormattingAccessor(const columnar::Array* array, Formatter formatter,
                                                             bool within_capacity = false) {
  return std::make_unique<DirectFormattingAccessor<ArrayT, Formatter>>(array, std::move(formatter),
                                                                       within_capacity);
}

// SQL_C_CHAR from UTF-8 strings: the cell's bytes are its text.
class DirectStringAccessor : public core::Accessor, public CharAppender {
 public:
  explicit DirectStringAccessor(const columnar::Array* array)
      : core::Accessor(core::CDataType_CHAR), array_(static_cast<const columnar::StringArray*>(array)) {}

  size_t GetColumnarData(core::ColumnBinding* binding, int64_t starting_row, int64_t cells, int64_t& value_offset,
                         bool update_value_offset, core::Diagnostics& diagnostics,
                         uint16_t* row_status_array) override;
  size_t GetCellLength(core::ColumnBinding* binding) const override { return binding->buffer_length; }
  std::string_view CellText(int64_t row) override {
    auto view = array_->GetView(row);
    return {view.data(), view.size()};
  }
  // The array's bytes without the virtual CellText.
  bool WriteWholeCellText(int64_t row, char* out, size_t capacity, int64_t* indicator) final {
    const auto view = array_->GetView(row);
    return WriteTextIfItFits({view.data(), view.size()}, out, capacity, indicator);
  }

 private:
  const columnar::StringArray* array_;
};

}  // namespace quorvantel::odbc
