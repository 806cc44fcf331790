#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "handles/handle_mutex.h"
#include "handles/odbc_descriptor.h"
#include "handles/handle_tag.h"
#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/result_set.h"
#include "quorvantel/odbc/core/statement.h"
#include "quorvantel/odbc/odbc_headers.h"
#include "quorvantel/odbc/text_form.h"

namespace ODBC {

class ODBCConnection;

// The statement handle: forwards SQL work to the driver statement and keeps the result, cursor,
// descriptor and data-at-execution state that the entry points share.
class ODBCStatement : public TaggedHandle {
 public:
  static constexpr HandleKind kHandleKind = HandleKind::kStatement;

  enum FetchInitiator : int32_t { FETCH_NONE = 0, FETCH_SQLFETCH = 1, FETCH_SCROLL = 2, FETCH_EXTENDED = 3 };
  // Outcomes of Fetch.
  static constexpr int FETCH_PENDING = 0;
  static constexpr int FETCH_ROWS = 1;
  static constexpr int FETCH_NO_ROWS = 2;

  ODBCStatement(ODBCConnection& connection, std::shared_ptr<quorvantel::odbc::core::Statement> statement);
  ~ODBCStatement();
  ODBCStatement(const ODBCStatement&) = delete;
  ODBCStatement& operator=(const ODBCStatement&) = delete;

  HandleMutex& GetMutex() { return mutex_; }
  quorvantel::odbc::core::Diagnostics& GetDiagnosticsImpl() { return diagnostics_; }
  ODBCConnection& GetConnection() { return connection_; }
  quorvantel::odbc::core::Statement& GetDriverStatement() { return *driver_statement_; }

  // Preparation and execution.
  void CopyAttributesFromConnection(ODBCConnection& connection);
  void Prepare(const std::string& sql);
  void ExecutePrepared(bool direct);
  // Only an execution this handle started runs asynchronously: until then, and once it is seen
  // finished, no call reaches the driver statement to ask.
  bool IsAsyncExecuting() const {
    if (!async_started_) return false;
    if (driver_statement_->IsAsyncExecuting()) return true;
    async_started_ = false;
    return false;
  }
  bool IsAsyncStillExecuting() const { return async_still_executing_; }
  bool HasPendingData() const { return need_data_; }
  bool IsPrepared() const { return is_prepared_; }
  void EnsurePreparedMetadata();
  void ClearResultState();
  void ThrowIfDisconnected() const;
  // Every call that needs the statement idle asks: inline, the refusal out of line.
  void ThrowIfAsyncOperationActive() const {
    if (async_fetch_pending_ || IsAsyncExecuting()) RefuseWhileAsync();
  }
  void ResetDataAtExecState();
  SQLRETURN GetMoreResults();
  void GetColumnCount(SQLSMALLINT* count);
  void GetRowCount(SQLLEN* count);
  // What SQLRowCount answers: the last execution's count (a parameter array's sum), -1 for none.
  // SQL_DIAG_ROW_COUNT reads it too, without the checks of SQLRowCount.
  int64_t RowCount() const;
  // Cursor names in the form of the entry point; lengths count its characters.
  SQLRETURN GetCursorName(quorvantel::odbc::core::TextForm form, void* buffer, SQLSMALLINT buffer_length,
                          SQLSMALLINT* name_length);
  void SetCursorName(quorvantel::odbc::core::TextForm form, const void* name, SQLSMALLINT length);
  void Cancel();
  void ReleaseStatement();
  void DisconnectBackend();
  // Makes a result produced outside execution (a catalog call) the current result.
  void InstallResult(std::shared_ptr<quorvantel::odbc::core::ResultSet> result);

  // Catalog calls. Each closes an open cursor without an error and makes the catalog result the
  // current, unprepared result; a null name is an absent argument, an empty one a name of length 0.
  using Name = const std::string*;
  void GetTables(Name catalog, Name schema, Name table, Name table_type);
  void GetColumns(Name catalog, Name schema, Name table, Name column);
  void GetTypeInfo(int16_t data_type);
  void GetStatistics(Name catalog, Name schema, Name table, uint16_t unique, uint16_t reserved);
  void GetSpecialColumns(uint16_t identifier_type, Name catalog, Name schema, Name table, uint16_t scope,
                         uint16_t nullable);
  void GetProcedureColumns(Name catalog, Name schema, Name procedure, Name column);
  void GetProcedures(Name catalog, Name schema, Name procedure);
  void GetTablePrivileges(Name catalog, Name schema, Name table);
  void GetColumnPrivileges(Name catalog, Name schema, Name table, Name column);
  void GetPrimaryKeys(Name catalog, Name schema, Name table);
  void GetForeignKeys(Name pk_catalog, Name pk_schema, Name pk_table, Name fk_catalog, Name fk_schema,
                      Name fk_table);

