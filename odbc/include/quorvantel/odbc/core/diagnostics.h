#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvantel/odbc/core/odbc_types.h"

namespace quorvantel::odbc::core {

class DriverException;

// The ordered error and warning records of one handle or driver object. Not locked: the owning
// handle's mutex guards it.
class Diagnostics {
 public:
  // Row and column numbers as SQL_DIAG_ROW_NUMBER and SQL_DIAG_COLUMN_NUMBER report them: 1-based
  // within the rowset, or -1 (SQL_NO_ROW_NUMBER, SQL_NO_COLUMN_NUMBER) for records of the whole call.
  static constexpr int64_t kNoRowNumber = -1;
  static constexpr int32_t kNoColumnNumber = -1;

  struct DiagnosticsRecord {
    std::string msg_text;
    std::string sql_state;
    int32_t native_error;
    int64_t row_number = kNoRowNumber;
    int32_t column_number = kNoColumnNumber;
  };

  Diagnostics(std::string vendor, std::string data_source_component, OdbcVersion version);

  std::string GetVendor() const { return vendor_; }
  std::string GetDataSourceComponent() const { return data_source_component_; }
  OdbcVersion GetOdbcVersion() const { return odbc_version_; }

  void AddError(const DriverException& exception);
  void AddWarning(std::string message, std::string sql_state, int32_t native_error);
  // Files among the warnings when the SQLSTATE begins "01", else among the errors.
  void AddRecord(DiagnosticsRecord record);
  void AddTruncationWarning();
  // An error of one row of a multi-row operation (a cell that does not convert): the other rows
  // still succeed, so it alone does not fail the call.
  void AddRowError(std::string message, std::string sql_state, int32_t native_error, int64_t row_number,
                   int32_t column_number);
  // Distinct rows named by row errors.
  size_t CountRowsWithErrors() const;
  bool HasRowErrors() const { return row_errors_ != 0; }
  // Every row of the operation failed: its row errors now fail the call.
  void FailOnRowErrors() { row_errors_ = 0; }
  // Inline and one load when there is nothing to clear: every ODBC call starts with it.
  void ClearRecords() {
    if (touched_) ClearAllRecords();
  }
  // False when nothing was recorded (and no read position set) since the last clear: every ODBC
  // call ends with it.
  bool MayHaveRecords() const { return touched_; }

  size_t GetErrorCount() const { return errors_.size(); }
  size_t GetWarningCount() const { return warnings_.size(); }
  size_t GetRecordCount() const { return errors_.size() + warnings_.size(); }
  bool HasError() const { return !errors_.empty(); }
  // An error that fails the call, as opposed to row errors of a call that partly succeeded.
  bool HasCallError() const { return errors_.size() > row_errors_; }
  bool HasWarning() const { return !warnings_.empty(); }
  bool HasRecord(uint32_t index) const { return index < GetRecordCount(); }

  // Zero-based over errors, then warnings. Callers check the bound first.
  const DiagnosticsRecord& GetRecord(uint32_t index) const;
  std::string GetMessageText(uint32_t index) const;
  const std::string& GetSqlState(uint32_t index) const { return GetRecord(index).sql_state; }
  int32_t GetNativeError(uint32_t index) const { return GetRecord(index).native_error; }

  // Records already handed out by SQLError since the last clear.
  uint64_t GetReadPosition() const { return read_position_; }
  void SetReadPosition(uint64_t position) {
    read_position_ = position;
    touched_ = true;
  }

  static const DiagnosticsRecord& TruncationWarning();

 private:
  void ClearAllRecords();

  std::vector<const DiagnosticsRecord*> errors_;
  std::vector<const DiagnosticsRecord*> warnings_;
  std::vector<std::unique_ptr<DiagnosticsRecord>> owned_records_;
  size_t row_errors_ = 0;
  std::string vendor_;
  std::string data_source_component_;
  OdbcVersion odbc_version_;
  uint64_t read_position_ = 0;
  // Set by anything ClearRecords has to undo.
  bool touched_ = false;
};

}  // namespace quorvantel::odbc::core
