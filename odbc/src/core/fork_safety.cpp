#include "quorvantel/odbc/fork_safety.h"

#include <pthread.h>

#include <atomic>
#include <string>

namespace quorvantel::odbc {

std::atomic<uint64_t> detail::process_generation{0};

namespace {

void OnForkChild() noexcept { detail::process_generation.fetch_add(1, std::memory_order_relaxed); }

// Registered as the library loads, before any object can record a generation.
[[maybe_unused]] const bool g_registered = pthread_atfork(nullptr, nullptr, &OnForkChild) == 0;

// Lock-free: a child may abandon objects while a lock of its parent's is still held.
struct Abandoned {
  std::shared_ptr<void> object;
  Abandoned* next;
};
std::atomic<Abandoned*> g_abandoned{nullptr};

}  // namespace

void Abandon(std::shared_ptr<void> object) {
  auto node = std::make_unique<Abandoned>(Abandoned{std::move(object), g_abandoned.load(std::memory_order_relaxed)});
  while (!g_abandoned.compare_exchange_weak(node->next, node.get(), std::memory_order_release,
                                            std::memory_order_relaxed)) {
  }
  node.release();  // kept for the rest of the process
}

core::DriverException MadeBeforeFork(const char* what) {
  return core::DriverException::General(
      std::string(what) +
      " was created before fork() in the parent process; a forked child process can only close or free it");
}

}  // namespace quorvantel::odbc
