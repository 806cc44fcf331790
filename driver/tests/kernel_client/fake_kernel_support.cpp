// Columnar headers come before any ODBC header: sqltypes.h defines BOOL as a macro.
#include "columnar/array/builder_binary.h"
#include "columnar/c/bridge.h"
#include "columnar/record_batch.h"
#include "columnar/type.h"

#include "fake_kernel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

// Has no fields because the setters only record their arguments. It is still allocated, so that a
// config which is not freed shows in the handle count.
struct kernel_session_config_t {};
// Autocommit is remembered so that the getter answers what the setter last stored; a new session
// starts with it on.
struct kernel_session_t {
  bool autocommit = true;
  bool open = true;
};
// The state a statement shares with its cancellers. It is held by shared_ptr, so a canceller stays
// usable after the statement is closed. The mutex guards both flags, and cv wakes the blocked
// execution when cancelled is set.
struct StatementControl {
  std::mutex mutex;
  std::condition_variable cv;
  bool executing = false;
  bool cancelled = false;
};
// The SQL text is the key under which executions look up their scripted result.
struct kernel_statement_t {
  std::string sql;
  std::shared_ptr<StatementControl> control = std::make_shared<StatementControl>();
};
// Refers to the statement's control and not to one execution, so a cancel reaches whatever the
// statement is running at that moment, even if it started after the canceller was made.
struct kernel_statement_canceller_t {
  std::shared_ptr<StatementControl> control;
};
// Holds its own copy of the result, so a later SetResult for the same text does not change an
// execution already made.
struct kernel_executed_statement_t {
  fake_kernel::Result result;
};
// The flag is shared with this execution's cancellers; polls counts the status calls that got past
// the cancel check, which decides when Running ends.
struct kernel_executed_async_statement_t {
  fake_kernel::Result result;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  int polls = 0;
};
struct kernel_executed_async_statement_canceller_t {
  std::shared_ptr<std::atomic<bool>> cancelled;
};
// Carries a copy of the result too, so a stream can outlive the execution it came from. next_batch
// is the index of the batch to hand out next.
struct kernel_result_stream_t {
  fake_kernel::Result result;
  size_t next_batch = 0;
};
struct kernel_result_stream_canceller_t {
  std::atomic<int> cancels{0};  // written by each cancel, so a use after free shows under ASan
};

namespace fake_kernel {
namespace {

// All that the fake remembers across threads. The mutex guards every field, and cv announces a
// rise of blocked_executions. Failures are queued per function name, results are keyed by SQL text
// or catalog function name.
struct State {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Call> calls;
  std::map<std::string, Result> results;
  std::map<std::string, std::deque<Error>> failures;
  int64_t open_handles = 0;
  int blocked_executions = 0;
};

// Allocated once and not deleted, so code that still calls the fake while the process exits finds
// it intact. The initialisation of a local static is thread-safe in C++.
State& GetState() {
  static State* const state = new State();
  return *state;
}

struct LastError {
  bool have = false;
  Error error;
};
// Kept per thread, so a failure on a cancelling thread cannot overwrite the error that the
// executing thread is about to read.
thread_local LastError tls_error;

// Keeps a null pointer apart from an empty text: the first is recorded as "<null>", the second as
// nothing between the commas.
std::string Arg(const char* text) { return text == nullptr ? "<null>" : text; }
std::string Arg(const std::string& text) { return text; }
// Without this overload a bool would take the number template and be recorded as 1 or 0.
std::string Arg(bool value) { return value ? "true" : "false"; }
// Covers the number types. A double gets six decimals from std::to_string, so 1.5 is recorded as
// "1.500000".
template <class T>
std::string Arg(T value) {
  return std::to_string(value);
}

// Starts a kernel call: clears the thread's last error, records the call, and answers with a
// scripted failure when one is queued.
template <class... Args>
KernelStatusCode Begin(const char* function, const Args&... args) {
  // Cleared first, so that after a successful call no error of an earlier one can be read.
  tls_error = LastError{};
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Recorded before the failure check, so a call that is made to fail counts as well. Recording
  // and taking the failure happen under one lock, which keeps both consistent between threads.
  state.calls.push_back(Call{function, {Arg(args)...}});
  auto it = state.failures.find(function);
  if (it == state.failures.end() || it->second.empty()) return KERNEL_STATUS_SUCCESS;
  tls_error.have = true;
  tls_error.error = it->second.front();
  // A scripted failure serves one call. After two FailNext for the same function, the first two
  // calls fail in that order and the third succeeds.
  it->second.pop_front();
  return tls_error.error.status;
}

// Stores the error for the calling thread and returns its status, so callers can return the result
// directly. It must come after Begin, which would clear the error again.
KernelStatusCode Fail(const Error& error) {
  tls_error.have = true;
  tls_error.error = error;
  return error.status;
}

KernelStatusCode NullArgument(const char* function) {
  return Fail({KERNEL_STATUS_INVALID_ARGUMENT, std::string(function) + ": argument must not be null", "", 0});
}

// Creates the handle structs in this file and counts them. Brace initialisation fills the leading
// fields from the arguments and leaves the rest at their defaults. Each handle must be released
// through FreeHandle to keep the count right.
template <class T, class... CtorArgs>
T* NewHandle(CtorArgs&&... args) {
  std::lock_guard<std::mutex> lock(GetState().mutex);
  ++GetState().open_handles;
  return new T{std::forward<CtorArgs>(args)...};
}

template <class T>
void FreeHandle(T* handle) {
  // A null handle was not counted when made, so it must not lower the count either.
  if (handle == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(GetState().mutex);
    --GetState().open_handles;
  }
  delete handle;
}

// Returns a copy, so the caller works on it without the lock. A text without an entry yields a
// default Result: no columns, no batches and a row count of -1.
Result LookUpResult(const std::string& sql) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto it = state.results.find(sql);
  return it == state.results.end() ? Result{} : it->second;
}

// Tells a missing entry from one scripted as empty, which LookUpResult alone cannot do.
bool HasResult(const std::string& key) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.results.count(key) != 0;
}

