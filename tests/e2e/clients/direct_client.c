/* Drives the driver library loaded directly, without a driver manager, as an application linked to
 * the driver does: nothing checks its handles or arguments before the driver sees them. Wide text is
 * 2-byte units (the driver's width when no iODBC is in the process).
 *
 *   direct_client <driver library> mixed <connection string>
 *       every entry point called with each handle of another kind than it takes; prints
 *       "call:<entry point>:<kind given>=<rc>", then uses and frees the handles and prints "done=1"
 *   direct_client <driver library> diag <connection string> <failing sql>
 *       the statement's first diagnostic read back with SQLGetDiagRecW into buffers of 16, 1024 and
 *       32767 characters and with SQLGetDiagFieldW into 64 bytes
 *   direct_client <driver library> disconnected <connection string>
 *       two statements prepared (a query and an INSERT with a marker), the connection disconnected
 *       while they stay allocated, then the calls that describe them; prints
 *       "call:<entry point>=<rc>:<SQLSTATE>", then frees the handles and prints "done=1"
 *   direct_client <driver library> refusals <connection string>
 *       calls refused on handles that exist (an unknown SQLFreeStmt option, an unknown handle type, ...):
 *       prints "call:<entry point>=<rc>:<SQLSTATE of the first record>", then frees the handles and
 *       prints "done=1"
 *   direct_client <driver library> nul_connect <connection string> <dsn> <password>
 *       SQLBrowseConnect and SQLConnect, ANSI and wide, with explicit lengths over texts that have a NUL
 *       inside (the connection string, the DSN) or only at their end; prints
 *       "call:<entry point>(inner|terminated)=<rc>:<SQLSTATE>", each on a connection of its own
 *       (disconnected after it), then "done=1"
 *
 * Prints "key=value" lines for the calling test to check; exits non-zero on an unexpected failure. */
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "loaded_manager.h"

/* ASCII text as zero-terminated 2-byte units; the caller frees. */
static SQLWCHAR* Wide(const char* text) {
  /* The extra unit that calloc leaves at zero is the terminator, so "ab" becomes the three units
     0x61, 0x62, 0. */
  size_t n = strlen(text);
  uint16_t* out = calloc(n + 1, sizeof(uint16_t));
  /* The cast stops sign extension where char is signed: byte 0xE9 becomes unit 0x00E9 instead of
     0xFFE9. */
  for (size_t i = 0; i < n; ++i) out[i] = (unsigned char)text[i];
  return (SQLWCHAR*)out;
}

/* Units up to the first zero (or `count`) back to text; units above 0x7F print as '?'. */
static size_t Narrow(const SQLWCHAR* units, size_t count, char* out, size_t out_size) {
  /* Reading through uint16_t makes the scan step by 2 bytes however the headers declare SQLWCHAR. */
  const uint16_t* in = (const uint16_t*)units;
  size_t i = 0;
  /* The test on out_size keeps one byte free for the terminator stored below, which is written
     unconditionally, so out_size must be at least 1. A SQLSTATE read with count 5 into an 8-byte
     buffer stops at count. */
  for (; i < count && in[i] != 0 && i + 1 < out_size; ++i) out[i] = in[i] < 0x80 ? (char)in[i] : '?';
  out[i] = 0;
  return i;
}

/* Open fills the environment, connection and statement, and MixedUpHandles adds the two
   descriptors. The adapters and Close read these directly, so a mode has to set up what it uses
   first. NulConnect sets only the environment. */
static SQLHENV env;
static SQLHDBC dbc;
static SQLHSTMT stmt;
static SQLHDESC desc;
/* The statement's own application row descriptor. It belongs to the statement and goes away with
   it, so it is not freed separately. */
static SQLHDESC implicit_desc;

/* With SQL_DRIVER_NOPROMPT and no window the string has to hold everything needed to connect. The
   wide copy only has to live until the call returns. Both Open and the DriverConnect adapter come
   through here, the latter with handles that are not connections. */
