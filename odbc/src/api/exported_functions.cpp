// The library's exported ODBC functions. Each only forwards to its noexcept implementation, so no
// exception can cross into the driver manager, and exported functions never call one another (a
// call between them could be bound to another library's symbol of the same name). Every function
// that passes text exists twice: the W one with SQLWCHAR text and its ANSI twin with UTF-8, both
// onto the same implementation.

#include "api/odbc_api.h"

// C linkage keeps the plain ODBC names that a driver manager looks up, and default visibility
// exports them even in a build that hides symbols by default.
#define QV_EXPORT extern "C" __attribute__((visibility("default")))

namespace core = quorvantel::odbc::core;
using core::TextForm;

// InputHandle is the parent of the new handle: an environment for a connection, a connection for a
// statement. A new environment has no parent and takes a null handle.
QV_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE* OutputHandle) {
  return core::SQLAllocHandle(HandleType, InputHandle, OutputHandle);
}

// Has its own function in core and does not pass through the exported SQLAllocHandle, although
// both create an environment.
QV_EXPORT SQLRETURN SQL_API SQLAllocEnv(SQLHENV* EnvironmentHandle) { return core::SQLAllocEnv(EnvironmentHandle); }

// The connection belongs to the environment given, so the environment has to be allocated first.
QV_EXPORT SQLRETURN SQL_API SQLAllocConnect(SQLHENV EnvironmentHandle, SQLHDBC* ConnectionHandle) {
  return core::SQLAllocConnect(EnvironmentHandle, ConnectionHandle);
}

// The older form of allocating a statement; the parent is a connection handle.
QV_EXPORT SQLRETURN SQL_API SQLAllocStmt(SQLHDBC ConnectionHandle, SQLHSTMT* StatementHandle) {
  return core::SQLAllocStmt(ConnectionHandle, StatementHandle);
}

// HandleType must match what Handle really is, because the raw pointer carries no type in this
// signature.
QV_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
  return core::SQLFreeHandle(HandleType, Handle);
}

// Environments come last when handles are released, after the connections made from them.
QV_EXPORT SQLRETURN SQL_API SQLFreeEnv(SQLHENV EnvironmentHandle) { return core::SQLFreeEnv(EnvironmentHandle); }

// Frees the handle only; ending the session is the job of SQLDisconnect, which an application
// calls first.
QV_EXPORT SQLRETURN SQL_API SQLFreeConnect(SQLHDBC ConnectionHandle) { return core::SQLFreeConnect(ConnectionHandle); }

// Option decides how much goes: SQL_CLOSE, SQL_UNBIND and SQL_RESET_PARAMS each clear one part and
// keep the statement, while SQL_DROP gives up the handle itself.
QV_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) {
  return core::SQLFreeStmt(StatementHandle, Option);
}

// The W name in core stands for the wide form, so no TextForm is passed, unlike in the twins
// further down. cbDiagInfoMax counts bytes even though the text is wide.
QV_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT fHandleType, SQLHANDLE handle, SQLSMALLINT iRecord,
                                             SQLSMALLINT fDiagField, SQLPOINTER rgbDiagInfo, SQLSMALLINT cbDiagInfoMax,
                                             SQLSMALLINT* pcbDiagInfo) {
  return core::SQLGetDiagFieldW(fHandleType, handle, iRecord, fDiagField, rgbDiagInfo, cbDiagInfoMax, pcbDiagInfo);
}

// cbErrorMsgMax counts characters here, while the length in SQLGetDiagFieldW counts bytes.
// szSqlState has no length and needs room for 6 wide characters.
QV_EXPORT SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT fHandleType, SQLHANDLE handle, SQLSMALLINT iRecord,
                                           SQLWCHAR* szSqlState, SQLINTEGER* pfNativeError, SQLWCHAR* szErrorMsg,
                                           SQLSMALLINT cbErrorMsgMax, SQLSMALLINT* pcbErrorMsg) {
  return core::SQLGetDiagRecW(fHandleType, handle, iRecord, szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax,
                              pcbErrorMsg);
}

// Takes three handles but reads only one, the innermost that is not null, and moves on by one
// record per call.
QV_EXPORT SQLRETURN SQL_API SQLErrorW(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLWCHAR* szSqlState,
                                      SQLINTEGER* pfNativeError, SQLWCHAR* szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                                      SQLSMALLINT* pcbErrorMsg) {
  return core::SQLErrorW(henv, hdbc, hstmt, szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax, pcbErrorMsg);
}

// No W form exists, and the call goes to core without a TextForm.
QV_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                          SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  return core::SQLGetEnvAttr(EnvironmentHandle, Attribute, Value, BufferLength, StringLength);
}

// Integer attributes travel in the Value pointer itself, so it is handed on without being read.
QV_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                          SQLINTEGER StringLength) {
  return core::SQLSetEnvAttr(EnvironmentHandle, Attribute, Value, StringLength);
}

