/*
 * The Quorvantel SQL kernel's C interface.
 *
 * Conventions shared by every function:
 * - Each function (except kernel_get_last_error and kernel_session_config_free) first clears the
 *   calling thread's last error; a failure returns a non-zero KernelStatusCode and leaves its details
 *   for kernel_get_last_error on the same thread, valid until that thread's next kernel call.
 * - Text arguments are NUL-terminated UTF-8; optional ones may be NULL. Certificate and key material
 *   is a pointer plus a byte length and is copied.
 * - Handles are opaque and released only by their matching function. A configuration handle given to
 *   kernel_session_open belongs to that call on every path.
 * - Functions that wait on the network block the calling thread; they refuse (status 10) to run on
 *   one of the kernel's own worker threads.
 * - Result data leaves the kernel only through the Arrow C Data Interface structures.
 * - Nothing is ever thrown across this interface.
 */
#ifndef QUORVANTEL_SQL_KERNEL_KERNEL_H
#define QUORVANTEL_SQL_KERNEL_KERNEL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__has_include)
#if __has_include("columnar/c/abi.h")
#include "columnar/c/abi.h"
#endif
#endif

/* The Arrow C Data Interface structures, as the Arrow project defines them (guarded so that any
 * other definition of the same ABI may come first). */
#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  int64_t flags;
  int64_t n_children;
  struct ArrowSchema** children;
  struct ArrowSchema* dictionary;
  void (*release)(struct ArrowSchema*);
  void* private_data;
};

struct ArrowArray {
  int64_t length;
  int64_t null_count;
  int64_t offset;
  int64_t n_buffers;
  int64_t n_children;
  const void** buffers;
  struct ArrowArray** children;
  struct ArrowArray* dictionary;
  void (*release)(struct ArrowArray*);
  void* private_data;
};

#endif /* ARROW_C_DATA_INTERFACE */

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

struct ArrowArrayStream {
  int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
  int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
  const char* (*get_last_error)(struct ArrowArrayStream*);
  void (*release)(struct ArrowArrayStream*);
  void* private_data;
};

#endif /* ARROW_C_STREAM_INTERFACE */

/* The library is built with hidden visibility; the kernel's interface is exported explicitly. */
#if defined(__GNUC__)
#define KERNEL_API __attribute__((visibility("default")))
#else
#define KERNEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status codes and the last error ---- */

/* 0 is success; a failure is the kernel error kind plus one. */
typedef enum KernelStatusCode {
  KERNEL_STATUS_SUCCESS = 0,
  KERNEL_STATUS_INVALID_ARGUMENT = 1,
  KERNEL_STATUS_UNAUTHENTICATED = 2,
  KERNEL_STATUS_PERMISSION_DENIED = 3,
  KERNEL_STATUS_NOT_FOUND = 4,
  KERNEL_STATUS_RESOURCE_EXHAUSTED = 5,
  KERNEL_STATUS_UNAVAILABLE = 6,
  KERNEL_STATUS_TIMEOUT = 7,
  KERNEL_STATUS_CANCELLED = 8,
  KERNEL_STATUS_DATA_LOSS = 9,
  KERNEL_STATUS_INTERNAL = 10,
  KERNEL_STATUS_INVALID_STATEMENT_HANDLE = 11,
  KERNEL_STATUS_NETWORK_ERROR = 12,
  KERNEL_STATUS_SQL_ERROR = 13
} KernelStatusCode;

/* Written as a uint32_t by kernel_executed_async_statement_status. */
typedef enum KernelStatementStatusKind {
  KERNEL_STATEMENT_STATUS_PENDING = 0,
  KERNEL_STATEMENT_STATUS_RUNNING = 1,
  KERNEL_STATEMENT_STATUS_SUCCEEDED = 2,
  KERNEL_STATEMENT_STATUS_FAILED = 3,
  KERNEL_STATEMENT_STATUS_CANCELED = 4,
  KERNEL_STATEMENT_STATUS_CLOSED = 5
} KernelStatementStatusKind;

/* The calling thread's last error. The texts point into kernel-owned storage that stays valid until
 * the same thread makes another kernel call (other than kernel_get_last_error and
 * kernel_session_config_free). */
typedef struct kernel_last_error_t {
  int32_t code;           /* the failed call's status, 1 to 13 */
  const char* message;    /* never NULL when an error is reported; ends "error_code=<code>" when the
                             service gave an error code */
  const char* sql_state;  /* or NULL */
  int32_t vendor_code;    /* 0 when none */
  uint16_t http_status;   /* 0 when none */
  uint8_t retryable;      /* 1 when the error is marked retryable */
  const char* query_id;   /* server statement id, or NULL */
} kernel_last_error_t;

