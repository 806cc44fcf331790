/* Drives the kernel's C interface alone, as plain C, against the emulator named by QV_EMULATOR_URL,
 * QV_EMULATOR_HTTP_PATH and QV_EMULATOR_TOKEN: configuration, session open with a personal access
 * token, a query read through an ArrowArrayStream, transaction round trips, telemetry off and on, a
 * wrong token, a session dropped without a close, and many threads working at once on a small worker
 * pool. Exits 0 when
 * every check passes. */

#define _GNU_SOURCE /* pthread_getname_np */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <curl/curl.h>

#include <quorvantel_sql_kernel/kernel.h>

/* Number of failed checks, shared by all threads of the run. main turns it into the exit status
   after the last check. */
static int failures = 0;

/* Records a failure and carries on, so one run reports every broken check it reaches; code that
   can't continue must return by itself. The message arguments are evaluated only when cond is
   false, so a last_message() among them reads the error left by the call in cond. The counter is
   raised atomically because the threads of check_concurrency use this macro too. */
#define CHECK(cond, ...)                                  \
  do {                                                    \
    if (!(cond)) {                                        \
      fprintf(stderr, "FAILED %s:%d: ", __FILE__, __LINE__); \
      fprintf(stderr, __VA_ARGS__);                       \
      fprintf(stderr, "\n");                              \
      __atomic_add_fetch(&failures, 1, __ATOMIC_SEQ_CST); \
    }                                                     \
  } while (0)

/* Treats an empty value like a missing one and ends the process with status 2, which keeps a wrong
   setup apart from failed checks (status 1). The string belongs to the environment and must not be
   freed. */
static const char* env_or_die(const char* name) {
  const char* value = getenv(name);
  if (value == NULL || *value == '\0') {
    fprintf(stderr, "missing environment variable %s\n", name);
    exit(2);
  }
  return value;
}

/* Fetches the last error into a record of the calling thread, so threads that fail at the same
   time don't overwrite each other's. The next call on the same thread refills that record, so text
   needed for longer has to be copied, as the stream callbacks do. */
static const char* last_message(void) {
  static __thread kernel_last_error_t record;
  memset(&record, 0, sizeof record);
  return kernel_get_last_error(&record) ? record.message : "<no error>";
}

/* Builds the configuration that each session here starts from, with telemetry off. A caller may
   still change a setting before the open: check_telemetry calls the telemetry setter a second
   time. */
static kernel_session_config_t* make_config(const char* token, int ignore_transactions) {
  kernel_session_config_t* config = NULL;
  CHECK(kernel_session_config_new(&config) == KERNEL_STATUS_SUCCESS, "config_new: %s", last_message());
  CHECK(kernel_session_config_set_http_path(config, env_or_die("QV_EMULATOR_URL"),
                                            env_or_die("QV_EMULATOR_HTTP_PATH")) == 0,
        "set_http_path: %s", last_message());
  CHECK(kernel_session_config_set_auth_pat(config, token) == 0, "set_auth_pat: %s", last_message());
  CHECK(kernel_session_config_set_ignore_transactions(config, ignore_transactions != 0) == 0, "ignore_transactions");
  CHECK(kernel_session_config_set_retry_config(config, 10, 50, 1, 2000) == 0, "retry: %s", last_message());
  CHECK(kernel_session_config_set_client_conf(config, "larvoni_enabled", "true") == 0, "client_conf: %s",
        last_message());
  /* Settings that leave the answers unchanged, to show they are callable from C. */
  CHECK(kernel_session_config_set_request_timeout(config, 60000) == 0, "request_timeout: %s", last_message());
  CHECK(kernel_session_config_set_open_timeout(config, 60000) == 0, "open_timeout: %s", last_message());
  CHECK(kernel_session_config_set_max_connections(config, 8) == 0, "max_connections: %s", last_message());
  CHECK(kernel_session_config_set_custom_header(config, "x-kernel-c-test", "1") == 0, "custom_header: %s",
        last_message());
  CHECK(kernel_session_config_set_driver_system_configuration(config, "kernel-c-test", "1.0", NULL, NULL, NULL, NULL,
                                                              NULL, NULL, NULL, NULL, NULL, NULL) == 0,
        "driver_system_configuration: %s", last_message());
  CHECK(kernel_session_config_set_telemetry_config(config, false, 100, 5000, 3, 1000, 2000) == 0, "telemetry: %s",
        last_message());
  CHECK(kernel_session_config_set_enable_geospatial_support(config, true) == 0, "geospatial: %s", last_message());
  /* The refused NULL comes after the real token on purpose: open_session succeeds with this same
     config only if the failed call left the earlier token in place. */
  CHECK(kernel_session_config_set_auth_pat(config, NULL) == KERNEL_STATUS_INVALID_ARGUMENT &&
            strcmp(last_message(), "token must not be null") == 0,
        "NULL token: %s", last_message());
  return config;
}

