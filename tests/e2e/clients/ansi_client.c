/* An application that uses only the ANSI ODBC functions, through a driver manager loaded at run time
 * (unixODBC's libodbc.so.2 or iODBC's libiodbc.so.2), with UTF-8 text:
 *
 *   ansi_client <manager library> <connection string> texts <name>
 *
 * runs, with <name> a UTF-8 text (the caller's, e.g. "é日😀"):
 *   SELECT '<name>' AS `<name>`, length('<name>') AS n, '<name>' AS w
 * and reads the column name back whole and into short buffers, the values as SQL_C_CHAR and
 * SQL_C_WCHAR; then a statement on a missing table named after <name>, a statement with bytes that
 * are not UTF-8, and a table and column named after <name> through SQLTables and SQLColumns.
 *
 * Prints "key=value" lines, texts as hexadecimal bytes ("key_hex="), for the calling test to check;
 * exits non-zero on an unexpected failure. unixODBC hands the ANSI calls to the driver's ANSI functions;
 * iODBC converts them by the locale and calls the wide ones. */
#include <dlfcn.h>
#include <locale.h>
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "loaded_manager.h"

static void PrintHex(const char* key, const void* bytes, size_t length) {
  printf("%s_hex=", key);
  for (size_t i = 0; i < length; ++i) printf("%02x", ((const unsigned char*)bytes)[i]);
  printf("\n");
}

/* The first diagnostic record of a handle, through SQLGetDiagRec and SQLGetDiagField. */
static void PrintFirstRecord(SQLSMALLINT type, SQLHANDLE handle, const char* prefix) {
  __typeof__(&SQLGetDiagRec) get_diag_rec = MANAGER_FUNCTION(SQLGetDiagRec);
  __typeof__(&SQLGetDiagField) get_diag_field = MANAGER_FUNCTION(SQLGetDiagField);
  SQLCHAR state[6] = {0};
  SQLCHAR message[2048] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  char key[64];
  SQLRETURN rc = get_diag_rec(type, handle, 1, state, &native, message, sizeof message, &length);
  printf("%s_diag_rc=%d\n%s_state=%s\n%s_message_length=%d\n", prefix, rc, prefix, (char*)state, prefix,
         (int)length);
  snprintf(key, sizeof key, "%s_message", prefix);
  PrintHex(key, message, strlen((char*)message));
  SQLCHAR field[2048] = {0};
  SQLSMALLINT field_length = 0;
  rc = get_diag_field(type, handle, 1, SQL_DIAG_MESSAGE_TEXT, field, sizeof field, &field_length);
  printf("%s_field_rc=%d\n%s_field_length=%d\n", prefix, rc, prefix, (int)field_length);
  snprintf(key, sizeof key, "%s_field", prefix);
  PrintHex(key, field, strlen((char*)field));
}

/* Reads a catalog call's result to its end: prints the first row's `column` as "<key>_hex=" and the
 * row count as "<key>_rows=", then closes the cursor. */
static void PrintCatalogResult(SQLHSTMT stmt, SQLUSMALLINT column, const char* key) {
  __typeof__(&SQLFetch) fetch = MANAGER_FUNCTION(SQLFetch);
  __typeof__(&SQLGetData) get_data = MANAGER_FUNCTION(SQLGetData);
  __typeof__(&SQLCloseCursor) close_cursor = MANAGER_FUNCTION(SQLCloseCursor);
  char value[256] = {0};
  SQLLEN indicator = 0;
  char hex_key[64];
  snprintf(hex_key, sizeof hex_key, "%s_name", key);
  int rows = 0;
  while (SQL_SUCCEEDED(fetch(stmt))) {
    if (rows++ == 0) {
      SQLRETURN rc = get_data(stmt, column, SQL_C_CHAR, value, sizeof value, &indicator);
      PrintHex(hex_key, value, SQL_SUCCEEDED(rc) ? strlen(value) : 0);
    }
  }
  printf("%s_rows=%d\n", key, rows);
  close_cursor(stmt);
}

