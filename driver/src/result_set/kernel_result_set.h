#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "columnar/c/abi.h"
#include "columnar/record_batch.h"
#include "quorvantel/odbc/core/accessor.h"
#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/result_set.h"
#include "quorvantel/odbc/type_reporting_options.h"
#include "quorvantel_sql_kernel/kernel.h"
#include "result_set/kernel_result_set_metadata.h"
#include "result_set/preformat_worker_pool.h"
#include "result_set/preformatted_batch.h"
#include "result_set/preformatted_queue.h"

namespace quorvantel::odbc {

// The driver's result set over one Arrow C stream. A prefetch thread reads batches, converts the
// bound columns ahead of the application and queues them; Move only copies bytes. Unbound columns
// and SQLGetData go through accessors made on demand.
class KernelResultSet : public core::ResultSet {
 public:
  struct ColumnBindingInfo {
    int16_t target_type = 0;
    int32_t precision = 0;
    int32_t scale = 0;
    void* buffer = nullptr;
    uint64_t buffer_length = 0;
    int64_t* indicator = nullptr;
  };
  using PreformatWorkerPool = quorvantel::odbc::PreformatWorkerPool;
  using CancellerHook = std::function<void(kernel_result_stream_canceller_t*)>;

  struct FetchBatchTiming {
    double stream_next_ms = 0;
    double import_ms = 0;
  };

  KernelResultSet(ArrowArrayStream stream, const TypeReportingOptions& options);
  KernelResultSet(ArrowArrayStream stream, std::shared_ptr<KernelResultSetMetadata> metadata);
  ~KernelResultSet() override;
  KernelResultSet(const KernelResultSet&) = delete;
  KernelResultSet& operator=(const KernelResultSet&) = delete;

  // Where fetch warnings go; null drops them (row statuses are still set).
  void SetStatementDiagnostics(core::Diagnostics* diagnostics) { statement_diagnostics_ = diagnostics; }

  std::shared_ptr<core::ResultSetMetadata> GetMetadata() override;
  void Close() override;
  void Cancel() override;
  void BindColumn(int column, int16_t target_type, int precision, int scale, void* buffer, size_t buffer_length,
                  int64_t* length_or_indicator) override;
  size_t Move(size_t rows, size_t bind_offset, size_t bind_type, uint16_t* row_status_array) override;
  std::pair<size_t, bool> TryMove(size_t rows, size_t bind_offset, size_t bind_type,
                                  uint16_t* row_status_array) override;
  int16_t GetData(int column, int16_t target_type, int precision, int scale, void* buffer, size_t buffer_length,
                    int64_t* length_or_indicator) override;

  // Test seams: the kernel calls behind Cancel and StopPrefetch.
  void SetCancellerHooks(CancellerHook cancel_hook, CancellerHook free_hook);

 private:
  struct PendingBatch {
    std::shared_ptr<columnar::RecordBatch> source;
    int64_t offset = 0;
    int64_t source_bytes = 0;
    bool source_bytes_known = false;
  };
  struct CachedAccessor {
    std::unique_ptr<core::Accessor> accessor;
    std::shared_ptr<columnar::Array> array;
    int16_t target_type = 0;
    const FixedCellWriter* fixed = nullptr;  // set when its cells are plain fixed-size values
  };
  class BatchGroup;

