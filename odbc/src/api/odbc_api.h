/*
 * Declares the driver's side of the ODBC call interface in its own namespace, so the functions
 * keep the standard names without clashing with the global ones. A call brings ODBC handles and
 * caller-owned buffers and ends in a SQLRETURN, with the details of a failure read afterwards
 * through the diagnostic functions. Where the entry point decides the text encoding, a TextForm
 * comes first and the text travels as void*, so the form alone records the element type. The
 * inline functions in the second half hold no logic or state: each one fixes the form and passes
 * its arguments on in the same order. Callers follow the usual ODBC order: allocate environment,
 * connection and statement, connect, execute, fetch, then release in reverse.
 */
#pragma once

// The implementations behind the exported ODBC functions. None of them throws.
//
// A function that passes text has one implementation, which takes the form its text comes in
// (TextForm::kNarrow for the ANSI entry point, UTF-8; TextForm::kWide for the W one, SQLWCHAR); the
// SQL...W names below forward to it with the wide form, the ANSI entry points with the narrow one.

#include "quorvantel/odbc/odbc_headers.h"
#include "quorvantel/odbc/text_form.h"

namespace quorvantel::odbc::core {

// InputHandle is the parent of the new handle: an environment for a connection, a connection for a
// statement or descriptor, and SQL_NULL_HANDLE for an environment. As with every function here,
// noexcept means that an exception leaving the body would end the process through std::terminate,
// so a body has to turn failures into a return code.
SQLRETURN SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE* OutputHandle) noexcept;
// This and the next two are the ODBC 2 forms of SQLAllocHandle, with the handle type fixed by the
// function name and the parent typed instead of a plain SQLHANDLE.
SQLRETURN SQLAllocEnv(SQLHENV* EnvironmentHandle) noexcept;
SQLRETURN SQLAllocConnect(SQLHENV EnvironmentHandle, SQLHDBC* ConnectionHandle) noexcept;
SQLRETURN SQLAllocStmt(SQLHDBC ConnectionHandle, SQLHSTMT* StatementHandle) noexcept;
// HandleType has to match what Handle really is, because a bare SQLHANDLE carries no type that the
// compiler could check.
SQLRETURN SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) noexcept;
SQLRETURN SQLFreeEnv(SQLHENV EnvironmentHandle) noexcept;
SQLRETURN SQLFreeConnect(SQLHDBC ConnectionHandle) noexcept;
// Option decides how much goes away. In ODBC only SQL_DROP releases the handle itself; SQL_CLOSE,
// SQL_UNBIND and SQL_RESET_PARAMS drop the cursor, the column bindings or the parameter bindings
// and leave the statement usable.
SQLRETURN SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) noexcept;
// rgbDiagInfo receives either text or a number depending on fDiagField, so form matters only for
// the text fields. Record 0 addresses the header fields in ODBC, and status records count from 1.
SQLRETURN SQLGetDiagField(TextForm form, SQLSMALLINT fHandleType, SQLHANDLE handle, SQLSMALLINT iRecord,
                          SQLSMALLINT fDiagField, SQLPOINTER rgbDiagInfo, SQLSMALLINT cbDiagInfoMax,
                          SQLSMALLINT* pcbDiagInfo) noexcept;
// szSqlState has no length argument: the caller must provide six elements, five for the state and
// one for the terminator. ODBC counts cbErrorMsgMax in characters but cbDiagInfoMax of
// SQLGetDiagField in bytes, so a buffer of 100 two-byte SQLWCHAR is given as 100 here and as 200
// there.
SQLRETURN SQLGetDiagRec(TextForm form, SQLSMALLINT fHandleType, SQLHANDLE handle, SQLSMALLINT iRecord,
                        void* szSqlState, SQLINTEGER* pfNativeError, void* szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                        SQLSMALLINT* pcbErrorMsg) noexcept;
// Unlike SQLGetDiagRec this has no record number. The ODBC 2 contract is that repeated calls step
// through the pending errors, and the most specific non-null handle is the one asked: statement,
// then connection, then environment.
SQLRETURN SQLError(TextForm form, SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, void* szSqlState,
                   SQLINTEGER* pfNativeError, void* szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                   SQLSMALLINT* pcbErrorMsg) noexcept;
