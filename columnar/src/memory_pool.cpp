#include "columnar/memory_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace columnar {

namespace {

// Zero-size allocations share one aligned, never-freed area.
alignas(kDefaultBufferAlignment) uint8_t zero_size_area[1];

// Blocks of this size or more get their own mapping, so that freeing one gives its memory back to
// the system at once. From malloc they would land in whichever per-thread arena the allocating
// thread uses (downloads and conversions run on many threads) and stay there after they are freed.
constexpr size_t kMappedBlockBytes = size_t{1} << 20;

size_t PageBytes() {
  static const size_t page = [] {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : size_t{4096};
  }();
  return page;
}

size_t MappedLength(size_t size) { return (size + PageBytes() - 1) & ~(PageBytes() - 1); }

bool IsMapped(int64_t size) { return static_cast<uint64_t>(size) >= kMappedBlockBytes; }

// A mapping of at least `size` bytes. No huge pages are asked for: where the system compacts
// memory for them on demand, a fault can stall for longer than filling small pages takes.
uint8_t* MapBlock(size_t size) {
  void* raw = mmap(nullptr, MappedLength(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return raw == MAP_FAILED ? nullptr : static_cast<uint8_t*>(raw);
}

void UnmapBlock(uint8_t* block, size_t size) { munmap(block, MappedLength(size)); }

class SystemMemoryPool final : public MemoryPool {
 public:
  Status Allocate(int64_t size, uint8_t** out) override {
    if (size < 0) return Status::Invalid("negative allocation size");
    if (size == 0) {
      *out = zero_size_area;
      return Status::OK();
    }
    if (static_cast<uint64_t>(size) > std::numeric_limits<size_t>::max() - kDefaultBufferAlignment - PageBytes()) {
      return Status::OutOfMemory("allocation of ", size, " bytes is too large");
    }
    COLUMNAR_RETURN_NOT_OK(AllocateBlock(static_cast<size_t>(size), out));
    Account(size, 1);
    return Status::OK();
  }

  Status Reallocate(int64_t old_size, int64_t new_size, uint8_t** ptr) override {
    if (new_size < 0) return Status::Invalid("negative allocation size");
    if (IsMapped(old_size) && IsMapped(new_size) && *ptr != nullptr) {
      // The pages move with the mapping: nothing is copied and nothing is touched.
      void* moved = mremap(*ptr, MappedLength(static_cast<size_t>(old_size)),
                           MappedLength(static_cast<size_t>(new_size)), MREMAP_MAYMOVE);
      if (moved == MAP_FAILED) return Status::OutOfMemory("remapping to ", new_size, " bytes failed");
      *ptr = static_cast<uint8_t*>(moved);
      Account(new_size - old_size, 0);
      return Status::OK();
    }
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
    if (IsMapped(size)) {
      UnmapBlock(buffer, static_cast<size_t>(size));
    } else {
      std::free(buffer);
    }
    bytes_allocated_.fetch_sub(size, std::memory_order_relaxed);
  }

  int64_t bytes_allocated() const override { return bytes_allocated_.load(std::memory_order_relaxed); }
  int64_t max_memory() const override { return max_memory_.load(std::memory_order_relaxed); }
  int64_t num_allocations() const override { return num_allocations_.load(std::memory_order_relaxed); }

 private:
  static Status AllocateBlock(size_t size, uint8_t** out) {
    if (IsMapped(static_cast<int64_t>(size))) {
      *out = MapBlock(size);
      if (*out == nullptr) return Status::OutOfMemory("mapping of ", size, " bytes failed");
      return Status::OK();
    }
    const size_t rounded = (size + kDefaultBufferAlignment - 1) & ~static_cast<size_t>(kDefaultBufferAlignment - 1);
    void* memory = std::aligned_alloc(kDefaultBufferAlignment, rounded);
    if (memory == nullptr) return Status::OutOfMemory("malloc of size ", size, " failed");
    *out = static_cast<uint8_t*>(memory);
    return Status::OK();
  }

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
