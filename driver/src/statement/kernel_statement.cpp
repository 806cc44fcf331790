/*
 * Runs SQL for one ODBC statement on a kernel statement that is created on first use and reused.
 * Each execution first clears what the previous one left, then sets text and parameters, runs the
 * blocking call under a published canceller, and turns the result stream into a result set or just
 * a row count. Cancel may come from another thread, so the shared pointers to the result set, the
 * async operation and the cancellers are read and swapped under mutex_. The slow work on them,
 * closing or retiring, is done after the lock is released.
 */
#include "statement/kernel_statement.h"

#include <exception>
#include <utility>

#include <boost/variant/get.hpp>

#include "columnar/c/bridge.h"
#include "kernel/kernel_arrow_stream.h"
#include "kernel/kernel_status.h"
#include "parameters/parameter_conversion.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/nul_free_text.h"
#include "sql/sql_text.h"
#include "statement/execution_canceller.h"
#include "statement/result_set_factory.h"
#include "util/log_internal.h"

namespace quorvantel::odbc {
namespace {

// A query time-out is kept in whole seconds; in milliseconds it must still fit 64 bits.
constexpr uint64_t kMaxQueryTimeoutSeconds = 9223372036ULL;

// In the Arrow C interface a null release marks a struct that is empty or already released, so
// calling this on one does nothing.
void ReleaseStream(ArrowArrayStream& stream) {
  if (stream.release != nullptr) stream.release(&stream);
}

}  // namespace

// The session is borrowed: this class never frees it, and Disconnect only forgets the pointer.
KernelStatement::KernelStatement(kernel_session_t* session, const TypeReportingOptions& options,
                                 std::function<std::string()> current_catalog)
    : session_(session),
      type_options_(options),
      current_catalog_provider_(std::move(current_catalog)),
      diagnostics_("Quorvantel", "Quorvantel ODBC Driver", core::V_3) {}

KernelStatement::~KernelStatement() { ReleaseStatement(); }

// The order matters. The result set closes before the executed statement it reads from, and that
// closes before the canceller is retired, because Retire waits for a cancel still being sent and
// the statement's close is what bounds that wait. The kernel statement goes last. Repeating the
// call is harmless, as the destructor does after Disconnect.
void KernelStatement::ReleaseStatement() {
  ClearResultSet();
  DetachAsyncOperation();
  CloseExecutedStatement();
  RetireStreamingCanceller();
  kernel_statement_.reset();
}

void KernelStatement::Disconnect() {
  // The server statement closes before the session it belongs to: the connection closes the
  // session right after, and the session is gone once it has.
  ReleaseStatement();
  session_ = nullptr;
}

void KernelStatement::EnsureConnected() const {
  if (session_ == nullptr) {
    throw core::DriverException::ConnectionNotOpen("Statement is not associated with an open connection");
  }
}

void KernelStatement::EnsureStatement() {
  // One kernel statement serves all executions until ReleaseStatement drops it; a connection is
  // only needed to create it.
  if (kernel_statement_ != nullptr) return;
  EnsureConnected();
  CheckKernel(kernel_session_new_statement(session_, OutHandle(kernel_statement_)), "kernel_session_new_statement");
}

// Gives the catalog that stands in for a null one. Without a provider, or when it answers with an
// empty name, there is no value and callers pass null to the kernel.
std::optional<std::string> KernelStatement::ResolveNullCatalogScope() const {
  if (!current_catalog_provider_) return std::nullopt;
  std::string catalog = current_catalog_provider_();
  if (catalog.empty()) return std::nullopt;
  return catalog;
}

void KernelStatement::ClearResultSet() {
  std::shared_ptr<core::ResultSet> result_set;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping under the lock leaves this thread as the one that closes; a Cancel that already
    // copied the pointer keeps the object alive.
    result_set.swap(result_set_);
  }
  if (result_set) result_set->Close();
}

void KernelStatement::CloseCursor() {
  ClearResultSet();
  // The canceller stays until the next execution retires it: a cancel being sent may still be under
  // way, and the server statement's close, which bounds it, begins only then.
  std::shared_ptr<ExecutionCanceller> canceller;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    canceller = streaming_canceller_;
  }
  if (canceller != nullptr) canceller->StopSending();
}

void KernelStatement::CloseExecutedStatement() { executed_statement_.reset(); }

void KernelStatement::RetireStreamingCanceller() {
  std::shared_ptr<ExecutionCanceller> canceller;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Retire may wait for a request on the network, so it runs after the lock is released;
    // otherwise it would hold up Cancel and GetResultSet.
    canceller.swap(streaming_canceller_);
  }
  if (canceller != nullptr) canceller->Retire();
}

void KernelStatement::DetachAsyncOperation() {
  std::shared_ptr<AsyncOperation> operation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    operation.swap(async_operation_);
    async_active_ = false;
  }
  if (operation) operation->Close();
}

