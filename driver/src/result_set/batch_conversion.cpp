// Columnar headers come before any ODBC header: sqltypes.h defines BOOL as a macro.
#include "columnar/record_batch.h"

#include "result_set/batch_conversion.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/wide_text.h"
#include "result_set/accessors/char_appender.h"
#include "result_set/accessors/direct_formatting_accessor.h"
#include "result_set/accessors/fixed_cell_writer.h"
#include "result_set/create_accessor.h"

namespace quorvantel::odbc {

namespace {

// Turns the bound columns of record batches into their C types before the application fetches
// them. The constructor makes one unit of work for each pair of batch and column, hands plain-copy
// columns over with their accessor, and queues the remaining units for the pool's workers or for
// Finish. A unit writes to its own column and its own warning and error slots, so the participants
// coordinate through two atomics, the next queue position and the batch limit. Finish must run
// once; it joins the work, cuts the results at the earliest failed batch and merges the per-unit
// lists into row order.
constexpr size_t kSampleScratchBytes = 4096;
constexpr size_t kDefaultCellEstimate = 32;
// Caps only the reservation made up front; a column with more text than this still grows while it
// is appended to.
constexpr size_t kMaxReservedBytes = 67108864;
constexpr size_t kShrinkThreshold = 1048576;

// Each participant owns one, because records are added, read and cleared cell by cell while other
// units run.
core::Diagnostics MakeParticipantDiagnostics() { return core::Diagnostics("Quorvantel", "Quorvantel ODBC Driver", core::V_3); }

// The record's message without the "[vendor][component] (native) " prefix the Diagnostics adds.
std::string StripPrefix(const core::Diagnostics& diagnostics, uint32_t index) {
  std::string text = diagnostics.GetMessageText(index);
  // Appended piece by piece: GCC 12 at -O3 misreads "literal" + std::string as an overlapping copy.
  std::string prefix;
  if (const std::string vendor = diagnostics.GetVendor(); !vendor.empty()) {
    prefix.append("[").append(vendor).append("]");
  }
  prefix.append("[").append(diagnostics.GetDataSourceComponent()).append("] (");
  prefix.append(std::to_string(diagnostics.GetNativeError(index))).append(") ");
  // A message that does not start with exactly this prefix is returned whole.
  if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
  return text;
}

// Moves the records of one cell into `out` and clears them, so that the next cell's records are
// not mixed with these. The two truncation states are stored as a kind alone; any other state
// keeps its text, SQLSTATE and native error.
void CollectWarnings(core::Diagnostics& diagnostics, int64_t row, int column, std::vector<CellWarning>& out) {
  for (uint32_t i = 0; i < diagnostics.GetRecordCount(); ++i) {
    CellWarning warning;
    warning.row = row;
    warning.column = column;
    const std::string& state = diagnostics.GetSqlState(i);
    if (state == "01S07") {
      warning.kind = WarningKind::FractionalTruncation;
    } else if (state == "01004") {
      warning.kind = WarningKind::RightTruncation;
    } else {
      warning.kind = WarningKind::Custom;
      warning.message = StripPrefix(diagnostics, i);
      warning.sql_state = state;
      warning.native_error = diagnostics.GetNativeError(i);
    }
    out.push_back(std::move(warning));
  }
  diagnostics.ClearRecords();
}

void RecordCellError(const core::DriverException& e, int64_t row, int column, PreformattedColumn& target,
                     std::vector<CellError>& errors) {
  // The flags are allocated at the first failing cell, so an empty vector means that no cell
  // failed. Their count comes from `nulls`, which must already have one entry per row.
  if (target.errors.empty()) target.errors.assign(target.nulls.size(), 0);
  target.errors[static_cast<size_t>(row)] = 1;
  errors.push_back(CellError{row, column, e.GetMessageText(), e.GetSqlState(), e.GetNativeError()});
}

// A column whose cells are plain copies of its values (numbers in their own C type, UTF-8 text as
// SQL_C_CHAR) needs no converting ahead: the fetch copies them straight from the source into the
// bound buffer through the accessor, which `target` keeps together with its array.
bool KeepDirect(std::unique_ptr<core::Accessor>& accessor, const std::shared_ptr<columnar::Array>& array,
                int16_t c_type, PreformattedColumn& target) {
  const FixedCellWriter* fixed = nullptr;
  CharAppender* text = nullptr;
  if (c_type == core::CDataType_CHAR) {
    auto* string = dynamic_cast<DirectStringAccessor*>(accessor.get());
    // On a false return the accessor is still the caller's, which then converts the column with
    // it.
    if (string == nullptr) return false;
    text = string;
    target.strings = dynamic_cast<const columnar::StringArray*>(array.get());
  } else {
    fixed = AsFixedCellWriter(accessor.get());
    // A fixed-size writer that has to convert its values is refused here and takes the first path
    // of ConvertUnit instead.
    if (fixed == nullptr || !fixed->CopiesValues()) return false;
  }
  target.target_type = c_type;
  target.fixed = fixed;
  target.text = text;
  target.array = array;
  // Moving the unique_ptr does not move the accessor itself, so the raw `fixed` and `text`
  // pointers stay valid for as long as `direct` holds it.
  target.direct = std::move(accessor);
  return true;
}

// Sizes a vector whose every element is written next: a reused one keeps its size without a fill,
// and one too small for `n` is emptied first, so that growing it copies nothing stale.
template <typename T>
void ResizeForOverwrite(std::vector<T>& vector, size_t n) {
  if (vector.capacity() < n) vector.clear();
  // Elements within the old size keep their old values, so the caller has to overwrite each one.
  vector.resize(n);
}

// Fills `target` in one of three ways: fixed-size cells side by side, text appended straight to
// the data, or cells converted in a scratch buffer and copied. In the last two, row r occupies
// offsets[r] up to offsets[r + 1], and a NULL or failed cell occupies nothing: "ab", NULL, "c"
// give the offsets 0, 2, 2, 3. An exception that leaves this function fails the whole batch.
void ConvertUnit(const columnar::RecordBatch& batch, const BatchConversion::Unit& unit, core::Accessor* accessor,
                 PreformattedColumn& target, core::Diagnostics& diagnostics, std::vector<CellWarning>& warnings,
                 std::vector<CellError>& errors) {
  const int c = unit.column;
  const auto& array = batch.column(c - 1);
  const int64_t num_rows = batch.num_rows();
  target.target_type = unit.info.target_type;
  if (const FixedCellWriter* fixed = AsFixedCellWriter(accessor)) {
    // Fixed-size values that convert without warnings: one after the other, the layout of a
    // column-wise bound buffer.
    target.fixed_bytes = fixed->CellBytes();
    target.array = array;
    // A reused target may still hold these from another conversion, and this layout has no offsets
    // or flags.
    target.offsets.clear();
    target.nulls.clear();
    target.errors.clear();
    // Every cell is written, so a reused buffer of this size needs no fill; a NULL cell is
    // written nothing and is cleared instead, so it holds nothing of an earlier batch.
    ResizeForOverwrite(target.data, static_cast<size_t>(num_rows) * target.fixed_bytes);
    auto* out = reinterpret_cast<uint8_t*>(target.data.data());
    fixed->WriteCells(0, num_rows, out, target.fixed_bytes, nullptr, 0);
    if (array->null_bitmap_data() != nullptr && array->null_count() > 0) {
      for (int64_t row = 0; row < num_rows; ++row) {
        if (array->IsNull(row)) std::memset(out + static_cast<size_t>(row) * target.fixed_bytes, 0, target.fixed_bytes);
      }
    }
    return;
  }
  // Each row's offset and NULL flag are written below, so a reused vector is not filled first.
  ResizeForOverwrite(target.offsets, static_cast<size_t>(num_rows) + 1);
  ResizeForOverwrite(target.nulls, static_cast<size_t>(num_rows));
  target.errors.clear();
  target.data.clear();
  const auto c_type = static_cast<core::CDataType>(unit.info.target_type);

  // The first non-NULL cell is converted once as a sample, to guess how much room the column
  // needs. If there is none, or its length is not positive, the default stays.
  size_t estimate = kDefaultCellEstimate;
  for (int64_t row = 0; row < num_rows; ++row) {
    if (array->IsNull(row)) continue;
    std::vector<uint8_t> scratch(kSampleScratchBytes, 0);
    int64_t length = 0;
    core::ColumnBinding binding{scratch.data(), &length, kSampleScratchBytes, c_type, unit.info.precision,
                                unit.info.scale};
    int64_t offset = 0;
    try {
      accessor->GetColumnarData(&binding, row, 1, offset, false, diagnostics, nullptr);
    } catch (const core::DriverException& e) {
      // A cell error is dropped here because the real pass below meets the same row again and
      // records it there.
      if (!IsCellError(e.GetSqlState())) throw;
    }
    diagnostics.ClearRecords();
    // A quarter more than the sample plus 4 bytes: a length of 100 gives 100 + 25 + 4 = 129 bytes
    // per row.
    if (length > 0) estimate = static_cast<size_t>(length) + static_cast<size_t>(length) / 4 + 4;
    break;
  }
  // With 129 bytes per row, 1000 rows reserve 129000 bytes, while 1000000 rows would need
  // 129000000 and are held to the cap.
  const size_t reserve = std::min(static_cast<size_t>(num_rows) * estimate, kMaxReservedBytes);
  if (target.data.capacity() < reserve) target.data.reserve(reserve);

  auto* appender = c_type == core::CDataType_CHAR ? dynamic_cast<CharAppender*>(accessor) : nullptr;
  if (appender != nullptr) {
    for (int64_t row = 0; row < num_rows; ++row) {
      const size_t start = target.data.size();
      target.offsets[static_cast<size_t>(row)] = static_cast<int64_t>(start);
      const bool null = array->IsNull(row);
      target.nulls[static_cast<size_t>(row)] = null ? 1 : 0;
      if (null) {
        target.any_null = true;
        continue;
      }
      try {
        appender->AppendCellText(row, target.data);
      } catch (const core::DriverException& e) {
        if (!IsCellError(e.GetSqlState())) throw;
        // Removes whatever the failed cell had already appended, so the next row starts at the
        // same offset and this one is empty.
        target.data.resize(start);
        RecordCellError(e, row, c, target, errors);
      }
    }
    target.offsets[static_cast<size_t>(num_rows)] = static_cast<int64_t>(target.data.size());
  } else {
    // Room for the terminator is added when the scratch buffer grows, but the terminator is not
    // copied into the column.
    const size_t terminator = c_type == core::CDataType_WCHAR ? core::GetSqlWCharSize() : 1;
    std::vector<uint8_t> scratch(kSampleScratchBytes, 0);
    int64_t total = 0;
    for (int64_t row = 0; row < num_rows; ++row) {
      target.offsets[static_cast<size_t>(row)] = total;
      const bool null = array->IsNull(row);
      target.nulls[static_cast<size_t>(row)] = null ? 1 : 0;
      if (null) {
        target.any_null = true;
        continue;
      }
      int64_t length = 0;
      try {
        core::ColumnBinding binding{scratch.data(), &length, scratch.size(), c_type, unit.info.precision,
                                    unit.info.scale};
        int64_t offset = 0;
        accessor->GetColumnarData(&binding, row, 1, offset, false, diagnostics, nullptr);
        // A length equal to the buffer size is too long as well, since the terminator then has no
        // room. The buffer grows to the reported length and keeps that size for the following
        // rows.
        if (length >= static_cast<int64_t>(scratch.size())) {
          scratch.assign(static_cast<size_t>(length) + terminator, 0);
          // Records of the first attempt concern a cut value; the second attempt delivers the
          // whole one and reports its own.
          diagnostics.ClearRecords();
          length = 0;
          // Growing the vector can move its storage, so the binding needs the new address and
          // size.
          binding = core::ColumnBinding{scratch.data(), &length, scratch.size(), c_type, unit.info.precision,
                                        unit.info.scale};
          offset = 0;
          accessor->GetColumnarData(&binding, row, 1, offset, false, diagnostics, nullptr);
        }
      } catch (const core::DriverException& e) {
        if (!IsCellError(e.GetSqlState())) throw;
        // The warnings met before the failure belong to a value that is not delivered.
        diagnostics.ClearRecords();
        RecordCellError(e, row, c, target, errors);
        continue;
      }
      if (diagnostics.GetRecordCount() > 0) CollectWarnings(diagnostics, row, c, warnings);
      if (length > 0) {
        target.data.insert(target.data.end(), scratch.data(), scratch.data() + length);
        total += length;
      }
    }
    target.offsets[static_cast<size_t>(num_rows)] = total;
  }
  // Memory is given back only when the unused part exceeds both the used part and 1 MiB. With 1
  // MiB used of 64 the vector shrinks; with 3 MiB used of 5 it stays.
  if (target.data.capacity() - target.data.size() > std::max(target.data.size(), kShrinkThreshold)) {
    try {
      // Shrinking may allocate, and a failure leaves the vector as it was, so the converted data
      // is still good and the exception is ignored.
      target.data.shrink_to_fit();
    } catch (...) {
    }
  }
}

}  // namespace

BatchConversion::BatchConversion(std::vector<std::shared_ptr<columnar::RecordBatch>> batches,
                                 const std::vector<ColumnConversion>& columns, PreformatWorkerPool* pool,
                                 ColumnBufferStore* spares)
    : batches_(std::move(batches)), pool_(pool) {
  results_.reserve(batches_.size());
  for (size_t b = 0; b < batches_.size(); ++b) {
    auto result = std::make_unique<PreformattedBatch>();
    result->num_rows = batches_[b]->num_rows();
    result->source = batches_[b];
    result->columns.resize(static_cast<size_t>(batches_[b]->num_columns()));
    results_.push_back(std::move(result));
    // Units are ordered by batch and then by column, so batch_index never falls along the list.
    // The early exits and the search for the first error rely on this.
    for (const ColumnConversion& info : columns) units_.push_back(Unit{b, info.column, info});
  }
  // All per-unit slots exist before a worker starts, so no vector is resized while participants
  // write to their own elements.
  unit_warnings_.resize(units_.size());
  unit_cell_errors_.resize(units_.size());
  unit_errors_.resize(units_.size());
  accessors_.resize(units_.size());

  // Accessors first, in unit order on this thread: most columns are then done (their cells go
  // straight to the bound buffers at fetch time) and only the rest needs converting, in parallel
  // when there are several.
  for (size_t i = 0; i < units_.size(); ++i) {
    const BatchConversion::Unit& unit = units_[i];
    // SIZE_MAX means that nothing has failed, so the test stops nothing until a batch does.
    if (unit.batch_index > failed_batch_) break;
    const columnar::RecordBatch& batch = *batches_[unit.batch_index];
    // Column numbers start at 1; one outside the batch gets no accessor and its result column
    // stays empty.
    if (unit.column < 1 || unit.column > batch.num_columns()) continue;
    try {
      const auto& array = batch.column(unit.column - 1);
      auto accessor = quorvantel::odbc::CreateAccessor(array, unit.info.target_type);
      auto& target = results_[unit.batch_index]->columns[static_cast<size_t>(unit.column - 1)];
      if (KeepDirect(accessor, array, unit.info.target_type, target)) continue;
      // Taken only after KeepDirect has refused the column, so a direct column uses up no spare
      // buffers.
      if (spares != nullptr) spares->Take(static_cast<size_t>(unit.column - 1), target);
      accessors_[i] = std::move(accessor);
      heavy_.push_back(i);
    } catch (...) {
      unit_errors_[i] = std::current_exception();
      failed_batch_ = unit.batch_index;
      // Without a pool the loop ends at once; with one, the failed batch's remaining columns are
      // still prepared and the check at the top stops at the next batch.
      if (pool_ == nullptr) break;
    }
  }
  // A single unit is left for Finish to convert on the calling thread.
  if (pool_ != nullptr && heavy_.size() >= 2) {
    batch_limit_.store(failed_batch_);
    // This comes after all the setup, since the workers read the units, accessors and results from
    // here on.
    pool_->Begin([this] { RunParticipant(); });
    dispatched_ = true;
  }
}

BatchConversion::~BatchConversion() {
  // The workers read this object's state: they must be done before it goes.
  if (!dispatched_) return;
  try {
    pool_->Finish();
  } catch (...) {
  }
}

void BatchConversion::RunUnit(size_t i, core::Diagnostics& diagnostics) {
  const BatchConversion::Unit& unit = units_[i];
  ConvertUnit(*batches_[unit.batch_index], unit, accessors_[i].get(),
              results_[unit.batch_index]->columns[static_cast<size_t>(unit.column - 1)], diagnostics,
              unit_warnings_[i], unit_cell_errors_[i]);
  // Frees the accessor as soon as its column is converted, not when the whole conversion goes.
  accessors_[i].reset();
}

void BatchConversion::RunParticipant() {
  core::Diagnostics diagnostics = MakeParticipantDiagnostics();
  for (;;) {
    // The atomic increment gives each queue position to exactly one participant; positions past
    // the end just end the loop.
    const size_t k = next_unit_.fetch_add(1);
    if (k >= heavy_.size()) return;
    const size_t i = heavy_[k];
    // Returning is enough, because later positions belong to the same or later batches and the
    // limit only goes down.
    if (units_[i].batch_index > batch_limit_.load()) return;
    try {
      RunUnit(i, diagnostics);
    } catch (...) {
      unit_errors_[i] = std::current_exception();
      diagnostics.ClearRecords();
      size_t limit = batch_limit_.load();
      // Lowers the limit to the smallest failed batch. A failed exchange reloads `limit`, so
      // failures in batches 5 and 3 leave 3 in either order. The participant then goes on, since
      // units of earlier batches may still be waiting.
      while (units_[i].batch_index < limit && !batch_limit_.compare_exchange_weak(limit, units_[i].batch_index)) {
      }
    }
  }
}

std::vector<std::unique_ptr<PreformattedBatch>> BatchConversion::Finish() {
  if (dispatched_) {
    // Cleared before the join, so the destructor does not join a second time, even when the join
    // throws.
    dispatched_ = false;
    pool_->Finish();
  } else {
    core::Diagnostics diagnostics = MakeParticipantDiagnostics();
    for (const size_t i : heavy_) {
      if (units_[i].batch_index > failed_batch_) break;
      try {
        RunUnit(i, diagnostics);
      } catch (...) {
        unit_errors_[i] = std::current_exception();
        // In unit order the first failure belongs to the earliest failed batch, so nothing after
        // it would be delivered.
        break;
      }
    }
  }

  std::vector<std::unique_ptr<PreformattedBatch>> results = std::move(results_);
  for (size_t i = 0; i < units_.size(); ++i) {
    if (!unit_errors_[i]) continue;
    const size_t e = units_[i].batch_index;
    // Drops the batches after the earliest failed one, whose own entry is then replaced by one
    // holding just its source and the error. With four batches and a failure in batch 1, two
    // results remain.
    results.resize(e + 1);
    auto failed = std::make_unique<PreformattedBatch>();
    failed->source = batches_[e];
    failed->error = unit_errors_[i];
    results[e] = std::move(failed);
    break;
  }
  for (size_t i = 0; i < units_.size(); ++i) {
    const size_t b = units_[i].batch_index;
    // Warnings and cell errors of a failed or dropped batch are not passed on.
    if (b >= results.size() || results[b]->error) continue;
    auto& target = results[b]->warnings;
    target.insert(target.end(), std::make_move_iterator(unit_warnings_[i].begin()),
                  std::make_move_iterator(unit_warnings_[i].end()));
    auto& cell_errors = results[b]->cell_errors;
    cell_errors.insert(cell_errors.end(), std::make_move_iterator(unit_cell_errors_[i].begin()),
                       std::make_move_iterator(unit_cell_errors_[i].end()));
  }
  for (auto& result : results) {
    // The lists were joined column by column. The stable sort puts them in row order and keeps the
    // column order within a row: rows 0 and 5 of column 1 with rows 0 and 3 of column 2 become 0
    // (1), 0 (2), 3 (2), 5 (1).
    std::stable_sort(result->warnings.begin(), result->warnings.end(),
                     [](const CellWarning& a, const CellWarning& b) { return a.row < b.row; });
    std::stable_sort(result->cell_errors.begin(), result->cell_errors.end(),
                     [](const CellError& a, const CellError& b) { return a.row < b.row; });
  }
  return results;
}

std::vector<std::unique_ptr<PreformattedBatch>> ConvertBatches(
    const std::vector<std::shared_ptr<columnar::RecordBatch>>& batches, const std::vector<ColumnConversion>& columns,
    PreformatWorkerPool* pool, ColumnBufferStore* spares) {
  return BatchConversion(batches, columns, pool, spares).Finish();
}

std::unique_ptr<PreformattedBatch> ConvertBatch(const std::shared_ptr<columnar::RecordBatch>& batch,
                                                const std::vector<ColumnConversion>& columns) {
  auto results = ConvertBatches({batch}, columns, nullptr);
  // One batch in gives exactly one result, so front() exists, and a stored failure is thrown here
  // to the caller.
  if (results.front()->error) std::rethrow_exception(results.front()->error);
  return std::move(results.front());
}

}  // namespace quorvantel::odbc