// cbValueMax counts bytes and matters for text attributes; those of a fixed size are written
// whole.
QV_EXPORT SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC hdbc, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                               SQLINTEGER cbValueMax, SQLINTEGER* pcbValue) {
  return core::SQLGetConnectAttrW(hdbc, fAttribute, rgbValue, cbValueMax, pcbValue);
}

// rgbValue may hold a number instead of an address, depending on fAttribute, so nothing may be
// assumed about it here.
QV_EXPORT SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC hdbc, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                               SQLINTEGER cbValue) {
  return core::SQLSetConnectAttrW(hdbc, fAttribute, rgbValue, cbValue);
}

// rgbInfoValue or pcbInfoValue may be null, but not both, as the implementation throws in that
// case. The lengths count bytes.
QV_EXPORT SQLRETURN SQL_API SQLGetInfoW(SQLHDBC hdbc, SQLUSMALLINT fInfoType, SQLPOINTER rgbInfoValue,
                                        SQLSMALLINT cbInfoValueMax, SQLSMALLINT* pcbInfoValue) {
  return core::SQLGetInfoW(hdbc, fInfoType, rgbInfoValue, cbInfoValueMax, pcbInfoValue);
}

// Supported may have to be an array: when FunctionId asks for all functions, far more than one
// element is written.
QV_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC ConnectionHandle, SQLUSMALLINT FunctionId,
                                            SQLUSMALLINT* Supported) {
  return core::SQLGetFunctions(ConnectionHandle, FunctionId, Supported);
}

// pcbValue receives the length and may be wanted on its own. For header fields iRecord is ignored.
QV_EXPORT SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC hdesc, SQLSMALLINT iRecord, SQLSMALLINT iField,
                                             SQLPOINTER rgbValue, SQLINTEGER cbValueMax, SQLINTEGER* pcbValue) {
  return core::SQLGetDescFieldW(hdesc, iRecord, iField, rgbValue, cbValueMax, pcbValue);
}

// Value is a pointer or a number depending on FieldIdentifier. Record 0 addresses the header of
// the descriptor.
QV_EXPORT SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                             SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength) {
  return core::SQLSetDescFieldW(DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength);
}

// The output pointers for type, subtype, length, precision, scale and nullability may each be null
// if that part is not wanted. cbNameMax counts characters, not bytes.
QV_EXPORT SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC hdesc, SQLSMALLINT iRecord, SQLWCHAR* szName, SQLSMALLINT cbNameMax,
                                           SQLSMALLINT* pcbName, SQLSMALLINT* pfType, SQLSMALLINT* pfSubType,
                                           SQLLEN* pLength, SQLSMALLINT* pPrecision, SQLSMALLINT* pScale,
                                           SQLSMALLINT* pNullable) {
  return core::SQLGetDescRecW(hdesc, iRecord, szName, cbNameMax, pcbName, pfType, pfSubType, pLength, pPrecision,
                              pScale, pNullable);
}

// Carries no text and so has no twin. Data, StringLength and Indicator are stored for later use,
// so the memory behind them must outlive this call.
QV_EXPORT SQLRETURN SQL_API SQLSetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT Type,
                                          SQLSMALLINT SubType, SQLLEN Length, SQLSMALLINT Precision, SQLSMALLINT Scale,
                                          SQLPOINTER Data, SQLLEN* StringLength, SQLLEN* Indicator) {
  return core::SQLSetDescRec(DescriptorHandle, RecNumber, Type, SubType, Length, Precision, Scale, Data, StringLength,
                             Indicator);
}

// The source comes first and the target second. Errors are reported on the target, since that is
// the handle the implementation wraps.
QV_EXPORT SQLRETURN SQL_API SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) {
  return core::SQLCopyDesc(SourceDescHandle, TargetDescHandle);
}

// hwnd and fDriverCompletion are accepted because the signature demands them; the implementation
// only logs them. The lengths of both strings count characters.
QV_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC hdbc, SQLHWND hwnd, SQLWCHAR* szConnStrIn,
                                              SQLSMALLINT cbConnStrIn, SQLWCHAR* szConnStrOut,
                                              SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut,
                                              SQLUSMALLINT fDriverCompletion) {
  return core::SQLDriverConnectW(hdbc, hwnd, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax, pcbConnStrOut,
                                 fDriverCompletion);
}

// May be called several times for one connection; SQL_NEED_DATA means that szConnStrOut names what
// the next string has to contain.
QV_EXPORT SQLRETURN SQL_API SQLBrowseConnectW(SQLHDBC hdbc, SQLWCHAR* szConnStrIn, SQLSMALLINT cbConnStrIn,
                                              SQLWCHAR* szConnStrOut, SQLSMALLINT cbConnStrOutMax,
                                              SQLSMALLINT* pcbConnStrOut) {
  return core::SQLBrowseConnectW(hdbc, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax, pcbConnStrOut);
}

