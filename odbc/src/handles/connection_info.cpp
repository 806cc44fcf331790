// SQLGetInfoW: the answers the connection handle gives itself, and the forwarding of the rest.

#include <boost/variant/get.hpp>

#include "handles/odbc_connection.h"
#include "handles/output_writer.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/odbc_headers.h"

namespace ODBC {

using quorvantel::odbc::core::Connection;
using quorvantel::odbc::core::DriverException;

namespace {

enum class InfoKind { kU32, kU16, kString, kUnknown };

bool InRange(uint16_t value, uint16_t low, uint16_t high) { return value >= low && value <= high; }

// The kind the driver's answer must have for a forwarded information type.
InfoKind ForwardedKind(uint16_t type) {
  switch (type) {
    case 26: case 81: case 86: case 91: case 92: case 95: case 96: case 102: case 104: case 105: case 108:
    case 109: case 110: case 112: case 115: case 117: case 118: case 119: case 148: case 149: case 169:
    case 170: case 172: case 173: case 10001: case 10024:
      return InfoKind::kU32;
    case 0: case 1: case 12: case 15: case 22: case 23: case 24: case 28: case 46: case 74: case 75: case 85:
    case 88: case 93: case 106: case 107: case 114: case 10005:
      return InfoKind::kU16;
    case 6: case 7: case 13: case 14: case 25: case 27: case 29: case 47: case 73: case 87: case 89: case 90:
    case 94: case 103: case 113: case 10000: case 10003: case 10004:
      return InfoKind::kString;
    default:
      break;
  }
  if (InRange(type, 48, 71) || InRange(type, 122, 134) || InRange(type, 136, 143) || InRange(type, 155, 166)) {
    return InfoKind::kU32;
  }
  if (InRange(type, 30, 35) || InRange(type, 97, 101)) return InfoKind::kU16;
  if (InRange(type, 17, 21) || InRange(type, 38, 42)) return InfoKind::kString;
  return InfoKind::kUnknown;
}

}  // namespace

SQLRETURN ODBCConnection::GetInfo(uint16_t info_type, void* value, int16_t buffer_length, int16_t* string_length,
                                  bool is_unicode) {
  BasicOutputWriter<int16_t> out(value, string_length, GetDiagnosticsImpl());
  auto u32 = [&](uint32_t number) {
    out.WriteU32(number);
    return SQL_SUCCESS;
  };
  auto u16 = [&](uint16_t number) {
    out.WriteU16(number);
    return SQL_SUCCESS;
  };
  auto text = [&](std::string_view answer) { return out.WriteString(answer, buffer_length, is_unicode); };

  switch (info_type) {
    case SQL_DATA_SOURCE_NAME: return text(dsn_);
    case SQL_FETCH_DIRECTION: return u32(SQL_FD_FETCH_NEXT);
    case SQL_ODBC_API_CONFORMANCE: return u16(SQL_OAC_LEVEL2);
    case SQL_ROW_UPDATES:
    case SQL_MULT_RESULT_SETS:
    case SQL_MULTIPLE_ACTIVE_TXN:
    case SQL_NEED_LONG_DATA_LEN:
      return text("N");
    case SQL_DATABASE_NAME: {
      auto catalog = driver_connection_->GetAttribute(Connection::CURRENT_CATALOG);
      if (!catalog) throw DriverException::OptionalFeature();
      return text(boost::get<std::string>(*catalog));
    }
    case SQL_SCROLL_CONCURRENCY: case SQL_LOCK_TYPES: case SQL_POS_OPERATIONS: case SQL_POSITIONED_STATEMENTS:
    case SQL_BOOKMARK_PERSISTENCE: case SQL_STATIC_SENSITIVITY: case SQL_BATCH_ROW_COUNT: case SQL_BATCH_SUPPORT:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1: case SQL_DYNAMIC_CURSOR_ATTRIBUTES2: case SQL_KEYSET_CURSOR_ATTRIBUTES1:
    case SQL_KEYSET_CURSOR_ATTRIBUTES2:
    case SQL_STATIC_CURSOR_ATTRIBUTES2: case SQL_MAX_ASYNC_CONCURRENT_STATEMENTS:
    case SQL_ASYNC_DBC_FUNCTIONS: case SQL_ASYNC_NOTIFICATION:
      return u32(0);
    case SQL_SCROLL_OPTIONS: case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1: case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2:
    case SQL_ODBC_INTERFACE_CONFORMANCE:
      return u32(1);
    // Every cursor is forward-only: a request for a static one is changed with 01S02, so no static
    // cursor is ever open. unixODBC puts its cursor library between an application that lets it
    // (PDO_ODBC does by default) and a driver whose static cursors lack absolute fetches, and that
    // library cannot fetch the result of a statement whose parameters were sent at execution, which
    // is how PDO sends every one: it crashes the application. So the answer keeps it out.
    case SQL_STATIC_CURSOR_ATTRIBUTES1: return u32(SQL_CA1_NEXT | SQL_CA1_ABSOLUTE);
    // A parameter array runs row by row; SQLRowCount then gives the sum of the rows' counts.
    case SQL_PARAM_ARRAY_ROW_COUNTS: return u32(SQL_PARC_NO_BATCH);
    // A query with a parameter array is refused before it runs (ODBCStatement::ExecutePrepared).
    case SQL_PARAM_ARRAY_SELECTS: return u32(SQL_PAS_NO_SELECT);
    case SQL_TABLE_TERM: return text("table");
    case SQL_TXN_ISOLATION_OPTION: return u32(SQL_TXN_SERIALIZABLE);
    case SQL_DRIVER_ODBC_VER: return text("03.80");
    case SQL_FILE_USAGE: case SQL_ACTIVE_ENVIRONMENTS: return u16(0);
    case SQL_DESCRIBE_PARAMETER: return text("Y");
    case SQL_ASYNC_MODE: return u32(SQL_AM_STATEMENT);
    default: break;
  }

  const InfoKind kind = ForwardedKind(info_type);
  if (kind == InfoKind::kUnknown) {
    throw DriverException("Unknown SQLGetInfo type: " + std::to_string(info_type), "HY096");
  }
  const Connection::InfoValue answer = driver_connection_->GetInfo(info_type);
  switch (kind) {
    case InfoKind::kU32: return u32(boost::get<uint32_t>(answer));
    case InfoKind::kU16: return u16(boost::get<uint16_t>(answer));
    default: return text(boost::get<std::string>(answer));
  }
}

}  // namespace ODBC
