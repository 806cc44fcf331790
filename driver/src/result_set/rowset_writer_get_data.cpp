// SQLGetData on the first row of the rowset: from the converted cells when the column was bound to
// the same C type, else from the source column through what is kept for it while its batch lasts
// (its fixed-size cell writer, its cell text or its accessor).
// Columnar headers come before any ODBC header: sqltypes.h defines BOOL as a macro.
#include "columnar/record_batch.h"
#include "columnar/util/bit_util.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/wide_text.h"
#include "result_set/accessors/direct_formatting_accessor.h"
#include "result_set/accessors/odbc_accessor.h"
#include "result_set/cell_room.h"
#include "result_set/create_accessor.h"
#include "result_set/rowset_writer.h"

namespace quorvantel::odbc {

namespace {

using core::DriverException;

// SQLGetData's return codes.
constexpr int16_t kSuccess = 0;
constexpr int16_t kSuccessWithInfo = 1;
constexpr int16_t kNoData = 100;

}  // namespace

// The common case first; anything else takes the full path.
int16_t RowsetWriter::GetData(int column, int16_t target_type, int precision, int scale, void* buffer,
                              size_t buffer_length, int64_t* indicator) {
  const int16_t quick = QuickGetData(column, target_type, buffer, buffer_length, indicator);
  if (quick != core::kGetDataDeclined) [[likely]] return quick;
  return GetDataChecked(column, target_type, precision, scale, buffer, buffer_length, indicator);
}

// Every check in order: no row, a column out of range, a cell already read whole, the next piece of
// a cut one, NULL, no buffer, a column bound to the same C type.
int16_t RowsetWriter::GetDataChecked(int column, int16_t target_type, int precision, int scale, void* buffer,
                                     size_t buffer_length, int64_t* indicator) {
  const PreformattedBatch* batch = previous_batch_ != nullptr ? previous_batch_.get() : current_batch_.get();
  if (batch == nullptr) return kNoData;
  const int64_t row = rowset_start_;
  if (row < 0 || row >= batch->num_rows) return kNoData;
  if (column < 1 || static_cast<size_t>(column) > batch->columns.size()) {
    throw DriverException::InvalidDescriptorIndex("Invalid column number: " + std::to_string(column));
  }
  if (column != get_data_column_ || target_type != get_data_type_) {
    get_data_offset_ = 0;
    get_data_done_ = false;
    get_data_column_ = column;
    get_data_type_ = target_type;
  } else if (get_data_done_) {
    return kNoData;
  }

  const auto index = static_cast<size_t>(column - 1);
  CachedAccessor* entry = index < accessor_cache_.size() ? &accessor_cache_[index] : nullptr;
  if (entry == nullptr || entry->path == CachedAccessor::Path::kNone || entry->target_type != target_type) {
    entry = &CacheColumn(*batch, column, target_type);
  }
  switch (entry->path) {
    case CachedAccessor::Path::kConverted:
      return GetConvertedData(*batch, batch->columns[index], column, row, target_type, buffer, buffer_length,
                              indicator);
    case CachedAccessor::Path::kNoSource:
      return kNoData;
    default:
      break;
  }
  if (entry->null_bitmap != nullptr && !columnar::bit_util::GetBit(entry->null_bitmap, row + entry->null_offset)) {
    if (indicator == nullptr) throw core::NullWithoutIndicatorException();
    *indicator = core::kNullData;
    get_data_done_ = true;
    return kSuccess;
  }
  if (buffer != nullptr) {
    if (entry->path == CachedAccessor::Path::kFixed) {
      // A fixed-size value that converts without warnings: straight into the buffer, whole.
      entry->fixed->WriteCell(row, static_cast<uint8_t*>(buffer));
      if (indicator != nullptr) *indicator = entry->cell_bytes;
      get_data_done_ = true;
      get_data_offset_ = 0;
      return kSuccess;
    }
    if (entry->path == CachedAccessor::Path::kText) {
      const std::string_view text = entry->text->CellText(row);
      return GetTextPiece(text, buffer, buffer_length, indicator);
    }
  }
  return GetAccessorData(*entry, row, target_type, precision, scale, buffer, buffer_length, indicator);
}

// Made once per batch, column and C type. A column bound to the same C type reads the cells the
// fetch converted; any other is read from the source column.
RowsetWriter::CachedAccessor& RowsetWriter::CacheColumn(const PreformattedBatch& batch, int column,
                                                        int16_t target_type) {
  if (accessor_cache_.size() < batch.columns.size()) {
    accessor_cache_.resize(batch.columns.size());
    cached_columns_ = accessor_cache_.size();
  }
  CachedAccessor& entry = accessor_cache_[static_cast<size_t>(column - 1)];
  CachedAccessor made;
  made.target_type = target_type;
  const PreformattedColumn& converted = batch.columns[static_cast<size_t>(column - 1)];
  if ((converted.converted() || converted.is_direct()) && converted.target_type == target_type) {
    made.path = CachedAccessor::Path::kConverted;
  } else if (batch.source == nullptr || batch.source->num_columns() < column) {
    made.path = CachedAccessor::Path::kNoSource;
  } else {
    made.array = batch.source->column(column - 1);
    made.accessor = CreateAccessor(made.array, target_type);
    if (made.array->null_count() != 0) {
      made.null_bitmap = made.array->null_bitmap_data();
      made.null_offset = made.array->offset();
    }
    made.path = CachedAccessor::Path::kAccessor;
    if (const FixedCellWriter* fixed = AsFixedCellWriter(made.accessor.get())) {
      made.path = CachedAccessor::Path::kFixed;
      made.fixed = fixed;
      made.cell_bytes = static_cast<int32_t>(fixed->CellBytes());
    } else if (target_type == core::CDataType_CHAR) {
      if (auto* text = dynamic_cast<CharAppender*>(made.accessor.get())) {
        made.path = CachedAccessor::Path::kText;
        made.text = text;
      }
    }
  }
  entry = std::move(made);
  return entry;
}

// A text longer than the buffer goes in pieces from the start of the cell, all through the full path.
int16_t RowsetWriter::QuickTextCell(CharAppender& text, int64_t row, void* buffer, size_t buffer_length,
                                    int64_t* indicator) {
  if (text.WriteWholeCellText(row, static_cast<char*>(buffer), buffer_length, indicator)) [[likely]] return kSuccess;
  ResetGetDataState();
  return core::kGetDataDeclined;
}

// The next piece of a cell's SQL_C_CHAR text, continuing where the last call for the cell stopped.
int16_t RowsetWriter::GetTextPiece(std::string_view text, void* buffer, size_t buffer_length, int64_t* indicator) {
  core::Diagnostics& warnings = statement_diagnostics_ != nullptr ? *statement_diagnostics_ : diagnostics_;
  core::ColumnBinding binding{buffer, indicator, buffer_length, core::CDataType_CHAR, 0, 0};
  const uint16_t status = CopyTextCell(text.data(), static_cast<int64_t>(text.size()), &binding, 0, get_data_offset_,
                                       true, warnings);
  return FinishPiece(status, true);
}

// What a piece written through an accessor or as text leaves: more to read after a cut variable-length
// value, else the cell is done.
int16_t RowsetWriter::FinishPiece(uint16_t status, bool variable_length) {
  if (status == core::kRowSuccessWithInfo && variable_length && get_data_offset_ >= 0) return kSuccessWithInfo;
  get_data_done_ = true;
  get_data_offset_ = 0;
  return status == core::kRowSuccessWithInfo ? kSuccessWithInfo : kSuccess;
}

// The cell's converted bytes: stored by the conversion ahead, or made now for a direct column.
int16_t RowsetWriter::GetConvertedData(const PreformattedBatch& batch, const PreformattedColumn& converted, int column,
                                       int64_t row, int16_t target_type, void* buffer, size_t buffer_length,
                                       int64_t* indicator) {
  alignas(8) uint8_t scratch[32];
  const uint8_t* cell = nullptr;
  int64_t cell_length = 0;
  bool null;
  if (converted.is_direct()) {
    null = !DirectCell(converted, row, scratch, &cell, &cell_length);
  } else if (converted.fixed_bytes != 0) {
    null = converted.array->IsNull(row);
    cell = reinterpret_cast<const uint8_t*>(converted.data.data()) + converted.fixed_bytes * static_cast<size_t>(row);
    cell_length = static_cast<int64_t>(converted.fixed_bytes);
  } else {
    if (converted.failed(row)) {
      const CellError* error = FindCellError(batch, row, column);
      if (error != nullptr) throw DriverException(error->message, error->sql_state, error->native_error);
    }
    null = converted.nulls[static_cast<size_t>(row)];
    const int64_t cell_start = converted.offsets[static_cast<size_t>(row)];
    cell = reinterpret_cast<const uint8_t*>(converted.data.data()) + cell_start;
    cell_length = converted.offsets[static_cast<size_t>(row) + 1] - cell_start;
  }
  if (null) {
    if (indicator == nullptr) throw core::NullWithoutIndicatorException();
    *indicator = core::kNullData;
    get_data_done_ = true;
    return kSuccess;
  }
  const int64_t remaining = cell_length - get_data_offset_;
  if (buffer == nullptr) {
    if (indicator != nullptr) *indicator = remaining;
    return ReportLengthOnly();
  }
  const bool info = get_data_offset_ == 0 && SurfaceBoundColumnWarnings(column, row);
  auto [usable, terminator] = RoomInBuffer(target_type, buffer_length);
  if (!IsVariableLength(target_type)) usable = static_cast<uint64_t>(remaining);
  const int64_t copy = std::min<int64_t>(static_cast<int64_t>(usable), remaining);
  auto* dst = static_cast<uint8_t*>(buffer);
  if (copy > 0) std::memcpy(dst, cell + get_data_offset_, static_cast<size_t>(copy));
  if (terminator > 0 && buffer_length >= terminator) std::memset(dst + copy, 0, terminator);
  if (indicator != nullptr) *indicator = remaining;
  if (copy == remaining) {
    get_data_done_ = true;
    get_data_offset_ = 0;
    return info ? kSuccessWithInfo : kSuccess;
  }
  // Also with no room at all: the call answers SQL_SUCCESS_WITH_INFO, which always carries its record.
  if (statement_diagnostics_ != nullptr) statement_diagnostics_->AddTruncationWarning();
  get_data_offset_ += copy;
  return kSuccessWithInfo;
}

// The cell (not NULL) through the column's accessor; without a buffer, only its length.
int16_t RowsetWriter::GetAccessorData(CachedAccessor& entry, int64_t row, int16_t target_type, int precision,
                                      int scale, void* buffer, size_t buffer_length, int64_t* indicator) {
  if (buffer != nullptr) {
    core::Diagnostics& warnings = statement_diagnostics_ != nullptr ? *statement_diagnostics_ : diagnostics_;
    core::ColumnBinding binding{buffer, indicator, buffer_length, static_cast<core::CDataType>(target_type),
                                precision, scale};
    uint16_t status = 0;
    entry.accessor->GetColumnarData(&binding, row, 1, get_data_offset_, true, warnings, &status);
    return FinishPiece(status, IsVariableLength(target_type));
  }
  if (indicator != nullptr) {
    alignas(8) uint8_t scratch[32] = {};
    core::ColumnBinding binding{scratch, indicator, 0, static_cast<core::CDataType>(target_type), precision, scale};
    int64_t offset = get_data_offset_;
    uint16_t status = 0;
    entry.accessor->GetColumnarData(&binding, row, 1, offset, false, diagnostics_, &status);
    diagnostics_.ClearRecords();
  }
  return ReportLengthOnly();
}

// A call without a buffer delivers none of the value, only its length: the value counts as cut, so
// the call's SQL_SUCCESS_WITH_INFO comes with its 01004 record; the next call reads on from where this
// one stood.
int16_t RowsetWriter::ReportLengthOnly() {
  if (statement_diagnostics_ != nullptr) statement_diagnostics_->AddTruncationWarning();
  return kSuccessWithInfo;
}

}  // namespace quorvantel::odbc
