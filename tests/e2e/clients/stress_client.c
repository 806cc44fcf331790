/* Concurrency stress through unixODBC: many threads, each with its own connections and statements,
 * and one connection shared by all of them. The actions, chosen at random from the seed: connect and
 * disconnect cycles; several statements on one connection fetched interleaved; SQLCancel from another
 * thread while a statement executes or fetches; statements freed and connections dropped in the
 * middle of a linked result; statements on the shared connection. Every row read is checked.
 *
 *   stress_client <connection string> <seconds> <seed> <threads>
 *
 * A watchdog thread watches every action, the main thread's warm-up and last disconnects too: one
 * that runs past a generous deadline counts as a deadlock, and the watchdog prints what each worker
 * was doing and the state of every thread of the process, then exits. A crash prints its signal and
 * stack first (outside sanitizer builds, whose runtime reports it). After the run, with every handle
 * freed, the process's threads and file descriptors must come back to what they were after a warm-up
 * (the kernel's worker pool lives on by design, and its idle blocking threads leave after a while).
 *
 * Prints "key=value" lines. Exit status: 0 fine, 1 a wrong result or an unexpected error, 2 a leak of
 * threads or descriptors, 3 a stuck action, 4 bad arguments. */
#define _GNU_SOURCE
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#ifndef __SANITIZE_ADDRESS__
#include <execinfo.h>
#endif

enum { MAX_WORKERS = 64, ROWSET = 128, LINKED_ROWS = 20000, INLINE_ROWS = 300 };
/* An action may take long on a loaded machine; one that takes this long is stuck. */
static const long kStuckMs = 120000;
/* Idle blocking threads of the kernel leave after 10 s; leave them ample time. */
static const long kSettleMs = 60000;

typedef struct {
  pthread_t thread;
  int index;
  uint64_t rng;
  _Atomic long action_started_ms; /* 0 while between actions */
  _Atomic(const char*) action;
  _Atomic long actions_done;
  SQLHDBC own; /* this worker's long-lived connection */
  int own_uses;
} Worker;

static const char* g_conn_str;
static SQLHENV g_env;
static SQLHDBC g_shared;
static long g_start_ms;
static long g_deadline_ms;
static atomic_int g_failed;
static atomic_int g_stop_watchdog;
static Worker g_workers[MAX_WORKERS];
static int g_worker_count;
/* The main thread's own actions: the warm-up, the shared connection, the last disconnect. */
static Worker g_main = {.index = -1};
static _Atomic long g_counts[16];
static pthread_mutex_t g_print = PTHREAD_MUTEX_INITIALIZER;

enum {
  C_CONNECT,
  C_ROWS,
  C_SLEEP_CANCELLED,
  C_SLEEP_FINISHED,
  C_READ_CANCELLED,
  C_READ_FINISHED,
  C_ABANDONED,
  C_SHARED,
  C_INTERLEAVED,
  C_COUNT
};
static const char* const kCountNames[C_COUNT] = {
    "connects",          "rows_checked",      "sleeps_cancelled",  "sleeps_finished",   "reads_cancelled",
    "reads_finished",    "abandoned_results", "shared_statements", "interleaved_rounds"};

static long NowMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

static uint32_t Next(Worker* w) { /* xorshift64* */
  w->rng ^= w->rng >> 12;
  w->rng ^= w->rng << 25;
  w->rng ^= w->rng >> 27;
  return (uint32_t)((w->rng * 0x2545F4914F6CDD1DULL) >> 32);
}
static int Below(Worker* w, int n) { return (int)(Next(w) % (uint32_t)n); }

/* A failure line, with the time since the client started and the UTC time of the driver's log. */
static void ReportFailure(const char* format, ...) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm utc;
  gmtime_r(&now.tv_sec, &utc);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  va_list args;
  va_start(args, format);
  pthread_mutex_lock(&g_print);
  printf("FAIL +%ld ms (%s.%06ldZ) ", NowMs() - g_start_ms, stamp, now.tv_nsec / 1000);
  vprintf(format, args);
  fflush(stdout);
  pthread_mutex_unlock(&g_print);
  va_end(args);
}