// Neither environment attribute function takes a TextForm, as the standard environment attributes
// are integers and not text. For such attributes the set call carries the integer in the pointer
// argument itself, while the get call writes through the pointer.
SQLRETURN SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER BufferLength,
                        SQLINTEGER* StringLength) noexcept;
SQLRETURN SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                        SQLINTEGER StringLength) noexcept;
SQLRETURN SQLGetConnectAttr(TextForm form, SQLHDBC hdbc, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                            SQLINTEGER cbValueMax, SQLINTEGER* pcbValue) noexcept;
// rgbValue may be a pointer to text or an integer cast to a pointer, depending on fAttribute. It
// must therefore not be dereferenced until the attribute is known to take a pointer.
SQLRETURN SQLSetConnectAttr(TextForm form, SQLHDBC hdbc, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                            SQLINTEGER cbValue) noexcept;
// The length is a 16-bit signed count, in bytes for this function under ODBC. That caps a text
// buffer at 32767 bytes, or 16383 whole characters when SQLWCHAR is two bytes wide.
SQLRETURN SQLGetInfo(TextForm form, SQLHDBC hdbc, SQLUSMALLINT fInfoType, SQLPOINTER rgbInfoValue,
                     SQLSMALLINT cbInfoValueMax, SQLSMALLINT* pcbInfoValue) noexcept;
// The size of Supported depends on FunctionId: one element for a single function, 100 for
// SQL_API_ALL_FUNCTIONS and SQL_API_ODBC3_ALL_FUNCTIONS_SIZE for the ODBC 3 bitmap. No length is
// passed, so the caller must match the buffer to the id.
SQLRETURN SQLGetFunctions(SQLHDBC ConnectionHandle, SQLUSMALLINT FunctionId, SQLUSMALLINT* Supported) noexcept;
// A field can be text, an integer or a pointer, and iField selects which. ODBC measures cbValueMax
// in bytes for text, in contrast to the character count that SQLGetDescRec takes for its name
// buffer.
SQLRETURN SQLGetDescField(TextForm form, SQLHDESC hdesc, SQLSMALLINT iRecord, SQLSMALLINT iField, SQLPOINTER rgbValue,
                          SQLINTEGER cbValueMax, SQLINTEGER* pcbValue) noexcept;
SQLRETURN SQLSetDescField(TextForm form, SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier,
                          SQLPOINTER Value, SQLINTEGER BufferLength) noexcept;
SQLRETURN SQLGetDescRec(TextForm form, SQLHDESC hdesc, SQLSMALLINT iRecord, void* szName, SQLSMALLINT cbNameMax,
                        SQLSMALLINT* pcbName, SQLSMALLINT* pfType, SQLSMALLINT* pfSubType, SQLLEN* pLength,
                        SQLSMALLINT* pPrecision, SQLSMALLINT* pScale, SQLSMALLINT* pNullable) noexcept;
// The getter takes a TextForm because it returns the column name; this setter has no name argument
// and so needs none. Data, StringLength and Indicator are deferred in ODBC: the addresses are kept
// in the descriptor and must stay valid for as long as it may use them.
SQLRETURN SQLSetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT Type, SQLSMALLINT SubType,
                        SQLLEN Length, SQLSMALLINT Precision, SQLSMALLINT Scale, SQLPOINTER Data, SQLLEN* StringLength,
                        SQLLEN* Indicator) noexcept;
SQLRETURN SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) noexcept;
// The const void* parameter is input and the plain void* one is output, and form covers both: a
// caller cannot send narrow text and ask for wide text back. ODBC counts both string lengths in
// characters.
SQLRETURN SQLDriverConnect(TextForm form, SQLHDBC hdbc, SQLHWND hwnd, const void* szConnStrIn, SQLSMALLINT cbConnStrIn,
                           void* szConnStrOut, SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut,
                           SQLUSMALLINT fDriverCompletion) noexcept;
// Browsing takes several rounds in ODBC. SQL_NEED_DATA means that szConnStrOut lists what is still
// wanted, and the caller calls again on the same connection until it succeeds or fails.
SQLRETURN SQLBrowseConnect(TextForm form, SQLHDBC hdbc, const void* szConnStrIn, SQLSMALLINT cbConnStrIn,
                           void* szConnStrOut, SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut) noexcept;
