// Connection attributes and SQLGetInfoW answers of the connection handle.
#include <cstring>

#include <boost/variant/get.hpp>

#include "handles/odbc_connection.h"
#include "handles/odbc_statement.h"
#include "handles/output_writer.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/text_input.h"

namespace ODBC {

using quorvantel::odbc::core::AttributeTextInput;
using quorvantel::odbc::core::Connection;
using quorvantel::odbc::core::DriverException;
using quorvantel::odbc::core::TextForm;

namespace {

// Native error number that goes with SQLSTATE 01S02 in the warning below.
constexpr int32_t kOptionChangedNative = 1000000;

// ODBC passes integer attributes in the pointer argument itself, so the pointer is converted and
// never dereferenced. Only the low 32 bits are kept: 0x100000005 becomes 5.
uint32_t Low32(void* value) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value)); }

// The three helpers are [[noreturn]] because the switches below call them as a whole case, with no
// break. If one could return, SQL_ATTR_TRACE would run on into SQL_ATTR_TRACEFILE.
[[noreturn]] void ThrowNotSupported() { throw DriverException::OptionalFeature(); }
[[noreturn]] void ThrowInvalidAttribute() { throw DriverException::InvalidAttribute(); }
[[noreturn]] void ThrowReadOnly() { throw DriverException::InvalidAttribute("Cannot set read-only attribute"); }

// Statement attributes that may also be set on a connection. SetConnectAttr passes them to the
// attribute statement alone, so statements already in statements_ are not touched.
// SQL_ATTR_ASYNC_ENABLE is absent because it has its own case, which does update them.
bool IsForwardedStatementAttribute(int32_t attribute) {
  switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT:
    case SQL_ATTR_MAX_ROWS:
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_MAX_LENGTH:
    case SQL_ATTR_ROW_BIND_TYPE:
    case SQL_ATTR_CURSOR_TYPE:
    case SQL_ATTR_CONCURRENCY:
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_RETRIEVE_DATA:
    case SQL_ATTR_USE_BOOKMARKS:
    case SQL_ATTR_METADATA_ID:
      return true;
    default:
      return false;
  }
}

}  // namespace

// A false result from the driver connection becomes a warning, not an exception, so the attribute
// call still completes.
void ODBCConnection::SetDriverAttributeWithWarning(Connection::AttributeId id, void* value) {
  if (!driver_connection_->SetAttribute(id, Connection::AttributeValue(Low32(value)))) {
    GetDiagnosticsImpl().AddWarning("Option value changed.", "01S02", kOptionChangedNative);
  }
}

void ODBCConnection::SetAsyncEnable(void* value, int32_t string_length, bool is_unicode) {
  const auto requested = static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value));
  // Checked before anything is stored, so a refused value leaves the connection and its statements
  // as they were. 0 and 1 pass; 2 throws, and so does -1, which is a huge number once unsigned.
  if (requested >= 2) throw DriverException::InvalidAttributeValue("Invalid asynchronous enable value");
  // Kept on the connection as well, since there may be no attribute statement yet; ConnectImpl
  // applies it to the one it makes.
  async_enable_ = requested;
  if (attribute_statement_) attribute_statement_->SetStmtAttr(SQL_ATTR_ASYNC_ENABLE, value, string_length, is_unicode);
  for (const auto& statement : statements_) {
    // Another thread may be inside a call on this statement, so its own lock is needed. Each lock
    // is released before the next statement's is taken.
    std::lock_guard lock(statement->GetMutex());
    statement->SetStmtAttr(SQL_ATTR_ASYNC_ENABLE, value, string_length, is_unicode);
  }
}