static void Diag(SQLSMALLINT type, SQLHANDLE handle, char state[6], char* message, size_t size) {
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  strcpy(state, "-----");
  message[0] = '\0';
  SQLGetDiagRec(type, handle, 1, (SQLCHAR*)state, &native, (SQLCHAR*)message, (SQLSMALLINT)size, &length);
}

static void Fail(Worker* w, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  char state[6], message[1024] = "";
  if (handle != SQL_NULL_HANDLE) Diag(type, handle, state, message, sizeof message);
  else strcpy(state, "-----");
  ReportFailure("worker %d (%s): %s [%s] %s\n", w ? w->index : -1, w ? atomic_load(&w->action) : "main", what,
                state, message);
  atomic_store(&g_failed, 1);
}

static int Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

static void Begin(Worker* w, const char* action) {
  atomic_store(&w->action, action);
  atomic_store(&w->action_started_ms, NowMs());
}
static void End(Worker* w) {
  atomic_store(&w->action_started_ms, 0);
  atomic_fetch_add(&w->actions_done, 1);
}
/* One action, under the watchdog's eye. */
static void Watch(Worker* w, const char* action, void (*run)(Worker*)) {
  Begin(w, action);
  run(w);
  End(w);
}

static SQLHDBC Connect(Worker* w) {
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, g_env, &dbc))) {
    Fail(w, SQL_HANDLE_ENV, g_env, "SQLAllocHandle(DBC)");
    return SQL_NULL_HDBC;
  }
  SQLRETURN rc = SQLDriverConnect(dbc, NULL, (SQLCHAR*)g_conn_str, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  if (!Ok(rc)) {
    Fail(w, SQL_HANDLE_DBC, dbc, "SQLDriverConnect");
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return SQL_NULL_HDBC;
  }
  atomic_fetch_add(&g_counts[C_CONNECT], 1);
  return dbc;
}

static void Disconnect(Worker* w, SQLHDBC dbc) {
  if (dbc == SQL_NULL_HDBC) return;
  if (!Ok(SQLDisconnect(dbc))) Fail(w, SQL_HANDLE_DBC, dbc, "SQLDisconnect");
  if (!Ok(SQLFreeHandle(SQL_HANDLE_DBC, dbc))) Fail(w, SQL_HANDLE_DBC, dbc, "SQLFreeHandle(DBC)");
}

/* A statement reading "SELECT range AS n, 'r' || range AS t FROM range(rows)" in rowsets of
 * ROWSET bound rows, checking every row. */
typedef struct {
  SQLHSTMT stmt;
  int rows;
  long next; /* the n the next row must have */
  SQLBIGINT n[ROWSET];
  SQLLEN n_ind[ROWSET];
  char t[ROWSET][24];
  SQLLEN t_ind[ROWSET];
  SQLULEN fetched;
  int done;
} Reader;

static int OpenReader(Worker* w, SQLHDBC dbc, Reader* r, int rows) {
  memset(r, 0, sizeof *r);
  r->rows = rows;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &r->stmt))) {
    Fail(w, SQL_HANDLE_DBC, dbc, "SQLAllocHandle(STMT)");
    r->stmt = SQL_NULL_HSTMT;
    return 0;
  }
  SQLSetStmtAttr(r->stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(uintptr_t)ROWSET, 0);
  SQLSetStmtAttr(r->stmt, SQL_ATTR_ROWS_FETCHED_PTR, &r->fetched, 0);
  SQLBindCol(r->stmt, 1, SQL_C_SBIGINT, r->n, sizeof r->n[0], r->n_ind);
  SQLBindCol(r->stmt, 2, SQL_C_CHAR, r->t, sizeof r->t[0], r->t_ind);
  return 1;
}

