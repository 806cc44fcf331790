#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "columnar/array/array_base.h"
#include "columnar/util/bit_util.h"
#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/result_set.h"
#include "quorvantel/odbc/logger.h"
#include "result_set/accessors/accessor.h"
#include "result_set/accessors/char_appender.h"
#include "result_set/accessors/odbc_accessor.h"
#include "result_set/accessors/fixed_cell_writer.h"
#include "result_set/batch_conversion.h"
#include "result_set/preformatted_batch.h"

namespace quorvantel::odbc {

// Where the writer takes its batches from (the pipeline, or a test's list).
class BatchSource {
 public:
  // The next batch; null at the end of the result, or, with `*pending` set, when nothing is ready
  // yet. Failures are thrown.
  virtual std::unique_ptr<PreformattedBatch> Next(bool* pending) = 0;
  // A batch could not be delivered: the result ends here.
  virtual void EndAfterFailure() = 0;
  // A batch the writer is done with: the source may have it destroyed off the fetching thread.
  virtual void Recycle(std::unique_ptr<PreformattedBatch> spent) { spent.reset(); }

 protected:
  ~BatchSource() = default;
};

// The application's buffers for one bound column.
struct ColumnBindingInfo {
  int16_t target_type = 0;
  int32_t precision = 0;
  int32_t scale = 0;
  void* buffer = nullptr;
  uint64_t buffer_length = 0;
  int64_t* indicator = nullptr;
};

// Where a rowset goes: SQL_ATTR_ROW_BIND_OFFSET_PTR's value in bytes, SQL_ATTR_ROW_BIND_TYPE (0 for
// column-wise) and the row status array (may be null).
struct RowsetLayout {
  size_t bind_offset = 0;
  size_t bind_type = 0;
  uint16_t* row_status = nullptr;
};

// The writing half of a result: the bound columns, the rowsets written from converted batches into
// the application's buffers (copied from converted cells or written straight from the source), the
// rowset's warnings and row errors, and SQLGetData on the rowset's first row in pieces.
class RowsetWriter {
 public:
  RowsetWriter();
  ~RowsetWriter();
  RowsetWriter(const RowsetWriter&) = delete;
  RowsetWriter& operator=(const RowsetWriter&) = delete;

  // Where fetch warnings and row errors go; null drops them (row statuses are still set).
  void SetStatementDiagnostics(core::Diagnostics* diagnostics) { statement_diagnostics_ = diagnostics; }

  // True when the binding only moves to other buffers: what was converted ahead stays valid. Then
  // it is applied already; otherwise Bind applies it.
  bool Rebind(int column, const ColumnBindingInfo& info);
  // A null buffer removes the column's binding.
  void Bind(int column, const ColumnBindingInfo& info);
  bool IsBound(int column) const { return bindings_.count(column) != 0; }
  // The bound columns as the conversion ahead needs them, in column order.
  std::vector<ColumnConversion> Conversions() const;

  // Writes up to `rows` rows from the source; the rows written and whether the source had nothing
  // ready (only for a source that does not wait). Positions without a row get SQL_ROW_NOROW.
  std::pair<size_t, bool> WriteRowset(size_t rows, const RowsetLayout& layout, BatchSource& source);
  // WriteRowset's common case alone, inline: `rows` rows (1 or more) of the batch in hand with
  // nothing bound and nothing to report (a rowset of one row read by SQLGetData), moved on to with
  // their statuses set. core::kMoveDeclined for anything else, nothing done.
  size_t QuickMove(size_t rows, uint16_t* row_status);
  // SQLGetData on the first row of the last rowset.
  int16_t GetData(int column, int16_t target_type, int precision, int scale, void* buffer, size_t buffer_length,
                  int64_t* length_or_indicator);
  // GetData's common case alone, inline: a new cell of a column already read in this batch in the
  // same C type, not NULL, with a buffer. core::kGetDataDeclined for anything else, nothing done.
  int16_t QuickGetData(int column, int16_t target_type, void* buffer, size_t buffer_length,
                       int64_t* length_or_indicator);

  // The rest of the batch being delivered, for the pipeline to keep, if any; forgets the batches.
  std::optional<PendingBatch> TakeUnconsumed();
  // Forgets the batches and the rowset (the result was closed or ended after a failure).
  void Reset();

