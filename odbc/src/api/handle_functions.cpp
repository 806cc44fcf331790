// Allocation and freeing of all four handle kinds, and the environment attributes.
#include <chrono>
#include <new>
#include <optional>

#include "api/call_wrapper.h"
#include "api/odbc_api.h"
#include "api/process_driver.h"
#include "api/refuse_on_handle.h"
#include "handles/odbc_connection.h"
#include "handles/odbc_descriptor.h"
#include "handles/odbc_environment.h"
#include "handles/odbc_statement.h"
#include "quorvantel/odbc/driver_services.h"

namespace quorvantel::odbc::core {

using ODBC::ODBCConnection;
using ODBC::ODBCDescriptor;
using ODBC::ODBCEnvironment;
using ODBC::ODBCStatement;

namespace {

SQLRETURN AllocEnvironment(SQLHANDLE* result) noexcept {
  if (result == nullptr) return SQL_ERROR;
  try {
    auto driver = GetOrCreateProcessDriver();
    auto environment = std::make_unique<ODBCEnvironment>(std::move(driver));
    quorvantel::odbc::BackgroundExecutorEnvironmentOpened();
    *result = environment.release();  // owned by the application until SQLFreeHandle
    return SQL_SUCCESS;
  } catch (...) {
    return SQL_ERROR;
  }
}

[[noreturn]] void ThrowNullPointer() { throw DriverException::NullPointer(); }

// A step of SQLFreeStmt or SQLFreeHandle on a statement: refuses while asynchronous work runs.
SQLRETURN CheckStatementIdle(const char* name, SQLHSTMT statement) noexcept {
  return ODBCApiCall<ODBCStatement>(name, statement, [](ODBCStatement& s) {
    s.ThrowIfAsyncOperationActive();
    return SQL_SUCCESS;
  });
}

// Frees a handle of kind Handle in two steps. The entry-point guard runs `check` under the handle's
// lock, so a null handle or one of another kind is refused with SQL_INVALID_HANDLE and a refusal
// leaves its record on the handle. Then `release` runs outside that lock, since releasing destroys
// the handle and its mutex; every failure it can meet comes before that last step, while the
// handle still exists to take the record.
template <typename Handle, typename Check, typename Release>
SQLRETURN FreeGuarded(SQLHANDLE raw, Check&& check, Release&& release) noexcept {
  const SQLRETURN rc = ODBCApiCall<Handle>("SQLFreeHandle", raw, [&](Handle& handle) {
    check(handle);
    return SQL_SUCCESS;
  });
  if (rc != SQL_SUCCESS) return rc;
  Handle* handle = ODBC::HandleFromRaw<Handle>(raw);
  try {
    release(handle);
    return SQL_SUCCESS;
  } catch (...) {
    RecordCurrentException(handle->GetDiagnosticsImpl());
    return FinishCall("SQLFreeHandle", handle->GetDiagnosticsImpl(), SQL_ERROR);
  }
}

// Freeing a handle of the parent's: let go at once, untouched, so that nothing is waited for or
// sent. A connection leaves its environment's list (for the environment to be freed) but is kept.
// Nothing for any other handle.
std::optional<SQLRETURN> FreeIfInherited(SQLSMALLINT type, SQLHANDLE handle) noexcept {
  switch (type) {
    case SQL_HANDLE_DBC:
      if (ODBCConnection* connection = ODBC::InheritedHandle<ODBCConnection>(handle)) {
        try {
          connection->GetEnvironment().AbandonConnection(connection);
        } catch (...) {
          // Out of memory: the connection stays listed, as the parent left it.
        }
        return LetGoInherited(*connection);
      }
      return std::nullopt;
    case SQL_HANDLE_STMT:
      if (ODBCStatement* statement = ODBC::InheritedHandle<ODBCStatement>(handle)) return LetGoInherited(*statement);
      return std::nullopt;
    case SQL_HANDLE_DESC:
      if (ODBCDescriptor* descriptor = ODBC::InheritedHandle<ODBCDescriptor>(handle)) {
        return LetGoInherited(*descriptor);
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

SQLRETURN FreeHandleImpl(SQLSMALLINT type, SQLHANDLE handle) noexcept {
  if (const std::optional<SQLRETURN> inherited = FreeIfInherited(type, handle)) [[unlikely]] return *inherited;
  switch (type) {
    case SQL_HANDLE_ENV:
      return FreeGuarded<ODBCEnvironment>(
          handle,
          [](ODBCEnvironment& environment) {
            // ODBC requires the connections to be freed first; their handles would dangle.
            if (environment.HasConnectionsLocked()) throw DriverException::FunctionSequence();
          },
          [](ODBCEnvironment* environment) {
            try {
              quorvantel::odbc::BackgroundExecutorEnvironmentClosed(std::chrono::milliseconds(30000));
            } catch (...) {
              // The environment is freed regardless.
            }
            delete environment;
          });
    case SQL_HANDLE_DBC:
      return FreeGuarded<ODBCConnection>(
          handle,
          [](ODBCConnection& connection) {
            if (connection.IsConnected()) throw DriverException::FunctionSequence();
          },
          [](ODBCConnection* connection) { connection->ReleaseConnection(); });
    case SQL_HANDLE_STMT:
      return FreeGuarded<ODBCStatement>(
          handle, [](ODBCStatement& statement) { statement.ThrowIfAsyncOperationActive(); },
          [](ODBCStatement* statement) { statement->ReleaseStatement(); });
    case SQL_HANDLE_DESC:
      return FreeGuarded<ODBCDescriptor>(
          handle, [](ODBCDescriptor&) {}, [](ODBCDescriptor* descriptor) { descriptor->ReleaseDescriptor(); });
    default:
      // No handle of that type exists to free.
      return SQL_INVALID_HANDLE;
  }
}

}  // namespace

SQLRETURN SQLAllocHandle(SQLSMALLINT type, SQLHANDLE parent, SQLHANDLE* result) noexcept {
  LogCall("SQLAllocHandle", "type", type, "parent", parent, "result", result);
  if (result != nullptr) *result = nullptr;
  switch (type) {
    case SQL_HANDLE_ENV:
      return AllocEnvironment(result);
    case SQL_HANDLE_DBC:
      return ODBCApiCall<ODBCEnvironment>("SQLAllocHandle", parent, [&](ODBCEnvironment& environment) {
        if (result == nullptr) ThrowNullPointer();
        *result = environment.CreateConnection().get();
        return SQL_SUCCESS;
      });
    case SQL_HANDLE_STMT:
      return ODBCApiCall<ODBCConnection>("SQLAllocHandle", parent, [&](ODBCConnection& connection) {
        if (result == nullptr) ThrowNullPointer();
        *result = connection.CreateStatement().get();
        return SQL_SUCCESS;
      });
    case SQL_HANDLE_DESC:
      return ODBCApiCall<ODBCConnection>("SQLAllocHandle", parent, [&](ODBCConnection& connection) {
        if (result == nullptr) ThrowNullPointer();
        *result = connection.CreateDescriptor().get();
        return SQL_SUCCESS;
      });
    default:
      return RefuseOnHandle("SQLAllocHandle", parent, "Invalid attribute/option identifier", "HY092", SQL_ERROR);
  }
}

SQLRETURN SQLAllocEnv(SQLHENV* result) noexcept { return SQLAllocHandle(SQL_HANDLE_ENV, nullptr, result); }

SQLRETURN SQLAllocConnect(SQLHENV environment, SQLHDBC* result) noexcept {
  return SQLAllocHandle(SQL_HANDLE_DBC, environment, result);
}

SQLRETURN SQLAllocStmt(SQLHDBC connection, SQLHSTMT* result) noexcept {
  return SQLAllocHandle(SQL_HANDLE_STMT, connection, result);
}

SQLRETURN SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) noexcept {
  LogCall("SQLFreeHandle", "type", type, "handle", handle);
  return FreeHandleImpl(type, handle);
}

SQLRETURN SQLFreeEnv(SQLHENV environment) noexcept { return SQLFreeHandle(SQL_HANDLE_ENV, environment); }

SQLRETURN SQLFreeConnect(SQLHDBC connection) noexcept { return SQLFreeHandle(SQL_HANDLE_DBC, connection); }

SQLRETURN SQLFreeStmt(SQLHSTMT statement, SQLUSMALLINT option) noexcept {
  LogCall("SQLFreeStmt", "handle", statement, "option", option);
  if (statement == nullptr) return SQL_INVALID_HANDLE;
  if (ODBCStatement* inherited = ODBC::InheritedHandle<ODBCStatement>(statement)) [[unlikely]] {
    const bool known = option == SQL_CLOSE || option == SQL_DROP || option == SQL_UNBIND || option == SQL_RESET_PARAMS;
    return known ? LetGoInherited(*inherited) : RefuseInherited("SQLFreeStmt", *inherited);
  }
  const SQLRETURN idle = CheckStatementIdle("SQLFreeStmt", statement);
  if (idle == SQL_ERROR || idle == SQL_INVALID_HANDLE) return idle;
  switch (option) {
    case SQL_CLOSE:
      return ODBCApiCall<ODBCStatement>("SQLFreeStmt", statement, [](ODBCStatement& s) {
        s.CloseCursor(true);
        return SQL_SUCCESS;
      });
    case SQL_DROP:
      return SQLFreeHandle(SQL_HANDLE_STMT, statement);
    case SQL_UNBIND:
      return ODBCApiCall<ODBCStatement>("SQLFreeStmt", statement, [](ODBCStatement& s) {
        s.GetARD().SetHeaderField(SQL_DESC_COUNT, nullptr, 0);
        return SQL_SUCCESS;
      });
    case SQL_RESET_PARAMS:
      return ODBCApiCall<ODBCStatement>("SQLFreeStmt", statement, [](ODBCStatement& s) {
        s.ResetParameters();
        return SQL_SUCCESS;
      });
    default:
      return ODBCApiCall<ODBCStatement>("SQLFreeStmt", statement, [](ODBCStatement&) -> SQLRETURN {
        throw DriverException::InvalidAttribute("Invalid attribute/option identifier");
      });
  }
}

SQLRETURN SQLGetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                        SQLINTEGER* length) noexcept {
  LogCall("SQLGetEnvAttr", "env", env, "attr", attribute, "value_ptr", value, "buffer_length", buffer_length,
          "str_len_ptr", length);
  return ODBCApiCall<ODBCEnvironment>("SQLGetEnvAttr", env, [&](ODBCEnvironment& environment) {
    auto write = [&](int32_t number) {
      if (value == nullptr && length == nullptr) {
        throw DriverException::General("Invalid null pointer for attribute.");
      }
      if (value) *static_cast<SQLINTEGER*>(value) = number;
      if (length) *length = 4;
      return SQL_SUCCESS;
    };
    switch (attribute) {
      case SQL_ATTR_ODBC_VERSION: return write(environment.GetODBCVersion());
      case SQL_ATTR_OUTPUT_NTS: return write(SQL_TRUE);
      case SQL_ATTR_CONNECTION_POOLING: throw DriverException::OptionalFeature();
      default: throw DriverException::OptionalFeature("Invalid attribute");
    }
  });
}

SQLRETURN SQLSetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) noexcept {
  LogCall("SQLSetEnvAttr", "env", env, "attr", attribute, "value_ptr", value, "str_len", length);
  return ODBCApiCall<ODBCEnvironment>("SQLSetEnvAttr", env, [&](ODBCEnvironment& environment) {
    const auto number = static_cast<int64_t>(reinterpret_cast<intptr_t>(value));
    if (number == 0) throw DriverException::InvalidAttributeValue("Invalid null pointer for attribute.");
    switch (attribute) {
      case SQL_ATTR_ODBC_VERSION:
        // unixODBC hands an application's 3.80 request straight to the driver; refusing it would drop
        // the application into ODBC 2.x behaviour, so it is taken as ODBC 3.x.
        if (number != SQL_OV_ODBC2 && number != SQL_OV_ODBC3 && number != SQL_OV_ODBC3_80) {
          throw DriverException::InvalidAttributeValue("Invalid value for attribute");
        }
        environment.SetODBCVersion(static_cast<int32_t>(number));
        return SQL_SUCCESS;
      case SQL_ATTR_OUTPUT_NTS:
        if (number != SQL_TRUE) throw DriverException::InvalidAttributeValue("Invalid value for attribute");
        return SQL_SUCCESS;
      case SQL_ATTR_CONNECTION_POOLING: throw DriverException::OptionalFeature();
      default: throw DriverException::InvalidAttribute();
    }
  });
}

}  // namespace quorvantel::odbc::core
