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

static void* driver;

static void* Fn(const char* name) {
  void* symbol = dlsym(driver, name);
  if (symbol == NULL) {
    fprintf(stderr, "missing %s in the driver\n", name);
    exit(3);
  }
  return symbol;
}

/* ASCII text as zero-terminated 2-byte units; the caller frees. */
static SQLWCHAR* Wide(const char* text) {
  size_t n = strlen(text);
  uint16_t* out = calloc(n + 1, sizeof(uint16_t));
  for (size_t i = 0; i < n; ++i) out[i] = (unsigned char)text[i];
  return (SQLWCHAR*)out;
}

/* Units up to the first zero (or `count`) back to text; units above 0x7F print as '?'. */
static size_t Narrow(const SQLWCHAR* units, size_t count, char* out, size_t out_size) {
  const uint16_t* in = (const uint16_t*)units;
  size_t i = 0;
  for (; i < count && in[i] != 0 && i + 1 < out_size; ++i) out[i] = in[i] < 0x80 ? (char)in[i] : '?';
  out[i] = 0;
  return i;
}

typedef SQLRETURN (*AllocHandleFn)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
typedef SQLRETURN (*Handle1Fn)(SQLHANDLE);
typedef SQLRETURN (*FreeHandleFn)(SQLSMALLINT, SQLHANDLE);
typedef SQLRETURN (*SetEnvAttrFn)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
typedef SQLRETURN (*DriverConnectWFn)(SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                      SQLSMALLINT*, SQLUSMALLINT);
typedef SQLRETURN (*GetDiagRecWFn)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*,
                                   SQLSMALLINT, SQLSMALLINT*);
typedef SQLRETURN (*GetDiagFieldWFn)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT,
                                     SQLSMALLINT*);