// Builds one text column per name, in order; the stream's schema call and its batches both use it,
// so they agree.
std::shared_ptr<columnar::Schema> SchemaOf(const Result& result) {
  columnar::FieldVector fields;
  for (const std::string& name : result.columns) fields.push_back(columnar::field(name, columnar::utf8()));
  return columnar::schema(std::move(fields));
}

// Blocks like a statement that runs until a canceller of it cancels, or its time-out expires.
KernelStatusCode BlockUntilCancelled(kernel_statement_t* stmt, uint64_t timeout_ms) {
  // Held until the wait releases it, so a canceller sees either no execution yet or one that is
  // fully waiting, and nothing in between.
  std::unique_lock<std::mutex> lock(stmt->control->mutex);
  stmt->control->executing = true;
  // Forgets a cancel that ended an earlier execution of this statement; otherwise the new one
  // would end at once.
  stmt->control->cancelled = false;
  {
    // The state mutex is taken while the control's mutex is held. The canceller's Begin releases
    // the state mutex before the control is locked, so the two are not nested in the opposite
    // order there.
    std::lock_guard<std::mutex> state_lock(GetState().mutex);
    ++GetState().blocked_executions;
  }
  // By now executing is set, so a thread woken from WaitForBlockedExecution can cancel straight
  // away: it waits for the control's mutex, which the wait below gives up.
  GetState().cv.notify_all();
  const auto cancelled = [&] { return stmt->control->cancelled; };
  bool was_cancelled;
  // A time-out of 0 means none: only a cancel ends the wait.
  if (timeout_ms == 0) {
    stmt->control->cv.wait(lock, cancelled);
    was_cancelled = true;
  } else {
    // Returns the value of the condition when the wait ends, so a cancel that arrives just as the
    // time runs out still counts as a cancel.
    was_cancelled = stmt->control->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), cancelled);
  }
  // From here on a cancel finds nothing executing and reports that it sent nothing.
  stmt->control->executing = false;
  {
    std::lock_guard<std::mutex> state_lock(GetState().mutex);
    --GetState().blocked_executions;
  }
  if (was_cancelled) return Fail({KERNEL_STATUS_CANCELLED, "Statement was cancelled", "", 0});
  return Fail({KERNEL_STATUS_TIMEOUT, "Client query timeout expired", "HYT00", 0});
}

// Blocking is checked before the scripted error, so a result with both set blocks and does not
// report that error. On any failure *out is left as it was.
KernelStatusCode Execute(kernel_statement_t* stmt, uint64_t timeout_ms, kernel_executed_statement_t** out) {
  Result result = LookUpResult(stmt->sql);
  if (result.block_until_cancelled) return BlockUntilCancelled(stmt, timeout_ms);
  if (result.error) return Fail(*result.error);
  *out = NewHandle<kernel_executed_statement_t>(std::move(result));
  return KERNEL_STATUS_SUCCESS;
}

KernelStatusCode MakeStream(const Result& result, kernel_result_stream_t** out) {
  *out = NewHandle<kernel_result_stream_t>(result);
  return KERNEL_STATUS_SUCCESS;
}

// Turns the next scripted batch into a columnar batch. Both outputs are zeroed first, so at the
// end of the data and after a failure before the export they have no release callback.
KernelStatusCode NextBatch(kernel_result_stream_t* stream, ArrowArray* out_array, ArrowSchema* out_schema) {
  *out_array = ArrowArray{};
  *out_schema = ArrowSchema{};
  // The end of the stream is a success with an empty array. A scripted batch without rows is still
  // exported, so it can be told from the end.
  if (stream->next_batch >= stream->result.batches.size()) return KERNEL_STATUS_SUCCESS;
  // The position advances before the batch is built, so a failed export is not tried again by the
  // next call.
  const std::vector<Row>& rows = stream->result.batches[stream->next_batch++];
  const auto schema = SchemaOf(stream->result);
  columnar::ArrayVector columns;
  // The script is written in rows while the batch needs columns, so the rows are walked once for
  // every column. Each row must have at least as many values as there are columns, since the index
  // is not checked.
  for (size_t column = 0; column < stream->result.columns.size(); ++column) {
    columnar::StringBuilder builder;
    for (const Row& row : rows) {
      // An absent optional becomes a SQL null; an empty string stays an ordinary value.
      if (row[column]) {
        (void)builder.Append(*row[column]);
      } else {
        (void)builder.AppendNull();
      }
    }
    columns.push_back(*builder.Finish());
  }
  auto batch = columnar::RecordBatch::Make(schema, static_cast<int64_t>(rows.size()), std::move(columns));
  if (!batch.ok() || !columnar::ExportRecordBatch(**batch, out_array, out_schema).ok()) {
    return Fail({KERNEL_STATUS_INTERNAL, "fake kernel could not export a batch", "", 0});
  }
  return KERNEL_STATUS_SUCCESS;
}

}  // namespace

