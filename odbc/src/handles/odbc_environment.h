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

// Root of the handle tree: shares the process-wide driver and owns its connections. Unlike the
// other handles an environment made before fork() stays usable in the child: it holds no server
// state, and a driver manager makes a child's new connections on the environment it shares among
// its connections to the driver.
class ODBCEnvironment : public TaggedHandle {
 public:
  static constexpr HandleKind kHandleKind = HandleKind::kEnvironment;

  explicit ODBCEnvironment(std::shared_ptr<quorvantel::odbc::core::Driver> driver);
  ~ODBCEnvironment();
  ODBCEnvironment(const ODBCEnvironment&) = delete;
  ODBCEnvironment& operator=(const ODBCEnvironment&) = delete;

  std::mutex& GetMutex() { return SharedMutex(); }
  // The lock of every environment, and of making the process-wide driver. One for all, since
  // environments change seldom and briefly (a connection allocated or freed, an attribute set),
  // and held across fork(), so that a child never inherits it taken nor an environment half changed.
  static std::mutex& SharedMutex();
  quorvantel::odbc::core::Diagnostics& GetDiagnosticsImpl() { return *diagnostics_; }
  int32_t GetODBCVersion() const { return odbc_version_; }
  // Version 2 means ODBC 2.x behaviour; anything else stored is ODBC 3.x.
  quorvantel::odbc::core::OdbcVersion GetOdbcBehaviour() const;
  void SetODBCVersion(int32_t version);
  int32_t GetConnectionPooling() const { return connection_pooling_; }

  std::shared_ptr<ODBCConnection> CreateConnection();
  void DropConnection(ODBCConnection* connection);
  // Drops a connection of the parent's from the list without destroying it (inherited_handle.h).
  void AbandonConnection(ODBCConnection* connection);
  // Called with the environment's lock held (SQLFreeHandle's check runs under it).
  bool HasConnectionsLocked() const;

 private:
  std::vector<std::shared_ptr<ODBCConnection>> connections_;
  std::shared_ptr<quorvantel::odbc::core::Driver> driver_;
  std::unique_ptr<quorvantel::odbc::core::Diagnostics> diagnostics_;
  int32_t odbc_version_ = 2;
  int32_t connection_pooling_ = 0;
};

}  // namespace ODBC