static SQLRETURN Connect(SQLHDBC connection, const char* connection_string) {
  SQLWCHAR* in = Wide(connection_string);
  SQLRETURN rc = MANAGER_FUNCTION(SQLDriverConnectW)(connection, NULL, in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  free(in);
  return rc;
}

/* Returns 1 when the environment, connection and statement are ready and 0 on a failure, the
   reverse of the mode functions, which return 0 on success as the exit code. */
static int Open(const char* connection_string) {
  __typeof__(&SQLAllocHandle) alloc = MANAGER_FUNCTION(SQLAllocHandle);
  if (alloc(SQL_HANDLE_ENV, NULL, &env) != SQL_SUCCESS) return 0;
  /* ODBC requires the version to be declared before a connection can be allocated on the
     environment. The integer value travels in the pointer argument itself. */
  MANAGER_FUNCTION(SQLSetEnvAttr)(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  if (alloc(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) return 0;
  SQLRETURN rc = Connect(dbc, connection_string);
  /* Printed before the check, so the calling test sees the return code of a failed connect as
     well. */
  printf("connect=%d\n", rc);
  /* SQL_SUCCESS_WITH_INFO also counts as connected, while the allocations around it accept plain
     SQL_SUCCESS only. */
  if (!SQL_SUCCEEDED(rc)) return 0;
  return alloc(SQL_HANDLE_STMT, dbc, &stmt) == SQL_SUCCESS;
}

/* Frees children before parents: ODBC refuses to free a connection that is still open, or an
   environment that still has connections. The return codes are printed rather than acted on, so
   one failing step does not stop the later ones. */
static void Close(void) {
  __typeof__(&SQLFreeHandle) free_handle = MANAGER_FUNCTION(SQLFreeHandle);
  printf("free_stmt=%d\n", free_handle(SQL_HANDLE_STMT, stmt));
  printf("disconnect=%d\n", MANAGER_FUNCTION(SQLDisconnect)(dbc));
  printf("free_dbc=%d\n", free_handle(SQL_HANDLE_DBC, dbc));
  printf("free_env=%d\n", free_handle(SQL_HANDLE_ENV, env));
}

/* ---- mixed-up handles ---- */

enum Kind { ENV = 1, DBC = 2, STMT = 3, DESC = 4 };

/* Scratch arguments that would be valid for a handle of the right kind. */
static SQLWCHAR wide_scratch[64];
/* Spelled out unit by unit because an L"" literal has wchar_t units, which are 4 bytes on Linux.
   The adapters also pass this text where a DSN, a cursor name or a table name is expected. */
static SQLWCHAR sql_text[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '1', 0};
/* These outputs are shared by the adapters and overwritten from call to call, so a value means
   something only right after the call that set it. Static storage also matters for BindCol and
   BindParameter, whose buffers ODBC may use at a later fetch or execute, after the adapter has
   returned. */
static SQLSMALLINT small;
static SQLINTEGER integer;
static SQLLEN length;
static SQLULEN ulength;
static SQLUSMALLINT usmall;
static SQLHANDLE out_handle;
static SQLPOINTER out_pointer;

/* Each adapter from here on reduces one ODBC call to a single handle argument, so that the table
   below can hold them all under one function pointer type. For the allocating calls the handle is
   the parent: a connection is asked of an environment, and a statement or descriptor of a
   connection. */
static SQLRETURN AllocDbc(SQLHANDLE h) { return MANAGER_FUNCTION(SQLAllocHandle)(SQL_HANDLE_DBC, h, &out_handle); }
static SQLRETURN AllocConnect(SQLHANDLE h) { return MANAGER_FUNCTION(SQLAllocConnect)(h, &out_handle); }
static SQLRETURN AllocStmt(SQLHANDLE h) { return MANAGER_FUNCTION(SQLAllocHandle)(SQL_HANDLE_STMT, h, &out_handle); }
static SQLRETURN AllocStmtOld(SQLHANDLE h) { return MANAGER_FUNCTION(SQLAllocStmt)(h, &out_handle); }
static SQLRETURN AllocDesc(SQLHANDLE h) { return MANAGER_FUNCTION(SQLAllocHandle)(SQL_HANDLE_DESC, h, &out_handle); }
/* MixedUpHandles gives the freeing adapters live handles of other kinds and goes on using those
   handles, so it depends on these calls leaving them alive. */
static SQLRETURN FreeEnv(SQLHANDLE h) { return MANAGER_FUNCTION(SQLFreeHandle)(SQL_HANDLE_ENV, h); }
static SQLRETURN FreeEnvOld(SQLHANDLE h) { return MANAGER_FUNCTION(SQLFreeEnv)(h); }
static SQLRETURN FreeDbc(SQLHANDLE h) { return MANAGER_FUNCTION(SQLFreeHandle)(SQL_HANDLE_DBC, h); }
static SQLRETURN FreeConnect(SQLHANDLE h) { return MANAGER_FUNCTION(SQLFreeConnect)(h); }
static SQLRETURN FreeStmtHandle(SQLHANDLE h) { return MANAGER_FUNCTION(SQLFreeHandle)(SQL_HANDLE_STMT, h); }
static SQLRETURN FreeDesc(SQLHANDLE h) { return MANAGER_FUNCTION(SQLFreeHandle)(SQL_HANDLE_DESC, h); }
/* SQL_CLOSE only closes the cursor and keeps the statement, whereas SQL_DROP in the next adapter
   releases the handle as SQLFreeHandle does. */
static SQLRETURN FreeStmtClose(SQLHANDLE h) { return MANAGER_FUNCTION(SQLFreeStmt)(h, SQL_CLOSE); }
static SQLRETURN FreeStmtDrop(SQLHANDLE h) { return MANAGER_FUNCTION(SQLFreeStmt)(h, SQL_DROP); }
/* The type is fixed by the adapter and the handle comes from the loop, so the two arguments can
   disagree. State and message share one buffer because only the return code is looked at. */
static SQLRETURN DiagRec(SQLSMALLINT type, SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLGetDiagRecW)(type, h, 1, wide_scratch, &integer, wide_scratch, 32, &small);
}
static SQLRETURN DiagRecEnv(SQLHANDLE h) { return DiagRec(SQL_HANDLE_ENV, h); }
static SQLRETURN DiagRecDbc(SQLHANDLE h) { return DiagRec(SQL_HANDLE_DBC, h); }
static SQLRETURN DiagRecStmt(SQLHANDLE h) { return DiagRec(SQL_HANDLE_STMT, h); }
static SQLRETURN DiagRecDesc(SQLHANDLE h) { return DiagRec(SQL_HANDLE_DESC, h); }
/* Record 0 is the header, where SQL_DIAG_NUMBER holds the count of records. It is an integer
   field, so the buffer length of 0 plays no part. */
static SQLRETURN DiagField(SQLSMALLINT type, SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLGetDiagFieldW)(type, h, 0, SQL_DIAG_NUMBER, &integer, 0, &small);
}
static SQLRETURN DiagFieldEnv(SQLHANDLE h) { return DiagField(SQL_HANDLE_ENV, h); }
static SQLRETURN DiagFieldDbc(SQLHANDLE h) { return DiagField(SQL_HANDLE_DBC, h); }
static SQLRETURN DiagFieldStmt(SQLHANDLE h) { return DiagField(SQL_HANDLE_STMT, h); }
static SQLRETURN DiagFieldDesc(SQLHANDLE h) { return DiagField(SQL_HANDLE_DESC, h); }
/* SQLError takes three handles and reports on the most specific one that is not null. Leaving the
   other two null makes the handle under test the one examined, here and in the next two adapters. */
static SQLRETURN ErrorStmt(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLErrorW)(NULL, NULL, h, wide_scratch, &integer, wide_scratch, 32, &small);
}
static SQLRETURN ErrorDbc(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLErrorW)(NULL, h, NULL, wide_scratch, &integer, wide_scratch, 32, &small);
}
static SQLRETURN ErrorEnv(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLErrorW)(h, NULL, NULL, wide_scratch, &integer, wide_scratch, 32, &small);
}
static SQLRETURN GetEnvAttr(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLGetEnvAttr)(h, SQL_ATTR_ODBC_VERSION, &integer, 0, NULL);
}
static SQLRETURN SetEnvAttr(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLSetEnvAttr)(h, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
}
static SQLRETURN GetConnectAttr(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLGetConnectAttrW)(h, SQL_ATTR_AUTOCOMMIT, &integer, 0, NULL);
}
/* The timeout of 5 seconds is passed as the pointer's value, not through an address. */
static SQLRETURN SetConnectAttr(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLSetConnectAttrW)(h, SQL_ATTR_LOGIN_TIMEOUT, (SQLPOINTER)5, 0);
}
/* SQLGetInfoW counts its buffer in bytes, so 64 here is 32 units, half of wide_scratch.
   SQLGetDiagRecW and SQLBrowseConnectW count characters instead. */