/* Callers must test the result for NULL and give up quietly, since the failed open has already
   been counted here. */
static kernel_session_t* open_session(int ignore_transactions) {
  kernel_session_t* session = NULL;
  KernelStatusCode status =
      kernel_session_open(make_config(env_or_die("QV_EMULATOR_TOKEN"), ignore_transactions), &session);
  CHECK(status == KERNEL_STATUS_SUCCESS && session != NULL, "session_open: %d %s", (int)status, last_message());
  return session;
}

/* ---- an ArrowArrayStream over a kernel result stream ---- */

struct StreamState {
  /* Owned by this state once wrapped; stream_release closes it. */
  kernel_result_stream_t* stream;
  /* A copy of the kernel's message, so get_last_error can still return it after other kernel calls
     have replaced the thread's last error. */
  char error[512];
};

/* The Arrow stream interface wants 0 or an errno value, so a kernel status isn't passed through;
   its text is kept in the state for get_last_error. */
static int stream_get_schema(struct ArrowArrayStream* self, struct ArrowSchema* out) {
  struct StreamState* state = (struct StreamState*)self->private_data;
  if (kernel_result_stream_get_schema(state->stream, out) != KERNEL_STATUS_SUCCESS) {
    snprintf(state->error, sizeof state->error, "%s", last_message());
    return 5; /* EIO */
  }
  return 0;
}

static int stream_get_next(struct ArrowArrayStream* self, struct ArrowArray* out) {
  struct StreamState* state = (struct StreamState*)self->private_data;
  struct ArrowSchema schema;
  /* The kernel hands out a schema along with the batch, while an ArrowArrayStream delivers only
     the array. The schema is therefore released here, or every batch would leak one. */
  if (kernel_result_stream_next_batch(state->stream, out, &schema) != KERNEL_STATUS_SUCCESS) {
    snprintf(state->error, sizeof state->error, "%s", last_message());
    return 5;
  }
  /* A null release pointer marks an Arrow structure that holds nothing, and calling through it
     would crash. */
  if (schema.release != NULL) schema.release(&schema);
  return 0; /* end of stream: out->release == NULL */
}

/* The pointer leads into the StreamState, so it is valid only until the stream is released, and a
   later failure overwrites the text. */
static const char* stream_get_last_error(struct ArrowArrayStream* self) {
  return ((struct StreamState*)self->private_data)->error;
}

static void stream_release(struct ArrowArrayStream* self) {
  struct StreamState* state = (struct StreamState*)self->private_data;
  CHECK(kernel_result_stream_close(state->stream) == 0, "stream close: %s", last_message());
  free(state);
  /* The Arrow interface requires a release callback to clear its own pointer; that is how a
     consumer sees that the structure is gone. */
  self->release = NULL;
}

/* Passes ownership of the kernel stream to the wrapper: from here on the caller calls out->release
   and must not close the kernel stream itself. */
