#pragma once
// The one way into the kernel from C: every export runs its body through run_export (clears the last
// error, turns a failed Result into a status and the last error, and never lets an exception out);
// the waiting exports run their work on the kernel runtime through block_on_task.

#include <exception>
#include <new>
#include <string>
#include <type_traits>

#include <quorvantel_sql_kernel/kernel.h>

#include "c_abi/last_error.h"
#include "kernel_error/result.h"
#include "logging/log.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::c_abi {

using kernel_error::Error;
using kernel_error::Result;

// Logs a fault caught at the boundary and stores Internal "panic in kernel C ABI: {detail}".
KernelStatusCode report_panic(const std::string& detail) noexcept;

// `body` returns Result<void> (success 0, failure kind + 1) or a KernelStatusCode it computed itself.
template <class F>
KernelStatusCode run_export(F&& body) noexcept {
  clear_last_error();
  try {
    auto outcome = body();
    if constexpr (std::is_same_v<decltype(outcome), KernelStatusCode>) {
      return outcome;
    } else {
      if (outcome.has_value()) return KERNEL_STATUS_SUCCESS;
      return set_last_error(std::move(outcome).error());
    }
  } catch (...) {
    // Nothing may unwind into the C caller: an unexpected fault becomes status 10.
    return report_panic(util::runtime::panic_text(std::current_exception()));
  }
}

// Runs `op` as a task on the process-wide runtime and blocks the calling thread until it reports.
// Refused on a runtime thread; a fault inside the task, a lost task or an unbuildable runtime give
// Internal errors. A refused call builds no runtime. A fault has already been logged and stored
// when this returns; `panicked` tells the caller not to store the error again.
struct TaskError {
  Error error;
  bool panicked = false;
};

Error runtime_thread_refusal();
Error task_dropped_error();

template <class T>
std::variant<T, TaskError> block_on_task(util::runtime::Awaitable<Result<T>> op) {
  if (util::runtime::on_runtime_thread()) return TaskError{runtime_thread_refusal()};
  auto runtime = util::runtime::Runtime::global();
  if (!runtime) return TaskError{std::move(runtime).error()};
  auto outcome = util::runtime::run_and_wait<Result<T>>(**runtime, std::move(op));
  if (auto* panic = std::get_if<util::runtime::TaskPanic>(&outcome)) {
    report_panic(panic->detail);
    return TaskError{Error::internal().context("panic in kernel C ABI: " + panic->detail), true};
  }
  if (std::holds_alternative<util::runtime::TaskDropped>(outcome)) return TaskError{task_dropped_error()};
  auto& result = std::get<0>(outcome);
  if (!result) return TaskError{std::move(result).error()};
  return std::move(result).value();
}

// Stores the error of a failed block_on_task (unless the fault path stored it) and returns its status.
inline KernelStatusCode task_failure_status(TaskError failure) noexcept {
  if (failure.panicked) return KERNEL_STATUS_INTERNAL;
  return set_last_error(std::move(failure.error));
}

// Marker value for operations without a result.
struct Unit {};

}  // namespace quorvantel_sql_kernel::c_abi