static SQLRETURN ExecReader(Reader* r) {
  char sql[128];
  snprintf(sql, sizeof sql, "SELECT range AS n, 'r' || range AS t FROM range(%d)", r->rows);
  return SQLExecDirect(r->stmt, (SQLCHAR*)sql, SQL_NTS);
}

/* One rowset: 1 when rows came and were right, 0 at the end, -1 on an error (left in the statement). */
static int FetchRowset(Worker* w, Reader* r) {
  SQLRETURN rc = SQLFetch(r->stmt);
  if (rc == SQL_NO_DATA) {
    r->done = 1;
    if (r->next != r->rows) {
      ReportFailure("worker %d (%s): result ended after %ld of %d rows\n", w->index, atomic_load(&w->action),
                    r->next, r->rows);
      atomic_store(&g_failed, 1);
    }
    return 0;
  }
  if (!Ok(rc)) return -1;
  for (SQLULEN i = 0; i < r->fetched; ++i) {
    char want[24];
    snprintf(want, sizeof want, "r%ld", r->next);
    if (r->n_ind[i] == SQL_NULL_DATA || r->n[i] != r->next || strcmp(r->t[i], want) != 0) {
      ReportFailure("worker %d (%s): row %ld read as (%lld, %s)\n", w->index, atomic_load(&w->action), r->next,
                    (long long)r->n[i], r->t[i]);
      atomic_store(&g_failed, 1);
      return -1;
    }
    ++r->next;
  }
  atomic_fetch_add(&g_counts[C_ROWS], (long)r->fetched);
  return 1;
}

/* The rest of a result: 0 at its end, -1 on an error left in the statement (a wrong row has already
 * failed the run). */
static int ReadRest(Worker* w, Reader* r) {
  int got;
  while ((got = FetchRowset(w, r)) > 0) {
  }
  return got;
}

static void CloseReader(Reader* r) {
  if (r->stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, r->stmt);
  r->stmt = SQL_NULL_HSTMT;
}

/* Executes the reader's statement and reads the whole result; every failure is a fault. */
static void ExecAndRead(Worker* w, Reader* r, const char* what) {
  char call[96];
  if (!Ok(ExecReader(r))) {
    snprintf(call, sizeof call, "SQLExecDirect%s", what);
    Fail(w, SQL_HANDLE_STMT, r->stmt, call);
  } else if (ReadRest(w, r) < 0 && !atomic_load(&g_failed)) {
    snprintf(call, sizeof call, "SQLFetch%s", what);
    Fail(w, SQL_HANDLE_STMT, r->stmt, call);
  }
}

static void ReadWhole(Worker* w, SQLHDBC dbc, int rows) {
  Reader r;
  if (!OpenReader(w, dbc, &r, rows)) return;
  ExecAndRead(w, &r, "");
  CloseReader(&r);
}

static SQLHDBC OwnConnection(Worker* w) {
  if (w->own != SQL_NULL_HDBC && ++w->own_uses > 12) {
    Disconnect(w, w->own);
    w->own = SQL_NULL_HDBC;
  }
  if (w->own == SQL_NULL_HDBC) {
    w->own = Connect(w);
    w->own_uses = 0;
  }
  return w->own;
}

static void ActConnectCycle(Worker* w) {
  SQLHDBC dbc = Connect(w);
  if (dbc == SQL_NULL_HDBC) return;
  if (Below(w, 2)) ReadWhole(w, dbc, INLINE_ROWS);
  Disconnect(w, dbc);
}