/* Fills *out and returns true when the calling thread has a pending error; otherwise returns false
 * and leaves *out untouched. Does not clear the error. */
KERNEL_API bool kernel_get_last_error(kernel_last_error_t* out);

/* ---- opaque handles ---- */

typedef struct kernel_session_config_t kernel_session_config_t;
typedef struct kernel_session_t kernel_session_t;
typedef struct kernel_statement_t kernel_statement_t;
typedef struct kernel_executed_statement_t kernel_executed_statement_t;
typedef struct kernel_executed_async_statement_t kernel_executed_async_statement_t;
typedef struct kernel_statement_canceller_t kernel_statement_canceller_t;
typedef struct kernel_executed_async_statement_canceller_t kernel_executed_async_statement_canceller_t;
typedef struct kernel_result_stream_t kernel_result_stream_t;
typedef struct kernel_result_stream_canceller_t kernel_result_stream_canceller_t;

/* ---- logging ---- */

/* level ("trace" ... "error"), target, message: valid only during the call. May be called from any
 * thread, concurrently. */
typedef void (*kernel_log_callback_t)(const char* level, const char* target, const char* message, void* user_data);

/* level: NULL (environment or default "warn"), "off", or a level word; log_file_path: NULL for
 * standard error, a file, or a directory (then "quorvantel-sql-kernel.log" inside it). The first
 * initialisation in the process wins; later calls report the decision in force. */
KERNEL_API KernelStatusCode kernel_init_logging(const char* level, const char* log_file_path);
KERNEL_API KernelStatusCode kernel_init_logging_callback(const char* level, kernel_log_callback_t callback, void* user_data);

/* ---- session configuration ---- */

/* The record taken by kernel_session_config_set_telemetry_config_v2 (48 bytes). */
typedef struct kernel_telemetry_config_t {
  uint8_t enabled_set; /* non-zero: apply `enabled` */
  uint8_t enabled;
  uint64_t batch_size;
  uint64_t flush_interval_ms;
  uint32_t max_retries;
  uint64_t retry_delay_ms;
  uint64_t close_flush_timeout_ms;
} kernel_telemetry_config_t;

KERNEL_API KernelStatusCode kernel_session_config_new(kernel_session_config_t** out);
KERNEL_API void kernel_session_config_free(kernel_session_config_t* config);

KERNEL_API KernelStatusCode kernel_session_config_set_warehouse(kernel_session_config_t* config, const char* host,
                                                     const char* warehouse_id);
KERNEL_API KernelStatusCode kernel_session_config_set_http_path(kernel_session_config_t* config, const char* host,
                                                     const char* http_path);

KERNEL_API KernelStatusCode kernel_session_config_set_auth_pat(kernel_session_config_t* config, const char* token);
KERNEL_API KernelStatusCode kernel_session_config_set_auth_m2m(kernel_session_config_t* config, const char* client_id,
                                                    const char* client_secret);
KERNEL_API KernelStatusCode kernel_session_config_set_auth_m2m_jwt(kernel_session_config_t* config, const char* client_id,
                                                        const char* jwt_key_file, const char* jwt_kid,
                                                        const char* jwt_passphrase, const char* jwt_algorithm,
                                                        const char* scopes, const char* token_url);
KERNEL_API KernelStatusCode kernel_session_config_set_auth_u2m(kernel_session_config_t* config, const char* client_id,
                                                    uint16_t redirect_port, const char* scopes);
KERNEL_API KernelStatusCode kernel_session_config_set_auth_azure_sp(kernel_session_config_t* config,
                                                         const char* azure_client_id,
                                                         const char* azure_client_secret,
                                                         const char* azure_tenant_id,
                                                         const char* azure_workspace_resource_id);
KERNEL_API KernelStatusCode kernel_session_config_set_identity_federation_client_id(kernel_session_config_t* config,
                                                                         const char* client_id);
KERNEL_API KernelStatusCode kernel_session_config_set_oauth_scopes(kernel_session_config_t* config, const char* scopes);
KERNEL_API KernelStatusCode kernel_session_config_set_oauth_token_endpoint(kernel_session_config_t* config,
                                                                const char* token_endpoint);
KERNEL_API KernelStatusCode kernel_session_config_set_u2m_token_cache_config(kernel_session_config_t* config, bool enabled,
                                                                  const char* passphrase);

KERNEL_API KernelStatusCode kernel_session_config_set_client_conf(kernel_session_config_t* config, const char* key,
                                                       const char* value);
