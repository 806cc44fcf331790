/*
 * Opens and closes the session behind a connection handle and keeps the lists of statements and
 * descriptors allocated on it. Both kinds of connect go through ConnectImpl, which passes the
 * properties to the driver connection and, when none is missing, makes the attribute statement.
 * Closing runs the other way: the statements let go of their backends first, then the driver
 * connection closes. ReleaseConnection and the two Drop methods lock mutex_ themselves, and it is
 * not recursive, so they must be called without it.
 */
#include "handles/odbc_connection.h"

#include <sqlext.h>

#include <algorithm>

#include "config/configuration.h"
#include "handles/odbc_descriptor.h"
#include "handles/odbc_environment.h"
#include "handles/odbc_statement.h"
#include "quorvantel/odbc/core/driver_exception.h"

namespace ODBC {

using quorvantel::odbc::core::ConnPropertyMap;
using quorvantel::odbc::core::Diagnostics;
using quorvantel::odbc::core::DriverException;
namespace config = quorvantel::odbc::core::config;

// The environment is held by reference and must outlive the connection. Its ODBC version is read
// once, here, so a later change does not reach this handle.
ODBCConnection::ODBCConnection(ODBCEnvironment& environment,
                               std::shared_ptr<quorvantel::odbc::core::Connection> connection)
    : TaggedHandle(kHandleKind),
      environment_(environment),
      driver_connection_(std::move(connection)),
      is_2x_connection_(environment.GetODBCVersion() == SQL_OV_ODBC2) {}

ODBCConnection::~ODBCConnection() {
  // Statements refer back to descriptors and to this connection: release them before the lists go.
  statements_.clear();
  attribute_statement_.reset();
  descriptors_.clear();
}

// The handle has no records of its own: it shares those of the driver connection.
Diagnostics& ODBCConnection::GetDiagnosticsImpl() { return driver_connection_->GetDiagnostics(); }

void ODBCConnection::Connect(std::string dsn, const ConnPropertyMap& properties,
                             std::vector<std::string_view>& missing) {
  ConnectImpl(std::move(dsn), properties, missing, false);
}

// Differs from Connect only when properties are missing: their names are left in missing and
// nothing is thrown, so the caller can ask for them and call again.
void ODBCConnection::BrowseConnect(std::string dsn, const ConnPropertyMap& properties,
                                   std::vector<std::string_view>& missing) {
  ConnectImpl(std::move(dsn), properties, missing, true);
}

void ODBCConnection::ConnectImpl(std::string dsn, const ConnPropertyMap& properties,
                                 std::vector<std::string_view>& missing, bool browse) {
  // Thrown before dsn_ is replaced, so a second connect leaves the open one unchanged.
  if (is_connected_) throw DriverException("Already connected.", "HY010", 100);
  dsn_ = std::move(dsn);
  driver_connection_->Connect(properties, missing);
  if (!missing.empty()) {
    // is_connected_ is still false here, which is what lets the next browse call past the check
    // above.
    if (browse) return;
    std::string names;
    for (size_t i = 0; i < missing.size(); ++i) {
      // The separator goes before every name but the first: UID and PWD give "UID, PWD".
      if (i) names += ", ";
      names += missing[i];
    }
    throw DriverException("Missing required connection properties: " + names, "08001", 100);
  }
  // Set before the steps below: if one of them throws, Disconnect still closes the session instead
  // of returning early.
  is_connected_ = true;
  // Every successful connect makes a new attribute statement, so the asynchronous setting is
  // applied again from the connection's field.
  attribute_statement_ = std::make_shared<ODBCStatement>(*this, driver_connection_->CreateStatement());
  attribute_statement_->SetStmtAttr(SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<void*>(async_enable_), 0, false);
  if (!ever_connected_) {
    ever_connected_ = true;
    // Statement attributes the application set before it first connected.
    std::vector<std::pair<int32_t, void*>> pending;
    // Emptying the member first means that no entry can be replayed twice, even if SetStmtAttr
    // throws halfway.
    pending.swap(pending_statement_attributes_);
    for (const auto& [attribute, value] : pending) attribute_statement_->SetStmtAttr(attribute, value, 0, true);
  }
}

void ODBCConnection::Disconnect() {
  // Makes a repeated call harmless; ReleaseConnection relies on this when the session is already
  // closed.
  if (!is_connected_) return;
  // Runs under this handle's lock (taken by the entry point).
  const std::vector<std::shared_ptr<ODBCStatement>> statements = statements_;
  // Only the backends go. The statements stay in statements_ until they are dropped or the
  // connection is released.
  for (const auto& statement : statements) statement->DisconnectBackend();
  if (attribute_statement_) attribute_statement_->DisconnectBackend();
  driver_connection_->Close();
  is_connected_ = false;
}

void ODBCConnection::ReleaseConnection() {
  Disconnect();
  {
    // Statements the application left allocated go with the connection; close their cursors
    // while the driver objects behind them still exist.
    std::vector<std::shared_ptr<ODBCStatement>> statements;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The lock covers just the swap, so the slower work on the statements runs without it.
      statements.swap(statements_);
    }
    // After an open session this is the second DisconnectBackend for each statement, because
    // Disconnect leaves the list filled. That method must therefore bear being called twice.
    for (const auto& statement : statements) statement->DisconnectBackend();
  }
  // Must stay last: the environment's drop may destroy this object, so no member can be used
  // afterwards.
  environment_.DropConnection(this);
}