 private:
  // What SQLGetData reads one column of the current batch in one C type with, made on the first
  // read in that batch: a fixed-size cell is a bitmap test and one WriteCell, a text cell one
  // CellText; other cells go through the accessor.
  struct CachedAccessor {
    // kNone: not made yet; kNoSource: a batch without its source columns (nothing to read).
    enum class Path : uint8_t { kNone, kConverted, kNoSource, kFixed, kText, kAccessor };
    int16_t target_type = 0;
    Path path = Path::kNone;
    int32_t cell_bytes = 0;
    // The column's validity bitmap; null when it has none or no NULL in it.
    const uint8_t* null_bitmap = nullptr;
    int64_t null_offset = 0;
    const FixedCellWriter* fixed = nullptr;
    CharAppender* text = nullptr;
    std::unique_ptr<core::Accessor> accessor;
    std::shared_ptr<columnar::Array> array;
  };
  // 64 bytes: QuickGetData finds an entry with a shift.
  static_assert(sizeof(CachedAccessor) == 64);
  // One bound column written straight from its source batch in this rowset part, with what it
  // leaves to report: the rowset positions it cut short and the cells that did not convert.
  struct DirectColumnWork {
    const PreformattedColumn* column = nullptr;
    const ColumnBindingInfo* info = nullptr;
    int number = 0;
    std::vector<size_t> truncated;
    std::vector<CellError> errors;
  };

  // Puts `take` rows of the current batch from current_offset_ into the bound buffers at rowset
  // position `moved`: converted columns are copied, direct ones written; warnings in column order;
  // cells that did not convert, and NULL cells bound without an indicator, join `cell_errors`.
  void DeliverRows(size_t take, size_t moved, const RowsetLayout& layout, std::vector<CellError>& cell_errors);
  void ReportNullsWithoutIndicator(const PreformattedColumn& column, int number, size_t count,
                                   std::vector<CellError>& cell_errors) const;
  void WriteDirectColumn(DirectColumnWork& work, int64_t first_row, size_t count, size_t rowset_index,
                         size_t bind_offset, size_t bind_type);
  void ScatterColumn(const PreformattedColumn& column, int64_t first_row, size_t count, const ColumnBindingInfo& info,
                     size_t rowset_index, size_t bind_offset, size_t bind_type, uint16_t* row_status);
  void ScatterFixedColumn(const PreformattedColumn& column, int64_t first_row, size_t count,
                          const ColumnBindingInfo& info, size_t rowset_index, size_t bind_offset, size_t bind_type);
  // The converted bytes of a cell of a direct column; false for NULL. Text stays valid until the
  // column's next use.
  static bool DirectCell(const PreformattedColumn& column, int64_t row, uint8_t (&scratch)[32], const uint8_t** bytes,
                         int64_t* length);
  static const CellError* FindCellError(const PreformattedBatch& batch, int64_t row, int column);
  bool SurfaceBoundColumnWarnings(int column, int64_t row);
  void SurfaceCellErrors(const PreformattedBatch& batch, int64_t first_row, size_t count, size_t rowset_index,
                         uint16_t* row_status, std::vector<CellError>& direct_errors);
  void AddCellWarning(const CellWarning& warning);
  void ResetGetDataState() { StartCell(-1, -1, false); }
  // SQLGetData moves to a new cell; `done` when it was read whole.
  void StartCell(int column, int16_t target_type, bool done) {
    get_data_column_ = column;
    get_data_type_ = target_type;
    get_data_offset_ = 0;
    get_data_done_ = done;
  }
  int16_t GetDataChecked(int column, int16_t target_type, int precision, int scale, void* buffer,
                         size_t buffer_length, int64_t* indicator);
  int16_t GetConvertedData(const PreformattedBatch& batch, const PreformattedColumn& converted, int column,
                           int64_t row, int16_t target_type, void* buffer, size_t buffer_length, int64_t* indicator);
  CachedAccessor& CacheColumn(const PreformattedBatch& batch, int column, int16_t target_type);
  void ForgetCachedColumns() {
    accessor_cache_.clear();
    cached_columns_ = 0;
  }
  int16_t GetAccessorData(CachedAccessor& entry, int64_t row, int16_t target_type, int precision, int scale,
                          void* buffer, size_t buffer_length, int64_t* indicator);
  int16_t GetTextPiece(std::string_view text, void* buffer, size_t buffer_length, int64_t* indicator);
  int16_t FinishPiece(uint16_t status, bool variable_length);
  int16_t ReportLengthOnly();
  // QuickGetData's text cell, the cell started: written whole, or declined with the cell forgotten.
  // Out of line, so that QuickGetData keeps nothing across a call.
  [[gnu::noinline]] int16_t QuickTextCell(CharAppender& text, int64_t row, void* buffer, size_t buffer_length,
                                          int64_t* indicator);