static void wrap_stream(kernel_result_stream_t* stream, struct ArrowArrayStream* out) {
  /* Zeroed memory makes the error text an empty string until a callback fails. */
  struct StreamState* state = (struct StreamState*)calloc(1, sizeof *state);
  state->stream = stream;
  out->get_schema = stream_get_schema;
  out->get_next = stream_get_next;
  out->get_last_error = stream_get_last_error;
  out->release = stream_release;
  out->private_data = state;
}

/* Runs `sql` (an int64 column n, an int32 column half and a text column label) and checks every row:
 * n runs from 0 to rows-1, half is n/2, label is "row" followed by n. Returns the rows seen. */
static int64_t run_and_check(kernel_session_t* session, const char* sql, int64_t rows) {
  kernel_statement_t* stmt = NULL;
  CHECK(kernel_session_new_statement(session, &stmt) == 0, "new_statement: %s", last_message());
  /* -1 can't equal a row count, so the caller's comparison fails as well. */
  if (stmt == NULL) return -1;
  CHECK(kernel_statement_set_sql(stmt, sql) == 0, "set_sql");
  /* Parameters are numbered from 1; this one fills the single ? in kQuery and so sets how many
     rows come back. */
  CHECK(kernel_statement_bind_int64(stmt, 1, rows) == 0, "bind: %s", last_message());
  kernel_executed_statement_t* exec = NULL;
  KernelStatusCode status = kernel_statement_execute_with_timeout_ms(stmt, 60000, &exec);
  CHECK(status == 0, "execute: %d %s", (int)status, last_message());
  if (exec == NULL) {
    /* Without an executed statement there is no stream to read, but the statement still has to be
       closed. */
    kernel_statement_close(stmt);
    return -1;
  }
  CHECK(kernel_executed_statement_query_id(exec) != NULL, "query_id: %s", last_message());
  kernel_result_stream_t* result = NULL;
  CHECK(kernel_executed_statement_get_result_stream(exec, &result) == 0, "get_result_stream: %s", last_message());

  struct ArrowArrayStream stream;
  wrap_stream(result, &stream);
  struct ArrowSchema schema;
  CHECK(stream.get_schema(&stream, &schema) == 0, "get_schema: %s", stream.get_last_error(&stream));
  /* Arrow describes a batch of rows as one struct ("+s") with a child per column. In the checks
     below "l" is int64, "i" is int32 and "u" is UTF-8 text with 32-bit offsets. */
  CHECK(strcmp(schema.format, "+s") == 0 && schema.n_children == 3, "schema shape");
  CHECK(strcmp(schema.children[0]->format, "l") == 0 && strcmp(schema.children[0]->name, "n") == 0, "column n");
  CHECK(strcmp(schema.children[1]->format, "i") == 0, "column half: %s", schema.children[1]->format);
  CHECK(strcmp(schema.children[2]->format, "u") == 0, "column label: %s", schema.children[2]->format);
  /* The schema has its own lifetime, apart from the batches, so it can go before the first one is
     read. */
  schema.release(&schema);

  /* Counts across batches and doubles as the expected value of n, so a row lost, repeated or out
     of order at a batch boundary is noticed too. */
  int64_t seen = 0;
  for (;;) {
    struct ArrowArray batch;
    if (stream.get_next(&stream, &batch) != 0) {
      CHECK(0, "get_next: %s", stream.get_last_error(&stream));
      break;
    }
    /* End of stream is a successful call that leaves release null; an empty result gets here on
       the first pass or after batches of length 0. */
    if (batch.release == NULL) break;
    CHECK(batch.n_children == 3, "batch children");
    const struct ArrowArray* n = batch.children[0];
    const struct ArrowArray* half = batch.children[1];
    const struct ArrowArray* label = batch.children[2];
    /* For a fixed-width column buffers[0] is the validity bitmap and buffers[1] holds the values.
       The bitmap isn't read, as the query yields no NULLs. */
    const int64_t* n_values = (const int64_t*)n->buffers[1];
    const int32_t* half_values = (const int32_t*)half->buffers[1];
    /* A text column has its offsets in buffers[1], one more than it has rows, and the bytes of all
       its rows end to end in buffers[2]. */
    const int32_t* offsets = (const int32_t*)label->buffers[1];
    const char* text = (const char*)label->buffers[2];
    for (int64_t i = 0; i < batch.length; ++i) {
      /* An Arrow array may be a slice of larger buffers, so each column's own offset has to be
         added to the row index. */
      const int64_t value = n_values[n->offset + i];
      char expected[32];
      snprintf(expected, sizeof expected, "row%lld", (long long)value);
      /* Row i spans offsets[i] to offsets[i + 1]. With "row0" and "row1" the offsets are 0, 4, 8,
         so row 1 starts at 4 and is 8 - 4 = 4 bytes long. */
      const int32_t start = offsets[label->offset + i];
      const int32_t length = offsets[label->offset + i + 1] - start;
      CHECK(value == seen, "n at row %lld is %lld", (long long)seen, (long long)value);
      /* Integer division matches the floor in the query because n is never negative: 7 gives 3. */
      CHECK(half_values[half->offset + i] == (int32_t)(value / 2), "half at %lld", (long long)value);
      /* The text has no terminating NUL, so the lengths are compared first and then exactly that
         many bytes. */
      CHECK((size_t)length == strlen(expected) && memcmp(text + start, expected, (size_t)length) == 0,
            "label at %lld", (long long)value);
      ++seen;
    }
    /* Frees the buffers that n_values, half_values, offsets and text point into, so nothing from
       this batch may be used afterwards. */
    batch.release(&batch);
  }
  /* Handles are given back in the reverse order of their creation: stream, executed statement,
     statement. */
  stream.release(&stream);
  CHECK(kernel_executed_statement_close(exec) == 0, "executed close");
  CHECK(kernel_statement_close(stmt) == 0, "statement close");
  return seen;
}