typedef SQLRETURN (*ExecDirectWFn)(SQLHSTMT, SQLWCHAR*, SQLINTEGER);
typedef SQLRETURN (*GetDataFn)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
typedef SQLRETURN (*AttrFn)(SQLHANDLE, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
typedef SQLRETURN (*SetAttrFn)(SQLHANDLE, SQLINTEGER, SQLPOINTER, SQLINTEGER);

static SQLHENV env;
static SQLHDBC dbc;
static SQLHSTMT stmt;
static SQLHDESC desc;
static SQLHDESC implicit_desc;

static SQLRETURN Connect(SQLHDBC connection, const char* connection_string) {
  SQLWCHAR* in = Wide(connection_string);
  SQLRETURN rc = ((DriverConnectWFn)Fn("SQLDriverConnectW"))(connection, NULL, in, SQL_NTS, NULL, 0, NULL,
                                                             SQL_DRIVER_NOPROMPT);
  free(in);
  return rc;
}

static int Open(const char* connection_string) {
  AllocHandleFn alloc = (AllocHandleFn)Fn("SQLAllocHandle");
  if (alloc(SQL_HANDLE_ENV, NULL, &env) != SQL_SUCCESS) return 0;
  ((SetEnvAttrFn)Fn("SQLSetEnvAttr"))(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  if (alloc(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) return 0;
  SQLRETURN rc = Connect(dbc, connection_string);
  printf("connect=%d\n", rc);
  if (!SQL_SUCCEEDED(rc)) return 0;
  return alloc(SQL_HANDLE_STMT, dbc, &stmt) == SQL_SUCCESS;
}

static void Close(void) {
  FreeHandleFn free_handle = (FreeHandleFn)Fn("SQLFreeHandle");
  printf("free_stmt=%d\n", free_handle(SQL_HANDLE_STMT, stmt));
  printf("disconnect=%d\n", ((Handle1Fn)Fn("SQLDisconnect"))(dbc));
  printf("free_dbc=%d\n", free_handle(SQL_HANDLE_DBC, dbc));
  printf("free_env=%d\n", free_handle(SQL_HANDLE_ENV, env));
}

/* ---- mixed-up handles ---- */

enum Kind { ENV = 1, DBC = 2, STMT = 3, DESC = 4 };

/* Scratch arguments that would be valid for a handle of the right kind. */
static SQLWCHAR wide_scratch[64];
static SQLWCHAR sql_text[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '1', 0};
static SQLSMALLINT small;
static SQLINTEGER integer;
static SQLLEN length;
static SQLULEN ulength;
static SQLUSMALLINT usmall;
static SQLHANDLE out_handle;
static SQLPOINTER out_pointer;


#define CALL(fn_type, name, ...) ((fn_type)Fn(name))(__VA_ARGS__)

static SQLRETURN AllocDbc(SQLHANDLE h) { return CALL(AllocHandleFn, "SQLAllocHandle", SQL_HANDLE_DBC, h, &out_handle); }
static SQLRETURN AllocConnect(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLHANDLE*), "SQLAllocConnect", h, &out_handle);
}
static SQLRETURN AllocStmt(SQLHANDLE h) { return CALL(AllocHandleFn, "SQLAllocHandle", SQL_HANDLE_STMT, h, &out_handle); }
static SQLRETURN AllocStmtOld(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLHANDLE*), "SQLAllocStmt", h, &out_handle);
}
static SQLRETURN AllocDesc(SQLHANDLE h) { return CALL(AllocHandleFn, "SQLAllocHandle", SQL_HANDLE_DESC, h, &out_handle); }
static SQLRETURN FreeEnv(SQLHANDLE h) { return CALL(FreeHandleFn, "SQLFreeHandle", SQL_HANDLE_ENV, h); }
static SQLRETURN FreeEnvOld(SQLHANDLE h) { return CALL(Handle1Fn, "SQLFreeEnv", h); }
static SQLRETURN FreeDbc(SQLHANDLE h) { return CALL(FreeHandleFn, "SQLFreeHandle", SQL_HANDLE_DBC, h); }
static SQLRETURN FreeConnect(SQLHANDLE h) { return CALL(Handle1Fn, "SQLFreeConnect", h); }
static SQLRETURN FreeStmtHandle(SQLHANDLE h) { return CALL(FreeHandleFn, "SQLFreeHandle", SQL_HANDLE_STMT, h); }
static SQLRETURN FreeDesc(SQLHANDLE h) { return CALL(FreeHandleFn, "SQLFreeHandle", SQL_HANDLE_DESC, h); }
static SQLRETURN FreeStmtClose(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLUSMALLINT), "SQLFreeStmt", h, SQL_CLOSE);
}
static SQLRETURN FreeStmtDrop(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLUSMALLINT), "SQLFreeStmt", h, SQL_DROP);
}
static SQLRETURN DiagRec(SQLSMALLINT type, SQLHANDLE h) {
  return CALL(GetDiagRecWFn, "SQLGetDiagRecW", type, h, 1, wide_scratch, &integer, wide_scratch, 32, &small);
}
static SQLRETURN DiagRecEnv(SQLHANDLE h) { return DiagRec(SQL_HANDLE_ENV, h); }
static SQLRETURN DiagRecDbc(SQLHANDLE h) { return DiagRec(SQL_HANDLE_DBC, h); }
static SQLRETURN DiagRecStmt(SQLHANDLE h) { return DiagRec(SQL_HANDLE_STMT, h); }
static SQLRETURN DiagRecDesc(SQLHANDLE h) { return DiagRec(SQL_HANDLE_DESC, h); }
static SQLRETURN DiagField(SQLSMALLINT type, SQLHANDLE h) {
  return CALL(GetDiagFieldWFn, "SQLGetDiagFieldW", type, h, 0, SQL_DIAG_NUMBER, &integer, 0, &small);
}
static SQLRETURN DiagFieldEnv(SQLHANDLE h) { return DiagField(SQL_HANDLE_ENV, h); }
static SQLRETURN DiagFieldDbc(SQLHANDLE h) { return DiagField(SQL_HANDLE_DBC, h); }
static SQLRETURN DiagFieldStmt(SQLHANDLE h) { return DiagField(SQL_HANDLE_STMT, h); }
static SQLRETURN DiagFieldDesc(SQLHANDLE h) { return DiagField(SQL_HANDLE_DESC, h); }
static SQLRETURN ErrorStmt(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLHANDLE, SQLHANDLE, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*, SQLSMALLINT,
                           SQLSMALLINT*),
              "SQLErrorW", NULL, NULL, h, wide_scratch, &integer, wide_scratch, 32, &small);
}
static SQLRETURN ErrorDbc(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLHANDLE, SQLHANDLE, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*, SQLSMALLINT,
                           SQLSMALLINT*),
              "SQLErrorW", NULL, h, NULL, wide_scratch, &integer, wide_scratch, 32, &small);
}
static SQLRETURN ErrorEnv(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLHANDLE, SQLHANDLE, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*, SQLSMALLINT,
                           SQLSMALLINT*),
              "SQLErrorW", h, NULL, NULL, wide_scratch, &integer, wide_scratch, 32, &small);
}
static SQLRETURN GetEnvAttr(SQLHANDLE h) { return CALL(AttrFn, "SQLGetEnvAttr", h, SQL_ATTR_ODBC_VERSION, &integer, 0, NULL); }
static SQLRETURN SetEnvAttr(SQLHANDLE h) {
  return CALL(SetAttrFn, "SQLSetEnvAttr", h, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
}
static SQLRETURN GetConnectAttr(SQLHANDLE h) {
  return CALL(AttrFn, "SQLGetConnectAttrW", h, SQL_ATTR_AUTOCOMMIT, &integer, 0, NULL);
}
static SQLRETURN SetConnectAttr(SQLHANDLE h) {
  return CALL(SetAttrFn, "SQLSetConnectAttrW", h, SQL_ATTR_LOGIN_TIMEOUT, (SQLPOINTER)5, 0);
}
static SQLRETURN GetInfo(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*), "SQLGetInfoW", h,
              SQL_DRIVER_ODBC_VER, wide_scratch, 64, &small);
}
static SQLRETURN GetFunctions(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLUSMALLINT, SQLUSMALLINT*), "SQLGetFunctions", h, SQL_API_SQLFETCH, &usmall);
}
static SQLRETURN DriverConnect(SQLHANDLE h) { return Connect(h, "Driver=x;Host=127.0.0.1;HTTPPath=/sql/1.0/warehouses/w"); }
static SQLRETURN BrowseConnect(SQLHANDLE h) {
  SQLWCHAR* in = Wide("Driver=x;Host=127.0.0.1");
  SQLRETURN rc = CALL(SQLRETURN(*)(SQLHANDLE, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*),
                      "SQLBrowseConnectW", h, in, SQL_NTS, wide_scratch, 32, &small);
  free(in);
  return rc;
}
static SQLRETURN ConnectW(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT),
              "SQLConnectW", h, sql_text, SQL_NTS, NULL, 0, NULL, 0);
}
static SQLRETURN Disconnect(SQLHANDLE h) { return CALL(Handle1Fn, "SQLDisconnect", h); }
static SQLRETURN EndTran(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT), "SQLEndTran", SQL_HANDLE_DBC, h, SQL_COMMIT);
}
static SQLRETURN NativeSql(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLWCHAR*, SQLINTEGER, SQLWCHAR*, SQLINTEGER, SQLINTEGER*), "SQLNativeSqlW", h,
              sql_text, SQL_NTS, wide_scratch, 32, &integer);
}
static SQLRETURN GetDescField(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER*),
              "SQLGetDescFieldW", h, 0, SQL_DESC_COUNT, &small, 0, NULL);
}
static SQLRETURN SetDescField(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER), "SQLSetDescFieldW", h, 0,
              SQL_DESC_COUNT, (SQLPOINTER)0, 0);
}
static SQLRETURN GetDescRec(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*, SQLSMALLINT*,
                           SQLLEN*, SQLSMALLINT*, SQLSMALLINT*, SQLSMALLINT*),
              "SQLGetDescRecW", h, 1, wide_scratch, 32, &small, &small, &small, &length, &small, &small, &small);
}
static SQLRETURN SetDescRec(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLLEN, SQLSMALLINT, SQLSMALLINT,
                           SQLPOINTER, SQLLEN*, SQLLEN*),
              "SQLSetDescRec", h, 1, SQL_C_SLONG, 0, 4, 0, 0, NULL, NULL, NULL);
}
static SQLRETURN CopyDescTarget(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLHANDLE), "SQLCopyDesc", desc, h);
}
static SQLRETURN CopyDescSource(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLHANDLE), "SQLCopyDesc", h, desc);
}
static SQLRETURN GetStmtAttr(SQLHANDLE h) {
  return CALL(AttrFn, "SQLGetStmtAttrW", h, SQL_ATTR_QUERY_TIMEOUT, &ulength, 0, NULL);
}
static SQLRETURN SetStmtAttr(SQLHANDLE h) { return CALL(SetAttrFn, "SQLSetStmtAttrW", h, SQL_ATTR_QUERY_TIMEOUT, NULL, 0); }
static SQLRETURN Prepare(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLWCHAR*, SQLINTEGER), "SQLPrepareW", h, sql_text, SQL_NTS);
}
static SQLRETURN ExecDirect(SQLHANDLE h) { return CALL(ExecDirectWFn, "SQLExecDirectW", h, sql_text, SQL_NTS); }
static SQLRETURN Execute(SQLHANDLE h) { return CALL(Handle1Fn, "SQLExecute", h); }
static SQLRETURN MoreResults(SQLHANDLE h) { return CALL(Handle1Fn, "SQLMoreResults", h); }
static SQLRETURN NumResultCols(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLSMALLINT*), "SQLNumResultCols", h, &small);
}
static SQLRETURN RowCount(SQLHANDLE h) { return CALL(SQLRETURN(*)(SQLHANDLE, SQLLEN*), "SQLRowCount", h, &length); }
static SQLRETURN GetCursorName(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*), "SQLGetCursorNameW", h, wide_scratch, 32,
              &small);
}
static SQLRETURN SetCursorName(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLWCHAR*, SQLSMALLINT), "SQLSetCursorNameW", h, sql_text, SQL_NTS);
}
static SQLRETURN Cancel(SQLHANDLE h) { return CALL(Handle1Fn, "SQLCancel", h); }
static SQLRETURN Fetch(SQLHANDLE h) { return CALL(Handle1Fn, "SQLFetch", h); }
static SQLRETURN FetchScroll(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLSMALLINT, SQLLEN), "SQLFetchScroll", h, SQL_FETCH_NEXT, 0);
}
static SQLRETURN ExtendedFetch(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLUSMALLINT, SQLLEN, SQLULEN*, SQLUSMALLINT*), "SQLExtendedFetch", h,
              SQL_FETCH_NEXT, 0, &ulength, &usmall);
}
static SQLRETURN BindCol(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*), "SQLBindCol", h, 1,
              SQL_C_SLONG, &integer, 4, &length);
}
static SQLRETURN CloseCursor(SQLHANDLE h) { return CALL(Handle1Fn, "SQLCloseCursor", h); }
static SQLRETURN GetData(SQLHANDLE h) { return CALL(GetDataFn, "SQLGetData", h, 1, SQL_C_SLONG, &integer, 4, &length); }
static SQLRETURN ColAttribute(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*, SQLLEN*),
              "SQLColAttributeW", h, 1, SQL_DESC_TYPE, NULL, 0, NULL, &length);
}
static SQLRETURN DescribeCol(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*, SQLULEN*,
                           SQLSMALLINT*, SQLSMALLINT*),
              "SQLDescribeColW", h, 1, wide_scratch, 32, &small, &small, &ulength, &small, &small);
}
static SQLRETURN BindParameter(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                           SQLPOINTER, SQLLEN, SQLLEN*),
              "SQLBindParameter", h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &integer, 4, &length);
}
static SQLRETURN NumParams(SQLHANDLE h) { return CALL(SQLRETURN(*)(SQLHANDLE, SQLSMALLINT*), "SQLNumParams", h, &small); }
static SQLRETURN DescribeParam(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLUSMALLINT, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*),
              "SQLDescribeParam", h, 1, &small, &ulength, &small, &small);
}
static SQLRETURN ParamData(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLPOINTER*), "SQLParamData", h, &out_pointer);
}
static SQLRETURN PutData(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLPOINTER, SQLLEN), "SQLPutData", h, &integer, 4);
}
typedef SQLRETURN (*Catalog3Fn)(SQLHANDLE, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT);
typedef SQLRETURN (*Catalog4Fn)(SQLHANDLE, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                SQLWCHAR*, SQLSMALLINT);
static SQLRETURN Tables(SQLHANDLE h) { return CALL(Catalog4Fn, "SQLTablesW", h, NULL, 0, NULL, 0, NULL, 0, NULL, 0); }
static SQLRETURN Columns(SQLHANDLE h) { return CALL(Catalog4Fn, "SQLColumnsW", h, NULL, 0, NULL, 0, NULL, 0, NULL, 0); }
static SQLRETURN PrimaryKeys(SQLHANDLE h) {
  return CALL(Catalog3Fn, "SQLPrimaryKeysW", h, NULL, 0, NULL, 0, sql_text, SQL_NTS);
}
static SQLRETURN ForeignKeys(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                           SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT),
              "SQLForeignKeysW", h, NULL, 0, NULL, 0, sql_text, SQL_NTS, NULL, 0, NULL, 0, NULL, 0);
}
static SQLRETURN Statistics(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                           SQLUSMALLINT, SQLUSMALLINT),
              "SQLStatisticsW", h, NULL, 0, NULL, 0, sql_text, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
}
static SQLRETURN SpecialColumns(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                           SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT),
              "SQLSpecialColumnsW", h, SQL_BEST_ROWID, NULL, 0, NULL, 0, sql_text, SQL_NTS, SQL_SCOPE_SESSION,
              SQL_NULLABLE);
}
static SQLRETURN ProcedureColumns(SQLHANDLE h) {
  return CALL(Catalog4Fn, "SQLProcedureColumnsW", h, NULL, 0, NULL, 0, NULL, 0, NULL, 0);
}
static SQLRETURN TablePrivileges(SQLHANDLE h) {
  return CALL(Catalog3Fn, "SQLTablePrivilegesW", h, NULL, 0, NULL, 0, NULL, 0);
}
static SQLRETURN ColumnPrivileges(SQLHANDLE h) {
  return CALL(Catalog4Fn, "SQLColumnPrivilegesW", h, NULL, 0, NULL, 0, sql_text, SQL_NTS, NULL, 0);
}
static SQLRETURN Procedures(SQLHANDLE h) { return CALL(Catalog3Fn, "SQLProceduresW", h, NULL, 0, NULL, 0, NULL, 0); }
static SQLRETURN GetTypeInfo(SQLHANDLE h) {
  return CALL(SQLRETURN(*)(SQLHANDLE, SQLSMALLINT), "SQLGetTypeInfoW", h, SQL_ALL_TYPES);
}

