// Every export given NULL where a handle or out-pointer belongs gets status 1 and its own message.

#include <gtest/gtest.h>
#include <quorvantel_sql_kernel/kernel.h>

#include <functional>
#include <string>

#include "util/runtime/runtime.h"

namespace {

std::string last_message() {
  kernel_last_error_t record{};
  return kernel_get_last_error(&record) ? record.message : "<none>";
}

// A non-null pointer that must never be dereferenced: only used where another argument is NULL and
// checked first.
template <class T>
T* dummy() {
  // Being static, the buffer keeps its address valid after the function returns. Each type T gets
  // its own buffer, but nothing in it is a real object, so a kernel function that read the handle
  // before finishing its argument checks would work on meaningless bytes.
  static char storage[64];
  return reinterpret_cast<T*>(storage);
}

// One row of the table. The name is needed for failure output because several rows expect the same
// message, for example all those that pass a null statement handle.
struct Case {
  std::string name;
  std::function<KernelStatusCode()> call;
  std::string message;
};

}  // namespace

// Besides the status, this fixes which argument is reported when several are bad. Callers may see
// these texts, so rewording a message or swapping two checks in an export must be matched here.
TEST(NullArguments, EveryExportReportsItsOwnMessage) {
  // Real targets for the rows in which only the handle is NULL. With valid out-pointers the handle
  // is the one thing left to complain about.
  ArrowArray array{};
  ArrowSchema schema{};
  // Captured by reference in several rows, so it must outlive the loop that runs them. The
  // canceller_cancel row also uses its value.
  bool flag = false;
  uint32_t kind = 0;
  // The metadata exports share these two texts under a common prefix, instead of naming the single
  // function as most other exports do.
  const std::string meta_session = "metadata: session must not be null";
  const std::string meta_out = "metadata: out must not be null";
  // Rows with two NULLs show the order of the checks, which is not the same everywhere:
  // kernel_statement_execute reports stmt first, while the variant with a timeout and the submit
  // call report out first. Some dummy rows depend on a bad value instead of a NULL: ordinal 65537
  // is one above the limit of 65536, and an empty sql_type gets a different message from a missing
  // one.
  const std::vector<Case> cases = {
      {"session_open", [] { return kernel_session_open(nullptr, nullptr); },
       "kernel_session_open: config and out must be non-null"},
      {"session_close", [] { return kernel_session_close(nullptr); }, "kernel_session_close: session must not be null"},
      {"commit", [] { return kernel_session_commit(nullptr); }, "kernel_session_commit: session must not be null"},
      {"rollback", [] { return kernel_session_rollback(nullptr); }, "kernel_session_rollback: session must not be null"},
      {"set_autocommit", [] { return kernel_session_set_autocommit(nullptr, true); },
       "kernel_session_set_autocommit: session must not be null"},
      {"get_autocommit", [&] { return kernel_session_get_autocommit(nullptr, &flag); },
       "kernel_session_get_autocommit: session must not be null"},
      {"get_autocommit out", [] { return kernel_session_get_autocommit(dummy<kernel_session_t>(), nullptr); },
       "kernel_session_get_autocommit: out must not be null"},
      {"is_open", [&] { return kernel_session_is_open(nullptr, &flag); }, "kernel_session_is_open: session must not be null"},
      {"is_open out", [] { return kernel_session_is_open(dummy<kernel_session_t>(), nullptr); },
       "kernel_session_is_open: out must not be null"},
      {"test", [] { return kernel_session_test(nullptr, 0); }, "kernel_session_test: session must not be null"},
      {"new_statement", [] { return kernel_session_new_statement(dummy<kernel_session_t>(), nullptr); },
       "kernel_session_new_statement: session and out must be non-null"},
      {"set_sql", [] { return kernel_statement_set_sql(nullptr, "x"); }, "statement handle must not be null"},
      {"set_query_tags", [] { return kernel_statement_set_query_tags(nullptr, "x"); }, "statement handle must not be null"},
      {"bind_null", [] { return kernel_statement_bind_null(nullptr, 1); }, "statement handle must not be null"},
      {"bind_bool", [] { return kernel_statement_bind_bool(nullptr, 1, true); }, "statement handle must not be null"},
      {"bind_int64", [] { return kernel_statement_bind_int64(nullptr, 1, 1); }, "statement handle must not be null"},
      {"bind_double", [] { return kernel_statement_bind_double(nullptr, 1, 1.0); }, "statement handle must not be null"},
      {"bind_string", [] { return kernel_statement_bind_string(nullptr, 1, "x"); }, "statement handle must not be null"},
      {"bind_string value", [] { return kernel_statement_bind_string(dummy<kernel_statement_t>(), 1, nullptr); },
       "string parameter value must not be null"},
      {"bind_string ordinal", [] { return kernel_statement_bind_string(dummy<kernel_statement_t>(), 65537, "x"); },
       "positional parameter ordinal 65537 exceeds the maximum of 65536"},
      {"bind_parameter", [] { return kernel_statement_bind_parameter(nullptr, nullptr, "INT", nullptr); },
       "statement handle must not be null"},
      {"bind_parameter type", [] { return kernel_statement_bind_parameter(dummy<kernel_statement_t>(), nullptr, nullptr, nullptr); },
       "parameter sql_type must not be null"},
      {"bind_parameter empty type", [] { return kernel_statement_bind_parameter(dummy<kernel_statement_t>(), nullptr, "", nullptr); },
       "parameter sql_type must not be empty"},
      {"execute both", [] { return kernel_statement_execute(nullptr, nullptr); }, "kernel_statement_execute: stmt must not be null"},
      {"execute out", [] { return kernel_statement_execute(dummy<kernel_statement_t>(), nullptr); },
       "kernel_statement_execute: out must not be null"},
      {"execute_with_timeout both", [] { return kernel_statement_execute_with_timeout_ms(nullptr, 0, nullptr); },
       "kernel_statement_execute_with_timeout_ms: out must not be null"},
      {"submit both", [] { return kernel_statement_submit(nullptr, nullptr); }, "statement submit: out must not be null"},
      {"submit stmt", [] {
         // Starts out non-null so that the row can tell whether the failing call reset it. Had it
         // started as nullptr, an untouched pointer would look the same as a cleared one.
         kernel_executed_async_statement_t* out = dummy<kernel_executed_async_statement_t>();
         auto status = kernel_statement_submit_with_timeout_ms(nullptr, 5, &out);
         // A failed submit must leave nullptr in out, so the caller cannot mistake an old value
         // for a handle. If it does not, the row returns a different status and the loop reports
         // it by name.
         return out == nullptr ? status : KERNEL_STATUS_INTERNAL;
       },
       "statement submit: stmt must not be null"},
      {"canceller_new", [] { return kernel_statement_canceller_new(nullptr, nullptr); },
       "kernel_statement_canceller_new: stmt must not be null"},
      {"canceller_cancel", [&] {
         // Set to true first, so that false afterwards can only have been written by the call.
         // This shows that the flag is cleared even when the handle is refused.
         flag = true;
         auto status = kernel_statement_canceller_cancel(nullptr, &flag);
         // Turns a flag that was left set into a status the loop does not expect, which lets this
         // extra condition fit the common table.
         return flag ? KERNEL_STATUS_INTERNAL : status;
       },
       "kernel_statement_canceller_cancel: handle must not be null"},
      {"canceller_free", [] { return kernel_statement_canceller_free(nullptr); },
       "kernel_statement_canceller_free: handle must not be null"},
      {"statement_close", [] { return kernel_statement_close(nullptr); }, "kernel_statement_close: stmt must not be null"},
      {"exec get_result_stream", [] { return kernel_executed_statement_get_result_stream(nullptr, nullptr); },
       "get_result_stream: exec must not be null"},
      {"exec get_result_stream out", [] {
         // The handle is non-null here, so the check moves on to out, which must be refused before
         // the handle is used.
         return kernel_executed_statement_get_result_stream(dummy<kernel_executed_statement_t>(), nullptr);
       },
       "get_result_stream: out must not be null"},
      {"exec num_modified_rows", [] {
         // This export returns a row count, not a status, and signals failure with -1. The row
         // translates that into the status the loop expects, and any other count becomes success
         // and fails the comparison.
         return kernel_executed_statement_num_modified_rows(nullptr) == -1 ? KERNEL_STATUS_INVALID_ARGUMENT
                                                                           : KERNEL_STATUS_SUCCESS;
       },
       "kernel_executed_statement_num_modified_rows: exec must not be null"},
      {"exec query_id", [] {
         // Here the failure signal is a null pointer. The reason is available only through the
         // last error, which the loop compares as for the other rows.
         return kernel_executed_statement_query_id(nullptr) == nullptr ? KERNEL_STATUS_INVALID_ARGUMENT
                                                                       : KERNEL_STATUS_SUCCESS;
       },
       "kernel_executed_statement_query_id: exec must not be null"},
      {"exec close", [] { return kernel_executed_statement_close(nullptr); },
       "kernel_executed_statement_close: exec must not be null"},
      {"async status", [&] { return kernel_executed_async_statement_status(nullptr, &kind); },
       "kernel_executed_async_statement_status: exec must not be null"},
      {"async status out", [] {
         // Pairs with the row above: there the handle is NULL and the out-pointer valid, here it
         // is the other way round, so both checks are reached.
         return kernel_executed_async_statement_status(dummy<kernel_executed_async_statement_t>(), nullptr);
       },
       "kernel_executed_async_statement_status: out must not be null"},
      {"async get_result_stream", [] { return kernel_executed_async_statement_get_result_stream(nullptr, nullptr); },
       "kernel_executed_async_statement_get_result_stream: exec must not be null"},
      {"async num_modified_rows", [] {
         // The asynchronous handle has its own export with the same -1 convention, but its message
         // must carry the asynchronous function's name.
         return kernel_executed_async_statement_num_modified_rows(nullptr) == -1 ? KERNEL_STATUS_INVALID_ARGUMENT
                                                                                 : KERNEL_STATUS_SUCCESS;
       },
       "kernel_executed_async_statement_num_modified_rows: exec must not be null"},
      {"async query_id", [] {
         // Same translation as for the synchronous query id: nullptr counts as the refusal, and
         // anything else makes the row fail.
         return kernel_executed_async_statement_query_id(nullptr) == nullptr ? KERNEL_STATUS_INVALID_ARGUMENT
                                                                             : KERNEL_STATUS_SUCCESS;
       },
       "kernel_executed_async_statement_query_id: exec must not be null"},
      {"async canceller_new", [] { return kernel_executed_async_statement_canceller_new(nullptr, nullptr); },
       "kernel_executed_async_statement_canceller_new: exec must not be null"},
      {"async canceller_cancel", [] { return kernel_executed_async_statement_canceller_cancel(nullptr); },
       "kernel_executed_async_statement_canceller_cancel: handle must not be null"},
      {"async canceller_free", [] { return kernel_executed_async_statement_canceller_free(nullptr); },
       "kernel_executed_async_statement_canceller_free: handle must not be null"},
      {"async close", [] { return kernel_executed_async_statement_close(nullptr); },
       "kernel_executed_async_statement_close: exec must not be null"},
      {"stream get_schema", [&] { return kernel_result_stream_get_schema(nullptr, &schema); },
       "kernel_result_stream_get_schema: stream must not be null"},
      {"stream get_schema out", [] { return kernel_result_stream_get_schema(dummy<kernel_result_stream_t>(), nullptr); },
       "kernel_result_stream_get_schema: out must not be null"},
      {"stream next_batch", [&] { return kernel_result_stream_next_batch(nullptr, &array, &schema); },
       "kernel_result_stream_next_batch: stream must not be null"},
      {"stream next_batch out", [&] { return kernel_result_stream_next_batch(dummy<kernel_result_stream_t>(), &array, nullptr); },
       "kernel_result_stream_next_batch: out pointers must not be null"},
      {"stream try_next_batch", [&] {
         // Only the second argument is NULL. The Arrow structs are valid, so the message must come
         // from that pointer, and the text speaks of pointers in general without naming one.
         return kernel_result_stream_try_next_batch(dummy<kernel_result_stream_t>(), nullptr, &array, &schema);
       },
       "try_next_batch: pointers must not be null"},
      {"stream canceller_new", [] { return kernel_result_stream_canceller_new(nullptr, nullptr); },
       "kernel_result_stream_canceller_new: stream must not be null"},
      {"stream canceller_cancel", [] { return kernel_result_stream_canceller_cancel(nullptr); },
       "kernel_result_stream_canceller_cancel: handle must not be null"},
      {"stream canceller_free", [] { return kernel_result_stream_canceller_free(nullptr); },
       "kernel_result_stream_canceller_free: handle must not be null"},
      {"stream close", [] { return kernel_result_stream_close(nullptr); }, "kernel_result_stream_close: stream must not be null"},
      {"list_catalogs", [] { return kernel_metadata_list_catalogs(nullptr, nullptr); }, meta_session},
      {"list_schemas out", [] { return kernel_metadata_list_schemas(dummy<kernel_session_t>(), nullptr, nullptr, nullptr); },
       meta_out},
      {"list_tables", [] { return kernel_metadata_list_tables(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
       meta_session},
      {"list_columns", [] { return kernel_metadata_list_columns(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
       meta_session},
      {"list_table_types", [] { return kernel_metadata_list_table_types(nullptr, nullptr); }, meta_session},
      {"primary_keys", [] { return kernel_metadata_primary_keys(nullptr, nullptr, nullptr, "t", nullptr); }, meta_session},
      {"foreign_keys", [] {
         // All eight arguments are NULL, yet the session is the one reported. The session check
         // therefore comes before the checks of the names and of out.
         return kernel_metadata_foreign_keys(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       meta_session},
      {"functions", [] { return kernel_metadata_functions(nullptr, nullptr, nullptr, nullptr, nullptr); }, meta_session},
      {"procedures", [] { return kernel_metadata_procedures(nullptr, nullptr, nullptr, nullptr, nullptr); }, meta_session},
      {"procedure_columns", [] {
         // As with foreign keys, the session message wins although the out-pointer is missing too.
         return kernel_metadata_procedure_columns(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       meta_session},
      {"init_logging_callback", [] { return kernel_init_logging_callback(nullptr, nullptr, nullptr); },
       "kernel log callback must not be NULL"},
  };
  // The calls run one after another on this thread, and each must fail for its own reason. EXPECT
  // is used so that one wrong row does not hide the rest.
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), KERNEL_STATUS_INVALID_ARGUMENT) << c.name;
    // Must directly follow the call, because the pending error is a single slot per thread that
    // the next row overwrites.
    EXPECT_EQ(last_message(), c.message) << c.name;
  }
}

// Covers the step after the NULL checks on session and out: both are non-null here, so the texts
// are examined next. The session is only a dummy, so the test also relies on a bad text being
// refused before the session is used.
TEST(NullArguments, MetadataChecksTextsBeforeTouchingTheSession) {
  kernel_result_stream_t* out = nullptr;
  const char bad[] = {'\xFF', '\0'};
  // The fourth argument is the table name, which is required. The two NULLs before it draw no
  // complaint, so the message names the table.
  EXPECT_EQ(kernel_metadata_primary_keys(dummy<kernel_session_t>(), nullptr, nullptr, nullptr, &out), 1);
  EXPECT_EQ(last_message(), "table must not be null");
  // The catalog may be left out, but when given it must be valid UTF-8. This is the same treatment
  // of optional texts as in the configuration setters.
  EXPECT_EQ(kernel_metadata_list_schemas(dummy<kernel_session_t>(), bad, nullptr, &out), 1);
  EXPECT_EQ(last_message(), "catalog is not valid UTF-8");
  // Neither refused call may hand out a stream, so there is nothing to close.
  EXPECT_EQ(out, nullptr);
}

// Opening a session waits for work to finish, which is refused on a thread marked as belonging to
// the runtime. Results are collected while the mark is active and compared after it has gone.
TEST(WaitingExports, RefusedOnARuntimeThread) {
  namespace rt = quorvantel_sql_kernel::util::runtime;
  kernel_session_config_t* config = nullptr;
  ASSERT_EQ(kernel_session_config_new(&config), 0);
  // The two statuses start with the opposite of what is expected: success for the open that must
  // fail, an internal error for the setter that must succeed. A call that was skipped would
  // therefore fail the test.
  KernelStatusCode status = KERNEL_STATUS_SUCCESS;
  std::string message;
  KernelStatusCode setter_status = KERNEL_STATUS_INTERNAL;
  {
    // Marks the current thread until the end of this block, so no real worker thread is needed.
    // Keep both kernel calls inside the block, because the refusal depends on the mark.
    rt::RuntimeThreadMark mark;  // as on a worker thread
    // A setter does no waiting and works anywhere.
    setter_status = kernel_session_config_set_warehouse(config, "h", "w");
    kernel_session_t* session = nullptr;
    // The configuration is consumed even though the open is refused, so the test does not free it
    // afterwards. Adding a free here would release it twice.
    status = kernel_session_open(config, &session);  // takes the configuration over
    // Read on the same thread straight after the failure, and still under the mark, which shows
    // that fetching an error is allowed there.
    message = last_message();
  }
  EXPECT_EQ(setter_status, KERNEL_STATUS_SUCCESS);
  // The refusal is reported as an internal error and not as an invalid argument, since both
  // arguments are fine and only the calling thread is wrong.
  EXPECT_EQ(status, KERNEL_STATUS_INTERNAL);
  EXPECT_EQ(message,
            "kernel C ABI called from within a asio runtime thread; entry points must be invoked from a native "
            "(non-async-runtime) thread");
}
