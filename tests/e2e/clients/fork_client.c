/* fork() through a driver manager loaded at run time (unixODBC's libodbc.so.2 or iODBC's
 * libiodbc.so.2) after the driver was used:
 *
 *   fork_client <manager library> prepared <connection string>
 *   fork_client <manager library> executing <connection string>
 *   fork_client <manager library> fetching <connection string> <rows of the first chunk>
 *
 * prepared: the statement is prepared, nothing runs. The child executes it (which must fail at once,
 * naming the fork), connects and queries on its own, then frees what it inherited.
 * executing: another thread of the parent is inside SQLExecDirect on the statement (SELECT SLEEP(600))
 * at the fork.
 * fetching: another thread of the parent is inside SQLFetch on the statement, with the rows of the
 * first chunk of a link result read and the download of the second held by the emulator (the test's
 * fault rule), so that a transfer is under way.
 * In these two the child goes on with the thread's call (SQLExecDirect or SQLFetch, which must fail at
 * once, naming the fork), closes the cursor, frees the statement, disconnects and frees the connection
 * (each must return at once: the parent's thread, the one thing they could wait for, is not in the
 * child), looks for the parent's connections among its descriptors, connects and queries on its own,
 * and leaves with exit(). The parent then cancels its thread's call and runs the statement again.
 *
 * Once the statement is prepared or the thread has entered its call, prints "ready=1" and waits for a
 * line on standard input before it forks.
 *
 * Prints "key=value" lines: parent_inheritable (descriptors opened since the start without
 * close-on-exec, as the fork comes), inherited_call and inherited_message (the SQLSTATE and message of
 * the child's call on the statement), close_cursor, free_statement, disconnect and free_connection
 * ("ok" or the SQLSTATE), parent_sockets (TCP connections of the parent open in the child after the
 * frees), child_query, child (how the child ended), busy_call (the SQLSTATE of the parent thread's
 * call), parent_after (the statement run again: its value, or for a link result its row count and
 * whether the rows came in order). A child that does not end within the bound is killed. Exit
 * status: 0 when the child exited 0, 1 otherwise. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "loaded_manager.h"

/* Only a failing run waits this long. */
static const int kBoundSeconds = 120;
enum { kMaxDescriptors = 4096 };

static __typeof__(&SQLAllocHandle) alloc_handle;
static __typeof__(&SQLFreeHandle) free_handle;
static __typeof__(&SQLDriverConnect) driver_connect;
static __typeof__(&SQLDisconnect) disconnect;
static __typeof__(&SQLExecDirect) exec_direct;
static __typeof__(&SQLFetch) fetch;
static __typeof__(&SQLGetData) get_data;
static __typeof__(&SQLBindCol) bind_col;
static __typeof__(&SQLCloseCursor) close_cursor;
static __typeof__(&SQLFreeStmt) free_stmt;
static __typeof__(&SQLGetDiagRec) get_diag_rec;

static int Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

static void Diagnose(SQLSMALLINT type, SQLHANDLE handle, char* state, char* message, size_t size) {
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  state[0] = '\0';
  message[0] = '\0';
  get_diag_rec(type, handle, 1, (SQLCHAR*)state, &native, (SQLCHAR*)message, (SQLSMALLINT)size, &length);
}

static int Connect(SQLHENV env, const char* conn_str, SQLHDBC* dbc) {
  if (!Ok(alloc_handle(SQL_HANDLE_DBC, env, dbc))) return 0;
  return Ok(driver_connect(*dbc, NULL, (SQLCHAR*)conn_str, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT));
}

/* The first column of the first row of `sql` as an integer, or -1. */
static long QueryNumber(SQLHSTMT stmt, const char* sql) {
  SQLINTEGER value = -1;
  SQLLEN indicator = 0;
  if (!Ok(exec_direct(stmt, (SQLCHAR*)sql, SQL_NTS)) || !Ok(fetch(stmt)) ||
      !Ok(get_data(stmt, 1, SQL_C_SLONG, &value, 0, &indicator))) {
    return -1;
  }
  close_cursor(stmt);
  return value;
}

/* Connects anew and queries; prints child_query. */
static void QueryOnOwnConnection(SQLHENV env, const char* conn_str) {
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (Connect(env, conn_str, &dbc) && Ok(alloc_handle(SQL_HANDLE_STMT, dbc, &stmt))) {
    printf("child_query=%ld\n", QueryNumber(stmt, "SELECT 40 + 2"));
    free_handle(SQL_HANDLE_STMT, stmt);
    disconnect(dbc);
  } else {
    char state[6], message[1024];
    Diagnose(SQL_HANDLE_DBC, dbc, state, message, sizeof message);
    printf("child_query=connect failed: %s %s\n", state, message);
  }
  free_handle(SQL_HANDLE_DBC, dbc);
}

