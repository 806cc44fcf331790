// Columnar headers come before any ODBC header: sqltypes.h defines BOOL as a macro.
#include "columnar/c/bridge.h"
#include "columnar/record_batch.h"

#include "result_set/kernel_result_set.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/logger.h"
#include "quorvantel/odbc/wide_text.h"
#include "result_set/accessors/create_accessor.h"
#include "result_set/accessors/odbc_accessor.h"

namespace quorvantel::odbc {

namespace {

using core::DriverException;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kRowNoRow = 3;
// SQLGetData's return codes.
constexpr int16_t kSuccess = 0;
constexpr int16_t kSuccessWithInfo = 1;
constexpr int16_t kNoData = 100;
// Nested types below a column's outermost type that the service's type mapping can produce.
constexpr int kMaxNestingBelowColumn = 63;

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool TimingEnabled() { return OdbcLogger::Instance().IsEnabled(DEBUG); }

bool IsVariableLength(int16_t c_type) { return c_type == 1 || c_type == -8 || c_type == -2; }

// Depth-limited walk, so a hostile schema is refused before anything recurses over it.
bool NestingWithinLimit(const ArrowSchema* schema, int depth) {
  if (depth > kMaxNestingBelowColumn + 1) return false;
  for (int64_t i = 0; i < schema->n_children; ++i) {
    if (schema->children == nullptr || schema->children[i] == nullptr) continue;
    if (!NestingWithinLimit(schema->children[i], depth + 1)) return false;
  }
  if (schema->dictionary != nullptr && !NestingWithinLimit(schema->dictionary, depth + 1)) return false;
  return true;
}

void FillRowStatus(uint16_t* row_status, size_t from, size_t to, uint16_t value) {
  if (row_status == nullptr) return;
  for (size_t i = from; i < to; ++i) row_status[i] = value;
}

}  // namespace

KernelResultSet::KernelResultSet(ArrowArrayStream stream, const TypeReportingOptions& options)
    : stream_(stream),
      stream_released_(stream.release == nullptr),
      type_options_(options),
      diagnostics_("Quorvantel", "Quorvantel ODBC Driver", core::V_3) {
  InitCancellerHooks();
}

KernelResultSet::KernelResultSet(ArrowArrayStream stream, std::shared_ptr<KernelResultSetMetadata> metadata)
    : stream_(stream),
      stream_released_(stream.release == nullptr),
      metadata_(std::move(metadata)),
      diagnostics_("Quorvantel", "Quorvantel ODBC Driver", core::V_3) {
  InitCancellerHooks();
}

KernelResultSet::~KernelResultSet() {
  StopPrefetch(false);
  if (move_calls_ > 0 && TimingEnabled()) {
    auto& logger = OdbcLogger::Instance();
    OdbcLogger::LogLine line(logger, DEBUG);
    line << "ODBC: Scatter summary: " << rows_moved_ << " rows over " << move_calls_
         << " Move() calls \xE2\x80\x94 total=" << total_ms_ << "ms (pop=" << pop_ms_ << "ms, scatter=" << scatter_ms_
         << "ms), avg=" << (rows_moved_ > 0 ? total_ms_ * 1000 / static_cast<double>(rows_moved_) : 0.0)
         << "us/row, max move=" << max_move_ms_ << "ms";
  }
  if (!stream_released_ && stream_.release != nullptr) stream_.release(&stream_);
}

void KernelResultSet::InitCancellerHooks() {
  cancel_hook_ = [](kernel_result_stream_canceller_t* handle) { kernel_result_stream_canceller_cancel(handle); };
  free_hook_ = [](kernel_result_stream_canceller_t* handle) { kernel_result_stream_canceller_free(handle); };
}

void KernelResultSet::SetCancellerHooks(CancellerHook cancel_hook, CancellerHook free_hook) {
  cancel_hook_ = std::move(cancel_hook);
  free_hook_ = std::move(free_hook);
}

void KernelResultSet::EnsureSchema() {
  if (schema_ != nullptr) return;
  if (stream_released_ || stream_.release == nullptr) {
    throw DriverException("Cannot get schema: stream already released", "HY010", 100);
  }
  ArrowSchema c_schema{};
  if (stream_.get_schema(&stream_, &c_schema) != 0) {
    throw DriverException("Failed to get schema from ArrowArrayStream", "HY000", 100);
  }
  if (!NestingWithinLimit(&c_schema, 0)) {
    if (c_schema.release != nullptr) c_schema.release(&c_schema);
    throw DriverException("Failed to import schema: types nested deeper than " +
                              std::to_string(kMaxNestingBelowColumn) + " levels are not supported",
                          "HY000", 100);
  }
  auto imported = columnar::ImportSchema(&c_schema);
  if (c_schema.release != nullptr) c_schema.release(&c_schema);
  if (!imported.ok()) throw DriverException("Failed to import schema: " + imported.status().ToString(), "HY000", 100);
  schema_ = *imported;
}

std::shared_ptr<core::ResultSetMetadata> KernelResultSet::GetMetadata() {
  EnsureSchema();
  if (metadata_ == nullptr) metadata_ = std::make_shared<KernelResultSetMetadata>(schema_, type_options_);
  return metadata_;
}

void KernelResultSet::KeepUnconsumedAsPending() {
  if (current_batch_ != nullptr && current_batch_->source != nullptr && !current_batch_->error &&
      current_offset_ < current_batch_->num_rows) {
    pending_batches_.push_front(PendingBatch{current_batch_->source, current_offset_, current_batch_->source_bytes,
                                             current_batch_->source_bytes_known});
  }
  current_batch_.reset();
  previous_batch_.reset();
  current_offset_ = 0;
}

void KernelResultSet::BindColumn(int column, int16_t target_type, int precision, int scale, void* buffer,
                                 size_t buffer_length, int64_t* length_or_indicator) {
  auto found = bindings_.find(column);
  if (found != bindings_.end() && buffer != nullptr && found->second.target_type == target_type &&
      found->second.precision == precision && found->second.scale == scale) {
    // Converted values do not depend on where they go: the prefetch thread carries on.
    found->second.buffer = buffer;
    found->second.buffer_length = buffer_length;
    found->second.indicator = length_or_indicator;
    return;
  }
  if (found == bindings_.end() && buffer == nullptr) return;
  if (prefetch_running_) {
    StopPrefetch(true);
  } else {
    KeepUnconsumedAsPending();
  }
  if (buffer == nullptr) {
    bindings_.erase(column);
  } else {
    bindings_[column] = ColumnBindingInfo{target_type, precision, scale, buffer, buffer_length, length_or_indicator};
  }
}

size_t KernelResultSet::Move(size_t rows, size_t bind_offset, size_t bind_type, uint16_t* row_status_array) {
  return MoveImpl(rows, bind_offset, bind_type, row_status_array, true).first;
}

std::pair<size_t, bool> KernelResultSet::TryMove(size_t rows, size_t bind_offset, size_t bind_type,
                                                 uint16_t* row_status_array) {
  return MoveImpl(rows, bind_offset, bind_type, row_status_array, false);
}

void KernelResultSet::ResetGetDataState() {
  get_data_offset_ = 0;
  get_data_column_ = -1;
  get_data_type_ = -1;
  get_data_done_ = false;
}

std::pair<size_t, bool> KernelResultSet::MoveImpl(size_t rows, size_t bind_offset, size_t bind_type,
                                                  uint16_t* row_status, bool blocking) {
  if (cancelled_.load()) throw DriverException("Operation cancelled", "HY008", 100);
  const bool released = stream_released_ || stream_.release == nullptr;
  if (blocking) {
    if (!prefetch_running_) {
      if (released) {
        if (rows > 0) FillRowStatus(row_status, 0, rows, kRowNoRow);
        return {0, false};
      }
      StartPrefetch();
    }
  } else {
    EnsureSchema();
    if (prefetch_running_) StopPrefetch(true);
    if (stream_released_ || stream_.release == nullptr) {
      if (rows > 0) FillRowStatus(row_status, 0, rows, kRowNoRow);
      return {0, false};
    }
    prefetch_bindings_ = bindings_;
  }
  if (rows == 0) {
    ResetGetDataState();
    return {0, false};
  }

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
      std::unique_ptr<PreformattedBatch> next;
      bool ended = false;
      if (blocking) {
        next = queue_->Pop();
        ended = next == nullptr;
      } else if (!pending_batches_.empty()) {
        PendingBatch entry = std::move(pending_batches_.front());
        pending_batches_.pop_front();
        auto source = entry.offset > 0 ? entry.source->Slice(entry.offset) : entry.source;
        if (source->num_rows() == 0) continue;
        next = PreformatBatch(source, nullptr);
        next->source_bytes = entry.source_bytes;
        next->source_bytes_known = entry.source_bytes_known;
      } else {
        auto batch = FetchNextBatch(true, &pending, nullptr);
        if (pending) break;
        if (batch != nullptr) {
          next = PreformatBatch(batch, nullptr);
        } else {
          ended = true;
        }
      }
      if (timing) pop_ms += MillisSince(pop_start);
      if (moved > 0 && previous_batch_ == nullptr) {
        previous_batch_ = std::move(current_batch_);
      }
      current_batch_ = std::move(next);
      current_offset_ = 0;
      accessor_cache_.clear();
      if (current_batch_ != nullptr && current_batch_->error) {
        previous_batch_.reset();
        std::rethrow_exception(current_batch_->error);
      }
      if (ended) {
        if (moved == 0) {
          previous_batch_.reset();
          rowset_start_ = -1;
        }
        break;
      }
    }
    if (moved == 0) {
      if (previous_batch_ != nullptr) {
        previous_batch_.reset();
        accessor_cache_.clear();
      }
      rowset_start_ = current_offset_;
    }
    const size_t take = std::min(rows - moved, static_cast<size_t>(current_batch_->num_rows - current_offset_));
    FillRowStatus(row_status, moved, moved + take, core::kRowSuccess);