struct EntryPoint {
  const char* name;
  enum Kind kind;
  SQLRETURN (*call)(SQLHANDLE);
};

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

static int MixedUpHandles(const char* connection_string) {
  if (!Open(connection_string)) return 1;
  AllocHandleFn alloc = (AllocHandleFn)Fn("SQLAllocHandle");
  if (alloc(SQL_HANDLE_DESC, dbc, &desc) != SQL_SUCCESS) return 1;
  if (CALL(AttrFn, "SQLGetStmtAttrW", stmt, SQL_ATTR_APP_ROW_DESC, &implicit_desc, 0, NULL) != SQL_SUCCESS) return 1;
  const struct {
    const char* name;
    enum Kind kind;
    SQLHANDLE handle;
  } handles[] = {{"env", ENV, env}, {"dbc", DBC, dbc}, {"stmt", STMT, stmt}, {"desc", DESC, desc},
                 {"implicit_desc", DESC, implicit_desc}};
  for (size_t e = 0; e < sizeof kEntryPoints / sizeof kEntryPoints[0]; ++e) {
    for (size_t h = 0; h < sizeof handles / sizeof handles[0]; ++h) {
      if (handles[h].kind == kEntryPoints[e].kind) continue;
      printf("call:%s:%s=%d\n", kEntryPoints[e].name, handles[h].name, kEntryPoints[e].call(handles[h].handle));
    }
  }
  /* Every handle still works as its own kind. */
  SQLRETURN rc = ExecDirect(stmt);
  printf("exec=%d\n", rc);
  printf("fetch=%d\n", Fetch(stmt));
  integer = 0;
  rc = GetData(stmt);
  printf("get_data=%d\nvalue=%d\n", rc, (int)integer);
  printf("free_desc=%d\n", FreeDesc(desc));
  Close();
  printf("done=1\n");
  return 0;
}

