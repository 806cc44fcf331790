#pragma once
// Handles made before this process was forked from its parent belong to the parent: the threads
// that served them and the connections they used stayed there. In the child such a handle can
// only be closed or freed, which abandons it at once: nothing is sent (the parent's server session
// and statements stay open for the parent) and nothing is waited for. A session reports itself not
// open; any other use fails at once with an Internal error that names the fork.

#include <cstdint>
#include <memory>

#include <quorvantel_sql_kernel/kernel.h>

#include "kernel_error/error.h"
#include "util/runtime/fork_safety.h"

namespace quorvantel_sql_kernel::c_abi {

// Every handle records the process generation it was made in.
struct MadeIn {
  std::uint64_t generation = util::runtime::process_generation();
};

template <class Handle>
bool made_before_fork(const Handle& handle) noexcept {
  return handle.made_in.generation != util::runtime::process_generation();
}

// Internal "{what} was created before fork() in the parent process; a forked child process can only
// close or free it"; the status form stores it and returns 10.
kernel_error::Error made_before_fork_error(const char* what);
KernelStatusCode made_before_fork_status(const char* what) noexcept;

// Closing or freeing a handle of the parent's in the child: kept, untouched, for the rest of the process.
template <class Handle>
KernelStatusCode abandon_handle(std::unique_ptr<Handle> handle) {
  util::runtime::abandon(std::shared_ptr<void>(std::move(handle)));
  return KERNEL_STATUS_SUCCESS;
}

}  // namespace quorvantel_sql_kernel::c_abi
