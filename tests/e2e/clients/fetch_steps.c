/* Runs one query through unixODBC (libodbc.so.2, 2-byte SQLWCHAR) and then a list of steps on its
 * statement, for fetch behaviour pyodbc cannot reach: bound rowsets with row status arrays, the row
 * and column numbers of diagnostic records, application row descriptor fields, SQL_ARD_TYPE.
 *
 *   fetch_steps <connection string> <sql> <step>...
 *
 * Steps (numbers in decimal; C types and descriptor fields by their ODBC codes):
 *   rowset=N               SQL_ATTR_ROW_ARRAY_SIZE (at most 8), with a row status array
 *   maxrows=N              SQL_ATTR_MAX_ROWS
 *   bind=COL,CTYPE,LEN     SQLBindCol, column-wise, LEN bytes per row
 *   desc=COL,FIELD,VALUE   SQLSetDescFieldW on the ARD record
 *   rebind=COL             SQL_DESC_DATA_PTR of the ARD record back to the column's buffer (binds
 *                          it again after other fields were set)
 *   descget=COL,FIELD      SQLGetDescFieldW of a 16-bit field of the ARD record
 *   exec                   SQLExecDirectW of the query
 *   fetch                  SQLFetch
 *   get=COL,CTYPE,LEN      SQLGetData
 *
 * Prints "step<i>.<key>=<value>" lines: rc, rows, status<j>, col<c>.row<j> (the bytes in hex, or
 * NULL), value and indicator for get, and diag<k> as "SQLSTATE,row,column" for every diagnostic
 * record. ASCII text only. Exits non-zero when connecting fails or a step is malformed. */
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "loaded_manager.h"

#define MAX_ROWS 8
#define MAX_COLUMNS 8
#define MAX_LENGTH 64

/* ASCII into zero-terminated UTF-16 units. */
static SQLWCHAR* Wide(const char* text) {
  size_t n = strlen(text);
  SQLWCHAR* out = calloc(n + 1, sizeof(SQLWCHAR));
  for (size_t i = 0; i < n; ++i) out[i] = (SQLWCHAR)(unsigned char)text[i];
  return out;
}

static void PrintHex(const unsigned char* bytes, long length) {
  for (long i = 0; i < length; ++i) printf("%02x", bytes[i]);
}

/* Every diagnostic record of the statement: SQLSTATE, row number and column number. */
static void PrintDiagnostics(SQLHSTMT stmt, int step) {
  __typeof__(&SQLGetDiagFieldW) get_diag_field = MANAGER_FUNCTION(SQLGetDiagFieldW);
  for (SQLSMALLINT i = 1; i < 50; ++i) {
    SQLWCHAR state[6] = {0};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(get_diag_field(SQL_HANDLE_STMT, stmt, i, SQL_DIAG_SQLSTATE, state, sizeof state, &length))) break;
    SQLLEN row = -99;
    SQLINTEGER column = -99;
    get_diag_field(SQL_HANDLE_STMT, stmt, i, SQL_DIAG_ROW_NUMBER, &row, 0, NULL);
    get_diag_field(SQL_HANDLE_STMT, stmt, i, SQL_DIAG_COLUMN_NUMBER, &column, 0, NULL);
    char text[6] = {0};
    for (int k = 0; k < 5; ++k) text[k] = (char)state[k];
    printf("step%d.diag%d=%s,%ld,%d\n", step, (int)i, text, (long)row, (int)column);
  }
}

