// Many application threads using the kernel at once: each opens its own sessions, runs synchronous
// and submitted statements, reads every batch and closes. The worker pool of these tests is small
// (see fixture_support.cpp), so far more calls wait at once than there are workers; nothing may
// deadlock and every thread must see its own answers and its own last errors.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "session_support.h"

using namespace kernel_session_testing;

namespace {

class ConcurrentSessions : public EmulatorSessionTest {};

// Sum of an integer first column over every batch, or -1 on a failed read.
std::int64_t sum_first_column(kernel_result_stream_t* stream) {
  std::int64_t sum = 0;
  while (true) {
    ArrowArray array{};
    ArrowSchema schema{};
    if (kernel_result_stream_next_batch(stream, &array, &schema) != 0) return -1;
    if (array.release == nullptr) return sum;
    const ArrowArray* column = array.children[0];
    const auto* values = static_cast<const std::int64_t*>(column->buffers[1]);
    for (std::int64_t i = 0; i < column->length; ++i) sum += values[column->offset + i];
    array.release(&array);
    schema.release(&schema);
  }
}

// One thread's work; returns a description of the first thing that went wrong, or "".
std::string work(kernel_session_config_t* config, int id) {
  kernel_session_t* session = nullptr;
  if (kernel_session_open(config, &session) != 0) return "open: " + last_message();
  std::string failure;
  kernel_statement_t* stmt = nullptr;
  if (kernel_session_new_statement(session, &stmt) != 0) failure = "new_statement: " + last_message();
  const std::int64_t rows = 100 + id;
  for (int round = 0; round < 3 && failure.empty(); ++round) {
    // Synchronous execution with a bound parameter.
    kernel_statement_set_sql(stmt, "SELECT range AS n FROM range(CAST(? AS BIGINT))");
    kernel_statement_bind_int64(stmt, 1, rows);
    kernel_executed_statement_t* exec = nullptr;
    if (kernel_statement_execute_with_timeout_ms(stmt, 60000, &exec) != 0) {
      failure = "execute: " + last_message();
      break;
    }
    kernel_result_stream_t* stream = nullptr;
    if (kernel_executed_statement_get_result_stream(exec, &stream) != 0) {
      failure = "get_result_stream: " + last_message();
    } else {
      const std::int64_t sum = sum_first_column(stream);
      if (sum != rows * (rows - 1) / 2) failure = "sum " + std::to_string(sum) + ": " + last_message();
      kernel_result_stream_close(stream);
    }
    kernel_executed_statement_close(exec);
    if (!failure.empty()) break;

    // A failure stays on the thread that made it.
    kernel_statement_set_sql(stmt, ("SELECT * FROM missing_table_" + std::to_string(id)).c_str());
    if (kernel_statement_execute(stmt, &exec) != KERNEL_STATUS_SQL_ERROR) {
      failure = "expected a SQL error";
      break;
    }
    if (last_message().find("missing_table_" + std::to_string(id)) == std::string::npos) {
      failure = "foreign last error: " + last_message();
      break;
    }

    // Submitted execution, polled to the end.
    kernel_statement_set_sql(stmt, "SELECT 7 AS n");
    kernel_executed_async_statement_t* submitted = nullptr;
    if (kernel_statement_submit(stmt, &submitted) != 0) {
      failure = "submit: " + last_message();
      break;
    }
    uint32_t kind = 0;
    quorvantel::testing::eventually([&] {
      return kernel_executed_async_statement_status(submitted, &kind) != 0 || kind >= KERNEL_STATEMENT_STATUS_SUCCEEDED;
    });
    if (kind != KERNEL_STATEMENT_STATUS_SUCCEEDED) failure = "submitted status " + std::to_string(kind);
    kernel_executed_async_statement_close(submitted);
  }
  if (stmt != nullptr) kernel_statement_close(stmt);
  if (kernel_session_close(session) != 0 && failure.empty()) failure = "close: " + last_message();
  return failure;
}

}  // namespace

TEST_F(ConcurrentSessions, ManyThreadsOnASmallPool) {
  constexpr int kThreads = 24;
  std::vector<kernel_session_config_t*> configs;
  for (int i = 0; i < kThreads; ++i) configs.push_back(make_config());
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { failures[i] = work(configs[i], i); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(failures[i], "") << "thread " << i;
  EXPECT_EQ(count_requests("POST", "/sessions$"), kThreads);
  EXPECT_EQ(count_requests("DELETE", "/sessions/"), kThreads);
}
