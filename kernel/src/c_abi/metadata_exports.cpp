// Catalog metadata exports. Each converts its texts into catalog names and patterns, runs one
// operation of the session's catalog API as a waiting call, reports the call to telemetry and hands
// the result back as a new result stream in the operation's fixed catalog schema.
//
// Checks run in this order, the first failure ending the call: session, out, a session made before
// fork() in the parent process, runtime thread, worker pool, text arguments in C order, then the
// operation. Argument failures reach neither the service nor telemetry.

#include <functional>

#include "c_abi/boundary.h"
#include "c_abi/metadata_args.h"
#include "c_abi/session_handle.h"
#include "c_abi/statement_handles.h"
#include "metadata_v0/metadata.h"

namespace qk = quorvantel_sql_kernel;
using qk::c_abi::optional_identifier;
using qk::c_abi::optional_like_pattern;
using qk::kernel_error::Error;
using qk::kernel_error::Result;
using qk::metadata_v0::Metadata;
using qk::metadata_v0::Observer;
using qk::metadata_v0::StreamPtr;
using qk::telemetry::models::OperationType;

namespace {

// One converted call: the operation type telemetry reports and the operation with its arguments.
struct MetadataCall {
  OperationType operation_type;
  // Called later, inside the task, so it must own what it needs: the exports below store lambdas
  // that hold the converted values by copy and not the caller's C pointers.
  std::function<qk::metadata_v0::Task<StreamPtr>(const Metadata&, Observer)> run;
};

// A coroutine that takes its parameters by value, so its frame owns the session reference and the
// call for as long as the operation runs. The Metadata object lives in the same frame, which lets
// the operation refer to it across the wait.
qk::metadata_v0::Task<StreamPtr> metadata_task(qk::session::SharedSessionInner session, MetadataCall call) {
  Metadata metadata(std::move(session));
  // Created before the operation starts, and the same observer goes to the operation and to the
  // finishing step, so both report on one call.
  Observer observer = metadata.metadata_telemetry(call.operation_type);
  auto running = call.run(metadata, observer);
  // The outcome is kept whole and a failure does not return early here; finish_metadata_call has
  // to see failed calls as well as successful ones.
  Result<StreamPtr> outcome = co_await std::move(running);
  co_return Metadata::finish_metadata_call(observer, std::move(outcome));
}

// `convert` turns the C texts into the call; it runs on the calling thread after the runtime checks.
template <class Convert>
KernelStatusCode run_metadata_call(kernel_session_t* session, kernel_result_stream_t** out, Convert convert) noexcept {
  return qk::c_abi::run_export([&]() -> KernelStatusCode {
    // The two pointer checks come first because the later steps read through session and write
    // through out. Both store InvalidArgument and return 1.
    if (session == nullptr) return qk::c_abi::invalid_argument_status("metadata: session must not be null");
    if (out == nullptr) return qk::c_abi::invalid_argument_status("metadata: out must not be null");
    // Must come before the runtime is touched: in a forked child the threads that served this
    // session do not exist, so waiting on its work could hang.
    if (qk::c_abi::made_before_fork(*session)) return qk::c_abi::made_before_fork_status("session");
    // The call blocks until its task ends. On a runtime thread that wait could hold up the very
    // thread the task needs, so the call is refused there.
    if (qk::util::runtime::on_runtime_thread()) return qk::c_abi::set_last_error(qk::c_abi::runtime_thread_refusal());
    // Asked for here just to learn whether the runtime is available. A failure to provide it is
    // thus reported ahead of a bad argument, and the conversion below is not run.
    if (auto runtime = qk::util::runtime::Runtime::global(); !runtime) {
      return qk::c_abi::set_last_error(std::move(runtime).error());
    }
    // The converter stops at its first bad argument, so with two invalid texts the error names the
    // earlier one. No task exists yet at this point.
    Result<MetadataCall> call = convert();
    if (!call) return qk::c_abi::set_last_error(std::move(call).error());

    // The task gets the session's shared state and not the handle. The calling thread waits here,
    // so everything after this line runs back on that thread with the finished outcome.
    auto outcome = qk::c_abi::block_on_task<StreamPtr>(metadata_task(session->session.inner(), std::move(*call)));
    // The outcome holds either a stream or a TaskError. Once the error is ruled out, index 0 below
    // is the stream.
    if (auto* failure = std::get_if<qk::c_abi::TaskError>(&outcome)) {
      return qk::c_abi::task_failure_status(std::move(*failure));
    }
    std::shared_ptr<qk::result_stream::ResultStream> stream = std::move(std::get<0>(outcome));
    // Fetched before the handle is filled, because the next statements move the stream pointer
    // away and the schema could no longer be read through it.
    auto schema = stream->schema();
    auto handle = std::make_unique<kernel_result_stream_t>();
    // A unique_ptr holds the handle until it is complete, so a throw on the way frees it. The
    // release that follows gives ownership to the caller, and *out is written on this success path
    // alone.
    handle->form = qk::c_abi::OwnedStream{std::move(stream), std::move(schema)};
    *out = handle.release();
    return KERNEL_STATUS_SUCCESS;
  });
}

}  // namespace

