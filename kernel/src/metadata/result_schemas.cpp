/*
 * Defines the fixed column layouts of the catalog results: names, order, types and nullability.
 * Each getter describes its fields as a list of Column entries, which build() turns into a
 * columnar schema on the first call; later calls return a reference to the same object. The
 * reshape functions hand over their arrays in exactly this field order, and some steps depend on
 * particular positions or names, so a layout and the code that fills it have to change together.
 */
#include "metadata/result_schemas.h"

#include <initializer_list>

namespace quorvantel_sql_kernel::metadata::legacy_shape {

namespace {

// One field of a layout. The type is held as a pointer to the factory function, so the factory
// runs inside build() rather than when the list is written down.
struct Column {
  const char* name;
  const std::shared_ptr<columnar::DataType>& (*type)();
  bool nullable;
};

// Named values for the third member of Column, so that the lists below do not show bare booleans.
constexpr bool kNull = true;
constexpr bool kNotNull = false;

// Short names for the type factories. Only factories without parameters fit the pointer type in
// Column, which is enough for text and integer fields.
constexpr auto utf8 = &columnar::utf8;
constexpr auto i8 = &columnar::int8;
constexpr auto i16 = &columnar::int16;
constexpr auto i32 = &columnar::int32;

// The order of the list becomes the order of the fields, and callers rely on it when they pair
// arrays with the schema.
SchemaPtr build(std::initializer_list<Column> columns) {
  columnar::FieldVector fields;
  for (const auto& c : columns) fields.push_back(columnar::field(c.name, c.type(), c.nullable));
  return columnar::schema(std::move(fields));
}

}  // namespace

// Function-local statics: thread-safe one-time construction, never destroyed before use ends.

const SchemaPtr& get_catalogs_schema() {
  static const SchemaPtr schema = build({{"TABLE_CAT", utf8, kNull}});
  return schema;
}

// The catalog field is called TABLE_CATALOG here, not TABLE_CAT as in the other table-related
// layouts, and it follows the schema name.
const SchemaPtr& get_schemas_schema() {
  static const SchemaPtr schema = build({{"TABLE_SCHEM", utf8, kNotNull}, {"TABLE_CATALOG", utf8, kNull}});
  return schema;
}

// sort_tables addresses the first four fields by index and the type and catalog filters find
// TABLE_TYPE and TABLE_CAT by name, expecting text. Moving, renaming or retyping these breaks
// them.
const SchemaPtr& get_tables_schema() {
  static const SchemaPtr schema = build({
      {"TABLE_CAT", utf8, kNull},
      {"TABLE_SCHEM", utf8, kNull},
      {"TABLE_NAME", utf8, kNotNull},
      {"TABLE_TYPE", utf8, kNotNull},
      {"REMARKS", utf8, kNull},
      {"TYPE_CAT", utf8, kNull},
      {"TYPE_SCHEM", utf8, kNull},
      {"TYPE_NAME", utf8, kNull},
      {"SELF_REFERENCING_COL_NAME", utf8, kNull},
      {"REF_GENERATION", utf8, kNull},
  });
  return schema;
}

// ORDINAL_POSITION must keep its name and Int32 type, because the native path recognizes the field
// by name and rejects any other type.
const SchemaPtr& get_columns_schema() {
  static const SchemaPtr schema = build({
      {"TABLE_CAT", utf8, kNull},
      {"TABLE_SCHEM", utf8, kNull},
      {"TABLE_NAME", utf8, kNotNull},
      {"COLUMN_NAME", utf8, kNotNull},
      {"DATA_TYPE", i32, kNotNull},
      {"TYPE_NAME", utf8, kNotNull},
      {"COLUMN_SIZE", i32, kNull},
      {"BUFFER_LENGTH", i8, kNull},
      {"DECIMAL_DIGITS", i32, kNull},
      {"NUM_PREC_RADIX", i32, kNull},
      {"NULLABLE", i32, kNotNull},
      {"REMARKS", utf8, kNull},
      {"COLUMN_DEF", utf8, kNull},
      {"SQL_DATA_TYPE", i32, kNull},
      {"SQL_DATETIME_SUB", i32, kNull},
      {"CHAR_OCTET_LENGTH", i32, kNull},
      {"ORDINAL_POSITION", i32, kNull},
      {"IS_NULLABLE", utf8, kNotNull},
      {"SCOPE_CATALOG", utf8, kNull},
      {"SCOPE_SCHEMA", utf8, kNull},
      {"SCOPE_TABLE", utf8, kNull},
      {"SOURCE_DATA_TYPE", i16, kNull},
      {"IS_AUTO_INCREMENT", utf8, kNotNull},
  });
  return schema;
}

// FUNCTION_CAT must stay first: normalize_native_functions_batch replaces column 0 with the
// caller's catalog.
const SchemaPtr& get_functions_schema() {
  static const SchemaPtr schema = build({
      {"FUNCTION_CAT", utf8, kNull},
      {"FUNCTION_SCHEM", utf8, kNull},
      {"FUNCTION_NAME", utf8, kNotNull},
      {"REMARKS", utf8, kNull},
      {"FUNCTION_TYPE", i16, kNull},
      {"SPECIFIC_NAME", utf8, kNull},
  });
  return schema;
}

// The three reserved fields hold their places so that REMARKS and the fields after it keep their
// positions.
const SchemaPtr& get_procedures_schema() {
  static const SchemaPtr schema = build({
      {"PROCEDURE_CAT", utf8, kNull},
      {"PROCEDURE_SCHEM", utf8, kNull},
      {"PROCEDURE_NAME", utf8, kNotNull},
      {"RESERVED1", utf8, kNull},
      {"RESERVED2", utf8, kNull},
      {"RESERVED3", utf8, kNull},
      {"REMARKS", utf8, kNull},
      {"PROCEDURE_TYPE", i16, kNull},
      {"SPECIFIC_NAME", utf8, kNull},
  });
  return schema;
}

// COLUMN_NAME and TYPE_NAME may be null here, unlike in the columns layout, while COLUMN_TYPE,
// DATA_TYPE and NULLABLE must have a value on each row.
const SchemaPtr& get_procedure_columns_schema() {
  static const SchemaPtr schema = build({
      {"PROCEDURE_CAT", utf8, kNull},
      {"PROCEDURE_SCHEM", utf8, kNull},
      {"PROCEDURE_NAME", utf8, kNotNull},
      {"COLUMN_NAME", utf8, kNull},
      {"COLUMN_TYPE", i16, kNotNull},
      {"DATA_TYPE", i32, kNotNull},
      {"TYPE_NAME", utf8, kNull},
      {"PRECISION", i32, kNull},
      {"LENGTH", i32, kNull},
      {"SCALE", i16, kNull},
      {"RADIX", i16, kNull},
      {"NULLABLE", i32, kNotNull},
      {"REMARKS", utf8, kNull},
      {"COLUMN_DEF", utf8, kNull},
      {"SQL_DATA_TYPE", i32, kNull},
      {"SQL_DATETIME_SUB", i32, kNull},
      {"CHAR_OCTET_LENGTH", i32, kNull},
      {"ORDINAL_POSITION", i32, kNotNull},
      {"IS_NULLABLE", utf8, kNull},
      {"SPECIFIC_NAME", utf8, kNull},
  });
  return schema;
}

// PK_NAME may be null, as a key need not come with a constraint name; the table and column names
// are required.
const SchemaPtr& get_primary_keys_schema() {
  static const SchemaPtr schema = build({
      {"TABLE_CAT", utf8, kNull},
      {"TABLE_SCHEM", utf8, kNull},
      {"TABLE_NAME", utf8, kNotNull},
      {"COLUMN_NAME", utf8, kNotNull},
      {"KEY_SEQ", i32, kNull},
      {"PK_NAME", utf8, kNull},
  });
  return schema;
}

// The parent side comes first, then the referencing side with the same four fields.
// filter_cross_reference_by_parent finds the first three by name and requires them to be text.
const SchemaPtr& get_cross_reference_schema() {
  static const SchemaPtr schema = build({
      {"PKTABLE_CAT", utf8, kNull},
      {"PKTABLE_SCHEM", utf8, kNull},
      {"PKTABLE_NAME", utf8, kNotNull},
      {"PKCOLUMN_NAME", utf8, kNotNull},
      {"FKTABLE_CAT", utf8, kNull},
      {"FKTABLE_SCHEM", utf8, kNull},
      {"FKTABLE_NAME", utf8, kNotNull},
      {"FKCOLUMN_NAME", utf8, kNotNull},
      {"KEY_SEQ", i32, kNull},
      {"UPDATE_RULE", i16, kNull},
      {"DELETE_RULE", i16, kNull},
      {"FK_NAME", utf8, kNull},
      {"PK_NAME", utf8, kNull},
      {"DEFERRABILITY", i16, kNull},
  });
  return schema;
}

}  // namespace quorvantel_sql_kernel::metadata::legacy_shape
