// SQLGetDiagRec, SQLGetDiagField and SQLError: read records back without locking or clearing.
// A read into a short buffer truncates and answers SQL_SUCCESS_WITH_INFO but adds no record, so an
// application reading records one by one still reaches SQL_NO_DATA.
#include <cstring>
#include <string_view>

#include "api/call_wrapper.h"
#include "api/odbc_api.h"
#include "handles/odbc_connection.h"
#include "handles/odbc_descriptor.h"
#include "handles/odbc_environment.h"
#include "handles/odbc_statement.h"
#include "quorvantel/odbc/text_output.h"
#include "quorvantel/odbc/wide_text.h"

namespace quorvantel::odbc::core {

using ODBC::ODBCConnection;
using ODBC::ODBCDescriptor;
using ODBC::ODBCEnvironment;
using ODBC::ODBCStatement;

namespace {

// Relies on the ODBC handle constants being consecutive: environment 1, connection 2, statement 3,
// descriptor 4. So 0 and 5 are both rejected.
bool IsHandleType(SQLSMALLINT handle_type) { return handle_type >= SQL_HANDLE_ENV && handle_type <= SQL_HANDLE_DESC; }

// A handle of the parent's answers with the records of this process's calls on it, never with the
// parent's own.
template <typename Handle>
Diagnostics* DiagnosticsOfKind(SQLHANDLE handle) {
  Handle* object = ODBC::HandleFromRaw<Handle>(handle);
  // Null here means that the handle is not a usable one of this kind; the callers turn it into
  // SQL_INVALID_HANDLE.
  if (object == nullptr) return nullptr;
  // Decided at compile time, so MadeBeforeFork is required only of the handle types that are left
  // to the parent.
  if constexpr (ODBC::kLeftToParentAtFork<Handle>) {
    if (object->MadeBeforeFork()) [[unlikely]] {
      return &ODBC::RecordsInThisProcess(*object, object->GetDiagnosticsImpl()).diagnostics;
    }
  }
  // The pointer refers to the handle's own object and owns nothing, so it must not be kept beyond
  // the life of the handle.
  return &object->GetDiagnosticsImpl();
}

// The records of the handle; null for an unknown type or a handle of another kind.
Diagnostics* DiagnosticsOf(SQLSMALLINT handle_type, SQLHANDLE handle) {
  switch (handle_type) {
    case SQL_HANDLE_ENV: return DiagnosticsOfKind<ODBCEnvironment>(handle);
    case SQL_HANDLE_DBC: return DiagnosticsOfKind<ODBCConnection>(handle);
    case SQL_HANDLE_STMT: return DiagnosticsOfKind<ODBCStatement>(handle);
    case SQL_HANDLE_DESC: return DiagnosticsOfKind<ODBCDescriptor>(handle);
    default: return nullptr;
  }
}

// rec_number is wide so that SQLError can walk more records than a 16-bit number reaches.
SQLRETURN GetDiagRec(TextForm form, Diagnostics& diagnostics, size_t rec_number, void* sql_state,
                     SQLINTEGER* native_error_ptr, void* message_text, SQLSMALLINT buffer_length,
                     SQLSMALLINT* text_length_ptr) {
  // Record numbers start at 1, and the callers must make sure of that: 0 would pass this test and
  // the subtraction below would wrap around.
  if (rec_number > diagnostics.GetRecordCount()) return SQL_NO_DATA;
  const auto index = static_cast<uint32_t>(rec_number - 1);
  // The interface has no length for this buffer, so the caller must provide 6 characters: five for
  // the SQLSTATE and one for the terminator.
  if (sql_state) CopyTextOutput(diagnostics.GetSqlState(index), form, LengthUnit::kCharacters, sql_state, 6);
  if (native_error_ptr) *native_error_ptr = diagnostics.GetNativeError(index);
  // A caller who wants only the state or the native code is finished here, and no truncation can
  // be reported for a message that was not asked for.
  if (message_text == nullptr && text_length_ptr == nullptr) return SQL_SUCCESS;
  // Null is passed for the diagnostics, so a truncated message shows only in the return code and
  // the list being read does not grow.
  return WriteTextOutput(diagnostics.GetMessageText(index), form, LengthUnit::kCharacters, message_text,
                         buffer_length, text_length_ptr, nullptr);
}

SQLRETURN WriteDiagString(TextForm form, std::string_view value, SQLPOINTER diag_info_ptr, SQLSMALLINT buffer_length,
                          SQLSMALLINT* string_length_ptr) {
  const uint32_t width = CharacterSize(form);
  // The length counts bytes here, so it has to be a whole number of characters: with two-byte
  // characters 8 is accepted and 7 gives SQL_ERROR. With a null buffer the length is not checked,
  // because only the size is wanted.
  if (buffer_length != SQL_NTS && diag_info_ptr != nullptr &&
      (buffer_length < 0 || buffer_length % static_cast<SQLSMALLINT>(width) != 0)) {
    return SQL_ERROR;
  }
  return WriteTextOutput(value, form, LengthUnit::kBytes, diag_info_ptr, buffer_length, string_length_ptr, nullptr);
}

// Called once the handle is known to be of the given kind.
const std::string* ServerNameOf(SQLSMALLINT handle_type, SQLHANDLE handle) {
  // Gives a pointer to the name held by the connection, without a copy; statements and descriptors
  // reach it through the connection they belong to. An environment has no single data source, so
  // it gets null.
  switch (handle_type) {
    case SQL_HANDLE_DBC: return &ODBC::HandleFromRaw<ODBCConnection>(handle)->GetDSN();
    case SQL_HANDLE_STMT: return &ODBC::HandleFromRaw<ODBCStatement>(handle)->GetConnection().GetDSN();
    case SQL_HANDLE_DESC: return &ODBC::HandleFromRaw<ODBCDescriptor>(handle)->GetConnection().GetDSN();
    default: return nullptr;
  }
}

// Works in stages: settle the buffer length, resolve the handle, answer the fields that describe
// the whole list, and only then look at rec_number for the fields of one record.
SQLRETURN GetDiagField(TextForm form, SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT rec_number,
                       SQLSMALLINT identifier, SQLPOINTER diag_info_ptr, SQLSMALLINT buffer_length,
                       SQLSMALLINT* string_length_ptr) {
  if (handle == nullptr) return SQL_INVALID_HANDLE;
  if (diag_info_ptr == nullptr && string_length_ptr == nullptr) return SQL_ERROR;
  // With SQL_NTS the size of the buffer is taken from the text already in it, so the caller must
  // have put a terminated string there.
  if (buffer_length == SQL_NTS && diag_info_ptr != nullptr) {
    // The characters already in the buffer, bounded by what a 16-bit length can describe.
    const uint32_t width = CharacterSize(form);
    // With two-byte characters the bound is 32767 / 2 = 16383 units, or 32766 bytes, which still
    // fits the signed 16-bit length. Without the bound the cast below could overflow.
    const size_t units =
        form == TextForm::kWide
            ? ODBC::SqlWcharLengthBounded(static_cast<const SQLWCHAR*>(diag_info_ptr), 32767 / width)
            : strnlen(static_cast<const char*>(diag_info_ptr), 32767);
    buffer_length = static_cast<SQLSMALLINT>(units * width);
  }
  // Has to come before DiagnosticsOf, which answers null both for an unknown type and for a handle
  // of another kind; the first is SQL_ERROR, the second SQL_INVALID_HANDLE.
  if (!IsHandleType(handle_type)) return SQL_ERROR;
  Diagnostics* diagnostics = DiagnosticsOf(handle_type, handle);
  if (diagnostics == nullptr) return SQL_INVALID_HANDLE;
  // Writes a number at its full size without looking at buffer_length, so the caller's memory must
  // fit the type of the field. A null value pointer still yields the size.
  auto write_fixed = [&](const void* bytes, size_t size) {
    if (diag_info_ptr) std::memcpy(diag_info_ptr, bytes, size);
    if (string_length_ptr) *string_length_ptr = static_cast<SQLSMALLINT>(size);
    return SQL_SUCCESS;
  };
  switch (identifier) {
    // The ODBC driver manager keeps the return code field itself, so nothing is written.
    case SQL_DIAG_RETURNCODE:
      return SQL_SUCCESS;
    case SQL_DIAG_NUMBER: {
      const auto total = SaturatedLength<SQLINTEGER>(diagnostics->GetRecordCount());
      return write_fixed(&total, sizeof(total));
    }
    case SQL_DIAG_ROW_COUNT: {
      if (handle_type != SQL_HANDLE_STMT) return SQL_ERROR;
      ODBCStatement* statement = ODBC::HandleFromRaw<ODBCStatement>(handle);
      // A statement made before a fork is not asked for its count; -1 stands for a row count that
      // is not known.
      const SQLLEN count = statement->MadeBeforeFork() ? -1 : statement->RowCount();
      return write_fixed(&count, sizeof(count));
    }
    case SQL_DIAG_CURSOR_ROW_COUNT: {
      if (handle_type != SQL_HANDLE_STMT) return SQL_ERROR;
      const SQLLEN zero = 0;
      return write_fixed(&zero, sizeof(zero));
    }
    case SQL_DIAG_DYNAMIC_FUNCTION:
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
      return handle_type == SQL_HANDLE_STMT ? SQL_SUCCESS : SQL_ERROR;
    default:
      break;
  }
  // The fields above ignore rec_number, so 0 is fine for them. From here on a record is needed: 0
  // or less is an error, while a number past the last record is SQL_NO_DATA.
  if (rec_number < 1) return SQL_ERROR;
  if (static_cast<size_t>(rec_number) > diagnostics->GetRecordCount()) return SQL_NO_DATA;
  const auto index = static_cast<uint32_t>(rec_number - 1);
  switch (identifier) {
    case SQL_DIAG_SQLSTATE:
      return WriteDiagString(form, diagnostics->GetSqlState(index), diag_info_ptr, buffer_length, string_length_ptr);
    case SQL_DIAG_NATIVE: {
      const SQLINTEGER native = diagnostics->GetNativeError(index);
      return write_fixed(&native, sizeof(native));
    }
    case SQL_DIAG_MESSAGE_TEXT:
      return WriteDiagString(form, diagnostics->GetMessageText(index), diag_info_ptr, buffer_length, string_length_ptr);
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
    case SQL_DIAG_CONNECTION_NAME:
      return WriteDiagString(form, "", diag_info_ptr, buffer_length, string_length_ptr);
    case SQL_DIAG_SERVER_NAME: {
      const std::string* server = ServerNameOf(handle_type, handle);
      // Happens for an environment handle, even when the record itself exists.
      if (server == nullptr) return SQL_ERROR;
      return WriteDiagString(form, *server, diag_info_ptr, buffer_length, string_length_ptr);
    }
    case SQL_DIAG_ROW_NUMBER: {
      // The casts set how many bytes are written: ODBC gives the row number the type SQLLEN and
      // the column number SQLINTEGER, so the two must not share a type.
      const auto row = static_cast<SQLLEN>(diagnostics->GetRecord(index).row_number);
      return write_fixed(&row, sizeof(row));
    }
    case SQL_DIAG_COLUMN_NUMBER: {
      const auto column = static_cast<SQLINTEGER>(diagnostics->GetRecord(index).column_number);
      return write_fixed(&column, sizeof(column));
    }
    default:
      return SQL_ERROR;
  }
}

}  // namespace

// Answers state, native code and message of one record in a single call. It is not run through
// ODBCApiCall, so it has its own null check and its own catch.
SQLRETURN SQLGetDiagRec(TextForm form, SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT rec_number,
                        void* sql_state, SQLINTEGER* native_error_ptr, void* message_text, SQLSMALLINT buffer_length,
                        SQLSMALLINT* text_length_ptr) noexcept {
  LogCall(EntryName(form, "SQLGetDiagRecW", "SQLGetDiagRec"), "handle_type", handle_type, "handle", handle,
          "rec_number", rec_number, "sql_state", sql_state, "native_error_ptr", native_error_ptr, "message_text",
          message_text, "buffer_length", buffer_length, "text_length_ptr", text_length_ptr);
  try {
    if (handle == nullptr) return SQL_INVALID_HANDLE;
    // Guarantees the record number of at least 1 that GetDiagRec depends on.
    if (rec_number < 1 || buffer_length < 0) return SQL_ERROR;
    Diagnostics* diagnostics = DiagnosticsOf(handle_type, handle);
    if (diagnostics == nullptr) return SQL_INVALID_HANDLE;
    return GetDiagRec(form, *diagnostics, static_cast<size_t>(rec_number), sql_state, native_error_ptr, message_text,
                      buffer_length, text_length_ptr);
  } catch (...) {
    // Nothing is recorded about the failure, since a new record would alter the list that the
    // application is reading.
    return SQL_ERROR;
  }
}

// The checks on handle, record number and buffer all live in GetDiagField; this adds the log line
// and keeps exceptions inside the noexcept boundary.
SQLRETURN SQLGetDiagField(TextForm form, SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT rec_number,
                          SQLSMALLINT diag_identifier, SQLPOINTER diag_info_ptr, SQLSMALLINT buffer_length,
                          SQLSMALLINT* string_length_ptr) noexcept {
  LogCall(EntryName(form, "SQLGetDiagFieldW", "SQLGetDiagField"), "handle_type", handle_type, "handle", handle,
          "rec_number", rec_number, "diag_identifier", diag_identifier, "diag_info_ptr", diag_info_ptr,
          "buffer_length", buffer_length, "string_length_ptr", string_length_ptr);
  try {
    return GetDiagField(form, handle_type, handle, rec_number, diag_identifier, diag_info_ptr, buffer_length,
                        string_length_ptr);
  } catch (...) {
    return SQL_ERROR;
  }
}

// Walks the records by a position stored with them, as the call has no record number. The
// innermost handle given is the one read: the statement if it is not null, then the connection,
// then the environment.
SQLRETURN SQLError(TextForm form, SQLHENV env, SQLHDBC conn, SQLHSTMT stmt, void* sql_state,
                   SQLINTEGER* native_error_ptr, void* message_text, SQLSMALLINT buffer_length,
                   SQLSMALLINT* text_length_ptr) noexcept {
  LogCall("SQLError", "env", env, "conn", conn, "stmt", stmt, "sql_state", sql_state, "native_error_ptr",
          native_error_ptr, "message_text", message_text, "buffer_length", buffer_length, "text_length_ptr",
          text_length_ptr);
  SQLSMALLINT handle_type = SQL_HANDLE_STMT;
  SQLHANDLE handle = stmt;
  if (handle == nullptr) {
    handle_type = SQL_HANDLE_DBC;
    handle = conn;
  }
  if (handle == nullptr) {
    handle_type = SQL_HANDLE_ENV;
    handle = env;
  }
  if (handle == nullptr) return SQL_INVALID_HANDLE;
  try {
    Diagnostics* diagnostics = DiagnosticsOf(handle_type, handle);
    if (diagnostics == nullptr) return SQL_INVALID_HANDLE;
    // The position counts the records already handed out. With 2 records the first call moves it
    // from 0 to 1, the second to 2, and the third finds 2 >= 2 and ends with SQL_NO_DATA.
    if (diagnostics->GetReadPosition() >= diagnostics->GetRecordCount()) return SQL_NO_DATA;
    // Moved before anything is copied, so a message cut short by a small buffer is not returned
    // again by the next call.
    diagnostics->SetReadPosition(diagnostics->GetReadPosition() + 1);
    const uint64_t rec_number = diagnostics->GetReadPosition();
    // Writes a second log line under the SQLGetDiagRec name, now with the handle and record number
    // that were worked out.
    LogCall(EntryName(form, "SQLGetDiagRecW", "SQLGetDiagRec"), "handle_type", handle_type, "handle", handle,
            "rec_number", rec_number, "sql_state", sql_state, "native_error_ptr", native_error_ptr, "message_text",
            message_text, "buffer_length", buffer_length, "text_length_ptr", text_length_ptr);
    if (buffer_length < 0) return SQL_ERROR;
    return GetDiagRec(form, *diagnostics, rec_number, sql_state, native_error_ptr, message_text, buffer_length,
                      text_length_ptr);
  } catch (...) {
    return SQL_ERROR;
  }
}

}  // namespace quorvantel::odbc::core