static SQLRETURN GetInfo(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLGetInfoW)(h, SQL_DRIVER_ODBC_VER, wide_scratch, 64, &small);
}
static SQLRETURN GetFunctions(SQLHANDLE h) { return MANAGER_FUNCTION(SQLGetFunctions)(h, SQL_API_SQLFETCH, &usmall); }
static SQLRETURN DriverConnect(SQLHANDLE h) { return Connect(h, "Driver=x;Host=127.0.0.1;HTTPPath=/sql/1.0/warehouses/w"); }
static SQLRETURN BrowseConnect(SQLHANDLE h) {
  SQLWCHAR* in = Wide("Driver=x;Host=127.0.0.1");
  SQLRETURN rc = MANAGER_FUNCTION(SQLBrowseConnectW)(h, in, SQL_NTS, wide_scratch, 32, &small);
  free(in);
  return rc;
}
static SQLRETURN ConnectW(SQLHANDLE h) { return MANAGER_FUNCTION(SQLConnectW)(h, sql_text, SQL_NTS, NULL, 0, NULL, 0); }
static SQLRETURN Disconnect(SQLHANDLE h) { return MANAGER_FUNCTION(SQLDisconnect)(h); }
static SQLRETURN EndTran(SQLHANDLE h) { return MANAGER_FUNCTION(SQLEndTran)(SQL_HANDLE_DBC, h, SQL_COMMIT); }
static SQLRETURN NativeSql(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLNativeSqlW)(h, sql_text, SQL_NTS, wide_scratch, 32, &integer);
}
/* SQL_DESC_COUNT is a header field of type SQLSMALLINT, so the record number 0 is ignored and the
   output has to be a 2-byte variable. */
static SQLRETURN GetDescField(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLGetDescFieldW)(h, 0, SQL_DESC_COUNT, &small, 0, NULL);
}
/* The new count 0 is the pointer's value. On a real descriptor this would drop its bound records,
   so the adapter is not harmless with a handle of the right kind. */
static SQLRETURN SetDescField(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLSetDescFieldW)(h, 0, SQL_DESC_COUNT, (SQLPOINTER)0, 0);
}
/* Several outputs point at the same variable, which is fine because only the return code is used. */
static SQLRETURN GetDescRec(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLGetDescRecW)(h, 1, wide_scratch, 32, &small, &small, &small, &length, &small, &small,
                                          &small);
}
static SQLRETURN SetDescRec(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLSetDescRec)(h, 1, SQL_C_SLONG, 0, 4, 0, 0, NULL, NULL, NULL);
}
/* SQLCopyDesc takes the source first and the target second. This pair puts the tested handle in
   one place and the allocated descriptor in the other, so just one argument is of the wrong kind.
   MixedUpHandles must have allocated that descriptor before either runs. */