// The three strings share one form, and each length applies to the pointer just before it. A
// length may be SQL_NTS, which marks a null-terminated string, so a negative value is not
// necessarily an error.
SQLRETURN SQLConnect(TextForm form, SQLHDBC hdbc, const void* szDSN, SQLSMALLINT cbDSN, const void* szUID,
                     SQLSMALLINT cbUID, const void* szAuthStr, SQLSMALLINT cbAuthStr) noexcept;
SQLRETURN SQLDisconnect(SQLHDBC ConnectionHandle) noexcept;
// Handle may be an environment or a connection, as HandleType says. With an environment, ODBC
// applies the commit or rollback to the connections under it instead of to a single one.
SQLRETURN SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT CompletionType) noexcept;
// SQL text lengths are SQLINTEGER, unlike the SQLSMALLINT used for names, so a statement can be
// longer than 32767 characters. The same width is used by SQLPrepare and SQLExecDirect.
SQLRETURN SQLNativeSql(TextForm form, SQLHDBC hdbc, const void* szSqlStrIn, SQLINTEGER cbSqlStrIn, void* szSqlStr,
                       SQLINTEGER cbSqlStrMax, SQLINTEGER* pcbSqlStr) noexcept;
SQLRETURN SQLGetStmtAttr(TextForm form, SQLHSTMT hstmt, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                         SQLINTEGER cbValueMax, SQLINTEGER* pcbValue) noexcept;
// cbValueMax describes the value being passed in, although its name resembles the capacity
// argument of SQLGetStmtAttr. Integer attributes arrive inside rgbValue itself, as with connection
// attributes.
SQLRETURN SQLSetStmtAttr(TextForm form, SQLHSTMT hstmt, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                         SQLINTEGER cbValueMax) noexcept;
// Preparing and executing are separate steps: SQLExecute takes no text and runs what was prepared
// on the same handle. SQLExecDirect does both in one call, and therefore needs the form and the
// text itself.
SQLRETURN SQLPrepare(TextForm form, SQLHSTMT hstmt, const void* szSqlStr, SQLINTEGER cbSqlStr) noexcept;
SQLRETURN SQLExecDirect(TextForm form, SQLHSTMT hstmt, const void* szSqlStr, SQLINTEGER cbSqlStr) noexcept;
SQLRETURN SQLExecute(SQLHSTMT StatementHandle) noexcept;
// Moves the statement to its next result, and SQL_NO_DATA is the normal end of that sequence, not
// a failure. Column counts and row counts read before the call belong to the earlier result.
SQLRETURN SQLMoreResults(SQLHSTMT hstmt) noexcept;
SQLRETURN SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT* ColumnCount) noexcept;
// RowCount is signed because ODBC uses -1 for a count that is not available. Callers must not
// treat the result as a size without checking for that.
SQLRETURN SQLRowCount(SQLHSTMT StatementHandle, SQLLEN* RowCount) noexcept;
SQLRETURN SQLGetCursorName(TextForm form, SQLHSTMT hstmt, void* szCursor, SQLSMALLINT cbCursorMax,
                           SQLSMALLINT* pcbCursor) noexcept;
SQLRETURN SQLSetCursorName(TextForm form, SQLHSTMT hstmt, const void* szCursor, SQLSMALLINT cbCursor) noexcept;
// ODBC allows this call from another thread while the statement is busy, so the body cannot assume
// that it has the statement to itself.
SQLRETURN SQLCancel(SQLHSTMT StatementHandle) noexcept;
SQLRETURN SQLFetch(SQLHSTMT StatementHandle) noexcept;
// The orientation is signed here and unsigned in SQLExtendedFetch. The row count and row status go
// to places set through statement attributes, whereas SQLExtendedFetch receives them as the
// arguments pcrow and rgfRowStatus.
SQLRETURN SQLFetchScroll(SQLHSTMT StatementHandle, SQLSMALLINT FetchOrientation, SQLLEN FetchOffset) noexcept;
SQLRETURN SQLExtendedFetch(SQLHSTMT hstmt, SQLUSMALLINT fFetchType, SQLLEN irow, SQLULEN* pcrow,
                           SQLUSMALLINT* rgfRowStatus) noexcept;
