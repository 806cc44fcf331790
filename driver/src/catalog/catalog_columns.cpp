/*
 * Holds the column layouts of the ODBC catalog results as constant tables, each paired with its
 * element count. BuildEmptyResultSet turns such a pair into an Arrow stream that has the right
 * columns and no rows. The small builder functions fill in the SQL type and the attributes shared
 * by a kind of column, so a table entry states just the name, nullability and, for text, the size.
 */
#include "catalog/catalog_columns.h"

#include <iterator>

#include "catalog/metadata_transformer.h"
#include "columnar/array/array_base.h"
#include "columnar/record_batch.h"
#include "columnar/type.h"
#include "quorvantel/odbc/odbc_headers.h"

namespace quorvantel::odbc {
namespace {

// Column sizes shared by several tables.
constexpr int64_t kCatalogSize = 1024;
constexpr int64_t kTableNameSize = 256;
// Also the size of key names, index names and FILTER_CONDITION, so a change here reaches several
// tables.
constexpr int64_t kColumnNameSize = 767;
constexpr int64_t kTypeNameSize = 128;
constexpr int64_t kRemarksSize = 512;

// Character columns report the unsigned attribute; of the numeric ones only two do.
constexpr ColumnDescriptor Text(const char* name, int64_t size, bool nullable) {
  // The initializers are positional: name, size, SQL type, nullable, unsigned. Reordering the
  // members of ColumnDescriptor could swap the two flags without a compile error.
  return {name, size, SQL_WVARCHAR, nullable, true};
}
// The size is the decimal precision: 32767 has five digits, and the 2147483647 of SQL_INTEGER
// below has ten.
constexpr ColumnDescriptor Small(const char* name, bool nullable, bool is_unsigned = false) {
  return {name, 5, SQL_SMALLINT, nullable, is_unsigned};
}
constexpr ColumnDescriptor Integer(const char* name, bool nullable) { return {name, 10, SQL_INTEGER, nullable, false}; }

}  // namespace

// The order of entries is the order of result columns, and ODBC applications may bind them by
// number, so an entry must not be moved or inserted in the middle. The first 19 are the standard
// SQLGetTypeInfo columns; USER_DATA_TYPE is an addition and therefore comes last.
const ColumnDescriptor kTypeInfoDescriptors[] = {
    Text("TYPE_NAME", kTypeNameSize, false),
    Small("DATA_TYPE", false),
    Integer("COLUMN_SIZE", true),
    Text("LITERAL_PREFIX", 32, true),
    Text("LITERAL_SUFFIX", 32, true),
    Text("CREATE_PARAMS", 32, true),
    Small("NULLABLE", false),
    Small("CASE_SENSITIVE", false),
    Small("SEARCHABLE", false),
    Small("UNSIGNED_ATTRIBUTE", true),
    Small("FIXED_PREC_SCALE", false),
    Small("AUTO_UNIQUE_VALUE", true),
    Text("LOCAL_TYPE_NAME", kTypeNameSize, true),
    Small("MINIMUM_SCALE", true),
    Small("MAXIMUM_SCALE", true),
    Small("SQL_DATA_TYPE", false),
    Small("SQL_DATETIME_SUB", true),
    Integer("NUM_PREC_RADIX", true),
    Small("INTERVAL_PRECISION", true),
    Small("USER_DATA_TYPE", false, true),
};
// The count is taken from the array itself, so it follows when an entry is added. It has to be
// computed here, where the array's full type is visible; std::size does not accept a pointer.
const size_t kTypeInfoDescriptorCount = std::size(kTypeInfoDescriptors);

// All five columns are nullable. ODBC needs that when SQLTables lists only catalogs, schemas or
// table types, because the columns that do not apply are then NULL.
const ColumnDescriptor kTablesDescriptors[] = {
    Text("TABLE_CAT", kCatalogSize, true),   Text("TABLE_SCHEM", kCatalogSize, true),
    Text("TABLE_NAME", kTableNameSize, true), Text("TABLE_TYPE", 32, true),
    Text("REMARKS", kRemarksSize, true),
};
const size_t kTablesDescriptorCount = std::size(kTablesDescriptors);

// The 18 standard SQLColumns columns, followed by USER_DATA_TYPE.
const ColumnDescriptor kColumnsDescriptors[] = {
    Text("TABLE_CAT", kCatalogSize, true),
    Text("TABLE_SCHEM", kCatalogSize, true),
    Text("TABLE_NAME", kTableNameSize, true),
    Text("COLUMN_NAME", kColumnNameSize, false),
    Small("DATA_TYPE", false),
    Text("TYPE_NAME", kTypeNameSize, false),
    Integer("COLUMN_SIZE", true),
    Integer("BUFFER_LENGTH", true),
    Small("DECIMAL_DIGITS", true),
    Integer("NUM_PREC_RADIX", true),
    Small("NULLABLE", false),
    Text("REMARKS", kRemarksSize, true),
    Text("COLUMN_DEF", 4000, true),
    Small("SQL_DATA_TYPE", false),
    Small("SQL_DATETIME_SUB", true),
    Integer("CHAR_OCTET_LENGTH", true),
    Integer("ORDINAL_POSITION", false),
    Text("IS_NULLABLE", 254, true),
    Small("USER_DATA_TYPE", false, true),
};
const size_t kColumnsDescriptorCount = std::size(kColumnsDescriptors);

// Entries are read left to right and then down. In a composite key each column has its own row,
// and KEY_SEQ gives its position, starting at 1.
const ColumnDescriptor kPrimaryKeysDescriptors[] = {
    Text("TABLE_CAT", kCatalogSize, true),      Text("TABLE_SCHEM", kCatalogSize, true),
    Text("TABLE_NAME", kTableNameSize, false),  Text("COLUMN_NAME", kColumnNameSize, false),
    Small("KEY_SEQ", false),                    Text("PK_NAME", kColumnNameSize, true),
};
const size_t kPrimaryKeysDescriptorCount = std::size(kPrimaryKeysDescriptors);

// The referenced (PK) side comes first, then the referencing (FK) side. A row pairs one column of
// each, so a two-column key takes two rows with the same FK_NAME and KEY_SEQ 1 and 2.
const ColumnDescriptor kForeignKeysDescriptors[] = {
    Text("PKTABLE_CAT", kCatalogSize, true),
    Text("PKTABLE_SCHEM", kCatalogSize, true),
    Text("PKTABLE_NAME", kTableNameSize, false),
    Text("PKCOLUMN_NAME", kColumnNameSize, false),
    Text("FKTABLE_CAT", kCatalogSize, true),
    Text("FKTABLE_SCHEM", kCatalogSize, true),
    Text("FKTABLE_NAME", kTableNameSize, false),
    Text("FKCOLUMN_NAME", kColumnNameSize, false),
    Small("KEY_SEQ", false),
    Small("UPDATE_RULE", true),
    Small("DELETE_RULE", true),
    Text("FK_NAME", kColumnNameSize, true),
    Text("PK_NAME", kColumnNameSize, true),
    Small("DEFERRABILITY", true),
};
const size_t kForeignKeysDescriptorCount = std::size(kForeignKeysDescriptors);

// ASC_OR_DESC is written out by hand because it is a single fixed-length character, SQL_WCHAR,
// which Text cannot produce. It still becomes a utf8 column in BuildEmptyResultSet.
const ColumnDescriptor kStatisticsDescriptors[] = {
    Text("TABLE_CAT", kCatalogSize, true),
    Text("TABLE_SCHEM", kCatalogSize, true),
    Text("TABLE_NAME", kTableNameSize, true),
    Small("NON_UNIQUE", true),
    Text("INDEX_QUALIFIER", kTypeNameSize, true),
    Text("INDEX_NAME", kColumnNameSize, true),
    Small("TYPE", false),
    Integer("ORDINAL_POSITION", false),
    Text("COLUMN_NAME", kColumnNameSize, false),
    {"ASC_OR_DESC", 1, SQL_WCHAR, true, true},
    Integer("CARDINALITY", true),
    Integer("PAGES", true),
    Text("FILTER_CONDITION", kColumnNameSize, true),
};
const size_t kStatisticsDescriptorCount = std::size(kStatisticsDescriptors);

const ColumnDescriptor kSpecialColumnsDescriptors[] = {
    Small("SCOPE", true),          Text("COLUMN_NAME", kColumnNameSize, false), Small("DATA_TYPE", false),
    Text("TYPE_NAME", kTypeNameSize, false), Integer("COLUMN_SIZE", true),      Integer("BUFFER_LENGTH", true),
    Small("DECIMAL_DIGITS", true), Small("PSEUDO_COLUMN", true),
};
const size_t kSpecialColumnsDescriptorCount = std::size(kSpecialColumnsDescriptors);

// PROCEDURE_NAME takes kCatalogSize, not kTableNameSize, as it does in kProceduresDescriptors. The
// last two entries follow the 19 standard columns, and the spaces in "IS RESULT SET COLUMN" are
// part of the name a lookup has to match.
const ColumnDescriptor kProcedureColumnsDescriptors[] = {
    Text("PROCEDURE_CAT", kCatalogSize, true),
    Text("PROCEDURE_SCHEM", kCatalogSize, true),
    Text("PROCEDURE_NAME", kCatalogSize, false),
    Text("COLUMN_NAME", kColumnNameSize, false),
    Small("COLUMN_TYPE", false),
    Small("DATA_TYPE", false),
    Text("TYPE_NAME", kTypeNameSize, false),
    Integer("COLUMN_SIZE", true),
    Integer("BUFFER_LENGTH", true),
    Small("DECIMAL_DIGITS", true),
    Integer("NUM_PREC_RADIX", true),
    Small("NULLABLE", false),
    Text("REMARKS", kRemarksSize, true),
    Text("COLUMN_DEF", 4000, true),
    Small("SQL_DATA_TYPE", false),
    Small("SQL_DATETIME_SUB", true),
    Integer("CHAR_OCTET_LENGTH", true),
    Integer("ORDINAL_POSITION", false),
    Text("IS_NULLABLE", 254, true),
    Small("IS RESULT SET COLUMN", false, true),
    Small("USER_DATA_TYPE", false, true),
};
const size_t kProcedureColumnsDescriptorCount = std::size(kProcedureColumnsDescriptors);

// A size of 3 for IS_GRANTABLE is enough for "YES" and "NO".
const ColumnDescriptor kTablePrivilegesDescriptors[] = {
    Text("TABLE_CAT", kCatalogSize, true),    Text("TABLE_SCHEM", kCatalogSize, true),
    Text("TABLE_NAME", kTableNameSize, true), Text("GRANTOR", kCatalogSize, true),
    Text("GRANTEE", kCatalogSize, false),     Text("PRIVILEGE", 32, false),
    Text("IS_GRANTABLE", 3, true),
};
const size_t kTablePrivilegesDescriptorCount = std::size(kTablePrivilegesDescriptors);

// The same layout as the table privileges with COLUMN_NAME inserted fourth, so GRANTOR and the
// columns after it sit one position later.
const ColumnDescriptor kColumnPrivilegesDescriptors[] = {
    Text("TABLE_CAT", kCatalogSize, true),        Text("TABLE_SCHEM", kCatalogSize, true),
    Text("TABLE_NAME", kTableNameSize, true),     Text("COLUMN_NAME", kColumnNameSize, false),
    Text("GRANTOR", kCatalogSize, true),          Text("GRANTEE", kCatalogSize, false),
    Text("PRIVILEGE", 32, false),                 Text("IS_GRANTABLE", 3, true),
};
const size_t kColumnPrivilegesDescriptorCount = std::size(kColumnPrivilegesDescriptors);

const ColumnDescriptor kProceduresDescriptors[] = {
    Text("PROCEDURE_CAT", kCatalogSize, true),  Text("PROCEDURE_SCHEM", kCatalogSize, true),
    Text("PROCEDURE_NAME", kCatalogSize, false), Integer("NUM_INPUT_PARAMS", true),
    Integer("NUM_OUTPUT_PARAMS", true),          Integer("NUM_RESULT_SETS", true),
    Text("REMARKS", kRemarksSize, true),         Small("PROCEDURE_TYPE", true),
};
const size_t kProceduresDescriptorCount = std::size(kProceduresDescriptors);

// Builds one schema field and one zero-length array for each descriptor, in table order. The
// caller must pass a count no larger than the array, since nothing here checks it. Of a descriptor
// only the name, SQL type and nullability go into the stream; its size and unsigned flag do not.
ArrowArrayStream BuildEmptyResultSet(const ColumnDescriptor* descriptors, size_t count) {
  columnar::FieldVector fields;
  columnar::ArrayVector columns;
  fields.reserve(count);
  columns.reserve(count);
  for (size_t index = 0; index < count; ++index) {
    const ColumnDescriptor& descriptor = descriptors[index];
    // Any SQL type other than the two integer ones falls through to utf8, so a descriptor with a
    // new numeric type needs its own branch here or it is exported as text.
    const std::shared_ptr<columnar::DataType>& type = descriptor.sql_type == SQL_INTEGER    ? columnar::int32()
                                                      : descriptor.sql_type == SQL_SMALLINT ? columnar::int16()
                                                                                            : columnar::utf8();
    fields.push_back(columnar::field(descriptor.name, type, descriptor.nullable));
    auto empty = columnar::MakeEmptyArray(type);
    // The status has to be examined before the value is moved out below, because a failed result
    // holds no array.
    MetadataTransformer::CheckArrowStatus(empty.status(), "MakeEmptyArray");
    columns.push_back(std::move(*empty));
  }
  // The loop is what keeps this batch consistent: fields and columns have equal length, each array
  // is made from the same type as its field, and all are empty to match the row count of 0. Both
  // vectors are moved from and must not be used afterwards.
  auto batch = columnar::RecordBatch::MakeUnchecked(columnar::schema(std::move(fields)), 0, std::move(columns));
  return MetadataTransformer::ExportBatch(batch);
}

}  // namespace quorvantel::odbc
