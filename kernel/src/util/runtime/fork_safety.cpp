#include "util/runtime/fork_safety.h"

#include <pthread.h>

namespace quorvantel_sql_kernel::util::runtime {

namespace {

std::atomic<std::uint64_t> g_generation{0};

void on_fork_child() noexcept { g_generation.fetch_add(1, std::memory_order_relaxed); }

// A lock-free list: a child may abandon objects while a lock of its parent's is still held.
struct Abandoned {
  std::shared_ptr<void> object;
  Abandoned* next;
};
std::atomic<Abandoned*> g_abandoned{nullptr};

}  // namespace

std::uint64_t process_generation() noexcept {
  // Registered before the first object that records a generation exists.
  static const bool registered = pthread_atfork(nullptr, nullptr, &on_fork_child) == 0;
  (void)registered;
  return g_generation.load(std::memory_order_relaxed);
}

void abandon(std::shared_ptr<void> object) {
  auto node = std::make_unique<Abandoned>(Abandoned{std::move(object), g_abandoned.load(std::memory_order_relaxed)});
  while (!g_abandoned.compare_exchange_weak(node->next, node.get(), std::memory_order_release,
                                            std::memory_order_relaxed)) {
  }
  node.release();  // kept for the rest of the process
}

}  // namespace quorvantel_sql_kernel::util::runtime
