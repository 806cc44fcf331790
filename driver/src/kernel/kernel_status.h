#pragma once

#include <string>

#include "quorvantel_sql_kernel/kernel.h"

namespace quorvantel::odbc {

// Returns when status is 0; otherwise throws DriverException built from the calling thread's kernel
// last error: message context + ": " + the kernel's message, the server SQLSTATE mapped to its ODBC
// counterpart (or the status's SQLSTATE when the kernel gave none), the vendor code as native error
// (100 when none). Must run on the thread of the failed call, before its next kernel call.
void CheckKernel(KernelStatusCode status, const std::string& context);

// The ODBC SQLSTATE for the few server SQLSTATEs that have one; any other text unchanged.
std::string MapToOdbcSqlState(const std::string& sql_state);

// The SQLSTATE of a failed status for which the kernel supplied none.
std::string KernelStatusToSqlState(KernelStatusCode status);

}  // namespace quorvantel::odbc
