/* Drives the driver through a driver manager loaded at run time, with wide text in the manager's own
 * SQLWCHAR width: 2 bytes for unixODBC (libodbc.so.2), 4 bytes for iODBC (libiodbc.so.2). Built only
 * against the unixODBC headers, so every wide buffer is handled as raw bytes of the chosen width.
 *
 *   dm_client <manager library> <wchar width> alloc-fail <connection string>
 *   dm_client <manager library> <wchar width> connect <connection string>
 *   dm_client <manager library> <wchar width> query <connection string> <sql>   (all diagnostics of a failed
 *                                                                              connect, execute or fetch)
 *   dm_client <manager library> <wchar width> bound <connection string> <sql of a bigint and a text column>
 *   dm_client <manager library> <wchar width> dae <connection string> <sql with one marker>
 *   dm_client <manager library> <wchar width> close-cancel <connection string> <sql> cursor|free|more
 *       one row fetched, the cursor closed (SQLCloseCursor, SQLFreeStmt with SQL_CLOSE or
 *       SQLMoreResults), then SQLCancel; the handles are freed afterwards, the environment last, so
 *       the driver's background work has ended when the client does
 *
 * The library may also be the driver itself (width 2), for its entry points called without a
 * manager.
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

/* Runs one ODBC scenario per process against a library loaded at run time and reports return codes
   and values as text. main checks the arguments, sets width and the library handle, then calls one
   scenario function, whose result becomes the exit status. The scenarios share one environment and
   one connection, held in file-level variables. Those that connect go on to use a statement, free
   it, disconnect and then free the shared handles, in that order. Text passes to and from ODBC
   through two converters that read width, so it has to be set before a scenario starts. */
static size_t width;

/* UTF-8 text (up to U+07FF is enough for these tests) into zero-terminated units of the manager's
 * width. */
static unsigned char* Wide(const char* text) {
  size_t n = strlen(text);
  /* Each input byte yields at most one unit, so n + 1 zeroed units hold the text and its
     terminator at either width. The caller frees the buffer. */
  unsigned char* out = calloc(n + 1, width);
  size_t units = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t unit = (unsigned char)text[i];
    /* Joins a two-byte sequence into one code point: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. The
       bound on i keeps a lead byte at the very end from taking the terminator as its second byte. */
    if ((unit & 0xE0) == 0xC0 && i + 1 < n) {
      unit = ((unit & 0x1F) << 6) | ((unsigned char)text[++i] & 0x3F);
    }
    if (width == 2) {
      uint16_t narrow = (uint16_t)unit;
      memcpy(out + units * 2, &narrow, 2);
    } else {
      memcpy(out + units * 4, &unit, 4);
    }
    ++units;
  }
  return out;
}

/* Units back to UTF-8 (code points below 0x800 are enough for these tests). */
static void Narrow(const unsigned char* units, size_t count, char* out, size_t out_size) {
  size_t o = 0;
  /* Stops while there is still room for a two-byte sequence and the terminator, so long text is
     cut between characters and never inside one. */
  for (size_t i = 0; i < count && o + 3 < out_size; ++i) {
    uint32_t unit = 0;
    if (width == 2) {
      uint16_t narrow;
      /* Copied rather than read through a cast pointer, because the callers pass plain byte arrays
         with no alignment promised for wider units. */
      memcpy(&narrow, units + i * 2, 2);
      unit = narrow;
    } else {
      memcpy(&unit, units + i * 4, 4);
    }
    if (unit == 0) break;
    if (unit < 0x80) {
      out[o++] = (char)unit;
    } else {
      /* The reverse of the joining in Wide: 0xE9 becomes 0xC0 | 3 = C3 and 0x80 | 0x29 = A9. */
      out[o++] = (char)(0xC0 | (unit >> 6));
      out[o++] = (char)(0x80 | (unit & 0x3F));
    }
  }
  out[o] = 0;
}