static void ActInterleaved(Worker* w) {
  SQLHDBC dbc = OwnConnection(w);
  if (dbc == SQL_NULL_HDBC) return;
  Reader readers[3];
  const int sizes[3] = {LINKED_ROWS, INLINE_ROWS, LINKED_ROWS / 2};
  int open = 0;
  for (int i = 0; i < 3; ++i) {
    if (!OpenReader(w, dbc, &readers[i], sizes[i])) break;
    ++open;
    if (!Ok(ExecReader(&readers[i]))) {
      Fail(w, SQL_HANDLE_STMT, readers[i].stmt, "SQLExecDirect (interleaved)");
      break;
    }
  }
  const int abandon = Below(w, 4) == 0 ? Below(w, 3) : -1; /* one result may be dropped half-read */
  int live = open;
  while (live > 0 && !atomic_load(&g_failed)) {
    Reader* r = &readers[Below(w, open)];
    if (r->done || r->stmt == SQL_NULL_HSTMT) {
      live = 0;
      for (int i = 0; i < open; ++i) live += !readers[i].done && readers[i].stmt != SQL_NULL_HSTMT;
      continue;
    }
    if (abandon >= 0 && r == &readers[abandon] && r->next > r->rows / 3) {
      CloseReader(r);
      atomic_fetch_add(&g_counts[C_ABANDONED], 1);
      continue;
    }
    if (FetchRowset(w, r) < 0 && !atomic_load(&g_failed)) Fail(w, SQL_HANDLE_STMT, r->stmt, "SQLFetch (interleaved)");
  }
  for (int i = 0; i < open; ++i) CloseReader(&readers[i]);
  atomic_fetch_add(&g_counts[C_INTERLEAVED], 1);
}

typedef struct {
  SQLHSTMT stmt;
  int delay_ms;
} CancelRequest;

static void* CancelLater(void* arg) {
  CancelRequest* request = arg;
  usleep((useconds_t)request->delay_ms * 1000);
  SQLCancel(request->stmt);
  return NULL;
}

/* The driver reports a cancelled execution or fetch with HY008. unixODBC itself treats a cancel that
 * finds a cursor open (no call running as far as it knows) as closing the cursor, and then refuses
 * the next fetch with its own function sequence error. */
static int IsCancelled(SQLHSTMT stmt) {
  char state[6], message[512];
  Diag(SQL_HANDLE_STMT, stmt, state, message, sizeof message);
  if (strcmp(state, "HY008") == 0) return 1;
  return strcmp(state, "HY010") == 0 && strstr(message, "[Driver Manager]") != NULL;
}

/* SQLCancel from another thread while this one executes (a long sleep, or a linked result it then
 * reads): the statement either finishes with the right rows or reports HY008, and runs the next
 * statement normally afterwards. The canceller is joined before anything else is done with the
 * statement (its diagnostics read, its cursor closed): unixODBC 2.3.11's SQLCancel frees the
 * statement's diagnostic records without a lock, and another call clearing them at the same time
 * frees one twice. */
static void ActCancel(Worker* w) {
  SQLHDBC dbc = OwnConnection(w);
  if (dbc == SQL_NULL_HDBC) return;
  Reader r;
  if (!OpenReader(w, dbc, &r, LINKED_ROWS)) return;
  const int sleeping = Below(w, 2);
  CancelRequest request = {r.stmt, Below(w, 600)};
  pthread_t canceller;
  if (pthread_create(&canceller, NULL, CancelLater, &request) != 0) {
    Fail(w, 0, SQL_NULL_HANDLE, "pthread_create");
    CloseReader(&r);
    return;
  }
  SQLRETURN rc = sleeping ? SQLExecDirect(r.stmt, (SQLCHAR*)"SELECT SLEEP(3)", SQL_NTS) : ExecReader(&r);
  const int read = Ok(rc) && !sleeping ? ReadRest(w, &r) : 0;
  pthread_join(canceller, NULL);
  int cancelled = 0;
  if (!Ok(rc)) {
    if (IsCancelled(r.stmt)) cancelled = 1;
    else Fail(w, SQL_HANDLE_STMT, r.stmt, "SQLExecDirect under SQLCancel");
  } else if (sleeping) {
    SQLFreeStmt(r.stmt, SQL_CLOSE);
  } else if (read < 0 && !atomic_load(&g_failed)) {
    if (IsCancelled(r.stmt)) cancelled = 1;
    else Fail(w, SQL_HANDLE_STMT, r.stmt, "SQLFetch under SQLCancel");
  }
  atomic_fetch_add(&g_counts[sleeping ? (cancelled ? C_SLEEP_CANCELLED : C_SLEEP_FINISHED)
                                      : (cancelled ? C_READ_CANCELLED : C_READ_FINISHED)],
                   1);
  /* The statement goes on: a small result on the same handle. */
  SQLFreeStmt(r.stmt, SQL_CLOSE);
  r.rows = INLINE_ROWS;
  r.next = 0;
  r.done = 0;
  ExecAndRead(w, &r, " after a cancel");
  CloseReader(&r);
}

