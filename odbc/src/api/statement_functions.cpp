// Statement entry points: attributes, preparation and execution, cursors, fetching, parameters.
#include "api/call_wrapper.h"
#include "api/odbc_api.h"
#include "handles/odbc_descriptor.h"
#include "handles/odbc_statement.h"
#include "quorvantel/odbc/logger.h"
#include "quorvantel/odbc/text_input.h"

namespace quorvantel::odbc::core {

using ODBC::ODBCStatement;

namespace {

// Turns the statement's state after an execute call into a return code. The order matters: waiting
// for parameter data is tested before async work, so a statement for which both hold reports
// SQL_NEED_DATA. A caller that passes false skips the first test entirely.
SQLRETURN ExecutionResult(const ODBCStatement& statement, bool check_pending_data) {
  if (check_pending_data && statement.HasPendingData()) return SQL_NEED_DATA;
  if (statement.IsAsyncStillExecuting()) return SQL_STILL_EXECUTING;
  return SQL_SUCCESS;
}

// Maps the outcome of Fetch to an ODBC code. An outcome other than pending or rows falls to the
// default, so a new outcome value would read as the end of the result until it gets its own case.
SQLRETURN FetchResult(int outcome) {
  switch (outcome) {
    case ODBCStatement::FETCH_PENDING: return SQL_STILL_EXECUTING;
    case ODBCStatement::FETCH_ROWS: return SQL_SUCCESS;
    default: return SQL_NO_DATA;
  }
}

// Record and column numbers are 16-bit signed in the handle layer; larger ones read as negative
// and are refused as invalid indexes.
int16_t AsRecordNumber(SQLUSMALLINT number) { return static_cast<int16_t>(number); }

// SQLFetch through the whole wrapper; out of line, as FullGetData.
[[gnu::noinline]] SQLRETURN FullFetch(SQLHSTMT stmt) noexcept {
  LogCall("SQLFetch", "stmt", stmt);
  return ODBCApiCall<ODBCStatement>("SQLFetch", stmt, [](ODBCStatement& s) {
    // SQLFetch has no row-count or row-status arguments, hence the two nulls. The rowset size
    // comes from the ARD, and the last argument tells Fetch which entry point is calling.
    return FetchResult(s.Fetch(s.GetARD().GetArraySize(), nullptr, nullptr, ODBCStatement::FETCH_SQLFETCH));
  });
}

// SQLGetData through the whole wrapper: the call line, the diagnostics cleared, every check. Out of
// line, so that the light path keeps nothing in registers for it.
[[gnu::noinline]] SQLRETURN FullGetData(SQLHSTMT stmt, SQLUSMALLINT record_number, SQLSMALLINT c_type,
                                        SQLPOINTER data_ptr, SQLLEN buffer_length, SQLLEN* indicator_ptr) noexcept {
  LogCall("SQLGetData", "stmt", stmt, "record_number", record_number, "c_type", c_type, "data_ptr", data_ptr,
          "buffer_length", buffer_length, "indicator_ptr", indicator_ptr);
  return ODBCApiCall<ODBCStatement>("SQLGetData", stmt, [&](ODBCStatement& s) {
    return s.GetData(AsRecordNumber(record_number), c_type, data_ptr, buffer_length, indicator_ptr);
  });
}

}  // namespace

// The form picks the entry name for the log and the wrapper, and also tells GetStmtAttr whether
// the caller is wide. GetStmtAttr supplies the return code itself, unlike the setter below, where
// returning without an exception is what counts as success.
SQLRETURN SQLGetStmtAttr(TextForm form, SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value_ptr,
                         SQLINTEGER buffer_length, SQLINTEGER* string_length_ptr) noexcept {
  const char* name = EntryName(form, "SQLGetStmtAttrW", "SQLGetStmtAttr");
  LogCall(name, "stmt", stmt, "attribute", attribute, "value_ptr", value_ptr, "buffer_length", buffer_length,
          "string_length_ptr", string_length_ptr);
  return ODBCApiCall<ODBCStatement>(name, stmt, [&](ODBCStatement& s) {
    return s.GetStmtAttr(attribute, value_ptr, buffer_length, string_length_ptr, form == TextForm::kWide);
  });
}

SQLRETURN SQLSetStmtAttr(TextForm form, SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value_ptr,
                         SQLINTEGER string_length) noexcept {
  const char* name = EntryName(form, "SQLSetStmtAttrW", "SQLSetStmtAttr");
  LogCall(name, "stmt", stmt, "attribute", attribute, "value_ptr", value_ptr, "string_length", string_length);
  return ODBCApiCall<ODBCStatement>(name, stmt, [&](ODBCStatement& s) {
    s.SetStmtAttr(attribute, value_ptr, string_length, form == TextForm::kWide);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQLPrepare(TextForm form, SQLHSTMT stmt, const void* query_text, SQLINTEGER text_length) noexcept {
  const char* name = EntryName(form, "SQLPrepareW", "SQLPrepare");
  // The text arrives as a void pointer with a separate length, so the log line gets the pointer
  // and not the statement text.
  LogCall(name, "stmt", stmt, "query_text", query_text, "text_length", text_length);
  return ODBCApiCall<ODBCStatement>(name, stmt, [&](ODBCStatement& s) {
    s.Prepare(TextInput(form, query_text, text_length));
    return SQL_SUCCESS;
  });
}

SQLRETURN SQLExecDirect(TextForm form, SQLHSTMT stmt, const void* query_text, SQLINTEGER text_length) noexcept {
  const char* name = EntryName(form, "SQLExecDirectW", "SQLExecDirect");
  LogCall(name, "stmt", stmt, "query_text", query_text, "text_length", text_length);
  return ODBCApiCall<ODBCStatement>(name, stmt, [&](ODBCStatement& s) {
    // A repeat call during an async execution is a poll. The text arguments are not read then, and
    // Prepare is skipped so that the running statement is not prepared anew.
    if (s.IsAsyncExecuting()) {
      s.ExecutePrepared(true);
      // With false the poll reports only still executing or success; pending parameter data is not
      // asked about.
      return ExecutionResult(s, false);
    }
    s.Prepare(TextInput(form, query_text, text_length));
    s.ExecutePrepared(true);
    return ExecutionResult(s, true);
  });
}

// Runs what was prepared on the statement. There is no separate polling branch as in
// SQLExecDirect: a first call and a repeat take the same path, and the state afterwards decides
// between need-data, still-executing and success.
SQLRETURN SQLExecute(SQLHSTMT stmt) noexcept {
  LogCall("SQLExecute", "stmt", stmt);
  return ODBCApiCall<ODBCStatement>("SQLExecute", stmt, [](ODBCStatement& s) {
    s.ExecutePrepared(false);
    return ExecutionResult(s, true);
  });
}

SQLRETURN SQLMoreResults(SQLHSTMT stmt) noexcept {
  LogCall("SQLMoreResults", "stmt", stmt);
  // GetMoreResults picks the return code itself, because this call must also be able to answer
  // SQL_NO_DATA when no result is left.
  return ODBCApiCall<ODBCStatement>("SQLMoreResults", stmt, [](ODBCStatement& s) { return s.GetMoreResults(); });
}

SQLRETURN SQLNumResultCols(SQLHSTMT stmt, SQLSMALLINT* column_count_ptr) noexcept {
  LogCall("SQLNumResultCols", "stmt", stmt, "column_count_ptr", column_count_ptr);
  return ODBCApiCall<ODBCStatement>("SQLNumResultCols", stmt, [&](ODBCStatement& s) {
    // ODBC lets an application ask for the column count after SQLPrepare and before any execution,
    // so the metadata has to be ensured before the count is read.
    s.EnsurePreparedMetadata();
    s.GetColumnCount(column_count_ptr);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQLRowCount(SQLHSTMT stmt, SQLLEN* row_count_ptr) noexcept {
  LogCall("SQLRowCount", "stmt", stmt, "row_count_ptr", row_count_ptr);
  return ODBCApiCall<ODBCStatement>("SQLRowCount", stmt, [&](ODBCStatement& s) {
    s.GetRowCount(row_count_ptr);
    return SQL_SUCCESS;
  });
}

// Both forms write the same call line.
SQLRETURN SQLGetCursorName(TextForm form, SQLHSTMT stmt, void* buffer, SQLSMALLINT buffer_length,
                           SQLSMALLINT* name_length) noexcept {
  LogCall("SQLGetCursorName", "stmt", stmt);
  return ODBCApiCall<ODBCStatement>("SQLGetCursorName", stmt, [&](ODBCStatement& s) {
    return s.GetCursorName(form, buffer, buffer_length, name_length);
  });
}

SQLRETURN SQLSetCursorName(TextForm form, SQLHSTMT stmt, const void* name, SQLSMALLINT length) noexcept {
  LogCall("SQLSetCursorName", "stmt", stmt);
  return ODBCApiCall<ODBCStatement>("SQLSetCursorName", stmt, [&](ODBCStatement& s) {
    s.SetCursorName(form, name, length);
    return SQL_SUCCESS;
  });
}

// Runs outside ODBCApiCall, so it makes its own handle check and fork check and catches exceptions
// itself. The function is noexcept: an exception that got out would end the process.
SQLRETURN SQLCancel(SQLHSTMT stmt) noexcept {
  LogCall("SQLCancel", "stmt", stmt);
  ODBCStatement* statement = ODBC::HandleFromRaw<ODBCStatement>(stmt);
  if (statement == nullptr) return SQL_INVALID_HANDLE;
  // The parent's statement is the parent's to cancel.
  if (statement->MadeBeforeFork()) [[unlikely]] return RefuseInherited("SQLCancel", *statement);
  // No lock and no clearing: another thread's call on this statement may hold its mutex.
  OdbcLogger& logger = OdbcLogger::Instance();
  try {
    statement->Cancel();
  } catch (const std::exception& e) {
    if (logger.IsEnabled(WARN)) {
      // Writing the log line can throw too, for instance when memory runs out, and a throw out of
      // this handler would terminate the process. The inner try gives up the message instead.
      try {
        OdbcLogger::LogLine line(logger, WARN);
        line << "ODBC: SQLCancel: Cancel() raised (" << e.what()
             << "); the executing statement will finish on its own";
      } catch (...) {
      }
    }
  } catch (...) {
    if (logger.IsEnabled(WARN)) {
      try {
        OdbcLogger::LogLine line(logger, WARN);
        line << "ODBC: SQLCancel: Cancel() raised a non-standard exception; ignoring";
      } catch (...) {
      }
    }
  }
  // Also reached after Cancel raised, so the application gets success and the failure shows only
  // in the log, when WARN is enabled.
  return SQL_SUCCESS;
}

SQLRETURN SQLFetch(SQLHSTMT stmt) noexcept {
  // What the light call returns for a fetch it leaves to the full path: no ODBC return code.
  constexpr SQLRETURN kDeclined = -32768;
  // The lambda can answer only success or declined, so the end of the data and a pending fetch are
  // reported through FullFetch. That call starts the fetch over, which is why a LightFetch that
  // returns false must not have moved the cursor: rows would be skipped.
  const SQLRETURN rc = LightApiCall<ODBCStatement>("SQLFetch", stmt, kDeclined, [](ODBCStatement& s) {
    return s.LightFetch(s.GetARD().GetArraySize()) ? SQL_SUCCESS : kDeclined;
  });
  if (rc != kDeclined) [[likely]] return rc;
  return FullFetch(stmt);
}

SQLRETURN SQLFetchScroll(SQLHSTMT stmt, SQLSMALLINT fetch_orientation, SQLLEN fetch_offset) noexcept {
  LogCall("SQLFetchScroll", "stmt", stmt, "fetch_orientation", fetch_orientation, "fetch_offset", fetch_offset);
  return ODBCApiCall<ODBCStatement>("SQLFetchScroll", stmt, [&](ODBCStatement& s) {
    // The offset matters only for orientations that are refused here, so it is logged and
    // otherwise unused.
    if (fetch_orientation != SQL_FETCH_NEXT) throw DriverException::OptionalFeature();
    return FetchResult(s.Fetch(s.GetARD().GetArraySize(), nullptr, nullptr, ODBCStatement::FETCH_SCROLL));
  });
}

SQLRETURN SQLExtendedFetch(SQLHSTMT stmt, SQLUSMALLINT fetch_orientation, SQLLEN fetch_offset,
                           SQLULEN* row_count_ptr, SQLUSMALLINT* row_status_array) noexcept {
  LogCall("SQLExtendedFetch", "stmt", stmt, "fetch_orientation", fetch_orientation, "fetch_offset", fetch_offset,
          "row_count_ptr", row_count_ptr, "row_status_array", row_status_array);
  return ODBCApiCall<ODBCStatement>("SQLExtendedFetch", stmt, [&](ODBCStatement& s) {
    if (fetch_orientation != SQL_FETCH_NEXT) throw DriverException::OptionalFeature();
    OdbcLogger& logger = OdbcLogger::Instance();
    if (logger.IsEnabled(TRACE)) {
      OdbcLogger::LogLine line(logger, TRACE);
      line << "ODBC: SQL_ROWSET_SIZE value for SQLExtendedFetch: " << s.GetRowsetSize();
    }
    // Takes the statement's own rowset size, not the ARD's array size, and hands on the caller's
    // row count and status array. With a rowset size of 10 and an ARD array size of 1, this call
    // asks for 10 rows where SQLFetch asks for 1.
    return FetchResult(s.Fetch(s.GetRowsetSize(), row_count_ptr, row_status_array, ODBCStatement::FETCH_EXTENDED));
  });
}

SQLRETURN SQLBindCol(SQLHSTMT stmt, SQLUSMALLINT record_number, SQLSMALLINT c_type, SQLPOINTER data_ptr,
                     SQLLEN buffer_length, SQLLEN* indicator_ptr) noexcept {
  LogCall("SQLBindCol", "stmt", stmt, "record_number", record_number, "c_type", c_type, "data_ptr", data_ptr,
          "buffer_length", buffer_length, "indicator_ptr", indicator_ptr);
  return ODBCApiCall<ODBCStatement>("SQLBindCol", stmt, [&](ODBCStatement& s) {
    // The binding is stored through the descriptor, so the statement is asked first: an active
    // async operation must stop the call before a binding changes.
    s.ThrowIfAsyncOperationActive();
    // Column 3 stays 3, while 40000 becomes 40000 - 65536 = -25536.
    s.GetARD().BindCol(AsRecordNumber(record_number), c_type, data_ptr, buffer_length, indicator_ptr);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQLCloseCursor(SQLHSTMT stmt) noexcept {
  LogCall("SQLCloseCursor", "stmt", stmt);
  // A statement inherited across fork() is looked for before the wrapper is entered. Where
  // SQLCancel refuses such a handle, closing lets go of it through LetGoInherited, and CloseCursor
  // is not called on it here.
  if (ODBCStatement* inherited = ODBC::InheritedHandle<ODBCStatement>(stmt)) [[unlikely]] {
    return LetGoInherited(*inherited);
  }
  return ODBCApiCall<ODBCStatement>("SQLCloseCursor", stmt, [](ODBCStatement& s) {
    s.ThrowIfAsyncOperationActive();
    s.CloseCursor(false);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQLGetData(SQLHSTMT stmt, SQLUSMALLINT record_number, SQLSMALLINT c_type, SQLPOINTER data_ptr,
                     SQLLEN buffer_length, SQLLEN* indicator_ptr) noexcept {
  // A declined light call needs its arguments again. Kept in registers across the light path they
  // would cost six saves and restores on every call; stored once in the frame (the empty asm makes
  // the compiler put them there and read them back from there) they cost six stores.
  struct {
    SQLHSTMT stmt;
    SQLPOINTER data_ptr;
    SQLLEN buffer_length;
    SQLLEN* indicator_ptr;
    SQLUSMALLINT record_number;
    SQLSMALLINT c_type;
  } kept{stmt, data_ptr, buffer_length, indicator_ptr, record_number, c_type};
  asm volatile("" : : "r"(&kept) : "memory");
  // Unlike the light fetch, LightGetData returns a code of its own, so a result other than success
  // can be final here too. Only kGetDataDeclined leads on to the full call.
  const SQLRETURN rc = LightApiCall<ODBCStatement>("SQLGetData", stmt, kGetDataDeclined, [&](ODBCStatement& s) {
    return s.LightGetData(AsRecordNumber(record_number), c_type, data_ptr, buffer_length, indicator_ptr);
  });
  if (rc != kGetDataDeclined) [[likely]] return rc;
  // Pass the stored copies and not the parameters: naming a parameter here would keep it alive
  // across the light call and bring back the register cost.
  return FullGetData(kept.stmt, kept.record_number, kept.c_type, kept.data_ptr, kept.buffer_length,
                     kept.indicator_ptr);
}

// The parameter number is passed on unsigned, without the AsRecordNumber step of the column calls.
// In ODBC the value and length pointers are deferred: the application must keep them valid until
// the statement is executed, not just for this call.
SQLRETURN SQLBindParameter(SQLHSTMT stmt, SQLUSMALLINT parameter_number, SQLSMALLINT io_type, SQLSMALLINT c_type,
                           SQLSMALLINT sql_type, SQLULEN column_size, SQLSMALLINT decimal_digits,
                           SQLPOINTER value_ptr, SQLLEN buffer_length, SQLLEN* length_or_indicator) noexcept {
  LogCall("SQLBindParameter", "stmt", stmt, "parameter_number", parameter_number);
  return ODBCApiCall<ODBCStatement>("SQLBindParameter", stmt, [&](ODBCStatement& s) {
    s.BindParameter(parameter_number, io_type, c_type, sql_type, column_size, decimal_digits, value_ptr,
                    buffer_length, length_or_indicator);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQLNumParams(SQLHSTMT stmt, SQLSMALLINT* count) noexcept {
  LogCall("SQLNumParams", "stmt", stmt);
  return ODBCApiCall<ODBCStatement>("SQLNumParams", stmt, [&](ODBCStatement& s) {
    s.GetNumParams(count);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQLDescribeParam(SQLHSTMT stmt, SQLUSMALLINT parameter_number, SQLSMALLINT* data_type, SQLULEN* size,
                           SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable) noexcept {
  LogCall("SQLDescribeParam", "stmt", stmt, "parameter_number", parameter_number);
  return ODBCApiCall<ODBCStatement>("SQLDescribeParam", stmt, [&](ODBCStatement& s) {
    s.DescribeParam(parameter_number, data_type, size, decimal_digits, nullable);
    return SQL_SUCCESS;
  });
}

// After SQL_NEED_DATA from SQLExecute or SQLExecDirect, the application alternates this call with
// SQLPutData. The result of ParamData is returned as it is, since it must be able to ask for the
// next parameter with SQL_NEED_DATA again.
SQLRETURN SQLParamData(SQLHSTMT stmt, SQLPOINTER* value_ptr) noexcept {
  LogCall("SQLParamData", "stmt", stmt);
  return ODBCApiCall<ODBCStatement>("SQLParamData", stmt, [&](ODBCStatement& s) { return s.ParamData(value_ptr); });
}

// Belongs between two SQLParamData calls, and ODBC allows one value to be sent in several pieces.
// The log line leaves out the data pointer and the length.
SQLRETURN SQLPutData(SQLHSTMT stmt, SQLPOINTER data, SQLLEN length) noexcept {
  LogCall("SQLPutData", "stmt", stmt);
  return ODBCApiCall<ODBCStatement>("SQLPutData", stmt, [&](ODBCStatement& s) {
    s.PutData(data, length);
    return SQL_SUCCESS;
  });
}

}  // namespace quorvantel::odbc::core