/* ---- descriptors ---- */

static unsigned char open_at_start[kMaxDescriptors];

static void NoteDescriptors(unsigned char* open) {
  memset(open, 0, kMaxDescriptors);
  DIR* listing = opendir("/proc/self/fd");
  if (listing == NULL) return;
  const int own = dirfd(listing);
  for (struct dirent* entry = readdir(listing); entry != NULL; entry = readdir(listing)) {
    const int fd = atoi(entry->d_name);
    if (entry->d_name[0] != '.' && fd != own && fd < kMaxDescriptors) open[fd] = 1;
  }
  closedir(listing);
}

/* Prints parent_inheritable: the descriptors above 2 opened since the start without close-on-exec. */
static void PrintInheritable(void) {
  unsigned char open[kMaxDescriptors];
  NoteDescriptors(open);
  char list[1024] = "";
  for (int fd = 3; fd < kMaxDescriptors; ++fd) {
    if (!open[fd] || open_at_start[fd] || (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0) continue;
    char link[64], target[256] = "";
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    snprintf(list + strlen(list), sizeof list - strlen(list), "%s%d:%s", list[0] ? "," : "", fd, target);
  }
  printf("parent_inheritable=%s\n", list);
}

/* The inode of `fd` when it is a TCP socket, else 0. */
static ino_t TcpSocketInode(int fd) {
  struct stat status;
  struct sockaddr_storage address;
  socklen_t length = sizeof address;
  int type = 0;
  socklen_t type_length = sizeof type;
  if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return 0;
  if (getsockname(fd, (struct sockaddr*)&address, &length) != 0 ||
      (address.ss_family != AF_INET && address.ss_family != AF_INET6)) {
    return 0;
  }
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) != 0 || type != SOCK_STREAM) return 0;
  return status.st_ino;
}

static ino_t parent_sockets[kMaxDescriptors];
static int parent_socket_count;

static void NoteParentSockets(void) {
  parent_socket_count = 0;
  for (int fd = 3; fd < kMaxDescriptors; ++fd) {
    const ino_t inode = TcpSocketInode(fd);
    if (inode != 0) parent_sockets[parent_socket_count++] = inode;
  }
}

/* Prints parent_sockets: how many of the parent's TCP connections are open here. */
static void PrintParentSockets(void) {
  int still_open = 0;
  for (int fd = 3; fd < kMaxDescriptors; ++fd) {
    const ino_t inode = TcpSocketInode(fd);
    for (int i = 0; inode != 0 && i < parent_socket_count; ++i) still_open += parent_sockets[i] == inode;
  }
  printf("parent_sockets=%d\n", still_open);
}

/* ---- the parent's busy thread ---- */

/* The CPU time of every thread but this one, summed, when all of them sleep (state S); -1 when
 * one does not. */
static long long SleepingThreadsTime(void) {
  const long own = syscall(SYS_gettid);
  long long total = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == NULL) return -1;
  for (struct dirent* entry = readdir(tasks); entry != NULL && total >= 0; entry = readdir(tasks)) {
    const long tid = atol(entry->d_name);
    if (entry->d_name[0] == '.' || tid == own) continue;
    char path[64], line[512] = "";
    snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
    FILE* file = fopen(path, "r");
    if (file == NULL) continue; /* the thread has ended */
    if (fgets(line, sizeof line, file) == NULL) line[0] = '\0';
    fclose(file);
    const char* name_end = strrchr(line, ')');
    long long time = 0;
    snprintf(path, sizeof path, "/proc/self/task/%ld/schedstat", tid);
    file = fopen(path, "r");
    if (file != NULL) {
      if (fscanf(file, "%lld", &time) != 1) time = 0;
      fclose(file);
    }
    total = name_end != NULL && name_end[1] == ' ' && name_end[2] == 'S' ? total + time : -1;
  }
  closedir(tasks);
  return total;
}

/* Waits, within the bound, until every thread but this one sleeps and has not run for a while. The
 * fork then finds no thread inside the allocator, whose locks the sanitizer runtime of the test
 * build does not hold across fork() (a child forked while another thread allocates may stall in it);
 * and a thread that was about to enter a call is inside it, blocked. */