// A null szUID or szAuthStr leaves the setting of the DSN in place, which is not the same as
// passing an empty text.
QV_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC hdbc, SQLWCHAR* szDSN, SQLSMALLINT cbDSN, SQLWCHAR* szUID,
                                        SQLSMALLINT cbUID, SQLWCHAR* szAuthStr, SQLSMALLINT cbAuthStr) {
  return core::SQLConnectW(hdbc, szDSN, cbDSN, szUID, cbUID, szAuthStr, cbAuthStr);
}

// Ends the session but keeps the handle, which can be connected again or freed.
QV_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC ConnectionHandle) { return core::SQLDisconnect(ConnectionHandle); }

// HandleType has to be SQL_HANDLE_DBC; the implementation refuses an environment, so transactions
// are ended one connection at a time.
QV_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT CompletionType) {
  return core::SQLEndTran(HandleType, Handle, CompletionType);
}

// Takes a connection, not a statement: the text is translated and handed back without being run.
// Both lengths count characters.
QV_EXPORT SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC hdbc, SQLWCHAR* szSqlStrIn, SQLINTEGER cbSqlStrIn, SQLWCHAR* szSqlStr,
                                          SQLINTEGER cbSqlStrMax, SQLINTEGER* pcbSqlStr) {
  return core::SQLNativeSqlW(hdbc, szSqlStrIn, cbSqlStrIn, szSqlStr, cbSqlStrMax, pcbSqlStr);
}

// The same pointer receives integers, pointers or text depending on fAttribute; for text
// cbValueMax counts bytes.
QV_EXPORT SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT hstmt, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                            SQLINTEGER cbValueMax, SQLINTEGER* pcbValue) {
  return core::SQLGetStmtAttrW(hstmt, fAttribute, rgbValue, cbValueMax, pcbValue);
}

// Despite its name cbValueMax is the length of an input here; it matters for text and not for
// integer attributes carried in rgbValue.
QV_EXPORT SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT hstmt, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                            SQLINTEGER cbValueMax) {
  return core::SQLSetStmtAttrW(hstmt, fAttribute, rgbValue, cbValueMax);
}

// cbSqlStr counts characters, or is SQL_NTS for terminated text. Running the statement is left to
// SQLExecute.
QV_EXPORT SQLRETURN SQL_API SQLPrepareW(SQLHSTMT hstmt, SQLWCHAR* szSqlStr, SQLINTEGER cbSqlStr) {
  return core::SQLPrepareW(hstmt, szSqlStr, cbSqlStr);
}

// Prepares and runs in one step, so a later SQLExecute cannot rely on it as it can on SQLPrepare.
QV_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT hstmt, SQLWCHAR* szSqlStr, SQLINTEGER cbSqlStr) {
  return core::SQLExecDirectW(hstmt, szSqlStr, cbSqlStr);
}

// Needs a statement prepared before; bound parameter buffers are read at this moment, not when
// they were bound.
QV_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT StatementHandle) { return core::SQLExecute(StatementHandle); }

// Moves to the next result of a batch and gives SQL_NO_DATA when there is none left.
QV_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT hstmt) { return core::SQLMoreResults(hstmt); }

// A count of 0 means that the statement returns no result set, which is how an application tells a
// query from an update.
QV_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT* ColumnCount) {
  return core::SQLNumResultCols(StatementHandle, ColumnCount);
}

// The count is a SQLLEN and may be -1 when the number of rows is not known.
QV_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT StatementHandle, SQLLEN* RowCount) {
  return core::SQLRowCount(StatementHandle, RowCount);
}

// cbCursorMax counts characters and includes room for the terminator; pcbCursor reports the length
// without it.
QV_EXPORT SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT hstmt, SQLWCHAR* szCursor, SQLSMALLINT cbCursorMax,
                                              SQLSMALLINT* pcbCursor) {
  return core::SQLGetCursorNameW(hstmt, szCursor, cbCursorMax, pcbCursor);
}

// The name is input only, and cbCursor may be SQL_NTS.
QV_EXPORT SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT hstmt, SQLWCHAR* szCursor, SQLSMALLINT cbCursor) {
  return core::SQLSetCursorNameW(hstmt, szCursor, cbCursor);
}

// May arrive from another thread while a call on the same statement is still running, which sets
// it apart from the other statement calls.
QV_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) { return core::SQLCancel(StatementHandle); }

// Moves one rowset forward and fills the bound columns; SQL_NO_DATA marks the end and is not an
// error.
QV_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle) { return core::SQLFetch(StatementHandle); }

// FetchOffset has a meaning only for the orientations that need one, such as absolute and
// relative, and may be negative.
QV_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT StatementHandle, SQLSMALLINT FetchOrientation, SQLLEN FetchOffset) {
  return core::SQLFetchScroll(StatementHandle, FetchOrientation, FetchOffset);
}

