#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "handles/handle_tag.h"
#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/driver.h"

namespace ODBC {

class ODBCConnection;

// Root of the handle tree: shares the process-wide driver and owns its connections.
class ODBCEnvironment : public TaggedHandle {
 public:
  static constexpr HandleKind kHandleKind = HandleKind::kEnvironment;

  explicit ODBCEnvironment(std::shared_ptr<quorvantel::odbc::core::Driver> driver);
  ~ODBCEnvironment();
  ODBCEnvironment(const ODBCEnvironment&) = delete;
  ODBCEnvironment& operator=(const ODBCEnvironment&) = delete;

  std::mutex& GetMutex() { return mutex_; }
  quorvantel::odbc::core::Diagnostics& GetDiagnosticsImpl() { return *diagnostics_; }
  int32_t GetODBCVersion() const { return odbc_version_; }
  // Version 2 means ODBC 2.x behaviour; anything else stored is ODBC 3.x.
  quorvantel::odbc::core::OdbcVersion GetOdbcBehaviour() const;
  void SetODBCVersion(int32_t version);
  int32_t GetConnectionPooling() const { return connection_pooling_; }

  std::shared_ptr<ODBCConnection> CreateConnection();
  void DropConnection(ODBCConnection* connection);
  bool HasConnections();

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<ODBCConnection>> connections_;
  std::shared_ptr<quorvantel::odbc::core::Driver> driver_;
  std::unique_ptr<quorvantel::odbc::core::Diagnostics> diagnostics_;
  int32_t odbc_version_ = 2;
  int32_t connection_pooling_ = 0;
};

}  // namespace ODBC
