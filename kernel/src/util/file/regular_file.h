#pragma once
// Reading a file that a setting names, without trusting what the path leads to.

#include <cstddef>
#include <string>

#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::util {

// Reads the whole of `path` into `out` when it is a regular file of at most `max_bytes` bytes. A
// device (/dev/zero), a FIFO (opened without waiting for a writer), a directory or a larger file is
// refused before anything is read. `out` is sized once and never reallocated while it is filled, so a
// caller that wipes it afterwards (key material) leaves no stray copy. The error (InvalidArgument)
// names the path and the fault.
kernel_error::Result<void> read_regular_file(const std::string& path, std::size_t max_bytes, std::string& out);

}  // namespace quorvantel_sql_kernel::util