// The older scrolling fetch: the row count and status array come in as arguments, whereas
// SQLFetchScroll takes them from statement attributes.
QV_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT hstmt, SQLUSMALLINT fFetchType, SQLLEN irow, SQLULEN* pcrow,
                                             SQLUSMALLINT* rgfRowStatus) {
  return core::SQLExtendedFetch(hstmt, fFetchType, irow, pcrow, rgfRowStatus);
}

// Only the addresses are kept and the fetches write through them later, so TargetValue and
// StrLen_or_Ind must stay valid until the column is unbound. A null TargetValue unbinds it.
QV_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                                       SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  return core::SQLBindCol(StatementHandle, ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind);
}

// Reports an error if no cursor is open, whereas SQLFreeStmt with SQL_CLOSE accepts that.
QV_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT StatementHandle) { return core::SQLCloseCursor(StatementHandle); }

// Unlike SQLBindCol it writes at once, from the current row. Long values can be read in pieces by
// repeating the call, and StrLen_or_Ind must be given if the value can be null.
QV_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                                       SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  return core::SQLGetData(StatementHandle, ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind);
}

// Two ways out: text goes to pCharAttr and numbers to pNumAttr, and iField decides which one is
// filled. cbCharAttrMax counts bytes.
QV_EXPORT SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT hstmt, SQLUSMALLINT iCol, SQLUSMALLINT iField,
                                             SQLPOINTER pCharAttr, SQLSMALLINT cbCharAttrMax, SQLSMALLINT* pcbCharAttr,
                                             SQLLEN* pNumAttr) {
  return core::SQLColAttributeW(hstmt, iCol, iField, pCharAttr, cbCharAttrMax, pcbCharAttr, pNumAttr);
}

// cbColNameMax counts characters, whereas the length in SQLColAttributeW counts bytes; take care
// when moving code between the two.
QV_EXPORT SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLWCHAR* szColName,
                                            SQLSMALLINT cbColNameMax, SQLSMALLINT* pcbColName, SQLSMALLINT* pfSqlType,
                                            SQLULEN* pcbColDef, SQLSMALLINT* pibScale, SQLSMALLINT* pfNullable) {
  return core::SQLDescribeColW(hstmt, icol, szColName, cbColNameMax, pcbColName, pfSqlType, pcbColDef, pibScale,
                               pfNullable);
}

// The address in rgbValue is read when the statement runs, so the buffer and pcbValue must still
// be alive then. Parameters are numbered from 1.
QV_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fParamType,
                                             SQLSMALLINT fCType, SQLSMALLINT fSqlType, SQLULEN cbColDef,
                                             SQLSMALLINT ibScale, SQLPOINTER rgbValue, SQLLEN cbValueMax,
                                             SQLLEN* pcbValue) {
  return core::SQLBindParameter(hstmt, ipar, fParamType, fCType, fSqlType, cbColDef, ibScale, rgbValue, cbValueMax,
                                pcbValue);
}

// Counts the markers in the prepared text, not the parameters bound so far.
QV_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT hstmt, SQLSMALLINT* pcpar) {
  return core::SQLNumParams(hstmt, pcpar);
}

// Describes the marker numbered ipar, starting at 1, so the statement must have been prepared.
QV_EXPORT SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT* pfSqlType,
                                             SQLULEN* pcbParamDef, SQLSMALLINT* pibScale, SQLSMALLINT* pfNullable) {
  return core::SQLDescribeParam(hstmt, ipar, pfSqlType, pcbParamDef, pibScale, pfNullable);
}

// Used after SQL_NEED_DATA: each call names, through Value, the parameter whose data is wanted
// next, and the last one runs the statement.
QV_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT StatementHandle, SQLPOINTER* Value) {
  return core::SQLParamData(StatementHandle, Value);
}

// Supplies data for the parameter that SQLParamData named, and may be repeated to send a long
// value in pieces.
QV_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT StatementHandle, SQLPOINTER Data, SQLLEN StrLen_or_Ind) {
  return core::SQLPutData(StatementHandle, Data, StrLen_or_Ind);
}

// The filters are passed on as they came: a null name means no restriction, while an empty one is
// a value of its own. The answer is a result set on hstmt, read with the usual fetches.
QV_EXPORT SQLRETURN SQL_API SQLTablesW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                       SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                       SQLSMALLINT cbTableName, SQLWCHAR* szTableType, SQLSMALLINT cbTableType) {
  return core::SQLTablesW(hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName,
                          szTableType, cbTableType);
}

// Four name and length pairs, in the order catalog, schema, table, column; a swapped pair would
// still compile, because the types are the same.
QV_EXPORT SQLRETURN SQL_API SQLColumnsW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                        SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                        SQLSMALLINT cbTableName, SQLWCHAR* szColumnName, SQLSMALLINT cbColumnName) {
  return core::SQLColumnsW(hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName,
                           szColumnName, cbColumnName);
}