// TargetValue and StrLen_or_Ind are only registered at this point and are written by later
// fetches, so both must outlive the binding. A null TargetValue removes the binding of that
// column.
SQLRETURN SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                     SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) noexcept;
// Stricter than SQLFreeStmt with SQL_CLOSE under ODBC: closing when no cursor is open is an error
// here, but has no effect there.
SQLRETURN SQLCloseCursor(SQLHSTMT StatementHandle) noexcept;
// There is no TextForm because TargetType already names the encoding, SQL_C_CHAR or SQL_C_WCHAR,
// whichever entry points the application uses. Repeated calls on one column can return a long
// value in pieces.
SQLRETURN SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                     SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) noexcept;
// The result has two possible destinations: text fields go to pCharAttr with their length in
// pcbCharAttr, and numeric fields go to pNumAttr. iField tells the caller which of them to read.
SQLRETURN SQLColAttribute(TextForm form, SQLHSTMT hstmt, SQLUSMALLINT iCol, SQLUSMALLINT iField, SQLPOINTER pCharAttr,
                          SQLSMALLINT cbCharAttrMax, SQLSMALLINT* pcbCharAttr, SQLLEN* pNumAttr) noexcept;
SQLRETURN SQLDescribeCol(TextForm form, SQLHSTMT hstmt, SQLUSMALLINT icol, void* szColName, SQLSMALLINT cbColNameMax,
                         SQLSMALLINT* pcbColName, SQLSMALLINT* pfSqlType, SQLULEN* pcbColDef, SQLSMALLINT* pibScale,
                         SQLSMALLINT* pfNullable) noexcept;
// Like a column binding, this stores addresses rather than values: rgbValue and pcbValue are read
// at execution. Changing the variables between two SQLExecute calls thus sends new values without
// binding again.
SQLRETURN SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fParamType, SQLSMALLINT fCType,
                           SQLSMALLINT fSqlType, SQLULEN cbColDef, SQLSMALLINT ibScale, SQLPOINTER rgbValue,
                           SQLLEN cbValueMax, SQLLEN* pcbValue) noexcept;
SQLRETURN SQLNumParams(SQLHSTMT hstmt, SQLSMALLINT* pcpar) noexcept;
SQLRETURN SQLDescribeParam(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT* pfSqlType, SQLULEN* pcbParamDef,
                           SQLSMALLINT* pibScale, SQLSMALLINT* pfNullable) noexcept;
// Works in a loop with SQLPutData. After an execute returns SQL_NEED_DATA, this call yields the
// token of the next parameter, the caller sends its data in one or more pieces, and calls this
// again until no parameter is left.
SQLRETURN SQLParamData(SQLHSTMT StatementHandle, SQLPOINTER* Value) noexcept;
SQLRETURN SQLPutData(SQLHSTMT StatementHandle, SQLPOINTER Data, SQLLEN StrLen_or_Ind) noexcept;
// The catalog functions from here on return their answer as a result set on hstmt, which is then
// read with the ordinary fetch functions. A null name and an empty one differ in ODBC: null leaves
// that part unrestricted, while empty matches objects without such a part.
SQLRETURN SQLTables(TextForm form, SQLHSTMT hstmt, const void* szCatalogName, SQLSMALLINT cbCatalogName,
                    const void* szSchemaName, SQLSMALLINT cbSchemaName, const void* szTableName,
                    SQLSMALLINT cbTableName, const void* szTableType, SQLSMALLINT cbTableType) noexcept;
SQLRETURN SQLColumns(TextForm form, SQLHSTMT hstmt, const void* szCatalogName, SQLSMALLINT cbCatalogName,
                     const void* szSchemaName, SQLSMALLINT cbSchemaName, const void* szTableName,
                     SQLSMALLINT cbTableName, const void* szColumnName, SQLSMALLINT cbColumnName) noexcept;
SQLRETURN SQLPrimaryKeys(TextForm form, SQLHSTMT hstmt, const void* szCatalogName, SQLSMALLINT cbCatalogName,
                         const void* szSchemaName, SQLSMALLINT cbSchemaName, const void* szTableName,
                         SQLSMALLINT cbTableName) noexcept;
// The primary key table comes first and the foreign key table second. Giving only the first asks
// which tables refer to it, giving only the second asks what it refers to, and both together ask
// for the link between them.
SQLRETURN SQLForeignKeys(TextForm form, SQLHSTMT hstmt, const void* szPkCatalogName, SQLSMALLINT cbPkCatalogName,
                         const void* szPkSchemaName, SQLSMALLINT cbPkSchemaName, const void* szPkTableName,
                         SQLSMALLINT cbPkTableName, const void* szFkCatalogName, SQLSMALLINT cbFkCatalogName,
                         const void* szFkSchemaName, SQLSMALLINT cbFkSchemaName, const void* szFkTableName,
                         SQLSMALLINT cbFkTableName) noexcept;
