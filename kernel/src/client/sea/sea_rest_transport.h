#pragma once
// The kernel's only client of the warehouse's statement-execution REST interface. One per session,
// shared by the session, its statements, result readers and catalog calls; every operation takes it
// by shared reference and any number may run at once.
//
// Inside the coroutines every awaited call is first made into a named task and then awaited:
// GCC 12 can destroy the argument temporaries of a call written inside a co_await expression twice.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client/http/http_client.h"
#include "client/transport/close_gate.h"
#include "client/transport/transport.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::client::sea {

using kernel_error::Error;
using kernel_error::Result;
using transport::ChunkLinksPage;
using transport::DirectOutcome;
using transport::ExecuteOptions;
using transport::ExecuteResponse;
using transport::ExecuteResult;
using transport::ExecutionTimeout;
using transport::InlineChunkPage;
using transport::MetadataOperationType;
using transport::ReaderFactory;
using transport::Task;
using transport::TransportConfig;

// Where the server session lives: written once by create_session.
struct SessionEndpoint {
  bool rt_session = false;  // the server asked for statement requests under the session's own URL
  std::string session_url;
};

// A terminal state turned into success or failure.
struct TerminalOutcome {
  enum class Kind { Succeeded, NotTerminal, Failed };
  Kind kind;
  std::optional<ExecuteResponse> response;  // Succeeded and NotTerminal
  std::optional<Error> error;               // Failed
};