    const auto scatter_start = timing ? Clock::now() : Clock::time_point{};
    std::vector<CellError> direct_errors;
    try {
      DeliverRows(take, moved, bind_offset, bind_type, row_status, direct_errors);
    } catch (...) {
      EndAfterFailure();
      throw;
    }
    if (timing) scatter_ms += MillisSince(scatter_start);

    auto& warnings = current_batch_->warnings;
    auto& next_warning = current_batch_->next_warning;
    while (next_warning < warnings.size() && warnings[next_warning].row < current_offset_) ++next_warning;
    while (next_warning < warnings.size() &&
           warnings[next_warning].row < current_offset_ + static_cast<int64_t>(take)) {
      const CellWarning& warning = warnings[next_warning];
      AddCellWarning(warning);
      if (row_status != nullptr) row_status[moved + static_cast<size_t>(warning.row - current_offset_)] = 6;
      ++next_warning;
    }
    SurfaceCellErrors(*current_batch_, current_offset_, take, moved, row_status, direct_errors);
    current_offset_ += static_cast<int64_t>(take);
    moved += take;
    if (moved == rows) break;
  }
  if (moved == 0 && pending) return {0, true};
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
void KernelResultSet::SurfaceCellErrors(const PreformattedBatch& batch, int64_t first_row, size_t count,
                                        size_t rowset_index, uint16_t* row_status,
                                        std::vector<CellError>& direct_errors) {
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
    first = direct_errors.data();
    last = first + direct_errors.size();
  }
  for (const CellError* error = first; error != last; ++error) {
    const size_t position = rowset_index + static_cast<size_t>(error->row - first_row);
    if (row_status != nullptr) row_status[position] = core::kRowError;
    if (statement_diagnostics_ != nullptr) {
      statement_diagnostics_->AddRowError(error->message, error->sql_state, error->native_error,
                                          static_cast<int64_t>(position) + 1, error->column);
    }
  }
}