// fUnique chooses between unique indexes and all of them, and fAccuracy says whether statistics
// must be exact or may be what is readily at hand. Both have the same type, so exchanging them
// would still compile.
SQLRETURN SQLStatistics(TextForm form, SQLHSTMT hstmt, const void* szCatalogName, SQLSMALLINT cbCatalogName,
                        const void* szSchemaName, SQLSMALLINT cbSchemaName, const void* szTableName,
                        SQLSMALLINT cbTableName, SQLUSMALLINT fUnique, SQLUSMALLINT fAccuracy) noexcept;
// fColType comes before the names and selects the question: the columns that best identify a row,
// or those that change when the row is updated.
SQLRETURN SQLSpecialColumns(TextForm form, SQLHSTMT hstmt, SQLUSMALLINT fColType, const void* szCatalogName,
                            SQLSMALLINT cbCatalogName, const void* szSchemaName, SQLSMALLINT cbSchemaName,
                            const void* szTableName, SQLSMALLINT cbTableName, SQLUSMALLINT fScope,
                            SQLUSMALLINT fNullable) noexcept;
SQLRETURN SQLProcedureColumns(TextForm form, SQLHSTMT hstmt, const void* szCatalogName, SQLSMALLINT cbCatalogName,
                              const void* szSchemaName, SQLSMALLINT cbSchemaName, const void* szProcName,
                              SQLSMALLINT cbProcName, const void* szColumnName, SQLSMALLINT cbColumnName) noexcept;
SQLRETURN SQLTablePrivileges(TextForm form, SQLHSTMT hstmt, const void* szCatalogName, SQLSMALLINT cbCatalogName,
                             const void* szSchemaName, SQLSMALLINT cbSchemaName, const void* szTableName,
                             SQLSMALLINT cbTableName) noexcept;
SQLRETURN SQLColumnPrivileges(TextForm form, SQLHSTMT hstmt, const void* szCatalogName, SQLSMALLINT cbCatalogName,
                              const void* szSchemaName, SQLSMALLINT cbSchemaName, const void* szTableName,
                              SQLSMALLINT cbTableName, const void* szColumnName, SQLSMALLINT cbColumnName) noexcept;
SQLRETURN SQLProcedures(TextForm form, SQLHSTMT hstmt, const void* szCatalogName, SQLSMALLINT cbCatalogName,
                        const void* szSchemaName, SQLSMALLINT cbSchemaName, const void* szProcName,
                        SQLSMALLINT cbProcName) noexcept;
// Takes a form although it has no text argument, so that the body can tell which entry point was
// called.
SQLRETURN SQLGetTypeInfo(TextForm form, SQLHSTMT StatementHandle, SQLSMALLINT DataType) noexcept;

// The wide entry points: the same implementations with SQLWCHAR text.
inline SQLRETURN SQLGetDiagFieldW(SQLSMALLINT fHandleType, SQLHANDLE handle, SQLSMALLINT iRecord,
                                  SQLSMALLINT fDiagField, SQLPOINTER rgbDiagInfo, SQLSMALLINT cbDiagInfoMax,
                                  SQLSMALLINT* pcbDiagInfo) noexcept {
  // rgbDiagInfo is already an untyped pointer, so nothing in the types shows that it holds
  // SQLWCHAR; kWide is the only sign of it. The length is handed on unconverted, in the unit the
  // caller used.
  return SQLGetDiagField(TextForm::kWide, fHandleType, handle, iRecord, fDiagField, rgbDiagInfo, cbDiagInfoMax,
                         pcbDiagInfo);
}

inline SQLRETURN SQLGetDiagRecW(SQLSMALLINT fHandleType, SQLHANDLE handle, SQLSMALLINT iRecord, SQLWCHAR* szSqlState,
                                SQLINTEGER* pfNativeError, SQLWCHAR* szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                                SQLSMALLINT* pcbErrorMsg) noexcept {
  // The SQLWCHAR pointers become void* implicitly here. At two bytes per SQLWCHAR, the six
  // elements needed for szSqlState take 12 bytes, against 6 in the narrow form.
  return SQLGetDiagRec(TextForm::kWide, fHandleType, handle, iRecord, szSqlState, pfNativeError, szErrorMsg,
                       cbErrorMsgMax, pcbErrorMsg);
}

