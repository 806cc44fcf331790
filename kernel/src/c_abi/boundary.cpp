/*
 * Builds the errors that the entry templates report for faults, calls from a runtime thread and
 * lost tasks; report_panic also stores its error and returns the status.
 */
#include "c_abi/boundary.h"

namespace quorvantel_sql_kernel::c_abi {

KernelStatusCode report_panic(const std::string& detail) noexcept {
  try {
    logging::error("panic caught at the kernel C ABI boundary", {logging::field("detail", detail)});
    return set_last_error(
        Error::internal().context("panic in kernel C ABI: " + detail).with_location("src/c_abi/mod.rs:367"));
  } catch (...) {
    // Logging or building the text may itself throw, for instance when memory runs out; an
    // exception leaving this noexcept function would terminate the process, so a bare error is
    // stored instead.
    return set_last_error(Error::internal());
  }
}

Error runtime_thread_refusal() {
  return Error::internal().context(std::string("kernel C ABI called from within a ") + util::runtime::kRuntimeName +
                                   " runtime thread; entry points must be invoked from a native "
                                   "(non-async-runtime) thread");
}

Error task_dropped_error() {
  return Error::internal()
      .context("kernel C ABI runtime task was dropped before completion")
      .with_location("src/c_abi/mod.rs:315");
}

}  // namespace quorvantel_sql_kernel::c_abi