static SQLRETURN CopyDescTarget(SQLHANDLE h) { return MANAGER_FUNCTION(SQLCopyDesc)(desc, h); }
static SQLRETURN CopyDescSource(SQLHANDLE h) { return MANAGER_FUNCTION(SQLCopyDesc)(h, desc); }
static SQLRETURN GetStmtAttr(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLGetStmtAttrW)(h, SQL_ATTR_QUERY_TIMEOUT, &ulength, 0, NULL);
}
/* The null pointer is the value 0, which means no query timeout. */
static SQLRETURN SetStmtAttr(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLSetStmtAttrW)(h, SQL_ATTR_QUERY_TIMEOUT, NULL, 0);
}
static SQLRETURN Prepare(SQLHANDLE h) { return MANAGER_FUNCTION(SQLPrepareW)(h, sql_text, SQL_NTS); }
static SQLRETURN ExecDirect(SQLHANDLE h) { return MANAGER_FUNCTION(SQLExecDirectW)(h, sql_text, SQL_NTS); }
static SQLRETURN Execute(SQLHANDLE h) { return MANAGER_FUNCTION(SQLExecute)(h); }
static SQLRETURN MoreResults(SQLHANDLE h) { return MANAGER_FUNCTION(SQLMoreResults)(h); }
static SQLRETURN NumResultCols(SQLHANDLE h) { return MANAGER_FUNCTION(SQLNumResultCols)(h, &small); }
static SQLRETURN RowCount(SQLHANDLE h) { return MANAGER_FUNCTION(SQLRowCount)(h, &length); }
static SQLRETURN GetCursorName(SQLHANDLE h) { return MANAGER_FUNCTION(SQLGetCursorNameW)(h, wide_scratch, 32, &small); }
static SQLRETURN SetCursorName(SQLHANDLE h) { return MANAGER_FUNCTION(SQLSetCursorNameW)(h, sql_text, SQL_NTS); }
static SQLRETURN Cancel(SQLHANDLE h) { return MANAGER_FUNCTION(SQLCancel)(h); }
static SQLRETURN Fetch(SQLHANDLE h) { return MANAGER_FUNCTION(SQLFetch)(h); }
static SQLRETURN FetchScroll(SQLHANDLE h) { return MANAGER_FUNCTION(SQLFetchScroll)(h, SQL_FETCH_NEXT, 0); }
/* The single usmall serves as the row status array, which is large enough for a rowset of one row. */
static SQLRETURN ExtendedFetch(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLExtendedFetch)(h, SQL_FETCH_NEXT, 0, &ulength, &usmall);
}
static SQLRETURN BindCol(SQLHANDLE h) { return MANAGER_FUNCTION(SQLBindCol)(h, 1, SQL_C_SLONG, &integer, 4, &length); }
static SQLRETURN CloseCursor(SQLHANDLE h) { return MANAGER_FUNCTION(SQLCloseCursor)(h); }
/* Also used for a real read at the end of MixedUpHandles, which takes the column's value from
   integer. */
static SQLRETURN GetData(SQLHANDLE h) { return MANAGER_FUNCTION(SQLGetData)(h, 1, SQL_C_SLONG, &integer, 4, &length); }
/* SQL_DESC_TYPE is numeric and comes back through the last argument, so no character buffer is
   given. */
static SQLRETURN ColAttribute(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLColAttributeW)(h, 1, SQL_DESC_TYPE, NULL, 0, NULL, &length);
}
static SQLRETURN DescribeCol(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLDescribeColW)(h, 1, wide_scratch, 32, &small, &small, &ulength, &small, &small);
}
static SQLRETURN BindParameter(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLBindParameter)(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &integer, 4,
                                            &length);
}
static SQLRETURN NumParams(SQLHANDLE h) { return MANAGER_FUNCTION(SQLNumParams)(h, &small); }
static SQLRETURN DescribeParam(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLDescribeParam)(h, 1, &small, &ulength, &small, &small);
}
static SQLRETURN ParamData(SQLHANDLE h) { return MANAGER_FUNCTION(SQLParamData)(h, &out_pointer); }
static SQLRETURN PutData(SQLHANDLE h) { return MANAGER_FUNCTION(SQLPutData)(h, &integer, 4); }
static SQLRETURN Tables(SQLHANDLE h) { return MANAGER_FUNCTION(SQLTablesW)(h, NULL, 0, NULL, 0, NULL, 0, NULL, 0); }
static SQLRETURN Columns(SQLHANDLE h) { return MANAGER_FUNCTION(SQLColumnsW)(h, NULL, 0, NULL, 0, NULL, 0, NULL, 0); }
/* The table name is a required argument for this call, unlike for SQLTablesW and SQLColumnsW
   above, so sql_text fills the place. */
static SQLRETURN PrimaryKeys(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLPrimaryKeysW)(h, NULL, 0, NULL, 0, sql_text, SQL_NTS);
}
static SQLRETURN ForeignKeys(SQLHANDLE h) {
  /* Only the primary key side is named. The foreign key side stays null, which asks for the keys
     that refer to that table. */
  return MANAGER_FUNCTION(SQLForeignKeysW)(h, NULL, 0, NULL, 0, sql_text, SQL_NTS, NULL, 0, NULL, 0, NULL, 0);
}
static SQLRETURN Statistics(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLStatisticsW)(h, NULL, 0, NULL, 0, sql_text, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
}
static SQLRETURN SpecialColumns(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLSpecialColumnsW)(h, SQL_BEST_ROWID, NULL, 0, NULL, 0, sql_text, SQL_NTS, SQL_SCOPE_SESSION,
                                              SQL_NULLABLE);
}
static SQLRETURN ProcedureColumns(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLProcedureColumnsW)(h, NULL, 0, NULL, 0, NULL, 0, NULL, 0);
}
static SQLRETURN TablePrivileges(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLTablePrivilegesW)(h, NULL, 0, NULL, 0, NULL, 0);
}
static SQLRETURN ColumnPrivileges(SQLHANDLE h) {
  return MANAGER_FUNCTION(SQLColumnPrivilegesW)(h, NULL, 0, NULL, 0, sql_text, SQL_NTS, NULL, 0);
}
static SQLRETURN Procedures(SQLHANDLE h) { return MANAGER_FUNCTION(SQLProceduresW)(h, NULL, 0, NULL, 0, NULL, 0); }
static SQLRETURN GetTypeInfo(SQLHANDLE h) { return MANAGER_FUNCTION(SQLGetTypeInfoW)(h, SQL_ALL_TYPES); }

/* The kind is the one the call rightly takes, which for the allocating calls is the kind of the
   parent handle. */
struct EntryPoint {
  const char* name;
  enum Kind kind;
  SQLRETURN (*call)(SQLHANDLE);
};