  // Attributes.
  SQLRETURN GetStmtAttr(int32_t attribute, void* value, int32_t buffer_length, int32_t* string_length,
                        bool is_unicode);
  void SetStmtAttr(int32_t attribute, void* value, int32_t string_length, bool is_unicode);
  void RevertAppDescriptor(bool is_apd);
  // Checks a statement attribute set on a connection that has no session yet.
  static void ValidateConnectionLevelAttribute(int32_t attribute, void* value);

  // Fetching.
  // Inline into the fetch entry points: the common fetch (rows the result holds ready, nothing
  // bound, nothing to apply, limit or report) goes straight to the result's light path; every
  // other one, and every one the result declines, takes FetchChecked.
  int Fetch(SQLULEN rows, SQLULEN* rows_fetched, SQLUSMALLINT* row_status, FetchInitiator initiator) {
    if (QuickFetch(rows, rows_fetched, row_status)) [[likely]] return FETCH_ROWS;
    return FetchChecked(rows, rows_fetched, row_status, initiator);
  }
  // SQLFetch's light path, for the entry point's light call (the statement locked, its diagnostics
  // empty): true when the rows were fetched; false with nothing done.
  bool LightFetch(SQLULEN rows) { return QuickFetch(rows, nullptr, nullptr); }
  void CloseCursor(bool suppress_errors);
  // SQLGetData under the whole wrapper: the light path first (a call the entry point's light call
  // did not make: a lock that was taken, diagnostics to clear), then GetDataChecked for every call
  // it declines.
  SQLRETURN GetData(int16_t column, int16_t c_type, void* data_ptr, int64_t buffer_length, SQLLEN* indicator_ptr) {
    const SQLRETURN rc = LightGetData(column, c_type, data_ptr, buffer_length, indicator_ptr);
    if (rc != quorvantel::odbc::core::kGetDataDeclined) [[likely]] return rc;
    return GetDataChecked(column, c_type, data_ptr, buffer_length, indicator_ptr);
  }
  // SQLGetData's light path, for the entry point's light call (the statement locked, its
  // diagnostics empty): the result's own light path when there is a result, no asynchronous
  // operation and a buffer length of 0 or more; kGetDataDeclined for everything else, nothing done.
  // The result declines column numbers below 1 and SQL_ARD_TYPE and SQL_C_DEFAULT itself: it
  // answers only for columns GetDataChecked has read, in the C types it resolved them to.
  SQLRETURN LightGetData(int16_t column, int16_t c_type, void* data_ptr, int64_t buffer_length,
                         SQLLEN* indicator_ptr) {
    quorvantel::odbc::core::ResultSet* result = current_result_.get();
    if (result == nullptr || buffer_length < 0 || async_fetch_pending_ || async_started_) [[unlikely]] {
      return quorvantel::odbc::core::kGetDataDeclined;
    }
    return result->QuickGetData(column, c_type, data_ptr, static_cast<size_t>(buffer_length), indicator_ptr);
  }
  SQLULEN GetRowsetSize() const { return rowset_size_; }

  // Parameters.
  void BindParameter(uint16_t number, int16_t io_type, int16_t c_type, int16_t sql_type, uint64_t column_size,
                     int16_t decimal_digits, void* value_ptr, int64_t buffer_length, SQLLEN* length_or_indicator);
  void GetNumParams(SQLSMALLINT* count);
  void DescribeParam(uint16_t number, SQLSMALLINT* data_type, SQLULEN* size, SQLSMALLINT* decimal_digits,
                     SQLSMALLINT* nullable);
  void ResetParameters();
  void ExecuteWithBoundParameters(uint64_t row);
  void ExecuteParamArray(uint64_t rows, const SQLUSMALLINT* operations);
  // A query with a parameter array is refused (SQL_PARAM_ARRAY_SELECTS is SQL_PAS_NO_SELECT): run
  // row by row, it would leave only the last row's result set and lose the others. `ran_row` names
  // the row that ran before its result showed the statement to be one.
  [[noreturn]] static void RefuseQueryWithParamArray(std::optional<uint64_t> ran_row = std::nullopt);
  void RecordParamSetRowFailure(uint64_t row, uint64_t ordinal, const std::string& message,
                                const std::string& sql_state, int32_t native_error);
  SQLRETURN ParamData(void** value_ptr);
  void PutData(void* data, int64_t length);

