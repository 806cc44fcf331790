// Connecting, disconnecting, transactions, connection attributes, SQLGetInfo and SQLGetFunctions.
#include "api/call_wrapper.h"
#include "api/odbc_api.h"
#include "api/refuse_on_handle.h"
#include "config/configuration.h"
#include "handles/odbc_connection.h"
#include "quorvantel/odbc/driver_services.h"
#include "quorvantel/odbc/text_input.h"
#include "quorvantel/odbc/text_output.h"

namespace quorvantel::odbc::core {

using ODBC::ODBCConnection;

namespace {

// Writes a connection string output: characters in, characters out, terminated and truncated.
void WriteConnectionStringOut(ODBCConnection& connection, TextForm form, const std::string& text, void* out,
                              SQLSMALLINT buffer_length, SQLSMALLINT* length_out) {
  // The writer's return code is not used here. The connection's diagnostics go along so that the
  // writer has a place to report a problem, unlike the diagnostic readers, which pass null for
  // them.
  WriteTextOutput(text, form, LengthUnit::kCharacters, out, buffer_length, length_out,
                  &connection.GetDiagnosticsImpl());
}

// Both sources fill the same map, the stored DSN first and the string itself second, so keep this
// order: it decides what happens to a key found in both. When the string names no DSN, dsn is left
// as it came in, which for both callers is an empty name.
ConnPropertyMap PropertiesFromConnectionString(const std::string& connection_string, std::string& dsn) {
  ConnPropertyMap properties;
  if (auto named = ODBCConnection::GetDsnIfExists(connection_string)) {
    dsn = *named;
    LoadPropertiesFromDSN(dsn, properties);
  }
  // The string is parsed whether or not a DSN was found, so keywords written next to the DSN reach
  // the map too.
  ODBCConnection::GetPropertiesFromConnString(connection_string, properties);
  return properties;
}

}  // namespace

// Builds the properties from a DSN plus an optional user name and password, then connects. The
// work that can throw sits inside the lambda, because an exception leaving this noexcept function
// would end the process.
SQLRETURN SQLConnect(TextForm form, SQLHDBC conn, const void* dsn_name, SQLSMALLINT dsn_name_len,
                     const void* user_name, SQLSMALLINT user_name_len, const void* password,
                     SQLSMALLINT password_len) noexcept {
  const char* name = EntryName(form, "SQLConnectW", "SQLConnect");
  LogCall(name, "conn", conn, "dsn_name", dsn_name, "dsn_name_len", dsn_name_len, "user_name", user_name,
          "user_name_len", user_name_len, "password", password, "password_len", password_len);
  return ODBCApiCall<ODBCConnection>(name, conn, [&](ODBCConnection& connection) {
    // All three are read before the DSN is, so that a refused one leaves nothing begun.
    const std::string dsn = NulFreeTextInput(form, dsn_name, dsn_name_len, "The data source name");
    const std::string user = NulFreeTextInput(form, user_name, user_name_len, "The user name");
    const std::string secret = NulFreeTextInput(form, password, password_len, "The password");
    config::Configuration configuration;
    configuration.LoadDsn(dsn);
    // The pointer is tested, not the text: a null user name leaves whatever the DSN holds for
    // "uid", while a non-null user name of length 0 still sets "uid". The arguments are set after
    // LoadDsn so that the caller's values come last.
    if (user_name != nullptr) configuration.Set("uid", user);
    if (password != nullptr) configuration.Set("pwd", secret);
    // Connect needs a list to report into, but nothing reads it here: this call has no output
    // through which it could ask for more keywords.
    std::vector<std::string_view> missing;
    connection.Connect(dsn, configuration.GetProperties(), missing);
    return SQL_SUCCESS;
  });
}

// Connects from a connection string. The window handle and driver_completion go only to the log
// call, so no prompt is shown and the completion mode does not change the result.
SQLRETURN SQLDriverConnect(TextForm form, SQLHDBC conn, SQLHWND window_handle, const void* in_connection_string,
                           SQLSMALLINT in_connection_string_len, void* out_connection_string,
                           SQLSMALLINT out_connection_string_buffer_len, SQLSMALLINT* out_connection_string_len,
                           SQLUSMALLINT driver_completion) noexcept {
  const char* name = EntryName(form, "SQLDriverConnectW", "SQLDriverConnect");
  LogCall(name, "conn", conn, "window_handle", window_handle, "in_connection_string",
          in_connection_string, "in_connection_string_len", in_connection_string_len, "out_connection_string",
          out_connection_string, "out_connection_string_buffer_len", out_connection_string_buffer_len,
          "out_connection_string_len", out_connection_string_len, "driver_completion", driver_completion);
  return ODBCApiCall<ODBCConnection>(name, conn, [&](ODBCConnection& connection) {
    const std::string connection_string =
        NulFreeTextInput(form, in_connection_string, in_connection_string_len, "The connection string");
    std::string dsn;
    const ConnPropertyMap properties = PropertiesFromConnectionString(connection_string, dsn);
    std::vector<std::string_view> missing;
    connection.Connect(dsn, properties, missing);
    // Reached only if Connect returned normally, so a throwing Connect leaves the caller's output
    // buffer untouched. The text is the input string as it was given, not one rebuilt from the
    // properties, so keywords loaded from the DSN do not appear in it.
    WriteConnectionStringOut(connection, form, connection_string, out_connection_string,
                             out_connection_string_buffer_len, out_connection_string_len);
    return SQL_SUCCESS;
  });
}

// Each call parses only the string passed to it, and one of two results follows: SQL_NEED_DATA
// with a text describing the missing keywords, or SQL_SUCCESS with the input string echoed. An
// application repeats the call with a fuller string until it stops getting SQL_NEED_DATA.
SQLRETURN SQLBrowseConnect(TextForm form, SQLHDBC conn, const void* in_connection_string,
                           SQLSMALLINT in_connection_string_len, void* out_connection_string, SQLSMALLINT buffer_length,
                           SQLSMALLINT* out_connection_string_len) noexcept {
  const char* name = EntryName(form, "SQLBrowseConnectW", "SQLBrowseConnect");
  LogCall(name, "conn", conn, "in_connection_string", in_connection_string, "in_connection_string_len",
          in_connection_string_len);
  return ODBCApiCall<ODBCConnection>(name, conn, [&](ODBCConnection& connection) -> SQLRETURN {
    const std::string connection_string =
        NulFreeTextInput(form, in_connection_string, in_connection_string_len, "The connection string");
    std::string dsn;
    const ConnPropertyMap properties = PropertiesFromConnectionString(connection_string, dsn);
    std::vector<std::string_view> missing;
    connection.BrowseConnect(dsn, properties, missing);
    // BrowseConnect reports through this list. With two keywords missing, for example, the output
    // is built from those two and the caller gets SQL_NEED_DATA; only an empty list counts as
    // connected.
    if (!missing.empty()) {
      WriteConnectionStringOut(connection, form, quorvantel::odbc::BuildBrowseResultString(missing),
                               out_connection_string, buffer_length, out_connection_string_len);
      return SQL_NEED_DATA;
    }
    WriteConnectionStringOut(connection, form, connection_string, out_connection_string, buffer_length,
                             out_connection_string_len);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQLDisconnect(SQLHDBC conn) noexcept {
  LogCall("SQLDisconnect", "conn", conn);
  // Has to come before ODBCApiCall: a connection inherited from the parent process is handed to
  // LetGoInherited, and the ordinary Disconnect is not run on it.
  if (ODBCConnection* inherited = ODBC::InheritedHandle<ODBCConnection>(conn)) [[unlikely]] {
    return LetGoInherited(*inherited);
  }
  return ODBCApiCall<ODBCConnection>("SQLDisconnect", conn, [](ODBCConnection& connection) {
    connection.Disconnect();
    return SQL_SUCCESS;
  });
}

// Only a connection handle gets as far as EndTransaction. The other handle types are refused
// first, since the lambda below treats the handle as an ODBCConnection.
SQLRETURN SQLEndTran(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT completion_type) noexcept {
  LogCall("SQLEndTran", "handle_type", handle_type, "completion_type", completion_type);
  if (handle_type == SQL_HANDLE_ENV) {
    // A transaction is ended per connection; ending every connection of an environment is not offered.
    return RefuseOnHandle("SQLEndTran", handle, "Optional feature not implemented", "HYC00", SQL_INVALID_HANDLE);
  }
  // Reached by every type other than environment and connection, statement and descriptor handles
  // included; these get HY092 where an environment gets HYC00.
  if (handle_type != SQL_HANDLE_DBC) {
    return RefuseOnHandle("SQLEndTran", handle, "Invalid attribute/option identifier", "HY092", SQL_INVALID_HANDLE);
  }
  return ODBCApiCall<ODBCConnection>("SQLEndTran", handle, [&](ODBCConnection& connection) {
    // The completion type is reduced to a flag: SQL_COMMIT gives true and SQL_ROLLBACK gives
    // false.
    connection.EndTransaction(completion_type == SQL_COMMIT);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQLGetInfo(TextForm form, SQLHDBC conn, SQLUSMALLINT info_type, SQLPOINTER info_value_ptr,
                     SQLSMALLINT buf_len, SQLSMALLINT* string_length_ptr) noexcept {
  const char* name = EntryName(form, "SQLGetInfoW", "SQLGetInfo");
  LogCall(name, "conn", conn, "info_type", info_type, "info_value_ptr", info_value_ptr, "buf_len", buf_len,
          "string_length_ptr", string_length_ptr);
  return ODBCApiCall<ODBCConnection>(name, conn, [&](ODBCConnection& connection) {
    // One output is enough. A null value pointer with a length pointer is let through, which is
    // how an application asks for the size before it allocates. The throw is inside the lambda, so
    // it is raised within ODBCApiCall.
    if (info_value_ptr == nullptr && string_length_ptr == nullptr) throw DriverException::NullPointer();
    // GetInfo's own code is returned instead of a fixed SQL_SUCCESS, so a result such as a
    // truncation warning can reach the caller.
    return connection.GetInfo(info_type, info_value_ptr, buf_len, string_length_ptr, form == TextForm::kWide);
  });
}

SQLRETURN SQLGetFunctions(SQLHDBC conn, SQLUSMALLINT function_id, SQLUSMALLINT* supported_ptr) noexcept {
  LogCall("SQLGetFunctions", "conn", conn, "function_id", function_id, "supported_ptr", supported_ptr);
  // The connection parameter is unnamed because the answer does not depend on it; the handle still
  // passes through the same wrapper as in the other calls.
  return ODBCApiCall<ODBCConnection>("SQLGetFunctions", conn, [&](ODBCConnection&) {
    if (supported_ptr == nullptr) throw DriverException::NullPointer();
    // The caller's memory must suit function_id: one SQLUSMALLINT for a single function, but a
    // whole array for the ODBC identifiers that ask about all functions at once.
    quorvantel::odbc::FillSupportedFunctions(function_id, supported_ptr);
    return SQL_SUCCESS;
  });
}

// Depending on the attribute, value_ptr is either a pointer to data or an integer carried in the
// pointer itself, so it must not be dereferenced at this level.
SQLRETURN SQLSetConnectAttr(TextForm form, SQLHDBC conn, SQLINTEGER attr, SQLPOINTER value_ptr,
                            SQLINTEGER value_len) noexcept {
  const char* name = EntryName(form, "SQLSetConnectAttrW", "SQLSetConnectAttr");
  LogCall(name, "conn", conn, "attr", attr, "value_ptr", value_ptr, "value_len", value_len);
  return ODBCApiCall<ODBCConnection>(name, conn, [&](ODBCConnection& connection) {
    connection.SetConnectAttr(attr, value_ptr, value_len, form == TextForm::kWide);
    return SQL_SUCCESS;
  });
}

// The output pointers are passed on as they are, nulls included; unlike SQLGetInfo, nothing is
// checked before the connection is asked, and the connection's code becomes the result.
SQLRETURN SQLGetConnectAttr(TextForm form, SQLHDBC conn, SQLINTEGER attribute, SQLPOINTER value_ptr,
                            SQLINTEGER buffer_length, SQLINTEGER* string_length_ptr) noexcept {
  const char* name = EntryName(form, "SQLGetConnectAttrW", "SQLGetConnectAttr");
  LogCall(name, "conn", conn, "attribute", attribute, "value_ptr", value_ptr, "buffer_length",
          buffer_length, "string_length_ptr", string_length_ptr);
  return ODBCApiCall<ODBCConnection>(name, conn, [&](ODBCConnection& connection) {
    return connection.GetConnectAttr(attribute, value_ptr, buffer_length, string_length_ptr, form == TextForm::kWide);
  });
}

}  // namespace quorvantel::odbc::core
