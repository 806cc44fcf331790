// Reshapes of SHOW CATALOGS, SHOW SCHEMAS, SHOW TABLES and SHOW COLUMNS, and the table-type filter
// and sort that table listings share.
#include "columnar/array/array_binary.h"
#include "columnar/compute/api.h"
#include "metadata/reshape.h"
#include "metadata/result_schemas.h"
#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::metadata::legacy_shape {

namespace {

// Values of the ODBC NULLABLE column: SQL_NO_NULLS, SQL_NULLABLE and SQL_NULLABLE_UNKNOWN.
constexpr std::int32_t kNoNulls = 0;
constexpr std::int32_t kNullable = 1;
constexpr std::int32_t kNullableUnknown = 2;

// The choice is made once per batch by whether the source column exists. The caller's catalog does
// not patch single null rows of a column that is present.
Result<ArrayPtr> catalog_column(const RecordBatch& batch, std::string_view source, OptionalText catalog) {
  if (find_column(batch, source)) return utf8_column(batch, source);
  return constant_utf8_column(batch.num_rows(), catalog);
}

// A named Utf8 column of a batch in the tables shape.
Result<const columnar::StringArray*> text_column_of(const RecordBatch& batch, std::string_view name,
                                                    std::string_view missing_message) {
  ArrayPtr column = find_column(batch, name);
  if (!column) return Error::data_loss().context(missing_message);
  // The type is checked before the static_cast below, which does no checking of its own.
  if (column->type()->id() != columnar::Type::STRING) {
    return Error::data_loss().context(std::string(name) + " is not Utf8");
  }
  // The returned pointer does not own the array; it may be used only while the batch keeps the
  // column alive.
  return static_cast<const columnar::StringArray*>(column.get());
}

// Turns isNullable into NULLABLE codes. A missing column gives 2 on every row, so the result has a
// code for each row and suits a field declared not null.
Result<ArrayPtr> nullable_codes(const RecordBatch& batch) {
  ArrayPtr source = find_column(batch, "isNullable");
  if (!source) return constant_int32_column(batch.num_rows(), kNullableUnknown);
  // Casting to text lets boolean and text sources share the comparison below. A value that cannot
  // be converted becomes null instead of failing the batch, and so ends up as unknown.
  auto text = columnar::compute::Cast(source, columnar::utf8(), columnar::compute::CastOptions::NullOnFailure());
  if (!text.ok()) return data_loss("cast isNullable: ", text.status());
  const ArrayPtr& values = *text;
  return int32_from_rows(batch.num_rows(), [&](std::int64_t row) -> std::optional<std::int32_t> {
    // The comparison is exact and a null row equals neither word: "false" gives 0, "true" gives 1,
    // while "TRUE" or null gives 2.
    const auto value = text_at(*values, row);
    if (value == "false") return kNoNulls;
    if (value == "true") return kNullable;
    return kNullableUnknown;
  });
}

}  // namespace

Result<RecordBatchPtr> reshape_catalogs(const RecordBatch& batch) {
  KERNEL_TRY_ASSIGN(ArrayPtr catalogs, utf8_column(batch, "catalog"));
  return assemble(get_catalogs_schema(), batch.num_rows(), {catalogs}, "reshape catalogs: ");
}

// The schema name comes first and the catalog second, the reverse of the other listings, because
// get_schemas_schema is laid out that way.
Result<RecordBatchPtr> reshape_schemas(const RecordBatch& batch, OptionalText catalog) {
  KERNEL_TRY_ASSIGN(ArrayPtr schemas, utf8_column(batch, "databaseName"));
  KERNEL_TRY_ASSIGN(ArrayPtr catalogs, catalog_column(batch, "catalog", catalog));
  return assemble(get_schemas_schema(), batch.num_rows(), {schemas, catalogs}, "reshape schemas: ");
}