/* The name becomes part of the printed key, so renaming a row changes the output that the calling
   test reads. The kind decides which handles are held back: if SQLFreeStmt(DROP) were listed as
   DBC, the loop would pass it the real statement and free it for the calls that follow. */
static const struct EntryPoint kEntryPoints[] = {
    {"SQLAllocHandle(DBC)", ENV, AllocDbc},
    {"SQLAllocConnect", ENV, AllocConnect},
    {"SQLAllocHandle(STMT)", DBC, AllocStmt},
    {"SQLAllocStmt", DBC, AllocStmtOld},
    {"SQLAllocHandle(DESC)", DBC, AllocDesc},
    {"SQLFreeHandle(ENV)", ENV, FreeEnv},
    {"SQLFreeEnv", ENV, FreeEnvOld},
    {"SQLFreeHandle(DBC)", DBC, FreeDbc},
    {"SQLFreeConnect", DBC, FreeConnect},
    {"SQLFreeHandle(STMT)", STMT, FreeStmtHandle},
    {"SQLFreeHandle(DESC)", DESC, FreeDesc},
    {"SQLFreeStmt(CLOSE)", STMT, FreeStmtClose},
    {"SQLFreeStmt(DROP)", STMT, FreeStmtDrop},
    {"SQLGetDiagRecW(ENV)", ENV, DiagRecEnv},
    {"SQLGetDiagRecW(DBC)", DBC, DiagRecDbc},
    {"SQLGetDiagRecW(STMT)", STMT, DiagRecStmt},
    {"SQLGetDiagRecW(DESC)", DESC, DiagRecDesc},
    {"SQLGetDiagFieldW(ENV)", ENV, DiagFieldEnv},
    {"SQLGetDiagFieldW(DBC)", DBC, DiagFieldDbc},
    {"SQLGetDiagFieldW(STMT)", STMT, DiagFieldStmt},
    {"SQLGetDiagFieldW(DESC)", DESC, DiagFieldDesc},
    {"SQLErrorW(env)", ENV, ErrorEnv},
    {"SQLErrorW(dbc)", DBC, ErrorDbc},
    {"SQLErrorW(stmt)", STMT, ErrorStmt},
    {"SQLGetEnvAttr", ENV, GetEnvAttr},
    {"SQLSetEnvAttr", ENV, SetEnvAttr},
    {"SQLGetConnectAttrW", DBC, GetConnectAttr},
    {"SQLSetConnectAttrW", DBC, SetConnectAttr},
    {"SQLGetInfoW", DBC, GetInfo},
    {"SQLGetFunctions", DBC, GetFunctions},
    {"SQLDriverConnectW", DBC, DriverConnect},
    {"SQLBrowseConnectW", DBC, BrowseConnect},
    {"SQLConnectW", DBC, ConnectW},
    {"SQLDisconnect", DBC, Disconnect},
    {"SQLEndTran", DBC, EndTran},
    {"SQLNativeSqlW", DBC, NativeSql},
    {"SQLGetDescFieldW", DESC, GetDescField},
    {"SQLSetDescFieldW", DESC, SetDescField},
    {"SQLGetDescRecW", DESC, GetDescRec},
    {"SQLSetDescRec", DESC, SetDescRec},
    {"SQLCopyDesc(target)", DESC, CopyDescTarget},
    {"SQLCopyDesc(source)", DESC, CopyDescSource},
    {"SQLGetStmtAttrW", STMT, GetStmtAttr},
    {"SQLSetStmtAttrW", STMT, SetStmtAttr},
    {"SQLPrepareW", STMT, Prepare},
    {"SQLExecDirectW", STMT, ExecDirect},
    {"SQLExecute", STMT, Execute},
    {"SQLMoreResults", STMT, MoreResults},
    {"SQLNumResultCols", STMT, NumResultCols},
    {"SQLRowCount", STMT, RowCount},
    {"SQLGetCursorNameW", STMT, GetCursorName},
    {"SQLSetCursorNameW", STMT, SetCursorName},
    {"SQLCancel", STMT, Cancel},
    {"SQLFetch", STMT, Fetch},
    {"SQLFetchScroll", STMT, FetchScroll},
    {"SQLExtendedFetch", STMT, ExtendedFetch},
    {"SQLBindCol", STMT, BindCol},
    {"SQLCloseCursor", STMT, CloseCursor},
    {"SQLGetData", STMT, GetData},
    {"SQLColAttributeW", STMT, ColAttribute},
    {"SQLDescribeColW", STMT, DescribeCol},
    {"SQLBindParameter", STMT, BindParameter},
    {"SQLNumParams", STMT, NumParams},
    {"SQLDescribeParam", STMT, DescribeParam},
    {"SQLParamData", STMT, ParamData},
    {"SQLPutData", STMT, PutData},
    {"SQLTablesW", STMT, Tables},
    {"SQLColumnsW", STMT, Columns},
    {"SQLPrimaryKeysW", STMT, PrimaryKeys},
    {"SQLForeignKeysW", STMT, ForeignKeys},
    {"SQLStatisticsW", STMT, Statistics},
    {"SQLSpecialColumnsW", STMT, SpecialColumns},
    {"SQLProcedureColumnsW", STMT, ProcedureColumns},
    {"SQLTablePrivilegesW", STMT, TablePrivileges},
    {"SQLColumnPrivilegesW", STMT, ColumnPrivileges},
    {"SQLProceduresW", STMT, Procedures},
    {"SQLGetTypeInfoW", STMT, GetTypeInfo},
};

/* Runs each table row against the handles of other kinds, then shows that the same handles still
   do their own work. An ENV row gets 4 calls, since four of the five handles are of another kind,
   and a DESC row gets 3, since two of the five are descriptors. */