void KernelResultSet::EndAfterFailure() {
  StopPrefetch(false);
  pending_batches_.clear();
  current_batch_.reset();
  previous_batch_.reset();
  current_offset_ = 0;
  rowset_start_ = -1;
  accessor_cache_.clear();
  if (!stream_released_ && stream_.release != nullptr) {
    stream_.release(&stream_);
    stream_ = ArrowArrayStream{};
  }
  stream_released_ = true;
}

const CellError* KernelResultSet::FindCellError(const PreformattedBatch& batch, int64_t row, int column) {
  auto it = std::lower_bound(batch.cell_errors.begin(), batch.cell_errors.end(), row,
                             [](const CellError& error, int64_t value) { return error.row < value; });
  for (; it != batch.cell_errors.end() && it->row == row; ++it) {
    if (it->column == column) return &*it;
  }
  return nullptr;
}

void KernelResultSet::AddCellWarning(const CellWarning& warning) {
  if (statement_diagnostics_ == nullptr) return;
  if (warning.kind == WarningKind::Custom) {
    statement_diagnostics_->AddWarning(warning.message, warning.sql_state, warning.native_error);
  } else {
    const WarningSpec& spec = LookupWarningSpec(warning.kind);
    statement_diagnostics_->AddWarning(spec.message, spec.sql_state, spec.native_error);
  }
}