KERNEL_API KernelStatusCode kernel_session_config_set_session_conf(kernel_session_config_t* config, const char* key,
                                                        const char* value);
KERNEL_API KernelStatusCode kernel_session_config_set_custom_header(kernel_session_config_t* config, const char* name,
                                                         const char* value);
KERNEL_API KernelStatusCode kernel_session_config_set_driver_system_configuration(
    kernel_session_config_t* config, const char* driver_name, const char* driver_version, const char* runtime_name,
    const char* runtime_version, const char* runtime_vendor, const char* os_name, const char* os_version,
    const char* os_arch, const char* client_app_name, const char* locale_name, const char* char_set_encoding,
    const char* process_name);
KERNEL_API KernelStatusCode kernel_session_config_set_proxy(kernel_session_config_t* config, const char* url,
                                                 const char* username, const char* password,
                                                 const char* bypass_hosts);
KERNEL_API KernelStatusCode kernel_session_config_set_tls_trusted_certs(kernel_session_config_t* config, const uint8_t* pem,
                                                             size_t len);
KERNEL_API KernelStatusCode kernel_session_config_set_tls_client_certificate(kernel_session_config_t* config,
                                                                  const uint8_t* cert_pem, size_t cert_len,
                                                                  const uint8_t* key_pem, size_t key_len);
KERNEL_API KernelStatusCode kernel_session_config_set_tls_allow_self_signed(kernel_session_config_t* config, bool value);
KERNEL_API KernelStatusCode kernel_session_config_set_tls_skip_hostname_verification(kernel_session_config_t* config,
                                                                          bool value);
KERNEL_API KernelStatusCode kernel_session_config_set_request_timeout(kernel_session_config_t* config, uint64_t timeout_ms);
/* Bounds the whole kernel_session_open, retries, waits and token requests included; when it runs out
 * the open fails with KERNEL_STATUS_TIMEOUT. timeout_ms 0: no bound. */
KERNEL_API KernelStatusCode kernel_session_config_set_open_timeout(kernel_session_config_t* config, uint64_t timeout_ms);
KERNEL_API KernelStatusCode kernel_session_config_set_retry_config(kernel_session_config_t* config, uint64_t min_wait_ms,
                                                        uint64_t max_wait_ms, uint32_t max_retries,
                                                        uint64_t overall_timeout_ms);
KERNEL_API KernelStatusCode kernel_session_config_set_max_connections(kernel_session_config_t* config, uint64_t n);
KERNEL_API KernelStatusCode kernel_session_config_set_sea_response_compression_enabled(kernel_session_config_t* config,
                                                                           bool value);
KERNEL_API KernelStatusCode kernel_session_config_set_ignore_transactions(kernel_session_config_t* config, bool value);
KERNEL_API KernelStatusCode kernel_session_config_set_enable_geospatial_support(kernel_session_config_t* config, bool value);
KERNEL_API KernelStatusCode kernel_session_config_set_telemetry_config(kernel_session_config_t* config, bool enabled,
                                                            uint64_t batch_size, uint64_t flush_interval_ms,
                                                            uint32_t max_retries, uint64_t retry_delay_ms,
                                                            uint64_t close_flush_timeout_ms);
KERNEL_API KernelStatusCode kernel_session_config_set_telemetry_config_v2(kernel_session_config_t* config,
                                                               const kernel_telemetry_config_t* telemetry);
KERNEL_API KernelStatusCode kernel_session_config_set_telemetry_circuit_breaker_config(kernel_session_config_t* config,
                                                                            bool enabled, uint32_t threshold,
                                                                            uint64_t timeout_ms);

/* ---- sessions ---- */

/* Takes over `config` on every path. */
KERNEL_API KernelStatusCode kernel_session_open(kernel_session_config_t* config, kernel_session_t** out);
KERNEL_API KernelStatusCode kernel_session_close(kernel_session_t* session);
KERNEL_API KernelStatusCode kernel_session_commit(kernel_session_t* session);
KERNEL_API KernelStatusCode kernel_session_rollback(kernel_session_t* session);
KERNEL_API KernelStatusCode kernel_session_set_autocommit(kernel_session_t* session, bool enabled);
KERNEL_API KernelStatusCode kernel_session_get_autocommit(kernel_session_t* session, bool* out);
KERNEL_API KernelStatusCode kernel_session_is_open(kernel_session_t* session, bool* out);
/* timeout_secs 0: no time-out. */
KERNEL_API KernelStatusCode kernel_session_test(kernel_session_t* session, uint64_t timeout_secs);
KERNEL_API KernelStatusCode kernel_session_new_statement(kernel_session_t* session, kernel_statement_t** out);

