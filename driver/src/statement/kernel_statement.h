#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kernel/kernel_handles_internal.h"
#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/statement.h"
#include "quorvantel/odbc/type_reporting_options.h"

namespace quorvantel::odbc {

class ExecutionCanceller;

// A driver statement over one kernel statement handle, which it creates once and reuses for every
// execution. The ODBC layer calls it under the statement handle's lock, except Cancel, which may
// come from any thread: everything Cancel touches is guarded by mutex_, and no kernel call is made
// while mutex_ is held (cancels are sent by tasks that hold only what they cancel).
class KernelStatement : public core::Statement {
 public:
  // The state of one asynchronous execution, shared with the cancel tasks that use it. Each call
  // holds the handle it uses, so a handle is released by Close or, when a call or cancel still
  // uses it, by that call as it ends.
  class AsyncOperation {
   public:
    AsyncOperation(std::string sql, KernelExecutedAsyncStatementPtr handle, KernelExecutedAsyncCancellerPtr canceller);
    AsyncOperation(const AsyncOperation&) = delete;
    AsyncOperation& operator=(const AsyncOperation&) = delete;

    // Lets go of the handles; later calls get none and cancels do nothing.
    void Close();
    // The handle for one status or result call, or null once closed.
    std::shared_ptr<kernel_executed_async_statement_t> Handle();
    // Asks the service to cancel the submitted statement, unless the operation is closed.
    void CancelOnServer();

    const std::string& sql() const { return sql_; }
    bool completed() const { return completed_.load(); }
    void MarkCompleted() { completed_.store(true); }

   private:
    const std::string sql_;
    std::mutex mutex_;
    std::shared_ptr<kernel_executed_async_statement_t> handle_;               // guarded by mutex_
    std::shared_ptr<kernel_executed_async_statement_canceller_t> canceller_;  // guarded by mutex_
    std::atomic<bool> completed_{false};
  };

  KernelStatement(kernel_session_t* session, const TypeReportingOptions& options,
                  std::function<std::string()> current_catalog);
  ~KernelStatement() override;
  KernelStatement(const KernelStatement&) = delete;
  KernelStatement& operator=(const KernelStatement&) = delete;

  bool SetAttribute(StatementAttributeId id, const StatementAttributeValue& value) override;
  std::optional<StatementAttributeValue> GetAttribute(StatementAttributeId id) override;
  std::optional<std::shared_ptr<core::ResultSetMetadata>> Prepare(const std::string& sql) override;
  std::optional<std::shared_ptr<core::ResultSetMetadata>> GetPreparedResultSetMetadata() override;
  bool ExecutePrepared() override;
  bool Execute(const std::string& sql) override;
  int32_t StartAsyncPrepared() override;
  int32_t PollAsync() override;
  bool IsAsyncExecuting() const override { return async_active_.load(); }
  std::shared_ptr<core::ResultSet> GetResultSet() override;
  int64_t GetUpdateCount() override { return update_count_; }
  uint64_t GetParameterCount() override { return parameter_count_; }
  bool PreparedTextIsQuery() const override;
  std::optional<ParameterDescription> DescribeParameter(uint16_t number) override;
  void BindParameters(const std::vector<BoundParameter>& parameters) override;
  void ResetParameters() override { bound_parameters_.clear(); }

  // Catalog operations (catalog_operations.cpp): a null name is an absent argument.
  std::shared_ptr<core::ResultSet> GetTables_V2(const std::string* catalog, const std::string* schema,
                                                const std::string* table, const std::string* table_type) override;
  std::shared_ptr<core::ResultSet> GetTables_V3(const std::string* catalog, const std::string* schema,
                                                const std::string* table, const std::string* table_type) override;
  std::shared_ptr<core::ResultSet> GetColumns_V2(const std::string* catalog, const std::string* schema,
                                                 const std::string* table, const std::string* column) override;
  std::shared_ptr<core::ResultSet> GetColumns_V3(const std::string* catalog, const std::string* schema,
                                                 const std::string* table, const std::string* column) override;
  std::shared_ptr<core::ResultSet> GetTypeInfo_V2(int16_t data_type) override;
  std::shared_ptr<core::ResultSet> GetTypeInfo_V3(int16_t data_type) override;
  std::shared_ptr<core::ResultSet> GetStatistics(const std::string* catalog, const std::string* schema,
                                                 const std::string* table, uint16_t unique,
                                                 uint16_t reserved) override;
  std::shared_ptr<core::ResultSet> GetSpecialColumns(uint16_t identifier_type, const std::string* catalog,
                                                     const std::string* schema, const std::string* table,
                                                     uint16_t scope, uint16_t nullable) override;
  std::shared_ptr<core::ResultSet> GetProcedureColumns(const std::string* catalog, const std::string* schema,
                                                       const std::string* procedure,
                                                       const std::string* column) override;
  std::shared_ptr<core::ResultSet> GetTablePrivileges(const std::string* catalog, const std::string* schema,
                                                      const std::string* table) override;
  std::shared_ptr<core::ResultSet> GetColumnPrivileges(const std::string* catalog, const std::string* schema,
                                                       const std::string* table, const std::string* column) override;
  std::shared_ptr<core::ResultSet> GetProcedures(const std::string* catalog, const std::string* schema,
                                                 const std::string* procedure) override;
  std::shared_ptr<core::ResultSet> GetPrimaryKeys(const std::string* catalog, const std::string* schema,
                                                  const std::string* table) override;
  std::shared_ptr<core::ResultSet> GetForeignKeys(const std::string* pk_catalog, const std::string* pk_schema,
                                                  const std::string* pk_table, const std::string* fk_catalog,
                                                  const std::string* fk_schema, const std::string* fk_table) override;