  // Descriptors in use.
  ODBCDescriptor& GetARD() { return *current_ard_; }
  ODBCDescriptor& GetAPD() { return *current_apd_; }
  ODBCDescriptor& GetIRD() { return *ird_; }
  ODBCDescriptor& GetIPD() { return *ipd_; }
  ODBCDescriptor* GetBuiltInARD() { return built_in_ard_.get(); }
  ODBCDescriptor* GetBuiltInAPD() { return built_in_apd_.get(); }

 private:
  // The common fetch alone: false with nothing done for any other.
  bool QuickFetch(SQLULEN rows, SQLULEN* rows_fetched, SQLUSMALLINT* row_status) {
    quorvantel::odbc::core::ResultSet* result = current_result_.get();
    if (result == nullptr || async_fetch_pending_ || async_started_ || async_enabled_ || rowset_end_reached_ ||
        max_rows_ != 0 || current_ard_->HaveBindingsChanged()) [[unlikely]] {
      return false;
    }
    const size_t moved = result->QuickMove(rows, row_status != nullptr ? row_status : ird_->GetArrayStatusPtr());
    if (moved == quorvantel::odbc::core::kMoveDeclined) [[unlikely]] return false;
    if (SQLULEN* processed = ird_->GetRowsProcessedPtr()) *processed = moved;
    if (rows_fetched != nullptr) *rows_fetched = moved;
    row_number_ += moved;
    return true;
  }
  // Fetch with every check: asynchronous fetches, SQL_ATTR_MAX_ROWS, bindings to apply, row errors.
  [[gnu::noinline]] int FetchChecked(SQLULEN rows, SQLULEN* rows_fetched, SQLUSMALLINT* row_status,
                                     FetchInitiator initiator);
  // SQLGetData with every check, the application descriptor's types and the errors.
  [[gnu::noinline]] SQLRETURN GetDataChecked(int16_t column, int16_t c_type, void* data_ptr, int64_t buffer_length,
                                             SQLLEN* indicator_ptr);
  using RowParameterKey = std::pair<uint64_t, uint16_t>;
  // What SQLParamData and SQLPutData gathered for one data-at-execution parameter of one row.
  struct DataAtExecValue {
    int16_t c_type = SQL_C_CHAR;  // the APD's C type when SQLParamData asked for the value
    bool is_null = false;         // SQLPutData sent SQL_NULL_DATA
    std::string bytes;            // the pieces SQLPutData sent, in order
  };

  void InstallCurrentResult();
  using CatalogSlot =
      std::function<std::shared_ptr<quorvantel::odbc::core::ResultSet>(quorvantel::odbc::core::Statement&)>;
  void RunCatalogCall(const CatalogSlot& slot);
  void HandleExecutionStatus(int32_t status);
  void AssignAppDescriptor(void* value, bool is_apd);
  bool AsyncModeOn() const { return async_enabled_; }
  [[noreturn]] static void RefuseWhileAsync();
  // SQL_ATTR_ASYNC_ENABLE as the driver statement holds it, read again when it may have changed.
  void RefreshAsyncMode();
  void DetectDataAtExecParameters(uint64_t rows);

  HandleMutex mutex_;
  ODBCConnection& connection_;
  std::shared_ptr<quorvantel::odbc::core::Statement> driver_statement_;
  std::shared_ptr<quorvantel::odbc::core::ResultSet> current_result_;
  quorvantel::odbc::core::Diagnostics& diagnostics_;
  std::shared_ptr<ODBCDescriptor> built_in_ard_;
  std::shared_ptr<ODBCDescriptor> built_in_apd_;
  std::shared_ptr<ODBCDescriptor> ipd_;
  std::shared_ptr<ODBCDescriptor> ird_;
  ODBCDescriptor* current_ard_;
  ODBCDescriptor* current_apd_;
  uint64_t row_number_ = 0;
  uint64_t max_rows_ = 0;
  uint64_t rowset_size_ = 1;
  bool is_prepared_ = false;
  bool rowset_end_reached_ = false;
  bool async_still_executing_ = false;
  int32_t async_execution_initiator_ = 0;
  bool async_fetch_pending_ = false;
  bool async_enabled_ = false;
  mutable bool async_started_ = false;
  FetchInitiator async_fetch_initiator_ = FETCH_NONE;
  bool is_disconnected_ = false;
  std::vector<uint16_t> dae_parameters_;
  uint64_t dae_position_ = 0;
  uint64_t dae_row_count_ = 0;
  std::map<RowParameterKey, DataAtExecValue> dae_values_;
  bool need_data_ = false;
  // SQLRowCount after a parameter array: the sum of its rows' counts, in place of the last row's.
  std::optional<int64_t> param_array_row_count_;
  std::string cursor_name_;
};

}  // namespace ODBC