/* ---- statements ---- */

KERNEL_API KernelStatusCode kernel_statement_set_sql(kernel_statement_t* stmt, const char* sql);
KERNEL_API KernelStatusCode kernel_statement_set_query_tags(kernel_statement_t* stmt, const char* query_tags);
/* Positional parameters; ordinals are 1-based, at most 65536. */
KERNEL_API KernelStatusCode kernel_statement_bind_null(kernel_statement_t* stmt, uint64_t ordinal);
KERNEL_API KernelStatusCode kernel_statement_bind_bool(kernel_statement_t* stmt, uint64_t ordinal, bool value);
KERNEL_API KernelStatusCode kernel_statement_bind_int64(kernel_statement_t* stmt, uint64_t ordinal, int64_t value);
KERNEL_API KernelStatusCode kernel_statement_bind_double(kernel_statement_t* stmt, uint64_t ordinal, double value);
KERNEL_API KernelStatusCode kernel_statement_bind_string(kernel_statement_t* stmt, uint64_t ordinal, const char* value);
/* A raw parameter with the service's type text; a NULL value is SQL NULL. */
KERNEL_API KernelStatusCode kernel_statement_bind_parameter(kernel_statement_t* stmt, const char* name, const char* sql_type,
                                                 const char* value);
KERNEL_API KernelStatusCode kernel_statement_execute(kernel_statement_t* stmt, kernel_executed_statement_t** out);
/* timeout_ms 0: no client time-out. */
KERNEL_API KernelStatusCode kernel_statement_execute_with_timeout_ms(kernel_statement_t* stmt, uint64_t timeout_ms,
                                                          kernel_executed_statement_t** out);
KERNEL_API KernelStatusCode kernel_statement_submit(kernel_statement_t* stmt, kernel_executed_async_statement_t** out);
KERNEL_API KernelStatusCode kernel_statement_submit_with_timeout_ms(kernel_statement_t* stmt, uint64_t timeout_ms,
                                                         kernel_executed_async_statement_t** out);
KERNEL_API KernelStatusCode kernel_statement_canceller_new(kernel_statement_t* stmt, kernel_statement_canceller_t** out);
/* out_sent (may be NULL): whether a cancel request was sent. A cancel of an execution whose server
 * statement id is not known yet reports false and is sent as soon as the id arrives; the execution
 * then ends as cancelled. */
KERNEL_API KernelStatusCode kernel_statement_canceller_cancel(kernel_statement_canceller_t* canceller, bool* out_sent);
KERNEL_API KernelStatusCode kernel_statement_canceller_free(kernel_statement_canceller_t* canceller);
KERNEL_API KernelStatusCode kernel_statement_close(kernel_statement_t* stmt);

/* ---- executed and submitted statements ---- */

KERNEL_API KernelStatusCode kernel_executed_statement_get_result_stream(kernel_executed_statement_t* exec,
                                                             kernel_result_stream_t** out);
/* -1 when there is no count or on failure (only a failure sets the last error). */
KERNEL_API int64_t kernel_executed_statement_num_modified_rows(kernel_executed_statement_t* exec);
/* Owned by the handle; NULL on failure. */
KERNEL_API const char* kernel_executed_statement_query_id(kernel_executed_statement_t* exec);
/* The two closes never wait for the service, and so work on any thread: the server statement's
 * DELETE goes out in the background, once its cancels and its result's transfers still under way
 * have ended or been given up on, and kernel_session_close waits for it, within its own bound,
 * before deleting the session. A statement already closed (also by the clean-up of an expired client
 * time-out) is sent nothing more. */
KERNEL_API KernelStatusCode kernel_executed_statement_close(kernel_executed_statement_t* exec);

/* *out receives a KernelStatementStatusKind. */
KERNEL_API KernelStatusCode kernel_executed_async_statement_status(kernel_executed_async_statement_t* exec, uint32_t* out);
KERNEL_API KernelStatusCode kernel_executed_async_statement_get_result_stream(kernel_executed_async_statement_t* exec,
                                                                   kernel_result_stream_t** out);
KERNEL_API int64_t kernel_executed_async_statement_num_modified_rows(kernel_executed_async_statement_t* exec);
KERNEL_API const char* kernel_executed_async_statement_query_id(kernel_executed_async_statement_t* exec);
KERNEL_API KernelStatusCode kernel_executed_async_statement_canceller_new(kernel_executed_async_statement_t* exec,
                                                               kernel_executed_async_statement_canceller_t** out);