/* A catalog call through the shared library: the demo tables in the ten-column tables shape, sorted. */
static void check_catalog_call(void) {
  kernel_session_t* session = open_session(1);
  if (session == NULL) return;
  kernel_result_stream_t* result = NULL;
  CHECK(kernel_metadata_list_tables(session, "samples", "demo", NULL, "TABLE", &result) == 0, "list_tables: %s",
        last_message());
  /* The catalog name holds a backtick, yet the expected message is about the missing out pointer,
     which pins down that the null argument is what gets reported. */
  CHECK(kernel_metadata_list_tables(session, "a`b", NULL, NULL, NULL, NULL) == KERNEL_STATUS_INVALID_ARGUMENT &&
            strcmp(last_message(), "metadata: out must not be null") == 0,
        "list_tables without out: %s", last_message());
  if (result != NULL) {
    struct ArrowArrayStream stream;
    wrap_stream(result, &stream);
    struct ArrowSchema schema;
    CHECK(stream.get_schema(&stream, &schema) == 0, "tables schema: %s", stream.get_last_error(&stream));
    CHECK(schema.n_children == 10 && strcmp(schema.children[2]->name, "TABLE_NAME") == 0, "tables shape");
    schema.release(&schema);
    /* Listed in the order in which the rows must arrive, since the loop compares by position. */
    const char* expected[] = {"all_types", "customers", "orders"};
    int64_t seen = 0;
    for (;;) {
      struct ArrowArray batch;
      if (stream.get_next(&stream, &batch) != 0 || batch.release == NULL) break;
      const struct ArrowArray* names = batch.children[2];
      const int32_t* offsets = (const int32_t*)names->buffers[1];
      const char* text = (const char*)names->buffers[2];
      /* The bound on seen keeps the index inside the three expected names however many rows a
         batch has. */
      for (int64_t i = 0; i < batch.length && seen < 3; ++i, ++seen) {
        const int32_t start = offsets[names->offset + i];
        const int32_t length = offsets[names->offset + i + 1] - start;
        CHECK((size_t)length == strlen(expected[seen]) && memcmp(text + start, expected[seen], (size_t)length) == 0,
              "table %lld", (long long)seen);
      }
      batch.release(&batch);
    }
    /* Catches a listing that ends early, including one cut short by an error in get_next, which
       the loop treats like the end. */
    CHECK(seen == 3, "tables listed: %lld", (long long)seen);
    stream.release(&stream);
  }
  CHECK(kernel_session_close(session) == 0, "session close");
}

