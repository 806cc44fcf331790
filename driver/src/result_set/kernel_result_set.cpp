// Columnar headers come before any ODBC header: sqltypes.h defines BOOL as a macro.
#include "columnar/record_batch.h"

#include "result_set/kernel_result_set.h"

#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/fork_safety.h"

namespace quorvantel::odbc {

namespace {

constexpr uint16_t kRowNoRow = 3;
constexpr const char* kResultOfParent = "result set";

std::pair<size_t, bool> NoRows(size_t rows, uint16_t* row_status) {
  if (row_status != nullptr) std::fill(row_status, row_status + rows, kRowNoRow);
  return {0, false};
}

}  // namespace

// The pipeline as the writer reads it: from the prefetch thread's queue, or without waiting.
class KernelResultSet::PipelineSource final : public BatchSource {
 public:
  PipelineSource(BatchPipeline& pipeline, const RowsetWriter& writer, bool blocking)
      : pipeline_(pipeline), writer_(writer), blocking_(blocking) {}

  std::unique_ptr<PreformattedBatch> Next(bool* pending) override {
    if (blocking_) {
      *pending = false;
      return pipeline_.Pop();
    }
    return pipeline_.TryNext(writer_.Conversions(), pending);
  }
  void EndAfterFailure() override { pipeline_.Close(); }
  void Recycle(std::unique_ptr<PreformattedBatch> spent) override {
    if (blocking_) pipeline_.Recycle(std::move(spent));
  }

 private:
  BatchPipeline& pipeline_;
  const RowsetWriter& writer_;
  const bool blocking_;
};

KernelResultSet::KernelResultSet(ArrowArrayStream stream, const TypeReportingOptions& options)
    : pipeline_(stream), type_options_(options) {}

KernelResultSet::KernelResultSet(ArrowArrayStream stream, std::shared_ptr<KernelResultSetMetadata> metadata)
    : pipeline_(stream), metadata_(std::move(metadata)) {}

KernelResultSet::~KernelResultSet() { pipeline_.Stop(false); }

std::shared_ptr<core::ResultSetMetadata> KernelResultSet::GetMetadata() {
  const auto& schema = pipeline_.Schema();
  if (metadata_ == nullptr) metadata_ = std::make_shared<KernelResultSetMetadata>(schema, type_options_);
  return metadata_;
}

void KernelResultSet::BindColumn(int column, int16_t target_type, int precision, int scale, void* buffer,
                                 size_t buffer_length, int64_t* length_or_indicator) {
  if (pipeline_.MadeBeforeFork()) throw MadeBeforeFork(kResultOfParent);
  const ColumnBindingInfo info{target_type, precision, scale, buffer, buffer_length, length_or_indicator};
  if (writer_.Rebind(column, info)) return;
  // The batches converted for the old binding are converted again from the first row not delivered.
  pipeline_.Stop(true, writer_.TakeUnconsumed());
  writer_.Bind(column, info);
}

size_t KernelResultSet::Move(size_t rows, size_t bind_offset, size_t bind_type, uint16_t* row_status_array) {
  return MoveImpl(rows, RowsetLayout{bind_offset, bind_type, row_status_array}, true).first;
}

// Only rows the prefetching writer holds already: a stopped or cancelled pipeline takes Move.
size_t KernelResultSet::QuickMove(size_t rows, uint16_t* row_status_array) {
  if (pipeline_.Cancelled() || !pipeline_.Running() || pipeline_.MadeBeforeFork()) [[unlikely]] {
    return core::kMoveDeclined;
  }
  return writer_.QuickMove(rows, row_status_array);
}

std::pair<size_t, bool> KernelResultSet::TryMove(size_t rows, size_t bind_offset, size_t bind_type,
                                                 uint16_t* row_status_array) {
  return MoveImpl(rows, RowsetLayout{bind_offset, bind_type, row_status_array}, false);
}

std::pair<size_t, bool> KernelResultSet::MoveImpl(size_t rows, const RowsetLayout& layout, bool blocking) {
  // The parent's prefetch thread would never deliver here.
  if (pipeline_.MadeBeforeFork()) throw MadeBeforeFork(kResultOfParent);
  if (pipeline_.Cancelled()) throw core::DriverException::Cancelled();
  if (blocking) {
    if (!pipeline_.Running()) {
      if (pipeline_.Released()) return NoRows(rows, layout.row_status);
      pipeline_.Start(writer_.Conversions());
    }
  } else {
    // Without waiting the batches are converted on this thread, so the prefetch thread stops.
    pipeline_.Schema();
    if (pipeline_.Running()) pipeline_.Stop(true, writer_.TakeUnconsumed());
    if (pipeline_.Released()) return NoRows(rows, layout.row_status);
  }
  PipelineSource source(pipeline_, writer_, blocking);
  return writer_.WriteRowset(rows, layout, source);
}

int16_t KernelResultSet::GetData(int column, int16_t target_type, int precision, int scale, void* buffer,
                                 size_t buffer_length, int64_t* indicator) {
  if (pipeline_.MadeBeforeFork()) throw MadeBeforeFork(kResultOfParent);
  if (pipeline_.Cancelled()) throw core::DriverException::Cancelled();
  return writer_.GetData(column, target_type, precision, scale, buffer, buffer_length, indicator);
}

// A cancelled result, or one of the parent process's, is declined: GetData raises the error.
SQLRETURN KernelResultSet::QuickGetData(int column, int16_t target_type, void* buffer, size_t buffer_length,
                                        int64_t* indicator) {
  if (pipeline_.Cancelled() || pipeline_.MadeBeforeFork()) [[unlikely]] return core::kGetDataDeclined;
  return writer_.QuickGetData(column, target_type, buffer, buffer_length, indicator);
}

void KernelResultSet::Close() {
  pipeline_.Stop(false);
  writer_.Reset();
  pipeline_.Close();
}

void KernelResultSet::Cancel() { pipeline_.Cancel(); }

}  // namespace quorvantel::odbc
