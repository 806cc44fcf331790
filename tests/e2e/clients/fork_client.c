/* fork() through unixODBC after the driver was used: the child executes the statement it inherited
 * prepared (which must fail at once, naming the fork), connects and queries on its own, and frees
 * what it inherited; then the parent executes its statement.
 *
 *   fork_client <connection string>
 *
 * Prints "key=value" lines: inherited_execute (the SQLSTATE), inherited_message, child_query,
 * inherited_free, child (how the child ended), parent_after. A child that does not end within the
 * bound is killed. Exit status: 0 when every step ran, 1 otherwise. */
#define _GNU_SOURCE
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Only a failing run waits this long. */
static const int kChildBoundSeconds = 120;

static int Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

static void Diagnose(SQLSMALLINT type, SQLHANDLE handle, char* state, char* message, size_t size) {
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  state[0] = '\0';
  message[0] = '\0';
  SQLGetDiagRec(type, handle, 1, (SQLCHAR*)state, &native, (SQLCHAR*)message, (SQLSMALLINT)size, &length);
}

static int Connect(SQLHENV env, const char* conn_str, SQLHDBC* dbc) {
  if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, env, dbc))) return 0;
  return Ok(SQLDriverConnect(*dbc, NULL, (SQLCHAR*)conn_str, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT));
}

/* The first column of the first row of `sql` as an integer, or -1. */
static long QueryNumber(SQLHSTMT stmt, const char* sql) {
  SQLINTEGER value = -1;
  SQLLEN indicator = 0;
  if (!Ok(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS)) || !Ok(SQLFetch(stmt)) ||
      !Ok(SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, &indicator))) {
    return -1;
  }
  SQLCloseCursor(stmt);
  return value;
}

static int Child(SQLHENV env, SQLHDBC inherited_dbc, SQLHSTMT inherited_stmt, const char* conn_str) {
  char state[6];
  char message[1024];
  int ok = 1;
  SQLRETURN rc = SQLExecute(inherited_stmt);
  Diagnose(SQL_HANDLE_STMT, inherited_stmt, state, message, sizeof message);
  printf("inherited_execute=%s\ninherited_message=%s\n", rc == SQL_ERROR ? state : "no error", message);
  if (rc != SQL_ERROR) ok = 0;

  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (Connect(env, conn_str, &dbc) && Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
    printf("child_query=%ld\n", QueryNumber(stmt, "SELECT 40 + 2"));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
  } else {
    Diagnose(SQL_HANDLE_DBC, dbc, state, message, sizeof message);
    printf("child_query=connect failed: %s %s\n", state, message);
    ok = 0;
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);

  const int freed = Ok(SQLFreeHandle(SQL_HANDLE_STMT, inherited_stmt)) && Ok(SQLDisconnect(inherited_dbc)) &&
                    Ok(SQLFreeHandle(SQL_HANDLE_DBC, inherited_dbc));
  printf("inherited_free=%s\n", freed ? "ok" : "failed");
  fflush(stdout);
  return ok && freed;
}

/* How the child ended, within the bound. */
static const char* WaitChild(pid_t pid, char* text, size_t size) {
  const time_t deadline = time(NULL) + kChildBoundSeconds;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (time(NULL) > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return "hung";
    }
    usleep(50 * 1000);
  }
  if (WIFEXITED(status)) {
    snprintf(text, size, "exited %d", WEXITSTATUS(status));
  } else {
    snprintf(text, size, "signal %d", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  return text;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fork_client <connection string>\n");
    return 1;
  }
  const char* conn_str = argv[1];
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  if (!Connect(env, conn_str, &dbc) || !Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
    printf("parent=connect failed\n");
    return 1;
  }
  /* A statement prepared across the fork. Nothing runs in the background meanwhile: the sanitizer
   * runtime of the test build does not hold its allocator locks across fork(), unlike glibc's, so a
   * child forked while another thread allocates may stall inside the allocator. */
  if (!Ok(SQLPrepare(stmt, (SQLCHAR*)"SELECT 3", SQL_NTS))) {
    printf("parent=prepare failed\n");
    return 1;
  }
  fflush(stdout);

  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) _exit(Child(env, dbc, stmt, conn_str) ? 0 : 1);

  char text[64];
  const char* child = WaitChild(pid, text, sizeof text);
  printf("child=%s\n", child);
  SQLINTEGER value = -1;
  SQLLEN indicator = 0;
  if (Ok(SQLExecute(stmt)) && Ok(SQLFetch(stmt))) SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, &indicator);
  printf("parent_after=%ld\n", (long)value);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return strcmp(child, "exited 0") == 0 ? 0 : 1;
}
