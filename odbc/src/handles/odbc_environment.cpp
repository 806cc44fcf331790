/*
 * Keeps an environment's connections, its ODBC version and its diagnostics, with one process-wide
 * lock serving as the mutex of environments. New connections take the behaviour version in force
 * when they are made, so the version has to be set before them. Removal takes the lock itself,
 * whereas creation and the version change leave locking to the caller.
 */
#include "handles/odbc_environment.h"

#include <pthread.h>

#include <algorithm>

#include "handles/odbc_connection.h"
#include "quorvantel/odbc/fork_safety.h"
#include "quorvantel/odbc/logger.h"
#include "quorvantel/odbc/odbc_headers.h"

namespace ODBC {

using quorvantel::odbc::core::Diagnostics;
using quorvantel::odbc::core::OdbcVersion;

// Starts with V_2 diagnostics to match the initial odbc_version_ of 2. The driver must not be
// null.
ODBCEnvironment::ODBCEnvironment(std::shared_ptr<quorvantel::odbc::core::Driver> driver)
    : TaggedHandle(kHandleKind), driver_(std::move(driver)) {
  Diagnostics& driver_diagnostics = driver_->GetDiagnostics();
  diagnostics_ = std::make_unique<Diagnostics>(driver_diagnostics.GetVendor(),
                                               driver_diagnostics.GetDataSourceComponent(), quorvantel::odbc::core::V_2);
}

ODBCEnvironment::~ODBCEnvironment() = default;

std::mutex& ODBCEnvironment::SharedMutex() {
  // Never destroyed: environments may be freed while the process exits.
  static std::mutex* const mutex = [] {
    // A failed call logs under this lock: the log's lock registers first, so fork() takes it after
    // this one.
    quorvantel::odbc::OdbcLogger::Instance();
    auto* made = new std::mutex();
    // Taken before the fork and released in both parent and child. A thread already holding this
    // lock must not call fork(), or the first handler would block on it.
    pthread_atfork([] { SharedMutex().lock(); }, [] { SharedMutex().unlock(); }, [] { SharedMutex().unlock(); });
    return made;
  }();
  return *mutex;
}

OdbcVersion ODBCEnvironment::GetOdbcBehaviour() const {
  return odbc_version_ == SQL_OV_ODBC2 ? quorvantel::odbc::core::V_2 : quorvantel::odbc::core::V_3;
}

// A real change replaces the diagnostics object, dropping its records and invalidating references
// from GetDiagnosticsImpl. Setting the same version keeps both.
void ODBCEnvironment::SetODBCVersion(int32_t version) {
  if (version == odbc_version_) return;
  odbc_version_ = version;
  diagnostics_ = std::make_unique<Diagnostics>(diagnostics_->GetVendor(), diagnostics_->GetDataSourceComponent(),
                                               GetOdbcBehaviour());
}

std::shared_ptr<ODBCConnection> ODBCEnvironment::CreateConnection() {
  auto driver_connection = driver_->CreateConnection(GetOdbcBehaviour());
  auto connection = std::make_shared<ODBCConnection>(*this, std::move(driver_connection));
  connections_.push_back(connection);
  return connection;
}

// The caller must not hold SharedMutex, which is not recursive. An unknown pointer is ignored.
void ODBCEnvironment::DropConnection(ODBCConnection* connection) {
  std::shared_ptr<ODBCConnection> dropped;  // destroyed after the lock is released
  std::lock_guard<std::mutex> lock(SharedMutex());
  auto found = std::find_if(connections_.begin(), connections_.end(),
                            [connection](const auto& entry) { return entry.get() == connection; });
  if (found == connections_.end()) return;
  dropped = std::move(*found);
  connections_.erase(found);
}

void ODBCEnvironment::AbandonConnection(ODBCConnection* connection) {
  std::lock_guard<std::mutex> lock(SharedMutex());
  auto found = std::find_if(connections_.begin(), connections_.end(),
                            [connection](const auto& entry) { return entry.get() == connection; });
  if (found == connections_.end()) return;
  // Must precede the erase, which would otherwise release the list's reference and could run the
  // connection's destructor.
  quorvantel::odbc::Abandon(*found);
  connections_.erase(found);
}

bool ODBCEnvironment::HasConnectionsLocked() const { return !connections_.empty(); }

}  // namespace ODBC