/* Prints up to nine records of a handle, numbered from 1, and stops at the first number that has
   none. It has to run before the next ordinary call on the same handle, since that call discards
   the records. */
static void PrintDiagnostics(SQLSMALLINT type, SQLHANDLE handle, const char* prefix) {
  __typeof__(&SQLGetDiagRecW) get_diag_rec = MANAGER_FUNCTION(SQLGetDiagRecW);
  for (SQLSMALLINT i = 1; i < 10; ++i) {
    unsigned char state[6 * 4] = {0};
    unsigned char message[1024 * 4] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    /* The buffer size counts characters, not bytes, so 1024 is right for both widths while the
       array reserves four bytes for each. */
    SQLRETURN rc = get_diag_rec(type, handle, i, (SQLWCHAR*)state, &native, (SQLWCHAR*)message, 1024, &length);
    if (!SQL_SUCCEEDED(rc)) break;
    char state_text[16], message_text[4096];
    Narrow(state, 5, state_text, sizeof state_text);
    /* For a truncated message, length is that of the full text and may exceed the buffer; Narrow
       then ends at the terminator. */
    Narrow(message, (size_t)length, message_text, sizeof message_text);
    printf("%s%d_state=%s\n%s%d_native=%d\n%s%d_message=%s\n", prefix, i, state_text, prefix, i, (int)native, prefix,
           i, message_text);
  }
}

static SQLHENV env;
static SQLHDBC dbc;