static int WaitUntilOthersSleep(void) {
  const time_t deadline = time(NULL) + kBoundSeconds;
  while (time(NULL) <= deadline) {
    const long long before = SleepingThreadsTime();
    usleep(20 * 1000);
    if (before >= 0 && SleepingThreadsTime() == before) return 1;
  }
  return 0;
}

struct Busy {
  SQLHSTMT stmt;
  const char* sql;
  long rows_before; /* rows fetched before the call that blocks; -1: the execution itself blocks */
  atomic_int entering;
  SQLRETURN rc;
  char state[6];
};

static void* RunBusy(void* arg) {
  struct Busy* busy = arg;
  char message[1024];
  if (busy->rows_before < 0) {
    atomic_store(&busy->entering, 1);
    busy->rc = exec_direct(busy->stmt, (SQLCHAR*)busy->sql, SQL_NTS);
  } else {
    busy->rc = exec_direct(busy->stmt, (SQLCHAR*)busy->sql, SQL_NTS);
    for (long row = 0; Ok(busy->rc) && row < busy->rows_before; ++row) busy->rc = fetch(busy->stmt);
    if (Ok(busy->rc)) {
      atomic_store(&busy->entering, 1);
      busy->rc = fetch(busy->stmt);
    }
  }
  Diagnose(SQL_HANDLE_STMT, busy->stmt, busy->state, message, sizeof message);
  atomic_store(&busy->entering, 1); /* a call that failed early never blocks: the test goes on to fail */
  return NULL;
}

/* ---- the child ---- */

/* Prints "<name>=ok", or the SQLSTATE of the call's failure. */
static void PrintStep(const char* name, SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) {
  char state[6], message[1024];
  if (Ok(rc)) {
    printf("%s=ok\n", name);
    return;
  }
  Diagnose(type, handle, state, message, sizeof message);
  printf("%s=%s\n", name, rc == SQL_INVALID_HANDLE ? "invalid handle" : state);
}

/* A call that must fail at once on the inherited statement. */
static void PrintInheritedCall(SQLRETURN rc, SQLHSTMT stmt) {
  char state[6], message[1024];
  Diagnose(SQL_HANDLE_STMT, stmt, state, message, sizeof message);
  printf("inherited_call=%s\ninherited_message=%s\n", rc == SQL_ERROR ? state : "no error", message);
}

/* Frees the statement (after closing its cursor when `close` is set) and the connection. */
static void FreeInherited(SQLHDBC dbc, SQLHSTMT stmt, int close) {
  if (close) PrintStep("close_cursor", free_stmt(stmt, SQL_CLOSE), SQL_HANDLE_STMT, stmt);
  PrintStep("free_statement", free_handle(SQL_HANDLE_STMT, stmt), SQL_HANDLE_STMT, stmt);
  PrintStep("disconnect", disconnect(dbc), SQL_HANDLE_DBC, dbc);
  PrintStep("free_connection", free_handle(SQL_HANDLE_DBC, dbc), SQL_HANDLE_DBC, dbc);
}

static void ChildOfPrepared(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, const char* conn_str) {
  PrintInheritedCall(MANAGER_FUNCTION(SQLExecute)(stmt), stmt);
  QueryOnOwnConnection(env, conn_str);
  FreeInherited(dbc, stmt, 0);
}

/* Goes on with what the parent's thread was doing, then lets go of it. */
static void ChildOfBusy(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, int fetching, const char* conn_str) {
  PrintInheritedCall(fetching ? fetch(stmt) : exec_direct(stmt, (SQLCHAR*)"SELECT 1", SQL_NTS), stmt);
  FreeInherited(dbc, stmt, 1);
  PrintParentSockets();
  QueryOnOwnConnection(env, conn_str);
}

