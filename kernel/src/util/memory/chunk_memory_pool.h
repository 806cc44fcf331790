#pragma once
// Memory for result chunks: download bodies and the blocks their LZ4 frames decompress into.
//
// A chunk is several MiB. A fresh mapping for each one faults in and zeroes every page again, which
// costs about as much as decoding the chunk; freed blocks are therefore kept, up to a small total,
// and handed to the next chunk, whose pages are then already there. What is kept stays bounded: by
// kMaxIdleBytes, and so that blocks kept and blocks in use never exceed the most ever in use at once.
// Memory thus still follows the cap on chunks in memory, not the size of the result; anything beyond
// goes back to the system at once. Requests under 1 MiB go to the default pool.

#include <cstddef>
#include <cstdint>

#include "columnar/memory_pool.h"

namespace quorvantel_sql_kernel::util::memory {

// Blocks of this size or more are mappings of their own, kept for reuse when freed.
inline constexpr std::size_t kPooledBlockBytes = std::size_t{1} << 20;
// At most this much freed memory is kept, in at most kMaxIdleBlocks blocks.
inline constexpr std::size_t kMaxIdleBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxIdleBlocks = 8;

// The process-wide pool for chunk memory; safe to use from any thread.
columnar::MemoryPool* chunk_memory_pool();

// Bytes of freed blocks held for reuse at this moment (for tests and benchmarks).
std::size_t chunk_memory_pool_idle_bytes();

}  // namespace quorvantel_sql_kernel::util::memory
