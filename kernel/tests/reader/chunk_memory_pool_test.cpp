/*
 * Exercises a memory pool that keeps freed large blocks for later requests, by allocating,
 * resizing and freeing through the pool interface and watching the idle and allocated byte counts.
 * The tests all use the pool returned by chunk_memory_pool(), so counts are compared with a
 * baseline taken at the start of a test. The fill and holds helpers write and check a pattern,
 * which shows whether contents survive a move between blocks.
 */
#include "util/memory/chunk_memory_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "columnar/buffer.h"

namespace quorvantel_sql_kernel::util::memory {
namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// Fills `size` bytes with a pattern that tells offsets apart; checks it back.
void fill(std::uint8_t* data, std::int64_t size, std::uint8_t seed) {
  // The step is a little under 4096, so each 4 KiB stretch is touched, and the value wraps at 256.
  // With seed 7, offset 8186 holds 7 + 2 = 9.
  for (std::int64_t i = 0; i < size; i += 4093) data[i] = static_cast<std::uint8_t>(seed + i / 4093);
  data[size - 1] = seed;
}
bool holds(const std::uint8_t* data, std::int64_t size, std::uint8_t seed) {
  // Stops before the last byte, because fill overwrites that one with the plain seed even where a
  // step lands on it.
  for (std::int64_t i = 0; i < size - 1; i += 4093) {
    if (data[i] != static_cast<std::uint8_t>(seed + i / 4093)) return false;
  }
  return data[size - 1] == seed;
}

TEST(ChunkMemoryPool, FreedBlockServesTheNextChunk) {
  columnar::MemoryPool* pool = chunk_memory_pool();
  const std::size_t idle_before = chunk_memory_pool_idle_bytes();
  std::uint8_t* first = nullptr;
  ASSERT_TRUE(pool->Allocate(6 * kMiB, &first).ok());
  fill(first, 6 * kMiB, 1);
  pool->Free(first, 6 * kMiB);
  EXPECT_EQ(chunk_memory_pool_idle_bytes(), idle_before + static_cast<std::size_t>(6 * kMiB));

  // A shorter request takes the kept block, cut to its size; growing it keeps what was written.
  std::uint8_t* second = nullptr;
  ASSERT_TRUE(pool->Allocate(2 * kMiB, &second).ok());
  EXPECT_LT(chunk_memory_pool_idle_bytes(), idle_before + static_cast<std::size_t>(6 * kMiB));
  fill(second, 2 * kMiB, 7);
  ASSERT_TRUE(pool->Reallocate(2 * kMiB, 9 * kMiB, &second).ok());
  EXPECT_TRUE(holds(second, 2 * kMiB, 7));
  fill(second, 9 * kMiB, 9);
  ASSERT_TRUE(pool->Reallocate(9 * kMiB, 3 * kMiB, &second).ok());
  // Not a call to holds: after the shrink, the last byte is no longer the one fill set to the
  // seed, so only the stepped offsets can be compared.
  for (std::int64_t i = 0; i < 3 * kMiB; i += 4093) ASSERT_EQ(second[i], static_cast<std::uint8_t>(9 + i / 4093));
  pool->Free(second, 3 * kMiB);
}

TEST(ChunkMemoryPool, KeepsAtMostTheLimit) {
  columnar::MemoryPool* pool = chunk_memory_pool();
  const std::int64_t allocated_before = pool->bytes_allocated();
  std::vector<std::uint8_t*> blocks(12, nullptr);
  for (auto& block : blocks) {
    ASSERT_TRUE(pool->Allocate(16 * kMiB, &block).ok());
    fill(block, 16 * kMiB, 3);
  }
  // All twelve blocks are live at once, 192 MiB in total. After the frees the count must be back
  // at the baseline, so blocks kept idle don't count as allocated.
  EXPECT_EQ(pool->bytes_allocated(), allocated_before + 12 * 16 * kMiB);
  for (auto* block : blocks) pool->Free(block, 16 * kMiB);
  EXPECT_LE(chunk_memory_pool_idle_bytes(), kMaxIdleBytes);
  EXPECT_EQ(pool->bytes_allocated(), allocated_before);
}

TEST(ChunkMemoryPool, SmallAndCrossingSizes) {
  columnar::MemoryPool* pool = chunk_memory_pool();
  // Under 1 MiB: the default pool's memory, 64-byte aligned.
  std::uint8_t* small = nullptr;
  ASSERT_TRUE(pool->Allocate(1000, &small).ok());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small) % columnar::kDefaultBufferAlignment, 0u);
  std::memset(small, 5, 1000);
  // Growing past 1 MiB moves the bytes into a block of its own, and back again when it shrinks.
  ASSERT_TRUE(pool->Reallocate(1000, 2 * kMiB, &small).ok());
  EXPECT_EQ(small[0], 5);
  EXPECT_EQ(small[999], 5);
  ASSERT_TRUE(pool->Reallocate(2 * kMiB, 500, &small).ok());
  EXPECT_EQ(small[499], 5);
  pool->Free(small, 500);
  std::uint8_t* empty = nullptr;
  // A request for zero bytes succeeds with a non-null pointer, which is freed with size 0 like any
  // other block. A negative size is refused.
  ASSERT_TRUE(pool->Allocate(0, &empty).ok());
  EXPECT_NE(empty, nullptr);
  pool->Free(empty, 0);
  EXPECT_FALSE(pool->Allocate(-1, &empty).ok());
}

TEST(ChunkMemoryPool, ResizableBuffersUseIt) {
  auto made = columnar::AllocateResizableBuffer(0, chunk_memory_pool());
  ASSERT_TRUE(made.ok());
  auto buffer = std::move(*made);
  ASSERT_TRUE(buffer->Reserve(5 * kMiB).ok());
  // Reserve raises the capacity while the size is still 0, so these bytes lie beyond the buffer's
  // size. Resize must keep them when it brings the size up to 3 MiB.
  std::memset(buffer->mutable_data(), 1, static_cast<std::size_t>(5 * kMiB));
  ASSERT_TRUE(buffer->Resize(3 * kMiB, true).ok());
  EXPECT_EQ(buffer->data()[3 * kMiB - 1], 1);
}

}  // namespace
}  // namespace quorvantel_sql_kernel::util::memory
