#include "columnar/memory_pool.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace columnar {

namespace {

// Zero-size allocations share one aligned, never-freed area.
alignas(kDefaultBufferAlignment) uint8_t zero_size_area[1];

class SystemMemoryPool final : public MemoryPool {
 public:
  Status Allocate(int64_t size, uint8_t** out) override {
    if (size < 0) return Status::Invalid("negative allocation size");
    if (size == 0) {
      *out = zero_size_area;
      return Status::OK();
    }
    if (static_cast<uint64_t>(size) > std::numeric_limits<size_t>::max() - kDefaultBufferAlignment) {
      return Status::OutOfMemory("allocation of ", size, " bytes is too large");
    }
    const size_t rounded = (static_cast<size_t>(size) + kDefaultBufferAlignment - 1) &
                           ~static_cast<size_t>(kDefaultBufferAlignment - 1);
    void* memory = std::aligned_alloc(kDefaultBufferAlignment, rounded);
    if (memory == nullptr) return Status::OutOfMemory("malloc of size ", size, " failed");
    *out = static_cast<uint8_t*>(memory);
    Account(size, 1);
    return Status::OK();
  }

  Status Reallocate(int64_t old_size, int64_t new_size, uint8_t** ptr) override {
    uint8_t* fresh = nullptr;
    COLUMNAR_RETURN_NOT_OK(Allocate(new_size, &fresh));
    const int64_t keep = old_size < new_size ? old_size : new_size;
    if (keep > 0) std::memcpy(fresh, *ptr, static_cast<size_t>(keep));
    Free(*ptr, old_size);
    *ptr = fresh;
    return Status::OK();
  }

  void Free(uint8_t* buffer, int64_t size) override {
    if (buffer == zero_size_area || buffer == nullptr) return;
    std::free(buffer);
    bytes_allocated_.fetch_sub(size, std::memory_order_relaxed);
  }

  int64_t bytes_allocated() const override { return bytes_allocated_.load(std::memory_order_relaxed); }
  int64_t max_memory() const override { return max_memory_.load(std::memory_order_relaxed); }
  int64_t num_allocations() const override { return num_allocations_.load(std::memory_order_relaxed); }

 private:
  void Account(int64_t size, int64_t allocations) {
    const int64_t now = bytes_allocated_.fetch_add(size, std::memory_order_relaxed) + size;
    num_allocations_.fetch_add(allocations, std::memory_order_relaxed);
    int64_t peak = max_memory_.load(std::memory_order_relaxed);
    while (now > peak && !max_memory_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
  }

  std::atomic<int64_t> bytes_allocated_{0};
  std::atomic<int64_t> max_memory_{0};
  std::atomic<int64_t> num_allocations_{0};
};

}  // namespace

MemoryPool* default_memory_pool() {
  static SystemMemoryPool pool;
  return &pool;
}

}  // namespace columnar