static int MixedUpHandles(const char* connection_string) {
  if (!Open(connection_string)) return 1;
  __typeof__(&SQLAllocHandle) alloc = MANAGER_FUNCTION(SQLAllocHandle);
  /* Allocated explicitly on the connection, so this one has to be freed by hand, before Close
     disconnects. */
  if (alloc(SQL_HANDLE_DESC, dbc, &desc) != SQL_SUCCESS) return 1;
  if (MANAGER_FUNCTION(SQLGetStmtAttrW)(stmt, SQL_ATTR_APP_ROW_DESC, &implicit_desc, 0, NULL) != SQL_SUCCESS) return 1;
  /* Built here rather than as a static table because the handle values exist only after Open. */
  const struct {
    const char* name;
    enum Kind kind;
    SQLHANDLE handle;
  } handles[] = {{"env", ENV, env}, {"dbc", DBC, dbc}, {"stmt", STMT, stmt}, {"desc", DESC, desc},
                 {"implicit_desc", DESC, implicit_desc}};
  for (size_t e = 0; e < sizeof kEntryPoints / sizeof kEntryPoints[0]; ++e) {
    for (size_t h = 0; h < sizeof handles / sizeof handles[0]; ++h) {
      /* Without this skip the freeing rows would destroy handles that are still needed, for
         example SQLFreeEnv given the environment. */
      if (handles[h].kind == kEntryPoints[e].kind) continue;
      /* The call is made before its line is printed, so if the driver crashes, the last line out
         belongs to the call before the failing one. */
      printf("call:%s:%s=%d\n", kEntryPoints[e].name, handles[h].name, kEntryPoints[e].call(handles[h].handle));
    }
  }
  /* Every handle still works as its own kind. */
  SQLRETURN rc = ExecDirect(stmt);
  printf("exec=%d\n", rc);
  printf("fetch=%d\n", Fetch(stmt));
  /* The adapters above share this variable, so it is cleared to make sure the printed value was
     not left by one of them. */
  integer = 0;
  rc = GetData(stmt);
  printf("get_data=%d\nvalue=%d\n", rc, (int)integer);
  /* The implicit descriptor is left alone here because it goes with the statement that Close
     frees. */
  printf("free_desc=%d\n", FreeDesc(desc));
  Close();
  printf("done=1\n");
  return 0;
}

/* ---- one long diagnostic read back ---- */

static int LongDiagnostic(const char* connection_string, const char* sql) {
  if (!Open(connection_string)) return 1;
  SQLWCHAR* wide_sql = Wide(sql);
  SQLRETURN rc = MANAGER_FUNCTION(SQLExecDirectW)(stmt, wide_sql, SQL_NTS);
  free(wide_sql);
  printf("exec=%d\n", rc);
  /* A statement that does not fail leaves no error to read back, so anything but SQL_ERROR ends
     the mode with exit code 1. */
  if (rc != SQL_ERROR) return 1;
  __typeof__(&SQLGetDiagRecW) get_diag_rec = MANAGER_FUNCTION(SQLGetDiagRecW);
  /* Sizes in characters; 32767 is the largest length a SQLSMALLINT can hold. The message buffer
     has one unit more than that. */
  const SQLSMALLINT sizes[] = {16, 1024, 32767};
  static SQLWCHAR message[32768];
  static char text[32768];
  /* The same record 1 is read on each pass. SQLGetDiagRecW does not consume records, unlike
     SQLError. */
  for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    SQLWCHAR state[6] = {0};
    /* A real length is not negative, so -1 in the output shows that the driver did not set it. */
    SQLSMALLINT text_length = -1;
    /* Filling with 0xFF removes leftover zeros, so a terminator that Narrow finds was written by
       this call. With size 16, a message cut to fit prints written=15, while a missing terminator
       prints 16. */
    memset(message, 0xFF, sizeof message);
    rc = get_diag_rec(SQL_HANDLE_STMT, stmt, 1, state, &integer, message, sizes[i], &text_length);
    const size_t written = Narrow(message, (size_t)sizes[i], text, sizeof text);
    printf("rec%d_rc=%d\nrec%d_length=%d\nrec%d_written=%zu\n", sizes[i], rc, sizes[i], (int)text_length, sizes[i],
           written);
    /* The SQLSTATE belongs to the record and not to the buffer size, so it is printed once.
       Reusing text here is fine because the written count has already been taken. */
    if (i == 0) {
      Narrow(state, 5, text, sizeof text);
      printf("state=%s\n", text);
    }
  }
  /* The buffer still holds the last and largest read, so this prints the fullest text obtained. */
  Narrow(message, 32767, text, sizeof text);
  printf("message=%s\n", text);
  SQLSMALLINT field_length = -1;
  /* SQLGetDiagFieldW counts bytes: 64 bytes are 32 units, which is room for 31 characters and the
     terminator. The length it reports is in bytes too. */
  rc = MANAGER_FUNCTION(SQLGetDiagFieldW)(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, message, 64, &field_length);
  printf("field_rc=%d\nfield_length=%d\n", rc, (int)field_length);
  Close();
  return 0;
}

/* ---- prepared statements that outlive their connection ---- */

