// Connecting, disconnecting, transactions, connection attributes, SQLGetInfoW and SQLGetFunctions.
#include "api/call_wrapper.h"
#include "api/odbc_api.h"
#include "api/refuse_on_handle.h"
#include "config/configuration.h"
#include "handles/odbc_connection.h"
#include "quorvantel/odbc/driver_services.h"
#include "quorvantel/odbc/text_output.h"
#include "quorvantel/odbc/wide_text.h"

namespace quorvantel::odbc::core {

using ODBC::ODBCConnection;

namespace {

// Writes a connection string output: characters in, characters out, terminated and truncated.
void WriteConnectionStringOut(ODBCConnection& connection, const std::string& text, SQLWCHAR* out,
                              SQLSMALLINT buffer_length, SQLSMALLINT* length_out) {
  WriteTextOutput(text, TextForm::kWide, LengthUnit::kCharacters, out, buffer_length, length_out,
                  &connection.GetDiagnosticsImpl());
}

ConnPropertyMap PropertiesFromConnectionString(const std::string& connection_string, std::string& dsn) {
  ConnPropertyMap properties;
  if (auto named = ODBCConnection::GetDsnIfExists(connection_string)) {
    dsn = *named;
    LoadPropertiesFromDSN(dsn, properties);
  }
  ODBCConnection::GetPropertiesFromConnString(connection_string, properties);
  return properties;
}

}  // namespace

SQLRETURN SQLConnectW(SQLHDBC conn, SQLWCHAR* dsn_name, SQLSMALLINT dsn_name_len, SQLWCHAR* user_name,
                      SQLSMALLINT user_name_len, SQLWCHAR* password, SQLSMALLINT password_len) noexcept {
  LogCall("SQLConnectW", "conn", conn, "dsn_name", dsn_name, "dsn_name_len", dsn_name_len, "user_name", user_name,
          "user_name_len", user_name_len, "password", password, "password_len", password_len);
  return ODBCApiCall<ODBCConnection>("SQLConnectW", conn, [&](ODBCConnection& connection) {
    const std::string dsn = ODBC::SqlWcharToString(dsn_name, dsn_name_len);
    config::Configuration configuration;
    configuration.LoadDsn(dsn);
    if (user_name != nullptr) configuration.Set("uid", ODBC::SqlWcharToString(user_name, user_name_len));
    if (password != nullptr) configuration.Set("pwd", ODBC::SqlWcharToString(password, password_len));
    std::vector<std::string_view> missing;
    connection.Connect(dsn, configuration.GetProperties(), missing);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQLDriverConnectW(SQLHDBC conn, SQLHWND window_handle, SQLWCHAR* in_connection_string,
                            SQLSMALLINT in_connection_string_len, SQLWCHAR* out_connection_string,
                            SQLSMALLINT out_connection_string_buffer_len, SQLSMALLINT* out_connection_string_len,
                            SQLUSMALLINT driver_completion) noexcept {
  LogCall("SQLDriverConnectW", "conn", conn, "window_handle", window_handle, "in_connection_string",
          in_connection_string, "in_connection_string_len", in_connection_string_len, "out_connection_string",
          out_connection_string, "out_connection_string_buffer_len", out_connection_string_buffer_len,
          "out_connection_string_len", out_connection_string_len, "driver_completion", driver_completion);
  return ODBCApiCall<ODBCConnection>("SQLDriverConnectW", conn, [&](ODBCConnection& connection) {
    const std::string connection_string = ODBC::SqlWcharToString(in_connection_string, in_connection_string_len);
    std::string dsn;
    const ConnPropertyMap properties = PropertiesFromConnectionString(connection_string, dsn);
    std::vector<std::string_view> missing;
    connection.Connect(dsn, properties, missing);
    WriteConnectionStringOut(connection, connection_string, out_connection_string, out_connection_string_buffer_len,
                             out_connection_string_len);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQLBrowseConnectW(SQLHDBC conn, SQLWCHAR* in_connection_string, SQLSMALLINT in_connection_string_len,
                            SQLWCHAR* out_connection_string, SQLSMALLINT buffer_length,
                            SQLSMALLINT* out_connection_string_len) noexcept {
  LogCall("SQLBrowseConnectW", "conn", conn, "in_connection_string", in_connection_string,
          "in_connection_string_len", in_connection_string_len);
  return ODBCApiCall<ODBCConnection>("SQLBrowseConnectW", conn, [&](ODBCConnection& connection) -> SQLRETURN {
    const std::string connection_string = ODBC::SqlWcharToString(in_connection_string, in_connection_string_len);
    std::string dsn;
    const ConnPropertyMap properties = PropertiesFromConnectionString(connection_string, dsn);
    std::vector<std::string_view> missing;
    connection.BrowseConnect(dsn, properties, missing);
    if (!missing.empty()) {
      WriteConnectionStringOut(connection, quorvantel::odbc::BuildBrowseResultString(missing), out_connection_string,
                               buffer_length, out_connection_string_len);
      return SQL_NEED_DATA;
    }
    WriteConnectionStringOut(connection, connection_string, out_connection_string, buffer_length,
                             out_connection_string_len);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQLDisconnect(SQLHDBC conn) noexcept {
  LogCall("SQLDisconnect", "conn", conn);
  return ODBCApiCall<ODBCConnection>("SQLDisconnect", conn, [](ODBCConnection& connection) {
    connection.Disconnect();
    return SQL_SUCCESS;
  });
}

SQLRETURN SQLEndTran(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT completion_type) noexcept {
  LogCall("SQLEndTran", "handle_type", handle_type, "completion_type", completion_type);
  if (handle_type == SQL_HANDLE_ENV) {
    // A transaction is ended per connection; ending every connection of an environment is not offered.
    return RefuseOnHandle("SQLEndTran", handle, "Optional feature not implemented", "HYC00", SQL_INVALID_HANDLE);
  }
  if (handle_type != SQL_HANDLE_DBC) {
    return RefuseOnHandle("SQLEndTran", handle, "Invalid attribute/option identifier", "HY092", SQL_INVALID_HANDLE);
  }
  return ODBCApiCall<ODBCConnection>("SQLEndTran", handle, [&](ODBCConnection& connection) {
    connection.EndTransaction(completion_type == SQL_COMMIT);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQLGetInfoW(SQLHDBC conn, SQLUSMALLINT info_type, SQLPOINTER info_value_ptr, SQLSMALLINT buf_len,
                      SQLSMALLINT* string_length_ptr) noexcept {
  LogCall("SQLGetInfoW", "conn", conn, "info_type", info_type, "info_value_ptr", info_value_ptr, "buf_len", buf_len,
          "string_length_ptr", string_length_ptr);
  return ODBCApiCall<ODBCConnection>("SQLGetInfoW", conn, [&](ODBCConnection& connection) {
    if (info_value_ptr == nullptr && string_length_ptr == nullptr) throw DriverException::NullPointer();
    return connection.GetInfo(info_type, info_value_ptr, buf_len, string_length_ptr, true);
  });
}

SQLRETURN SQLGetFunctions(SQLHDBC conn, SQLUSMALLINT function_id, SQLUSMALLINT* supported_ptr) noexcept {
  LogCall("SQLGetFunctions", "conn", conn, "function_id", function_id, "supported_ptr", supported_ptr);
  return ODBCApiCall<ODBCConnection>("SQLGetFunctions", conn, [&](ODBCConnection&) {
    if (supported_ptr == nullptr) throw DriverException::NullPointer();
    quorvantel::odbc::FillSupportedFunctions(function_id, supported_ptr);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQLSetConnectAttrW(SQLHDBC conn, SQLINTEGER attr, SQLPOINTER value_ptr, SQLINTEGER value_len) noexcept {
  LogCall("SQLSetConnectAttrW", "conn", conn, "attr", attr, "value_ptr", value_ptr, "value_len", value_len);
  return ODBCApiCall<ODBCConnection>("SQLSetConnectAttrW", conn, [&](ODBCConnection& connection) {
    connection.SetConnectAttr(attr, value_ptr, value_len, true);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQLGetConnectAttrW(SQLHDBC conn, SQLINTEGER attribute, SQLPOINTER value_ptr, SQLINTEGER buffer_length,
                             SQLINTEGER* string_length_ptr) noexcept {
  LogCall("SQLGetConnectAttrW", "conn", conn, "attribute", attribute, "value_ptr", value_ptr, "buffer_length",
          buffer_length, "string_length_ptr", string_length_ptr);
  return ODBCApiCall<ODBCConnection>("SQLGetConnectAttrW", conn, [&](ODBCConnection& connection) {
    return connection.GetConnectAttr(attribute, value_ptr, buffer_length, string_length_ptr, true);
  });
}

}  // namespace quorvantel::odbc::core
