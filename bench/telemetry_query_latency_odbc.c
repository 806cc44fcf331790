/* Query latency through unixODBC with telemetry off and with telemetry on against an endpoint that
 * never answers: two connections, rounds that alternate between them, one small query at a time
 * (execute, fetch every row, close the cursor).
 *
 *   telemetry_query_latency_odbc CONNECTION_OFF CONNECTION_ON SQL [QUERIES_PER_ROUND [ROUNDS]]
 *
 * Prints, per connection, "<name>_median_ms=", "<name>_p95_ms=", "<name>_mean_ms=", the ratios of
 * the two, and "disconnect_on_seconds=" (the telemetry connection's disconnect, which waits for its
 * final flush up to the close-flush deadline). */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "odbc_bench_support.h"

static int Compare(const void* a, const void* b) {
  const double x = *(const double*)a;
  const double y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static SQLHDBC Connect(SQLHENV env, const char* connection) {
  SQLHDBC dbc;
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, NULL, (SQLCHAR*)connection, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT))) {
    Fail("SQLDriverConnect", SQL_HANDLE_DBC, dbc);
  }
  return dbc;
}

/* One query, start to last row, in seconds. */
static double Query(SQLHSTMT stmt, const char* sql) {
  const double start = Now();
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS))) Fail("SQLExecDirect", SQL_HANDLE_STMT, stmt);
  SQLRETURN rc;
  while ((rc = SQLFetch(stmt)) != SQL_NO_DATA) {
    if (!SQL_SUCCEEDED(rc)) Fail("SQLFetch", SQL_HANDLE_STMT, stmt);
  }
  SQLCloseCursor(stmt);
  return Now() - start;
}

static void Report(const char* name, double* samples, int count, double* median, double* mean) {
  qsort(samples, (size_t)count, sizeof(double), Compare);
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += samples[i];
  *median = samples[count / 2];
  *mean = sum / count;
  printf("%s_median_ms=%.3f\n%s_p95_ms=%.3f\n%s_mean_ms=%.3f\n", name, *median * 1e3, name,
         samples[(count * 95) / 100] * 1e3, name, *mean * 1e3);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s CONNECTION_OFF CONNECTION_ON SQL [QUERIES_PER_ROUND [ROUNDS]]\n", argv[0]);
    return 2;
  }
  const char* sql = argv[3];
  const int per_round = argc > 4 ? atoi(argv[4]) : 100;
  const int rounds = argc > 5 ? atoi(argv[5]) : 10;
  SQLHENV env;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLHDBC dbc[2] = {Connect(env, argv[1]), Connect(env, argv[2])};
  SQLHSTMT stmt[2];
  for (int m = 0; m < 2; ++m) SQLAllocHandle(SQL_HANDLE_STMT, dbc[m], &stmt[m]);

  for (int m = 0; m < 2; ++m) {
    for (int i = 0; i < 20; ++i) Query(stmt[m], sql); /* warm-up */
  }
  const int total = per_round * rounds;
  double* samples[2] = {malloc(sizeof(double) * (size_t)total), malloc(sizeof(double) * (size_t)total)};
  int taken = 0;
  for (int r = 0; r < rounds; ++r) {
    for (int m = 0; m < 2; ++m) {
      for (int i = 0; i < per_round; ++i) samples[m][taken + i] = Query(stmt[m], sql);
    }
    taken += per_round;
  }
  double median[2], mean[2];
  Report("off", samples[0], total, &median[0], &mean[0]);
  Report("on_hanging", samples[1], total, &median[1], &mean[1]);
  printf("queries_per_connection=%d\nmedian_ratio=%.3f\nmean_ratio=%.3f\n", total, median[1] / median[0],
         mean[1] / mean[0]);

  for (int m = 0; m < 2; ++m) SQLFreeHandle(SQL_HANDLE_STMT, stmt[m]);
  SQLDisconnect(dbc[0]);
  const double disconnect_start = Now();
  SQLDisconnect(dbc[1]);
  printf("disconnect_on_seconds=%.3f\n", Now() - disconnect_start);
  for (int m = 0; m < 2; ++m) SQLFreeHandle(SQL_HANDLE_DBC, dbc[m]);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  free(samples[0]);
  free(samples[1]);
  return 0;
}