// For integer attributes value is the number itself; for the catalog it points to text of
// string_length. Attributes without a case of their own are tried as statement attributes after
// the switch.
void ODBCConnection::SetConnectAttr(int32_t attribute, void* value, int32_t string_length, bool is_unicode) {
  switch (attribute) {
    case SQL_ATTR_ACCESS_MODE: return SetDriverAttributeWithWarning(Connection::ACCESS_MODE, value);
    case SQL_ATTR_AUTOCOMMIT:
      driver_connection_->SetAttribute(Connection::AUTOCOMMIT, Connection::AttributeValue(Low32(value)));
      return;
    case SQL_ATTR_LOGIN_TIMEOUT: return SetDriverAttributeWithWarning(Connection::LOGIN_TIMEOUT, value);
    case SQL_ATTR_TRACE: ThrowReadOnly();
    case SQL_ATTR_TRACEFILE: ThrowNotSupported();
    case SQL_ATTR_TRANSLATE_LIB:
    // Accepted and ignored: nothing is stored, and GetConnectAttr answers an empty string and 0
    // whatever was set here.
    case SQL_ATTR_TRANSLATE_OPTION: return;
    case SQL_ATTR_TXN_ISOLATION:
      // A refused isolation level is an error, unlike a refused access mode or packet size, so the
      // application cannot go on believing that the level it asked for is in force.
      if (!driver_connection_->SetAttribute(Connection::TXN_ISOLATION, Connection::AttributeValue(Low32(value)))) {
        ThrowNotSupported();
      }
      return;
    case SQL_ATTR_CURRENT_CATALOG: {
      std::string catalog;
      AttributeTextInput(is_unicode ? TextForm::kWide : TextForm::kNarrow, value, string_length, catalog,
                         "The catalog name");
      if (!driver_connection_->SetAttribute(Connection::CURRENT_CATALOG, Connection::AttributeValue(catalog))) {
        throw DriverException("Option value changed.", "01S02");
      }
      return;
    }
    case SQL_ATTR_ODBC_CURSORS: throw DriverException::InvalidAttribute();
    case SQL_ATTR_QUIET_MODE: ThrowReadOnly();
    case SQL_ATTR_PACKET_SIZE: return SetDriverAttributeWithWarning(Connection::PACKET_SIZE, value);
    case SQL_ATTR_CONNECTION_TIMEOUT: return SetDriverAttributeWithWarning(Connection::CONNECTION_TIMEOUT, value);
    case SQL_ATTR_ASYNC_DBC_FUNCTIONS_ENABLE: ThrowNotSupported();
    case SQL_ATTR_ENLIST_IN_DTC: ThrowNotSupported();
    case SQL_ATTR_CONNECTION_DEAD: ThrowReadOnly();
    case SQL_ATTR_AUTO_IPD: ThrowReadOnly();
    case SQL_ATTR_ASYNC_ENABLE: return SetAsyncEnable(value, string_length, is_unicode);
    default: break;
  }
  if (IsForwardedStatementAttribute(attribute)) {
    // The attribute statement exists from the first successful connect and outlives Disconnect, so
    // this branch also serves a connection that is closed at the moment.
    if (attribute_statement_) {
      attribute_statement_->SetStmtAttr(attribute, value, string_length, is_unicode);
    } else if (!ever_connected_) {
      // No session yet: check the value now and apply it to the attribute statement once connected.
      ODBCStatement::ValidateConnectionLevelAttribute(attribute, value);
      // Only the raw value is queued, without length or text form, which is enough for integer
      // attributes. Setting SQL_ATTR_MAX_ROWS to 10 and then 20 queues two entries; they are
      // replayed in order, so 20 is applied last.
      pending_statement_attributes_.emplace_back(attribute, value);
    } else {
      throw DriverException::ConnectionNotOpen();
    }
    return;
  }
  throw DriverException::InvalidAttribute("Invalid attribute: " + std::to_string(attribute));
}

SQLRETURN ODBCConnection::GetConnectAttr(int32_t attribute, void* value, int32_t buffer_length,
                                         int32_t* string_length, bool is_unicode) {
  OutputWriter out(value, string_length, GetDiagnosticsImpl());
  // The driver connection must hold a uint32_t for these attributes: boost::get throws
  // boost::bad_get on any other type.
  auto read_u32 = [&](Connection::AttributeId id, bool required) -> SQLRETURN {
    auto answer = driver_connection_->GetAttribute(id);
    if (!answer) {
      if (required) throw DriverException::InvalidAttribute();
      ThrowInvalidAttribute();
    }
    out.WriteU32(boost::get<uint32_t>(*answer));
    return SQL_SUCCESS;
  };
  switch (attribute) {
    case SQL_ATTR_ACCESS_MODE: return read_u32(Connection::ACCESS_MODE, false);
    case SQL_ATTR_AUTOCOMMIT: return read_u32(Connection::AUTOCOMMIT, true);
    case SQL_ATTR_LOGIN_TIMEOUT: return read_u32(Connection::LOGIN_TIMEOUT, false);
    case SQL_ATTR_TRACE: ThrowInvalidAttribute();
    case SQL_ATTR_TRACEFILE: ThrowNotSupported();
    case SQL_ATTR_TRANSLATE_LIB: return out.WriteString(std::string(), buffer_length, is_unicode);
    // A fixed 0, since SetConnectAttr drops whatever option it is given.
    case SQL_ATTR_TRANSLATE_OPTION: out.WriteU32(0); return SQL_SUCCESS;
    case SQL_ATTR_TXN_ISOLATION: return read_u32(Connection::TXN_ISOLATION, true);
    case SQL_ATTR_CURRENT_CATALOG: {
      auto answer = driver_connection_->GetAttribute(Connection::CURRENT_CATALOG);
      // No answer is reported as an error, so it cannot be mistaken for a catalog with an empty
      // name.
      if (!answer) ThrowNotSupported();
      return out.WriteString(boost::get<std::string>(*answer), buffer_length, is_unicode);
    }
    case SQL_ATTR_ODBC_CURSORS: ThrowInvalidAttribute();
    // Quiet mode is a window handle, which is as wide as a pointer, hence the 64-bit write; 0
    // stands for no window.
    case SQL_ATTR_QUIET_MODE: out.WriteU64(0); return SQL_SUCCESS;
    case SQL_ATTR_PACKET_SIZE: return read_u32(Connection::PACKET_SIZE, false);
    case SQL_ATTR_CONNECTION_TIMEOUT: return read_u32(Connection::CONNECTION_TIMEOUT, false);
    case SQL_ATTR_ASYNC_DBC_FUNCTIONS_ENABLE: out.WriteU32(0); return SQL_SUCCESS;
    case SQL_ATTR_ENLIST_IN_DTC: ThrowInvalidAttribute();
    case SQL_ATTR_CONNECTION_DEAD: return read_u32(Connection::CONNECTION_DEAD, false);
    case SQL_ATTR_AUTO_IPD: out.WriteU32(0); return SQL_SUCCESS;
    // Answered from the connection's own field, so it works before the first connect too. The
    // attribute is an SQLULEN, so it is written with 64 bits, not 32.
    case SQL_ATTR_ASYNC_ENABLE: out.WriteU64(async_enable_); return SQL_SUCCESS;
    default: ThrowInvalidAttribute();
  }
}

}  // namespace ODBC
