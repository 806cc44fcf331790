// Columns whose cells the fetch writes straight into the application's bound buffers.
// Columnar headers come before any ODBC header: sqltypes.h defines BOOL as a macro.
#include "columnar/record_batch.h"

#include <cstring>

#include "quorvantel/odbc/core/driver_exception.h"
#include "result_set/accessors/odbc_accessor.h"
#include "result_set/cell_copy.h"
#include "result_set/rowset_writer.h"

namespace quorvantel::odbc {

namespace {

// UTF-8 cells as SQL_C_CHAR read in place from the array's offsets and bytes: no call per cell.
void WriteStringCells(const columnar::StringArray& array, int64_t first_row, size_t count, uint8_t* dst,
                      size_t stride, uint64_t usable, uint64_t buffer_length, uint8_t* indicators,
                      size_t indicator_stride, size_t rowset_index, std::vector<size_t>& truncated) {
  const auto* offsets = array.raw_value_offsets() + first_row;
  const uint8_t* bytes = array.raw_data();
  const uint8_t* validity = array.null_count() != 0 ? array.null_bitmap_data() : nullptr;
  const int64_t bit = array.offset() + first_row;
  for (size_t i = 0; i < count; ++i, dst += stride) {
    int64_t* indicator =
        indicators != nullptr ? reinterpret_cast<int64_t*>(indicators + i * indicator_stride) : nullptr;
    if (validity != nullptr && !columnar::bit_util::GetBit(validity, bit + static_cast<int64_t>(i))) {
      if (indicator != nullptr) *indicator = core::kNullData;
      continue;
    }
    const uint64_t n = static_cast<uint64_t>(offsets[i + 1] - offsets[i]);
    if (WriteTextCell(dst, bytes + offsets[i], n, usable, buffer_length >= 1 ? 1 : 0) && buffer_length != 0) {
      truncated.push_back(rowset_index + i);
    }
    if (indicator != nullptr) *indicator = static_cast<int64_t>(n);
  }
}

}  // namespace

void RowsetWriter::DeliverRows(size_t take, size_t moved, const RowsetLayout& layout,
                               std::vector<CellError>& cell_errors) {
  const size_t bind_offset = layout.bind_offset;
  const size_t bind_type = layout.bind_type;
  uint16_t* const row_status = layout.row_status;
  size_t direct = 0;
  for (const auto& [column, info] : bindings_) {
    if (column < 1 || static_cast<size_t>(column) > current_batch_->columns.size()) continue;
    const auto& converted = current_batch_->columns[static_cast<size_t>(column - 1)];
    if (!converted.is_direct() || converted.target_type != info.target_type) continue;
    if (direct_work_.size() <= direct) direct_work_.emplace_back();
    DirectColumnWork& entry = direct_work_[direct++];
    entry.column = &converted;
    entry.info = &info;
    entry.number = column;
    entry.truncated.clear();
    entry.errors.clear();
  }

  for (size_t i = 0; i < direct; ++i) {
    WriteDirectColumn(direct_work_[i], current_offset_, take, moved, bind_offset, bind_type);
  }

  // In column order, as if every column had been put in place one after the other.
  size_t next_direct = 0;
  for (const auto& [column, info] : bindings_) {
    if (column < 1 || static_cast<size_t>(column) > current_batch_->columns.size()) continue;
    const auto& converted = current_batch_->columns[static_cast<size_t>(column - 1)];
    if (converted.target_type != info.target_type) continue;
    if (info.indicator == nullptr && (converted.is_direct() || converted.converted())) {
      ReportNullsWithoutIndicator(converted, column, take, cell_errors);
    }
    if (converted.is_direct()) {
      DirectColumnWork& entry = direct_work_[next_direct++];
      for (const size_t j : entry.truncated) {
        if (row_status != nullptr) row_status[j] = core::kRowSuccessWithInfo;
        if (statement_diagnostics_ != nullptr) statement_diagnostics_->AddTruncationWarning();
      }
      for (auto& error : entry.errors) cell_errors.push_back(std::move(error));
    } else if (converted.converted()) {
      ScatterColumn(converted, current_offset_, take, info, moved, bind_offset, bind_type, row_status);
    }
  }
}

// A NULL cell bound without an indicator has nowhere to say it is NULL: its buffer keeps what it held,
// so the cell fails its row (22002) rather than leave the application reading that as the value.
// Only columns bound without an indicator are looked at, so the common case costs one test.
void RowsetWriter::ReportNullsWithoutIndicator(const PreformattedColumn& column, int number, size_t count,
                                               std::vector<CellError>& cell_errors) const {
  if (!column.MayHaveNull()) return;
  for (size_t i = 0; i < count; ++i) {
    const int64_t row = current_offset_ + static_cast<int64_t>(i);
    if (!column.IsNullCell(row)) continue;
    const core::NullWithoutIndicatorException error;
    cell_errors.push_back(CellError{row, number, error.GetMessageText(), error.GetSqlState(), error.GetNativeError()});
  }
}

// The same bytes, terminators, indicators, statuses and warnings as copying a converted column
// (ScatterColumn), without converting into a buffer of the driver's own first.
void RowsetWriter::WriteDirectColumn(DirectColumnWork& work, int64_t first_row, size_t count, size_t rowset_index,
                                     size_t bind_offset, size_t bind_type) {
  const PreformattedColumn& column = *work.column;
  const ColumnBindingInfo& info = *work.info;
  auto* base = static_cast<uint8_t*>(info.buffer) + bind_offset;
  const size_t indicator_stride = bind_type != 0 ? bind_type : sizeof(int64_t);
  uint8_t* indicators = info.indicator != nullptr
                            ? reinterpret_cast<uint8_t*>(info.indicator) + bind_offset + rowset_index * indicator_stride
                            : nullptr;
  if (column.fixed != nullptr) {
    const size_t stride = bind_type != 0 ? bind_type : column.fixed->CellBytes();
    column.fixed->WriteCells(first_row, static_cast<int64_t>(count), base + stride * rowset_index, stride, indicators,
                             indicator_stride);
    return;
  }
  const uint64_t buffer_length = info.buffer_length;
  const uint64_t usable = buffer_length > 0 ? buffer_length - 1 : 0;
  const size_t stride = bind_type != 0 ? bind_type : buffer_length;
  if (column.strings != nullptr) {
    WriteStringCells(*column.strings, first_row, count, base + stride * rowset_index, stride, usable, buffer_length,
                     indicators, indicator_stride, rowset_index, work.truncated);
    return;
  }
  const columnar::Array& array = *column.array;
  for (size_t i = 0; i < count; ++i) {
    const size_t j = rowset_index + i;
    const int64_t r = first_row + static_cast<int64_t>(i);
    auto* indicator = indicators != nullptr ? reinterpret_cast<int64_t*>(indicators + i * indicator_stride) : nullptr;
    if (array.IsNull(r)) {
      if (indicator != nullptr) *indicator = core::kNullData;
      continue;
    }
    std::string_view text;
    try {
      text = column.text->CellText(r);
    } catch (const core::DriverException& e) {
      if (!IsCellError(e.GetSqlState())) throw;
      // Its row is reported as SQL_ROW_ERROR; nothing is written for the cell.
      work.errors.push_back(CellError{r, work.number, e.GetMessageText(), e.GetSqlState(), e.GetNativeError()});
      continue;
    }
    const uint64_t n = text.size();
    if (WriteTextCell(base + stride * j, text.data(), n, usable, buffer_length >= 1 ? 1 : 0) && buffer_length != 0) {
      work.truncated.push_back(j);
    }
    if (indicator != nullptr) *indicator = static_cast<int64_t>(n);
  }
}

bool RowsetWriter::DirectCell(const PreformattedColumn& column, int64_t row, uint8_t (&scratch)[32],
                              const uint8_t** bytes, int64_t* length) {
  if (column.array->IsNull(row)) return false;
  if (column.fixed != nullptr) {
    column.fixed->WriteCell(row, scratch);
    *bytes = scratch;
    *length = static_cast<int64_t>(column.fixed->CellBytes());
  } else {
    const std::string_view text = column.text->CellText(row);
    *bytes = reinterpret_cast<const uint8_t*>(text.data());
    *length = static_cast<int64_t>(text.size());
  }
  return true;
}

}  // namespace quorvantel::odbc