Result<RecordBatchPtr> reshape_tables(const RecordBatch& batch, OptionalText catalog, const TableTypes& table_types) {
  const std::int64_t rows = batch.num_rows();
  KERNEL_TRY_ASSIGN(ArrayPtr catalogs, catalog_column(batch, "catalogName", catalog));
  KERNEL_TRY_ASSIGN(ArrayPtr schemas, utf8_column(batch, "namespace"));
  KERNEL_TRY_ASSIGN(ArrayPtr names, utf8_column(batch, "tableName"));
  ArrayPtr types;
  // An answer without a type column is listed as "TABLE" throughout, so a type filter that lacks
  // "TABLE" then removes every row.
  if (find_column(batch, "tableType")) {
    KERNEL_TRY_ASSIGN(types, utf8_column(batch, "tableType"));
  } else {
    KERNEL_TRY_ASSIGN(types, constant_utf8_column(rows, "TABLE"));
  }
  KERNEL_TRY_ASSIGN(ArrayPtr remarks, utf8_column_or_empty(batch, "remarks"));
  // One all-null array serves the last five fields, from TYPE_CAT to REF_GENERATION, which this
  // answer does not fill.
  KERNEL_TRY_ASSIGN(ArrayPtr nulls, null_utf8_column(rows));
  // Assembled before filtering and sorting because both work on the target shape: the filter looks
  // up TABLE_TYPE by name and the sort uses column positions.
  KERNEL_TRY_ASSIGN(RecordBatchPtr shaped,
                    assemble(get_tables_schema(), rows, {catalogs, schemas, names, types, remarks, nulls, nulls, nulls,
                                                         nulls, nulls},
                             "reshape tables: "));
  // An absent list means no filter, whereas a present but empty list removes every row.
  if (table_types) {
    KERNEL_TRY_ASSIGN(shaped, filter_tables_by_type(*shaped, *table_types));
  }
  return sort_tables(shaped);
}

// Builds the 23 fields of get_columns_schema. The array list at the end is matched to the schema
// by position, so a field added or moved there needs the same change here.
Result<RecordBatchPtr> reshape_columns(const RecordBatch& batch, OptionalText catalog) {
  const std::int64_t rows = batch.num_rows();
  KERNEL_TRY_ASSIGN(ArrayPtr catalogs, catalog_column(batch, "catalogName", catalog));
  KERNEL_TRY_ASSIGN(ArrayPtr schemas, utf8_column(batch, "namespace"));
  KERNEL_TRY_ASSIGN(ArrayPtr tables, utf8_column(batch, "tableName"));
  KERNEL_TRY_ASSIGN(ArrayPtr columns, utf8_column(batch, "col_name"));
  KERNEL_TRY_ASSIGN(ArrayPtr type_names, utf8_column(batch, "columnType"));
  // DATA_TYPE is derived from the type text, so TYPE_NAME has to be read first; both fields then
  // describe the same columnType value.
  KERNEL_TRY_ASSIGN(ArrayPtr data_types, xdbc_type_codes(*type_names));
  KERNEL_TRY_ASSIGN(ArrayPtr sizes, int32_column(batch, "columnSize"));
  KERNEL_TRY_ASSIGN(ArrayPtr digits, int32_column(batch, "decimalDigits"));
  KERNEL_TRY_ASSIGN(ArrayPtr radix, int32_column(batch, "radix"));
  // NULLABLE and, further down, IS_NULLABLE come from the same isNullable source, once as a code
  // and once as text. Change how one reads it and the other should follow.
  KERNEL_TRY_ASSIGN(ArrayPtr nullable, nullable_codes(batch));
  KERNEL_TRY_ASSIGN(ArrayPtr remarks, utf8_column_or_empty(batch, "remarks"));
  // Passed on without a shift, unlike the native path, where one_based_positions adds 1.
  KERNEL_TRY_ASSIGN(ArrayPtr positions, int32_column(batch, "ordinalPosition"));
  KERNEL_TRY_ASSIGN(ArrayPtr is_nullable, yes_no_column(batch, "isNullable", ""));
  KERNEL_TRY_ASSIGN(ArrayPtr auto_increment, yes_no_column(batch, "isAutoIncrement", "NO"));
  // Fields with no source still need an array of their declared type, hence one null column per
  // type: BUFFER_LENGTH takes the Int8 one and SOURCE_DATA_TYPE the Int16 one.
  KERNEL_TRY_ASSIGN(ArrayPtr null_text, null_utf8_column(rows));
  KERNEL_TRY_ASSIGN(ArrayPtr null_i32, null_int32_column(rows));
  KERNEL_TRY_ASSIGN(ArrayPtr null_i16, null_int16_column(rows));
  KERNEL_TRY_ASSIGN(ArrayPtr null_i8, null_int8_column(rows));
  return assemble(get_columns_schema(), rows,
                  {catalogs, schemas, tables, columns, data_types, type_names, sizes, null_i8, digits, radix, nullable,
                   remarks, null_text, null_i32, null_i32, null_i32, positions, is_nullable, null_text, null_text,
                   null_text, null_i16, auto_increment},
                  "reshape columns: ");
}

