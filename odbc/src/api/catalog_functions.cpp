// Catalog entry points, SQLGetTypeInfo and SQLNativeSql.
#include "api/call_wrapper.h"
#include "api/odbc_api.h"
#include "handles/odbc_connection.h"
#include "handles/odbc_statement.h"
#include "quorvantel/odbc/driver_services.h"
#include "quorvantel/odbc/text_input.h"
#include "quorvantel/odbc/text_output.h"

namespace quorvantel::odbc::core {

using ODBC::ODBCConnection;
using ODBC::ODBCStatement;

namespace {

// One name argument in UTF-8, absent when the application passed a null pointer. The length rules
// apply whether or not the pointer is null (a negative length other than SQL_NTS is HY090).
class NameArgument {
 public:
  // The length is checked even for a null name, because TextInput runs on it in any case. present_
  // then keeps the one fact the converted text cannot carry: whether the application passed a
  // pointer at all.
  NameArgument(TextForm form, const void* name, SQLSMALLINT length)
      : text_(TextInput(form, name, length)), present_(name != nullptr) {}
  // The pointer leads into this object, so the argument has to outlive the call that uses it; the
  // callers keep it as a named local until the statement's method returns. A null name gives
  // nullptr, while a present name of length zero still gives a pointer to a string.
  const std::string* get() const { return present_ ? &text_ : nullptr; }