/* ---- one long diagnostic read back ---- */

static int LongDiagnostic(const char* connection_string, const char* sql) {
  if (!Open(connection_string)) return 1;
  SQLWCHAR* wide_sql = Wide(sql);
  SQLRETURN rc = CALL(ExecDirectWFn, "SQLExecDirectW", stmt, wide_sql, SQL_NTS);
  free(wide_sql);
  printf("exec=%d\n", rc);
  if (rc != SQL_ERROR) return 1;
  GetDiagRecWFn get_diag_rec = (GetDiagRecWFn)Fn("SQLGetDiagRecW");
  const SQLSMALLINT sizes[] = {16, 1024, 32767};
  static SQLWCHAR message[32768];
  static char text[32768];
  for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    SQLWCHAR state[6] = {0};
    SQLSMALLINT text_length = -1;
    memset(message, 0xFF, sizeof message);
    rc = get_diag_rec(SQL_HANDLE_STMT, stmt, 1, state, &integer, message, sizes[i], &text_length);
    const size_t written = Narrow(message, (size_t)sizes[i], text, sizeof text);
    printf("rec%d_rc=%d\nrec%d_length=%d\nrec%d_written=%zu\n", sizes[i], rc, sizes[i], (int)text_length, sizes[i],
           written);
    if (i == 0) {
      Narrow(state, 5, text, sizeof text);
      printf("state=%s\n", text);
    }
  }
  Narrow(message, 32767, text, sizeof text);
  printf("message=%s\n", text);
  SQLSMALLINT field_length = -1;
  rc = CALL(GetDiagFieldWFn, "SQLGetDiagFieldW", SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, message, 64,
            &field_length);
  printf("field_rc=%d\nfield_length=%d\n", rc, (int)field_length);
  Close();
  return 0;
}

