#pragma once

// A scripted stand-in for the kernel's C interface, linked into the driver's kernel-client tests in
// place of the real kernel. It defines every function of the kernel header, records each call with
// its arguments, answers executions from a table of results keyed by SQL text, and fails calls on
// request with a chosen last error.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvantel_sql_kernel/kernel.h"

namespace fake_kernel {

struct Error {
  KernelStatusCode status = KERNEL_STATUS_INTERNAL;
  std::string message;
  std::string sql_state;  // empty: none
  int32_t vendor_code = 0;
};

using Row = std::vector<std::optional<std::string>>;

// What an execution of one SQL text yields. Columns are all UTF-8 text.
struct Result {
  std::vector<std::string> columns;
  std::vector<std::vector<Row>> batches;
  int64_t modified_rows = -1;
  std::optional<Error> error;
  // The execution waits until a statement canceller fires (status 8) or its time-out expires
  // (status 7, "HYT00").
  bool block_until_cancelled = false;
  // Asynchronous executions report Running for this many status polls first.
  int running_polls = 0;
};

struct Call {
  std::string function;
  std::vector<std::string> args;  // "<null>" for a null text
  std::string ToString() const;
};

void Reset();
// Forgets the recorded calls only; results, failures and handle counts stay.
void ClearCalls();
// Results of texts without an entry: no columns, no rows, count -1. A catalog call answers the
// result set under its function name ("kernel_metadata_list_tables").
void SetResult(const std::string& sql, Result result);
// The next call of function fails with error.
void FailNext(const std::string& function, Error error);

std::vector<Call> Calls();
std::vector<std::string> CallNames();
// Calls of the function, in order.
std::vector<Call> CallsOf(const std::string& function);
size_t CountCalls(const std::string& function);
// Kernel handles of every kind that are still open.
int64_t OpenHandles();
// Blocks until an execution with block_until_cancelled is waiting.
void WaitForBlockedExecution();

}  // namespace fake_kernel