 private:
  std::string text_;
  bool present_;
};

// The SQL type codes SQLGetTypeInfo accepts: SQL_ALL_TYPES and the ODBC 3 codes, the ODBC 2
// datetime codes and the interval codes.
bool IsAcceptedTypeInfoCode(SQLSMALLINT data_type) {
  // Each range is inclusive. The first runs from -11 to 12 and so takes in SQL_ALL_TYPES (0) and
  // the ODBC 2 datetime codes 9 to 11; the others run from 91 to 93 and from 101 to 113. Thus 92
  // passes by the second range, while 13 and 94 fall between ranges and are refused.
  return (data_type >= SQL_GUID && data_type <= SQL_VARCHAR) ||
         (data_type >= SQL_TYPE_DATE && data_type <= SQL_TYPE_TIMESTAMP) ||
         (data_type >= SQL_INTERVAL_YEAR && data_type <= SQL_INTERVAL_MINUTE_TO_SECOND);
}

// Runs a catalog call on the statement: every name is converted first, in argument order.
template <typename Call>
SQLRETURN CatalogCall(const char* name, SQLHSTMT stmt, Call&& call) noexcept {
  // Holding `call` by reference works because ODBCApiCall runs the body before it returns and
  // keeps no copy of it.
  return ODBCApiCall<ODBCStatement>(name, stmt, [&call](ODBCStatement& statement) -> SQLRETURN {
    // The callable returns nothing, so it reports failure by throwing; ODBCApiCall turns the
    // exception into a record on the statement and returns SQL_ERROR.
    call(statement);
    // Only a starting value: FinishCall looks at the records left on the statement and raises this
    // to SQL_SUCCESS_WITH_INFO when there is a warning, or to SQL_ERROR when the call left an
    // error.
    return SQL_SUCCESS;
  });
}

}  // namespace

// Hands the four names to GetTables as UTF-8 text or nullptr. Nothing here interprets them, so a
// search pattern or a list of table types is left for the statement to read.
SQLRETURN SQLTables(TextForm form, SQLHSTMT stmt, const void* catalog_name, SQLSMALLINT catalog_name_length,
                    const void* schema_name, SQLSMALLINT schema_name_length, const void* table_name,
                    SQLSMALLINT table_name_length, const void* table_type, SQLSMALLINT table_type_length) noexcept {
  const char* name = EntryName(form, "SQLTablesW", "SQLTables");
  // Written before the handle is checked, so a call with a null handle or one of another kind is
  // traced as well.
  LogCall(name, "stmt", stmt, "catalog_name", catalog_name, "catalog_name_length", catalog_name_length,
          "schema_name", schema_name, "schema_name_length", schema_name_length, "table_name", table_name,
          "table_name_length", table_name_length, "table_type", table_type, "table_type_length", table_type_length);
  // The names are converted inside the body, not before it: a conversion that throws there becomes
  // a record on the statement, whereas an exception leaving this noexcept function would end the
  // process.
  return CatalogCall(name, stmt, [&](ODBCStatement& statement) {
    // Declarators are initialised from left to right, so with several bad lengths the first in
    // argument order raises the error and GetTables is not reached. A catalog_name_length of -5
    // fails this way even when catalog_name is null; -3 is SQL_NTS and passes.
    const NameArgument catalog(form, catalog_name, catalog_name_length),
        schema(form, schema_name, schema_name_length), table(form, table_name, table_name_length),
        type(form, table_type, table_type_length);
    statement.GetTables(catalog.get(), schema.get(), table.get(), type.get());
  });
}

// Takes the same path as SQLTables, with a column name in fourth place instead of the table types.
SQLRETURN SQLColumns(TextForm form, SQLHSTMT stmt, const void* catalog_name, SQLSMALLINT catalog_name_length,
                     const void* schema_name, SQLSMALLINT schema_name_length, const void* table_name,
                     SQLSMALLINT table_name_length, const void* column_name, SQLSMALLINT column_name_length) noexcept {
  const char* name = EntryName(form, "SQLColumnsW", "SQLColumns");
  LogCall(name, "stmt", stmt, "catalog_name", catalog_name, "catalog_name_length", catalog_name_length,
          "schema_name", schema_name, "schema_name_length", schema_name_length, "table_name", table_name,
          "table_name_length", table_name_length, "column_name", column_name, "column_name_length",
          column_name_length);
  return CatalogCall(name, stmt, [&](ODBCStatement& statement) {
    const NameArgument catalog(form, catalog_name, catalog_name_length),
        schema(form, schema_name, schema_name_length), table(form, table_name, table_name_length),
        column(form, column_name, column_name_length);
    statement.GetColumns(catalog.get(), schema.get(), table.get(), column.get());
  });
}

// Makes no demand on the table name at this level: a null one reaches GetPrimaryKeys as nullptr,
// like a null catalog or schema.
SQLRETURN SQLPrimaryKeys(TextForm form, SQLHSTMT stmt, const void* catalog_name, SQLSMALLINT catalog_name_length,
                         const void* schema_name, SQLSMALLINT schema_name_length, const void* table_name,
                         SQLSMALLINT table_name_length) noexcept {
  const char* name = EntryName(form, "SQLPrimaryKeysW", "SQLPrimaryKeys");
  LogCall(name, "stmt", stmt, "catalog_name", catalog_name, "catalog_name_length", catalog_name_length,
          "schema_name", schema_name, "schema_name_length", schema_name_length, "table_name", table_name,
          "table_name_length", table_name_length);
  return CatalogCall(name, stmt, [&](ODBCStatement& statement) {
    const NameArgument catalog(form, catalog_name, catalog_name_length),
        schema(form, schema_name, schema_name_length), table(form, table_name, table_name_length);
    statement.GetPrimaryKeys(catalog.get(), schema.get(), table.get());
  });
}

// The pk_ names describe the table that is referred to, the fk_ names the table that holds the
// foreign key. Either group may come in as null pointers and is then passed on as nullptr.
SQLRETURN SQLForeignKeys(TextForm form, SQLHSTMT stmt, const void* pk_catalog_name,
                         SQLSMALLINT pk_catalog_name_length, const void* pk_schema_name,
                         SQLSMALLINT pk_schema_name_length, const void* pk_table_name, SQLSMALLINT pk_table_name_length,
                         const void* fk_catalog_name, SQLSMALLINT fk_catalog_name_length, const void* fk_schema_name,
                         SQLSMALLINT fk_schema_name_length, const void* fk_table_name,
                         SQLSMALLINT fk_table_name_length) noexcept {
  const char* name = EntryName(form, "SQLForeignKeysW", "SQLForeignKeys");
  LogCall(name, "stmt", stmt, "pk_catalog_name", pk_catalog_name, "pk_catalog_name_length", pk_catalog_name_length,
          "pk_schema_name", pk_schema_name, "pk_schema_name_length", pk_schema_name_length, "pk_table_name",
          pk_table_name, "pk_table_name_length", pk_table_name_length, "fk_catalog_name", fk_catalog_name,
          "fk_catalog_name_length", fk_catalog_name_length, "fk_schema_name", fk_schema_name,
          "fk_schema_name_length", fk_schema_name_length, "fk_table_name", fk_table_name, "fk_table_name_length",
          fk_table_name_length);
  return CatalogCall(name, stmt, [&](ODBCStatement& statement) {
    const NameArgument pk_catalog(form, pk_catalog_name, pk_catalog_name_length),
        pk_schema(form, pk_schema_name, pk_schema_name_length), pk_table(form, pk_table_name, pk_table_name_length),
        fk_catalog(form, fk_catalog_name, fk_catalog_name_length),
        fk_schema(form, fk_schema_name, fk_schema_name_length), fk_table(form, fk_table_name, fk_table_name_length);
    // All six arguments have the same type, so the compiler cannot notice a swapped pair;
    // exchanging the groups would exchange the two sides of the relationship.
    statement.GetForeignKeys(pk_catalog.get(), pk_schema.get(), pk_table.get(), fk_catalog.get(), fk_schema.get(),
                             fk_table.get());
  });
}

// The next six write no call line of their own.
SQLRETURN SQLStatistics(TextForm form, SQLHSTMT stmt, const void* catalog_name, SQLSMALLINT catalog_name_length,
                        const void* schema_name, SQLSMALLINT schema_name_length, const void* table_name,
                        SQLSMALLINT table_name_length, SQLUSMALLINT unique, SQLUSMALLINT reserved) noexcept {
  // `unique` and `reserved` are passed on as the application's plain numbers, without a range
  // check here. The entry name serves only the line that logs a failure.
  return CatalogCall(EntryName(form, "SQLStatisticsW", "SQLStatistics"), stmt, [&](ODBCStatement& statement) {
    const NameArgument catalog(form, catalog_name, catalog_name_length),
        schema(form, schema_name, schema_name_length), table(form, table_name, table_name_length);
    statement.GetStatistics(catalog.get(), schema.get(), table.get(), unique, reserved);
  });
}

// Mixes three numeric options with the names: identifier_type comes before them, scope and
// nullable after.
SQLRETURN SQLSpecialColumns(TextForm form, SQLHSTMT stmt, SQLUSMALLINT identifier_type, const void* catalog_name,
                            SQLSMALLINT catalog_name_length, const void* schema_name, SQLSMALLINT schema_name_length,
                            const void* table_name, SQLSMALLINT table_name_length, SQLUSMALLINT scope,
                            SQLUSMALLINT nullable) noexcept {
  return CatalogCall(EntryName(form, "SQLSpecialColumnsW", "SQLSpecialColumns"), stmt, [&](ODBCStatement& statement) {
    const NameArgument catalog(form, catalog_name, catalog_name_length),
        schema(form, schema_name, schema_name_length), table(form, table_name, table_name_length);
    // The three options share one integer type, so their order has to be kept by hand. None of
    // them is checked before this point.
    statement.GetSpecialColumns(identifier_type, catalog.get(), schema.get(), table.get(), scope, nullable);
  });
}

// Names a procedure where SQLColumns names a table; the third and fourth names select the
// procedure and its column or parameter.
SQLRETURN SQLProcedureColumns(TextForm form, SQLHSTMT stmt, const void* catalog_name,
                              SQLSMALLINT catalog_name_length, const void* schema_name,
                              SQLSMALLINT schema_name_length, const void* procedure_name,
                              SQLSMALLINT procedure_name_length, const void* column_name,
                              SQLSMALLINT column_name_length) noexcept {
  const char* name = EntryName(form, "SQLProcedureColumnsW", "SQLProcedureColumns");
  return CatalogCall(name, stmt, [&](ODBCStatement& statement) {
    const NameArgument catalog(form, catalog_name, catalog_name_length),
        schema(form, schema_name, schema_name_length), procedure(form, procedure_name, procedure_name_length),
        column(form, column_name, column_name_length);
    statement.GetProcedureColumns(catalog.get(), schema.get(), procedure.get(), column.get());
  });
}

// Follows SQLPrimaryKeys in its arguments and conversion, and differs only in the statement method
// it ends in and in writing no call line.
SQLRETURN SQLTablePrivileges(TextForm form, SQLHSTMT stmt, const void* catalog_name, SQLSMALLINT catalog_name_length,
                             const void* schema_name, SQLSMALLINT schema_name_length, const void* table_name,
                             SQLSMALLINT table_name_length) noexcept {
  const char* name = EntryName(form, "SQLTablePrivilegesW", "SQLTablePrivileges");
  return CatalogCall(name, stmt, [&](ODBCStatement& statement) {
    const NameArgument catalog(form, catalog_name, catalog_name_length),
        schema(form, schema_name, schema_name_length), table(form, table_name, table_name_length);
    statement.GetTablePrivileges(catalog.get(), schema.get(), table.get());
  });
}

// Adds a column name to the arguments of SQLTablePrivileges; it is converted last, so an error in
// an earlier name is the one reported.
SQLRETURN SQLColumnPrivileges(TextForm form, SQLHSTMT stmt, const void* catalog_name,
                              SQLSMALLINT catalog_name_length, const void* schema_name,
                              SQLSMALLINT schema_name_length, const void* table_name, SQLSMALLINT table_name_length,
                              const void* column_name, SQLSMALLINT column_name_length) noexcept {
  const char* name = EntryName(form, "SQLColumnPrivilegesW", "SQLColumnPrivileges");
  return CatalogCall(name, stmt, [&](ODBCStatement& statement) {
    const NameArgument catalog(form, catalog_name, catalog_name_length),
        schema(form, schema_name, schema_name_length), table(form, table_name, table_name_length),
        column(form, column_name, column_name_length);
    statement.GetColumnPrivileges(catalog.get(), schema.get(), table.get(), column.get());
  });
}

// The procedure name stands where the table calls have the table name, under the same null and
// length rules.
SQLRETURN SQLProcedures(TextForm form, SQLHSTMT stmt, const void* catalog_name, SQLSMALLINT catalog_name_length,
                        const void* schema_name, SQLSMALLINT schema_name_length, const void* procedure_name,
                        SQLSMALLINT procedure_name_length) noexcept {
  return CatalogCall(EntryName(form, "SQLProceduresW", "SQLProcedures"), stmt, [&](ODBCStatement& statement) {
    const NameArgument catalog(form, catalog_name, catalog_name_length),
        schema(form, schema_name, schema_name_length), procedure(form, procedure_name, procedure_name_length);
    statement.GetProcedures(catalog.get(), schema.get(), procedure.get());
  });
}

// No text comes in here, so `form` does nothing but choose the entry name for the log lines.
SQLRETURN SQLGetTypeInfo(TextForm form, SQLHSTMT stmt, SQLSMALLINT data_type) noexcept {
  const char* name = EntryName(form, "SQLGetTypeInfoW", "SQLGetTypeInfo");
  OdbcLogger& logger = OdbcLogger::Instance();
  if (logger.IsEnabled(TRACE)) {
    // The function is noexcept, so a failure while building the line has to be caught here; the
    // line is lost and the call goes on.
    try {
      // This call line joins its two arguments without a comma.
      OdbcLogger::LogLine line(logger, TRACE);
      line << "ODBC: " << name << " called with stmt: " << static_cast<const void*>(stmt)
           << " data_type: " << data_type;
    } catch (...) {
    }
  }
  return CatalogCall(name, stmt, [data_type](ODBCStatement& statement) {
    // Checked inside the body so that HY004 is recorded on the statement and the call returns
    // SQL_ERROR. A data_type of 13, for instance, is refused before GetTypeInfo runs.
    if (!IsAcceptedTypeInfoCode(data_type)) throw DriverException("Invalid SQL data type", "HY004");
    statement.GetTypeInfo(data_type);
  });
}

// Works on a connection, not a statement: it translates the SQL text and returns the result
// without executing it, and its errors and warnings are recorded on the connection.
SQLRETURN SQLNativeSql(TextForm form, SQLHDBC connection_handle, const void* in_statement_text,
                       SQLINTEGER in_statement_text_length, void* out_statement_text, SQLINTEGER buffer_length,
                       SQLINTEGER* out_statement_text_length) noexcept {
  const char* name = EntryName(form, "SQLNativeSqlW", "SQLNativeSql");
  LogCall(name, "connection_handle", connection_handle, "in_statement_text", in_statement_text,
          "in_statement_text_length", in_statement_text_length, "out_statement_text", out_statement_text,
          "buffer_length", buffer_length, "out_statement_text_length", out_statement_text_length);
  return ODBCApiCall<ODBCConnection>(name, connection_handle, [&](ODBCConnection& connection) -> SQLRETURN {
    // The result is a string of its own, complete before any output is written, so the
    // application's input text is no longer read once the output buffer is filled. A fault in the
    // input is therefore reported ahead of a bad buffer_length.
    const std::string translated =
        TranslateCallEscape(NulFreeTextInput(form, in_statement_text, in_statement_text_length, "The SQL text"));
    // A negative length matters only when there is a buffer; with a null buffer the application is
    // merely asking for the length, and buffer_length is ignored.
    if (out_statement_text != nullptr && buffer_length < 0) {
      throw DriverException::InvalidLength();
    }
    // Lengths count characters here, not bytes. If the translated text has 20 ASCII characters and
    // buffer_length is 10, nine characters and a terminator are written,
    // *out_statement_text_length becomes 20 and the call returns SQL_SUCCESS_WITH_INFO with 01004.
    // A buffer of 21 holds it all.
    return WriteTextOutput(translated, form, LengthUnit::kCharacters, out_statement_text, buffer_length,
                           out_statement_text_length, &connection.GetDiagnosticsImpl());
  });
}

}  // namespace quorvantel::odbc::core