inline SQLRETURN SQLErrorW(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLWCHAR* szSqlState, SQLINTEGER* pfNativeError,
                           SQLWCHAR* szErrorMsg, SQLSMALLINT cbErrorMsgMax, SQLSMALLINT* pcbErrorMsg) noexcept {
  return SQLError(TextForm::kWide, henv, hdbc, hstmt, szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax,
                  pcbErrorMsg);
}

inline SQLRETURN SQLGetConnectAttrW(SQLHDBC hdbc, SQLINTEGER fAttribute, SQLPOINTER rgbValue, SQLINTEGER cbValueMax,
                                    SQLINTEGER* pcbValue) noexcept {
  return SQLGetConnectAttr(TextForm::kWide, hdbc, fAttribute, rgbValue, cbValueMax, pcbValue);
}

inline SQLRETURN SQLSetConnectAttrW(SQLHDBC hdbc, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                    SQLINTEGER cbValue) noexcept {
  // The form is passed for integer attributes too, since this layer does not look at fAttribute;
  // telling text from numbers is left to the shared function.
  return SQLSetConnectAttr(TextForm::kWide, hdbc, fAttribute, rgbValue, cbValue);
}

inline SQLRETURN SQLGetInfoW(SQLHDBC hdbc, SQLUSMALLINT fInfoType, SQLPOINTER rgbInfoValue, SQLSMALLINT cbInfoValueMax,
                             SQLSMALLINT* pcbInfoValue) noexcept {
  return SQLGetInfo(TextForm::kWide, hdbc, fInfoType, rgbInfoValue, cbInfoValueMax, pcbInfoValue);
}

inline SQLRETURN SQLGetDescFieldW(SQLHDESC hdesc, SQLSMALLINT iRecord, SQLSMALLINT iField, SQLPOINTER rgbValue,
                                  SQLINTEGER cbValueMax, SQLINTEGER* pcbValue) noexcept {
  return SQLGetDescField(TextForm::kWide, hdesc, iRecord, iField, rgbValue, cbValueMax, pcbValue);
}

inline SQLRETURN SQLSetDescFieldW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier,
                                  SQLPOINTER Value, SQLINTEGER BufferLength) noexcept {
  return SQLSetDescField(TextForm::kWide, DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength);
}

inline SQLRETURN SQLGetDescRecW(SQLHDESC hdesc, SQLSMALLINT iRecord, SQLWCHAR* szName, SQLSMALLINT cbNameMax,
                                SQLSMALLINT* pcbName, SQLSMALLINT* pfType, SQLSMALLINT* pfSubType, SQLLEN* pLength,
                                SQLSMALLINT* pPrecision, SQLSMALLINT* pScale, SQLSMALLINT* pNullable) noexcept {
  return SQLGetDescRec(TextForm::kWide, hdesc, iRecord, szName, cbNameMax, pcbName, pfType, pfSubType, pLength,
                       pPrecision, pScale, pNullable);
}

inline SQLRETURN SQLDriverConnectW(SQLHDBC hdbc, SQLHWND hwnd, SQLWCHAR* szConnStrIn, SQLSMALLINT cbConnStrIn,
                                   SQLWCHAR* szConnStrOut, SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut,
                                   SQLUSMALLINT fDriverCompletion) noexcept {
  // The wide signature takes its input as non-const SQLWCHAR*, and the call adds const on the way
  // in. Only the output buffer stays writable for the shared function.
  return SQLDriverConnect(TextForm::kWide, hdbc, hwnd, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax,
                          pcbConnStrOut, fDriverCompletion);
}

inline SQLRETURN SQLBrowseConnectW(SQLHDBC hdbc, SQLWCHAR* szConnStrIn, SQLSMALLINT cbConnStrIn, SQLWCHAR* szConnStrOut,
                                   SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut) noexcept {
  return SQLBrowseConnect(TextForm::kWide, hdbc, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax,
                          pcbConnStrOut);
}

