/*
 * Answers the catalog functions, such as the listings of tables, columns and keys, by running one
 * call on the driver statement and installing what it returns as the statement's result. Each Get
 * method packs its arguments into a lambda, and RunCatalogCall holds the order they share: checks,
 * closing the old cursor, the call, the installation. The lambdas capture by reference, which
 * holds because RunCatalogCall invokes the slot before it returns.
 */
#include "handles/odbc_connection.h"
#include "handles/odbc_statement.h"

namespace ODBC {

using quorvantel::odbc::core::Statement;

void ODBCStatement::RunCatalogCall(const CatalogSlot& slot) {
  // Both checks come before the cursor is touched, so a call refused here leaves an open result as
  // it was.
  ThrowIfDisconnected();
  ThrowIfAsyncOperationActive();
  // Passing true makes a statement without an open cursor acceptable. Closing also resets the row
  // counters and marks the column bindings as changed, so the first fetch from the new result
  // binds the application's buffers to it.
  CloseCursor(true);
  // A failing slot leaves the statement without a cursor; the IRD and the prepared flag keep
  // their earlier values.
  InstallResult(slot(*driver_statement_));
}

// Connections made under ODBC 2.x behaviour reach the _V2 slots of the three that have both.
void ODBCStatement::GetTables(Name catalog, Name schema, Name table, Name table_type) {
  // Read once, outside the lambda, which then only chooses between the two slots by this flag.
  const bool is_2x = connection_.Is2xConnection();
  RunCatalogCall([&](Statement& statement) {
    return is_2x ? statement.GetTables_V2(catalog, schema, table, table_type)
                 : statement.GetTables_V3(catalog, schema, table, table_type);
  });
}

void ODBCStatement::GetColumns(Name catalog, Name schema, Name table, Name column) {
  const bool is_2x = connection_.Is2xConnection();
  RunCatalogCall([&](Statement& statement) {
    return is_2x ? statement.GetColumns_V2(catalog, schema, table, column)
                 : statement.GetColumns_V3(catalog, schema, table, column);
  });
}

void ODBCStatement::GetTypeInfo(int16_t data_type) {
  const bool is_2x = connection_.Is2xConnection();
  RunCatalogCall([&](Statement& statement) {
    return is_2x ? statement.GetTypeInfo_V2(data_type) : statement.GetTypeInfo_V3(data_type);
  });
}

void ODBCStatement::GetStatistics(Name catalog, Name schema, Name table, uint16_t unique, uint16_t reserved) {
  // The unique and reserved values go to the driver statement unchanged; no range check is made at
  // this level.
  RunCatalogCall(
      [&](Statement& statement) { return statement.GetStatistics(catalog, schema, table, unique, reserved); });
}

void ODBCStatement::GetSpecialColumns(uint16_t identifier_type, Name catalog, Name schema, Name table,
                                      uint16_t scope, uint16_t nullable) {
  RunCatalogCall([&](Statement& statement) {
    return statement.GetSpecialColumns(identifier_type, catalog, schema, table, scope, nullable);
  });
}

void ODBCStatement::GetProcedureColumns(Name catalog, Name schema, Name procedure, Name column) {
  RunCatalogCall(
      [&](Statement& statement) { return statement.GetProcedureColumns(catalog, schema, procedure, column); });
}

void ODBCStatement::GetProcedures(Name catalog, Name schema, Name procedure) {
  RunCatalogCall([&](Statement& statement) { return statement.GetProcedures(catalog, schema, procedure); });
}

void ODBCStatement::GetTablePrivileges(Name catalog, Name schema, Name table) {
  RunCatalogCall([&](Statement& statement) { return statement.GetTablePrivileges(catalog, schema, table); });
}

void ODBCStatement::GetColumnPrivileges(Name catalog, Name schema, Name table, Name column) {
  RunCatalogCall(
      [&](Statement& statement) { return statement.GetColumnPrivileges(catalog, schema, table, column); });
}

void ODBCStatement::GetPrimaryKeys(Name catalog, Name schema, Name table) {
  RunCatalogCall([&](Statement& statement) { return statement.GetPrimaryKeys(catalog, schema, table); });
}

void ODBCStatement::GetForeignKeys(Name pk_catalog, Name pk_schema, Name pk_table, Name fk_catalog, Name fk_schema,
                                   Name fk_table) {
  RunCatalogCall([&](Statement& statement) {
    return statement.GetForeignKeys(pk_catalog, pk_schema, pk_table, fk_catalog, fk_schema, fk_table);
  });
}

}  // namespace ODBC