static void AllocateHandles(void) {
  __typeof__(&SQLAllocHandle) alloc_handle = MANAGER_FUNCTION(SQLAllocHandle);
  __typeof__(&SQLSetEnvAttr) set_env_attr = MANAGER_FUNCTION(SQLSetEnvAttr);
  printf("alloc_env=%d\n", alloc_handle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
  /* The version has to be set before a connection is allocated, or ODBC refuses the allocation
     with a sequence error. The integer travels in the pointer argument, so the length is unused. */
  printf("set_version=%d\n", set_env_attr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
  printf("alloc_dbc=%d\n", alloc_handle(SQL_HANDLE_DBC, env, &dbc));
}

/* The connection goes first because an environment that still has one cannot be freed. The
   connection itself must already be disconnected, or never have been connected, as in AllocFail. */
static void FreeAll(void) {
  __typeof__(&SQLFreeHandle) free_handle = MANAGER_FUNCTION(SQLFreeHandle);
  printf("free_dbc=%d\n", free_handle(SQL_HANDLE_DBC, dbc));
  printf("free_env=%d\n", free_handle(SQL_HANDLE_ENV, env));
}

/* Prints the return code and leaves the diagnostics to the caller, which picks the key prefix.
   With no window handle and SQL_DRIVER_NOPROMPT, an incomplete connection string fails instead of
   opening a dialog. */
static SQLRETURN Connect(const char* connection_string) {
  __typeof__(&SQLDriverConnectW) driver_connect = MANAGER_FUNCTION(SQLDriverConnectW);
  unsigned char* in = Wide(connection_string);
  unsigned char out[1024 * 4] = {0};
  SQLSMALLINT out_length = 0;
  SQLRETURN rc = driver_connect(dbc, NULL, (SQLWCHAR*)in, SQL_NTS, (SQLWCHAR*)out, 1024, &out_length,
                                SQL_DRIVER_NOPROMPT);
  free(in);
  printf("connect=%d\n", rc);
  return rc;
}

/* SQLExecDirectW of `sql`, its return code printed as "exec", with the diagnostics when it failed;
 * false then. */
static int ExecDirect(SQLHSTMT stmt, const char* sql) {
  unsigned char* wide_sql = Wide(sql);
  SQLRETURN rc = MANAGER_FUNCTION(SQLExecDirectW)(stmt, (SQLWCHAR*)wide_sql, SQL_NTS);
  free(wide_sql);
  printf("exec=%d\n", rc);
  /* SQL_SUCCEEDED accepts only 0 and 1, so SQL_NO_DATA (100) is treated as a failure here too. */
  if (!SQL_SUCCEEDED(rc)) PrintDiagnostics(SQL_HANDLE_STMT, stmt, "stmt_diag");
  return SQL_SUCCEEDED(rc);
}

/* A failing connect, then the diagnostics read back with long and short buffers. */
static int AllocFail(const char* connection_string) {
  __typeof__(&SQLGetDiagRecW) get_diag_rec = MANAGER_FUNCTION(SQLGetDiagRecW);
  __typeof__(&SQLGetDiagFieldW) get_diag_field = MANAGER_FUNCTION(SQLGetDiagFieldW);
  AllocateHandles();
  /* This scenario needs the connect to fail; a successful one ends it with exit status 1. */
  if (SQL_SUCCEEDED(Connect(connection_string))) return 1;
  PrintDiagnostics(SQL_HANDLE_DBC, dbc, "diag");
  SQLINTEGER before = -1, after = -1;
  /* The record count is a header field, hence record number 0. The starting value of -1 remains
     visible if nothing is written. */
  get_diag_field(SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_NUMBER, &before, 0, NULL);
  unsigned char message[8 * 4] = {0};
  SQLSMALLINT length = 0;
  /* Room for four characters means three and a terminator: a message starting "[uni" would come
     back as "[un", with SQL_SUCCESS_WITH_INFO and the full length in length. State and native code
     are not asked for. */
  SQLRETURN rc = get_diag_rec(SQL_HANDLE_DBC, dbc, 1, NULL, NULL, (SQLWCHAR*)message, 4, &length);
  char text[64];
  Narrow(message, 8, text, sizeof text);
  printf("short_rc=%d\nshort_text=%s\nshort_length=%d\n", rc, text, (int)length);
  /* Reading diagnostics posts no records of its own, even when the text is truncated, so this
     count should equal the one taken before. */
  get_diag_field(SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_NUMBER, &after, 0, NULL);
  printf("count_before=%d\ncount_after=%d\n", (int)before, (int)after);
  /* The number one past the last record should give SQL_NO_DATA. */
  printf("past_end=%d\n", get_diag_rec(SQL_HANDLE_DBC, dbc, after + 1, NULL, NULL, (SQLWCHAR*)message, 4, &length));
  FreeAll();
  return 0;
}

/* Connects and reads information answers; returns false when the connect failed. */
static int ConnectAndInspect(const char* connection_string) {
  AllocateHandles();
  SQLRETURN connected = Connect(connection_string);
  if (!SQL_SUCCEEDED(connected)) {
    PrintDiagnostics(SQL_HANDLE_DBC, dbc, "diag");
    return 0;
  }
  /* Warnings of a successful connect are read now, because the information calls below replace
     them. */
  if (connected == SQL_SUCCESS_WITH_INFO) PrintDiagnostics(SQL_HANDLE_DBC, dbc, "connect_diag");
  __typeof__(&SQLGetInfoW) get_info = MANAGER_FUNCTION(SQLGetInfoW);
  unsigned char info[64 * 4] = {0};
  SQLSMALLINT info_length = 0;
  char text[256];
  /* Unlike the diagnostic calls, SQLGetInfoW counts its buffer and the returned length in bytes. A
     ten-letter name is therefore 20 bytes at width 2 and 40 at width 4, and the unit count for
     Narrow is the size divided by width. */
  SQLRETURN rc = get_info(dbc, SQL_DBMS_NAME, info, sizeof info, &info_length);
  Narrow(info, sizeof info / width, text, sizeof text);
  printf("info_rc=%d\ndbms_name=%s\ndbms_name_bytes=%d\n", rc, text, (int)info_length);
  rc = get_info(dbc, SQL_DRIVER_ODBC_VER, info, sizeof info, &info_length);
  Narrow(info, sizeof info / width, text, sizeof text);
  printf("driver_odbc_ver=%s\n", text);
  get_info(dbc, SQL_DATABASE_NAME, info, sizeof info, &info_length);
  Narrow(info, sizeof info / width, text, sizeof text);
  printf("database_name=%s\n", text);
  __typeof__(&SQLGetFunctions) get_functions = MANAGER_FUNCTION(SQLGetFunctions);
  SQLUSMALLINT supported = 0;
  get_functions(dbc, SQL_API_SQLFETCHSCROLL, &supported);
  printf("fetchscroll_supported=%d\n", (int)supported);
  return 1;
}

/* Statement attributes round trip on a fresh statement, then the session closes. */
static int ConnectOnly(const char* connection_string) {
  if (!ConnectAndInspect(connection_string)) return 1;
  __typeof__(&SQLAllocHandle) alloc_handle = MANAGER_FUNCTION(SQLAllocHandle);
  __typeof__(&SQLSetStmtAttrW) set_stmt_attr = MANAGER_FUNCTION(SQLSetStmtAttrW);
  __typeof__(&SQLGetStmtAttrW) get_stmt_attr = MANAGER_FUNCTION(SQLGetStmtAttrW);
  SQLHSTMT stmt = NULL;
  printf("alloc_stmt=%d\n", alloc_handle(SQL_HANDLE_STMT, dbc, &stmt));
  SQLULEN value = 0;
  printf("set_array_size=%d\n", set_stmt_attr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)25, 0));
  get_stmt_attr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &value, 0, NULL);
  printf("array_size=%lu\n", (unsigned long)value);
  printf("set_timeout=%d\n", set_stmt_attr(stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)30, 0));
  get_stmt_attr(stmt, SQL_ATTR_QUERY_TIMEOUT, &value, 0, NULL);
  printf("query_timeout=%lu\n", (unsigned long)value);
  printf("set_cursor_type=%d\n", set_stmt_attr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
  /* Printed whatever the return code, since a driver that substitutes another cursor type reports
     success with a warning record. */
  PrintDiagnostics(SQL_HANDLE_STMT, stmt, "cursor_diag");
  __typeof__(&SQLFreeHandle) free_handle = MANAGER_FUNCTION(SQLFreeHandle);
  printf("free_stmt=%d\n", free_handle(SQL_HANDLE_STMT, stmt));
  printf("disconnect=%d\n", MANAGER_FUNCTION(SQLDisconnect)(dbc));
  FreeAll();
  return 0;
}