extern "C" {

// Takes no text, so its converter cannot fail on an argument and just pairs the operation with its
// telemetry type.
KernelStatusCode kernel_metadata_list_catalogs(kernel_session_t* session, kernel_result_stream_t** out) {
  return run_metadata_call(session, out, []() -> Result<MetadataCall> {
    return MetadataCall{OperationType::LIST_CATALOGS,
                        [](const Metadata& metadata, Observer observer) { return metadata.list_catalogs(observer); }};
  });
}

// The catalog is one identifier while the schema is a pattern. NULL or blank text for either
// reaches the operation as absent and is not an error.
KernelStatusCode kernel_metadata_list_schemas(kernel_session_t* session, const char* catalog,
                                              const char* schema_pattern, kernel_result_stream_t** out) {
  return run_metadata_call(session, out, [&]() -> Result<MetadataCall> {
    KERNEL_TRY_ASSIGN(auto c, optional_identifier(catalog, "catalog"));
    KERNEL_TRY_ASSIGN(auto s, optional_like_pattern(schema_pattern, "schema_pattern"));
    // The outer lambda may capture by reference because it runs during this call; this inner one
    // copies c and s because it runs inside the task, after those locals are gone.
    return MetadataCall{OperationType::LIST_SCHEMAS, [=](const Metadata& metadata, Observer observer) {
                          return metadata.list_schemas(c, s, observer);
                        }};
  });
}

// Combines three patterns with a comma-separated type list. For example, table_types "TABLE,VIEW"
// becomes a list of two, while "" or "," leaves the list absent.
KernelStatusCode kernel_metadata_list_tables(kernel_session_t* session, const char* catalog,
                                             const char* schema_pattern, const char* table_pattern,
                                             const char* table_types, kernel_result_stream_t** out) {
  return run_metadata_call(session, out, [&]() -> Result<MetadataCall> {
    // The catalog of a table listing is a pattern, unlike every other catalog argument.
    KERNEL_TRY_ASSIGN(auto c, optional_like_pattern(catalog, "catalog"));
    KERNEL_TRY_ASSIGN(auto s, optional_like_pattern(schema_pattern, "schema_pattern"));
    KERNEL_TRY_ASSIGN(auto t, optional_like_pattern(table_pattern, "table_pattern"));
    KERNEL_TRY_ASSIGN(auto types, qk::c_abi::split_table_types(table_types, "table_types"));
    return MetadataCall{OperationType::LIST_TABLES, [=](const Metadata& metadata, Observer observer) {
                          return metadata.list_tables(c, s, t, types, observer);
                        }};
  });
}

// Here the catalog is an exact identifier again, so text accepted as a catalog pattern by the
// table listing goes through the identifier checks instead. The other three arguments are
// patterns.
KernelStatusCode kernel_metadata_list_columns(kernel_session_t* session, const char* catalog,
                                              const char* schema_pattern, const char* table_pattern,
                                              const char* column_pattern, kernel_result_stream_t** out) {
  return run_metadata_call(session, out, [&]() -> Result<MetadataCall> {
    KERNEL_TRY_ASSIGN(auto c, optional_identifier(catalog, "catalog"));
    KERNEL_TRY_ASSIGN(auto s, optional_like_pattern(schema_pattern, "schema_pattern"));
    KERNEL_TRY_ASSIGN(auto t, optional_like_pattern(table_pattern, "table_pattern"));
    KERNEL_TRY_ASSIGN(auto col, optional_like_pattern(column_pattern, "column_pattern"));
    return MetadataCall{OperationType::LIST_COLUMNS, [=](const Metadata& metadata, Observer observer) {
                          return metadata.list_columns(c, s, t, col, observer);
                        }};
  });
}

KernelStatusCode kernel_metadata_list_table_types(kernel_session_t* session, kernel_result_stream_t** out) {
  return run_metadata_call(session, out, []() -> Result<MetadataCall> {
    return MetadataCall{OperationType::LIST_TABLE_TYPES, [](const Metadata& metadata, Observer observer) {
                          return metadata.list_table_types(observer);
                        }};
  });
}

// Exact names throughout, no patterns. The table is the one required argument: a blank catalog or
// schema counts as absent, but a blank table fails the identifier checks.
KernelStatusCode kernel_metadata_primary_keys(kernel_session_t* session, const char* catalog, const char* schema,
                                              const char* table, kernel_result_stream_t** out) {
  return run_metadata_call(session, out, [&]() -> Result<MetadataCall> {
    KERNEL_TRY_ASSIGN(auto c, optional_identifier(catalog, "catalog"));
    KERNEL_TRY_ASSIGN(auto s, optional_identifier(schema, "schema"));
    // Converted last, so a bad catalog or schema is reported before a missing table.
    KERNEL_TRY_ASSIGN(auto t, qk::c_abi::required_identifier(table, "table"));
    return MetadataCall{OperationType::LIST_PRIMARY_KEYS, [=](const Metadata& metadata, Observer observer) {
                          return metadata.primary_keys(c, s, t, observer);
                        }};
  });
}

// Both sides are optional in this layer, the two tables included. A call that names neither table
// passes the conversion, and what happens then is up to the operation.
KernelStatusCode kernel_metadata_foreign_keys(kernel_session_t* session, const char* parent_catalog,
                                              const char* parent_schema, const char* parent_table,
                                              const char* foreign_catalog, const char* foreign_schema,
                                              const char* foreign_table, kernel_result_stream_t** out) {
  return run_metadata_call(session, out, [&]() -> Result<MetadataCall> {
    KERNEL_TRY_ASSIGN(auto pc, optional_identifier(parent_catalog, "parent_catalog"));
    KERNEL_TRY_ASSIGN(auto ps, optional_identifier(parent_schema, "parent_schema"));
    KERNEL_TRY_ASSIGN(auto pt, optional_identifier(parent_table, "parent_table"));
    KERNEL_TRY_ASSIGN(auto fc, optional_identifier(foreign_catalog, "foreign_catalog"));
    KERNEL_TRY_ASSIGN(auto fs, optional_identifier(foreign_schema, "foreign_schema"));
    KERNEL_TRY_ASSIGN(auto ft, optional_identifier(foreign_table, "foreign_table"));
    // The six values must keep the order of the C arguments, parent side before foreign side. They
    // share one type, so a swap would compile and silently reverse the relation.
    return MetadataCall{OperationType::LIST_CROSS_REFERENCES, [=](const Metadata& metadata, Observer observer) {
                          return metadata.foreign_keys(pc, ps, pt, fc, fs, ft, observer);
                        }};
  });
}

// Same argument rules as the schema listing, with a second pattern for the function name.
KernelStatusCode kernel_metadata_functions(kernel_session_t* session, const char* catalog, const char* schema_pattern,
                                           const char* function_pattern, kernel_result_stream_t** out) {
  return run_metadata_call(session, out, [&]() -> Result<MetadataCall> {
    KERNEL_TRY_ASSIGN(auto c, optional_identifier(catalog, "catalog"));
    KERNEL_TRY_ASSIGN(auto s, optional_like_pattern(schema_pattern, "schema_pattern"));
    KERNEL_TRY_ASSIGN(auto f, optional_like_pattern(function_pattern, "function_pattern"));
    return MetadataCall{OperationType::LIST_FUNCTIONS, [=](const Metadata& metadata, Observer observer) {
                          return metadata.list_functions(c, s, f, observer);
                        }};
  });
}

// Converts its arguments just as the function listing does; the difference lies in the operation
// run and in the type reported.
KernelStatusCode kernel_metadata_procedures(kernel_session_t* session, const char* catalog,
                                            const char* schema_pattern, const char* procedure_pattern,
                                            kernel_result_stream_t** out) {
  return run_metadata_call(session, out, [&]() -> Result<MetadataCall> {
    KERNEL_TRY_ASSIGN(auto c, optional_identifier(catalog, "catalog"));
    KERNEL_TRY_ASSIGN(auto s, optional_like_pattern(schema_pattern, "schema_pattern"));
    KERNEL_TRY_ASSIGN(auto p, optional_like_pattern(procedure_pattern, "procedure_pattern"));
    // Telemetry gets the unspecified type for this call and for the procedure columns below, so
    // the type alone does not tell the two apart.
    return MetadataCall{OperationType::TYPE_UNSPECIFIED, [=](const Metadata& metadata, Observer observer) {
                          return metadata.procedures(c, s, p, observer);
                        }};
  });
}

// The procedure listing's arguments plus a column pattern, which is converted last and passed on
// as absent when NULL or blank.
KernelStatusCode kernel_metadata_procedure_columns(kernel_session_t* session, const char* catalog,
                                                   const char* schema_pattern, const char* procedure_pattern,
                                                   const char* column_pattern, kernel_result_stream_t** out) {
  return run_metadata_call(session, out, [&]() -> Result<MetadataCall> {
    KERNEL_TRY_ASSIGN(auto c, optional_identifier(catalog, "catalog"));
    KERNEL_TRY_ASSIGN(auto s, optional_like_pattern(schema_pattern, "schema_pattern"));
    KERNEL_TRY_ASSIGN(auto p, optional_like_pattern(procedure_pattern, "procedure_pattern"));
    KERNEL_TRY_ASSIGN(auto col, optional_like_pattern(column_pattern, "column_pattern"));
    return MetadataCall{OperationType::TYPE_UNSPECIFIED, [=](const Metadata& metadata, Observer observer) {
                          return metadata.procedure_columns(c, s, p, col, observer);
                        }};
  });
}

}  // extern "C"
