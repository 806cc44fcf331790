#pragma once
// A child made by fork() starts with one thread, the one that forked: the kernel's worker pool, its
// blocking pool and the telemetry thread stay behind with the parent, and so do the locks they held
// and the connections they used. What belongs to those threads is therefore never used in a child:
// process-wide state is made anew there on first use (PerProcess), and objects made before the fork
// are abandoned, kept in memory untouched, since destroying them would wait for threads that are
// gone or close what the parent still uses.

#include <atomic>
#include <cstdint>
#include <memory>

namespace quorvantel_sql_kernel::util::runtime {

// 0 in the process that loaded the kernel, one more in each process made by fork() from it.
std::uint64_t process_generation() noexcept;

// Keeps `object` for the rest of the process without ever destroying it (and reachable, so leak
// checkers do not report it).
void abandon(std::shared_ptr<void> object);

// Process-wide state of which each process has its own instance, made by T's default constructor
// on first use in that process; a child never sees its parent's. No instance is ever destroyed.
template <class T>
class PerProcess {
 public:
  constexpr PerProcess() = default;
  PerProcess(const PerProcess&) = delete;
  PerProcess& operator=(const PerProcess&) = delete;

  T& get() {
    const std::uint64_t generation = process_generation();
    Instance* current = current_.load(std::memory_order_acquire);
    while (current == nullptr || current->generation != generation) {
      auto made = std::make_unique<Instance>(generation, current);
      if (current_.compare_exchange_strong(current, made.get(), std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
        current = made.release();  // kept for the rest of the process
      }
    }
    return current->value;
  }

 private:
  struct Instance {
    Instance(std::uint64_t made_in, Instance* before) : generation(made_in), parents(before) {}
    std::uint64_t generation;
    Instance* parents;  // the parent process's instance, abandoned with it
    T value;
  };

  std::atomic<Instance*> current_{nullptr};
};

}  // namespace quorvantel_sql_kernel::util::runtime