bool KernelStatement::SetAttribute(StatementAttributeId id, const StatementAttributeValue& value) {
  // Throws boost::bad_get if the variant holds anything but a uint64_t, before any attribute
  // changes.
  const uint64_t number = boost::get<uint64_t>(value);
  switch (id) {
    case MAX_LENGTH:
      max_length_ = number;
      return true;
    case METADATA_ID:
      metadata_id_ = number;
      return true;
    case NOSCAN:
      noscan_ = number;
      return true;
    case QUERY_TIMEOUT:
      // A larger value is stored as the limit and answered with false. An id outside the switch
      // also gives false, but stores nothing.
      if (number > kMaxQueryTimeoutSeconds) {
        query_timeout_seconds_ = kMaxQueryTimeoutSeconds;
        return false;
      }
      query_timeout_seconds_ = number;
      return true;
    case ASYNC_ENABLE:
      async_enable_ = number;
      return true;
  }
  return false;
}

std::optional<core::Statement::StatementAttributeValue> KernelStatement::GetAttribute(StatementAttributeId id) {
  switch (id) {
    case MAX_LENGTH:
      return StatementAttributeValue(max_length_);
    case METADATA_ID:
      return StatementAttributeValue(metadata_id_);
    case NOSCAN:
      return StatementAttributeValue(noscan_);
    case QUERY_TIMEOUT:
      return StatementAttributeValue(query_timeout_seconds_);
    case ASYNC_ENABLE:
      return StatementAttributeValue(async_enable_);
  }
  return std::nullopt;
}

std::optional<std::shared_ptr<core::ResultSetMetadata>> KernelStatement::Prepare(const std::string& sql) {
  // This check and EnsureStatement can throw, so they come before any member changes: a failed
  // Prepare leaves the earlier prepared query intact.
  core::RequireNoNul(sql, "The SQL text");
  EnsureStatement();
  prepared_sql_ = sql;
  has_prepared_sql_ = true;
  // Descriptions belong to the previous text and would be wrong for the new one.
  describe_attempted_ = false;
  prepared_metadata_.reset();
  parameters_described_ = false;
  parameter_descriptions_.clear();
  parameter_count_ = CountParameterMarkers(sql);
  // Nothing is asked of the server here, so there is no result metadata to return yet.
  return std::nullopt;
}

void KernelStatement::BindParameters(const std::vector<BoundParameter>& parameters) {
  // The caller may pass the member itself, and then there is nothing to copy. The values stay
  // bound for later executions until replaced.
  if (&parameters != &bound_parameters_) bound_parameters_ = parameters;
}

// Leaves prepared_sql_ alone, so a prepared query can still be executed after a direct one.
bool KernelStatement::Execute(const std::string& sql) {
  LogDriver(DEBUG, "Execute: forwarding query to kernel");
  EnsureStatement();
  return ExecuteKernel(sql);
}

bool KernelStatement::ExecutePrepared() {
  if (!has_prepared_sql_) throw core::DriverException::FunctionSequence("No prepared query");
  EnsureStatement();
  return ExecuteKernel(prepared_sql_);
}

// Returns true when a result set is waiting and false when there is only an update count. The
// canceller of the last result is retired before the kernel statement is configured again, since
// it would otherwise reach the new execution.
bool KernelStatement::ExecuteKernel(const std::string& sql) {
  ClearResultSet();
  CloseExecutedStatement();
  DetachAsyncOperation();
  RetireStreamingCanceller();
  ConfigureExecution(sql);
  ExecuteWithTimeout(kernel_statement_.get(), executed_statement_);
  // Has to be read before TakeResult, which uses the count to decide whether the result is kept.
  update_count_ = kernel_executed_statement_num_modified_rows(executed_statement_.get());
  KernelResultStreamPtr stream;
  CheckKernel(kernel_executed_statement_get_result_stream(executed_statement_.get(), OutHandle(stream)),
              "kernel_executed_statement_get_result_stream");
  return TakeResult(std::move(stream), sql);
}

void KernelStatement::ConfigureExecution(const std::string& sql) {
  const std::string text = TranslateCallEscape(sql);
  CheckKernel(kernel_statement_set_sql(kernel_statement_.get(), text.c_str()), "kernel_statement_set_sql");
  // Parameters are bound again on each execution, in order. A conversion error at index 0 is
  // reported as "Parameter 1: ..." with its SQLSTATE kept, and an absent value is bound as a null
  // pointer, not as empty text.
  for (size_t index = 0; index < bound_parameters_.size(); ++index) {
    ConvertedParameter converted;
    try {
      converted = ConvertBoundParameter(bound_parameters_[index]);
    } catch (const core::DriverException& e) {
      throw core::DriverException("Parameter " + std::to_string(index + 1) + ": " + e.GetMessageText(),
                                  e.GetSqlState());
    }
    // A null name binds by position: the kernel numbers the parameters in call order.
    CheckKernel(kernel_statement_bind_parameter(kernel_statement_.get(), nullptr, converted.type_name.c_str(),
                                                converted.value ? converted.value->c_str() : nullptr),
                "kernel_statement_bind_parameter");
  }
}