static int AfterDisconnect(const char* connection_string) {
  if (!Open(connection_string)) return 1;
  /* A second statement is needed because Open allocates only one, and the query and the INSERT
     must both stay prepared at the same time. */
  SQLHSTMT insert = NULL;
  if (MANAGER_FUNCTION(SQLAllocHandle)(SQL_HANDLE_STMT, dbc, &insert) != SQL_SUCCESS) return 1;
  SQLWCHAR* query_text = Wide("SELECT 1 AS one");
  SQLWCHAR* insert_text = Wide("INSERT INTO workspace.main.t VALUES (?)");
  printf("prepare_query=%d\n", MANAGER_FUNCTION(SQLPrepareW)(stmt, query_text, SQL_NTS));
  printf("prepare_insert=%d\n", MANAGER_FUNCTION(SQLPrepareW)(insert, insert_text, SQL_NTS));
  /* Both texts are released before the describing calls, so those calls cannot draw on the
     caller's buffers. */
  free(query_text);
  free(insert_text);
  /* Both statements are still allocated here and are used again below, so this mode depends on the
     driver keeping their handles valid after the disconnect. */
  printf("disconnect=%d\n", Disconnect(dbc));
  /* The column calls go to the query, which has a result column, and SQLDescribeParam goes to the
     INSERT, which has the only marker. */
  const struct {
    const char* name;
    SQLHSTMT handle;
    SQLRETURN (*call)(SQLHANDLE);
  } calls[] = {{"SQLNumResultCols", stmt, NumResultCols},
               {"SQLDescribeColW", stmt, DescribeCol},
               {"SQLColAttributeW", stmt, ColAttribute},
               {"SQLDescribeParam", insert, DescribeParam}};
  for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
    const SQLRETURN rc = calls[i].call(calls[i].handle);
    /* Starting from zeros means that a call which leaves no record, and so no state, prints an
       empty text after the last colon. */
    SQLWCHAR state[6] = {0};
    char text[8];
    MANAGER_FUNCTION(SQLGetDiagRecW)(SQL_HANDLE_STMT, calls[i].handle, 1, state, &integer, wide_scratch, 32, &small);
    Narrow(state, 5, text, sizeof text);
    printf("call:%s=%d:%s\n", calls[i].name, rc, text);
  }
  /* Close is not used here because it would disconnect a second time. The order is still
     statements, then connection, then environment. */
  printf("free_insert=%d\n", FreeStmtHandle(insert));
  __typeof__(&SQLFreeHandle) free_handle = MANAGER_FUNCTION(SQLFreeHandle);
  printf("free_stmt=%d\n", free_handle(SQL_HANDLE_STMT, stmt));
  printf("free_dbc=%d\n", free_handle(SQL_HANDLE_DBC, dbc));
  printf("free_env=%d\n", free_handle(SQL_HANDLE_ENV, env));
  printf("done=1\n");
  return 0;
}

/* ---- calls refused on handles that exist: each leaves its reason on the handle ---- */

static void PrintRefusal(const char* name, SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) {
  /* The type must match the handle, which has to be the one the refused call was made on, since
     ODBC keeps diagnostics per handle. Callers pass the refused call itself as the rc argument, so
     it has finished before the record is read here. */
  SQLWCHAR state[6] = {0};
  char text[8];
  MANAGER_FUNCTION(SQLGetDiagRecW)(type, handle, 1, state, &integer, wide_scratch, 32, &small);
  Narrow(state, 5, text, sizeof text);
  printf("call:%s=%d:%s\n", name, rc, text);
}