void KernelResultSet::ScatterColumn(const PreformattedColumn& column, int64_t first_row, size_t count,
                                    const ColumnBindingInfo& info, size_t rowset_index, size_t bind_offset,
                                    size_t bind_type, uint16_t* row_status) {
  if (column.fixed_bytes != 0) {
    ScatterFixedColumn(column, first_row, count, info, rowset_index, bind_offset, bind_type);
    return;
  }
  const int16_t c_type = column.target_type;
  const uint64_t buffer_length = info.buffer_length;
  uint64_t usable = buffer_length;
  uint64_t terminator = 0;
  if (c_type == 1) {
    usable = buffer_length > 0 ? buffer_length - 1 : 0;
    terminator = 1;
  } else if (c_type == -8) {
    terminator = core::GetSqlWCharSize();
    usable = buffer_length >= terminator ? (buffer_length - terminator) / terminator * terminator : 0;
  }
  const bool variable = IsVariableLength(c_type);
  auto* base = static_cast<uint8_t*>(info.buffer);
  auto* indicator_base = reinterpret_cast<uint8_t*>(info.indicator);
  const size_t indicator_stride = bind_type != 0 ? bind_type : sizeof(int64_t);
  for (size_t i = 0; i < count; ++i) {
    const size_t j = rowset_index + i;
    const int64_t r = first_row + static_cast<int64_t>(i);
    if (column.failed(r)) continue;  // its row is reported as SQL_ROW_ERROR
    int64_t length = core::kNullData;
    if (!column.nulls[static_cast<size_t>(r)]) {
      const uint64_t n = static_cast<uint64_t>(column.offsets[static_cast<size_t>(r) + 1] -
                                               column.offsets[static_cast<size_t>(r)]);
      uint8_t* dst;
      if (bind_type != 0) {
        dst = base + bind_offset + bind_type * j;
      } else {
        dst = base + bind_offset + (variable ? buffer_length : n) * j;
      }
      const uint64_t copy = variable ? std::min(n, usable) : n;
      if (copy > 0) std::memcpy(dst, column.data.data() + column.offsets[static_cast<size_t>(r)], copy);
      if (terminator > 0 && buffer_length >= terminator) std::memset(dst + copy, 0, terminator);
      if (variable && buffer_length != 0 && copy < n) {
        if (row_status != nullptr) row_status[j] = core::kRowSuccessWithInfo;
        if (statement_diagnostics_ != nullptr) statement_diagnostics_->AddTruncationWarning();
      }
      length = static_cast<int64_t>(n);
    }
    if (indicator_base != nullptr) {
      int64_t* indicator = reinterpret_cast<int64_t*>(indicator_base + bind_offset + j * indicator_stride);
      *indicator = length;
    }
  }
}