/* ---- prepared statements that outlive their connection ---- */

static int AfterDisconnect(const char* connection_string) {
  if (!Open(connection_string)) return 1;
  SQLHSTMT insert = NULL;
  if (((AllocHandleFn)Fn("SQLAllocHandle"))(SQL_HANDLE_STMT, dbc, &insert) != SQL_SUCCESS) return 1;
  SQLWCHAR* query_text = Wide("SELECT 1 AS one");
  SQLWCHAR* insert_text = Wide("INSERT INTO workspace.main.t VALUES (?)");
  typedef SQLRETURN (*PrepareWFn)(SQLHSTMT, SQLWCHAR*, SQLINTEGER);
  printf("prepare_query=%d\n", ((PrepareWFn)Fn("SQLPrepareW"))(stmt, query_text, SQL_NTS));
  printf("prepare_insert=%d\n", ((PrepareWFn)Fn("SQLPrepareW"))(insert, insert_text, SQL_NTS));
  free(query_text);
  free(insert_text);
  printf("disconnect=%d\n", Disconnect(dbc));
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
    SQLWCHAR state[6] = {0};
    char text[8];
    CALL(GetDiagRecWFn, "SQLGetDiagRecW", SQL_HANDLE_STMT, calls[i].handle, 1, state, &integer, wide_scratch, 32,
         &small);
    Narrow(state, 5, text, sizeof text);
    printf("call:%s=%d:%s\n", calls[i].name, rc, text);
  }
  printf("free_insert=%d\n", FreeStmtHandle(insert));
  FreeHandleFn free_handle = (FreeHandleFn)Fn("SQLFreeHandle");
  printf("free_stmt=%d\n", free_handle(SQL_HANDLE_STMT, stmt));
  printf("free_dbc=%d\n", free_handle(SQL_HANDLE_DBC, dbc));
  printf("free_env=%d\n", free_handle(SQL_HANDLE_ENV, env));
  printf("done=1\n");
  return 0;
}

