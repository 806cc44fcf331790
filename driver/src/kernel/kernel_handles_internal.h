#pragma once

#include <memory>

#include "quorvantel_sql_kernel/kernel.h"

namespace quorvantel::odbc {

// Releases a kernel handle with its free or close function. The status is dropped on purpose: a
// destructor has no one to report it to, and the handle is gone either way.
template <auto Release>
struct KernelHandleDeleter {
  template <typename Handle>
  void operator()(Handle* handle) const noexcept {
    Release(handle);
  }
};

// The one owner of a kernel handle; a std::shared_ptr made from it keeps the same release.
template <typename Handle, auto Release>
using KernelHandle = std::unique_ptr<Handle, KernelHandleDeleter<Release>>;

using KernelSessionConfigPtr = KernelHandle<kernel_session_config_t, &kernel_session_config_free>;
using KernelSessionPtr = KernelHandle<kernel_session_t, &kernel_session_close>;
using KernelStatementPtr = KernelHandle<kernel_statement_t, &kernel_statement_close>;
using KernelStatementCancellerPtr = KernelHandle<kernel_statement_canceller_t, &kernel_statement_canceller_free>;
using KernelExecutedStatementPtr = KernelHandle<kernel_executed_statement_t, &kernel_executed_statement_close>;
using KernelExecutedAsyncStatementPtr =
    KernelHandle<kernel_executed_async_statement_t, &kernel_executed_async_statement_close>;
using KernelExecutedAsyncCancellerPtr =
    KernelHandle<kernel_executed_async_statement_canceller_t, &kernel_executed_async_statement_canceller_free>;
using KernelResultStreamPtr = KernelHandle<kernel_result_stream_t, &kernel_result_stream_close>;
using KernelResultStreamCancellerPtr =
    KernelHandle<kernel_result_stream_canceller_t, &kernel_result_stream_canceller_free>;

// A kernel function's out parameter that hands the handle to an empty owner when the full
// expression ends, also when it ends by a throw:
//   CheckKernel(kernel_session_new_statement(session, OutHandle(statement)), "...");
// The owner takes the handle only after CheckKernel has read the thread's last error, which
// releasing a handle would clear.
template <typename Owner>
class OutHandle {
 public:
  using Pointer = typename Owner::pointer;

  explicit OutHandle(Owner& owner) noexcept : owner_(owner) {}
  ~OutHandle() {
    if (raw_ != nullptr) owner_.reset(raw_);
  }
  OutHandle(const OutHandle&) = delete;
  OutHandle& operator=(const OutHandle&) = delete;

  operator Pointer*() noexcept { return &raw_; }

 private:
  Owner& owner_;
  Pointer raw_ = nullptr;
};

}  // namespace quorvantel::odbc
