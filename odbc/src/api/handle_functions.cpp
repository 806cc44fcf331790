// Allocation and freeing of all four handle kinds, and the environment attributes.
#include <chrono>
#include <new>

#include "api/call_wrapper.h"
#include "api/odbc_api.h"
#include "api/process_driver.h"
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

[[noreturn]] void ThrowNullPointer() { throw DriverException("Invalid use of null pointer", "HY009", 100); }

// A step of SQLFreeStmt or SQLFreeHandle on a statement: refuses while asynchronous work runs.
SQLRETURN CheckStatementIdle(SQLHSTMT statement) noexcept {
  return ODBCApiCall<ODBCStatement>(statement, [](ODBCStatement& s) {
    s.ThrowIfAsyncOperationActive();
    return SQL_SUCCESS;
  });
}

SQLRETURN FreeEnvironment(ODBCEnvironment* environment) {
  if (environment->HasConnections()) {
    // ODBC requires the connections to be freed first; their handles would dangle.
    std::lock_guard<std::mutex> lock(environment->GetMutex());
    environment->GetDiagnosticsImpl().ClearRecords();
    environment->GetDiagnosticsImpl().AddError(DriverException("Function sequence error", "HY010", 100));
    return SQL_ERROR;
  }
  try {
    quorvantel::odbc::BackgroundExecutorEnvironmentClosed(std::chrono::milliseconds(30000));
  } catch (...) {
    // The environment is freed regardless.
  }
  delete environment;
  return SQL_SUCCESS;
}

SQLRETURN FreeConnection(ODBCConnection* connection) {
  {
    std::lock_guard<std::mutex> lock(connection->GetMutex());
    if (connection->IsConnected()) {
      connection->GetDiagnosticsImpl().ClearRecords();
      connection->GetDiagnosticsImpl().AddError(DriverException("Function sequence error", "HY010", 100));
      return SQL_ERROR;
    }
  }
  connection->ReleaseConnection();
  return SQL_SUCCESS;
}

SQLRETURN FreeStatement(ODBCStatement* statement) {
  const SQLRETURN rc = CheckStatementIdle(statement);
  if (rc == SQL_ERROR) return SQL_ERROR;
  statement->ReleaseStatement();
  return SQL_SUCCESS;
}