void KernelStatement::ExecuteWithTimeout(kernel_statement_t* statement, KernelExecutedStatementPtr& out) {
  RunCancellable(statement, "kernel_statement_execute_with_timeout_ms", [&] {
    return kernel_statement_execute_with_timeout_ms(statement, QueryTimeoutMs(), OutHandle(out));
  });
}

// Makes the blocking call reachable by Cancel on another thread: the canceller is published just
// before the call and withdrawn right after it. If it cannot be created, this throws and the call
// is never made.
void KernelStatement::RunCancellable(kernel_statement_t* statement, const char* context,
                                     const std::function<KernelStatusCode()>& call) {
  KernelStatementCancellerPtr handle;
  CheckKernel(kernel_statement_canceller_new(statement, OutHandle(handle)), "kernel_statement_canceller_new");
  const auto canceller = std::make_shared<ExecutionCanceller>(std::move(handle));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    published_canceller_ = canceller;
  }
  const KernelStatusCode status = call();
  // The error is held back and not thrown at once, so that the canceller is withdrawn and retired
  // on failure too.
  std::exception_ptr failure;
  if (status != KERNEL_STATUS_SUCCESS) {
    try {
      CheckKernel(status, context);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    published_canceller_.reset();
  }
  // A cancel task that already holds the canceller finishes sending first; a later one sends nothing.
  canceller->Retire();
  if (failure) std::rethrow_exception(failure);
}

// Hands back the previous result set so that the caller can close it outside the lock.
std::shared_ptr<core::ResultSet> KernelStatement::SetResultSet(std::shared_ptr<core::ResultSet> result_set) {
  std::lock_guard<std::mutex> lock(mutex_);
  result_set_.swap(result_set);
  return result_set;
}

std::shared_ptr<core::ResultSet> KernelStatement::GetResultSet() {
  std::lock_guard<std::mutex> lock(mutex_);
  return result_set_;
}

// Takes over the stream and returns whether a result set was kept; on the paths that keep none,
// the stream is released here.
bool KernelStatement::TakeResult(KernelResultStreamPtr kernel_stream, const std::string& sql) {
  ArrowArrayStream stream{};
  MakeKernelArrowArrayStream(std::move(kernel_stream), &stream);

  // The column count decides whether a result set is kept at all, so a statement without result
  // columns never needs one.
  ArrowSchema c_schema{};
  if (stream.get_schema(&stream, &c_schema) != 0) {
    // The text belongs to the stream, so it is copied into message before the stream is released.
    const char* detail = stream.get_last_error(&stream);
    std::string message = "Failed to get schema from ArrowArrayStream";
    if (detail != nullptr) message += std::string(": ") + detail;
    ReleaseStream(stream);
    throw core::DriverException::General(std::move(message));
  }
  auto schema = columnar::ImportSchema(&c_schema);
  // A schema that the import took over has a null release, so this frees only one left behind.
  if (c_schema.release != nullptr) c_schema.release(&c_schema);
  if (!schema.ok()) {
    ReleaseStream(stream);
    throw core::DriverException::General("Failed to import schema: " + schema.status().ToString());
  }
  // Some DML answers with columns of its own. With 3 modified rows such a statement returns false
  // and is reported by update_count_; with a count of -1 its columns are kept as a result set.
  if ((*schema)->num_fields() == 0 || (update_count_ >= 0 && describable::IsDmlStatement(sql))) {
    ReleaseStream(stream);
    return false;
  }

  // The result set owns the stream from here on, also when it fails.
  const ArrowArrayStream handed_over = stream;
  stream = ArrowArrayStream{};
  std::shared_ptr<core::ResultSet> result_set = MakeKernelResultSet(handed_over, type_options_, &diagnostics_);
  if (auto previous = SetResultSet(std::move(result_set))) previous->Close();

  // Without a canceller the server releases the streaming statement at close instead of on cancel.
  KernelStatementCancellerPtr handle;
  std::shared_ptr<ExecutionCanceller> canceller;
  // Failure is tolerated: streaming_canceller_ is then null, and Cancel has no server request to
  // send for this result.
  if (kernel_statement_canceller_new(kernel_statement_.get(), OutHandle(handle)) == KERNEL_STATUS_SUCCESS) {
    canceller = std::make_shared<ExecutionCanceller>(std::move(handle));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    streaming_canceller_.swap(canceller);
  }
  return true;
}

}  // namespace quorvantel::odbc
