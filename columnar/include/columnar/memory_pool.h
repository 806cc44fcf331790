#pragma once

#include <atomic>
#include <cstdint>

#include "columnar/status.h"

namespace columnar {

constexpr int64_t kDefaultBufferAlignment = 64;

// Allocator for buffer memory: 64-byte aligned, counts what it holds.
class MemoryPool {
 public:
  virtual ~MemoryPool() = default;
  // Zero bytes gives a valid non-null pointer to a shared zero-size area.
  virtual Status Allocate(int64_t size, uint8_t** out) = 0;
  // Keeps the first min(old, new) bytes.
  virtual Status Reallocate(int64_t old_size, int64_t new_size, uint8_t** ptr) = 0;
  virtual void Free(uint8_t* buffer, int64_t size) = 0;
  virtual int64_t bytes_allocated() const = 0;
  virtual int64_t max_memory() const = 0;
  virtual int64_t num_allocations() const = 0;
};

// The process-wide pool: aligned system allocation with atomic statistics. Blocks of 1 MiB or more
// are mappings of their own, returned to the system when freed and grown without copying.
MemoryPool* default_memory_pool();

}  // namespace columnar