// A handle of another kind than `type` names is refused before anything touches it.
SQLRETURN FreeHandleImpl(SQLSMALLINT type, SQLHANDLE handle) noexcept {
  try {
    switch (type) {
      case SQL_HANDLE_ENV:
        if (auto* environment = ODBC::HandleFromRaw<ODBCEnvironment>(handle)) return FreeEnvironment(environment);
        return SQL_INVALID_HANDLE;
      case SQL_HANDLE_DBC:
        if (auto* connection = ODBC::HandleFromRaw<ODBCConnection>(handle)) return FreeConnection(connection);
        return SQL_INVALID_HANDLE;
      case SQL_HANDLE_STMT:
        if (auto* statement = ODBC::HandleFromRaw<ODBCStatement>(handle)) return FreeStatement(statement);
        return SQL_INVALID_HANDLE;
      case SQL_HANDLE_DESC:
        if (auto* descriptor = ODBC::HandleFromRaw<ODBCDescriptor>(handle)) {
          descriptor->ReleaseDescriptor();
          return SQL_SUCCESS;
        }
        return SQL_INVALID_HANDLE;
      default:
        return SQL_ERROR;
    }
  } catch (...) {
    return SQL_ERROR;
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
      return ODBCApiCall<ODBCEnvironment>(parent, [&](ODBCEnvironment& environment) {
        if (result == nullptr) ThrowNullPointer();
        *result = environment.CreateConnection().get();
        return SQL_SUCCESS;
      });
    case SQL_HANDLE_STMT:
      return ODBCApiCall<ODBCConnection>(parent, [&](ODBCConnection& connection) {
        if (result == nullptr) ThrowNullPointer();
        *result = connection.CreateStatement().get();
        return SQL_SUCCESS;
      });
    case SQL_HANDLE_DESC:
      return ODBCApiCall<ODBCConnection>(parent, [&](ODBCConnection& connection) {
        if (result == nullptr) ThrowNullPointer();
        *result = connection.CreateDescriptor().get();
        return SQL_SUCCESS;
      });
    default:
      return SQL_ERROR;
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
  const SQLRETURN idle = CheckStatementIdle(statement);
  if (idle == SQL_ERROR || idle == SQL_INVALID_HANDLE) return idle;
  switch (option) {
    case SQL_CLOSE:
      return ODBCApiCall<ODBCStatement>(statement, [](ODBCStatement& s) {
        s.CloseCursor(true);
        return SQL_SUCCESS;
      });
    case SQL_DROP:
      return SQLFreeHandle(SQL_HANDLE_STMT, statement);
    case SQL_UNBIND:
      return ODBCApiCall<ODBCStatement>(statement, [](ODBCStatement& s) {
        s.GetARD().SetHeaderField(SQL_DESC_COUNT, nullptr, 0);
        return SQL_SUCCESS;
      });
    case SQL_RESET_PARAMS:
      return ODBCApiCall<ODBCStatement>(statement, [](ODBCStatement& s) {
        s.ResetParameters();
        return SQL_SUCCESS;
      });
    default:
      return SQL_ERROR;
  }
}

SQLRETURN SQLGetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                        SQLINTEGER* length) noexcept {
  LogCall("SQLGetEnvAttr", "env", env, "attr", attribute, "value_ptr", value, "buffer_length", buffer_length,
          "str_len_ptr", length);
  return ODBCApiCall<ODBCEnvironment>(env, [&](ODBCEnvironment& environment) {
    auto write = [&](int32_t number) {
      if (value == nullptr && length == nullptr) {
        throw DriverException("Invalid null pointer for attribute.", "HY000", 100);
      }
      if (value) *static_cast<SQLINTEGER*>(value) = number;
      if (length) *length = 4;
      return SQL_SUCCESS;
    };
    switch (attribute) {
      case SQL_ATTR_ODBC_VERSION: return write(environment.GetODBCVersion());
      case SQL_ATTR_OUTPUT_NTS: return write(SQL_TRUE);
      case SQL_ATTR_CONNECTION_POOLING: throw DriverException("Optional feature not supported.", "HYC00", 100);
      default: throw DriverException("Invalid attribute", "HYC00", 100);
    }
  });
}

SQLRETURN SQLSetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) noexcept {
  LogCall("SQLSetEnvAttr", "env", env, "attr", attribute, "value_ptr", value, "str_len", length);
  return ODBCApiCall<ODBCEnvironment>(env, [&](ODBCEnvironment& environment) {
    const auto number = static_cast<int64_t>(reinterpret_cast<intptr_t>(value));
    if (number == 0) throw DriverException("Invalid null pointer for attribute.", "HY024", 100);
    switch (attribute) {
      case SQL_ATTR_ODBC_VERSION:
        // unixODBC hands an application's 3.80 request straight to the driver; refusing it would drop
        // the application into ODBC 2.x behaviour, so it is taken as ODBC 3.x.
        if (number != SQL_OV_ODBC2 && number != SQL_OV_ODBC3 && number != SQL_OV_ODBC3_80) {
          throw DriverException("Invalid value for attribute", "HY024", 100);
        }
        environment.SetODBCVersion(static_cast<int32_t>(number));
        return SQL_SUCCESS;
      case SQL_ATTR_OUTPUT_NTS:
        if (number != SQL_TRUE) throw DriverException("Invalid value for attribute", "HY024", 100);
        return SQL_SUCCESS;
      case SQL_ATTR_CONNECTION_POOLING:
        throw DriverException("Optional feature not supported.", "HYC00", 100);
      default:
        throw DriverException("Invalid attribute", "HY092", 100);
    }
  });
}

}  // namespace quorvantel::odbc::core