inline SQLRETURN SQLConnectW(SQLHDBC hdbc, SQLWCHAR* szDSN, SQLSMALLINT cbDSN, SQLWCHAR* szUID, SQLSMALLINT cbUID,
                             SQLWCHAR* szAuthStr, SQLSMALLINT cbAuthStr) noexcept {
  // The six arguments form three pointer and length pairs. All the pointers have one type and all
  // the lengths another, so a swapped pair would compile without complaint.
  return SQLConnect(TextForm::kWide, hdbc, szDSN, cbDSN, szUID, cbUID, szAuthStr, cbAuthStr);
}

inline SQLRETURN SQLNativeSqlW(SQLHDBC hdbc, SQLWCHAR* szSqlStrIn, SQLINTEGER cbSqlStrIn, SQLWCHAR* szSqlStr,
                               SQLINTEGER cbSqlStrMax, SQLINTEGER* pcbSqlStr) noexcept {
  return SQLNativeSql(TextForm::kWide, hdbc, szSqlStrIn, cbSqlStrIn, szSqlStr, cbSqlStrMax, pcbSqlStr);
}

inline SQLRETURN SQLGetStmtAttrW(SQLHSTMT hstmt, SQLINTEGER fAttribute, SQLPOINTER rgbValue, SQLINTEGER cbValueMax,
                                 SQLINTEGER* pcbValue) noexcept {
  return SQLGetStmtAttr(TextForm::kWide, hstmt, fAttribute, rgbValue, cbValueMax, pcbValue);
}

inline SQLRETURN SQLSetStmtAttrW(SQLHSTMT hstmt, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                 SQLINTEGER cbValueMax) noexcept {
  return SQLSetStmtAttr(TextForm::kWide, hstmt, fAttribute, rgbValue, cbValueMax);
}

inline SQLRETURN SQLPrepareW(SQLHSTMT hstmt, SQLWCHAR* szSqlStr, SQLINTEGER cbSqlStr) noexcept {
  // cbSqlStr goes through unchanged, which keeps SQL_NTS intact; scaling it to bytes here would
  // turn -3 into a meaningless length.
  return SQLPrepare(TextForm::kWide, hstmt, szSqlStr, cbSqlStr);
}

inline SQLRETURN SQLExecDirectW(SQLHSTMT hstmt, SQLWCHAR* szSqlStr, SQLINTEGER cbSqlStr) noexcept {
  return SQLExecDirect(TextForm::kWide, hstmt, szSqlStr, cbSqlStr);
}

inline SQLRETURN SQLGetCursorNameW(SQLHSTMT hstmt, SQLWCHAR* szCursor, SQLSMALLINT cbCursorMax,
                                   SQLSMALLINT* pcbCursor) noexcept {
  return SQLGetCursorName(TextForm::kWide, hstmt, szCursor, cbCursorMax, pcbCursor);
}

inline SQLRETURN SQLSetCursorNameW(SQLHSTMT hstmt, SQLWCHAR* szCursor, SQLSMALLINT cbCursor) noexcept {
  return SQLSetCursorName(TextForm::kWide, hstmt, szCursor, cbCursor);
}

inline SQLRETURN SQLColAttributeW(SQLHSTMT hstmt, SQLUSMALLINT iCol, SQLUSMALLINT iField, SQLPOINTER pCharAttr,
                                  SQLSMALLINT cbCharAttrMax, SQLSMALLINT* pcbCharAttr, SQLLEN* pNumAttr) noexcept {
  // Only pCharAttr is affected by the form; pNumAttr carries a number and is the same for both
  // kinds of caller.
  return SQLColAttribute(TextForm::kWide, hstmt, iCol, iField, pCharAttr, cbCharAttrMax, pcbCharAttr, pNumAttr);
}

inline SQLRETURN SQLDescribeColW(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLWCHAR* szColName, SQLSMALLINT cbColNameMax,
                                 SQLSMALLINT* pcbColName, SQLSMALLINT* pfSqlType, SQLULEN* pcbColDef,
                                 SQLSMALLINT* pibScale, SQLSMALLINT* pfNullable) noexcept {
  return SQLDescribeCol(TextForm::kWide, hstmt, icol, szColName, cbColNameMax, pcbColName, pfSqlType, pcbColDef,
                        pibScale, pfNullable);
}

inline SQLRETURN SQLTablesW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                            SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName, SQLSMALLINT cbTableName,
                            SQLWCHAR* szTableType, SQLSMALLINT cbTableType) noexcept {
  return SQLTables(TextForm::kWide, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName,
                   cbTableName, szTableType, cbTableType);
}

