// Catalog entry points, SQLGetTypeInfoW and SQLNativeSqlW.
#include "api/call_wrapper.h"
#include "api/odbc_api.h"
#include "handles/odbc_connection.h"
#include "handles/odbc_statement.h"
#include "quorvantel/odbc/driver_services.h"
#include "quorvantel/odbc/text_output.h"
#include "quorvantel/odbc/wide_text.h"

namespace quorvantel::odbc::core {

using ODBC::ODBCConnection;
using ODBC::ODBCStatement;

namespace {

// One name argument in UTF-8, absent when the application passed a null pointer. The length rules
// apply whether or not the pointer is null (a negative length other than SQL_NTS is HY090).
class NameArgument {
 public:
  NameArgument(const SQLWCHAR* name, SQLSMALLINT length)
      : text_(ODBC::SqlWcharToString(name, length)), present_(name != nullptr) {}
  const std::string* get() const { return present_ ? &text_ : nullptr; }

 private:
  std::string text_;
  bool present_;
};

// The SQL type codes SQLGetTypeInfo accepts: SQL_ALL_TYPES and the ODBC 3 codes, the ODBC 2
// datetime codes and the interval codes.
bool IsAcceptedTypeInfoCode(SQLSMALLINT data_type) {
  return (data_type >= SQL_GUID && data_type <= SQL_VARCHAR) ||
         (data_type >= SQL_TYPE_DATE && data_type <= SQL_TYPE_TIMESTAMP) ||
         (data_type >= SQL_INTERVAL_YEAR && data_type <= SQL_INTERVAL_MINUTE_TO_SECOND);
}

// Runs a catalog call on the statement: every name is converted first, in argument order.
template <typename Call>
SQLRETURN CatalogCall(const char* name, SQLHSTMT stmt, Call&& call) noexcept {
  return ODBCApiCall<ODBCStatement>(name, stmt, [&call](ODBCStatement& statement) -> SQLRETURN {
    call(statement);
    return SQL_SUCCESS;
  });
}

}  // namespace

SQLRETURN SQLTablesW(SQLHSTMT stmt, SQLWCHAR* catalog_name, SQLSMALLINT catalog_name_length, SQLWCHAR* schema_name,
                     SQLSMALLINT schema_name_length, SQLWCHAR* table_name, SQLSMALLINT table_name_length,
                     SQLWCHAR* table_type, SQLSMALLINT table_type_length) noexcept {
  LogCall("SQLTablesW", "stmt", stmt, "catalog_name", catalog_name, "catalog_name_length", catalog_name_length,
          "schema_name", schema_name, "schema_name_length", schema_name_length, "table_name", table_name,
          "table_name_length", table_name_length, "table_type", table_type, "table_type_length", table_type_length);
  return CatalogCall("SQLTablesW", stmt, [&](ODBCStatement& statement) {
    const NameArgument catalog(catalog_name, catalog_name_length), schema(schema_name, schema_name_length),
        table(table_name, table_name_length), type(table_type, table_type_length);
    statement.GetTables(catalog.get(), schema.get(), table.get(), type.get());
  });
}

SQLRETURN SQLColumnsW(SQLHSTMT stmt, SQLWCHAR* catalog_name, SQLSMALLINT catalog_name_length, SQLWCHAR* schema_name,
                      SQLSMALLINT schema_name_length, SQLWCHAR* table_name, SQLSMALLINT table_name_length,
                      SQLWCHAR* column_name, SQLSMALLINT column_name_length) noexcept {
  LogCall("SQLColumnsW", "stmt", stmt, "catalog_name", catalog_name, "catalog_name_length", catalog_name_length,
          "schema_name", schema_name, "schema_name_length", schema_name_length, "table_name", table_name,
          "table_name_length", table_name_length, "column_name", column_name, "column_name_length",
          column_name_length);
  return CatalogCall("SQLColumnsW", stmt, [&](ODBCStatement& statement) {
    const NameArgument catalog(catalog_name, catalog_name_length), schema(schema_name, schema_name_length),
        table(table_name, table_name_length), column(column_name, column_name_length);
    statement.GetColumns(catalog.get(), schema.get(), table.get(), column.get());
  });
}

SQLRETURN SQLPrimaryKeysW(SQLHSTMT stmt, SQLWCHAR* catalog_name, SQLSMALLINT catalog_name_length,
                          SQLWCHAR* schema_name, SQLSMALLINT schema_name_length, SQLWCHAR* table_name,
                          SQLSMALLINT table_name_length) noexcept {
  LogCall("SQLPrimaryKeysW", "stmt", stmt, "catalog_name", catalog_name, "catalog_name_length", catalog_name_length,
          "schema_name", schema_name, "schema_name_length", schema_name_length, "table_name", table_name,
          "table_name_length", table_name_length);
  return CatalogCall("SQLPrimaryKeysW", stmt, [&](ODBCStatement& statement) {
    const NameArgument catalog(catalog_name, catalog_name_length), schema(schema_name, schema_name_length),
        table(table_name, table_name_length);
    statement.GetPrimaryKeys(catalog.get(), schema.get(), table.get());
  });
}

SQLRETURN SQLForeignKeysW(SQLHSTMT stmt, SQLWCHAR* pk_catalog_name, SQLSMALLINT pk_catalog_name_length,
                          SQLWCHAR* pk_schema_name, SQLSMALLINT pk_schema_name_length, SQLWCHAR* pk_table_name,
                          SQLSMALLINT pk_table_name_length, SQLWCHAR* fk_catalog_name,
                          SQLSMALLINT fk_catalog_name_length, SQLWCHAR* fk_schema_name,
                          SQLSMALLINT fk_schema_name_length, SQLWCHAR* fk_table_name,
                          SQLSMALLINT fk_table_name_length) noexcept {
  LogCall("SQLForeignKeysW", "stmt", stmt, "pk_catalog_name", pk_catalog_name, "pk_catalog_name_length",
          pk_catalog_name_length, "pk_schema_name", pk_schema_name, "pk_schema_name_length", pk_schema_name_length,
          "pk_table_name", pk_table_name, "pk_table_name_length", pk_table_name_length, "fk_catalog_name",
          fk_catalog_name, "fk_catalog_name_length", fk_catalog_name_length, "fk_schema_name", fk_schema_name,
          "fk_schema_name_length", fk_schema_name_length, "fk_table_name", fk_table_name, "fk_table_name_length",
          fk_table_name_length);
  return CatalogCall("SQLForeignKeysW", stmt, [&](ODBCStatement& statement) {
    const NameArgument pk_catalog(pk_catalog_name, pk_catalog_name_length),
        pk_schema(pk_schema_name, pk_schema_name_length), pk_table(pk_table_name, pk_table_name_length),
        fk_catalog(fk_catalog_name, fk_catalog_name_length), fk_schema(fk_schema_name, fk_schema_name_length),
        fk_table(fk_table_name, fk_table_name_length);
    statement.GetForeignKeys(pk_catalog.get(), pk_schema.get(), pk_table.get(), fk_catalog.get(), fk_schema.get(),
                             fk_table.get());
  });
}

// The next six write no call line of their own.
SQLRETURN SQLStatisticsW(SQLHSTMT stmt, SQLWCHAR* catalog_name, SQLSMALLINT catalog_name_length,
                         SQLWCHAR* schema_name, SQLSMALLINT schema_name_length, SQLWCHAR* table_name,
                         SQLSMALLINT table_name_length, SQLUSMALLINT unique, SQLUSMALLINT reserved) noexcept {
  return CatalogCall("SQLStatisticsW", stmt, [&](ODBCStatement& statement) {
    const NameArgument catalog(catalog_name, catalog_name_length), schema(schema_name, schema_name_length),
        table(table_name, table_name_length);
    statement.GetStatistics(catalog.get(), schema.get(), table.get(), unique, reserved);
  });
}

SQLRETURN SQLSpecialColumnsW(SQLHSTMT stmt, SQLUSMALLINT identifier_type, SQLWCHAR* catalog_name,
                             SQLSMALLINT catalog_name_length, SQLWCHAR* schema_name, SQLSMALLINT schema_name_length,
                             SQLWCHAR* table_name, SQLSMALLINT table_name_length, SQLUSMALLINT scope,
                             SQLUSMALLINT nullable) noexcept {
  return CatalogCall("SQLSpecialColumnsW", stmt, [&](ODBCStatement& statement) {
    const NameArgument catalog(catalog_name, catalog_name_length), schema(schema_name, schema_name_length),
        table(table_name, table_name_length);
    statement.GetSpecialColumns(identifier_type, catalog.get(), schema.get(), table.get(), scope, nullable);
  });
}

SQLRETURN SQLProcedureColumnsW(SQLHSTMT stmt, SQLWCHAR* catalog_name, SQLSMALLINT catalog_name_length,
                               SQLWCHAR* schema_name, SQLSMALLINT schema_name_length, SQLWCHAR* procedure_name,
                               SQLSMALLINT procedure_name_length, SQLWCHAR* column_name,
                               SQLSMALLINT column_name_length) noexcept {
  return CatalogCall("SQLProcedureColumnsW", stmt, [&](ODBCStatement& statement) {
    const NameArgument catalog(catalog_name, catalog_name_length), schema(schema_name, schema_name_length),
        procedure(procedure_name, procedure_name_length), column(column_name, column_name_length);
    statement.GetProcedureColumns(catalog.get(), schema.get(), procedure.get(), column.get());
  });
}

SQLRETURN SQLTablePrivilegesW(SQLHSTMT stmt, SQLWCHAR* catalog_name, SQLSMALLINT catalog_name_length,
                              SQLWCHAR* schema_name, SQLSMALLINT schema_name_length, SQLWCHAR* table_name,
                              SQLSMALLINT table_name_length) noexcept {
  return CatalogCall("SQLTablePrivilegesW", stmt, [&](ODBCStatement& statement) {
    const NameArgument catalog(catalog_name, catalog_name_length), schema(schema_name, schema_name_length),
        table(table_name, table_name_length);
    statement.GetTablePrivileges(catalog.get(), schema.get(), table.get());
  });
}

SQLRETURN SQLColumnPrivilegesW(SQLHSTMT stmt, SQLWCHAR* catalog_name, SQLSMALLINT catalog_name_length,
                               SQLWCHAR* schema_name, SQLSMALLINT schema_name_length, SQLWCHAR* table_name,
                               SQLSMALLINT table_name_length, SQLWCHAR* column_name,
                               SQLSMALLINT column_name_length) noexcept {
  return CatalogCall("SQLColumnPrivilegesW", stmt, [&](ODBCStatement& statement) {
    const NameArgument catalog(catalog_name, catalog_name_length), schema(schema_name, schema_name_length),
        table(table_name, table_name_length), column(column_name, column_name_length);
    statement.GetColumnPrivileges(catalog.get(), schema.get(), table.get(), column.get());
  });
}

SQLRETURN SQLProceduresW(SQLHSTMT stmt, SQLWCHAR* catalog_name, SQLSMALLINT catalog_name_length,
                         SQLWCHAR* schema_name, SQLSMALLINT schema_name_length, SQLWCHAR* procedure_name,
                         SQLSMALLINT procedure_name_length) noexcept {
  return CatalogCall("SQLProceduresW", stmt, [&](ODBCStatement& statement) {
    const NameArgument catalog(catalog_name, catalog_name_length), schema(schema_name, schema_name_length),
        procedure(procedure_name, procedure_name_length);
    statement.GetProcedures(catalog.get(), schema.get(), procedure.get());
  });
}

SQLRETURN SQLGetTypeInfoW(SQLHSTMT stmt, SQLSMALLINT data_type) noexcept {
  OdbcLogger& logger = OdbcLogger::Instance();
  if (logger.IsEnabled(TRACE)) {
    try {
      // This call line joins its two arguments without a comma.
      OdbcLogger::LogLine line(logger, TRACE);
      line << "ODBC: SQLGetTypeInfoW called with stmt: " << static_cast<const void*>(stmt)
           << " data_type: " << data_type;
    } catch (...) {
    }
  }
  return CatalogCall("SQLGetTypeInfoW", stmt, [data_type](ODBCStatement& statement) {
    if (!IsAcceptedTypeInfoCode(data_type)) throw DriverException("Invalid SQL data type", "HY004");
    statement.GetTypeInfo(data_type);
  });
}

SQLRETURN SQLNativeSqlW(SQLHDBC connection_handle, SQLWCHAR* in_statement_text, SQLINTEGER in_statement_text_length,
                        SQLWCHAR* out_statement_text, SQLINTEGER buffer_length,
                        SQLINTEGER* out_statement_text_length) noexcept {
  LogCall("SQLNativeSqlW", "connection_handle", connection_handle, "in_statement_text", in_statement_text,
          "in_statement_text_length", in_statement_text_length, "out_statement_text", out_statement_text,
          "buffer_length", buffer_length, "out_statement_text_length", out_statement_text_length);
  return ODBCApiCall<ODBCConnection>("SQLNativeSqlW", connection_handle, [&](ODBCConnection& connection) -> SQLRETURN {
    const std::string translated =
        TranslateCallEscape(ODBC::SqlWcharToString(in_statement_text, in_statement_text_length));
    if (out_statement_text != nullptr && buffer_length < 0) {
      throw DriverException::InvalidLength();
    }
    return WriteTextOutput(translated, TextForm::kWide, LengthUnit::kCharacters, out_statement_text, buffer_length,
                           out_statement_text_length, &connection.GetDiagnosticsImpl());
  });
}

}  // namespace quorvantel::odbc::core