  void EnsureSchema();
  void InitCancellerHooks();
  std::pair<size_t, bool> MoveImpl(size_t rows, size_t bind_offset, size_t bind_type, uint16_t* row_status,
                                   bool blocking);
  void ScatterColumn(const PreformattedColumn& column, int64_t first_row, size_t count, const ColumnBindingInfo& info,
                     size_t rowset_index, size_t bind_offset, size_t bind_type, uint16_t* row_status);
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
  // cells that did not convert join `cell_errors`.
  void DeliverRows(size_t take, size_t moved, size_t bind_offset, size_t bind_type, uint16_t* row_status,
                   std::vector<CellError>& cell_errors);
  void WriteDirectColumn(DirectColumnWork& work, int64_t first_row, size_t count, size_t rowset_index,
                         size_t bind_offset, size_t bind_type);
  // The converted bytes of a cell of a direct column; false for NULL. Text stays valid until the
  // column's next use.
  static bool DirectCell(const PreformattedColumn& column, int64_t row, uint8_t (&scratch)[32], const uint8_t** bytes,
                         int64_t* length);
  void ScatterFixedColumn(const PreformattedColumn& column, int64_t first_row, size_t count,
                          const ColumnBindingInfo& info, size_t rowset_index, size_t bind_offset, size_t bind_type);
  bool SurfaceBoundColumnWarnings(int column, int64_t row);
  void SurfaceCellErrors(const PreformattedBatch& batch, int64_t first_row, size_t count, size_t rowset_index,
                         uint16_t* row_status, std::vector<CellError>& direct_errors);
  // After a conversion failed outside any one cell: the result reads as ended from now on.
  void EndAfterFailure();
  static const CellError* FindCellError(const PreformattedBatch& batch, int64_t row, int column);
  void AddCellWarning(const CellWarning& warning);
  void ResetGetDataState();
  void KeepUnconsumedAsPending();
  std::unique_ptr<core::Accessor> CreateAccessor(const std::shared_ptr<columnar::Array>& array, int16_t target_type);

  // Prefetching.
  void StartPrefetch();
  void StopPrefetch(bool keep);
  void PrefetchLoop();
  std::shared_ptr<columnar::RecordBatch> FetchNextBatch(bool non_blocking, bool* pending, FetchBatchTiming* timing);
  bool GroupsCanExtend() const;
  [[noreturn]] void RaiseSticky(const std::string& message, const char* sql_state);

  // Conversion of bound columns.
  std::vector<std::unique_ptr<PreformattedBatch>> PreformatBatches(
      const std::vector<std::shared_ptr<columnar::RecordBatch>>& batches, PreformatWorkerPool* pool);
  std::unique_ptr<PreformattedBatch> PreformatBatch(const std::shared_ptr<columnar::RecordBatch>& batch,
                                                    PreformatWorkerPool* pool);

  ArrowArrayStream stream_{};
  bool stream_released_ = false;
  std::exception_ptr sticky_error_;
  std::shared_ptr<columnar::Schema> schema_;
  // Ordered by column number: a stable conversion and scatter order.
  std::map<int, ColumnBindingInfo> bindings_;
  std::map<int, ColumnBindingInfo> prefetch_bindings_;
  std::shared_ptr<KernelResultSetMetadata> metadata_;
  TypeReportingOptions type_options_;

  int64_t get_data_offset_ = 0;
  int32_t get_data_column_ = -1;
  int16_t get_data_type_ = -1;
  bool get_data_done_ = false;
  std::vector<std::optional<CachedAccessor>> accessor_cache_;

  core::Diagnostics diagnostics_;
  core::Diagnostics* statement_diagnostics_ = nullptr;

  bool prefetch_running_ = false;
  std::thread prefetch_thread_;
  std::unique_ptr<PreformattedQueue> queue_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> cancelled_{false};

  kernel_result_stream_canceller_t* canceller_ = nullptr;
  std::mutex canceller_mutex_;
  uint32_t cancels_in_flight_ = 0;
  std::condition_variable canceller_idle_;
  CancellerHook cancel_hook_;
  CancellerHook free_hook_;

  std::vector<DirectColumnWork> direct_work_;  // reused from rowset to rowset

  std::unique_ptr<PreformattedBatch> current_batch_;
  int64_t current_offset_ = 0;
  std::unique_ptr<PreformattedBatch> previous_batch_;
  int64_t rowset_start_ = -1;
  std::deque<PendingBatch> pending_batches_;

  uint64_t rows_moved_ = 0;
  uint64_t move_calls_ = 0;
  double total_ms_ = 0;
  double pop_ms_ = 0;
  double scatter_ms_ = 0;
  double max_move_ms_ = 0;
};

}  // namespace quorvantel::odbc
