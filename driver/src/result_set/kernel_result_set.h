#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

// Columnar headers come before any ODBC header: sqltypes.h defines BOOL as a macro.
#include "columnar/c/abi.h"
#include "result_set/batch_pipeline.h"
#include "result_set/rowset_writer.h"

#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/result_set.h"
#include "quorvantel/odbc/type_reporting_options.h"
#include "result_set/kernel_result_set_metadata.h"

namespace quorvantel::odbc {

// The driver's result set over one Arrow C stream: a batch pipeline that reads and converts the
// bound columns ahead, and a rowset writer that puts its batches into the application's buffers.
// A change of binding that the converted batches do not fit hands the undelivered rows back to
// the pipeline.
class KernelResultSet : public core::ResultSet {
 public:
  KernelResultSet(ArrowArrayStream stream, const TypeReportingOptions& options);
  KernelResultSet(ArrowArrayStream stream, std::shared_ptr<KernelResultSetMetadata> metadata);
  ~KernelResultSet() override;
  KernelResultSet(const KernelResultSet&) = delete;
  KernelResultSet& operator=(const KernelResultSet&) = delete;

  // Where fetch warnings go; null drops them (row statuses are still set).
  void SetStatementDiagnostics(core::Diagnostics* diagnostics) { writer_.SetStatementDiagnostics(diagnostics); }

  std::shared_ptr<core::ResultSetMetadata> GetMetadata() override;
  void Close() override;
  void Cancel() override;
  void BindColumn(int column, int16_t target_type, int precision, int scale, void* buffer, size_t buffer_length,
                  int64_t* length_or_indicator) override;
  size_t Move(size_t rows, size_t bind_offset, size_t bind_type, uint16_t* row_status_array) override;
  size_t QuickMove(size_t rows, uint16_t* row_status_array) final;
  std::pair<size_t, bool> TryMove(size_t rows, size_t bind_offset, size_t bind_type,
                                  uint16_t* row_status_array) override;
  int16_t GetData(int column, int16_t target_type, int precision, int scale, void* buffer, size_t buffer_length,
                  int64_t* length_or_indicator) override;
  SQLRETURN QuickGetData(int column, int16_t target_type, void* buffer, size_t buffer_length,
                         int64_t* length_or_indicator) final;

  // Test seam: the kernel call behind Cancel and the end of prefetching.
  void SetCancellerHook(BatchPipeline::CancellerHook cancel_hook) {
    pipeline_.SetCancellerHook(std::move(cancel_hook));
  }

 private:
  class PipelineSource;

  std::pair<size_t, bool> MoveImpl(size_t rows, const RowsetLayout& layout, bool blocking);

  BatchPipeline pipeline_;
  RowsetWriter writer_;
  std::shared_ptr<KernelResultSetMetadata> metadata_;
  TypeReportingOptions type_options_;
};

}  // namespace quorvantel::odbc