// Gives text such as "f(main, <null>, orders)", which tests compare instead of the single fields.
std::string Call::ToString() const {
  std::ostringstream text;
  text << function << "(";
  for (size_t i = 0; i < args.size(); ++i) text << (i == 0 ? "" : ", ") << args[i];
  text << ")";
  return text.str();
}

// Starts over for a new test. Handles must be released before this: one freed afterwards takes the
// count below zero, as it is no longer included.
void Reset() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.calls.clear();
  state.results.clear();
  state.failures.clear();
  state.open_handles = 0;
  state.blocked_executions = 0;
}

void ClearCalls() {
  std::lock_guard<std::mutex> lock(GetState().mutex);
  GetState().calls.clear();
}

// Replaces an existing entry as a whole. Handles made earlier keep the copy they took.
void SetResult(const std::string& sql, Result result) {
  std::lock_guard<std::mutex> lock(GetState().mutex);
  GetState().results[sql] = std::move(result);
}

// Adds to a queue, so several failures of one function can be lined up in advance.
void FailNext(const std::string& function, Error error) {
  std::lock_guard<std::mutex> lock(GetState().mutex);
  GetState().failures[function].push_back(std::move(error));
}

// Returns a copy taken under the lock, so a test can walk through it while other threads go on
// recording.
std::vector<Call> Calls() {
  std::lock_guard<std::mutex> lock(GetState().mutex);
  return GetState().calls;
}

std::vector<std::string> CallNames() {
  std::vector<std::string> names;
  for (const Call& call : Calls()) names.push_back(call.function);
  return names;
}

std::vector<Call> CallsOf(const std::string& function) {
  std::vector<Call> matching;
  // Loops over the temporary copy that Calls returned, so moving its elements out leaves the
  // recorded calls as they were.
  for (Call& call : Calls()) {
    if (call.function == function) matching.push_back(std::move(call));
  }
  return matching;
}

size_t CountCalls(const std::string& function) { return CallsOf(function).size(); }

// Counts the handles made since the last Reset and not yet freed. Streams, cancellers and configs
// count the same as sessions and statements.
int64_t OpenHandles() {
  std::lock_guard<std::mutex> lock(GetState().mutex);
  return GetState().open_handles;
}

// Checks a counter and does not just wait for a signal, so it also returns when the execution
// blocked before this call. It has no time-limit: without a blocking execution the test hangs
// here.
void WaitForBlockedExecution() {
  State& state = GetState();
  std::unique_lock<std::mutex> lock(state.mutex);
  state.cv.wait(lock, [&] { return state.blocked_executions > 0; });
}

}  // namespace fake_kernel

using fake_kernel::Begin;
using fake_kernel::FreeHandle;
using fake_kernel::NewHandle;

