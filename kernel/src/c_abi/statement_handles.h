#pragma once
// Handles of statements, executed and submitted statements, result streams and their cancellers.
// An executed statement's state is shared with the result streams borrowed from it, so closing the
// executed handle while a stream still exists never frees what the stream reads.

#include <atomic>
#include <memory>
#include <string>
#include <variant>

#include <quorvantel_sql_kernel/kernel.h>

#include "c_abi/fork_guard.h"
#include "result_stream/result_stream.h"
#include "statement/executed.h"
#include "statement/executed_async.h"
#include "statement/statement.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::c_abi {

struct ExecutedState {
  std::unique_ptr<statement::ExecutedStatement> executed;
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  std::string query_id;  // NUL bytes replaced by '?'
  std::atomic<bool> stream_taken{false};
};

struct OwnedStream {
  std::shared_ptr<result_stream::ResultStream> stream;
  reader::SchemaPtr schema;
};
struct BorrowedStream {
  std::shared_ptr<ExecutedState> executed;  // shared, so a read never outlives its data
  std::shared_ptr<std::atomic<bool>> alive;
};

}  // namespace quorvantel_sql_kernel::c_abi

struct kernel_statement_t {
  std::unique_ptr<quorvantel_sql_kernel::statement::Statement> statement;
  quorvantel_sql_kernel::c_abi::MadeIn made_in;
};

struct kernel_statement_canceller_t {
  quorvantel_sql_kernel::statement::StatementCanceller canceller;
  quorvantel_sql_kernel::c_abi::MadeIn made_in;
};

struct kernel_executed_statement_t {
  std::shared_ptr<quorvantel_sql_kernel::c_abi::ExecutedState> state;
  quorvantel_sql_kernel::c_abi::MadeIn made_in;
};

struct kernel_executed_async_statement_t {
  std::unique_ptr<quorvantel_sql_kernel::statement::ExecutedAsyncStatement> executed;
  std::string query_id;
  // Read and written only by the thread of the get_result_stream call (never by its task); calls
  // on one submitted handle do not overlap, its canceller being the one thing used alongside.
  bool stream_taken = false;
  quorvantel_sql_kernel::c_abi::MadeIn made_in;
};

struct kernel_executed_async_statement_canceller_t {
  quorvantel_sql_kernel::statement::ExecutedAsyncCanceller canceller;
  quorvantel_sql_kernel::c_abi::MadeIn made_in;
};

struct kernel_result_stream_t {
  std::variant<quorvantel_sql_kernel::c_abi::OwnedStream, quorvantel_sql_kernel::c_abi::BorrowedStream> form;
  quorvantel_sql_kernel::util::runtime::CancelSignal token;
  quorvantel_sql_kernel::c_abi::MadeIn made_in;
};

struct kernel_result_stream_canceller_t {
  quorvantel_sql_kernel::util::runtime::CancelSignal token;
  quorvantel_sql_kernel::c_abi::MadeIn made_in;
};
