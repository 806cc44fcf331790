#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "columnar/record_batch.h"
#include "result_set/column_buffer_store.h"
#include "result_set/preformat_worker_pool.h"
#include "result_set/preformatted_batch.h"

namespace quorvantel::odbc {

namespace core {
class Diagnostics;
}  // namespace core

// One bound column as the conversion ahead sees it: its C type, never the application's buffers.
struct ColumnConversion {
  int column = 0;
  int16_t target_type = 0;
  int32_t precision = 0;
  int32_t scale = 0;
};

// Converts the columns of each batch (in column order) into their C types, on the pool's workers
// when there is one. Columns whose cells are plain copies are kept for a direct write instead.
// A batch that fails outside one cell becomes the last result, carrying the failure. Converted
// columns start from the vectors `spares` keeps, when it is given (from the calling thread only).
std::vector<std::unique_ptr<PreformattedBatch>> ConvertBatches(
    const std::vector<std::shared_ptr<columnar::RecordBatch>>& batches, const std::vector<ColumnConversion>& columns,
    PreformatWorkerPool* pool, ColumnBufferStore* spares = nullptr);

// The same, in two steps: the constructor prepares the batches and sets the pool's workers on the
// columns that need converting; Finish joins them from the calling thread and returns the results.
// Between the two the calling thread is free for other work (reading the next batches) while the
// workers convert. The destructor waits for the workers when Finish was not called.
class BatchConversion {
 public:
  BatchConversion(std::vector<std::shared_ptr<columnar::RecordBatch>> batches,
                  const std::vector<ColumnConversion>& columns, PreformatWorkerPool* pool,
                  ColumnBufferStore* spares = nullptr);
  ~BatchConversion();
  BatchConversion(const BatchConversion&) = delete;
  BatchConversion& operator=(const BatchConversion&) = delete;

  // Once only.
  std::vector<std::unique_ptr<PreformattedBatch>> Finish();

  // One bound column of one batch.
  struct Unit {
    size_t batch_index;
    int column;
    ColumnConversion info;
  };

 private:
  void RunUnit(size_t i, core::Diagnostics& diagnostics);
  void RunParticipant();

  std::vector<std::shared_ptr<columnar::RecordBatch>> batches_;
  PreformatWorkerPool* pool_;
  std::vector<std::unique_ptr<PreformattedBatch>> results_;
  std::vector<Unit> units_;
  std::vector<std::vector<CellWarning>> unit_warnings_;
  std::vector<std::vector<CellError>> unit_cell_errors_;
  std::vector<std::exception_ptr> unit_errors_;
  std::vector<std::unique_ptr<core::Accessor>> accessors_;
  // The units with cells to convert, taken in turn by the participants.
  std::vector<size_t> heavy_;
  size_t failed_batch_ = SIZE_MAX;
  std::atomic<size_t> next_unit_{0};
  // No unit of a batch after a failed one is converted.
  std::atomic<size_t> batch_limit_{SIZE_MAX};
  bool dispatched_ = false;
};

// One batch on the calling thread; a failure outside one cell is thrown.
std::unique_ptr<PreformattedBatch> ConvertBatch(const std::shared_ptr<columnar::RecordBatch>& batch,
                                                const std::vector<ColumnConversion>& columns);

}  // namespace quorvantel::odbc