// Fixed-size cells stored the way a column-wise buffer holds them: a run without NULLs is one copy.
void KernelResultSet::ScatterFixedColumn(const PreformattedColumn& column, int64_t first_row, size_t count,
                                         const ColumnBindingInfo& info, size_t rowset_index, size_t bind_offset,
                                         size_t bind_type) {
  const size_t n = column.fixed_bytes;
  const size_t stride = bind_type != 0 ? bind_type : n;
  auto* dst = static_cast<uint8_t*>(info.buffer) + bind_offset + stride * rowset_index;
  const auto* src = reinterpret_cast<const uint8_t*>(column.data.data()) + n * static_cast<size_t>(first_row);
  const size_t indicator_stride = bind_type != 0 ? bind_type : sizeof(int64_t);
  auto* indicators = info.indicator != nullptr
                         ? reinterpret_cast<uint8_t*>(info.indicator) + bind_offset + rowset_index * indicator_stride
                         : nullptr;
  const columnar::Array& array = *column.array;
  const bool nulls = array.null_bitmap_data() != nullptr && array.null_count() > 0;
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
    if (!null) std::memcpy(dst + stride * i, src + n * i, n);
    if (indicators != nullptr) {
      *reinterpret_cast<int64_t*>(indicators + i * indicator_stride) = null ? core::kNullData : static_cast<int64_t>(n);
    }
  }
}

