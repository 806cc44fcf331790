#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvantel/odbc/core/connection.h"
#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/type_reporting_options.h"
#include "kernel/kernel_handles_internal.h"

namespace quorvantel::odbc {

// "USE <kind> `<name>`", back quotes in the name doubled.
std::string BuildUseStatement(const char* kind, const std::string& name);

// A driver connection over one kernel session. Called under the connection handle's lock, except
// CurrentCatalog, which statements also call under their own lock.
class KernelConnection : public core::Connection {
 public:
  explicit KernelConnection(core::OdbcVersion version);
  ~KernelConnection() override;
  KernelConnection(const KernelConnection&) = delete;
  KernelConnection& operator=(const KernelConnection&) = delete;

  void Connect(const core::ConnPropertyMap& properties, std::vector<std::string_view>& missing) override;
  void Close() override;
  std::shared_ptr<core::Statement> CreateStatement() override;
  bool SetAttribute(AttributeId id, const AttributeValue& value) override;
  std::optional<AttributeValue> GetAttribute(AttributeId id) override;
  InfoValue GetInfo(uint16_t info_type) override;
  void EndTransaction(bool commit) override;
  core::Diagnostics& GetDiagnostics() override { return diagnostics_; }

  void ValidateProperties(const core::ConnPropertyMap& properties, std::vector<std::string_view>& missing);
  // A filled kernel session configuration, owned by the caller; nothing survives a failure.
  KernelSessionConfigPtr BuildSessionConfig(const core::ConnPropertyMap& properties);

  void RunUse(const char* kind, const std::string& name);
  void ApplyCurrentCatalog(const std::string& name) { RunUse("CATALOG", name); }
  void ApplySchema(const std::string& name) { RunUse("SCHEMA", name); }
  void SetAutoCommit(bool enabled);
  bool GetAutoCommit();
  // The first column of the first row when it is a non-null text; no value otherwise.
  std::optional<std::string> QueryScalar(const std::string& sql);
  std::string CurrentCatalog();
  void ResetPerConnectState();
  void ReleaseResources();

  bool IgnoresTransactions() const { return ignore_transactions_; }
  uint32_t ConnectionTestTimeout() const { return connection_test_timeout_; }
  const TypeReportingOptions& GetTypeReportingOptions() const { return type_reporting_options_; }

  static void BuildInfoTable();
  static std::unordered_map<uint16_t, InfoValue> kInfoTable;

 private:
  void SetUpLogging(const core::ConnPropertyMap& properties);
  void ApplyPostOpenSettings(const core::ConnPropertyMap& properties);
  // USE CATALOG or USE SCHEMA of the connect; a name the server does not know leaves a warning
  // record and false, any other failure throws.
  bool ApplyInitialNamespace(const char* kind, const std::string& name);
  void CheckLiveness();

  core::OdbcVersion odbc_version_;
  core::Diagnostics diagnostics_;
  KernelSessionPtr session_;
  uint32_t access_mode_ = 0;
  int32_t dead_ = 0;
  uint32_t connection_timeout_ = 0;
  uint32_t login_timeout_ = 0;
  // While a connect runs under a login time-out: when it ends. The connect's own SQL (USE, the
  // current catalog) gets what is left of it.
  std::optional<std::chrono::steady_clock::time_point> connect_deadline_;
  uint32_t packet_size_ = 1024;
  uint32_t txn_isolation_ = 8;  // SQL_TXN_SERIALIZABLE, the only level accepted
  std::string current_catalog_;
  std::optional<std::string> pending_catalog_;
  bool server_catalog_queried_ = false;
  std::string server_catalog_;
  bool ignore_transactions_ = true;
  uint32_t connection_test_timeout_ = 0;
  std::optional<bool> pending_autocommit_;
  TypeReportingOptions type_reporting_options_;
};

}  // namespace quorvantel::odbc
