/*
 * Holds the state behind a connection handle: one driver connection, the statements and
 * descriptors allocated on it, and settings kept until they can be applied. Connecting sets both
 * connection flags and makes the attribute statement; disconnecting clears only is_connected_ and
 * leaves the rest for a later connect. The driver connection is there from construction, so
 * attributes and diagnostics can be used before a session is open.
 */
#pragma once

#include <sql.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handles/handle_tag.h"
#include "quorvantel/odbc/core/connection.h"
#include "quorvantel/odbc/core/diagnostics.h"

namespace ODBC {

// Declarations are enough here, as the class holds these types only by reference or shared_ptr.
// The destructor, which releases them, is defined where they are complete.
class ODBCEnvironment;
class ODBCStatement;
class ODBCDescriptor;

// The object behind an HDBC: connects through the driver connection and owns its statements and
// explicitly allocated descriptors.
class ODBCConnection : public TaggedHandle {
 public:
  // HandleFromRaw compares this with the tag in the object and refuses a handle of another kind.
  static constexpr HandleKind kHandleKind = HandleKind::kConnection;

  ODBCConnection(ODBCEnvironment& environment, std::shared_ptr<quorvantel::odbc::core::Connection> connection);
  ~ODBCConnection();
  ODBCConnection(const ODBCConnection&) = delete;
  ODBCConnection& operator=(const ODBCConnection&) = delete;

  // Not recursive: a caller that holds it must not call ReleaseConnection, DropStatement or
  // DropDescriptor.
  std::mutex& GetMutex() { return mutex_; }
  quorvantel::odbc::core::Diagnostics& GetDiagnosticsImpl();
  bool IsConnected() const { return is_connected_; }
  bool Is2xConnection() const { return is_2x_connection_; }
  const std::string& GetDSN() const { return dsn_; }
  ODBCEnvironment& GetEnvironment() { return environment_; }
  quorvantel::odbc::core::Connection& GetDriverConnection() { return *driver_connection_; }

  void Connect(std::string dsn, const quorvantel::odbc::core::ConnPropertyMap& properties,
               std::vector<std::string_view>& missing);
  // Check missing after the call: if it is not empty, no session was opened.
  void BrowseConnect(std::string dsn, const quorvantel::odbc::core::ConnPropertyMap& properties,
                     std::vector<std::string_view>& missing);
  void Disconnect();
  // Disconnects and has the environment drop (and so destroy) this handle.
  void ReleaseConnection();
  void EndTransaction(bool commit);

  void SetConnectAttr(int32_t attribute, void* value, int32_t string_length, bool is_unicode);
  SQLRETURN GetConnectAttr(int32_t attribute, void* value, int32_t buffer_length, int32_t* string_length,
                           bool is_unicode);
  SQLRETURN GetInfo(uint16_t info_type, void* value, int16_t buffer_length, int16_t* string_length,
                    bool is_unicode);

  std::shared_ptr<ODBCStatement> CreateStatement();
  void DropStatement(ODBCStatement* statement);
  std::shared_ptr<ODBCDescriptor> CreateDescriptor();
  void DropDescriptor(ODBCDescriptor* descriptor);
  // Whether descriptor is one of this connection's explicitly allocated descriptors.
  bool OwnsDescriptor(const ODBCDescriptor* descriptor);
  // Null until the first successful connect; after Disconnect it still returns the last one.
  ODBCStatement* GetAttributeStatement() { return attribute_statement_.get(); }

  static std::optional<std::string> GetDsnIfExists(const std::string& connection_string);
  static void GetPropertiesFromConnString(const std::string& connection_string,
                                          quorvantel::odbc::core::ConnPropertyMap& properties);

 private:
  void ConnectImpl(std::string dsn, const quorvantel::odbc::core::ConnPropertyMap& properties,
                   std::vector<std::string_view>& missing, bool browse);
  void SetAsyncEnable(void* value, int32_t string_length, bool is_unicode);
  void SetDriverAttributeWithWarning(quorvantel::odbc::core::Connection::AttributeId id, void* value);

  std::mutex mutex_;
  ODBCEnvironment& environment_;
  // Shared with whoever created it, so it may outlive this handle.
  std::shared_ptr<quorvantel::odbc::core::Connection> driver_connection_;
  std::shared_ptr<ODBCStatement> attribute_statement_;
  // Owning list: an entry left here keeps its statement alive even when the application no longer
  // uses it.
  std::vector<std::shared_ptr<ODBCStatement>> statements_;
  std::vector<std::shared_ptr<ODBCDescriptor>> descriptors_;
  std::string dsn_;
  bool is_2x_connection_;
  bool is_connected_ = false;
  // Never goes back to false. It separates a connection that has yet to connect, whose statement
  // attributes are queued, from one that has been closed.
  bool ever_connected_ = false;
  // 0 or 1, as SetAsyncEnable refuses anything else. It survives Disconnect and is applied again
  // on the next connect.
  SQLULEN async_enable_ = 0;
  // Statement attributes set before the first connect, replayed onto the attribute statement then.
  std::vector<std::pair<int32_t, void*>> pending_statement_attributes_;
};

}  // namespace ODBC
