#pragma once
// Starting named threads with a chosen stack size (std::thread offers neither).

#include <cstddef>
#include <string>
#include <thread>

#include "kernel_error/result.h"
#include "util/runtime/unique_task.h"

namespace quorvantel_sql_kernel::util::runtime {

// A joinable thread started with pthread attributes; joined (or left detached) by its owner.
class NativeThread {
 public:
  NativeThread() = default;
  NativeThread(NativeThread&& other) noexcept;
  NativeThread& operator=(NativeThread&& other) noexcept;
  ~NativeThread();  // joins when still joinable
  NativeThread(const NativeThread&) = delete;
  NativeThread& operator=(const NativeThread&) = delete;

  static kernel_error::Result<NativeThread> start(std::size_t stack_size, const std::string& name, UniqueTask body);
  bool joinable() const noexcept { return started_; }
  void join();

 private:
  unsigned long handle_ = 0;  // pthread_t
  bool started_ = false;
};

// Starts a detached thread; fails with Internal and the operating system's error text.
kernel_error::Result<void> start_detached_thread(std::size_t stack_size, const std::string& name, UniqueTask body);

}  // namespace quorvantel_sql_kernel::util::runtime