/* ---- calls refused on handles that exist: each leaves its reason on the handle ---- */

static void PrintRefusal(const char* name, SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) {
  SQLWCHAR state[6] = {0};
  char text[8];
  CALL(GetDiagRecWFn, "SQLGetDiagRecW", type, handle, 1, state, &integer, wide_scratch, 32, &small);
  Narrow(state, 5, text, sizeof text);
  printf("call:%s=%d:%s\n", name, rc, text);
}

static int Refusals(const char* connection_string) {
  if (!Open(connection_string)) return 1;
  typedef SQLRETURN (*FreeStmtFn)(SQLHSTMT, SQLUSMALLINT);
  typedef SQLRETURN (*EndTranFn)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT);
  typedef SQLRETURN (*GetInfoWFn)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
  SQLHANDLE out = NULL;
  PrintRefusal("SQLFreeStmt(4)", ((FreeStmtFn)Fn("SQLFreeStmt"))(stmt, 4), SQL_HANDLE_STMT, stmt);
  PrintRefusal("SQLAllocHandle(5)", ((AllocHandleFn)Fn("SQLAllocHandle"))(5, dbc, &out), SQL_HANDLE_DBC, dbc);
  PrintRefusal("SQLEndTran(ENV)", ((EndTranFn)Fn("SQLEndTran"))(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_HANDLE_ENV,
               env);
  PrintRefusal("SQLGetInfoW(no outputs)", ((GetInfoWFn)Fn("SQLGetInfoW"))(dbc, SQL_DBMS_NAME, NULL, 0, NULL),
               SQL_HANDLE_DBC, dbc);
  printf("free_type7=%d\n", ((FreeHandleFn)Fn("SQLFreeHandle"))(7, stmt));
  Close();
  printf("done=1\n");
  return 0;
}

