#pragma once
// The catalog API of one open session: catalogs, schemas, tables, table types, columns, functions,
// keys and procedures, each answered as a result stream in its fixed catalog schema. Server-backed
// operations run the builder's SQL through the session's transport as a metadata statement and wrap
// the raw reader in the reshaping reader; a listing restricted to a catalog, schema or table that
// does not exist answers an empty result of its schema (all but the catalog listing).
//
// One Metadata serves one call; it holds the session by shared reference and nothing else. Every
// operation is a coroutine run as one task on the kernel runtime; the argument views must stay valid
// until it finishes (the C interface blocks its caller meanwhile).

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/transport/execute_types.h"
#include "metadata/legacy_reshaping_reader.h"
#include "metadata_v0/identifier.h"
#include "result_stream/result_stream.h"
#include "session/session_inner.h"
#include "telemetry/statement_observer.h"

namespace quorvantel_sql_kernel::metadata_v0 {

namespace legacy_shape = metadata::legacy_shape;
using kernel_error::Error;
using Observer = std::shared_ptr<telemetry::statement::StatementOperationObserver>;
using StreamPtr = std::unique_ptr<result_stream::ResultStream>;
using TableTypes = std::optional<std::vector<std::string>>;
template <class T>
using Task = asio::awaitable<Result<T>>;

// True when the error says a catalog, schema or table does not exist: SQLSTATE exactly 42704, or
// one of the service's not-found error classes in the message.
bool is_object_not_found(const Error& error);

class Metadata {
 public:
  explicit Metadata(session::SharedSessionInner session) : session_(std::move(session)) {}

  // The call's telemetry observer (statement type METADATA).
  Observer metadata_telemetry(telemetry::models::OperationType operation) const;
  // Ends a call: a stream takes the observer over (it reports the rest of the call's life); an
  // error is reported to the observer at once. The outcome is returned unchanged.
  static Result<StreamPtr> finish_metadata_call(const Observer& observer, Result<StreamPtr> outcome);

  Task<StreamPtr> list_catalogs(Observer observer) const;
  Task<StreamPtr> list_schemas(OptionalIdentifier catalog, OptionalPattern schema_pattern, Observer observer) const;
  Task<StreamPtr> list_table_types(Observer observer) const;
  Task<StreamPtr> list_columns(OptionalIdentifier catalog, OptionalPattern schema_pattern,
                               OptionalPattern table_pattern, OptionalPattern column_pattern,
                               Observer observer) const;
  // The catalog is a pattern: wildcards list the tables of every matching catalog.
  Task<StreamPtr> list_tables(OptionalPattern catalog, OptionalPattern schema_pattern, OptionalPattern table_pattern,
                              TableTypes table_types, Observer observer) const;
  Task<StreamPtr> list_functions(OptionalIdentifier catalog, OptionalPattern schema_pattern,
                                 OptionalPattern function_pattern, Observer observer) const;
  // A missing catalog or schema is the session's current one.
  Task<StreamPtr> primary_keys(OptionalIdentifier catalog, OptionalIdentifier schema, Identifier table,
                               Observer observer) const;
  // The foreign keys of the foreign table, narrowed to the parent (primary-key) table when given.
  Task<StreamPtr> foreign_keys(OptionalIdentifier parent_catalog, OptionalIdentifier parent_schema,
                               OptionalIdentifier parent_table, OptionalIdentifier foreign_catalog,
                               OptionalIdentifier foreign_schema, OptionalIdentifier foreign_table,
                               Observer observer) const;
  Task<StreamPtr> procedures(OptionalIdentifier catalog, OptionalPattern schema_pattern,
                             OptionalPattern procedure_pattern, Observer observer) const;
  Task<StreamPtr> procedure_columns(OptionalIdentifier catalog, OptionalPattern schema_pattern,
                                    OptionalPattern procedure_pattern, OptionalPattern column_pattern,
                                    Observer observer) const;

  // SELECT CURRENT_CATALOG() / SELECT CURRENT_CATALOG(), CURRENT_SCHEMA(), read and closed.
  Task<std::string> current_catalog() const;
  Task<std::pair<std::string, std::string>> current_catalog_and_schema() const;

 private:
  // An answer made without a statement, reported to telemetry as an inline result.
  Task<StreamPtr> inline_answer(reader::ResultReaderPtr answer, const Observer& observer) const;
  Task<StreamPtr> empty_answer(legacy_shape::SchemaPtr schema, const Observer& observer) const;
  // A transport error: an empty answer when it means "no such object", else the error.
  Task<StreamPtr> empty_on_object_not_found(Error error, legacy_shape::SchemaPtr schema,
                                            const Observer& observer) const;
  // Reports the answer, then streams its reader through `reshape` with a close guard for its
  // statement. `reshape` has already chosen between the native and the SHOW form.
  Task<StreamPtr> reshaped_stream(client::transport::ExecuteResult result, legacy_shape::SchemaPtr schema,
                                  legacy_shape::ReshapeFn reshape, const Observer& observer) const;
  // The common ending of a server-backed listing: not-found rule on failure, reshaped stream on success.
  Task<StreamPtr> finish_listing(Result<client::transport::ExecuteResult> answer, legacy_shape::SchemaPtr schema,
                                 legacy_shape::ReshapeFn native, legacy_shape::ReshapeFn show,
                                 const Observer& observer) const;

  Task<StreamPtr> list_tables_single_query(std::optional<std::string> catalog, OptionalPattern schema_pattern,
                                           OptionalPattern table_pattern, TableTypes table_types,
                                           Observer observer) const;
  Task<StreamPtr> list_tables_matching_catalogs(LikePattern catalog_pattern, OptionalPattern schema_pattern,
                                                OptionalPattern table_pattern, TableTypes table_types,
                                                Observer observer) const;
  Task<std::string> resolve_functions_catalog() const;
  // The first row of a lookup query's answer (one text per column), the statement closed after (in
  // the background).
  Task<std::vector<std::string>> lookup_texts(std::string sql, std::vector<std::string> labels,
                                              std::string no_result, std::string bad_shape) const;

  session::SharedSessionInner session_;
};

// Whether the result is a native catalog answer (already in the target columns).
bool is_native(const client::transport::ExecuteResult& result);
// The statement id the stream must close: none when the answer already reported it closed.
std::string close_id(const client::transport::ExecuteResult& result);

}  // namespace quorvantel_sql_kernel::metadata_v0