extern "C" {

// Does not go through Begin, which would clear the very error being asked for, so the call is not
// recorded either. The text pointers lead into the thread's stored error and hold only until the
// next kernel call on this thread that resets it, so callers must copy what they need.
bool kernel_get_last_error(kernel_last_error_t* out) {
  if (out == nullptr || !fake_kernel::tls_error.have) return false;
  const fake_kernel::Error& error = fake_kernel::tls_error.error;
  out->code = error.status;
  out->message = error.message.c_str();
  // An empty state is handed out as null, which is how a test scripts an error without a SQLSTATE.
  out->sql_state = error.sql_state.empty() ? nullptr : error.sql_state.c_str();
  out->vendor_code = error.vendor_code;
  out->http_status = 0;
  out->retryable = 0;
  out->query_id = nullptr;
  return true;
}

KernelStatusCode kernel_init_logging(const char* level, const char* path) {
  return Begin("kernel_init_logging", level, path);
}
// Only the level is recorded; the callback is dropped, so no log message ever arrives through it.
KernelStatusCode kernel_init_logging_callback(const char* level, kernel_log_callback_t, void*) {
  return Begin("kernel_init_logging_callback", level);
}

KernelStatusCode kernel_session_config_new(kernel_session_config_t** out) {
  // Success is zero, so the condition holds only for a failure. The same pattern opens most
  // functions below, and it leaves *out untouched when it returns early.
  if (KernelStatusCode status = Begin("kernel_session_config_new")) return status;
  *out = NewHandle<kernel_session_config_t>();
  return KERNEL_STATUS_SUCCESS;
}
// Has no status to return, so it records the call by hand: Begin would clear the thread's last
// error and could use up a scripted failure that nobody sees.
void kernel_session_config_free(kernel_session_config_t* config) {
  {
    std::lock_guard<std::mutex> lock(fake_kernel::GetState().mutex);
    fake_kernel::GetState().calls.push_back({"kernel_session_config_free", {}});
  }
  FreeHandle(config);
}

// Expands to the whole body of a setter. The name is turned into text, so it must repeat the
// function's own name exactly for CallsOf and FailNext to find it. The config pointer is left out
// of the recorded arguments.
#define QV_FAKE_SETTER(name, ...) \
  { return Begin(#name, __VA_ARGS__); }

KernelStatusCode kernel_session_config_set_warehouse(kernel_session_config_t*, const char* host, const char* id)
    QV_FAKE_SETTER(kernel_session_config_set_warehouse, host, id)
KernelStatusCode kernel_session_config_set_http_path(kernel_session_config_t*, const char* host, const char* path)
    QV_FAKE_SETTER(kernel_session_config_set_http_path, host, path)
KernelStatusCode kernel_session_config_set_auth_pat(kernel_session_config_t*, const char* token)
    QV_FAKE_SETTER(kernel_session_config_set_auth_pat, token)
KernelStatusCode kernel_session_config_set_auth_m2m(kernel_session_config_t*, const char* id, const char* secret)
    QV_FAKE_SETTER(kernel_session_config_set_auth_m2m, id, secret)
KernelStatusCode kernel_session_config_set_auth_m2m_jwt(kernel_session_config_t*, const char* id, const char* file,
                                                        const char* kid, const char* passphrase, const char* algorithm,
                                                        const char* scopes, const char* token_url)
    QV_FAKE_SETTER(kernel_session_config_set_auth_m2m_jwt, id, file, kid, passphrase, algorithm, scopes, token_url)
KernelStatusCode kernel_session_config_set_auth_u2m(kernel_session_config_t*, const char* id, uint16_t port,
                                                    const char* scopes)
    QV_FAKE_SETTER(kernel_session_config_set_auth_u2m, id, port, scopes)
KernelStatusCode kernel_session_config_set_auth_azure_sp(kernel_session_config_t*, const char* id, const char* secret,
                                                         const char* tenant, const char* workspace)
    QV_FAKE_SETTER(kernel_session_config_set_auth_azure_sp, id, secret, tenant, workspace)
KernelStatusCode kernel_session_config_set_identity_federation_client_id(kernel_session_config_t*, const char* id)
    QV_FAKE_SETTER(kernel_session_config_set_identity_federation_client_id, id)
KernelStatusCode kernel_session_config_set_oauth_scopes(kernel_session_config_t*, const char* scopes)
    QV_FAKE_SETTER(kernel_session_config_set_oauth_scopes, scopes)
KernelStatusCode kernel_session_config_set_oauth_token_endpoint(kernel_session_config_t*, const char* endpoint)
    QV_FAKE_SETTER(kernel_session_config_set_oauth_token_endpoint, endpoint)
KernelStatusCode kernel_session_config_set_u2m_token_cache_config(kernel_session_config_t*, bool enabled,
                                                                  const char* passphrase)
    QV_FAKE_SETTER(kernel_session_config_set_u2m_token_cache_config, enabled, passphrase)
KernelStatusCode kernel_session_config_set_client_conf(kernel_session_config_t*, const char* key, const char* value)
    QV_FAKE_SETTER(kernel_session_config_set_client_conf, key, value)
KernelStatusCode kernel_session_config_set_session_conf(kernel_session_config_t*, const char* key, const char* value)
    QV_FAKE_SETTER(kernel_session_config_set_session_conf, key, value)
KernelStatusCode kernel_session_config_set_custom_header(kernel_session_config_t*, const char* name, const char* value)
    QV_FAKE_SETTER(kernel_session_config_set_custom_header, name, value)
KernelStatusCode kernel_session_config_set_driver_system_configuration(
    kernel_session_config_t*, const char* driver_name, const char* driver_version, const char* runtime_name,
    const char* runtime_version, const char* runtime_vendor, const char* os_name, const char* os_version,
    const char* os_arch, const char* client_app_name, const char* locale_name, const char* char_set_encoding,
    const char* process_name)
    QV_FAKE_SETTER(kernel_session_config_set_driver_system_configuration, driver_name, driver_version, runtime_name,
                   runtime_version, runtime_vendor, os_name, os_version, os_arch, client_app_name, locale_name,
                   char_set_encoding, process_name)
KernelStatusCode kernel_session_config_set_proxy(kernel_session_config_t*, const char* url, const char* user,
                                                 const char* password, const char* bypass)
    QV_FAKE_SETTER(kernel_session_config_set_proxy, url, user, password, bypass)
KernelStatusCode kernel_session_config_set_tls_trusted_certs(kernel_session_config_t*, const uint8_t* pem, size_t len) {
  // The bytes come with a length and need not end in a zero, so they are copied by length; this
  // also keeps zero bytes inside them.
  return Begin("kernel_session_config_set_tls_trusted_certs",
               std::string(reinterpret_cast<const char*>(pem), len));
}
KernelStatusCode kernel_session_config_set_tls_client_certificate(kernel_session_config_t*, const uint8_t* cert,
                                                                  size_t cert_len, const uint8_t* key, size_t key_len) {
  // Certificate and key become two separate arguments, each copied by its own length.
  return Begin("kernel_session_config_set_tls_client_certificate",
               std::string(reinterpret_cast<const char*>(cert), cert_len),
               std::string(reinterpret_cast<const char*>(key), key_len));
}
KernelStatusCode kernel_session_config_set_tls_allow_self_signed(kernel_session_config_t*, bool value)
    QV_FAKE_SETTER(kernel_session_config_set_tls_allow_self_signed, value)
KernelStatusCode kernel_session_config_set_tls_skip_hostname_verification(kernel_session_config_t*, bool value)
    QV_FAKE_SETTER(kernel_session_config_set_tls_skip_hostname_verification, value)
KernelStatusCode kernel_session_config_set_request_timeout(kernel_session_config_t*, uint64_t ms)
    QV_FAKE_SETTER(kernel_session_config_set_request_timeout, ms)
KernelStatusCode kernel_session_config_set_open_timeout(kernel_session_config_t*, uint64_t ms)
    QV_FAKE_SETTER(kernel_session_config_set_open_timeout, ms)
KernelStatusCode kernel_session_config_set_retry_config(kernel_session_config_t*, uint64_t min_wait, uint64_t max_wait,
                                                        uint32_t retries, uint64_t overall)
    QV_FAKE_SETTER(kernel_session_config_set_retry_config, min_wait, max_wait, retries, overall)
KernelStatusCode kernel_session_config_set_max_connections(kernel_session_config_t*, uint64_t n)
    QV_FAKE_SETTER(kernel_session_config_set_max_connections, n)
KernelStatusCode kernel_session_config_set_sea_response_compression_enabled(kernel_session_config_t*, bool value)
    QV_FAKE_SETTER(kernel_session_config_set_sea_response_compression_enabled, value)
KernelStatusCode kernel_session_config_set_ignore_transactions(kernel_session_config_t*, bool value)
    QV_FAKE_SETTER(kernel_session_config_set_ignore_transactions, value)
KernelStatusCode kernel_session_config_set_enable_geospatial_support(kernel_session_config_t*, bool value)
    QV_FAKE_SETTER(kernel_session_config_set_enable_geospatial_support, value)
KernelStatusCode kernel_session_config_set_telemetry_config(kernel_session_config_t*, bool enabled, uint64_t batch,
                                                            uint64_t flush, uint32_t retries, uint64_t delay,
                                                            uint64_t close_flush)
    QV_FAKE_SETTER(kernel_session_config_set_telemetry_config, enabled, batch, flush, retries, delay, close_flush)
KernelStatusCode kernel_session_config_set_telemetry_config_v2(kernel_session_config_t*,
                                                               const kernel_telemetry_config_t*) {
  // Recorded without arguments, so a test can see that the call was made but not what the struct
  // contained.
  return Begin("kernel_session_config_set_telemetry_config_v2");
}
KernelStatusCode kernel_session_config_set_telemetry_circuit_breaker_config(kernel_session_config_t*, bool enabled,
                                                                            uint32_t threshold, uint64_t timeout)
    QV_FAKE_SETTER(kernel_session_config_set_telemetry_circuit_breaker_config, enabled, threshold, timeout)

KernelStatusCode kernel_session_open(kernel_session_config_t* config, kernel_session_t** out) {
  const KernelStatusCode status = Begin("kernel_session_open");
  // Freed before the status is looked at, so a caller whose open failed must not free the config
  // itself.
  FreeHandle(config);  // taken over on every path
  if (status != KERNEL_STATUS_SUCCESS) return status;
  *out = NewHandle<kernel_session_t>();
  return KERNEL_STATUS_SUCCESS;
}
// A scripted failure is returned, but the handle is freed all the same, so a failing close leaves
// no open handle. The other close and free functions work this way too.
KernelStatusCode kernel_session_close(kernel_session_t* session) {
  const KernelStatusCode status = Begin("kernel_session_close");
  FreeHandle(session);
  return status;
}
KernelStatusCode kernel_session_commit(kernel_session_t*) { return Begin("kernel_session_commit"); }
KernelStatusCode kernel_session_rollback(kernel_session_t*) { return Begin("kernel_session_rollback"); }
KernelStatusCode kernel_session_set_autocommit(kernel_session_t* session, bool enabled) {
  // A scripted failure returns before the flag changes, so the getter goes on answering the old
  // mode.
  if (KernelStatusCode status = Begin("kernel_session_set_autocommit", enabled)) return status;
  session->autocommit = enabled;
  return KERNEL_STATUS_SUCCESS;
}
KernelStatusCode kernel_session_get_autocommit(kernel_session_t* session, bool* out) {
  if (KernelStatusCode status = Begin("kernel_session_get_autocommit")) return status;
  *out = session->autocommit;
  return KERNEL_STATUS_SUCCESS;
}
KernelStatusCode kernel_session_is_open(kernel_session_t* session, bool* out) {
  if (KernelStatusCode status = Begin("kernel_session_is_open")) return status;
  *out = session->open;
  return KERNEL_STATUS_SUCCESS;
}
KernelStatusCode kernel_session_test(kernel_session_t*, uint64_t timeout) {
  return Begin("kernel_session_test", timeout);
}
KernelStatusCode kernel_session_new_statement(kernel_session_t* session, kernel_statement_t** out) {
  if (KernelStatusCode status = Begin("kernel_session_new_statement")) return status;
  // Checked after Begin, so the call is recorded and the error it sets is not cleared again.
  if (session == nullptr || out == nullptr) return fake_kernel::NullArgument("kernel_session_new_statement");
  *out = NewHandle<kernel_statement_t>();
  return KERNEL_STATUS_SUCCESS;
}

// Only stores the text. The result is looked up at execution, so a test may script it after the
// statement was prepared.
KernelStatusCode kernel_statement_set_sql(kernel_statement_t* stmt, const char* sql) {
  if (KernelStatusCode status = Begin("kernel_statement_set_sql", sql)) return status;
  stmt->sql = sql;
  return KERNEL_STATUS_SUCCESS;
}
KernelStatusCode kernel_statement_set_query_tags(kernel_statement_t*, const char* tags) {
  return Begin("kernel_statement_set_query_tags", tags);
}
// The bind functions record their arguments and store nothing. Results depend on the SQL text
// alone, so tests check parameters through the recorded calls.
KernelStatusCode kernel_statement_bind_null(kernel_statement_t*, uint64_t ordinal) {
  return Begin("kernel_statement_bind_null", ordinal);
}
KernelStatusCode kernel_statement_bind_bool(kernel_statement_t*, uint64_t ordinal, bool value) {
  return Begin("kernel_statement_bind_bool", ordinal, value);
}
KernelStatusCode kernel_statement_bind_int64(kernel_statement_t*, uint64_t ordinal, int64_t value) {
  return Begin("kernel_statement_bind_int64", ordinal, value);
}
// The value passes through std::to_string, so 0.5 is recorded as "0.500000"; expected arguments
// must be written that way.
KernelStatusCode kernel_statement_bind_double(kernel_statement_t*, uint64_t ordinal, double value) {
  return Begin("kernel_statement_bind_double", ordinal, value);
}
KernelStatusCode kernel_statement_bind_string(kernel_statement_t*, uint64_t ordinal, const char* value) {
  return Begin("kernel_statement_bind_string", ordinal, value);
}
KernelStatusCode kernel_statement_bind_parameter(kernel_statement_t*, const char* name, const char* type,
                                                 const char* value) {
  return Begin("kernel_statement_bind_parameter", name, type, value);
}
KernelStatusCode kernel_statement_execute(kernel_statement_t* stmt, kernel_executed_statement_t** out) {
  if (KernelStatusCode status = Begin("kernel_statement_execute", stmt->sql)) return status;
  // The 0 means no time-out, so a blocking result waits here until a cancel arrives.
  return fake_kernel::Execute(stmt, 0, out);
}
KernelStatusCode kernel_statement_execute_with_timeout_ms(kernel_statement_t* stmt, uint64_t timeout_ms,
                                                          kernel_executed_statement_t** out) {
  // The SQL text is recorded before the time-out, so a test can check both from one call.
  if (KernelStatusCode status = Begin("kernel_statement_execute_with_timeout_ms", stmt->sql, timeout_ms)) return status;
  return fake_kernel::Execute(stmt, timeout_ms, out);
}
KernelStatusCode kernel_statement_submit(kernel_statement_t* stmt, kernel_executed_async_statement_t** out) {
  // Forwards without recording itself. Counts and scripted failures for a submission must
  // therefore use the name of the function with the time-out.
  return kernel_statement_submit_with_timeout_ms(stmt, 0, out);
}
KernelStatusCode kernel_statement_submit_with_timeout_ms(kernel_statement_t* stmt, uint64_t timeout_ms,
                                                         kernel_executed_async_statement_t** out) {
  // A scripted error of the result is not reported here but by the status calls, so a submission
  // succeeds and fails only when it is polled.
  if (KernelStatusCode status = Begin("kernel_statement_submit_with_timeout_ms", stmt->sql, timeout_ms)) return status;
  // A blocking result holds the submission itself, as a server slow to answer it does.
  if (fake_kernel::LookUpResult(stmt->sql).block_until_cancelled) return fake_kernel::BlockUntilCancelled(stmt, timeout_ms);
  *out = NewHandle<kernel_executed_async_statement_t>(fake_kernel::LookUpResult(stmt->sql));
  return KERNEL_STATUS_SUCCESS;
}
// The canceller shares the statement's control block and keeps no pointer to the statement, so the
// two may be freed in either order.
KernelStatusCode kernel_statement_canceller_new(kernel_statement_t* stmt, kernel_statement_canceller_t** out) {
  if (KernelStatusCode status = Begin("kernel_statement_canceller_new")) return status;
  *out = NewHandle<kernel_statement_canceller_t>(stmt->control);
  return KERNEL_STATUS_SUCCESS;
}
KernelStatusCode kernel_statement_canceller_cancel(kernel_statement_canceller_t* canceller, bool* out_sent) {
  // Set before anything can fail, so a caller does not read a stale value after an early return.
  // The pointer may be null when the caller does not need the answer.
  if (out_sent != nullptr) *out_sent = false;
  if (KernelStatusCode status = Begin("kernel_statement_canceller_cancel")) return status;
  bool sent = false;
  {
    std::lock_guard<std::mutex> lock(canceller->control->mutex);
    // Only a blocked execution or submission sets executing. A cancel at any other time succeeds
    // with sent = false and leaves no mark that could stop a later execution.
    sent = canceller->control->executing;
    if (sent) canceller->control->cancelled = true;
  }
  // Notified after the mutex is released, so the woken execution can take it at once. With nothing
  // waiting this has no effect.
  canceller->control->cv.notify_all();
  if (out_sent != nullptr) *out_sent = sent;
  return KERNEL_STATUS_SUCCESS;
}
KernelStatusCode kernel_statement_canceller_free(kernel_statement_canceller_t* canceller) {
  const KernelStatusCode status = Begin("kernel_statement_canceller_free");
  FreeHandle(canceller);
  return status;
}
// Cancellers of this statement keep its control block alive, so using one afterwards touches no
// freed memory.
KernelStatusCode kernel_statement_close(kernel_statement_t* stmt) {
  const KernelStatusCode status = Begin("kernel_statement_close");
  FreeHandle(stmt);
  return status;
}

KernelStatusCode kernel_executed_statement_get_result_stream(kernel_executed_statement_t* exec,
                                                             kernel_result_stream_t** out) {
  if (KernelStatusCode status = Begin("kernel_executed_statement_get_result_stream")) return status;
  // Each call makes a new stream with its own copy that starts at the first batch, so the
  // execution may be closed while the stream is still read.
  return fake_kernel::MakeStream(exec->result, out);
}
// There is no status to return, so a scripted failure for this name only sets the last error and
// the count is returned regardless. It is -1 unless the script sets it.
int64_t kernel_executed_statement_num_modified_rows(kernel_executed_statement_t* exec) {
  Begin("kernel_executed_statement_num_modified_rows");
  return exec->result.modified_rows;
}
const char* kernel_executed_statement_query_id(kernel_executed_statement_t*) {
  Begin("kernel_executed_statement_query_id");
  // Points to a literal, so the caller has nothing to free and the text stays valid after the
  // execution is closed.
  return "fake-query";
}
KernelStatusCode kernel_executed_statement_close(kernel_executed_statement_t* exec) {
  const KernelStatusCode status = Begin("kernel_executed_statement_close");
  FreeHandle(exec);
  return status;
}

KernelStatusCode kernel_executed_async_statement_status(kernel_executed_async_statement_t* exec, uint32_t* out) {
  if (KernelStatusCode status = Begin("kernel_executed_async_statement_status")) return status;
  // Comes first, so a cancel wins over Running answers still outstanding and over a scripted
  // error. The status is stored in *out as well as being reported as a failure.
  if (exec->cancelled->load()) {
    *out = KERNEL_STATEMENT_STATUS_CANCELED;
    return fake_kernel::Fail({KERNEL_STATUS_CANCELLED, "Statement was cancelled", "", 0});
  }
  // The counter is compared and then raised. With running_polls = 2, the calls that see 0 and 1
  // answer Running and the one that sees 2 goes on to the final state, as do all later calls.
  if (exec->polls++ < exec->result.running_polls) {
    *out = KERNEL_STATEMENT_STATUS_RUNNING;
    return KERNEL_STATUS_SUCCESS;
  }
  // The error stays with the execution, so each further status call reports it again.
  if (exec->result.error) {
    *out = KERNEL_STATEMENT_STATUS_FAILED;
    return fake_kernel::Fail(*exec->result.error);
  }
  *out = KERNEL_STATEMENT_STATUS_SUCCEEDED;
  return KERNEL_STATUS_SUCCESS;
}
// Does not look at the execution's state: a stream is handed out even while the status would still
// be Running, so the order of calls is up to the driver.
KernelStatusCode kernel_executed_async_statement_get_result_stream(kernel_executed_async_statement_t* exec,
                                                                   kernel_result_stream_t** out) {
  if (KernelStatusCode status = Begin("kernel_executed_async_statement_get_result_stream")) return status;
  return fake_kernel::MakeStream(exec->result, out);
}
int64_t kernel_executed_async_statement_num_modified_rows(kernel_executed_async_statement_t* exec) {
  Begin("kernel_executed_async_statement_num_modified_rows");
  return exec->result.modified_rows;
}
const char* kernel_executed_async_statement_query_id(kernel_executed_async_statement_t*) {
  Begin("kernel_executed_async_statement_query_id");
  return "fake-query";
}
KernelStatusCode kernel_executed_async_statement_canceller_new(kernel_executed_async_statement_t* exec,
                                                               kernel_executed_async_statement_canceller_t** out) {
  // Takes a share of the execution's flag, so the canceller belongs to this one execution, unlike
  // a statement canceller, and may outlive it.
  if (KernelStatusCode status = Begin("kernel_executed_async_statement_canceller_new")) return status;
  *out = NewHandle<kernel_executed_async_statement_canceller_t>(exec->cancelled);
  return KERNEL_STATUS_SUCCESS;
}
KernelStatusCode kernel_executed_async_statement_canceller_cancel(
    kernel_executed_async_statement_canceller_t* canceller) {
  if (KernelStatusCode status = Begin("kernel_executed_async_statement_canceller_cancel")) return status;
  // Wakes nobody: the execution shows the cancel at its next status call. The flag is not cleared
  // again, so every later status call reports it too.
  canceller->cancelled->store(true);
  return KERNEL_STATUS_SUCCESS;
}
KernelStatusCode kernel_executed_async_statement_canceller_free(
    kernel_executed_async_statement_canceller_t* canceller) {
  const KernelStatusCode status = Begin("kernel_executed_async_statement_canceller_free");
  FreeHandle(canceller);
  return status;
}
// Does not touch the cancellers; they hold the flag themselves, and a cancel sent afterwards just
// sets a flag that nothing reads.
KernelStatusCode kernel_executed_async_statement_close(kernel_executed_async_statement_t* exec) {
  const KernelStatusCode status = Begin("kernel_executed_async_statement_close");
  FreeHandle(exec);
  return status;
}

// Can be called before, between and after fetches, since it leaves the position in the stream
// alone.
KernelStatusCode kernel_result_stream_get_schema(kernel_result_stream_t* stream, ArrowSchema* out) {
  if (KernelStatusCode status = Begin("kernel_result_stream_get_schema")) return status;
  if (!columnar::ExportSchema(*fake_kernel::SchemaOf(stream->result), out).ok()) {
    return fake_kernel::Fail({KERNEL_STATUS_INTERNAL, "fake kernel could not export a schema", "", 0});
  }
  return KERNEL_STATUS_SUCCESS;
}
KernelStatusCode kernel_result_stream_next_batch(kernel_result_stream_t* stream, ArrowArray* out_array,
                                                 ArrowSchema* out_schema) {
  if (KernelStatusCode status = Begin("kernel_result_stream_next_batch")) return status;
  return fake_kernel::NextBatch(stream, out_array, out_schema);
}
// A batch is always ready in the fake, so the waiting path is not played through. Ready stays
// false only when a scripted failure returns early.
KernelStatusCode kernel_result_stream_try_next_batch(kernel_result_stream_t* stream, bool* out_ready,
                                                     ArrowArray* out_array, ArrowSchema* out_schema) {
  *out_ready = false;
  if (KernelStatusCode status = Begin("kernel_result_stream_try_next_batch")) return status;
  *out_ready = true;
  return fake_kernel::NextBatch(stream, out_array, out_schema);
}
// The canceller has no link to the stream, so cancelling it does not stop the fetches; the call
// list is where a test sees it.
KernelStatusCode kernel_result_stream_canceller_new(kernel_result_stream_t*, kernel_result_stream_canceller_t** out) {
  if (KernelStatusCode status = Begin("kernel_result_stream_canceller_new")) return status;
  *out = NewHandle<kernel_result_stream_canceller_t>();
  return KERNEL_STATUS_SUCCESS;
}
KernelStatusCode kernel_result_stream_canceller_cancel(kernel_result_stream_canceller_t* canceller) {
  if (KernelStatusCode status = Begin("kernel_result_stream_canceller_cancel")) return status;
  // The null check follows Begin, so the attempt is recorded and the error it sets can be read
  // afterwards.
  if (canceller == nullptr) return fake_kernel::NullArgument("kernel_result_stream_canceller_cancel");
  ++canceller->cancels;
  return KERNEL_STATUS_SUCCESS;
}
KernelStatusCode kernel_result_stream_canceller_free(kernel_result_stream_canceller_t* canceller) {
  const KernelStatusCode status = Begin("kernel_result_stream_canceller_free");
  FreeHandle(canceller);
  return status;
}
// Frees the stream and its copy of the result only; the execution it came from has its own close.
KernelStatusCode kernel_result_stream_close(kernel_result_stream_t* stream) {
  const KernelStatusCode status = Begin("kernel_result_stream_close");
  FreeHandle(stream);
  return status;
}

// Catalog calls record their text arguments and answer the result scripted under the function's
// name (SetResult("kernel_metadata_list_tables", ...)); an unscripted one fails.
#define QV_FAKE_METADATA(name, ...)                                                                \
  {                                                                                                \
    if (KernelStatusCode status = Begin(#name __VA_OPT__(, ) __VA_ARGS__)) return status;          \
    if (!fake_kernel::HasResult(#name)) {                                                          \
      return fake_kernel::Fail({KERNEL_STATUS_INTERNAL, #name " is not scripted", "", 0});         \
    }                                                                                              \
    return fake_kernel::MakeStream(fake_kernel::LookUpResult(#name), out);                         \
  }

// The session is ignored and left out of the record. The macro refers to the output parameter by
// name, so each of these signatures must call it out. Calls without text arguments work because
// __VA_OPT__ drops the comma when there are none.
KernelStatusCode kernel_metadata_list_catalogs(kernel_session_t*, kernel_result_stream_t** out)
    QV_FAKE_METADATA(kernel_metadata_list_catalogs)
KernelStatusCode kernel_metadata_list_schemas(kernel_session_t*, const char* catalog, const char* schema,
                                              kernel_result_stream_t** out)
    QV_FAKE_METADATA(kernel_metadata_list_schemas, catalog, schema)
KernelStatusCode kernel_metadata_list_tables(kernel_session_t*, const char* catalog, const char* schema,
                                             const char* table, const char* types, kernel_result_stream_t** out)
    QV_FAKE_METADATA(kernel_metadata_list_tables, catalog, schema, table, types)
KernelStatusCode kernel_metadata_list_columns(kernel_session_t*, const char* catalog, const char* schema,
                                              const char* table, const char* column, kernel_result_stream_t** out)
    QV_FAKE_METADATA(kernel_metadata_list_columns, catalog, schema, table, column)
KernelStatusCode kernel_metadata_list_table_types(kernel_session_t*, kernel_result_stream_t** out)
    QV_FAKE_METADATA(kernel_metadata_list_table_types)
KernelStatusCode kernel_metadata_primary_keys(kernel_session_t*, const char* catalog, const char* schema,
                                              const char* table, kernel_result_stream_t** out)
    QV_FAKE_METADATA(kernel_metadata_primary_keys, catalog, schema, table)
KernelStatusCode kernel_metadata_foreign_keys(kernel_session_t*, const char* pk_catalog, const char* pk_schema,
                                              const char* pk_table, const char* fk_catalog, const char* fk_schema,
                                              const char* fk_table, kernel_result_stream_t** out)
    QV_FAKE_METADATA(kernel_metadata_foreign_keys, pk_catalog, pk_schema, pk_table, fk_catalog, fk_schema, fk_table)
KernelStatusCode kernel_metadata_functions(kernel_session_t*, const char* catalog, const char* schema,
                                           const char* function, kernel_result_stream_t** out)
    QV_FAKE_METADATA(kernel_metadata_functions, catalog, schema, function)
KernelStatusCode kernel_metadata_procedures(kernel_session_t*, const char* catalog, const char* schema,
                                            const char* procedure, kernel_result_stream_t** out)
    QV_FAKE_METADATA(kernel_metadata_procedures, catalog, schema, procedure)
KernelStatusCode kernel_metadata_procedure_columns(kernel_session_t*, const char* catalog, const char* schema,
                                                   const char* procedure, const char* column,
                                                   kernel_result_stream_t** out)
    QV_FAKE_METADATA(kernel_metadata_procedure_columns, catalog, schema, procedure, column)

}  // extern "C"