/* ---- text with a NUL inside, handed to the driver as it is ---- */

/* `text` with `tail` (which may begin with a NUL) after it, as `units` characters of the form: bytes, or
 * 2-byte units; zero-terminated beyond them. The caller frees. */
static void* WithTail(const char* text, const char* tail, size_t tail_length, int wide, SQLSMALLINT* units) {
  const size_t n = strlen(text) + tail_length;
  char* bytes = calloc(n + 1, 1);
  memcpy(bytes, text, strlen(text));
  memcpy(bytes + strlen(text), tail, tail_length);
  *units = (SQLSMALLINT)n;
  if (!wide) return bytes;
  uint16_t* out = calloc(n + 1, sizeof(uint16_t));
  for (size_t i = 0; i < n; ++i) out[i] = (unsigned char)bytes[i];
  free(bytes);
  return out;
}

static void NulConnectCall(const char* name, const char* tail, size_t tail_length, int wide, int browse,
                           const char* connection_string, const char* dsn, const char* password) {
  SQLHDBC connection = NULL;
  ((AllocHandleFn)Fn("SQLAllocHandle"))(SQL_HANDLE_DBC, env, &connection);
  SQLSMALLINT units = 0, password_units = 0;
  SQLRETURN rc;
  if (browse) {
    void* in = WithTail(connection_string, tail, tail_length, wide, &units);
    static SQLWCHAR out[2048];
    rc = wide ? ((__typeof__(&SQLBrowseConnectW))Fn("SQLBrowseConnectW"))(connection, in, units, out, 1024, &small)
              : ((__typeof__(&SQLBrowseConnect))Fn("SQLBrowseConnect"))(connection, in, units, (SQLCHAR*)out, 1024,
                                                                         &small);
    free(in);
  } else {
    void* in = WithTail(dsn, tail, tail_length, wide, &units);
    void* user = WithTail("token", "", 0, wide, &small);
    /* Where the DSN's only NUL ends it, the password's length counts a terminator too. */
    const int terminated = tail_length == 1;
    void* secret = WithTail(password, "\0", terminated ? 1 : 0, wide, &password_units);
    rc = wide ? ((__typeof__(&SQLConnectW))Fn("SQLConnectW"))(connection, in, units, user, SQL_NTS, secret,
                                                              password_units)
              : ((__typeof__(&SQLConnect))Fn("SQLConnect"))(connection, in, units, user, SQL_NTS, secret,
                                                            password_units);
    free(in);
    free(user);
    free(secret);
  }
  PrintRefusal(name, rc, SQL_HANDLE_DBC, connection);
  ((Handle1Fn)Fn("SQLDisconnect"))(connection);
  ((FreeHandleFn)Fn("SQLFreeHandle"))(SQL_HANDLE_DBC, connection);
}

static int NulConnect(const char* connection_string, const char* dsn, const char* password) {
  if (((AllocHandleFn)Fn("SQLAllocHandle"))(SQL_HANDLE_ENV, NULL, &env) != SQL_SUCCESS) return 1;
  ((SetEnvAttrFn)Fn("SQLSetEnvAttr"))(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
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
  ((FreeHandleFn)Fn("SQLFreeHandle"))(SQL_HANDLE_ENV, env);
  printf("done=1\n");
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr,
            "usage: %s <driver library> mixed|diag|disconnected|refusals|nul_connect <connection string> [...]\n",
            argv[0]);
    return 2;
  }
  driver = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (driver == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 3;
  }
  setvbuf(stdout, NULL, _IONBF, 0);
  if (strcmp(argv[2], "mixed") == 0) return MixedUpHandles(argv[3]);
  if (strcmp(argv[2], "diag") == 0 && argc >= 5) return LongDiagnostic(argv[3], argv[4]);
  if (strcmp(argv[2], "disconnected") == 0) return AfterDisconnect(argv[3]);
  if (strcmp(argv[2], "refusals") == 0) return Refusals(argv[3]);
  if (strcmp(argv[2], "nul_connect") == 0 && argc >= 6) return NulConnect(argv[3], argv[4], argv[5]);
  return 2;
}
