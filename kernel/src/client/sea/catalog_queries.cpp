// The catalog queries: one SQL text from the catalog SQL builder, run to its end as a metadata
// statement through the synchronous path. Names and patterns reach the text only through the
// builder's quoting forms.
#include "client/sea/sea_rest_transport.h"
#include "logging/log.h"
#include "client/sea/sql_command_builder.h"

namespace quorvantel_sql_kernel::client::sea {

using metadata::sql::SqlCommandBuilder;

namespace {

// The result borrows from text, which must outlive it. An absent value stays nullopt, while an
// empty string becomes a present, empty view, so the builder can tell the two apart.
std::optional<std::string_view> view(const transport::Transport::Text& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace

// The common path of the list methods here: they differ in the SQL they build, the operation name
// they log and the metadata operation they pass. The operation is a view held by the coroutine, so
// callers must pass text that outlives the call, as the string literals below do.
Task<ExecuteResult> SeaRestTransport::run_catalog_query(std::string_view operation, std::string session_id,
                                                        std::string sql, MetadataOperationType metadata_operation) {
  // Has to stay ahead of the call below, which moves sql away.
  KERNEL_LOG_DEBUG(kernel_error::format_text("{}: {}", operation, sql));
  // ExecuteMetadataQuery is not among the non-idempotent request types, unlike ExecuteStatement,
  // so the looser retry rules fit these read-only lookups.
  auto running = execute_and_read(ExecutionTimeout::transport_default(), std::move(session_id), std::move(sql),
                                  ExecuteOptions{}, metadata_operation, http::RequestType::ExecuteMetadataQuery);
  // The task is a named local, so it lives in this coroutine's frame for as long as the call is
  // suspended.
  co_return co_await std::move(running);
}

Task<ExecuteResult> SeaRestTransport::list_catalogs(std::string session_id) {
  // There is nothing to filter by, so the SQL comes from a static builder call with no arguments.
  auto running = run_catalog_query("list_catalogs", std::move(session_id), SqlCommandBuilder::show_catalogs(),
                                   MetadataOperationType::GetCatalogs);
  co_return co_await std::move(running);
}

// The builder's pattern setters convert each pattern to the SHOW form themselves: the patterns go in
// as the caller gave them, so they are converted exactly once.
Task<ExecuteResult> SeaRestTransport::list_schemas(std::string session_id, Text catalog, Text schema_pattern) {
  // The views point into this coroutine's own parameters, and show_schemas() returns an owned
  // string within the same expression. Nothing borrowed is left once the statement ends, so moving
  // sql onwards is fine.
  std::string sql = SqlCommandBuilder().with_catalog(view(catalog)).with_schema_pattern(view(schema_pattern)).show_schemas();
  auto running = run_catalog_query("list_schemas", std::move(session_id), std::move(sql),
                                   MetadataOperationType::GetSchemas);
  co_return co_await std::move(running);
}

// The unnamed last argument does not reach the SQL: the statement is the same whatever list is
// passed, and the result is not narrowed by it here.
Task<ExecuteResult> SeaRestTransport::list_tables(std::string session_id, Text catalog, Text schema_pattern,
                                                  Text table_pattern, std::optional<std::vector<std::string>>) {
  std::string sql = SqlCommandBuilder()
                        .with_catalog(view(catalog))
                        .with_schema_pattern(view(schema_pattern))
                        .with_table_pattern(view(table_pattern))
                        .show_tables();
  auto running = run_catalog_query("list_tables", std::move(session_id), std::move(sql),
                                   MetadataOperationType::GetTables);
  co_return co_await std::move(running);
}

Task<ExecuteResult> SeaRestTransport::list_columns(std::string session_id, Text catalog, Text schema_pattern,
                                                   Text table_pattern, Text column_pattern) {
  // Unlike the schema and table queries, the catalog is an argument of show_columns itself and is
  // not set on the builder; the three patterns are set as before.
  std::string sql = SqlCommandBuilder()
                        .with_schema_pattern(view(schema_pattern))
                        .with_table_pattern(view(table_pattern))
                        .with_column_pattern(view(column_pattern))
                        .show_columns(view(catalog));
  auto running = run_catalog_query("list_columns", std::move(session_id), std::move(sql),
                                   MetadataOperationType::GetColumns);
  co_return co_await std::move(running);
}

Task<ExecuteResult> SeaRestTransport::list_functions(std::string session_id, Text catalog, Text schema_pattern,
                                                     Text function_pattern) {
  // These arguments share one type, so swapping two of them would still compile; keep the order
  // catalog, schema, function.
  std::string sql = SqlCommandBuilder::show_functions(view(catalog), view(schema_pattern), view(function_pattern));
  auto running = run_catalog_query("list_functions", std::move(session_id), std::move(sql),
                                   MetadataOperationType::GetFunctions);
  co_return co_await std::move(running);
}

Task<ExecuteResult> SeaRestTransport::list_procedures(std::string session_id, Text catalog, Text schema_pattern,
                                                      Text procedure_pattern) {
  // The order catalog, schema, procedure matters for the same reason, and any of the three may be
  // absent.
  std::string sql = SqlCommandBuilder::procedures_query(view(catalog), view(schema_pattern), view(procedure_pattern));
  auto running = run_catalog_query("list_procedures", std::move(session_id), std::move(sql),
                                   MetadataOperationType::GetProcedures);
  co_return co_await std::move(running);
}

Task<ExecuteResult> SeaRestTransport::list_procedure_columns(std::string session_id, Text catalog,
                                                             Text schema_pattern, Text procedure_pattern,
                                                             Text column_pattern) {
  // The column pattern comes last, after the three arguments that procedures_query takes as well.
  std::string sql = SqlCommandBuilder::procedure_columns_query(view(catalog), view(schema_pattern),
                                                               view(procedure_pattern), view(column_pattern));
  auto running = run_catalog_query("list_procedure_columns", std::move(session_id), std::move(sql),
                                   MetadataOperationType::GetProcedureColumns);
  co_return co_await std::move(running);
}

// The three names are plain strings, not optional text: the caller must name one table in full,
// and no view() conversion is needed.
Task<ExecuteResult> SeaRestTransport::list_primary_keys(std::string session_id, std::string catalog,
                                                        std::string schema, std::string table) {
  std::string sql = SqlCommandBuilder::show_keys(catalog, schema, table);
  auto running = run_catalog_query("list_primary_keys", std::move(session_id), std::move(sql),
                                   MetadataOperationType::GetPrimaryKeys);
  co_return co_await std::move(running);
}

// Only the foreign table shapes the SQL. The three unnamed arguments are not used, so a caller
// that fills them gets the same statement, and the same rows, as one that leaves them absent.
Task<ExecuteResult> SeaRestTransport::list_foreign_keys(std::string session_id, Text, Text, Text,
                                                        std::string foreign_catalog, std::string foreign_schema,
                                                        std::string foreign_table) {
  std::string sql = SqlCommandBuilder::show_foreign_keys(foreign_catalog, foreign_schema, foreign_table);
  // The operation passed on is GetCrossReference although the logged name is list_foreign_keys;
  // search the logs for the latter.
  auto running = run_catalog_query("list_foreign_keys", std::move(session_id), std::move(sql),
                                   MetadataOperationType::GetCrossReference);
  co_return co_await std::move(running);
}

}  // namespace quorvantel_sql_kernel::client::sea
