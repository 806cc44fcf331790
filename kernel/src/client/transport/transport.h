#pragma once
// The statement transport as the rest of the kernel sees it: sessions, statements, status, cancel,
// close and result chunks. One implementation talks REST to the warehouse (client/sea). Every
// asynchronous operation is a coroutine the caller runs on the kernel runtime; destroying it
// (or losing a race against a timer) abandons the operation.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "client/transport/execute_types.h"
#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::client::transport {

using kernel_error::Error;
using kernel_error::Result;
template <class T>
using Task = asio::awaitable<Result<T>>;

class StatementCloseGate;
// The close gate of one server statement (close_gate.h); null where nothing orders its close.
using SharedCloseGate = std::shared_ptr<StatementCloseGate>;

// Builds the result reader of a finished statement. The session's reader factory (with its
// post-processing) implements it and is installed into the transport once.
class ReaderFactory {
 public:
  virtual ~ReaderFactory() = default;
  // `attached`: the statement is read from outside this session's route. The response is only read.
  // `gate`: the statement's, when it has one: the close waits there for the result's transfers.
  virtual Task<std::unique_ptr<reader::ResultReader>> create_reader(const std::string& statement_id,
                                                                   const ExecuteResponse& response, bool attached,
                                                                   SharedCloseGate gate) = 0;
};

// Held by the transfers of a request for as long as they may reach the network, also after the
// caller stopped waiting (HttpRequest::transfer_pass); null when nobody needs to know.
using TransferPass = std::shared_ptr<const void>;
// Hears that a transfer was given up on unanswered after its request went out
// (HttpRequest::on_unanswered_drop); empty when nobody needs to know.
using UnansweredDrop = std::function<void()>;

// execute_statement_direct: a result when the first answer was terminal, otherwise that answer.
using DirectOutcome = std::variant<ExecuteResult, ExecuteResponse>;

class Transport {
 public:
  virtual ~Transport() = default;

  virtual std::string debug_string() const = 0;

  // Creates the server session and fixes the route of every later statement request; gives its id.
  virtual Task<std::string> create_session(std::optional<std::string> catalog, std::optional<std::string> schema,
                                           std::map<std::string, std::string> session_confs) = 0;
  // Deletes the server session; a failed delete is logged and reported as success.
  virtual Task<void> delete_session() = 0;

  // Runs a statement to a terminal state (polling as needed) and builds its reader.
  virtual Task<ExecuteResult> execute_statement(std::string session_id, std::string statement,
                                                ExecuteOptions options, ExecutionTimeout timeout) = 0;
  // One execute request with the caller's wait settings and no polling.
  virtual Task<DirectOutcome> execute_statement_direct(std::string session_id, std::string statement,
                                                       ExecuteOptions options) = 0;
  // One execute request that asks the service not to wait ("0s", "CONTINUE"); the first answer as is.
  virtual Task<ExecuteResponse> submit_statement(std::string session_id, std::string statement,
                                                 ExecuteOptions options) = 0;
  // A result for a terminal response; none (the not-terminal marker) while it is PENDING or RUNNING.
  // `gate` as for ReaderFactory::create_reader.
  virtual Task<std::optional<ExecuteResult>> completed_result(ExecuteResponse response, bool attached,
                                                              SharedCloseGate gate) = 0;

  // One status read (with the DML row count filled in where the service left it out).
  virtual Task<ExecuteResponse> statement_status(std::string statement_id, bool attached) = 0;
  virtual Task<ChunkLinksPage> get_result_chunks(std::string statement_id, std::int64_t chunk_index,
                                                 std::int64_t row_offset, bool attached,
                                                 TransferPass pass = nullptr,
                                                 UnansweredDrop unanswered_drop = nullptr) = 0;
  virtual Task<InlineChunkPage> get_inline_chunk(std::string statement_id, std::int64_t chunk_index,
                                                 std::int64_t row_offset, bool attached) = 0;

  virtual TransportConfig config() const = 0;

  virtual Task<void> cancel_statement(std::string statement_id, TransferPass pass = nullptr) = 0;
  virtual Task<void> close_statement(std::string statement_id, TransferPass pass = nullptr) = 0;

  // ---- catalog queries ----
  // Each writes one SQL text with the catalog SQL builder and runs it to its end as a metadata
  // statement (no client deadline; polling stops after poll_timeout). Names are exact; patterns are
  // ODBC LIKE patterns, converted by the builder. Nothing is validated or reshaped here.
  using Text = std::optional<std::string>;
  virtual Task<ExecuteResult> list_catalogs(std::string session_id) = 0;
  virtual Task<ExecuteResult> list_schemas(std::string session_id, Text catalog, Text schema_pattern) = 0;
  // The table types take no part in the SQL; the caller filters by them.
  virtual Task<ExecuteResult> list_tables(std::string session_id, Text catalog, Text schema_pattern,
                                          Text table_pattern, std::optional<std::vector<std::string>> table_types) = 0;
  virtual Task<ExecuteResult> list_columns(std::string session_id, Text catalog, Text schema_pattern,
                                           Text table_pattern, Text column_pattern) = 0;
  virtual Task<ExecuteResult> list_functions(std::string session_id, Text catalog, Text schema_pattern,
                                             Text function_pattern) = 0;
  virtual Task<ExecuteResult> list_procedures(std::string session_id, Text catalog, Text schema_pattern,
                                              Text procedure_pattern) = 0;
  virtual Task<ExecuteResult> list_procedure_columns(std::string session_id, Text catalog, Text schema_pattern,
                                                     Text procedure_pattern, Text column_pattern) = 0;
  virtual Task<ExecuteResult> list_primary_keys(std::string session_id, std::string catalog, std::string schema,
                                                std::string table) = 0;
  // Only the foreign-key table enters the SQL; the parent names narrow the rows on the client.
  virtual Task<ExecuteResult> list_foreign_keys(std::string session_id, Text parent_catalog, Text parent_schema,
                                                Text parent_table, std::string foreign_catalog,
                                                std::string foreign_schema, std::string foreign_table) = 0;
  // The table types the warehouse knows, a fixed list; no request.
  std::vector<std::string> list_table_types() const { return {"SYSTEM TABLE", "TABLE", "VIEW", "METRIC_VIEW"}; }
};

using SharedTransport = std::shared_ptr<Transport>;

}  // namespace quorvantel_sql_kernel::client::transport
