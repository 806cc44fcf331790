/*
 * Builds the error for a handle used on the wrong side of a fork and stores it for the calling
 * thread; if composing the text throws, a plain Internal error is stored instead.
 */
#include "c_abi/fork_guard.h"

#include <string>

#include "c_abi/last_error.h"

namespace quorvantel_sql_kernel::c_abi {

kernel_error::Error made_before_fork_error(const char* what) {
  return kernel_error::Error::internal().context(
      std::string(what) +
      " was created before fork() in the parent process; a forked child process can only close or free it");
}

KernelStatusCode made_before_fork_status(const char* what) noexcept {
  try {
    return set_last_error(made_before_fork_error(what));
  } catch (...) {
    return set_last_error(kernel_error::Error::internal());
  }
}

}  // namespace quorvantel_sql_kernel::c_abi