/* Bound to 4 it yields (0, 0, row0), (1, 0, row1), (2, 1, row2), (3, 1, row3). The casts fix the
   column types that run_and_check expects, and the ORDER BY is needed because it compares n with a
   running count. */
static const char* kQuery =
    "SELECT range AS n, CAST(floor(range / 2) AS INTEGER) AS half, 'row' || CAST(range AS VARCHAR) AS label "
    "FROM range(CAST(? AS BIGINT)) ORDER BY n";

/* ---- emulator journal ---- */

struct Buffer {
  /* NULL until the first bytes arrive, then a block of size + 1 bytes that always ends in a NUL,
     so it can be searched as a C string. */
  char* data;
  size_t size;
};

/* libcurl may deliver one body in several calls, so each piece is appended. With 10 bytes held and
   5 arriving, the block grows to 16 and the NUL lands at index 15. Any return value other than
   size * count makes libcurl abort the transfer. */
static size_t collect(char* ptr, size_t size, size_t count, void* user) {
  struct Buffer* buffer = (struct Buffer*)user;
  /* The result goes to a separate variable because a failed realloc leaves the old block alive; it
     stays in the buffer and journal_count frees it. */
  char* grown = (char*)realloc(buffer->data, buffer->size + size * count + 1);
  if (grown == NULL) return 0;
  buffer->data = grown;
  memcpy(buffer->data + buffer->size, ptr, size * count);
  buffer->size += size * count;
  buffer->data[buffer->size] = '\0';
  return size * count;
}

/* Number of occurrences of `needle` in the emulator's journal of requests whose path matches `path`. */
static int journal_count(const char* path, const char* needle) {
  char url[1024];
  snprintf(url, sizeof url, "%s/_emulator/journal?path=%s", env_or_die("QV_EMULATOR_URL"), path);
  struct Buffer buffer = {NULL, 0};
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &buffer);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  CHECK(rc == CURLE_OK, "journal request: %s", curl_easy_strerror(rc));
  int count = 0;
  /* An empty body leaves data NULL and counts as 0. Matches don't overlap, as the search resumes
     behind each one, and the needle must not be empty or the search would never advance. */
  for (const char* at = buffer.data; at != NULL && (at = strstr(at, needle)) != NULL; at += strlen(needle)) ++count;
  free(buffer.data);
  return count;
}

/* ---- the checks ---- */

static void check_wrong_token(void) {
  kernel_session_t* session = NULL;
  KernelStatusCode status = kernel_session_open(make_config("not-the-token", 1), &session);
  /* Read directly rather than through last_message, because the code and HTTP status are checked
     too. No other kernel call may come between the failed open and this read. */
  kernel_last_error_t record;
  memset(&record, 0, sizeof record);
  CHECK(status == KERNEL_STATUS_UNAUTHENTICATED, "wrong token status %d", (int)status);
  CHECK(kernel_get_last_error(&record), "wrong token: no last error");
  CHECK(record.code == 2 && record.http_status == 401, "wrong token record %d %u", record.code,
        (unsigned)record.http_status);
  /* The service's own text reaches the caller. */
  CHECK(record.message != NULL && strstr(record.message, "Invalid access token.") != NULL, "wrong token message: %s",
        record.message != NULL ? record.message : "(null)");
  /* A failed open must leave the out parameter untouched, so a caller can rely on its own NULL. */
  CHECK(session == NULL, "wrong token wrote a session");
}

