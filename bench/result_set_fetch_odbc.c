/* Fetch rate through unixODBC: runs one query and reads every row, either with bound columns in
 * rowsets (SQL_ATTR_ROW_ARRAY_SIZE) or with SQLGetData per cell. The columns must be
 * BIGINT, DOUBLE, DECIMAL, STRING, DATE, TIMESTAMP in that order.
 *
 *   result_set_fetch_odbc bound|getdata CONNECTION_STRING SQL [ROWSET]
 *
 * The same program linked straight to the driver, without driver manager, over a saved result is
 * result_set_fetch_limit (saved_result_driver.cpp; CONNECTION_STRING "Driver=...;SavedResult=DIR"),
 * so that the two rates compare.
 *
 * Prints "rows=", "bytes=" (bytes delivered into the buffers, indicators not counted), "checksum="
 * (see result_set_fetch_layout.h), "seconds=" and "peak_rss_mib=" (the process's peak resident set,
 * driver manager and driver included), then "fetch_thread_cpu_seconds=" and
 * "fetch_thread_runnable_seconds=": how much of the fetch the application's thread spent on a CPU and
 * how much ready to run but waiting for one (on a loaded machine); the rest it waited for data. */
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include "odbc_bench_support.h"
#include "result_set_fetch_layout.h"

static SQLHSTMT stmt;
static struct FetchChecksum checksum;

static uint64_t Bound(SQLULEN rowset) {
  struct FetchBuffers* b = AllocateFetchBuffers(rowset);
  SQLULEN fetched = 0;
  uint64_t bytes = 0;
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(uintptr_t)rowset, 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  for (int c = 0; c < kFetchColumns; ++c) {
    if (!SQL_SUCCEEDED(SQLBindCol(stmt, (SQLUSMALLINT)(c + 1), kFetchLayout[c].c_type, b->data[c],
                                  kFetchLayout[c].width, (SQLLEN*)b->lengths[c]))) {
      Fail("SQLBindCol", SQL_HANDLE_STMT, stmt);
    }
  }
  uint64_t rows = 0;
  for (;;) {
    SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) Fail("SQLFetch", SQL_HANDLE_STMT, stmt);
    rows += fetched;
    bytes += CountDeliveredBytes(b, fetched);
    AddToChecksum(&checksum, b, fetched);
  }
  FreeFetchBuffers(b);
  printf("rows=%llu\nbytes=%llu\n", (unsigned long long)rows, (unsigned long long)bytes);
  return rows;
}

static uint64_t GetDataPerCell(void) {
  struct FetchBuffers* b = AllocateFetchBuffers(1);
  uint64_t rows = 0;
  uint64_t bytes = 0;
  for (;;) {
    SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) Fail("SQLFetch", SQL_HANDLE_STMT, stmt);
    for (int c = 0; c < kFetchColumns; ++c) {
      rc = SQLGetData(stmt, (SQLUSMALLINT)(c + 1), kFetchLayout[c].c_type, b->data[c], kFetchLayout[c].width,
                      (SQLLEN*)b->lengths[c]);
      if (!SQL_SUCCEEDED(rc)) Fail("SQLGetData", SQL_HANDLE_STMT, stmt);
    }
    bytes += CountDeliveredBytes(b, 1);
    AddToChecksum(&checksum, b, 1);
    ++rows;
  }
  FreeFetchBuffers(b);
  printf("rows=%llu\nbytes=%llu\n", (unsigned long long)rows, (unsigned long long)bytes);
  return rows;
}

/* The calling thread's time on a CPU and waiting for one (runnable but not running), in seconds:
 * what is left of a fetch's wall time besides them is time spent waiting for the driver's data. */
static void ThreadTimes(double* on_cpu, double* runnable) {
  unsigned long long run = 0, wait = 0;
  FILE* f = fopen("/proc/thread-self/schedstat", "r");
  if (f != NULL) {
    if (fscanf(f, "%llu %llu", &run, &wait) != 2) run = wait = 0;
    fclose(f);
  }
  *on_cpu = (double)run / 1e9;
  *runnable = (double)wait / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s bound|getdata CONNECTION_STRING SQL [ROWSET]\n", argv[0]);
    return 2;
  }
  SQLHENV env;
  SQLHDBC dbc;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, NULL, (SQLCHAR*)argv[2], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT))) {
    Fail("SQLDriverConnect", SQL_HANDLE_DBC, dbc);
  }
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  const double start = Now();
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)argv[3], SQL_NTS))) Fail("SQLExecDirect", SQL_HANDLE_STMT, stmt);
  const double executed = Now();
  const SQLULEN rowset = argc > 4 ? (SQLULEN)atol(argv[4]) : 1000;
  double cpu_before, runnable_before, cpu_after, runnable_after;
  ThreadTimes(&cpu_before, &runnable_before);
  if (strcmp(argv[1], "bound") == 0) {
    Bound(rowset);
  } else {
    GetDataPerCell();
  }
  const double end = Now();
  ThreadTimes(&cpu_after, &runnable_after);
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  printf("checksum=%lld,%lld,%lld,%lld\n", (long long)checksum.ids, (long long)checksum.lengths,
         (long long)checksum.days, (long long)checksum.seconds);
  printf("execute_seconds=%.3f\nseconds=%.3f\npeak_rss_mib=%.0f\n", executed - start, end - executed,
         (double)usage.ru_maxrss / 1024.0);
  printf("fetch_thread_cpu_seconds=%.3f\nfetch_thread_runnable_seconds=%.3f\n", cpu_after - cpu_before,
         runnable_after - runnable_before);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