KERNEL_API KernelStatusCode kernel_executed_async_statement_canceller_cancel(
    kernel_executed_async_statement_canceller_t* canceller);
KERNEL_API KernelStatusCode kernel_executed_async_statement_canceller_free(
    kernel_executed_async_statement_canceller_t* canceller);
/* Never waits, as kernel_executed_statement_close: see there. */
KERNEL_API KernelStatusCode kernel_executed_async_statement_close(kernel_executed_async_statement_t* exec);

/* ---- result streams ---- */

/* Each batch is one struct array (children = columns) with its schema; end of stream is reported as
 * all-zero structures with status 0. The caller releases what it receives. */
KERNEL_API KernelStatusCode kernel_result_stream_get_schema(kernel_result_stream_t* stream, struct ArrowSchema* out);
KERNEL_API KernelStatusCode kernel_result_stream_next_batch(kernel_result_stream_t* stream, struct ArrowArray* out_array,
                                                 struct ArrowSchema* out_schema);
/* Never waits: *out_ready false means nothing is ready yet. */
KERNEL_API KernelStatusCode kernel_result_stream_try_next_batch(kernel_result_stream_t* stream, bool* out_ready,
                                                     struct ArrowArray* out_array, struct ArrowSchema* out_schema);
KERNEL_API KernelStatusCode kernel_result_stream_canceller_new(kernel_result_stream_t* stream,
                                                    kernel_result_stream_canceller_t** out);
KERNEL_API KernelStatusCode kernel_result_stream_canceller_cancel(kernel_result_stream_canceller_t* canceller);
KERNEL_API KernelStatusCode kernel_result_stream_canceller_free(kernel_result_stream_canceller_t* canceller);
KERNEL_API KernelStatusCode kernel_result_stream_close(kernel_result_stream_t* stream);

/* ---- catalog metadata (each waits and yields a result stream) ----
 * Each answers in one fixed catalog schema (TABLE_CAT, TABLE_SCHEM, ...). Texts are optional unless
 * named: NULL, empty and blank all mean "not given". A catalog, schema or table argument is an exact
 * name (at most 255 bytes, no backtick); a *_pattern argument, and the catalog of list_tables, is an
 * ODBC LIKE pattern ("%", "_", backslash escapes; at most 255 bytes). table_types is a comma-separated
 * list of exact type names. The table of primary_keys is required. A listing restricted to a
 * catalog, schema or table that does not exist answers no rows. */

KERNEL_API KernelStatusCode kernel_metadata_list_catalogs(kernel_session_t* session, kernel_result_stream_t** out);
KERNEL_API KernelStatusCode kernel_metadata_list_schemas(kernel_session_t* session, const char* catalog,
                                              const char* schema_pattern, kernel_result_stream_t** out);
KERNEL_API KernelStatusCode kernel_metadata_list_tables(kernel_session_t* session, const char* catalog,
                                             const char* schema_pattern, const char* table_pattern,
                                             const char* table_types, kernel_result_stream_t** out);
KERNEL_API KernelStatusCode kernel_metadata_list_columns(kernel_session_t* session, const char* catalog,
                                              const char* schema_pattern, const char* table_pattern,
                                              const char* column_pattern, kernel_result_stream_t** out);
KERNEL_API KernelStatusCode kernel_metadata_list_table_types(kernel_session_t* session, kernel_result_stream_t** out);
KERNEL_API KernelStatusCode kernel_metadata_primary_keys(kernel_session_t* session, const char* catalog, const char* schema,
                                              const char* table, kernel_result_stream_t** out);
KERNEL_API KernelStatusCode kernel_metadata_foreign_keys(kernel_session_t* session, const char* parent_catalog,
                                              const char* parent_schema, const char* parent_table,
                                              const char* foreign_catalog, const char* foreign_schema,
                                              const char* foreign_table, kernel_result_stream_t** out);
KERNEL_API KernelStatusCode kernel_metadata_functions(kernel_session_t* session, const char* catalog,
                                           const char* schema_pattern, const char* function_pattern,
                                           kernel_result_stream_t** out);
KERNEL_API KernelStatusCode kernel_metadata_procedures(kernel_session_t* session, const char* catalog,
                                            const char* schema_pattern, const char* procedure_pattern,
                                            kernel_result_stream_t** out);
KERNEL_API KernelStatusCode kernel_metadata_procedure_columns(kernel_session_t* session, const char* catalog,
                                                   const char* schema_pattern, const char* procedure_pattern,
                                                   const char* column_pattern, kernel_result_stream_t** out);

#ifdef __cplusplus
}
#endif

#endif /* QUORVANTEL_SQL_KERNEL_KERNEL_H */