/* Connects, reads information and attributes, runs a query and fetches it as wide text. */
static int Query(const char* connection_string, const char* sql) {
  if (!ConnectAndInspect(connection_string)) return 1;
  char text[256];
  SQLRETURN rc;
  __typeof__(&SQLAllocHandle) alloc_handle = MANAGER_FUNCTION(SQLAllocHandle);
  SQLHSTMT stmt = NULL;
  printf("alloc_stmt=%d\n", alloc_handle(SQL_HANDLE_STMT, dbc, &stmt));
  __typeof__(&SQLSetStmtAttrW) set_stmt_attr = MANAGER_FUNCTION(SQLSetStmtAttrW);
  __typeof__(&SQLGetStmtAttrW) get_stmt_attr = MANAGER_FUNCTION(SQLGetStmtAttrW);
  SQLULEN value = 0;
  /* Set before the execution, so that the limit applies to this query's result. */
  set_stmt_attr(stmt, SQL_ATTR_MAX_ROWS, (SQLPOINTER)1000, 0);
  get_stmt_attr(stmt, SQL_ATTR_MAX_ROWS, &value, 0, NULL);
  printf("max_rows=%lu\n", (unsigned long)value);

  if (!ExecDirect(stmt, sql)) return 1;
  SQLSMALLINT columns = 0;
  MANAGER_FUNCTION(SQLNumResultCols)(stmt, &columns);
  printf("columns=%d\n", (int)columns);
  __typeof__(&SQLDescribeColW) describe = MANAGER_FUNCTION(SQLDescribeColW);
  for (SQLUSMALLINT c = 1; c <= (SQLUSMALLINT)columns; ++c) {
    unsigned char name[64 * 4] = {0};
    SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    describe(stmt, c, (SQLWCHAR*)name, 64, &name_length, &type, &size, &digits, &nullable);
    Narrow(name, (size_t)name_length, text, sizeof text);
    printf("column%d_name=%s\ncolumn%d_type=%d\n", c, text, c, (int)type);
  }
  __typeof__(&SQLFetch) fetch = MANAGER_FUNCTION(SQLFetch);
  __typeof__(&SQLGetData) get_data = MANAGER_FUNCTION(SQLGetData);
  int row = 0;
  while (SQL_SUCCEEDED(rc = fetch(stmt))) {
    ++row;
    for (SQLUSMALLINT c = 1; c <= (SQLUSMALLINT)columns; ++c) {
      /* Cell and indicator start afresh for each value, so nothing carries over from the one
         before. */
      unsigned char cell[256 * 4] = {0};
      SQLLEN indicator = 0;
      /* Each value is read with a single call, so one that does not fit in the cell is truncated,
         which data_rc shows. */
      SQLRETURN data_rc = get_data(stmt, c, SQL_C_WCHAR, cell, sizeof cell, &indicator);
      if (indicator == SQL_NULL_DATA) {
        printf("row%d_col%d=NULL\n", row, c);
      } else {
        /* text has 256 bytes, so Narrow prints at most 253 ASCII characters; the indicator printed
           next to it is not shortened. */
        Narrow(cell, sizeof cell / width, text, sizeof text);
        printf("row%d_col%d=%s\nrow%d_col%d_bytes=%ld\nrow%d_col%d_rc=%d\n", row, c, text, row, c, (long)indicator,
               row, c, data_rc);
      }
    }
  }
  /* rc still holds the result that ended the loop: SQL_NO_DATA after the last row, SQL_ERROR for a
     failed fetch. Either way the exit status stays 0, so the caller must look at fetch_end. */
  printf("rows=%d\nfetch_end=%d\n", row, rc);
  if (rc == SQL_ERROR) PrintDiagnostics(SQL_HANDLE_STMT, stmt, "fetch_diag");
  __typeof__(&SQLFreeHandle) free_handle = MANAGER_FUNCTION(SQLFreeHandle);
  printf("free_stmt=%d\n", free_handle(SQL_HANDLE_STMT, stmt));
  printf("disconnect=%d\n", MANAGER_FUNCTION(SQLDisconnect)(dbc));
  FreeAll();
  return 0;
}