bool KernelResultSet::SurfaceBoundColumnWarnings(int column, int64_t row) {
  PreformattedBatch* batch = previous_batch_ != nullptr ? previous_batch_.get() : current_batch_.get();
  if (batch == nullptr || statement_diagnostics_ == nullptr) return false;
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

std::unique_ptr<core::Accessor> KernelResultSet::CreateAccessor(const std::shared_ptr<columnar::Array>& array,
                                                                int16_t target_type) {
  return quorvantel::odbc::CreateAccessor(array, target_type);
}

int16_t KernelResultSet::GetData(int column, int16_t target_type, int precision, int scale, void* buffer,
                                   size_t buffer_length, int64_t* indicator) {
  if (cancelled_.load()) throw DriverException("Operation cancelled", "HY008", 100);
  PreformattedBatch* batch = previous_batch_ != nullptr ? previous_batch_.get() : current_batch_.get();
  if (batch == nullptr) return kNoData;
  const int64_t row = rowset_start_;
  if (row < 0 || row >= batch->num_rows) return kNoData;
  if (column < 1 || static_cast<size_t>(column) > batch->columns.size()) {
    throw DriverException("Invalid column number: " + std::to_string(column), "07009", 100);
  }
  if (column != get_data_column_ || target_type != get_data_type_) {
    get_data_offset_ = 0;
    get_data_done_ = false;
    get_data_column_ = column;
    get_data_type_ = target_type;
  } else if (get_data_done_) {
    return kNoData;
  }

  const PreformattedColumn& converted = batch->columns[static_cast<size_t>(column - 1)];
  if ((converted.converted() || converted.is_direct()) && converted.target_type == target_type) {
    // The cell's converted bytes: stored by preformatting, or made now for a direct column.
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
        const CellError* error = FindCellError(*batch, row, column);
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
      return kSuccessWithInfo;
    }
    const bool info = get_data_offset_ == 0 && SurfaceBoundColumnWarnings(column, row);
    uint64_t usable = buffer_length;
    uint64_t terminator = 0;
    if (target_type == 1) {
      usable = buffer_length > 0 ? buffer_length - 1 : 0;
      terminator = 1;
    } else if (target_type == -8) {
      terminator = core::GetSqlWCharSize();
      usable = buffer_length >= terminator ? (buffer_length - terminator) / terminator * terminator : 0;
    } else if (!IsVariableLength(target_type)) {
      usable = static_cast<uint64_t>(remaining);
    }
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
    if (buffer_length != 0 && statement_diagnostics_ != nullptr) statement_diagnostics_->AddTruncationWarning();
    get_data_offset_ += copy;
    return kSuccessWithInfo;
  }

  if (batch->source == nullptr || batch->source->num_columns() < column) return kNoData;
  if (accessor_cache_.empty()) accessor_cache_.resize(static_cast<size_t>(batch->source->num_columns()));
  auto& entry = accessor_cache_[static_cast<size_t>(column - 1)];
  if (!entry.has_value() || entry->target_type != target_type) {
    EnsureSchema();
    entry.reset();
    auto array = batch->source->column(column - 1);
    auto accessor = CreateAccessor(array, target_type);
    const FixedCellWriter* fixed = AsFixedCellWriter(accessor.get());
    entry = CachedAccessor{std::move(accessor), array, target_type, fixed};
  }
  if (entry->array->IsNull(row)) {
    if (indicator == nullptr) throw core::NullWithoutIndicatorException();
    *indicator = core::kNullData;
    get_data_done_ = true;
    return kSuccess;
  }
  if (buffer != nullptr && entry->fixed != nullptr) {
    // A fixed-size value that converts without warnings: straight into the buffer, whole.
    entry->fixed->WriteCells(row, 1, static_cast<uint8_t*>(buffer), entry->fixed->CellBytes(), nullptr, 0);
    if (indicator != nullptr) *indicator = static_cast<int64_t>(entry->fixed->CellBytes());
    get_data_done_ = true;
    get_data_offset_ = 0;
    return kSuccess;
  }
  core::Diagnostics& warnings = statement_diagnostics_ != nullptr ? *statement_diagnostics_ : diagnostics_;
  if (buffer != nullptr) {
    core::ColumnBinding binding{buffer, indicator, buffer_length, static_cast<core::CDataType>(target_type),
                                precision, scale};
    uint16_t status = 0;
    entry->accessor->GetColumnarData(&binding, row, 1, get_data_offset_, true, warnings, &status);
    if (status == core::kRowSuccessWithInfo && IsVariableLength(target_type) && get_data_offset_ >= 0) {
      return kSuccessWithInfo;
    }
    get_data_done_ = true;
    get_data_offset_ = 0;
    return status == core::kRowSuccessWithInfo ? kSuccessWithInfo : kSuccess;
  }
  if (indicator != nullptr) {
    alignas(8) uint8_t scratch[32] = {};
    core::ColumnBinding binding{scratch, indicator, 0, static_cast<core::CDataType>(target_type), precision, scale};
    int64_t offset = get_data_offset_;
    uint16_t status = 0;
    entry->accessor->GetColumnarData(&binding, row, 1, offset, false, diagnostics_, &status);
    diagnostics_.ClearRecords();
  }
  return kSuccessWithInfo;
}

void KernelResultSet::Close() {
  StopPrefetch(false);
  pending_batches_.clear();
  current_batch_.reset();
  previous_batch_.reset();
  current_offset_ = 0;
  accessor_cache_.clear();
  if (!stream_released_ && stream_.release != nullptr) {
    stream_.release(&stream_);
    stream_ = ArrowArrayStream{};
  }
  stream_released_ = true;
}

void KernelResultSet::Cancel() {
  cancelled_.store(true);
  kernel_result_stream_canceller_t* handle;
  {
    std::lock_guard<std::mutex> lock(canceller_mutex_);
    if (canceller_ == nullptr) return;
    handle = canceller_;
    ++cancels_in_flight_;
  }
  cancel_hook_(handle);
  {
    std::lock_guard<std::mutex> lock(canceller_mutex_);
    --cancels_in_flight_;
  }
  canceller_idle_.notify_all();
}

}  // namespace quorvantel::odbc