Result<RecordBatchPtr> process_native_tables(const RecordBatch& batch, OptionalText catalog,
                                             const TableTypes& table_types) {
  // Gives the later steps a shared pointer to work on even when neither filter runs.
  RecordBatchPtr kept = std::make_shared<RecordBatch>(batch);
  if (catalog) {
    KERNEL_TRY_ASSIGN(const columnar::StringArray* catalogs,
                      text_column_of(batch, "TABLE_CAT", "process_native_tables: missing TABLE_CAT"));
    // The predicate reads row numbers of the original batch, the one `catalogs` points into, so
    // this filter has to take `batch` and run before the type filter. Rows with a null TABLE_CAT
    // are dropped once a catalog is given.
    KERNEL_TRY_ASSIGN(kept, filter_rows(
                                batch,
                                [&](std::int64_t row) {
                                  return !catalogs->IsNull(row) &&
                                         util::equals_ignore_ascii_case(catalogs->GetView(row), *catalog);
                                },
                                "process_native_tables catalog filter: "));
  }
  if (table_types) {
    KERNEL_TRY_ASSIGN(kept, filter_tables_by_type(*kept, *table_types));
  }
  return sort_tables(kept);
}

Result<RecordBatchPtr> filter_tables_by_type(const RecordBatch& batch, const std::vector<std::string>& table_types) {
  KERNEL_TRY_ASSIGN(const columnar::StringArray* types,
                    text_column_of(batch, "TABLE_TYPE", "filter_tables_by_type: missing TABLE_TYPE"));
  return filter_rows(
      batch,
      [&](std::int64_t row) {
        // A null type matches no wanted type, and GetView is only meaningful on a row that holds a
        // value.
        if (types->IsNull(row)) return false;
        const std::string_view type = types->GetView(row);
        // Case matters here, unlike in the catalog filter: "VIEW" is not kept by a list holding
        // "view". Repeated entries in the list do no harm, since the first hit ends the search.
        for (const auto& wanted : table_types) {
          if (type == wanted) return true;
        }
        return false;
      },
      "filter_tables_by_type: ");
}

Result<RecordBatchPtr> sort_tables(const RecordBatchPtr& batch) {
  // Nothing to order with zero or one row. This comes before the shape check, so such a batch is
  // returned as it is whatever its column count.
  if (batch->num_rows() < 2) return batch;
  // The highest index used as a key is 3, so four columns are enough; further ones are only
  // carried along.
  if (batch->num_columns() < 4) {
    return Error::data_loss().format("sort_tables lexsort: expected the tables shape, found {} columns",
                                     batch->num_columns());
  }
  std::vector<columnar::compute::SortKey> keys;
  // The zero-based indices are TABLE_TYPE, then catalog, schema and name. The type decides first,
  // so a "TABLE" row in catalog "z" comes before a "VIEW" row in catalog "a".
  for (int column : {3, 0, 1, 2}) keys.push_back({batch->column(column), columnar::compute::SortOrder::kAscending});
  auto order = columnar::compute::SortIndices(keys, columnar::compute::NullPlacement::kAtStart);
  if (!order.ok()) return data_loss("sort_tables lexsort: ", order.status());
  columnar::ArrayVector sorted;
  for (const auto& column : batch->columns()) {
    // The same index array is applied to each column, which keeps the values of a row together.
    auto taken = columnar::compute::Take(column, **order);
    if (!taken.ok()) return data_loss("sort_tables take: ", taken.status());
    sorted.push_back(*taken);
  }
  return assemble(batch->schema(), batch->num_rows(), std::move(sorted), "sort_tables build: ");
}

}  // namespace quorvantel_sql_kernel::metadata::legacy_shape
