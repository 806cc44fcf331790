#pragma once

#include <cstdint>

#include "columnar/memory_pool.h"

namespace columnar::ipc {

struct IpcReadOptions {
  // Levels of nesting allowed below the outermost type of a field.
  int max_recursion_depth = 64;
  // Largest metadata (flatbuffer) message accepted, in bytes.
  int64_t max_metadata_size = int64_t{64} << 20;
  // Largest message body accepted, in bytes.
  int64_t max_body_size = int64_t{1} << 40;
  // Most rows accepted in one batch or field node. Null columns and run-end encoding can claim
  // huge lengths with tiny bodies; this keeps such a batch from sending readers into endless loops.
  int64_t max_batch_rows = (int64_t{1} << 31) - 1;
  // Check UTF-8 of string columns and every offset while reading (off: offsets are still
  // bounds-checked, which is what memory safety needs).
  bool validate_full = false;
  MemoryPool* memory_pool = default_memory_pool();

  static IpcReadOptions Defaults() { return IpcReadOptions(); }
};

}  // namespace columnar::ipc