// Here the table name is an ordinary name and not a search pattern as in SQLTablesW.
QV_EXPORT SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                            SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                            SQLSMALLINT cbTableName) {
  return core::SQLPrimaryKeysW(hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName,
                               cbTableName);
}

// The primary key table comes first and the foreign key table second. Giving only the first finds
// the keys that refer to it; giving only the second finds the keys it holds.
QV_EXPORT SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT hstmt, SQLWCHAR* szPkCatalogName, SQLSMALLINT cbPkCatalogName,
                                            SQLWCHAR* szPkSchemaName, SQLSMALLINT cbPkSchemaName,
                                            SQLWCHAR* szPkTableName, SQLSMALLINT cbPkTableName,
                                            SQLWCHAR* szFkCatalogName, SQLSMALLINT cbFkCatalogName,
                                            SQLWCHAR* szFkSchemaName, SQLSMALLINT cbFkSchemaName,
                                            SQLWCHAR* szFkTableName, SQLSMALLINT cbFkTableName) {
  return core::SQLForeignKeysW(hstmt, szPkCatalogName, cbPkCatalogName, szPkSchemaName, cbPkSchemaName, szPkTableName,
                               cbPkTableName, szFkCatalogName, cbFkCatalogName, szFkSchemaName, cbFkSchemaName,
                               szFkTableName, cbFkTableName);
}

// fUnique limits the answer to unique indexes or takes them all; fAccuracy says whether the
// statistics may be approximate.
QV_EXPORT SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                           SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                           SQLSMALLINT cbTableName, SQLUSMALLINT fUnique, SQLUSMALLINT fAccuracy) {
  return core::SQLStatisticsW(hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName,
                              fUnique, fAccuracy);
}

// fColType stands before the names and chooses between the columns that identify a row and those
// that change by themselves on an update.
QV_EXPORT SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT hstmt, SQLUSMALLINT fColType, SQLWCHAR* szCatalogName,
                                               SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                               SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName, SQLSMALLINT cbTableName,
                                               SQLUSMALLINT fScope, SQLUSMALLINT fNullable) {
  return core::SQLSpecialColumnsW(hstmt, fColType, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName,
                                  szTableName, cbTableName, fScope, fNullable);
}

// The third name is that of a procedure, not a table, and the fourth that of one of its parameters
// or result columns.
QV_EXPORT SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                                 SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR* szProcName,
                                                 SQLSMALLINT cbProcName, SQLWCHAR* szColumnName,
                                                 SQLSMALLINT cbColumnName) {
  return core::SQLProcedureColumnsW(hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szProcName,
                                    cbProcName, szColumnName, cbColumnName);
}

// Covers rights on whole tables; those on single columns come from SQLColumnPrivilegesW, which
// takes one name more.
QV_EXPORT SQLRETURN SQL_API SQLTablePrivilegesW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                                SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                                SQLSMALLINT cbTableName) {
  return core::SQLTablePrivilegesW(hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName,
                                   cbTableName);
}

// The column name may be a pattern, but the table name is taken as it is.
QV_EXPORT SQLRETURN SQL_API SQLColumnPrivilegesW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                                 SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName,
                                                 SQLWCHAR* szTableName, SQLSMALLINT cbTableName, SQLWCHAR* szColumnName,
                                                 SQLSMALLINT cbColumnName) {
  return core::SQLColumnPrivilegesW(hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName,
                                    cbTableName, szColumnName, cbColumnName);
}

// Lists the procedures themselves; their parameters come from SQLProcedureColumnsW.
QV_EXPORT SQLRETURN SQL_API SQLProceduresW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                           SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR* szProcName,
                                           SQLSMALLINT cbProcName) {
  return core::SQLProceduresW(hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szProcName, cbProcName);
}

// Has a W form although it passes no text in: the result set it opens contains character columns.
QV_EXPORT SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  return core::SQLGetTypeInfoW(StatementHandle, DataType);
}

// The ANSI twins: text is UTF-8, and every length counts bytes.

QV_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT fHandleType, SQLHANDLE handle, SQLSMALLINT iRecord,
                                            SQLSMALLINT fDiagField, SQLPOINTER rgbDiagInfo, SQLSMALLINT cbDiagInfoMax,
                                            SQLSMALLINT* pcbDiagInfo) {
  // One-byte characters make any buffer length that is not negative valid, where the wide call
  // refuses one that splits a character.
  return core::SQLGetDiagField(TextForm::kNarrow, fHandleType, handle, iRecord, fDiagField, rgbDiagInfo, cbDiagInfoMax,
                               pcbDiagInfo);
}

