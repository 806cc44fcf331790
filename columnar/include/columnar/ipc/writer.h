#pragma once

#include <cstdint>
#include <memory>

#include "columnar/buffer.h"
#include "columnar/record_batch.h"
#include "columnar/status.h"

namespace columnar::ipc {

struct IpcWriteOptions {
  // Omit the 0xFFFFFFFF continuation marker before each message length (pre-0.15 streams).
  bool write_legacy_format = false;
  // Metadata version written in each message: 4 is V5, 3 is V4 (unions then carry an empty
  // validity buffer slot).
  int16_t metadata_version = 4;
  MemoryPool* memory_pool = default_memory_pool();
};

// Serializes one IPC stream: the schema, for each batch the dictionaries it uses (when they
// differ from the previous batch's), the batch, then the end-of-stream marker. Sliced arrays are
// written compacted. Unions and run-end encoded arrays must not be sliced.
Result<std::shared_ptr<Buffer>> SerializeRecordBatchStream(const std::shared_ptr<Schema>& schema,
                                                           const RecordBatchVector& batches,
                                                           const IpcWriteOptions& options = IpcWriteOptions());

}  // namespace columnar::ipc