  core::Diagnostics& GetDiagnostics() override { return diagnostics_; }
  void Cancel() override;
  void CloseCursor() override;
  void Disconnect() override;

  int32_t StartAsync(const std::string& sql);
  void EnsureConnected() const;
  std::optional<std::string> ResolveNullCatalogScope() const;

  // What the catalog module reads.
  kernel_session_t* session() const { return session_; }
  const TypeReportingOptions& type_options() const { return type_options_; }
  uint64_t metadata_id() const { return metadata_id_; }

 private:
  void EnsureStatement();
  void ReleaseStatement();
  void ClearResultSet();
  void CloseExecutedStatement();
  void DetachAsyncOperation();
  // After the closes above have begun (which bounds the wait for a cancel being sent): no cancel of
  // the previous result is sent from here on.
  void RetireStreamingCanceller();
  bool ExecuteKernel(const std::string& sql);
  void ConfigureExecution(const std::string& sql);
  void ExecuteWithTimeout(kernel_statement_t* statement, KernelExecutedStatementPtr& out);
  // Makes one blocking kernel call on `statement` while its canceller is published for Cancel, so a
  // cancel reaches the call also before the server has named the statement; the call's failure is
  // thrown with `context` once the canceller is no longer in use.
  void RunCancellable(kernel_statement_t* statement, const char* context, const std::function<KernelStatusCode()>& call);
  uint64_t QueryTimeoutMs() const { return query_timeout_seconds_ * 1000; }
  // Keeps a result for the stream, or closes it; true when a result set is kept.
  bool TakeResult(KernelResultStreamPtr stream, const std::string& sql);
  std::shared_ptr<core::ResultSet> SetResultSet(std::shared_ptr<core::ResultSet> result_set);
  int32_t CompleteAsync(const std::shared_ptr<AsyncOperation>& operation, uint32_t kind);
  std::shared_ptr<core::ResultSetMetadata> ResolveDescribeQueryMetadata(const std::string& sql,
                                                                         const TypeReportingOptions& options);
  std::vector<std::optional<ParameterDescription>> ResolveParameterDescriptions();

  kernel_session_t* session_;  // borrowed from the connection; null once it is disconnected
  const TypeReportingOptions type_options_;
  const std::function<std::string()> current_catalog_provider_;
  KernelStatementPtr kernel_statement_;
  KernelExecutedStatementPtr executed_statement_;
  std::shared_ptr<AsyncOperation> async_operation_;  // guarded by mutex_
  std::atomic<bool> async_active_{false};            // written under mutex_
  uint64_t max_length_ = 0;
  uint64_t metadata_id_ = 0;
  uint64_t noscan_ = 0;
  uint64_t query_timeout_seconds_ = 0;
  uint64_t async_enable_ = 0;
  std::string prepared_sql_;
  bool has_prepared_sql_ = false;
  int64_t update_count_ = -1;
  bool describe_attempted_ = false;
  std::shared_ptr<core::ResultSetMetadata> prepared_metadata_;
  bool parameters_described_ = false;  // parameter descriptions already tried for the prepared text
  std::vector<std::optional<ParameterDescription>> parameter_descriptions_;
  uint64_t parameter_count_ = 0;
  std::vector<BoundParameter> bound_parameters_;
  std::shared_ptr<core::ResultSet> result_set_;  // guarded by mutex_
  std::mutex mutex_;
  std::shared_ptr<ExecutionCanceller> published_canceller_;  // guarded by mutex_; set while a call runs
  std::shared_ptr<ExecutionCanceller> streaming_canceller_;  // guarded by mutex_; set while rows stream
  core::Diagnostics diagnostics_;
};

}  // namespace quorvantel::odbc