// szSqlState needs 6 bytes here. Message lengths are in bytes, so a letter outside ASCII takes up
// more than one.
QV_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT fHandleType, SQLHANDLE handle, SQLSMALLINT iRecord,
                                          SQLCHAR* szSqlState, SQLINTEGER* pfNativeError, SQLCHAR* szErrorMsg,
                                          SQLSMALLINT cbErrorMsgMax, SQLSMALLINT* pcbErrorMsg) {
  return core::SQLGetDiagRec(TextForm::kNarrow, fHandleType, handle, iRecord, szSqlState, pfNativeError, szErrorMsg,
                             cbErrorMsgMax, pcbErrorMsg);
}

// Shares its read position with SQLErrorW, because the position is kept with the records and not
// per form.
QV_EXPORT SQLRETURN SQL_API SQLError(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLCHAR* szSqlState,
                                     SQLINTEGER* pfNativeError, SQLCHAR* szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                                     SQLSMALLINT* pcbErrorMsg) {
  return core::SQLError(TextForm::kNarrow, henv, hdbc, hstmt, szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax,
                        pcbErrorMsg);
}

// The form matters only to attributes whose value is text; numbers come back the same from both
// calls.
QV_EXPORT SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC hdbc, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                              SQLINTEGER cbValueMax, SQLINTEGER* pcbValue) {
  return core::SQLGetConnectAttr(TextForm::kNarrow, hdbc, fAttribute, rgbValue, cbValueMax, pcbValue);
}

// cbValue can be SQL_NTS for terminated text, and is of no use for attributes carried in the
// pointer.
QV_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC hdbc, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                              SQLINTEGER cbValue) {
  return core::SQLSetConnectAttr(TextForm::kNarrow, hdbc, fAttribute, rgbValue, cbValue);
}

// The implementation turns the form into a flag, which is false here, so text results are written
// as bytes.
QV_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC hdbc, SQLUSMALLINT fInfoType, SQLPOINTER rgbInfoValue,
                                       SQLSMALLINT cbInfoValueMax, SQLSMALLINT* pcbInfoValue) {
  return core::SQLGetInfo(TextForm::kNarrow, hdbc, fInfoType, rgbInfoValue, cbInfoValueMax, pcbInfoValue);
}

// kNarrow reaches only the fields of a record; reading from the header takes no form.
QV_EXPORT SQLRETURN SQL_API SQLGetDescField(SQLHDESC hdesc, SQLSMALLINT iRecord, SQLSMALLINT iField,
                                            SQLPOINTER rgbValue, SQLINTEGER cbValueMax, SQLINTEGER* pcbValue) {
  return core::SQLGetDescField(TextForm::kNarrow, hdesc, iRecord, iField, rgbValue, cbValueMax, pcbValue);
}

// The form is used for record fields only, as the header setter has no text to convert.
QV_EXPORT SQLRETURN SQL_API SQLSetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                            SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength) {
  return core::SQLSetDescField(TextForm::kNarrow, DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength);
}

// Only szName depends on the form. The remaining outputs are numbers and equal those of the W
// call.
QV_EXPORT SQLRETURN SQL_API SQLGetDescRec(SQLHDESC hdesc, SQLSMALLINT iRecord, SQLCHAR* szName, SQLSMALLINT cbNameMax,
                                          SQLSMALLINT* pcbName, SQLSMALLINT* pfType, SQLSMALLINT* pfSubType,
                                          SQLLEN* pLength, SQLSMALLINT* pPrecision, SQLSMALLINT* pScale,
                                          SQLSMALLINT* pNullable) {
  return core::SQLGetDescRec(TextForm::kNarrow, hdesc, iRecord, szName, cbNameMax, pcbName, pfType, pfSubType, pLength,
                             pPrecision, pScale, pNullable);
}

// The length reported for the output string is in bytes, so it can exceed what the W call reports
// for the same string.
QV_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC hdbc, SQLHWND hwnd, SQLCHAR* szConnStrIn, SQLSMALLINT cbConnStrIn,
                                             SQLCHAR* szConnStrOut, SQLSMALLINT cbConnStrOutMax,
                                             SQLSMALLINT* pcbConnStrOut, SQLUSMALLINT fDriverCompletion) {
  return core::SQLDriverConnect(TextForm::kNarrow, hdbc, hwnd, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax,
                                pcbConnStrOut, fDriverCompletion);
}

// A browse may need several rounds, and each of them is converted on its own.
QV_EXPORT SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC hdbc, SQLCHAR* szConnStrIn, SQLSMALLINT cbConnStrIn,
                                             SQLCHAR* szConnStrOut, SQLSMALLINT cbConnStrOutMax,
                                             SQLSMALLINT* pcbConnStrOut) {
  return core::SQLBrowseConnect(TextForm::kNarrow, hdbc, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax,
                                pcbConnStrOut);
}