struct Binding {
  int bound;
  long length;
  unsigned char data[MAX_ROWS * MAX_LENGTH];
  SQLLEN indicators[MAX_ROWS];
};

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <connection string> <sql> <step>...\n", argv[0]);
    return 2;
  }
  manager = dlopen("libodbc.so.2", RTLD_NOW | RTLD_GLOBAL);
  if (manager == NULL) {
    fprintf(stderr, "cannot load libodbc.so.2: %s\n", dlerror());
    return 3;
  }
  setvbuf(stdout, NULL, _IONBF, 0);
  SQLHENV env = NULL;
  SQLHDBC dbc = NULL;
  SQLHSTMT stmt = NULL;
  SQLHDESC ard = NULL;
  MANAGER_FUNCTION(SQLAllocHandle)(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  MANAGER_FUNCTION(SQLSetEnvAttr)(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  MANAGER_FUNCTION(SQLAllocHandle)(SQL_HANDLE_DBC, env, &dbc);
  SQLWCHAR* connection = Wide(argv[1]);
  SQLRETURN rc =
      MANAGER_FUNCTION(SQLDriverConnectW)(dbc, NULL, connection, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  free(connection);
  if (!SQL_SUCCEEDED(rc)) {
    fprintf(stderr, "connect failed: %d\n", rc);
    return 1;
  }
  MANAGER_FUNCTION(SQLAllocHandle)(SQL_HANDLE_STMT, dbc, &stmt);
  MANAGER_FUNCTION(SQLGetStmtAttrW)(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, NULL);
  __typeof__(&SQLSetStmtAttrW) set_stmt_attr = MANAGER_FUNCTION(SQLSetStmtAttrW);
  SQLUSMALLINT statuses[MAX_ROWS];
  SQLULEN fetched = 0;
  set_stmt_attr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
  set_stmt_attr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  static struct Binding bindings[MAX_COLUMNS + 1];
  SQLULEN rowset = 1;

  for (int i = 3; i < argc; ++i) {
    const int step = i - 2;
    const char* arg = argv[i];
    long a = 0, b = 0, c = 0;
    memset(statuses, 0xEE, sizeof statuses);
    if (sscanf(arg, "rowset=%ld", &a) == 1 && a >= 1 && a <= MAX_ROWS) {
      rowset = (SQLULEN)a;
      rc = set_stmt_attr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(intptr_t)a, 0);
    } else if (sscanf(arg, "maxrows=%ld", &a) == 1) {
      rc = set_stmt_attr(stmt, SQL_ATTR_MAX_ROWS, (SQLPOINTER)(intptr_t)a, 0);
    } else if (sscanf(arg, "bind=%ld,%ld,%ld", &a, &b, &c) == 3 && a >= 1 && a <= MAX_COLUMNS && c >= 1 &&
               c <= MAX_LENGTH) {
      struct Binding* binding = &bindings[a];
      binding->bound = 1;
      binding->length = c;
      rc = MANAGER_FUNCTION(SQLBindCol)(stmt, (SQLUSMALLINT)a, (SQLSMALLINT)b, binding->data, c, binding->indicators);
    } else if (sscanf(arg, "desc=%ld,%ld,%ld", &a, &b, &c) == 3) {
      rc = MANAGER_FUNCTION(SQLSetDescFieldW)(ard, (SQLSMALLINT)a, (SQLSMALLINT)b, (SQLPOINTER)(intptr_t)c, 0);
    } else if (sscanf(arg, "rebind=%ld", &a) == 1 && a >= 1 && a <= MAX_COLUMNS && bindings[a].bound) {
      rc = MANAGER_FUNCTION(SQLSetDescFieldW)(ard, (SQLSMALLINT)a, SQL_DESC_DATA_PTR, bindings[a].data, 0);
    } else if (sscanf(arg, "descget=%ld,%ld", &a, &b) == 2) {
      SQLSMALLINT value = -99;
      rc = MANAGER_FUNCTION(SQLGetDescFieldW)(ard, (SQLSMALLINT)a, (SQLSMALLINT)b, &value, sizeof value, NULL);
      printf("step%d.value=%d\n", step, (int)value);
    } else if (strcmp(arg, "exec") == 0) {
      SQLWCHAR* sql = Wide(argv[2]);
      rc = MANAGER_FUNCTION(SQLExecDirectW)(stmt, sql, SQL_NTS);
      free(sql);
    } else if (strcmp(arg, "fetch") == 0) {
      for (int col = 1; col <= MAX_COLUMNS; ++col) memset(bindings[col].data, 0xEE, sizeof bindings[col].data);
      fetched = 99;
      rc = MANAGER_FUNCTION(SQLFetch)(stmt);
      printf("step%d.rows=%lu\n", step, (unsigned long)fetched);
      for (SQLULEN row = 0; row < rowset; ++row) {
        printf("step%d.status%lu=%u\n", step, (unsigned long)row, (unsigned)statuses[row]);
        if (row >= fetched || statuses[row] == SQL_ROW_ERROR) continue;
        for (int col = 1; col <= MAX_COLUMNS; ++col) {
          const struct Binding* binding = &bindings[col];
          if (!binding->bound) continue;
          printf("step%d.col%d.row%lu=", step, col, (unsigned long)row);
          if (binding->indicators[row] == SQL_NULL_DATA) {
            printf("NULL\n");
            continue;
          }
          const long n = binding->indicators[row] < binding->length ? (long)binding->indicators[row] : binding->length;
          PrintHex(binding->data + row * binding->length, n);
          printf("\n");
        }
      }
    } else if (sscanf(arg, "get=%ld,%ld,%ld", &a, &b, &c) == 3 && c >= 0 && c <= MAX_LENGTH) {
      unsigned char buffer[MAX_LENGTH];
      memset(buffer, 0xEE, sizeof buffer);
      SQLLEN indicator = -99;
      rc = MANAGER_FUNCTION(SQLGetData)(stmt, (SQLUSMALLINT)a, (SQLSMALLINT)b, buffer, c, &indicator);
      printf("step%d.indicator=%ld\nstep%d.value=", step, (long)indicator, step);
      if (SQL_SUCCEEDED(rc) && indicator >= 0) PrintHex(buffer, indicator < c ? (long)indicator : c);
      printf("\n");
    } else {
      fprintf(stderr, "bad step: %s\n", arg);
      return 2;
    }
    printf("step%d.rc=%d\n", step, (int)rc);
    PrintDiagnostics(stmt, step);
  }
  __typeof__(&SQLFreeHandle) free_handle = MANAGER_FUNCTION(SQLFreeHandle);
  free_handle(SQL_HANDLE_STMT, stmt);
  MANAGER_FUNCTION(SQLDisconnect)(dbc);
  free_handle(SQL_HANDLE_DBC, dbc);
  free_handle(SQL_HANDLE_ENV, env);
  return 0;
}