/* Column-wise bound rowsets of three rows: values, indicators, row statuses and rows fetched. */
static int BoundRowsets(const char* connection_string, const char* sql) {
  AllocateHandles();
  if (!SQL_SUCCEEDED(Connect(connection_string))) {
    PrintDiagnostics(SQL_HANDLE_DBC, dbc, "diag");
    return 1;
  }
  __typeof__(&SQLAllocHandle) alloc_handle = MANAGER_FUNCTION(SQLAllocHandle);
  __typeof__(&SQLSetStmtAttrW) set_stmt_attr = MANAGER_FUNCTION(SQLSetStmtAttrW);
  SQLHSTMT stmt = NULL;
  alloc_handle(SQL_HANDLE_STMT, dbc, &stmt);
  /* The driver writes to these arrays, the statuses and the count during each fetch, so they must
     outlive the statement. Their three elements must match the row array size set below. */
  SQLBIGINT values[3] = {0};
  SQLLEN indicators[3] = {0};
  unsigned char texts[3][16 * 4];
  SQLLEN text_lengths[3] = {0};
  SQLUSMALLINT status[3] = {0};
  SQLULEN fetched = 0;
  set_stmt_attr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0);
  set_stmt_attr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
  set_stmt_attr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  if (!ExecDirect(stmt, sql)) return 1;
  SQLRETURN rc;
  __typeof__(&SQLBindCol) bind_col = MANAGER_FUNCTION(SQLBindCol);
  bind_col(stmt, 1, SQL_C_SBIGINT, values, 0, indicators);
  /* The buffer length is also the distance between rows: row i starts at byte i * 64, whichever
     width is in use. */
  bind_col(stmt, 2, SQL_C_WCHAR, texts, sizeof texts[0], text_lengths);
  __typeof__(&SQLFetch) fetch = MANAGER_FUNCTION(SQLFetch);
  int call = 0;
  while (1) {
    rc = fetch(stmt);
    ++call;
    printf("fetch%d=%d\nfetch%d_rows=%lu\n", call, rc, call, (unsigned long)fetched);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_NO_DATA) break;
    /* All three slots are printed, even after SQL_NO_DATA. With five rows the second fetch fills
       two, and slot 2 shows its status, an empty text, a 0 for the indicator and whatever
       values[2] holds. */
    for (SQLULEN i = 0; i < 3; ++i) {
      char text[64] = {0};
      if (i < fetched) Narrow(texts[i], 16, text, sizeof text);
      printf("fetch%d_row%lu=%lld|%s|%ld|%u\n", call, (unsigned long)i, (long long)values[i], text,
             (long)(i < fetched ? indicators[i] : 0), (unsigned)status[i]);
    }
    if (rc == SQL_NO_DATA) break;
  }
  __typeof__(&SQLFreeHandle) free_handle = MANAGER_FUNCTION(SQLFreeHandle);
  printf("free_stmt=%d\n", free_handle(SQL_HANDLE_STMT, stmt));
  printf("disconnect=%d\n", MANAGER_FUNCTION(SQLDisconnect)(dbc));
  FreeAll();
  return 0;
}

