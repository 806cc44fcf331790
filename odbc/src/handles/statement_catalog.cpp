#include "handles/odbc_connection.h"
#include "handles/odbc_statement.h"

namespace ODBC {

using quorvantel::odbc::core::Statement;

void ODBCStatement::RunCatalogCall(const CatalogSlot& slot) {
  ThrowIfDisconnected();
  ThrowIfAsyncOperationActive();
  CloseCursor(true);
  // A failing slot leaves the statement without a cursor; the IRD and the prepared flag keep
  // their earlier values.
  InstallResult(slot(*driver_statement_));
}

void ODBCStatement::GetTypeInfo(int16_t data_type) {
  const bool is_2x = connection_.Is2xConnection();
  RunCatalogCall([&](Statement& statement) {
    return is_2x ? statement.GetTypeInfo_V2(data_type) : statement.GetTypeInfo_V3(data_type);
  });
}

}  // namespace ODBC