  // Ordered by column number: a stable conversion and scatter order.
  std::map<int, ColumnBindingInfo> bindings_;
  std::vector<DirectColumnWork> direct_work_;  // reused from rowset to rowset

  std::unique_ptr<PreformattedBatch> current_batch_;
  int64_t current_offset_ = 0;
  // The batch the rowset started in, when it ran on into the next one.
  std::unique_ptr<PreformattedBatch> previous_batch_;
  int64_t rowset_start_ = -1;

  int64_t get_data_offset_ = 0;
  int32_t get_data_column_ = -1;
  int16_t get_data_type_ = -1;
  bool get_data_done_ = false;
  std::vector<CachedAccessor> accessor_cache_;
  // accessor_cache_.size(), kept beside it: QuickGetData's bounds check in one load.
  size_t cached_columns_ = 0;

  core::Diagnostics diagnostics_;
  core::Diagnostics* statement_diagnostics_ = nullptr;

  uint64_t rows_moved_ = 0;
  uint64_t move_calls_ = 0;
  double total_ms_ = 0;
  double pop_ms_ = 0;
  double scatter_ms_ = 0;
  double max_move_ms_ = 0;
};

// What WriteRowset's loop would do for these rows, less its empty passes. The clocks of the
// DEBUG timings are read only there.
inline size_t RowsetWriter::QuickMove(size_t rows, uint16_t* row_status) {
  const PreformattedBatch* batch = current_batch_.get();
  if (rows == 0 || !bindings_.empty() || previous_batch_ != nullptr || batch == nullptr ||
      static_cast<int64_t>(rows) > batch->num_rows - current_offset_ || batch->next_warning != batch->warnings.size() ||
      !batch->cell_errors.empty() || OdbcLogger::Enabled(DEBUG)) {
    return core::kMoveDeclined;
  }
  rowset_start_ = current_offset_;
  current_offset_ += static_cast<int64_t>(rows);
  rows_moved_ += rows;
  ++move_calls_;
  ResetGetDataState();
  if (row_status != nullptr) std::fill_n(row_status, rows, core::kRowSuccess);
  return rows;
}

// An entry exists only for the batch holding the rowset's first row, which is still in it (entries
// are cleared whenever that batch changes or the rowset ends), so the batch and row checks of the
// full path hold already; a column read before in the same C type continues its cell instead.
inline int16_t RowsetWriter::QuickGetData(int column, int16_t target_type, void* buffer, size_t buffer_length,
                                          int64_t* indicator) {
  const auto index = static_cast<size_t>(column) - 1;
  if (index >= cached_columns_ || buffer == nullptr ||
      (column == get_data_column_ && target_type == get_data_type_)) {
    return core::kGetDataDeclined;
  }
  const CachedAccessor& entry = accessor_cache_[index];
  if (entry.target_type != target_type) return core::kGetDataDeclined;
  // The cell's state is set first, so that column and type are not kept in registers; a cell
  // declined after that (NULL, or one of a path the full one reads) forgets it again.
  StartCell(column, target_type, true);
  const int64_t row = rowset_start_;
  if (entry.null_bitmap != nullptr && !columnar::bit_util::GetBit(entry.null_bitmap, row + entry.null_offset))
      [[unlikely]] {
    ResetGetDataState();
    return core::kGetDataDeclined;
  }
  if (entry.path == CachedAccessor::Path::kFixed) {
    if (indicator != nullptr) *indicator = entry.cell_bytes;
    entry.fixed->WriteCell(row, static_cast<uint8_t*>(buffer));
    return SQL_SUCCESS;
  }
  if (entry.path == CachedAccessor::Path::kText) {
    return QuickTextCell(*entry.text, row, buffer, buffer_length, indicator);
  }
  ResetGetDataState();
  return core::kGetDataDeclined;
}

}  // namespace quorvantel::odbc