/* A linked result dropped in the middle: the statement freed, or the whole connection disconnected
 * with the statement still open. */
static void ActAbandon(Worker* w) {
  const int drop_connection = Below(w, 2);
  SQLHDBC dbc = drop_connection ? Connect(w) : OwnConnection(w);
  if (dbc == SQL_NULL_HDBC) return;
  Reader r;
  if (OpenReader(w, dbc, &r, LINKED_ROWS)) {
    if (!Ok(ExecReader(&r))) {
      Fail(w, SQL_HANDLE_STMT, r.stmt, "SQLExecDirect (abandoned)");
    } else {
      for (int i = Below(w, 20); i > 0 && FetchRowset(w, &r) > 0; --i) {
      }
    }
    if (!drop_connection) CloseReader(&r);
  }
  if (drop_connection) Disconnect(w, dbc); /* frees the open statement with it */
  atomic_fetch_add(&g_counts[C_ABANDONED], 1);
}

static void DropOwnConnection(Worker* w) {
  Disconnect(w, w->own);
  w->own = SQL_NULL_HDBC;
}
static void ConnectShared(Worker* w) { g_shared = Connect(w); }
static void DisconnectShared(Worker* w) { Disconnect(w, g_shared); }

static void ActShared(Worker* w) {
  ReadWhole(w, g_shared, Below(w, 2) ? LINKED_ROWS / 4 : INLINE_ROWS);
  atomic_fetch_add(&g_counts[C_SHARED], 1);
}

static void* WorkerMain(void* arg) {
  Worker* w = arg;
  static const struct {
    const char* name;
    void (*run)(Worker*);
    int weight;
  } kActions[] = {{"connect-cycle", ActConnectCycle, 3}, {"interleaved-fetch", ActInterleaved, 3},
                  {"cancel", ActCancel, 3},               {"abandon", ActAbandon, 2},
                  {"shared-connection", ActShared, 3}};
  int total = 0;
  for (size_t i = 0; i < sizeof kActions / sizeof kActions[0]; ++i) total += kActions[i].weight;
  while (NowMs() < g_deadline_ms && !atomic_load(&g_failed)) {
    int pick = Below(w, total);
    size_t i = 0;
    while (pick >= kActions[i].weight) pick -= kActions[i++].weight;
    Watch(w, kActions[i].name, kActions[i].run);
  }
  Watch(w, "final disconnect", DropOwnConnection);
  atomic_store(&w->action, "finished");
  return NULL;
}

static int CountEntries(const char* dir) {
  DIR* d = opendir(dir);
  if (d == NULL) return -1;
  int n = 0;
  struct dirent* e;
  while ((e = readdir(d)) != NULL) n += e->d_name[0] != '.';
  closedir(d);
  return n - (strcmp(dir, "/proc/self/fd") == 0); /* opendir's own descriptor */
}

static void ReadSmallFile(const char* path, char* out, size_t size) {
  out[0] = '\0';
  FILE* f = fopen(path, "r");
  if (f == NULL) return;
  size_t n = fread(out, 1, size - 1, f);
  out[n] = '\0';
  fclose(f);
  for (char* c = out; *c; ++c) {
    if (*c == '\n') *c = ' ';
  }
}