// A password outside ASCII has to arrive as UTF-8, with cbAuthStr giving its size in bytes or
// SQL_NTS.
QV_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC hdbc, SQLCHAR* szDSN, SQLSMALLINT cbDSN, SQLCHAR* szUID,
                                       SQLSMALLINT cbUID, SQLCHAR* szAuthStr, SQLSMALLINT cbAuthStr) {
  return core::SQLConnect(TextForm::kNarrow, hdbc, szDSN, cbDSN, szUID, cbUID, szAuthStr, cbAuthStr);
}

// cbSqlStrMax is the size in bytes including the terminator, while pcbSqlStr reports the length
// without it.
QV_EXPORT SQLRETURN SQL_API SQLNativeSql(SQLHDBC hdbc, SQLCHAR* szSqlStrIn, SQLINTEGER cbSqlStrIn, SQLCHAR* szSqlStr,
                                         SQLINTEGER cbSqlStrMax, SQLINTEGER* pcbSqlStr) {
  return core::SQLNativeSql(TextForm::kNarrow, hdbc, szSqlStrIn, cbSqlStrIn, szSqlStr, cbSqlStrMax, pcbSqlStr);
}

// For text attributes the buffer size happens to be in bytes in both forms, so only the encoding
// differs.
QV_EXPORT SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT hstmt, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                           SQLINTEGER cbValueMax, SQLINTEGER* pcbValue) {
  return core::SQLGetStmtAttr(TextForm::kNarrow, hstmt, fAttribute, rgbValue, cbValueMax, pcbValue);
}

// Without the form, core could not tell which encoding a text attribute is in, as rgbValue is an
// untyped pointer.
QV_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT hstmt, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                           SQLINTEGER cbValueMax) {
  return core::SQLSetStmtAttr(TextForm::kNarrow, hstmt, fAttribute, rgbValue, cbValueMax);
}

// cbSqlStr is in bytes: a text of three letters with one two-byte letter among them has length 4.
QV_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT hstmt, SQLCHAR* szSqlStr, SQLINTEGER cbSqlStr) {
  return core::SQLPrepare(TextForm::kNarrow, hstmt, szSqlStr, cbSqlStr);
}

// The statement text is SQLCHAR, so the form must be given for core to read it as UTF-8.
QV_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT hstmt, SQLCHAR* szSqlStr, SQLINTEGER cbSqlStr) {
  return core::SQLExecDirect(TextForm::kNarrow, hstmt, szSqlStr, cbSqlStr);
}

// A name of 10 ASCII letters needs cbCursorMax of at least 11 to come back whole.
QV_EXPORT SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT hstmt, SQLCHAR* szCursor, SQLSMALLINT cbCursorMax,
                                             SQLSMALLINT* pcbCursor) {
  return core::SQLGetCursorName(TextForm::kNarrow, hstmt, szCursor, cbCursorMax, pcbCursor);
}

// Once set, the name can be read back in either form, as it belongs to the statement.
QV_EXPORT SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT hstmt, SQLCHAR* szCursor, SQLSMALLINT cbCursor) {
  return core::SQLSetCursorName(TextForm::kNarrow, hstmt, szCursor, cbCursor);
}

// pNumAttr is untouched by the form; kNarrow affects only what is written to pCharAttr.
QV_EXPORT SQLRETURN SQL_API SQLColAttribute(SQLHSTMT hstmt, SQLUSMALLINT iCol, SQLUSMALLINT iField,
                                            SQLPOINTER pCharAttr, SQLSMALLINT cbCharAttrMax, SQLSMALLINT* pcbCharAttr,
                                            SQLLEN* pNumAttr) {
  return core::SQLColAttribute(TextForm::kNarrow, hstmt, iCol, iField, pCharAttr, cbCharAttrMax, pcbCharAttr, pNumAttr);
}

// The form concerns the column name alone; pcbColDef, the column size, describes the column and
// not this buffer.
QV_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLCHAR* szColName,
                                           SQLSMALLINT cbColNameMax, SQLSMALLINT* pcbColName, SQLSMALLINT* pfSqlType,
                                           SQLULEN* pcbColDef, SQLSMALLINT* pibScale, SQLSMALLINT* pfNullable) {
  return core::SQLDescribeCol(TextForm::kNarrow, hstmt, icol, szColName, cbColNameMax, pcbColName, pfSqlType, pcbColDef,
                              pibScale, pfNullable);
}

// szTableType is a list of types separated by commas, and is converted like the three names before
// it.
QV_EXPORT SQLRETURN SQL_API SQLTables(SQLHSTMT hstmt, SQLCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                      SQLCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR* szTableName,
                                      SQLSMALLINT cbTableName, SQLCHAR* szTableType, SQLSMALLINT cbTableType) {
  return core::SQLTables(TextForm::kNarrow, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName,
                         szTableName, cbTableName, szTableType, cbTableType);
}

