// Columnar headers come before any ODBC header: sqltypes.h defines BOOL as a macro.
#include "columnar/record_batch.h"

#include "result_set/rowset_writer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/logger.h"
#include "quorvantel/odbc/wide_text.h"
#include "result_set/accessors/odbc_accessor.h"
#include "result_set/cell_copy.h"
#include "result_set/cell_room.h"

namespace quorvantel::odbc {

namespace {

using Clock = std::chrono::steady_clock;

// Status for rowset positions past the last row delivered.
constexpr uint16_t kRowNoRow = 3;

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool TimingEnabled() { return OdbcLogger::Enabled(DEBUG); }

// Covers the half-open range [from, to); the application may bind no status array, so null is
// accepted here.
void FillRowStatus(uint16_t* row_status, size_t from, size_t to, uint16_t value) {
  if (row_status == nullptr) return;
  for (size_t i = from; i < to; ++i) row_status[i] = value;
}

}  // namespace

RowsetWriter::RowsetWriter() : diagnostics_("Quorvantel", "Quorvantel ODBC Driver", core::V_3) {}

RowsetWriter::~RowsetWriter() {
  // move_calls_ counts calls that delivered at least one row, so a result that was never fetched
  // logs nothing.
  if (move_calls_ > 0 && TimingEnabled()) {
    auto& logger = OdbcLogger::Instance();
    OdbcLogger::LogLine line(logger, DEBUG);
    line << "ODBC: Scatter summary: " << rows_moved_ << " rows over " << move_calls_
         << " Move() calls \xE2\x80\x94 total=" << total_ms_ << "ms (pop=" << pop_ms_ << "ms, scatter=" << scatter_ms_
         << "ms), avg=" << (rows_moved_ > 0 ? total_ms_ * 1000 / static_cast<double>(rows_moved_) : 0.0)
         << "us/row, max move=" << max_move_ms_ << "ms";
  }
}

// Type, precision and scale decide the converted value, so only when all three match can the
// buffers be swapped in place. When this returns false nothing has been changed, and the caller
// still has to call Bind.
bool RowsetWriter::Rebind(int column, const ColumnBindingInfo& info) {
  auto found = bindings_.find(column);
  if (found != bindings_.end() && info.buffer != nullptr && found->second.target_type == info.target_type &&
      found->second.precision == info.precision && found->second.scale == info.scale) {
    // Converted values do not depend on where they go.
    found->second.buffer = info.buffer;
    found->second.buffer_length = info.buffer_length;
    found->second.indicator = info.indicator;
    return true;
  }
  // Unbinding a column that was not bound changes nothing, so it also counts as handled; unbinding
  // a bound column returns false and is left to Bind.
  return found == bindings_.end() && info.buffer == nullptr;
}

void RowsetWriter::Bind(int column, const ColumnBindingInfo& info) {
  if (info.buffer == nullptr) {
    bindings_.erase(column);
  } else {
    bindings_[column] = info;
  }
}

// Buffers and indicators are left out because they do not affect conversion; the fields passed on
// are the ones Rebind compares.
std::vector<ColumnConversion> RowsetWriter::Conversions() const {
  std::vector<ColumnConversion> conversions;
  conversions.reserve(bindings_.size());
  for (const auto& [column, info] : bindings_) {
    conversions.push_back(ColumnConversion{column, info.target_type, info.precision, info.scale});
  }
  return conversions;
}

// A batch that carries an error, has no source or is fully delivered yields nothing. The rest is
// described by the source batch plus the next row to deliver, so of 100 rows with 30 delivered it
// starts at offset 30.
std::optional<PendingBatch> RowsetWriter::TakeUnconsumed() {
  std::optional<PendingBatch> rest;
  if (current_batch_ != nullptr && current_batch_->source != nullptr && !current_batch_->error &&
      current_offset_ < current_batch_->num_rows) {
    rest = PendingBatch{current_batch_->source, current_offset_, current_batch_->source_bytes,
                        current_batch_->source_bytes_known};
  }
  // Only now may the batch go: the lines above still read from it.
  current_batch_.reset();
  previous_batch_.reset();
  current_offset_ = 0;
  ForgetCachedColumns();
  return rest;
}

// Bindings, the diagnostics target and the timing totals survive. The batches are destroyed here
// directly, not handed to a source's Recycle.
void RowsetWriter::Reset() {
  current_batch_.reset();
  previous_batch_.reset();
  current_offset_ = 0;
  // -1 stands for no rowset, as offsets within a batch start at 0.
  rowset_start_ = -1;
  ForgetCachedColumns();
}

// Tries QuickMove first, then loops: take a batch when the one in hand is used up, deliver as many
// rows as it and the rowset both allow, report warnings and errors for those rows, and repeat
// until the rowset is full, the source ends or nothing is ready. One rowset may therefore span
// several batches.
std::pair<size_t, bool> RowsetWriter::WriteRowset(size_t rows, const RowsetLayout& layout, BatchSource& source) {
  uint16_t* const row_status = layout.row_status;
  if (rows == 0) {
    ResetGetDataState();
    return {0, false};
  }
  const size_t quick = QuickMove(rows, row_status);
  if (quick != core::kMoveDeclined) [[likely]] return {quick, false};

  // Clocks are read only when the log level asks for the timings.
  const bool timing = TimingEnabled();
  const auto call_start = timing ? Clock::now() : Clock::time_point{};
  double pop_ms = 0;
  double scatter_ms = 0;
  size_t moved = 0;
  bool pending = false;
  for (;;) {
    if (current_batch_ == nullptr || current_offset_ >= current_batch_->num_rows) {
      const auto pop_start = timing ? Clock::now() : Clock::time_point{};
      std::unique_ptr<PreformattedBatch> next = source.Next(&pending);
      // Leaves before anything is replaced, so the used-up batch stays in place and the next call
      // comes back to this same test.
      if (pending) break;
      const bool ended = next == nullptr;
      if (timing) pop_ms += MillisSince(pop_start);
      // The first batch left behind during a rowset is kept, because SQLGetData reads the rowset's
      // first row from it. Batches used up later in the same rowset are recycled. With 30 rows
      // left, then batches of 50 and 50, a 100-row rowset keeps the first and recycles the second.
      if (moved > 0 && previous_batch_ == nullptr) {
        previous_batch_ = std::move(current_batch_);
      }
      // Holds null if the batch was just moved to previous_batch_, so Recycle must accept null.
      source.Recycle(std::move(current_batch_));
      current_batch_ = std::move(next);
      current_offset_ = 0;
      // Cached entries point into the batch they were made for and must not outlive its turn.
      ForgetCachedColumns();
      // An error carried by a batch is thrown only when delivery reaches that batch, so the
      // rowsets before it come out normally.
      if (current_batch_ != nullptr && current_batch_->error) {
        previous_batch_.reset();
        std::rethrow_exception(current_batch_->error);
      }
      if (ended) {
        // With no row delivered there is no first row left to read. If rows were delivered,
        // previous_batch_ and rowset_start_ stay for SQLGetData.
        if (moved == 0) {
          source.Recycle(std::move(previous_batch_));
          rowset_start_ = -1;
        }
        break;
      }
    }
    // First rows of a new rowset: the batch kept for the last rowset's first row is no longer
    // needed, and rowset_start_ is an offset into the current batch.
    if (moved == 0) {
      if (previous_batch_ != nullptr) {
        source.Recycle(std::move(previous_batch_));
        ForgetCachedColumns();
      }
      rowset_start_ = current_offset_;
    }
    // With rows = 100, moved = 30 and a fresh batch of 50 rows, min(70, 50) takes 50 and the loop
    // goes round again.
    const size_t take = std::min(rows - moved, static_cast<size_t>(current_batch_->num_rows - current_offset_));
    // Success is written first because DeliverRows, the warnings and the cell errors below
    // overwrite single positions.
    FillRowStatus(row_status, moved, moved + take, core::kRowSuccess);

    const auto scatter_start = timing ? Clock::now() : Clock::time_point{};
    std::vector<CellError> direct_errors;
    try {
      if (!bindings_.empty()) DeliverRows(take, moved, layout, direct_errors);
    } catch (...) {
      // Some buffers may already be written, so the rowset cannot be resumed: the batches are
      // dropped and the source is told to end the result.
      Reset();
      source.EndAfterFailure();
      throw;
    }
    if (timing) scatter_ms += MillisSince(scatter_start);

    // Warnings are ordered by row, and the cursor lives in the batch, so each rowset part
    // continues where the last one stopped.
    auto& warnings = current_batch_->warnings;
    auto& next_warning = current_batch_->next_warning;
    while (next_warning < warnings.size() && warnings[next_warning].row < current_offset_) ++next_warning;
    while (next_warning < warnings.size() &&
           warnings[next_warning].row < current_offset_ + static_cast<int64_t>(take)) {
      const CellWarning& warning = warnings[next_warning];
      AddCellWarning(warning);
      // Maps a batch row to a rowset position: row 43 with current_offset_ 40 and moved 5 gives 8.
      // Cell errors are surfaced afterwards, so a row with both ends as an error.
      if (row_status != nullptr) row_status[moved + static_cast<size_t>(warning.row - current_offset_)] = 6;
      ++next_warning;
    }
    if (!current_batch_->cell_errors.empty() || !direct_errors.empty()) {
      SurfaceCellErrors(*current_batch_, current_offset_, take, moved, row_status, direct_errors);
    }
    current_offset_ += static_cast<int64_t>(take);
    moved += take;
    if (moved == rows) break;
  }
  // Nothing was delivered, so the statuses and the SQLGetData position are left as they were.
  if (moved == 0 && pending) return {0, true};
  // With rows = 10 and moved = 7, positions 7 to 9 are marked as having no row.
  if (moved < rows) FillRowStatus(row_status, moved, rows, kRowNoRow);
  if (moved > 0) {
    rows_moved_ += moved;
    ++move_calls_;
  }
  if (moved > 0 && timing) {
    const double elapsed = MillisSince(call_start);
    total_ms_ += elapsed;
    pop_ms_ += pop_ms;
    scatter_ms_ += scatter_ms;
    max_move_ms_ = std::max(max_move_ms_, elapsed);
    auto& logger = OdbcLogger::Instance();
    if (logger.IsEnabled(TRACE)) {
      OdbcLogger::LogLine line(logger, TRACE);
      line << "ODBC: Move: scattered " << moved << " rows in " << elapsed << "ms (pop=" << pop_ms
           << "ms, scatter=" << scatter_ms << "ms, " << bindings_.size() << " columns bound)";
    }
  }
  ResetGetDataState();
  return {moved, pending};
}

// Rows of the rowset whose bound cells did not convert: each is marked SQL_ROW_ERROR and gets one
// record per failed cell naming its rowset row and column; the other rows are delivered as usual.
void RowsetWriter::SurfaceCellErrors(const PreformattedBatch& batch, int64_t first_row, size_t count,
                                        size_t rowset_index, uint16_t* row_status,
                                        std::vector<CellError>& direct_errors) {
  // Needs batch.cell_errors sorted by row; the range [it, end) then holds the errors of the rows
  // just delivered.
  auto it = std::lower_bound(batch.cell_errors.begin(), batch.cell_errors.end(), first_row,
                             [](const CellError& error, int64_t row) { return error.row < row; });
  const auto end = std::find_if(it, batch.cell_errors.end(), [&](const CellError& error) {
    return error.row >= first_row + static_cast<int64_t>(count);
  });
  const CellError* first = it == end ? nullptr : &*it;
  const CellError* last = first + (end - it);
  if (!direct_errors.empty()) {
    // By row, and within a row by column: the order in which converting ahead would have met them.
    direct_errors.insert(direct_errors.end(), it, end);
    std::stable_sort(direct_errors.begin(), direct_errors.end(), [](const CellError& a, const CellError& b) {
      return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    // Taken after the insert and sort, since growing the vector can move its elements.
    first = direct_errors.data();
    last = first + direct_errors.size();
  }
  for (const CellError* error = first; error != last; ++error) {
    // For first_row 40 and rowset_index 5, an error in row 42 lands at position 7 and is reported
    // as row 8, because diagnostics count rows from 1.
    const size_t position = rowset_index + static_cast<size_t>(error->row - first_row);
    if (row_status != nullptr) row_status[position] = core::kRowError;
    if (statement_diagnostics_ != nullptr) {
      statement_diagnostics_->AddRowError(error->message, error->sql_state, error->native_error,
                                          static_cast<int64_t>(position) + 1, error->column);
    }
  }
}

// Binary search finds the row, then a scan finds the column. The result points into the batch and
// is valid only while that batch lives; null means the cell has no recorded error.
const CellError* RowsetWriter::FindCellError(const PreformattedBatch& batch, int64_t row, int column) {
  auto it = std::lower_bound(batch.cell_errors.begin(), batch.cell_errors.end(), row,
                             [](const CellError& error, int64_t value) { return error.row < value; });
  for (; it != batch.cell_errors.end() && it->row == row; ++it) {
    if (it->column == column) return &*it;
  }
  return nullptr;
}

void RowsetWriter::AddCellWarning(const CellWarning& warning) {
  if (statement_diagnostics_ == nullptr) return;
  // A custom warning carries its own text and codes; other kinds share one table entry per kind.
  if (warning.kind == WarningKind::Custom) {
    statement_diagnostics_->AddWarning(warning.message, warning.sql_state, warning.native_error);
  } else {
    const WarningSpec& spec = LookupWarningSpec(warning.kind);
    statement_diagnostics_->AddWarning(spec.message, spec.sql_state, spec.native_error);
  }
}

void RowsetWriter::ScatterColumn(const PreformattedColumn& column, int64_t first_row, size_t count,
                                 const ColumnBindingInfo& info, size_t rowset_index, size_t bind_offset,
                                 size_t bind_type, uint16_t* row_status) {
  // Fixed-size cells are copied whole and cannot be truncated, so this path needs no row_status.
  if (column.fixed_bytes != 0) {
    ScatterFixedColumn(column, first_row, count, info, rowset_index, bind_offset, bind_type);
    return;
  }
  const int16_t c_type = column.target_type;
  const uint64_t buffer_length = info.buffer_length;
  const auto [usable, terminator] = RoomInBuffer(c_type, buffer_length);
  // Column-wise, text cells are buffer_length apart, while other cells are spaced by their own
  // size n, which requires each non-NULL cell of the column to have the same size.
  const bool variable = IsVariableLength(c_type);
  // A buffer too small for even the terminator gets none.
  const size_t cell_terminator = terminator > 0 && buffer_length >= terminator ? terminator : 0;
  auto* base = static_cast<uint8_t*>(info.buffer) + bind_offset;
  auto* indicators = info.indicator != nullptr ? reinterpret_cast<uint8_t*>(info.indicator) + bind_offset : nullptr;
  // Row-wise binding uses one stride for values and indicators. Column-wise they differ: with
  // buffer_length 20, position 2 has its value at byte 40 and its indicator at byte 16.
  const size_t indicator_stride = bind_type != 0 ? bind_type : sizeof(int64_t);
  const size_t first = static_cast<size_t>(first_row);
  // Cell i spans offsets[i] to offsets[i + 1], so offsets needs one entry more than there are
  // rows.
  const int64_t* offsets = column.offsets.data() + first;
  const uint8_t* nulls = column.any_null ? column.nulls.data() + first : nullptr;
  const char* data = column.data.data();
  // Most columns have no cell that failed to convert: no per-cell check for them.
  const uint8_t* failed = column.errors.empty() ? nullptr : column.errors.data() + first;
  for (size_t i = 0; i < count; ++i) {
    const size_t j = rowset_index + i;
    // Skips the indicator too: both it and the buffer keep what they held.
    if (failed != nullptr && failed[i] != 0) continue;  // its row is reported as SQL_ROW_ERROR
    int64_t length = core::kNullData;
    if (nulls == nullptr || nulls[i] == 0) {
      const uint64_t n = static_cast<uint64_t>(offsets[i + 1] - offsets[i]);
      if (variable) {
        uint8_t* dst = base + (bind_type != 0 ? bind_type : buffer_length) * j;
        // A zero-length buffer does not count as truncation; the application still gets the length
        // through the indicator.
        if (WriteTextCell(dst, data + offsets[i], n, usable, cell_terminator) && buffer_length != 0) {
          if (row_status != nullptr) row_status[j] = core::kRowSuccessWithInfo;
          if (statement_diagnostics_ != nullptr) statement_diagnostics_->AddTruncationWarning();
        }
      } else {
        // A fixed-size C value whose conversion may warn: copied whole, without terminator.
        CopyCellBytes(base + (bind_type != 0 ? bind_type : n) * j, data + offsets[i], n);
      }
      // The full length, even when the cell was cut short, so the application can tell how much it
      // is missing.
      length = static_cast<int64_t>(n);
    }
    if (indicators != nullptr) *reinterpret_cast<int64_t*>(indicators + j * indicator_stride) = length;
  }
}

// Fixed-size cells stored the way a column-wise buffer holds them: a run without NULLs is one copy.
void RowsetWriter::ScatterFixedColumn(const PreformattedColumn& column, int64_t first_row, size_t count,
                                         const ColumnBindingInfo& info, size_t rowset_index, size_t bind_offset,
                                         size_t bind_type) {
  const size_t n = column.fixed_bytes;
  const size_t stride = bind_type != 0 ? bind_type : n;
  auto* dst = static_cast<uint8_t*>(info.buffer) + bind_offset + stride * rowset_index;
  // NULL rows occupy a slot of n bytes as well, so a row's position is a plain multiplication.
  const auto* src = reinterpret_cast<const uint8_t*>(column.data.data()) + n * static_cast<size_t>(first_row);
  const size_t indicator_stride = bind_type != 0 ? bind_type : sizeof(int64_t);
  auto* indicators = info.indicator != nullptr
                         ? reinterpret_cast<uint8_t*>(info.indicator) + bind_offset + rowset_index * indicator_stride
                         : nullptr;
  const columnar::Array& array = *column.array;
  const bool nulls = array.null_bitmap_data() != nullptr && array.null_count() > 0;
  // One copy works only if destination cells are packed like the source, hence column-wise
  // binding. For n = 8, count = 50 and rowset_index = 30, it writes 400 bytes from byte 240.
  if (!nulls && bind_type == 0) {
    std::memcpy(dst, src, n * count);
    if (indicators != nullptr) {
      auto* lengths = reinterpret_cast<int64_t*>(indicators);
      std::fill(lengths, lengths + count, static_cast<int64_t>(n));
    }
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    const bool null = nulls && array.IsNull(first_row + static_cast<int64_t>(i));
    // A NULL leaves the application's bytes untouched; only the indicator reports it.
    if (!null) std::memcpy(dst + stride * i, src + n * i, n);
    if (indicators != nullptr) {
      *reinterpret_cast<int64_t*>(indicators + i * indicator_stride) = null ? core::kNullData : static_cast<int64_t>(n);
    }
  }
}

bool RowsetWriter::SurfaceBoundColumnWarnings(int column, int64_t row) {
  // The row belongs to the batch holding the rowset's first row, which is previous_batch_ when the
  // rowset ran on into another batch.
  PreformattedBatch* batch = previous_batch_ != nullptr ? previous_batch_.get() : current_batch_.get();
  if (batch == nullptr || statement_diagnostics_ == nullptr) return false;
  // Searches by row without moving next_warning, so the fetch's own progress through the warnings
  // is unaffected.
  auto it = std::lower_bound(batch->warnings.begin(), batch->warnings.end(), row,
                             [](const CellWarning& warning, int64_t value) { return warning.row < value; });
  bool added = false;
  for (; it != batch->warnings.end() && it->row == row; ++it) {
    if (it->column != column) continue;
    AddCellWarning(*it);
    added = true;
  }
  return added;
}

}  // namespace quorvantel::odbc