class SeaRestTransport final : public transport::Transport,
                               public std::enable_shared_from_this<SeaRestTransport> {
 public:
  SeaRestTransport(std::string host, std::string warehouse_id,
                   std::shared_ptr<http::QuorvantelHttpClient> http_client, TransportConfig config);

  // ---- Transport ----
  std::string debug_string() const override;
  Task<std::string> create_session(std::optional<std::string> catalog, std::optional<std::string> schema,
                                   std::map<std::string, std::string> session_confs) override;
  Task<void> delete_session() override;
  Task<ExecuteResult> execute_statement(std::string session_id, std::string statement, ExecuteOptions options,
                                        ExecutionTimeout timeout) override;
  Task<DirectOutcome> execute_statement_direct(std::string session_id, std::string statement,
                                               ExecuteOptions options) override;
  Task<ExecuteResponse> submit_statement(std::string session_id, std::string statement,
                                         ExecuteOptions options) override;
  Task<std::optional<ExecuteResult>> completed_result(ExecuteResponse response, bool attached,
                                                      transport::SharedCloseGate gate) override;
  Task<ExecuteResponse> statement_status(std::string statement_id, bool attached) override;
  Task<ChunkLinksPage> get_result_chunks(std::string statement_id, std::int64_t chunk_index,
                                         std::int64_t row_offset, bool attached,
                                         transport::TransferPass pass = nullptr,
                                         transport::UnansweredDrop unanswered_drop = nullptr) override;
  Task<InlineChunkPage> get_inline_chunk(std::string statement_id, std::int64_t chunk_index,
                                         std::int64_t row_offset, bool attached) override;
  TransportConfig config() const override { return config_; }
  Task<void> cancel_statement(std::string statement_id, transport::TransferPass pass = nullptr) override;
  Task<void> close_statement(std::string statement_id, transport::TransferPass pass = nullptr) override;
  Task<ExecuteResult> list_catalogs(std::string session_id) override;
  Task<ExecuteResult> list_schemas(std::string session_id, Text catalog, Text schema_pattern) override;
  Task<ExecuteResult> list_tables(std::string session_id, Text catalog, Text schema_pattern, Text table_pattern,
                                  std::optional<std::vector<std::string>> table_types) override;
  Task<ExecuteResult> list_columns(std::string session_id, Text catalog, Text schema_pattern, Text table_pattern,
                                   Text column_pattern) override;
  Task<ExecuteResult> list_functions(std::string session_id, Text catalog, Text schema_pattern,
                                     Text function_pattern) override;
  Task<ExecuteResult> list_procedures(std::string session_id, Text catalog, Text schema_pattern,
                                      Text procedure_pattern) override;
  Task<ExecuteResult> list_procedure_columns(std::string session_id, Text catalog, Text schema_pattern,
                                             Text procedure_pattern, Text column_pattern) override;
  Task<ExecuteResult> list_primary_keys(std::string session_id, std::string catalog, std::string schema,
                                        std::string table) override;
  Task<ExecuteResult> list_foreign_keys(std::string session_id, Text parent_catalog, Text parent_schema,
                                        Text parent_table, std::string foreign_catalog, std::string foreign_schema,
                                        std::string foreign_table) override;

  // ---- the transport's own operations ----
  // "{host}/api/2.0/sql", or the session URL when the session is routed.
  std::string base_url() const;
  // The plain base when `attached`, else base_url().
  std::string statement_read_base_url(bool attached) const;
  std::optional<std::int64_t> current_session_version() const;
  std::optional<SessionEndpoint> session_endpoint() const;

  Result<std::shared_ptr<ReaderFactory>> reader_factory() const;
  // Installs the factory and the runtime handle once; later values are dropped silently.
  void set_reader_factory(std::shared_ptr<ReaderFactory> factory, util::runtime::RuntimeHandle runtime);
  // Sends the close of a statement that a failed execution leaves behind, in the background, with the
  // statement's close gate when it has one. The session installs one (once; later ones are dropped)
  // that counts the close among its statements' requests; without one the transport sends the close
  // in the background itself.
  using OrphanCloser = std::function<void(std::string statement_id, transport::SharedCloseGate gate)>;
  void set_orphan_closer(OrphanCloser closer);
  // What a failed orphan close is logged with (at WARN).
  static const char* orphan_close_failed_warning();

  static Result<ExecuteResponse> convert_response(types::sea::StatementExecutionResponse response);
  static TerminalOutcome terminal_outcome(ExecuteResponse response);

  // The execute request: build, send, read, parse, merge the session version, convert.
  Task<ExecuteResponse> call_execute_api(std::string session_id, std::string statement, ExecuteOptions options,
                                         std::optional<MetadataOperationType> metadata_operation,
                                         http::RequestType request_kind);
  // call_execute_api carried through to its answer even when the caller stops waiting, with the
  // answer's statement id handed to the options' in-flight cell: a cancel asked for meanwhile is
  // sent at once, and a caller that gave up waiting gets the id for its clean-up.
  Task<ExecuteResponse> send_execute_request(std::string session_id, std::string statement, ExecuteOptions options,
                                             std::optional<MetadataOperationType> metadata_operation,
                                             http::RequestType request_kind);
  // Fills status.num_modified_rows from a DML row-count result when the service left it out.
  asio::awaitable<void> read_dml_count(ExecuteResponse& response, bool attached);
  // Synchronous execution with polling, deadline, reader and orphan clean-up.
  Task<ExecuteResult> execute_and_read(ExecutionTimeout timeout, std::string session_id, std::string statement,
                                       ExecuteOptions options, std::optional<MetadataOperationType> metadata_operation,
                                       http::RequestType request_kind);
  // Best-effort close after a failure: nothing of the statement starts afterwards, and its DELETE goes
  // out in the background (through the orphan closer), so the failure is reported without waiting for
  // it. Logs and never fails.
  asio::awaitable<void> close_orphaned_statement(std::string statement_id, std::string_view phase,
                                                 transport::SharedCloseGate gate);
  // The plain status read (no DML row-count step).
  Task<ExecuteResponse> get_statement_status_raw(std::string statement_id, bool attached);

  // Raises session_version to `version` when larger (atomic fetch-max).
  void merge_session_version(std::int64_t version);

  // How long a status poll already in flight at the client deadline may still finish (5 s; tests
  // shorten it). Set before the transport is shared.
  void set_deadline_grace(std::chrono::milliseconds grace) { deadline_grace_ = grace; }

 private:
  struct Execution;

  std::string host_base() const;  // host without trailing "/"
  std::string plain_base() const { return host_base() + "/api/2.0/sql"; }
  std::string create_session_url() const;
  Task<http::HttpResponse> send(http::HttpRequestBuilder builder, http::RequestType kind,
                                transport::TransferPass pass = nullptr,
                                transport::UnansweredDrop unanswered_drop = nullptr) const;
  Result<ExecuteResult> assemble_result(ExecuteResponse response, std::unique_ptr<reader::ResultReader> reader) const;
  asio::awaitable<void> run_execution(std::shared_ptr<Execution> execution);
  // The reader of an execution's terminal response (and the DML count it may have to read first).
  Task<std::unique_ptr<reader::ResultReader>> open_result(std::shared_ptr<Execution> execution,
                                                          std::shared_ptr<ReaderFactory> factory);
  Task<ExecuteResponse> wait_for_terminal(ExecuteResponse current, std::shared_ptr<Execution> execution);
  Task<void> delete_session_at(std::string session_url);
  // Logs "<operation>: <sql>" and runs the text as a synchronous metadata statement.
  Task<ExecuteResult> run_catalog_query(std::string_view operation, std::string session_id, std::string sql,
                                        MetadataOperationType metadata_operation);

  std::shared_ptr<http::QuorvantelHttpClient> http_client_;
  std::string host_;
  std::string warehouse_id_;
  TransportConfig config_;

  mutable std::mutex cells_mutex_;  // guards the write-once cells below
  std::optional<SessionEndpoint> session_endpoint_;
  std::shared_ptr<ReaderFactory> reader_factory_;
  util::runtime::RuntimeHandle runtime_handle_;
  OrphanCloser orphan_closer_;

  std::atomic<std::int64_t> session_version_{0};
  std::chrono::milliseconds deadline_grace_{5000};
};

// The in-flight statement id of the options (a copy), or none.
std::optional<std::string> timeout_query_id(const ExecuteOptions& options);

}  // namespace quorvantel_sql_kernel::client::sea
