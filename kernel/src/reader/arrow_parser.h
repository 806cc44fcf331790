#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "columnar/buffer.h"
#include "types/result_reader.h"

namespace quorvantel_sql_kernel::reader {

using Bytes = std::vector<std::uint8_t>;

// An Arrow IPC stream read to its end: its schema and its record batches in stream order.
struct ParsedIpc {
  SchemaPtr schema;
  std::vector<RecordBatchPtr> batches;
};

// Reads result bytes (an Arrow IPC stream, optionally as LZ4 frames written back to back). The
// bytes are untrusted: decompression is capped and checked, the IPC reader checks every length.
// Failures are DataLoss "Failed to create Arrow IPC reader: ..." (schema) or "Failed to read Arrow
// batches: ..." (a later message). Batches reference `bytes`, or the one block the frames were
// decompressed into, without copying.
Result<ParsedIpc> parse_arrow_ipc_stream(std::shared_ptr<columnar::Buffer> bytes, bool lz4_compressed);
Result<ParsedIpc> parse_arrow_ipc_stream(std::shared_ptr<const Bytes> bytes, bool lz4_compressed);

// The batches only.
Result<std::vector<RecordBatchPtr>> parse_arrow_ipc(std::shared_ptr<const Bytes> bytes, bool lz4_compressed);

// The schema of an Arrow IPC stream; the columnar reader's error on failure.
columnar::Result<SchemaPtr> read_ipc_schema(std::span<const std::uint8_t> bytes);

}  // namespace quorvantel_sql_kernel::reader