/* One parameter sent in pieces at execution time. */
static int DataAtExecution(const char* connection_string, const char* sql) {
  AllocateHandles();
  if (!SQL_SUCCEEDED(Connect(connection_string))) {
    PrintDiagnostics(SQL_HANDLE_DBC, dbc, "diag");
    return 1;
  }
  __typeof__(&SQLAllocHandle) alloc_handle = MANAGER_FUNCTION(SQLAllocHandle);
  SQLHSTMT stmt = NULL;
  alloc_handle(SQL_HANDLE_STMT, dbc, &stmt);
  unsigned char* wide_sql = Wide(sql);
  printf("prepare=%d\n", MANAGER_FUNCTION(SQLPrepareW)(stmt, (SQLWCHAR*)wide_sql, SQL_NTS));
  free(wide_sql);
  char token_buffer[4] = {0};
  /* The driver reads this through its address at execution, so it must stay in place until then.
     It announces that the data will follow through SQLPutData. */
  SQLLEN indicator = SQL_LEN_DATA_AT_EXEC(0);
  /* token_buffer carries no data. Its address is the token SQLParamData returns to say which
     parameter is wanted. */
  printf("bind=%d\n", MANAGER_FUNCTION(SQLBindParameter)(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0,
                                                         token_buffer, 4, &indicator));
  printf("execute=%d\n", MANAGER_FUNCTION(SQLExecute)(stmt));
  __typeof__(&SQLParamData) param_data = MANAGER_FUNCTION(SQLParamData);
  __typeof__(&SQLPutData) put_data = MANAGER_FUNCTION(SQLPutData);
  SQLPOINTER token = NULL;
  /* SQLParamData must name the parameter before SQLPutData may send anything; a return of
     SQL_NEED_DATA is expected here. */
  printf("param_data1=%d\n", param_data(stmt, &token));
  printf("token_matches=%d\n", token == (SQLPOINTER)token_buffer);
  printf("put1=%d\n", put_data(stmt, "ab", SQL_NTS));
  /* The pieces are appended, one measured by its terminator and one by an explicit length, giving
     "abcd". The next SQLParamData ends the data and runs the statement. */
  printf("put2=%d\n", put_data(stmt, "cd", 2));
  printf("param_data2=%d\n", param_data(stmt, &token));
  PrintDiagnostics(SQL_HANDLE_STMT, stmt, "stmt_diag");
  __typeof__(&SQLFreeHandle) free_handle = MANAGER_FUNCTION(SQLFreeHandle);
  printf("free_stmt=%d\n", free_handle(SQL_HANDLE_STMT, stmt));
  printf("disconnect=%d\n", MANAGER_FUNCTION(SQLDisconnect)(dbc));
  FreeAll();
  return 0;
}