/* Every thread of the process: id, name, state and where the kernel has it waiting. */
static void DumpThreads(void) {
  DIR* d = opendir("/proc/self/task");
  if (d == NULL) return;
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_name[0] == '.') continue;
    char path[sizeof "/proc/self/task//wchan" + sizeof e->d_name], comm[64], stat[512], wchan[128];
    snprintf(path, sizeof path, "/proc/self/task/%s/comm", e->d_name);
    ReadSmallFile(path, comm, sizeof comm);
    snprintf(path, sizeof path, "/proc/self/task/%s/stat", e->d_name);
    ReadSmallFile(path, stat, sizeof stat);
    snprintf(path, sizeof path, "/proc/self/task/%s/wchan", e->d_name);
    ReadSmallFile(path, wchan, sizeof wchan);
    const char* state = strrchr(stat, ')');
    printf("thread %s %s state=%.2s wchan=%s\n", e->d_name, comm, state ? state + 2 : "?", wchan);
  }
  closedir(d);
}

static void DumpDescriptors(void) {
  DIR* d = opendir("/proc/self/fd");
  if (d == NULL) return;
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_name[0] == '.') continue;
    char path[sizeof "/proc/self/fd/" + sizeof e->d_name], target[256];
    snprintf(path, sizeof path, "/proc/self/fd/%s", e->d_name);
    ssize_t n = readlink(path, target, sizeof target - 1);
    target[n < 0 ? 0 : n] = '\0';
    printf("fd %s -> %s\n", e->d_name, target);
  }
  closedir(d);
}

static long RunningForMs(Worker* w, long now) {
  const long started = atomic_load(&w->action_started_ms);
  return started != 0 ? now - started : 0L;
}

static void* Watchdog(void* arg) {
  (void)arg;
  while (!atomic_load(&g_stop_watchdog)) {
    usleep(500 * 1000);
    const long now = NowMs();
    Worker* stuck = RunningForMs(&g_main, now) > kStuckMs ? &g_main : NULL;
    for (int i = 0; i < g_worker_count; ++i) {
      if (RunningForMs(&g_workers[i], now) > kStuckMs) stuck = &g_workers[i];
    }
    if (stuck == NULL) continue;
    pthread_mutex_lock(&g_print);
    printf("STUCK: worker %d has been in '%s' for more than %ld s (a deadlock or a wait without end)\n", stuck->index,
           atomic_load(&stuck->action), kStuckMs / 1000);
    printf("main: %s for %ld ms\n", atomic_load(&g_main.action), RunningForMs(&g_main, now));
    for (int i = 0; i < g_worker_count; ++i) {
      printf("worker %d: %s for %ld ms, %ld actions done\n", i, atomic_load(&g_workers[i].action),
             RunningForMs(&g_workers[i], now), atomic_load(&g_workers[i].actions_done));
    }
    DumpThreads();
    fflush(stdout);
    _exit(3);
  }
  return NULL;
}

#ifndef __SANITIZE_ADDRESS__
/* A crash's signal and stack, for its replay; then the signal ends the process as it would have. */
static void OnCrash(int sig) {
  char line[64];
  const int length = snprintf(line, sizeof line, "CRASH: signal %d; stack:\n", sig);
  if (write(STDOUT_FILENO, line, (size_t)length) < 0) _exit(128 + sig);
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDOUT_FILENO);
  signal(sig, SIG_DFL);
  raise(sig);
}