inline SQLRETURN SQLColumnsW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                             SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName, SQLSMALLINT cbTableName,
                             SQLWCHAR* szColumnName, SQLSMALLINT cbColumnName) noexcept {
  return SQLColumns(TextForm::kWide, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName,
                    cbTableName, szColumnName, cbColumnName);
}

inline SQLRETURN SQLPrimaryKeysW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                 SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                 SQLSMALLINT cbTableName) noexcept {
  return SQLPrimaryKeys(TextForm::kWide, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName,
                        cbTableName);
}

inline SQLRETURN SQLForeignKeysW(SQLHSTMT hstmt, SQLWCHAR* szPkCatalogName, SQLSMALLINT cbPkCatalogName,
                                 SQLWCHAR* szPkSchemaName, SQLSMALLINT cbPkSchemaName, SQLWCHAR* szPkTableName,
                                 SQLSMALLINT cbPkTableName, SQLWCHAR* szFkCatalogName, SQLSMALLINT cbFkCatalogName,
                                 SQLWCHAR* szFkSchemaName, SQLSMALLINT cbFkSchemaName, SQLWCHAR* szFkTableName,
                                 SQLSMALLINT cbFkTableName) noexcept {
  // The argument order must stay primary key first, foreign key second. Exchanging the two groups
  // would still compile, as their types are identical, but would reverse the direction of the
  // lookup.
  return SQLForeignKeys(TextForm::kWide, hstmt, szPkCatalogName, cbPkCatalogName, szPkSchemaName, cbPkSchemaName,
                        szPkTableName, cbPkTableName, szFkCatalogName, cbFkCatalogName, szFkSchemaName, cbFkSchemaName,
                        szFkTableName, cbFkTableName);
}

inline SQLRETURN SQLStatisticsW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                SQLSMALLINT cbTableName, SQLUSMALLINT fUnique, SQLUSMALLINT fAccuracy) noexcept {
  return SQLStatistics(TextForm::kWide, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName,
                       cbTableName, fUnique, fAccuracy);
}

inline SQLRETURN SQLSpecialColumnsW(SQLHSTMT hstmt, SQLUSMALLINT fColType, SQLWCHAR* szCatalogName,
                                    SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName,
                                    SQLWCHAR* szTableName, SQLSMALLINT cbTableName, SQLUSMALLINT fScope,
                                    SQLUSMALLINT fNullable) noexcept {
  // fColType stays ahead of the names and fScope and fNullable behind them. All three are
  // SQLUSMALLINT, so the compiler would not notice a mix-up.
  return SQLSpecialColumns(TextForm::kWide, hstmt, fColType, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName,
                           szTableName, cbTableName, fScope, fNullable);
}

inline SQLRETURN SQLProcedureColumnsW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                      SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR* szProcName,
                                      SQLSMALLINT cbProcName, SQLWCHAR* szColumnName,
                                      SQLSMALLINT cbColumnName) noexcept {
  return SQLProcedureColumns(TextForm::kWide, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName,
                             szProcName, cbProcName, szColumnName, cbColumnName);
}

inline SQLRETURN SQLTablePrivilegesW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                     SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                     SQLSMALLINT cbTableName) noexcept {
  return SQLTablePrivileges(TextForm::kWide, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName,
                            szTableName, cbTableName);
}

inline SQLRETURN SQLColumnPrivilegesW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                      SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                      SQLSMALLINT cbTableName, SQLWCHAR* szColumnName,
                                      SQLSMALLINT cbColumnName) noexcept {
  // The last pair is a column name, which is what separates this argument list from that of
  // SQLTablePrivilegesW.
  return SQLColumnPrivileges(TextForm::kWide, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName,
                             szTableName, cbTableName, szColumnName, cbColumnName);
}

inline SQLRETURN SQLProceduresW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR* szProcName,
                                SQLSMALLINT cbProcName) noexcept {
  return SQLProcedures(TextForm::kWide, hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szProcName,
                       cbProcName);
}

inline SQLRETURN SQLGetTypeInfoW(SQLHSTMT StatementHandle, SQLSMALLINT DataType) noexcept {
  // With no text to convert, kWide is the only difference between this call and one made with the
  // narrow form.
  return SQLGetTypeInfo(TextForm::kWide, StatementHandle, DataType);
}

}  // namespace quorvantel::odbc::core
