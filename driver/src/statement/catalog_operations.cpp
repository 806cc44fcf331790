/*
 * Answers the ODBC catalog functions for one statement. An operation that asks the kernel settles
 * its arguments first, then runs one metadata call through KernelStream, and hands the Arrow
 * stream to MetadataTransformer, whose output MakeCatalogResultSet wraps with the fixed column
 * descriptors. Arguments that can match nothing are answered by EmptyResult without a kernel call.
 * The statement attribute metadata_id_ switches between names read as patterns and names read as
 * identifiers, and in identifier mode null names are refused. A null name and an empty one mean
 * different things throughout, so the helpers keep them apart.
 */
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>


#include "catalog/catalog_columns.h"
#include "catalog/metadata_transformer.h"
#include "catalog/type_info.h"
#include "kernel/kernel_arrow_stream.h"
#include "kernel/kernel_status.h"
#include "quorvantel/odbc/nul_free_text.h"
#include "statement/catalog_arguments.h"
#include "statement/kernel_statement.h"
#include "statement/result_set_factory.h"
#include "util/log_internal.h"

// The catalog operations of the driver statement: argument rules, one kernel catalog call each,
// and the reshaping of its answer into the ODBC result columns. Names reach the kernel as the
// application gave them (LIKE patterns or, in identifier mode, escaped to match only themselves);
// the kernel alone turns them into SQL, through its quoting forms.
namespace quorvantel::odbc {
namespace {

using Name = const std::string*;

// For log lines only: null prints as (null), so it can be told from an empty name, which prints as
// nothing.
std::string Show(Name name) { return name != nullptr ? *name : "(null)"; }
// False for null: a null argument leaves the name unrestricted or to a default, while an empty one
// leads several operations to answer without rows.
bool IsEmpty(Name name) { return name != nullptr && name->empty(); }
bool IsAbsentOrEmpty(Name name) { return name == nullptr || name->empty(); }
// Compares the whole name, so "%" is found but "a%" is not.
bool IsExactly(Name name, const char* text) { return name != nullptr && *name == text; }
bool IsMatchAll(Name name) { return IsExactly(name, "%") || IsExactly(name, "*"); }
// The pointer borrows the characters of text, so text must outlive the kernel call that reads it.
// A C string ends at its first NUL, which would silently shorten a name holding one; that is why
// the text goes through RequireNoNul first.
const char* CText(const std::string& text) {
  core::RequireNoNul(text, "A name or pattern argument");
  return text.c_str();
}
// An absent value becomes a null pointer and an empty string stays a pointer to "", so the kernel
// still sees the difference.
const char* CText(const std::optional<std::string>& text) { return text ? CText(*text) : nullptr; }
const char* CText(Name name) { return name != nullptr ? CText(*name) : nullptr; }

// Makes an owned copy that can later be replaced by an escaped name or the current catalog,
// without touching the caller's string.
std::optional<std::string> Copy(Name name) {
  return name != nullptr ? std::optional<std::string>(*name) : std::nullopt;
}

// Identifier mode: the argument must be given, and is then escaped to match only itself.
std::string RequiredEscaped(Name name, const char* argument) {
  // The null test has to come before the dereference below; argument is used only to name the
  // culprit in the error.
  if (name == nullptr) ThrowNullIdentifierArgument(argument);
  return EscapeIdentifierForPattern(*name);
}

// Refuses null only; an empty name passes. Used where a name must be present but goes on to the
// kernel unescaped, or is not sent at all.
void Require(Name name, const char* argument) {
  if (name == nullptr) ThrowNullIdentifierArgument(argument);
}

// Identifier mode: each argument must be given, tested in order.
void RequireAll(bool identifiers, std::initializer_list<std::pair<Name, const char*>> arguments) {
  // In pattern mode a null name is legal, so nothing is tested. In identifier mode the first null
  // in list order decides which argument the error names.
  if (!identifiers) return;
  for (const auto& [name, argument] : arguments) Require(name, argument);
}

// The stream of one kernel catalog call (call(out) makes it); a failed call throws with the
// export's name.
template <typename Call>
ArrowArrayStream KernelStream(const char* function, Call&& call) {
  // A failed call throws before the stream is converted. After the move, ownership sits in out, a
  // plain C struct without a destructor: leaving a scope no longer frees it, only its release
  // callback does.
  KernelResultStreamPtr stream;
  CheckKernel(call(OutHandle(stream)), function);
  ArrowArrayStream out{};
  MakeKernelArrowArrayStream(std::move(stream), &out);
  return out;
}

// The same descriptors shape both the rowless data and the result set around it, so an application
// sees the same columns as in a filled answer and can bind them as usual.
std::shared_ptr<core::ResultSet> EmptyResult(core::Diagnostics* diagnostics, const ColumnDescriptor* descriptors,
                                             size_t count, const char* label) {
  return MakeCatalogResultSet(diagnostics, descriptors, count, label, BuildEmptyResultSet(descriptors, count));
}

}  // namespace

// Both ODBC versions get the same answer, so a change to GetTables_V3 changes this one too.
std::shared_ptr<core::ResultSet> KernelStatement::GetTables_V2(Name catalog, Name schema, Name table, Name type) {
  return GetTables_V3(catalog, schema, table, type);
}

// Tries the special listings (catalogs, schemas, table types) first, then the arguments that match
// nothing, and last the real table search. The order matters: the special listings may come with
// empty strings for the other names, and the empty-name test further down would otherwise turn
// them into empty results.
std::shared_ptr<core::ResultSet> KernelStatement::GetTables_V3(Name catalog, Name schema, Name table, Name type) {
  LogDriver(DEBUG, "GetTables: catalog=", Show(catalog), " schema=", Show(schema), " table=", Show(table),
            " type=", Show(type));
  EnsureConnected();
  // In identifier mode a "%" is an ordinary character of a name, so the special listings are open
  // to pattern mode only.
  const bool identifiers = metadata_id_ != 0;
  if (!identifiers) {
    // Catalog "%" with schema "" and table "" lists the catalogs. The type is not looked at, so
    // type "%" beside catalog "%" still ends here and not in the table type listing.
    if (IsExactly(catalog, "%") && IsAbsentOrEmpty(schema) && IsAbsentOrEmpty(table)) {
      ArrowArrayStream catalogs = KernelStream("kernel_metadata_list_catalogs", [&](kernel_result_stream_t** out) {
        return kernel_metadata_list_catalogs(session_, out);
      });
      return MakeCatalogResultSet(&diagnostics_, kTablesDescriptors, kTablesDescriptorCount, "catalogs",
                                  MetadataTransformer::TransformCatalogs(&catalogs));
    }
    // Schema "%" alone lists schemas. The catalog is null or empty at this point, so the scope is
    // the current catalog, or a null pointer when there is none.
    if (IsAbsentOrEmpty(catalog) && IsExactly(schema, "%") && IsAbsentOrEmpty(table)) {
      const std::optional<std::string> current = ResolveNullCatalogScope();
      ArrowArrayStream schemas = KernelStream("kernel_metadata_list_schemas", [&](kernel_result_stream_t** out) {
        return kernel_metadata_list_schemas(session_, CText(current), nullptr, out);
      });
      return MakeCatalogResultSet(&diagnostics_, kTablesDescriptors, kTablesDescriptorCount, "schemas",
                                  MetadataTransformer::TransformSchemas(&schemas));
    }
    // All three names must be null or empty; with a table name given, type "%" falls through to
    // the table search and is treated as a type list.
    if (IsExactly(type, "%") && IsAbsentOrEmpty(catalog) && IsAbsentOrEmpty(schema) && IsAbsentOrEmpty(table)) {
      ArrowArrayStream types = KernelStream("kernel_metadata_list_table_types", [&](kernel_result_stream_t** out) {
        return kernel_metadata_list_table_types(session_, out);
      });
      return MakeCatalogResultSet(&diagnostics_, kTablesDescriptors, kTablesDescriptorCount, "table types",
                                  MetadataTransformer::TransformTableTypes(&types));
    }
  }
  // Holds in both modes and comes before the null checks of identifier mode: catalog "" with a
  // null schema gives an empty result, not HY009. An empty type is not tested here and goes on as
  // a list.
  if (IsEmpty(catalog) || IsEmpty(schema) || IsEmpty(table)) {
    LogDriver(DEBUG, "GetTables: empty-string argument — returning empty result");
    return EmptyResult(&diagnostics_, kTablesDescriptors, kTablesDescriptorCount, "tables");
  }
  // catalog_arg starts absent and is filled by one of the branches below. For a null catalog in
  // pattern mode the current catalog is used, escaped: my_cat is sent as my\_cat, since a bare
  // underscore would let myxcat match as well. If no current catalog is known, it stays absent and
  // the kernel gets null.
  std::optional<std::string> catalog_arg, schema_arg = Copy(schema), table_arg = Copy(table);
  if (identifiers) {
    // The empty answer must not hide a missing argument, so schema and table are still required
    // before it is given. A null catalog does not count as match-all and fails in RequiredEscaped
    // below.
    if (IsMatchAll(catalog)) {
      Require(schema, "SchemaName");
      Require(table, "TableName");
      LogDriver(DEBUG, "GetTables: identifier-mode bare match-all catalog — returning empty result");
      return EmptyResult(&diagnostics_, kTablesDescriptors, kTablesDescriptorCount, "tables");
    }
    // These replace the plain copies made above. They run in argument order, so with several nulls
    // the error names the first one.
    catalog_arg = RequiredEscaped(catalog, "CatalogName");
    schema_arg = RequiredEscaped(schema, "SchemaName");
    table_arg = RequiredEscaped(table, "TableName");
  } else if (catalog != nullptr) {
    // In pattern mode the catalog goes out as given, with its wildcards active.
    catalog_arg = *catalog;
  } else if (const std::optional<std::string> current = ResolveNullCatalogScope()) {
    // The kernel reads the catalog of a table listing as a pattern.
    catalog_arg = EscapeIdentifierForPattern(*current);
  }
  // The kernel compares table types exactly as it gets them, while applications quote them
  // ('TABLE','VIEW'): it gets the list as the driver reads it.
  std::optional<std::string> types_arg;
  // The value is created before the loop, so a given type that yields no entries is sent as an
  // empty string and not as null, which is kept for an absent type.
  if (type != nullptr) {
    // Appended rather than joined with boost: GCC 12 takes the inlined insert for an overlapping copy
    // (-Wrestrict) in an optimised build.
    types_arg.emplace();
    // Entries TABLE and VIEW give TABLE,VIEW: the first meets an empty string and gets no comma,
    // the second is preceded by one.
    for (const std::string& listed : MetadataTransformer::SplitTableTypeList(*type)) {
      if (!types_arg->empty()) types_arg->push_back(',');
      types_arg->append(listed);
    }
  }
  // The lambda captures by reference and runs inside KernelStream before it returns, so the
  // strings behind the CText pointers are still alive during the call.
  ArrowArrayStream tables = KernelStream("kernel_metadata_list_tables", [&](kernel_result_stream_t** out) {
    return kernel_metadata_list_tables(session_, CText(catalog_arg), CText(schema_arg), CText(table_arg),
                                       CText(types_arg), out);
  });
  // The transformer gets the type argument as the application wrote it, not the rebuilt list sent
  // to the kernel.
  return MakeCatalogResultSet(&diagnostics_, kTablesDescriptors, kTablesDescriptorCount, "tables",
                              MetadataTransformer::TransformTables(&tables, type));
}

// Same answer for both ODBC versions, given by GetColumns_V3.
std::shared_ptr<core::ResultSet> KernelStatement::GetColumns_V2(Name catalog, Name schema, Name table, Name column) {
  return GetColumns_V3(catalog, schema, table, column);
}

// Settles the arguments that can have no rows, then applies the mode's rules to the rest and asks
// the kernel once. Unlike the table listing, the catalog here is a plain name for the kernel,
// which explains why it is never escaped and why a wildcard catalog is handled apart.
std::shared_ptr<core::ResultSet> KernelStatement::GetColumns_V3(Name catalog, Name schema, Name table, Name column) {
  LogDriver(DEBUG, "GetColumns: catalog=", Show(catalog), " schema=", Show(schema), " table=", Show(table),
            " column=", Show(column));
  EnsureConnected();
  const bool identifiers = metadata_id_ != 0;
  // Tested before the null checks, so in identifier mode one empty name gives an empty result even
  // if another is null.
  if (IsEmpty(catalog) || IsEmpty(schema) || IsEmpty(table) || IsEmpty(column)) {
    LogDriver(DEBUG, "GetColumns: empty-string argument — returning empty result");
    return EmptyResult(&diagnostics_, kColumnsDescriptors, kColumnsDescriptorCount, "columns");
  }
  // As the kernel reads this catalog as an identifier, "%" or "*" would not mean every catalog.
  // Only the bare wildcard is caught; a catalog such as "a%" goes on to the kernel as a name.
  if (IsMatchAll(catalog)) {
    if (identifiers) {
      // Identifier mode reports a null name even though the answer would be empty; the catalog
      // itself is known to be non-null here.
      Require(schema, "SchemaName");
      Require(table, "TableName");
      Require(column, "ColumnName");
    }
    LogDriver(DEBUG, "GetColumns: bare match-all catalog — returning empty result");
    return EmptyResult(&diagnostics_, kColumnsDescriptors, kColumnsDescriptorCount, "columns");
  }
  // In pattern mode these copies go out unchanged, and null ones stay null. catalog_arg keeps its
  // plain copy in identifier mode too.
  std::optional<std::string> catalog_arg = Copy(catalog), schema_arg = Copy(schema), table_arg = Copy(table),
                             column_arg = Copy(column);
  if (identifiers) {
    // The kernel reads the catalog of a column listing as an identifier, the rest as patterns.
    Require(catalog, "CatalogName");
    // Escaping makes a schema such as my_schema match only that name, since the kernel would
    // otherwise read the underscore as a wildcard.
    schema_arg = RequiredEscaped(schema, "SchemaName");
    table_arg = RequiredEscaped(table, "TableName");
    column_arg = RequiredEscaped(column, "ColumnName");
  } else if (catalog == nullptr) {
    // Sent unescaped, unlike in GetTables_V3: in an identifier a backslash would become part of
    // the name, so my\_cat would ask for a different catalog than my_cat.
    catalog_arg = ResolveNullCatalogScope();
  }
  ArrowArrayStream columns = KernelStream("kernel_metadata_list_columns", [&](kernel_result_stream_t** out) {
    return kernel_metadata_list_columns(session_, CText(catalog_arg), CText(schema_arg), CText(table_arg),
                                        CText(column_arg), out);
  });
  // type_options_ comes from the statement's constructor, so the column types are reported under
  // the options this statement was created with.
  return MakeCatalogResultSet(&diagnostics_, kColumnsDescriptors, kColumnsDescriptorCount, "columns",
                              MetadataTransformer::TransformColumns(&columns, type_options_));
}

// Same answer for both ODBC versions; like GetTypeInfo_V3 it works on a disconnected statement.
std::shared_ptr<core::ResultSet> KernelStatement::GetTypeInfo_V2(int16_t data_type) {
  return GetTypeInfo_V3(data_type);
}

// Answered from the driver's own type table: no session is needed.
std::shared_ptr<core::ResultSet> KernelStatement::GetTypeInfo_V3(int16_t data_type) {
  LogDriver(DEBUG, "GetTypeInfo: data_type=", data_type);
  return MakeCatalogResultSet(&diagnostics_, kTypeInfoDescriptors, kTypeInfoDescriptorCount, "type info",
                              BuildTypeInfo(data_type));
}

// The names go to the kernel just as given: they are not escaped, an empty one is not answered
// early, and a null catalog is not replaced by the current one.
std::shared_ptr<core::ResultSet> KernelStatement::GetPrimaryKeys(Name catalog, Name schema, Name table) {
  EnsureConnected();
  LogDriver(DEBUG, "GetPrimaryKeys: catalog=", Show(catalog), " schema=", Show(schema), " table=", Show(table));
  // Only identifier mode insists on all three names; in pattern mode a null is passed on as a null
  // pointer.
  RequireAll(metadata_id_ != 0, {{catalog, "CatalogName"}, {schema, "SchemaName"}, {table, "TableName"}});
  ArrowArrayStream keys = KernelStream("kernel_metadata_primary_keys", [&](kernel_result_stream_t** out) {
    return kernel_metadata_primary_keys(session_, CText(catalog), CText(schema), CText(table), out);
  });
  return MakeCatalogResultSet(&diagnostics_, kPrimaryKeysDescriptors, kPrimaryKeysDescriptorCount, "primary keys",
                              MetadataTransformer::TransformPrimaryKeys(&keys));
}

// Looks keys up from the referencing table, so fk_table decides whether the kernel is asked at
// all.
std::shared_ptr<core::ResultSet> KernelStatement::GetForeignKeys(Name pk_catalog, Name pk_schema, Name pk_table,
                                                                 Name fk_catalog, Name fk_schema, Name fk_table) {
  EnsureConnected();
  LogDriver(DEBUG, "GetForeignKeys: pk_table=", Show(pk_table), " fk_table=", Show(fk_table));
  // Only a null fk_table ends here, whatever the primary key names are. An empty fk_table, or a
  // null pk_table beside a given fk_table, still goes to the kernel.
  if (fk_table == nullptr) {
    LogDriver(DEBUG, "GetForeignKeys: fk_table is NULL (exported keys mode) — returning empty result");
    return MakeCatalogResultSet(&diagnostics_, kForeignKeysDescriptors, kForeignKeysDescriptorCount, "foreign keys",
                                MetadataTransformer::TransformForeignKeysEmpty());
  }
  ArrowArrayStream keys = KernelStream("kernel_metadata_foreign_keys", [&](kernel_result_stream_t** out) {
    return kernel_metadata_foreign_keys(session_, CText(pk_catalog), CText(pk_schema), CText(pk_table),
                                        CText(fk_catalog), CText(fk_schema), CText(fk_table), out);
  });
  // The primary key names go to the transformer as well as to the kernel call, so it has them at
  // hand when it shapes the rows.
  return MakeCatalogResultSet(&diagnostics_, kForeignKeysDescriptors, kForeignKeysDescriptorCount, "foreign keys",
                              MetadataTransformer::TransformForeignKeys(&keys, pk_catalog, pk_schema, pk_table));
}

// Follows the argument rules of GetColumns_V3, but has no early answer for a match-all catalog:
// "%" goes to the kernel as the catalog.
std::shared_ptr<core::ResultSet> KernelStatement::GetProcedureColumns(Name catalog, Name schema, Name procedure,
                                                                      Name column) {
  EnsureConnected();
  LogDriver(DEBUG, "GetProcedureColumns: catalog=", Show(catalog), " schema=", Show(schema), " proc=", Show(procedure),
            " column=", Show(column));
  // Comes ahead of the identifier-mode checks, so an empty name wins over a null one.
  if (IsEmpty(catalog) || IsEmpty(schema) || IsEmpty(procedure) || IsEmpty(column)) {
    LogDriver(DEBUG, "GetProcedureColumns: empty-string argument — returning empty result");
    return EmptyResult(&diagnostics_, kProcedureColumnsDescriptors, kProcedureColumnsDescriptorCount,
                       "procedure columns");
  }
  std::optional<std::string> catalog_arg = Copy(catalog), schema_arg = Copy(schema), procedure_arg = Copy(procedure),
                             column_arg = Copy(column);
  // The catalog must be present but stays unescaped, while the other three names are escaped.
  if (metadata_id_ != 0) {
    Require(catalog, "CatalogName");
    schema_arg = RequiredEscaped(schema, "SchemaName");
    procedure_arg = RequiredEscaped(procedure, "ProcName");
    column_arg = RequiredEscaped(column, "ColumnName");
  } else if (catalog == nullptr) {
    // Stays absent when no current catalog is known, and the kernel then gets a null catalog.
    catalog_arg = ResolveNullCatalogScope();
  }
  ArrowArrayStream columns = KernelStream("kernel_metadata_procedure_columns", [&](kernel_result_stream_t** out) {
    return kernel_metadata_procedure_columns(session_, CText(catalog_arg), CText(schema_arg), CText(procedure_arg),
                                             CText(column_arg), out);
  });
  return MakeCatalogResultSet(&diagnostics_, kProcedureColumnsDescriptors, kProcedureColumnsDescriptorCount,
                              "procedure columns",
                              MetadataTransformer::TransformProcedureColumns(&columns));
}

// The same steps as GetProcedureColumns without the column name; keep the two alike when the
// argument rules change.
std::shared_ptr<core::ResultSet> KernelStatement::GetProcedures(Name catalog, Name schema, Name procedure) {
  EnsureConnected();
  LogDriver(DEBUG, "GetProcedures: catalog=", Show(catalog), " schema=", Show(schema), " proc=", Show(procedure));
  if (IsEmpty(catalog) || IsEmpty(schema) || IsEmpty(procedure)) {
    LogDriver(DEBUG, "GetProcedures: empty-string argument — returning empty result");
    return EmptyResult(&diagnostics_, kProceduresDescriptors, kProceduresDescriptorCount, "procedures");
  }
  std::optional<std::string> catalog_arg = Copy(catalog), schema_arg = Copy(schema), procedure_arg = Copy(procedure);
  // Null names are reported in the order catalog, schema, procedure. Only the last two are
  // escaped.
  if (metadata_id_ != 0) {
    Require(catalog, "CatalogName");
    schema_arg = RequiredEscaped(schema, "SchemaName");
    procedure_arg = RequiredEscaped(procedure, "ProcName");
  } else if (catalog == nullptr) {
    catalog_arg = ResolveNullCatalogScope();
  }
  ArrowArrayStream procedures = KernelStream("kernel_metadata_procedures", [&](kernel_result_stream_t** out) {
    return kernel_metadata_procedures(session_, CText(catalog_arg), CText(schema_arg), CText(procedure_arg), out);
  });
  return MakeCatalogResultSet(&diagnostics_, kProceduresDescriptors, kProceduresDescriptorCount, "procedures",
                              MetadataTransformer::TransformProcedures(&procedures));
}

// The service keeps no index statistics, row identifiers or grants that it could list: these four
// answer their columns without rows.
std::shared_ptr<core::ResultSet> KernelStatement::GetStatistics(Name catalog, Name schema, Name table, uint16_t,
                                                                uint16_t) {
  // Although no rows can follow, a closed connection and, in identifier mode, a null name still
  // raise their errors, so the application's mistakes are not hidden by an empty answer.
  EnsureConnected();
  RequireAll(metadata_id_ != 0, {{catalog, "CatalogName"}, {schema, "SchemaName"}, {table, "TableName"}});
  LogDriver(DEBUG, "GetStatistics: returning empty result (no index statistics on Quorvantel)");
  return EmptyResult(&diagnostics_, kStatisticsDescriptors, kStatisticsDescriptorCount, "statistics");
}

// The identifier type, scope and nullable arguments have no influence on a rowless answer, so they
// stay unnamed.
std::shared_ptr<core::ResultSet> KernelStatement::GetSpecialColumns(uint16_t, Name catalog, Name schema, Name table,
                                                                    uint16_t, uint16_t) {
  EnsureConnected();
  RequireAll(metadata_id_ != 0, {{catalog, "CatalogName"}, {schema, "SchemaName"}, {table, "TableName"}});
  LogDriver(DEBUG, "GetSpecialColumns: returning empty result (no rowid/special columns on Quorvantel)");
  return EmptyResult(&diagnostics_, kSpecialColumnsDescriptors, kSpecialColumnsDescriptorCount, "special columns");
}

std::shared_ptr<core::ResultSet> KernelStatement::GetTablePrivileges(Name catalog, Name schema, Name table) {
  EnsureConnected();
  // The names serve only this check and are not sent anywhere.
  RequireAll(metadata_id_ != 0, {{catalog, "CatalogName"}, {schema, "SchemaName"}, {table, "TableName"}});
  LogDriver(DEBUG, "GetTablePrivileges: returning empty result: the service grants no privileges per table or column");
  return EmptyResult(&diagnostics_, kTablePrivilegesDescriptors, kTablePrivilegesDescriptorCount, "table privileges");
}

std::shared_ptr<core::ResultSet> KernelStatement::GetColumnPrivileges(Name catalog, Name schema, Name table,
                                                                      Name column) {
  EnsureConnected();
  // The column name is tested last, so a null catalog, schema or table is reported before it.
  RequireAll(metadata_id_ != 0,
             {{catalog, "CatalogName"}, {schema, "SchemaName"}, {table, "TableName"}, {column, "ColumnName"}});
  LogDriver(DEBUG, "GetColumnPrivileges: returning empty result: the service grants no privileges per table or column");
  return EmptyResult(&diagnostics_, kColumnPrivilegesDescriptors, kColumnPrivilegesDescriptorCount,
                     "column privileges");
}

}  // namespace quorvantel::odbc