void ODBCConnection::EndTransaction(bool commit) { driver_connection_->EndTransaction(commit); }

std::shared_ptr<ODBCStatement> ODBCConnection::CreateStatement() {
  auto statement = std::make_shared<ODBCStatement>(*this, driver_connection_->CreateStatement());
  // The list holds one share and the caller gets another, so the statement lives on until
  // DropStatement, even if the caller lets go.
  statements_.push_back(statement);
  statement->CopyAttributesFromConnection(*this);
  return statement;
}

// The pointer is only compared, never dereferenced, so one that is not in the list, or null,
// changes nothing.
void ODBCConnection::DropStatement(ODBCStatement* statement) {
  std::shared_ptr<ODBCStatement> dropped;  // destroyed after the lock is released
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = std::find_if(statements_.begin(), statements_.end(),
                            [statement](const auto& entry) { return entry.get() == statement; });
  if (found == statements_.end()) return;
  dropped = std::move(*found);
  statements_.erase(found);
}

std::shared_ptr<ODBCDescriptor> ODBCConnection::CreateDescriptor() {
  auto descriptor = std::make_shared<ODBCDescriptor>(GetDiagnosticsImpl(), this, nullptr, true, true, false);
  descriptors_.push_back(descriptor);
  return descriptor;
}

// Works as DropStatement does: the descriptor is moved out of the list under the lock, and this
// share of it ends after the lock is released.
void ODBCConnection::DropDescriptor(ODBCDescriptor* descriptor) {
  std::shared_ptr<ODBCDescriptor> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = std::find_if(descriptors_.begin(), descriptors_.end(),
                            [descriptor](const auto& entry) { return entry.get() == descriptor; });
  if (found == descriptors_.end()) return;
  dropped = std::move(*found);
  descriptors_.erase(found);
}

bool ODBCConnection::OwnsDescriptor(const ODBCDescriptor* descriptor) {
  // Called under a statement's lock; the connection's own lock is not taken here because statement
  // code must not take it while holding its own. The list changes only under the application's
  // own serialisation of SQLAllocHandle / SQLFreeHandle on this connection.
  return std::any_of(descriptors_.begin(), descriptors_.end(),
                     [descriptor](const auto& entry) { return entry.get() == descriptor; });
}

std::optional<std::string> ODBCConnection::GetDsnIfExists(const std::string& connection_string) {
  return config::FindDsnInConnectionString(connection_string);
}

void ODBCConnection::GetPropertiesFromConnString(const std::string& connection_string, ConnPropertyMap& properties) {
  config::MergeConnectionString(connection_string, properties);
}

}  // namespace ODBC
