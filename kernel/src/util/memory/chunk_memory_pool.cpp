#include "util/memory/chunk_memory_pool.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <type_traits>

namespace quorvantel_sql_kernel::util::memory {
namespace {

std::size_t page_bytes() {
  static const std::size_t page = [] {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
  }();
  return page;
}

std::size_t mapped_length(std::int64_t size) {
  return (static_cast<std::size_t>(size) + page_bytes() - 1) & ~(page_bytes() - 1);
}

bool is_pooled(std::int64_t size) { return static_cast<std::uint64_t>(size) >= kPooledBlockBytes; }

// No huge pages are asked for: where the system compacts memory for them on demand, a fault can
// stall for longer than filling small pages takes.
std::uint8_t* map_block(std::size_t length) {
  void* raw = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return raw == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(raw);
}

// A block resized in place where it can be, moved (pages and all, without copying) where it cannot.
std::uint8_t* remap_block(std::uint8_t* block, std::size_t old_length, std::size_t new_length) {
  if (old_length == new_length) return block;
  void* moved = mremap(block, old_length, new_length, MREMAP_MAYMOVE);
  return moved == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(moved);
}

class ChunkMemoryPool final : public columnar::MemoryPool {
 public:
  columnar::Status Allocate(std::int64_t size, std::uint8_t** out) override {
    if (!is_pooled(size)) return columnar::default_memory_pool()->Allocate(size, out);
    if (static_cast<std::uint64_t>(size) > std::numeric_limits<std::size_t>::max() - page_bytes()) {
      return columnar::Status::OutOfMemory("allocation of ", size, " bytes is too large");
    }
    const std::size_t length = mapped_length(size);
    std::uint8_t* block = take_idle(length);
    if (block == nullptr) block = map_block(length);
    if (block == nullptr) return columnar::Status::OutOfMemory("mapping of ", size, " bytes failed");
    *out = block;
    account(size, 1);
    return columnar::Status::OK();
  }

  columnar::Status Reallocate(std::int64_t old_size, std::int64_t new_size, std::uint8_t** ptr) override {
    if (new_size < 0) return columnar::Status::Invalid("negative allocation size");
    if (is_pooled(old_size) && is_pooled(new_size)) {
      std::uint8_t* moved = remap_block(*ptr, mapped_length(old_size), mapped_length(new_size));
      if (moved == nullptr) return columnar::Status::OutOfMemory("remapping to ", new_size, " bytes failed");
      *ptr = moved;
      account(new_size - old_size, 0);
      return columnar::Status::OK();
    }
    if (!is_pooled(old_size) && !is_pooled(new_size)) {
      return columnar::default_memory_pool()->Reallocate(old_size, new_size, ptr);
    }
    std::uint8_t* fresh = nullptr;
    COLUMNAR_RETURN_NOT_OK(Allocate(new_size, &fresh));
    const std::int64_t keep = old_size < new_size ? old_size : new_size;
    if (keep > 0) std::memcpy(fresh, *ptr, static_cast<std::size_t>(keep));
    Free(*ptr, old_size);
    *ptr = fresh;
    return columnar::Status::OK();
  }

  void Free(std::uint8_t* buffer, std::int64_t size) override {
    if (!is_pooled(size)) {
      columnar::default_memory_pool()->Free(buffer, size);
      return;
    }
    if (buffer == nullptr) return;
    const std::size_t length = mapped_length(size);
    const std::int64_t in_use = bytes_allocated_.fetch_sub(size, std::memory_order_relaxed) - size;
    if (!keep_idle(buffer, length, in_use)) munmap(buffer, length);
  }

  std::int64_t bytes_allocated() const override { return bytes_allocated_.load(std::memory_order_relaxed); }
  std::int64_t max_memory() const override { return max_memory_.load(std::memory_order_relaxed); }
  std::int64_t num_allocations() const override { return num_allocations_.load(std::memory_order_relaxed); }