static void ReportCrashes(void) {
  void* warm[1];
  (void)backtrace(warm, 1); /* loads what backtrace needs now, not in the handler */
  const int signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
  for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i) signal(signals[i], OnCrash);
}
#else
static void ReportCrashes(void) {}
#endif

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s <connection string> <seconds> <seed> <threads>\n", argv[0]);
    return 4;
  }
  g_start_ms = NowMs();
  g_conn_str = argv[1];
  const long seconds = atol(argv[2]);
  const unsigned long long seed = strtoull(argv[3], NULL, 10);
  g_worker_count = atoi(argv[4]);
  if (seconds <= 0 || g_worker_count <= 0 || g_worker_count > MAX_WORKERS) return 4;
  setvbuf(stdout, NULL, _IOLBF, 0);
  printf("seed=%llu\nthreads=%d\nseconds=%ld\n", seed, g_worker_count, seconds);

  if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &g_env)) ||
      !Ok(SQLSetEnvAttr(g_env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0))) {
    Fail(NULL, 0, SQL_NULL_HANDLE, "environment");
    return 1;
  }
  ReportCrashes();
  Worker* main_worker = &g_main;
  main_worker->rng = seed | 1;
  main_worker->own = SQL_NULL_HDBC;
  atomic_store(&main_worker->action, "starting");
  for (int i = 0; i < g_worker_count; ++i) atomic_store(&g_workers[i].action, "not started");
  pthread_t watchdog;
  pthread_create(&watchdog, NULL, Watchdog, NULL);

  /* Warm-up, one action of each kind: the kernel's worker pool and the driver's one-time state come
   * up here. */
  static const struct {
    const char* name;
    void (*run)(Worker*);
  } kWarmUp[] = {{"warm-up interleaved-fetch", ActInterleaved},
                 {"warm-up cancel", ActCancel},
                 {"warm-up abandon", ActAbandon}};
  for (size_t i = 0; i < sizeof kWarmUp / sizeof kWarmUp[0] && !atomic_load(&g_failed); ++i) {
    Watch(main_worker, kWarmUp[i].name, kWarmUp[i].run);
  }
  Watch(main_worker, "warm-up disconnect", DropOwnConnection);
  if (atomic_load(&g_failed)) return 1;
  const int base_threads = CountEntries("/proc/self/task");
  const int base_fds = CountEntries("/proc/self/fd");
  printf("baseline_threads=%d\nbaseline_fds=%d\n", base_threads, base_fds);

  Watch(main_worker, "shared connect", ConnectShared);
  if (g_shared == SQL_NULL_HDBC) return 1;
  g_deadline_ms = NowMs() + seconds * 1000;
  for (int i = 0; i < g_worker_count; ++i) {
    Worker* w = &g_workers[i];
    w->index = i;
    w->rng = (seed + 1) * 0x9E3779B97F4A7C15ULL + (uint64_t)i * 0xBF58476D1CE4E5B9ULL;
    if (w->rng == 0) w->rng = 1;
    w->own = SQL_NULL_HDBC;
    atomic_store(&w->action, "starting");
    pthread_create(&w->thread, NULL, WorkerMain, w);
  }
  int peak_threads = 0;
  for (int i = 0; i < g_worker_count; ++i) {
    pthread_join(g_workers[i].thread, NULL);
    const int now = CountEntries("/proc/self/task");
    if (now > peak_threads) peak_threads = now;
  }
  Watch(main_worker, "shared disconnect", DisconnectShared);
  for (int i = 0; i < C_COUNT; ++i) printf("%s=%ld\n", kCountNames[i], atomic_load(&g_counts[i]));
  printf("peak_threads_after_join=%d\n", peak_threads);
  if (atomic_load(&g_failed)) return 1;

  /* With every handle but the environment freed, threads and descriptors come back. */
  int threads = 0, fds = 0;
  const long settle_until = NowMs() + kSettleMs;
  do {
    threads = CountEntries("/proc/self/task");
    fds = CountEntries("/proc/self/fd");
    if (threads <= base_threads && fds <= base_fds) break;
    usleep(250 * 1000);
  } while (NowMs() < settle_until);
  printf("final_threads=%d\nfinal_fds=%d\n", threads, fds);
  atomic_store(&g_stop_watchdog, 1);
  pthread_join(watchdog, NULL);
  if (threads > base_threads || fds > base_fds) {
    printf("LEAK: %d threads (baseline %d), %d descriptors (baseline %d) a minute after the last handle went\n",
           threads, base_threads, fds, base_fds);
    DumpThreads();
    DumpDescriptors();
    return 2;
  }
  SQLFreeHandle(SQL_HANDLE_ENV, g_env);
  printf("result=ok\n");
  return 0;
}