/* SQLCancel once the cursor is closed. */
static int CloseThenCancel(const char* connection_string, const char* sql, const char* close) {
  AllocateHandles();
  if (!SQL_SUCCEEDED(Connect(connection_string))) {
    PrintDiagnostics(SQL_HANDLE_DBC, dbc, "diag");
    return 1;
  }
  SQLHSTMT stmt = NULL;
  MANAGER_FUNCTION(SQLAllocHandle)(SQL_HANDLE_STMT, dbc, &stmt);
  if (!ExecDirect(stmt, sql)) return 1;
  printf("fetch=%d\n", MANAGER_FUNCTION(SQLFetch)(stmt));
  SQLRETURN rc;
  if (strcmp(close, "cursor") == 0) {
    rc = MANAGER_FUNCTION(SQLCloseCursor)(stmt);
  } else if (strcmp(close, "free") == 0) {
    rc = MANAGER_FUNCTION(SQLFreeStmt)(stmt, SQL_CLOSE);
  } else if (strcmp(close, "more") == 0) {
    /* Moving to the next result discards the current one; with none left it returns SQL_NO_DATA,
       which is printed as the close code. */
    rc = MANAGER_FUNCTION(SQLMoreResults)(stmt);
  } else {
    return 2;
  }
  printf("close=%d\n", rc);
  rc = MANAGER_FUNCTION(SQLCancel)(stmt);
  printf("cancel=%d\n", rc);
  if (rc != SQL_SUCCESS) PrintDiagnostics(SQL_HANDLE_STMT, stmt, "cancel_diag");
  printf("free_stmt=%d\n", MANAGER_FUNCTION(SQLFreeHandle)(SQL_HANDLE_STMT, stmt));
  printf("disconnect=%d\n", MANAGER_FUNCTION(SQLDisconnect)(dbc));
  FreeAll();
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s <manager library> <wchar width> alloc-fail|query <connection string> [sql]\n",
            argv[0]);
    return 2;
  }
  width = (size_t)atoi(argv[2]);
  /* Text such as "x" becomes 0 and is refused. The converters treat every width other than 2 as 4,
     so nothing else may pass. */
  if (width != 2 && width != 4) return 2;
  /* RTLD_NOW makes unresolved functions fail here rather than in the middle of a scenario, and
     RTLD_GLOBAL offers the library's symbols to libraries loaded later. */
  manager = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
  if (manager == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 3;
  }
  /* Unbuffered output keeps the lines already printed if the process crashes; it has to be set
     before the first write to stdout. */
  setvbuf(stdout, NULL, _IONBF, 0);
  if (strcmp(argv[3], "alloc-fail") == 0) return AllocFail(argv[4]);
  if (strcmp(argv[3], "connect") == 0) return ConnectOnly(argv[4]);
  /* A mode given too few arguments matches no branch and ends with status 2, as an unknown mode
     does. */
  if (strcmp(argv[3], "bound") == 0 && argc >= 6) return BoundRowsets(argv[4], argv[5]);
  if (strcmp(argv[3], "dae") == 0 && argc >= 6) return DataAtExecution(argv[4], argv[5]);
  if (strcmp(argv[3], "query") == 0 && argc >= 6) return Query(argv[4], argv[5]);
  if (strcmp(argv[3], "close-cancel") == 0 && argc >= 7) return CloseThenCancel(argv[4], argv[5], argv[6]);
  return 2;
}