static int Refusals(const char* connection_string) {
  if (!Open(connection_string)) return 1;
  SQLHANDLE out = NULL;
  PrintRefusal("SQLFreeStmt(4)", MANAGER_FUNCTION(SQLFreeStmt)(stmt, 4), SQL_HANDLE_STMT, stmt);
  /* The new handle would have been a child of the connection, so the reason for the refusal is
     looked up on the connection. */
  PrintRefusal("SQLAllocHandle(5)", MANAGER_FUNCTION(SQLAllocHandle)(5, dbc, &out), SQL_HANDLE_DBC, dbc);
  PrintRefusal("SQLEndTran(ENV)", MANAGER_FUNCTION(SQLEndTran)(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_HANDLE_ENV, env);
  PrintRefusal("SQLGetInfoW(no outputs)", MANAGER_FUNCTION(SQLGetInfoW)(dbc, SQL_DBMS_NAME, NULL, 0, NULL),
               SQL_HANDLE_DBC, dbc);
  /* Only the return code is printed for this one. The statement must survive the call, because
     Close frees it under its proper type. */
  printf("free_type7=%d\n", MANAGER_FUNCTION(SQLFreeHandle)(7, stmt));
  Close();
  printf("done=1\n");
  return 0;
}

/* ---- text with a NUL inside, handed to the driver as it is ---- */

/* `text` with `tail` (which may begin with a NUL) after it, as `units` characters of the form: bytes, or
 * 2-byte units; zero-terminated beyond them. The caller frees. */
static void* WithTail(const char* text, const char* tail, size_t tail_length, int wide, SQLSMALLINT* units) {
  /* The tail's length is passed in because strlen would stop at a leading NUL and give 0. With
     text "ab" and the 3-character tail "\0zz", n is 5 and the buffer holds a, b, NUL, z, z and a
     final NUL that is not counted. */
  const size_t n = strlen(text) + tail_length;
  char* bytes = calloc(n + 1, 1);
  memcpy(bytes, text, strlen(text));
  memcpy(bytes + strlen(text), tail, tail_length);
  *units = (SQLSMALLINT)n;
  /* The reported count is in characters, so it is the same for both forms. The wide form turns
     each byte, NULs included, into one 2-byte unit. */
  if (!wide) return bytes;
  uint16_t* out = calloc(n + 1, sizeof(uint16_t));
  for (size_t i = 0; i < n; ++i) out[i] = (unsigned char)bytes[i];
  free(bytes);
  return out;
}

static void NulConnectCall(const char* name, const char* tail, size_t tail_length, int wide, int browse,
                           const char* connection_string, const char* dsn, const char* password) {
  /* Makes one connect attempt on a connection of its own, so neither the state nor the diagnostics
     of an earlier attempt can affect the result. */
  SQLHDBC connection = NULL;
  MANAGER_FUNCTION(SQLAllocHandle)(SQL_HANDLE_DBC, env, &connection);
  SQLSMALLINT units = 0, password_units = 0;
  SQLRETURN rc;
  if (browse) {
    void* in = WithTail(connection_string, tail, tail_length, wide, &units);
    /* One buffer serves both forms: the stated capacity of 1024 means units for the wide call and
       bytes for the ANSI one, and either fits in 2048 units. */
    static SQLWCHAR out[2048];
    rc = wide ? MANAGER_FUNCTION(SQLBrowseConnectW)(connection, in, units, out, 1024, &small)
              : MANAGER_FUNCTION(SQLBrowseConnect)(connection, in, units, (SQLCHAR*)out, 1024, &small);
    free(in);
  } else {
    void* in = WithTail(dsn, tail, tail_length, wide, &units);
    /* The user name has no tail and is passed as SQL_NTS, so its count goes into the scratch
       variable and is not used. */
    void* user = WithTail("token", "", 0, wide, &small);
    /* Where the DSN's only NUL ends it, the password's length counts a terminator too. */
    const int terminated = tail_length == 1;
    /* For a password "pw" the terminated case passes length 3, counting the NUL, and the inner
       case passes 2. This leaves the NUL inside the DSN as the only odd one in the inner case. */
    void* secret = WithTail(password, "\0", terminated ? 1 : 0, wide, &password_units);
    rc = wide ? MANAGER_FUNCTION(SQLConnectW)(connection, in, units, user, SQL_NTS, secret, password_units)
              : MANAGER_FUNCTION(SQLConnect)(connection, in, units, user, SQL_NTS, secret, password_units);
    free(in);
    free(user);
    free(secret);
  }
  /* Must come before SQLDisconnect, because the next call on a handle replaces its diagnostics. */
  PrintRefusal(name, rc, SQL_HANDLE_DBC, connection);
  /* The result is ignored since a refused connect leaves nothing to disconnect. After a successful
     one this step is required before the handle can be freed. */
  MANAGER_FUNCTION(SQLDisconnect)(connection);
  MANAGER_FUNCTION(SQLFreeHandle)(SQL_HANDLE_DBC, connection);
}

/* Sets up the environment itself instead of calling Open, which would also make a connection.
   NulConnectCall allocates its connections on this shared environment. */
static int NulConnect(const char* connection_string, const char* dsn, const char* password) {
  if (MANAGER_FUNCTION(SQLAllocHandle)(SQL_HANDLE_ENV, NULL, &env) != SQL_SUCCESS) return 1;
  MANAGER_FUNCTION(SQLSetEnvAttr)(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  /* A tail length of exactly 1 is how NulConnectCall recognises the terminated case, so an inner
     tail must be longer. A digit from 0 to 7 right after \0 would be read as part of the octal
     escape, which the letters z and x avoid. */
  const struct {
    const char* name;
    int wide;
    int browse;
    const char* tail;
    size_t tail_length;
  } calls[] = {{"SQLBrowseConnect(inner)", 0, 1, "\0zz", 3},  {"SQLBrowseConnect(terminated)", 0, 1, "\0", 1},
               {"SQLBrowseConnectW(inner)", 1, 1, "\0zz", 3}, {"SQLBrowseConnectW(terminated)", 1, 1, "\0", 1},
               {"SQLConnect(inner)", 0, 0, "\0x", 2},         {"SQLConnect(terminated)", 0, 0, "\0", 1},
               {"SQLConnectW(inner)", 1, 0, "\0x", 2},        {"SQLConnectW(terminated)", 1, 0, "\0", 1}};
  for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
    NulConnectCall(calls[i].name, calls[i].tail, calls[i].tail_length, calls[i].wide, calls[i].browse,
                   connection_string, dsn, password);
  }
  MANAGER_FUNCTION(SQLFreeHandle)(SQL_HANDLE_ENV, env);
  printf("done=1\n");
  return 0;
}

int main(int argc, char** argv) {
  /* Four arguments are the least that a mode needs: the program, the library, the mode and the
     connection string. */
  if (argc < 4) {
    fprintf(stderr,
            "usage: %s <driver library> mixed|diag|disconnected|refusals|nul_connect <connection string> [...]\n",
            argv[0]);
    return 2;
  }
  /* RTLD_NOW resolves the library's function references at load, so an unresolved one fails here
     rather than in the middle of a run. RTLD_LOCAL keeps the driver's symbols from being used to
     resolve those of libraries loaded later. */
  manager = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL); /* the driver, in a manager's place */
  if (manager == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 3;
  }
  /* Unbuffered output means that the lines printed before a crash in the driver still reach the
     calling test. */
  setvbuf(stdout, NULL, _IONBF, 0);
  /* A mode returns 0 or 1 as the exit code. An unknown mode, or one with too few arguments such as
     diag without its SQL, falls through to 2, the same code as the usage error. */
  if (strcmp(argv[2], "mixed") == 0) return MixedUpHandles(argv[3]);
  if (strcmp(argv[2], "diag") == 0 && argc >= 5) return LongDiagnostic(argv[3], argv[4]);
  if (strcmp(argv[2], "disconnected") == 0) return AfterDisconnect(argv[3]);
  if (strcmp(argv[2], "refusals") == 0) return Refusals(argv[3]);
  if (strcmp(argv[2], "nul_connect") == 0 && argc >= 6) return NulConnect(argv[3], argv[4], argv[5]);
  return 2;
}
