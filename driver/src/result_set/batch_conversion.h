#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "columnar/record_batch.h"
#include "result_set/column_buffer_store.h"
#include "result_set/preformat_worker_pool.h"
#include "result_set/preformatted_batch.h"

namespace quorvantel::odbc {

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

// One batch on the calling thread; a failure outside one cell is thrown.
std::unique_ptr<PreformattedBatch> ConvertBatch(const std::shared_ptr<columnar::RecordBatch>& batch,
                                                const std::vector<ColumnConversion>& columns);

}  // namespace quorvantel::odbc
