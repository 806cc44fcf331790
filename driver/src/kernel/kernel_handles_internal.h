#pragma once

#include <memory>

#include "quorvantel_sql_kernel/kernel.h"

namespace quorvantel::odbc {

// Owning wrappers of kernel handles; the statuses of close and free calls are ignored on purpose.
struct KernelStatementCloser {
  void operator()(kernel_statement_t* handle) const noexcept { kernel_statement_close(handle); }
};
struct KernelExecutedStatementCloser {
  void operator()(kernel_executed_statement_t* handle) const noexcept { kernel_executed_statement_close(handle); }
};
struct KernelResultStreamCloser {
  void operator()(kernel_result_stream_t* handle) const noexcept { kernel_result_stream_close(handle); }
};
struct KernelSessionConfigFreer {
  void operator()(kernel_session_config_t* handle) const noexcept { kernel_session_config_free(handle); }
};

using KernelStatementPtr = std::unique_ptr<kernel_statement_t, KernelStatementCloser>;
using KernelExecutedStatementPtr = std::unique_ptr<kernel_executed_statement_t, KernelExecutedStatementCloser>;
using KernelResultStreamPtr = std::unique_ptr<kernel_result_stream_t, KernelResultStreamCloser>;
using KernelSessionConfigPtr = std::unique_ptr<kernel_session_config_t, KernelSessionConfigFreer>;

}  // namespace quorvantel::odbc