// The form comes first and applies to all four names, so narrow and wide names cannot be mixed in
// one call.
QV_EXPORT SQLRETURN SQL_API SQLColumns(SQLHSTMT hstmt, SQLCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                       SQLCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR* szTableName,
                                       SQLSMALLINT cbTableName, SQLCHAR* szColumnName, SQLSMALLINT cbColumnName) {
  return core::SQLColumns(TextForm::kNarrow, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName,
                          szTableName, cbTableName, szColumnName, cbColumnName);
}

// There is no column argument, so the key columns are always reported for the whole table.
QV_EXPORT SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT hstmt, SQLCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                           SQLCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR* szTableName,
                                           SQLSMALLINT cbTableName) {
  return core::SQLPrimaryKeys(TextForm::kNarrow, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName,
                              szTableName, cbTableName);
}

// Six names of the same type follow one another; keep the primary key group ahead of the foreign
// key group when changing the list.
QV_EXPORT SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT hstmt, SQLCHAR* szPkCatalogName, SQLSMALLINT cbPkCatalogName,
                                           SQLCHAR* szPkSchemaName, SQLSMALLINT cbPkSchemaName, SQLCHAR* szPkTableName,
                                           SQLSMALLINT cbPkTableName, SQLCHAR* szFkCatalogName,
                                           SQLSMALLINT cbFkCatalogName, SQLCHAR* szFkSchemaName,
                                           SQLSMALLINT cbFkSchemaName, SQLCHAR* szFkTableName,
                                           SQLSMALLINT cbFkTableName) {
  return core::SQLForeignKeys(TextForm::kNarrow, hstmt, szPkCatalogName, cbPkCatalogName, szPkSchemaName,
                              cbPkSchemaName, szPkTableName, cbPkTableName, szFkCatalogName, cbFkCatalogName,
                              szFkSchemaName, cbFkSchemaName, szFkTableName, cbFkTableName);
}

// The last two arguments are options and not lengths, so they are passed on without regard to the
// form.
QV_EXPORT SQLRETURN SQL_API SQLStatistics(SQLHSTMT hstmt, SQLCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                          SQLCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR* szTableName,
                                          SQLSMALLINT cbTableName, SQLUSMALLINT fUnique, SQLUSMALLINT fAccuracy) {
  return core::SQLStatistics(TextForm::kNarrow, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName,
                             szTableName, cbTableName, fUnique, fAccuracy);
}

// Scope and nullability follow the names, while the column kind precedes them; the order in core
// is the same.
QV_EXPORT SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT hstmt, SQLUSMALLINT fColType, SQLCHAR* szCatalogName,
                                              SQLSMALLINT cbCatalogName, SQLCHAR* szSchemaName,
                                              SQLSMALLINT cbSchemaName, SQLCHAR* szTableName, SQLSMALLINT cbTableName,
                                              SQLUSMALLINT fScope, SQLUSMALLINT fNullable) {
  return core::SQLSpecialColumns(TextForm::kNarrow, hstmt, fColType, szCatalogName, cbCatalogName, szSchemaName,
                                 cbSchemaName, szTableName, cbTableName, fScope, fNullable);
}

// A name length of SQL_NTS works for each pair on its own, so counted and terminated names can be
// combined.
QV_EXPORT SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT hstmt, SQLCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                                SQLCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR* szProcName,
                                                SQLSMALLINT cbProcName, SQLCHAR* szColumnName,
                                                SQLSMALLINT cbColumnName) {
  return core::SQLProcedureColumns(TextForm::kNarrow, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName,
                                   szProcName, cbProcName, szColumnName, cbColumnName);
}

// kNarrow applies to the names given as filters; the encoding of the fetched rows follows from the
// C type used to bind or read them.
QV_EXPORT SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT hstmt, SQLCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                               SQLCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR* szTableName,
                                               SQLSMALLINT cbTableName) {
  return core::SQLTablePrivileges(TextForm::kNarrow, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName,
                                  szTableName, cbTableName);
}

// Each length belongs to the pointer just before it, in bytes.
QV_EXPORT SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT hstmt, SQLCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                                SQLCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR* szTableName,
                                                SQLSMALLINT cbTableName, SQLCHAR* szColumnName,
                                                SQLSMALLINT cbColumnName) {
  return core::SQLColumnPrivileges(TextForm::kNarrow, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName,
                                   szTableName, cbTableName, szColumnName, cbColumnName);
}

// Passing null for the names leaves the list of procedures unrestricted.
QV_EXPORT SQLRETURN SQL_API SQLProcedures(SQLHSTMT hstmt, SQLCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                          SQLCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR* szProcName,
                                          SQLSMALLINT cbProcName) {
  return core::SQLProcedures(TextForm::kNarrow, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName,
                             szProcName, cbProcName);
}

// The form is passed although there is no text argument, which keeps the call in line with its W
// form.
QV_EXPORT SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  return core::SQLGetTypeInfo(TextForm::kNarrow, StatementHandle, DataType);
}