/* How the child ended, within the bound. */
static const char* WaitChild(pid_t pid, char* text, size_t size) {
  const time_t deadline = time(NULL) + kBoundSeconds;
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

/* ---- the parent after the child ---- */

/* The rows of the link query from the start: their count, and whether column 1 ran 0, 1, 2, ... */
static void PrintLinkRowsAgain(SQLHSTMT stmt, const char* sql) {
  SQLBIGINT value = -1;
  SQLLEN indicator = 0;
  long rows = 0;
  int in_order = Ok(exec_direct(stmt, (SQLCHAR*)sql, SQL_NTS)) &&
                 Ok(bind_col(stmt, 1, SQL_C_SBIGINT, &value, sizeof value, &indicator));
  for (SQLRETURN rc = fetch(stmt); in_order && Ok(rc); rc = fetch(stmt)) in_order = value == rows++;
  printf("parent_after=%ld rows%s\n", rows, in_order ? " in order" : "");
  close_cursor(stmt);
}

int main(int argc, char** argv) {
  if (argc < 4 || (strcmp(argv[2], "fetching") == 0 && argc < 5)) {
    fprintf(stderr, "usage: fork_client <manager library> prepared|executing|fetching <connection string> [rows]\n");
    return 2;
  }
  NoteDescriptors(open_at_start);
  setvbuf(stdout, NULL, _IONBF, 0);
  manager = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
  if (manager == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 3;
  }
  alloc_handle = MANAGER_FUNCTION(SQLAllocHandle);
  free_handle = MANAGER_FUNCTION(SQLFreeHandle);
  driver_connect = MANAGER_FUNCTION(SQLDriverConnect);
  disconnect = MANAGER_FUNCTION(SQLDisconnect);
  exec_direct = MANAGER_FUNCTION(SQLExecDirect);
  fetch = MANAGER_FUNCTION(SQLFetch);
  get_data = MANAGER_FUNCTION(SQLGetData);
  bind_col = MANAGER_FUNCTION(SQLBindCol);
  close_cursor = MANAGER_FUNCTION(SQLCloseCursor);
  free_stmt = MANAGER_FUNCTION(SQLFreeStmt);
  get_diag_rec = MANAGER_FUNCTION(SQLGetDiagRec);
  const char* mode = argv[2];
  const char* conn_str = argv[3];

  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  alloc_handle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  MANAGER_FUNCTION(SQLSetEnvAttr)(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  if (!Connect(env, conn_str, &dbc) || !Ok(alloc_handle(SQL_HANDLE_STMT, dbc, &stmt))) {
    printf("parent=connect failed\n");
    return 1;
  }

  const int prepared = strcmp(mode, "prepared") == 0;
  struct Busy busy = {stmt, NULL, -1, 0, SQL_SUCCESS, ""};
  char link_sql[256];
  pthread_t thread;
  if (prepared) {
    if (!Ok(MANAGER_FUNCTION(SQLPrepare)(stmt, (SQLCHAR*)"SELECT 3", SQL_NTS))) {
      printf("parent=prepare failed\n");
      return 1;
    }
  } else {
    if (strcmp(mode, "fetching") == 0) {
      busy.rows_before = atol(argv[4]);
      snprintf(link_sql, sizeof link_sql, "SELECT range AS n, repeat('x', 100) AS pad FROM range(%ld)",
               2 * busy.rows_before);
      busy.sql = link_sql;
    } else {
      busy.sql = "SELECT SLEEP(600)";
    }
    pthread_create(&thread, NULL, RunBusy, &busy);
    while (!atomic_load(&busy.entering)) usleep(1000);
  }
  /* The test answers once what the thread waits for is under way: its request held, not still on
   * its way out. */
  char go[16];
  printf("ready=1\n");
  if (fgets(go, sizeof go, stdin) == NULL) return 1;
  PrintInheritable();
  NoteParentSockets();
  if (!WaitUntilOthersSleep()) {
    printf("parent=its threads never slept\n");
    return 1;
  }
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    if (prepared) {
      ChildOfPrepared(env, dbc, stmt, conn_str);
    } else {
      ChildOfBusy(env, dbc, stmt, busy.rows_before >= 0, conn_str);
    }
    exit(0);
  }

  char text[64];
  const char* child = WaitChild(pid, text, sizeof text);
  printf("child=%s\n", child);
  if (prepared) {
    SQLINTEGER answer = -1;
    SQLLEN indicator = 0;
    if (Ok(MANAGER_FUNCTION(SQLExecute)(stmt)) && Ok(fetch(stmt))) {
      get_data(stmt, 1, SQL_C_SLONG, &answer, 0, &indicator);
    }
    printf("parent_after=%ld\n", (long)answer);
  } else {
    MANAGER_FUNCTION(SQLCancel)(stmt);
    pthread_join(thread, NULL);
    printf("busy_call=%s\n", busy.rc == SQL_ERROR ? busy.state : "no error");
    close_cursor(stmt);
    if (busy.rows_before < 0) {
      printf("parent_after=%ld\n", QueryNumber(stmt, "SELECT 3"));
    } else {
      PrintLinkRowsAgain(stmt, busy.sql);
    }
  }
  free_handle(SQL_HANDLE_STMT, stmt);
  disconnect(dbc);
  free_handle(SQL_HANDLE_DBC, dbc);
  free_handle(SQL_HANDLE_ENV, env);
  return strcmp(child, "exited 0") == 0 ? 0 : 1;
}