static int Texts(const char* connection_string, const char* name) {
  __typeof__(&SQLAllocHandle) alloc_handle = MANAGER_FUNCTION(SQLAllocHandle);
  __typeof__(&SQLFreeHandle) free_handle = MANAGER_FUNCTION(SQLFreeHandle);
  __typeof__(&SQLSetEnvAttr) set_env_attr = MANAGER_FUNCTION(SQLSetEnvAttr);
  __typeof__(&SQLDriverConnect) driver_connect = MANAGER_FUNCTION(SQLDriverConnect);
  __typeof__(&SQLDisconnect) disconnect = MANAGER_FUNCTION(SQLDisconnect);
  __typeof__(&SQLExecDirect) exec_direct = MANAGER_FUNCTION(SQLExecDirect);
  __typeof__(&SQLDescribeCol) describe_col = MANAGER_FUNCTION(SQLDescribeCol);
  __typeof__(&SQLColAttribute) col_attribute = MANAGER_FUNCTION(SQLColAttribute);
  __typeof__(&SQLFetch) fetch = MANAGER_FUNCTION(SQLFetch);
  __typeof__(&SQLGetData) get_data = MANAGER_FUNCTION(SQLGetData);
  __typeof__(&SQLCloseCursor) close_cursor = MANAGER_FUNCTION(SQLCloseCursor);
  __typeof__(&SQLTables) tables = MANAGER_FUNCTION(SQLTables);
  __typeof__(&SQLColumns) columns = MANAGER_FUNCTION(SQLColumns);

  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT stmt;
  if (alloc_handle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return 1;
  set_env_attr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  if (alloc_handle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) return 1;
  SQLCHAR out[2048] = {0};
  SQLSMALLINT out_length = 0;
  SQLRETURN rc = driver_connect(dbc, NULL, (SQLCHAR*)connection_string, SQL_NTS, out, sizeof out, &out_length,
                                SQL_DRIVER_NOPROMPT);
  printf("connect=%d\n", rc);
  if (!SQL_SUCCEEDED(rc)) {
    PrintFirstRecord(SQL_HANDLE_DBC, dbc, "connect");
    return 1;
  }
  if (alloc_handle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS) return 1;

  /* Column names and values. */
  char sql[1024];
  snprintf(sql, sizeof sql, "SELECT '%s' AS `%s`, length('%s') AS n, '%s' AS w", name, name, name, name);
  rc = exec_direct(stmt, (SQLCHAR*)sql, SQL_NTS);
  printf("select=%d\n", rc);
  if (!SQL_SUCCEEDED(rc)) {
    PrintFirstRecord(SQL_HANDLE_STMT, stmt, "select");
    return 1;
  }
  SQLCHAR column[256] = {0};
  SQLSMALLINT column_length = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  rc = describe_col(stmt, 1, column, sizeof column, &column_length, &type, &size, &digits, &nullable);
  printf("describe_rc=%d\ndescribe_length=%d\n", rc, (int)column_length);
  PrintHex("describe_name", column, strlen((char*)column));
  memset(column, 'x', sizeof column);
  rc = describe_col(stmt, 1, column, 5, &column_length, &type, &size, &digits, &nullable);
  printf("describe5_rc=%d\ndescribe5_length=%d\n", rc, (int)column_length);
  PrintHex("describe5_name", column, strnlen((char*)column, 5));
  PrintFirstRecord(SQL_HANDLE_STMT, stmt, "describe5");
  memset(column, 'x', sizeof column);
  SQLSMALLINT label_length = 0;
  rc = col_attribute(stmt, 1, SQL_DESC_LABEL, column, 5, &label_length, NULL);
  printf("label5_rc=%d\nlabel5_length=%d\n", rc, (int)label_length);
  PrintHex("label5_name", column, strnlen((char*)column, 5));

  rc = fetch(stmt);
  printf("fetch=%d\n", rc);
  if (!SQL_SUCCEEDED(rc)) return 1;
  char value[256] = {0};
  SQLLEN indicator = 0;
  rc = get_data(stmt, 1, SQL_C_CHAR, value, sizeof value, &indicator);
  printf("value_rc=%d\nvalue_length=%ld\n", rc, (long)indicator);
  PrintHex("value", value, strlen(value));
  SQLINTEGER n = 0;
  rc = get_data(stmt, 2, SQL_C_SLONG, &n, sizeof n, &indicator);
  printf("length_rc=%d\nlength=%d\n", rc, (int)n);
  /* Wide data comes in the driver manager's SQLWCHAR width, though this application passes no wide
   * text: 2-byte units under unixODBC, 4-byte ones under iODBC. */
  unsigned char wide[256] = {0};
  rc = get_data(stmt, 3, SQL_C_WCHAR, wide, sizeof wide, &indicator);
  printf("wide_rc=%d\nwide_bytes=%ld\n", rc, (long)indicator);
  if (indicator > 0 && (size_t)indicator < sizeof wide) PrintHex("wide", wide, (size_t)indicator);
  close_cursor(stmt);

  /* A server error naming the text. */
  snprintf(sql, sizeof sql, "SELECT * FROM `no_such_%s`", name);
  rc = exec_direct(stmt, (SQLCHAR*)sql, SQL_NTS);
  printf("missing=%d\n", rc);
  PrintFirstRecord(SQL_HANDLE_STMT, stmt, "missing");

  /* Bytes that are not UTF-8 (Latin-1 é). */
  rc = exec_direct(stmt, (SQLCHAR*)"SELECT 'caf\xe9'", SQL_NTS);
  printf("latin1=%d\n", rc);
  PrintFirstRecord(SQL_HANDLE_STMT, stmt, "latin1");

  /* Catalog names. */
  char table[256], column_name[256];
  snprintf(table, sizeof table, "t_%s", name);
  snprintf(column_name, sizeof column_name, "c_%s", name);
  snprintf(sql, sizeof sql, "CREATE TABLE IF NOT EXISTS workspace.main.`%s` (`%s` INT)", table, column_name);
  rc = exec_direct(stmt, (SQLCHAR*)sql, SQL_NTS);
  printf("create=%d\n", rc);
  if (!SQL_SUCCEEDED(rc)) PrintFirstRecord(SQL_HANDLE_STMT, stmt, "create");
  rc = tables(stmt, (SQLCHAR*)"workspace", SQL_NTS, (SQLCHAR*)"main", SQL_NTS, (SQLCHAR*)table, SQL_NTS, NULL, 0);
  printf("tables=%d\n", rc);
  if (!SQL_SUCCEEDED(rc)) PrintFirstRecord(SQL_HANDLE_STMT, stmt, "tables");
  PrintCatalogResult(stmt, 3, "table");
  rc = columns(stmt, (SQLCHAR*)"workspace", SQL_NTS, (SQLCHAR*)"main", SQL_NTS, (SQLCHAR*)table, SQL_NTS,
               (SQLCHAR*)column_name, SQL_NTS);
  printf("columns=%d\n", rc);
  if (!SQL_SUCCEEDED(rc)) PrintFirstRecord(SQL_HANDLE_STMT, stmt, "columns");
  PrintCatalogResult(stmt, 4, "column");

  free_handle(SQL_HANDLE_STMT, stmt);
  printf("disconnect=%d\n", disconnect(dbc));
  free_handle(SQL_HANDLE_DBC, dbc);
  free_handle(SQL_HANDLE_ENV, env);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 5 || strcmp(argv[3], "texts") != 0) {
    fprintf(stderr, "usage: %s <manager library> <connection string> texts <name>\n", argv[0]);
    return 2;
  }
  /* iODBC converts an application's narrow text by its locale, as C applications set it. */
  setlocale(LC_ALL, "");
  manager = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (manager == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 3;
  }
  setvbuf(stdout, NULL, _IONBF, 0);
  return Texts(argv[2], argv[4]);
}
