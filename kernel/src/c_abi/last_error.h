#pragma once
// The calling thread's last-error slot behind kernel_get_last_error, and the helpers every export
// uses to fill it.

#include <string>
#include <string_view>

#include <quorvantel_sql_kernel/kernel.h>

#include "kernel_error/error.h"

namespace quorvantel_sql_kernel::c_abi {

// Empties the calling thread's slot (no allocation).
void clear_last_error() noexcept;
// Stores `error` (message gains "; error_code=<code>" when the error carries a service code) and
// returns its kind + 1.
KernelStatusCode set_last_error(kernel_error::Error error) noexcept;
void store_last_error(kernel_error::Error error) noexcept;
// Stores InvalidArgument with `message`; returns 1.
KernelStatusCode invalid_argument_status(std::string_view message) noexcept;
// Fills *out from the slot; false when out is NULL or nothing is pending.
bool read_last_error(kernel_last_error_t* out) noexcept;

inline KernelStatusCode status_of(kernel_error::ErrorKind kind) {
  return static_cast<KernelStatusCode>(static_cast<int>(kind) + 1);
}

}  // namespace quorvantel_sql_kernel::c_abi