static void check_query_and_transactions(void) {
  /* Transactions are not ignored in this session, because the test expects the autocommit and
     commit statements to reach the server. */
  kernel_session_t* session = open_session(0);
  if (session == NULL) return;
  bool flag = false;
  CHECK(kernel_session_is_open(session, &flag) == 0 && flag, "is_open");
  CHECK(run_and_check(session, kQuery, 2500) == 2500, "rows of the query");
  /* Zero rows still run through the schema checks, so an empty result must describe its columns as
     well. */
  CHECK(run_and_check(session, kQuery, 0) == 0, "empty result");

  CHECK(kernel_session_set_autocommit(session, false) == 0, "autocommit off: %s", last_message());
  CHECK(kernel_session_get_autocommit(session, &flag) == 0 && !flag, "autocommit reads false");
  CHECK(kernel_session_commit(session) == 0, "commit: %s", last_message());
  CHECK(kernel_session_rollback(session) == 0, "rollback: %s", last_message());
  CHECK(kernel_session_set_autocommit(session, true) == 0, "autocommit on: %s", last_message());
  CHECK(kernel_session_get_autocommit(session, &flag) == 0 && flag, "autocommit reads true");
  CHECK(journal_count("statements", "SET AUTOCOMMIT = FALSE") >= 1, "SET AUTOCOMMIT = FALSE sent");
  /* The statement may appear in the journal with escaped quotes, as \"COMMIT\", or with plain
     ones. Neither needle matches the other form, so the sum counts nothing twice. */
  CHECK(journal_count("statements", "\\\"COMMIT\\\"") + journal_count("statements", "\"COMMIT\"") >= 1,
        "COMMIT sent");
  CHECK(kernel_session_test(session, 5) == 0, "session test: %s", last_message());

  /* The journal still holds the deletions of earlier sessions, so only the difference counts. This
     works only while no other thread closes sessions. */
  const int deletes_before = journal_count("sessions", "\"DELETE\"");
  CHECK(kernel_session_close(session) == 0, "session close: %s", last_message());
  CHECK(journal_count("sessions", "\"DELETE\"") == deletes_before + 1, "session deleted on close");
}

static void check_sql_error(void) {
  kernel_session_t* session = open_session(1);
  if (session == NULL) return;
  kernel_statement_t* stmt = NULL;
  CHECK(kernel_session_new_statement(session, &stmt) == 0, "new_statement");
  CHECK(kernel_statement_set_sql(stmt, "SELECT * FROM no_such_table") == 0, "set_sql");
  kernel_executed_statement_t* exec = NULL;
  /* The record is fetched right after this call, before the closes below can replace the last
     error. */
  KernelStatusCode status = kernel_statement_execute(stmt, &exec);
  kernel_last_error_t record;
  memset(&record, 0, sizeof record);
  CHECK(status == KERNEL_STATUS_SQL_ERROR, "sql error status %d", (int)status);
  /* 42P01 is the SQLSTATE PostgreSQL uses for an undefined table. */
  CHECK(kernel_get_last_error(&record) && record.sql_state != NULL && strcmp(record.sql_state, "42P01") == 0,
        "sql error SQLSTATE");
  CHECK(record.query_id != NULL, "sql error query id");
  CHECK(exec == NULL, "sql error wrote a handle");
  CHECK(kernel_statement_close(stmt) == 0, "statement close");
  CHECK(kernel_session_close(session) == 0, "session close");
}

/* ---- a session dropped without a close ----
 * A host that calls kernel_session_close on one of the kernel's own threads (here: from the log
 * callback) is refused, but the handle is gone all the same; the server session must then be deleted
 * in the background, once, when the last statement made from the session lets go. */