  std::size_t idle_bytes() const {
    std::lock_guard lock(mutex_);
    return idle_bytes_;
  }

  // Download threads free blocks at any moment: fork() waits for the list to be consistent, so a
  // child never inherits it locked (the child's own downloads allocate from it too).
  void lock_for_fork() { mutex_.lock(); }
  void unlock_after_fork() { mutex_.unlock(); }

 private:
  struct IdleBlock {
    std::uint8_t* block = nullptr;
    std::size_t length = 0;
  };

  // A kept block of exactly `length` bytes, or null when none is kept. The closest one that is at
  // least as long is cut to size; failing that, the longest is extended, so that the pages it
  // already has are used.
  std::uint8_t* take_idle(std::size_t length) {
    IdleBlock chosen;
    {
      std::lock_guard lock(mutex_);
      std::size_t fitting = idle_count_;
      std::size_t longest = idle_count_;
      for (std::size_t i = 0; i < idle_count_; ++i) {
        const std::size_t candidate = idle_[i].length;
        if (candidate >= length && (fitting == idle_count_ || candidate < idle_[fitting].length)) fitting = i;
        if (longest == idle_count_ || candidate > idle_[longest].length) longest = i;
      }
      const std::size_t best = fitting != idle_count_ ? fitting : longest;
      if (best == idle_count_) return nullptr;
      chosen = idle_[best];
      idle_[best] = idle_[--idle_count_];
      idle_bytes_ -= chosen.length;
    }
    std::uint8_t* block = remap_block(chosen.block, chosen.length, length);
    if (block == nullptr) munmap(chosen.block, chosen.length);
    return block;
  }

  // false when the block does not fit under the limits; the caller then unmaps it. Kept blocks and
  // blocks in use together never exceed the most that was ever in use: keeping memory for reuse does
  // not raise the peak of a long result above that of a short one.
  bool keep_idle(std::uint8_t* block, std::size_t length, std::int64_t in_use) {
    std::lock_guard lock(mutex_);
    if (idle_count_ == idle_.size() || idle_bytes_ + length > kMaxIdleBytes) return false;
    const auto held = static_cast<std::uint64_t>(std::max<std::int64_t>(in_use, 0)) + idle_bytes_ + length;
    if (held > static_cast<std::uint64_t>(max_memory_.load(std::memory_order_relaxed))) return false;
    idle_[idle_count_++] = IdleBlock{block, length};
    idle_bytes_ += length;
    return true;
  }

  void account(std::int64_t size, std::int64_t allocations) {
    const std::int64_t now = bytes_allocated_.fetch_add(size, std::memory_order_relaxed) + size;
    num_allocations_.fetch_add(allocations, std::memory_order_relaxed);
    std::int64_t peak = max_memory_.load(std::memory_order_relaxed);
    while (now > peak && !max_memory_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
  }

  mutable std::mutex mutex_;
  std::array<IdleBlock, kMaxIdleBlocks> idle_{};
  std::size_t idle_count_ = 0;
  std::size_t idle_bytes_ = 0;
  std::atomic<std::int64_t> bytes_allocated_{0};
  std::atomic<std::int64_t> max_memory_{0};
  std::atomic<std::int64_t> num_allocations_{0};
};

ChunkMemoryPool& pool() {
  // Never destroyed: buffers freed while the process exits still come back to it.
  static ChunkMemoryPool* const instance = [] {
    static std::aligned_storage_t<sizeof(ChunkMemoryPool), alignof(ChunkMemoryPool)> storage;
    auto* made = ::new (&storage) ChunkMemoryPool();
    pthread_atfork([] { pool().lock_for_fork(); }, [] { pool().unlock_after_fork(); },
                   [] { pool().unlock_after_fork(); });
    return made;
  }();
  return *instance;
}

}  // namespace

columnar::MemoryPool* chunk_memory_pool() { return &pool(); }

std::size_t chunk_memory_pool_idle_bytes() { return pool().idle_bytes(); }

}  // namespace quorvantel_sql_kernel::util::memory
