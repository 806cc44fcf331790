/*
 * Runs one statement through prepare, execution and result handling on top of a driver statement.
 * Preparing or executing fills the IRD from metadata; execution takes its parameter settings from
 * the current APD and reports through pointers held in the IPD. Execution may finish at once, stay
 * asynchronous until polled by a repeated call, or stop to wait for data-at-execution values. The
 * current ARD and APD are either built in or explicit descriptors, and explicit ones are detached
 * before the statement goes away.
 */
#include "handles/odbc_statement.h"

#include <atomic>
#include <mutex>

#include "handles/odbc_connection.h"
#include "handles/odbc_descriptor.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/text_input.h"
#include "quorvantel/odbc/text_output.h"
#include "quorvantel/odbc/wide_text.h"

namespace ODBC {

using quorvantel::odbc::core::DriverException;
using quorvantel::odbc::core::Statement;
using quorvantel::odbc::core::TextForm;

namespace {

constexpr uint64_t kMaxParamsetSize = 65535;

// Shared by the statements of the process, so generated cursor names differ: the first is
// SQL_CUR1, the next SQL_CUR2. Being atomic, it needs no statement or connection lock.
std::atomic<uint64_t>& CursorNameCounter() {
  static std::atomic<uint64_t> counter{1};
  return counter;
}

}  // namespace

// The diagnostics come from driver_statement_ because the parameter has been moved from by then;
// that member has to be initialized first.
ODBCStatement::ODBCStatement(ODBCConnection& connection, std::shared_ptr<Statement> statement)
    : TaggedHandle(kHandleKind),
      connection_(connection),
      driver_statement_(std::move(statement)),
      diagnostics_(driver_statement_->GetDiagnostics()) {
  const bool is_2x = connection.Is2xConnection();
  // The last flags are application side, writable and 2.x. The ARD and APD have both of the first
  // two, the IPD is writable only, and the IRD has neither, since metadata fills it.
  built_in_ard_ = std::make_shared<ODBCDescriptor>(diagnostics_, nullptr, this, true, true, is_2x);
  built_in_apd_ = std::make_shared<ODBCDescriptor>(diagnostics_, nullptr, this, true, true, is_2x);
  ipd_ = std::make_shared<ODBCDescriptor>(diagnostics_, nullptr, this, false, true, is_2x);
  ird_ = std::make_shared<ODBCDescriptor>(diagnostics_, nullptr, this, false, false, is_2x);
  current_ard_ = built_in_ard_.get();
  current_apd_ = built_in_apd_.get();
  RefreshAsyncMode();
}

ODBCStatement::~ODBCStatement() {
  // An explicit descriptor may outlive this statement: make sure it no longer lists it.
  if (current_ard_ != built_in_ard_.get()) current_ard_->DetachFromStatement(this, false);
  if (current_apd_ != built_in_apd_.get()) current_apd_->DetachFromStatement(this, true);
  if (current_result_) {
    try {
      current_result_->Close();
    } catch (...) {
      // Destruction must not throw; the result set releases its resources regardless.
    }
  }
}

// Carries over statement defaults kept on the connection's attribute statement, if there is one.
// An attribute without a value there is left as it is here.
void ODBCStatement::CopyAttributesFromConnection(ODBCConnection& connection) {
  ODBCStatement* source = connection.GetAttributeStatement();
  if (source == nullptr) return;
  for (auto id : {Statement::ASYNC_ENABLE, Statement::METADATA_ID, Statement::MAX_LENGTH, Statement::NOSCAN,
                  Statement::QUERY_TIMEOUT}) {
    if (auto value = source->driver_statement_->GetAttribute(id)) driver_statement_->SetAttribute(id, *value);
  }
  // ASYNC_ENABLE may just have changed, and async_enabled_ is a cached copy of it.
  RefreshAsyncMode();
  current_ard_->SetHeaderField(SQL_DESC_BIND_TYPE,
                               reinterpret_cast<void*>(static_cast<intptr_t>(source->current_ard_->GetBindType())), 0);
}

void ODBCStatement::ThrowIfDisconnected() const {
  if (is_disconnected_) throw DriverException::ConnectionNotOpen();
}

void ODBCStatement::RefuseWhileAsync() {
  throw DriverException::FunctionSequence("Asynchronous operation is still active");
}

void ODBCStatement::ResetDataAtExecState() {
  dae_parameters_.clear();
  dae_values_.clear();
  need_data_ = false;
  dae_position_ = 0;
  dae_row_count_ = 0;
}

// Leaves the IRD empty when the driver returns no metadata; EnsurePreparedMetadata can then ask
// for it later.
void ODBCStatement::Prepare(const std::string& sql) {
  ThrowIfDisconnected();
  ThrowIfAsyncOperationActive();
  ResetDataAtExecState();
  auto metadata = driver_statement_->Prepare(sql);
  ird_->ClearRecords();
  if (metadata && *metadata) ird_->PopulateFromResultSetMetadata(metadata->get());
  is_prepared_ = true;
}

void ODBCStatement::RefreshAsyncMode() {
  auto value = driver_statement_->GetAttribute(Statement::ASYNC_ENABLE);
  async_enabled_ = value && boost::get<uint64_t>(*value) != 0;
}

// Takes the result the driver statement has just produced. is_prepared_ is kept, so the same text
// can be executed again.
void ODBCStatement::InstallCurrentResult() {
  current_result_ = driver_statement_->GetResultSet();
  ird_->ClearRecords();
  if (current_result_) {
    auto metadata = current_result_->GetMetadata();
    if (metadata) ird_->PopulateFromResultSetMetadata(metadata.get());
  }
  rowset_end_reached_ = false;
}

// Takes a result made elsewhere, so the statement no longer counts as prepared and ExecutePrepared
// will refuse it. Null is accepted and leaves the IRD empty.
void ODBCStatement::InstallResult(std::shared_ptr<quorvantel::odbc::core::ResultSet> result) {
  current_result_ = std::move(result);
  ird_->ClearRecords();
  if (current_result_) {
    auto metadata = current_result_->GetMetadata();
    if (metadata) ird_->PopulateFromResultSetMetadata(metadata.get());
  }
  current_ard_->NotifyBindingsHaveChanged();
  row_number_ = 0;
  rowset_end_reached_ = false;
  is_prepared_ = false;
}

// While the operation is running the result state is left alone, so the next poll can settle it.
// Completion without a result clears whatever was there before.
void ODBCStatement::HandleExecutionStatus(int32_t status) {
  async_still_executing_ = status == Statement::ASYNC_RUNNING;
  if (status == Statement::ASYNC_RUNNING) return;
  if (status == Statement::ASYNC_DONE_WITH_RESULT) {
    InstallCurrentResult();
  } else {
    ClearResultState();
  }
}

void ODBCStatement::ClearResultState() {
  if (current_result_) {
    // Moved out before closing, so that if Close throws, the statement no longer refers to this
    // result and won't close it twice.
    auto result = std::move(current_result_);
    current_result_.reset();
    result->Close();
  }
  ird_->ClearRecords();
  current_ard_->NotifyBindingsHaveChanged();
  row_number_ = 0;
  rowset_end_reached_ = false;
}

// Serves both prepared and direct execution. While an asynchronous run is active a call only polls
// it, and it must come from the same kind of function that started it.
void ODBCStatement::ExecutePrepared(bool direct) {
  const int32_t initiator = direct ? 2 : 1;
  ThrowIfDisconnected();
  if (!is_prepared_) throw DriverException::FunctionSequence();
  if (IsAsyncExecuting()) {
    if (async_execution_initiator_ != initiator) {
      throw DriverException::FunctionSequence("A different execution function initiated the asynchronous operation");
    }
    const int32_t status = driver_statement_->PollAsync();
    HandleExecutionStatus(status);
    return;
  }
  async_execution_initiator_ = initiator;
  async_still_executing_ = false;
  // Forgets the total of an earlier parameter array; otherwise RowCount would keep preferring it
  // over the driver's count.
  param_array_row_count_.reset();
  const uint64_t array_size = current_apd_->GetArraySize();
  const uint64_t rows = array_size == 0 ? 1 : array_size;
  const bool async_mode = AsyncModeOn();
  // Arrays of 2 to 65535 rows may go on; 65536 is refused, as are asynchronous mode and queries.
  // Sizes 0 and 1 both take the single-row path.
  if (array_size > 1) {
    if (async_mode) throw DriverException::OptionalFeature("Asynchronous execution does not support parameter arrays");
    if (array_size > kMaxParamsetSize) {
      throw DriverException::General("SQL_ATTR_PARAMSET_SIZE " + std::to_string(array_size) +
                                     " exceeds the maximum of " + std::to_string(kMaxParamsetSize) +
                                     "; split the batch into smaller chunks");
    }
    if (driver_statement_->PreparedTextIsQuery()) RefuseQueryWithParamArray();
  }
  ResetDataAtExecState();
  DetectDataAtExecParameters(rows);
  // Nothing is executed yet: the row count is remembered and need_data_ tells that values are
  // still to come.
  if (!dae_parameters_.empty()) {
    if (async_mode) {
      // Clears the parameters just detected, so the refusal leaves no half-started
      // data-at-execution state.
      ResetDataAtExecState();
      throw DriverException::OptionalFeature("Asynchronous execution does not support data-at-execution parameters");
    }
    dae_row_count_ = rows;
    need_data_ = true;
    return;
  }
  const SQLUSMALLINT* operations = current_apd_->GetArrayStatusPtr();
  if (array_size > 1) {
    ExecuteParamArray(rows, operations);
    return;
  }
  SQLUSMALLINT* status = ipd_->GetArrayStatusPtr();
  SQLULEN* processed = ipd_->GetRowsProcessedPtr();
  // An ignored single row is not executed, yet the status and processed outputs are still written,
  // with 0 rows processed.
  if (operations != nullptr && operations[0] == SQL_PARAM_IGNORE) {
    if (status) status[0] = SQL_PARAM_UNUSED;
    if (processed) *processed = 0;
    return;
  }
  ExecuteWithBoundParameters(0);
  if (status) status[0] = SQL_PARAM_SUCCESS;
  if (processed) *processed = 1;
}

// Asks the driver only when the statement is prepared, has no current result and the IRD is empty.
// Once records are there, later calls return early.
void ODBCStatement::EnsurePreparedMetadata() {
  ThrowIfAsyncOperationActive();
  if (!is_prepared_ || current_result_ || !ird_->GetRecords().empty()) return;
  ThrowIfDisconnected();  // describing asks the data source
  auto metadata = driver_statement_->GetPreparedResultSetMetadata();
  if (metadata && *metadata) ird_->PopulateFromResultSetMetadata(metadata->get());
}

// One result per execution is supported, so this closes the cursor and reports that there are no
// more.
SQLRETURN ODBCStatement::GetMoreResults() {
  ThrowIfAsyncOperationActive();
  CloseCursor(true);
  return SQL_NO_DATA;
}

void ODBCStatement::GetColumnCount(SQLSMALLINT* count) {
  ThrowIfDisconnected();
  ThrowIfAsyncOperationActive();
  // The cast cannot overflow for records filled from metadata, as the descriptor refuses more than
  // 32767 columns. Without a result the count is 0.
  if (count) *count = static_cast<SQLSMALLINT>(ird_->GetRecords().size());
}

void ODBCStatement::GetRowCount(SQLLEN* count) {
  ThrowIfDisconnected();
  ThrowIfAsyncOperationActive();
  if (count) *count = RowCount();
}

int64_t ODBCStatement::RowCount() const {
  return param_array_row_count_ ? *param_array_row_count_ : driver_statement_->GetUpdateCount();
}

// A name is generated on first request and kept, so later calls return the same one. Lengths are
// in characters. A negative length is refused here only if there is a buffer.
SQLRETURN ODBCStatement::GetCursorName(TextForm form, void* buffer, SQLSMALLINT buffer_length,
                                       SQLSMALLINT* name_length) {
  if (cursor_name_.empty()) cursor_name_ = "SQL_CUR" + std::to_string(CursorNameCounter().fetch_add(1));
  if (buffer != nullptr && buffer_length < 0) {
    throw DriverException::InvalidLength();
  }
  using quorvantel::odbc::core::LengthUnit;
  return quorvantel::odbc::core::WriteTextOutput(cursor_name_, form, LengthUnit::kCharacters, buffer, buffer_length,
                                                 name_length, &diagnostics_);
}

// A length of 0, or a negative one other than SQL_NTS, clears the name, and the next GetCursorName
// generates a new one.
void ODBCStatement::SetCursorName(TextForm form, const void* name, SQLSMALLINT length) {
  cursor_name_ = length == SQL_NTS || length > 0
                     ? quorvantel::odbc::core::NulFreeTextInput(form, name, length, "The cursor name")
                     : "";
}

void ODBCStatement::Cancel() { driver_statement_->Cancel(); }

void ODBCStatement::ReleaseStatement() {
  {
    std::lock_guard lock(mutex_);
    CloseCursor(true);
    if (current_apd_ != built_in_apd_.get()) {
      current_apd_->DetachFromStatement(this, true);
      current_apd_ = built_in_apd_.get();
    }
    if (current_ard_ != built_in_ard_.get()) {
      current_ard_->DetachFromStatement(this, false);
      current_ard_ = built_in_ard_.get();
    }
  }
  // Done after the lock's scope ends, because dropping may destroy this statement, and a mutex
  // must not be destroyed while locked.
  connection_.DropStatement(this);
}

// Repeated calls do nothing. The flag is set last, so if closing or disconnecting throws, the
// statement is not marked and the call can be made again.
void ODBCStatement::DisconnectBackend() {
  std::lock_guard lock(mutex_);
  if (is_disconnected_) return;
  CloseCursor(true);
  driver_statement_->Disconnect();
  is_disconnected_ = true;
}

}  // namespace ODBC