static kernel_session_t* drop_target = NULL;
/* Keeps -1 until on_log has tried the close and stored its status. */
static int drop_status = -1;
/* Filled on the worker thread, since last_message() gives the calling thread's record and the main
   thread couldn't read it from there. */
static char drop_message[512];

/* Runs on whichever thread logs a record. It prints warnings and errors, and on a worker thread it
   also closes the session armed in drop_target, if there is one. */
static void on_log(const char* level, const char* target, const char* message, void* user_data) {
  (void)target;
  (void)user_data;
  if (strcmp(level, "warn") == 0 || strcmp(level, "error") == 0) fprintf(stderr, "kernel %s: %s\n", level, message);
  char name[32] = "";
  pthread_getname_np(pthread_self(), name, sizeof name);
  /* The worker threads are told apart by name alone. Linux limits thread names to 15 characters,
     and this one fits. */
  if (strcmp(name, "kernel-c-abi") != 0) return;
  /* Taking the pointer and clearing it in one step means that only one callback gets the handle,
     even if several workers log at once or the close itself logs and comes back here. */
  kernel_session_t* session = __atomic_exchange_n(&drop_target, NULL, __ATOMIC_SEQ_CST);
  if (session == NULL) return;
  drop_status = (int)kernel_session_close(session);
  snprintf(drop_message, sizeof drop_message, "%s", last_message());
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

static void sleep_ms(long ms) {
  /* nanosleep refuses a nanosecond part of a full second or more, hence the split: 1500 ms becomes
     1 s and 500000000 ns. */
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

static void check_dropped_session(void) {
  kernel_session_t* session = open_session(1);
  if (session == NULL) return;
  kernel_statement_t* stmt = NULL;
  /* The statement has to exist before the handle is dropped: it is what keeps the server session
     alive for the execute below. */
  CHECK(kernel_session_new_statement(session, &stmt) == 0, "new_statement: %s", last_message());
  /* Counted before the session is armed, so a deletion that comes too early shows up in the
     difference. */
  const int deletes_before = journal_count("sessions", "\"DELETE\"");

  /* The next record logged on a worker thread closes the session from there. */
  __atomic_store_n(&drop_target, session, __ATOMIC_SEQ_CST);
  CHECK(kernel_statement_set_sql(stmt, "SELECT 1") == 0, "set_sql");
  kernel_executed_statement_t* exec = NULL;
  CHECK(kernel_statement_execute(stmt, &exec) == 0, "execute on a dropped session handle: %s", last_message());
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  CHECK(__atomic_load_n(&drop_target, __ATOMIC_SEQ_CST) == NULL, "no record was logged on a worker thread");
  CHECK(drop_status == KERNEL_STATUS_INTERNAL, "close on a worker thread: %d", drop_status);
  CHECK(strstr(drop_message, "entry points must be invoked from a native (non-async-runtime) thread") != NULL,
        "refusal message: %s", drop_message);
  CHECK(journal_count("sessions", "\"DELETE\"") == deletes_before, "deleted while a statement holds the session");

  if (exec != NULL) CHECK(kernel_executed_statement_close(exec) == 0, "executed close");
  CHECK(kernel_statement_close(stmt) == 0, "statement close"); /* the last holder */
  int deletes = deletes_before;
  /* The deletion happens in the background, so the journal is polled up to 500 times, 10 ms apart,
     which allows at least 5 seconds. The loop ends as soon as the count changes. */
  for (int i = 0; i < 500 && deletes == deletes_before; ++i) {
    sleep_ms(10);
    deletes = journal_count("sessions", "\"DELETE\"");
  }
  CHECK(deletes == deletes_before + 1, "background delete: %d before, %d after", deletes_before, deletes);
  /* Leaves time for a mistaken second deletion to arrive before the final count. */
  sleep_ms(200);
  CHECK(journal_count("sessions", "\"DELETE\"") == deletes_before + 1, "deleted more than once");
}

/* Telemetry configured off and a driver name the flag service does not know: neither a flag request
 * nor an upload. Switched on, a session's creation and deletion arrive at the telemetry endpoint by
 * the time its close returns. */
static void check_telemetry(void) {
  /* These two counts cover the whole journal, so they also vouch for the sessions of the checks
     before this one. They hold only if no earlier run left such requests in the emulator's
     journal. */
  CHECK(journal_count("connector-service", "\"GET\"") == 0, "no feature-flag request without a known driver");
  CHECK(journal_count("telemetry", "\"POST\"") == 0, "no telemetry upload while it is off");
  kernel_session_config_t* config = make_config(env_or_die("QV_EMULATOR_TOKEN"), 1);
  /* Replaces the telemetry setting made by make_config; it must happen before the open, which
     takes the config. */
  CHECK(kernel_session_config_set_telemetry_config(config, true, 100, 60000, 0, 10, 5000) == 0, "telemetry on: %s",
        last_message());
  kernel_session_t* session = NULL;
  CHECK(kernel_session_open(config, &session) == 0, "open with telemetry: %s", last_message());
  if (session == NULL) return;
  CHECK(kernel_session_close(session) == 0, "close with telemetry: %s", last_message());
  /* There is no polling here: the report must already be in the journal when close returns. The
     exact count of 1 also relies on this being the only session with telemetry on. */
  CHECK(journal_count("telemetry-ext", "CREATE_SESSION") == 1, "session creation reported");
  CHECK(journal_count("telemetry-ext", "DELETE_SESSION") == 1, "session deletion reported");
}

static void* worker(void* arg) {
  /* Each thread asks for a different number of rows, 50 for thread 0 up to 65 for thread 15, so
     results swapped between sessions show up as a wrong count. */
  const int64_t rows = 50 + (int64_t)(intptr_t)arg;
  /* The second round opens a new session while other threads may still be using or closing theirs. */
  for (int round = 0; round < 2; ++round) {
    kernel_session_t* session = open_session(1);
    if (session == NULL) return NULL;
    CHECK(run_and_check(session, kQuery, rows) == rows, "concurrent rows");
    CHECK(kernel_session_close(session) == 0, "concurrent close: %s", last_message());
  }
  return NULL;
}

static void check_concurrency(void) {
  /* An enum constant is a constant expression in C, so the array below has a fixed size, which a
     const int would not give. */
  enum { kThreads = 16 };
  pthread_t threads[kThreads];
  /* The index travels inside the pointer value itself, so there is no argument memory that has to
     outlive the loop. */
  for (intptr_t i = 0; i < kThreads; ++i) pthread_create(&threads[i], NULL, worker, (void*)i);
  /* All threads must be done before main reads the failure count and cleans up libcurl. */
  for (int i = 0; i < kThreads; ++i) pthread_join(threads[i], NULL);
}

int main(void) {
  /* A small pool: more callers wait at once than there are workers. */
  setenv("QUORVANTEL_KERNEL_WORKER_THREADS", "2", 0);
  /* Done while the test has started no threads of its own, as global setup in libcurl isn't
     thread-safe in every build. */
  curl_global_init(CURL_GLOBAL_DEFAULT);
  /* Installed before the first session, and at debug level because check_dropped_session needs a
     worker thread to log something during an ordinary query. */
  CHECK(kernel_init_logging_callback("debug", on_log, NULL) == 0, "init_logging_callback: %s", last_message());
  /* The order matters: check_telemetry expects that no earlier session had telemetry on, and
     check_concurrency comes last because its sessions are deleted at unpredictable moments, which
     would upset the exact deletion counts of the other checks. */
  check_wrong_token();
  check_query_and_transactions();
  check_telemetry();
  check_sql_error();
  check_catalog_call();
  check_dropped_session();
  check_concurrency();
  curl_global_cleanup();
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("kernel C interface: all checks passed\n");
  return 0;
}
