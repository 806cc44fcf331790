// Catalog metadata exports. The catalog queries are not part of this build yet: every call checks
// its pointers and texts as the interface requires and then reports a clear "not implemented"
// error through the last error (status 1), never a fake result.

#include <initializer_list>

#include "c_abi/args.h"
#include "c_abi/boundary.h"
#include "c_abi/session_handle.h"
#include "c_abi/statement_handles.h"

namespace qk = quorvantel_sql_kernel;
using qk::kernel_error::Error;
using qk::kernel_error::Result;

namespace {

struct TextArg {
  const char* value;
  const char* name;
  bool required;
};

KernelStatusCode not_implemented(const char* function, kernel_session_t* session, kernel_result_stream_t** out,
                                 std::initializer_list<TextArg> texts) noexcept {
  return qk::c_abi::run_export([&]() -> Result<void> {
    if (session == nullptr) return Error::invalid_argument().context("metadata: session must not be null");
    if (out == nullptr) return Error::invalid_argument().context("metadata: out must not be null");
    for (const auto& text : texts) {
      if (text.required) {
        KERNEL_TRY(qk::c_abi::req_cstr_arg(text.value, text.name));
      } else {
        KERNEL_TRY(qk::c_abi::opt_cstr_arg(text.value, text.name));
      }
    }
    return Error::not_implemented().format("{}: catalog metadata queries are not implemented yet", function);
  });
}

}  // namespace

extern "C" {

KernelStatusCode kernel_metadata_list_catalogs(kernel_session_t* session, kernel_result_stream_t** out) {
  return not_implemented("kernel_metadata_list_catalogs", session, out, {});
}

KernelStatusCode kernel_metadata_list_schemas(kernel_session_t* session, const char* catalog,
                                              const char* schema_pattern, kernel_result_stream_t** out) {
  return not_implemented("kernel_metadata_list_schemas", session, out,
                         {{catalog, "catalog", false}, {schema_pattern, "schema_pattern", false}});
}

KernelStatusCode kernel_metadata_list_tables(kernel_session_t* session, const char* catalog,
                                             const char* schema_pattern, const char* table_pattern,
                                             const char* table_types, kernel_result_stream_t** out) {
  return not_implemented("kernel_metadata_list_tables", session, out,
                         {{catalog, "catalog", false},
                          {schema_pattern, "schema_pattern", false},
                          {table_pattern, "table_pattern", false},
                          {table_types, "table_types", false}});
}

KernelStatusCode kernel_metadata_list_columns(kernel_session_t* session, const char* catalog,
                                              const char* schema_pattern, const char* table_pattern,
                                              const char* column_pattern, kernel_result_stream_t** out) {
  return not_implemented("kernel_metadata_list_columns", session, out,
                         {{catalog, "catalog", false},
                          {schema_pattern, "schema_pattern", false},
                          {table_pattern, "table_pattern", false},
                          {column_pattern, "column_pattern", false}});
}

KernelStatusCode kernel_metadata_list_table_types(kernel_session_t* session, kernel_result_stream_t** out) {
  return not_implemented("kernel_metadata_list_table_types", session, out, {});
}

KernelStatusCode kernel_metadata_primary_keys(kernel_session_t* session, const char* catalog, const char* schema,
                                              const char* table, kernel_result_stream_t** out) {
  return not_implemented("kernel_metadata_primary_keys", session, out,
                         {{catalog, "catalog", false}, {schema, "schema", false}, {table, "table", true}});
}

KernelStatusCode kernel_metadata_foreign_keys(kernel_session_t* session, const char* parent_catalog,
                                              const char* parent_schema, const char* parent_table,
                                              const char* foreign_catalog, const char* foreign_schema,
                                              const char* foreign_table, kernel_result_stream_t** out) {
  return not_implemented("kernel_metadata_foreign_keys", session, out,
                         {{parent_catalog, "parent_catalog", false},
                          {parent_schema, "parent_schema", false},
                          {parent_table, "parent_table", false},
                          {foreign_catalog, "foreign_catalog", false},
                          {foreign_schema, "foreign_schema", false},
                          {foreign_table, "foreign_table", false}});
}

KernelStatusCode kernel_metadata_functions(kernel_session_t* session, const char* catalog, const char* schema_pattern,
                                           const char* function_pattern, kernel_result_stream_t** out) {
  return not_implemented("kernel_metadata_functions", session, out,
                         {{catalog, "catalog", false},
                          {schema_pattern, "schema_pattern", false},
                          {function_pattern, "function_pattern", false}});
}

KernelStatusCode kernel_metadata_procedures(kernel_session_t* session, const char* catalog,
                                            const char* schema_pattern, const char* procedure_pattern,
                                            kernel_result_stream_t** out) {
  return not_implemented("kernel_metadata_procedures", session, out,
                         {{catalog, "catalog", false},
                          {schema_pattern, "schema_pattern", false},
                          {procedure_pattern, "procedure_pattern", false}});
}

KernelStatusCode kernel_metadata_procedure_columns(kernel_session_t* session, const char* catalog,
                                                   const char* schema_pattern, const char* procedure_pattern,
                                                   const char* column_pattern, kernel_result_stream_t** out) {
  return not_implemented("kernel_metadata_procedure_columns", session, out,
                         {{catalog, "catalog", false},
                          {schema_pattern, "schema_pattern", false},
                          {procedure_pattern, "procedure_pattern", false},
                          {column_pattern, "column_pattern", false}});
}

}  // extern "C"
