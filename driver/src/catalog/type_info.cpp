/*
 * Answers a request for the supported SQL types from a constant table, without asking the kernel.
 * BuildTypeInfo orders the table's rows by type code and name, keeps those that match the
 * requested code, and spreads each one over one builder per result column. The finished columns
 * become a single batch, which MetadataTransformer::ExportBatch turns into a stream.
 * TypeInfoSchema and the list of builders must agree position by position, because the batch is
 * assembled without checks. The builders are local and the table is never written, so calls share
 * no changing state.
 */
#include "catalog/type_info.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <numeric>

#include "catalog/metadata_transformer.h"
#include "columnar/array/builder_binary.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/record_batch.h"
#include "columnar/type.h"

namespace quorvantel::odbc {
namespace {

// Stands for NULL in the optional number fields of the table; the text fields use nullptr for the
// same purpose.
constexpr std::nullopt_t kNull = std::nullopt;

void CheckStatus(const columnar::Status& status, const std::string& context) {
  MetadataTransformer::CheckArrowStatus(status, context);
}

// nullptr becomes NULL, while a text of length zero is stored as a string, so an application can
// tell the two apart.
void AppendOptionalString(columnar::StringBuilder& builder, const char* text) {
  CheckStatus(text != nullptr ? builder.Append(std::string_view(text)) : builder.AppendNull(), "str");
}

// Zero is a value of its own and is kept: a maximum scale of 0 means no decimals, NULL means that
// scale does not apply.
void AppendOptionalInt16(columnar::Int16Builder& builder, std::optional<int16_t> value) {
  CheckStatus(value ? builder.Append(*value) : builder.AppendNull(), "i16");
}

// The first 19 fields are the SQLGetTypeInfo columns in their ODBC order; USER_DATA_TYPE follows
// as a driver-specific extra, so positions that applications rely on do not shift. A change of
// order or type here needs the same change in the builder list of BuildTypeInfo.
std::shared_ptr<columnar::Schema> TypeInfoSchema() {
  const auto& text = columnar::utf8();
  const auto& small = columnar::int16();
  const auto& integer = columnar::int32();
  return columnar::schema({
      columnar::field("TYPE_NAME", text),          columnar::field("DATA_TYPE", small),
      columnar::field("COLUMN_SIZE", integer),     columnar::field("LITERAL_PREFIX", text),
      columnar::field("LITERAL_SUFFIX", text),     columnar::field("CREATE_PARAMS", text),
      columnar::field("NULLABLE", small),          columnar::field("CASE_SENSITIVE", small),
      columnar::field("SEARCHABLE", small),        columnar::field("UNSIGNED_ATTRIBUTE", small),
      columnar::field("FIXED_PREC_SCALE", small),  columnar::field("AUTO_UNIQUE_VALUE", small),
      columnar::field("LOCAL_TYPE_NAME", text),    columnar::field("MINIMUM_SCALE", small),
      columnar::field("MAXIMUM_SCALE", small),     columnar::field("SQL_DATA_TYPE", small),
      columnar::field("SQL_DATETIME_SUB", small),  columnar::field("NUM_PREC_RADIX", integer),
      columnar::field("INTERVAL_PRECISION", small), columnar::field("USER_DATA_TYPE", small),
  });
}

}  // namespace

// Codes: -7 SQL_BIT, -6 SQL_TINYINT, -5 SQL_BIGINT, -3 SQL_VARBINARY, 1 SQL_CHAR, 3 SQL_DECIMAL,
// 4 SQL_INTEGER, 5 SQL_SMALLINT, 7 SQL_REAL, 8 SQL_DOUBLE, 12 SQL_VARCHAR, 91 SQL_TYPE_DATE,
// 93 SQL_TYPE_TIMESTAMP; SQL_DATA_TYPE 9 is SQL_DATETIME. Searchable: 0 none, 2 basic, 3 all.
const TypeInfoRow kTypeInfoRows[] = {
    // name, prefix, suffix, create params, size, radix, type, nullable, case sensitive, searchable,
    // fixed prec scale, SQL data type, unsigned, auto unique, min scale, max scale, datetime sub,
    // interval precision, user data type
    {"BIGINT", nullptr, nullptr, nullptr, 19, 10, -5, 1, 0, 2, 0, -5, 0, kNull, 0, 0, kNull, kNull, 0},
    {"BINARY", "0x", nullptr, "max length", 32767, kNull, -3, 1, 0, 0, 0, -3, kNull, kNull, kNull, kNull, kNull,
     kNull, 0},
    {"BOOLEAN", nullptr, nullptr, nullptr, 1, kNull, -7, 1, 0, 2, 0, -7, kNull, kNull, 0, 0, kNull, kNull, 0},
    {"CHAR", "'", "'", "LENGTH", 255, kNull, 1, 1, 1, 3, 0, 1, kNull, kNull, kNull, kNull, kNull, kNull, 0},
    {"DATE", "'", "'", nullptr, 10, kNull, 91, 1, 0, 3, 0, 9, kNull, kNull, kNull, kNull, 1, kNull, 0},
    {"DECIMAL", nullptr, nullptr, "precision,scale", 38, 10, 3, 1, 0, 2, 0, 3, 0, kNull, 0, 38, kNull, kNull, 0},
    {"DOUBLE", nullptr, nullptr, nullptr, 53, 2, 8, 1, 0, 2, 0, 8, 0, kNull, kNull, kNull, kNull, kNull, 0},
    {"FLOAT", nullptr, nullptr, nullptr, 24, 2, 7, 1, 0, 2, 0, 7, 0, kNull, kNull, kNull, kNull, kNull, 0},
    {"INT", nullptr, nullptr, nullptr, 10, 10, 4, 1, 0, 2, 0, 4, 0, kNull, 0, 0, kNull, kNull, 0},
    {"SMALLINT", nullptr, nullptr, nullptr, 5, 10, 5, 1, 0, 2, 0, 5, 0, kNull, 0, 0, kNull, kNull, 0},
    {"STRING", "'", "'", "max length", 255, kNull, 12, 1, 1, 3, 0, 12, kNull, kNull, kNull, kNull, kNull, kNull, 0},
    {"TIMESTAMP", "'", "'", nullptr, 29, kNull, 93, 1, 0, 3, 0, 9, kNull, kNull, 0, 0, 3, kNull, 0},
    {"TINYINT", nullptr, nullptr, nullptr, 3, 10, -6, 1, 0, 2, 0, -6, 0, kNull, 0, 0, kNull, kNull, 0},
    {"VARCHAR", "'", "'", "max length", 255, kNull, 12, 1, 1, 3, 0, 12, kNull, kNull, kNull, kNull, kNull, kNull, 1},
    {"VOID", "'", "'", "", 0, kNull, 12, 1, 0, 3, 0, 12, kNull, kNull, kNull, kNull, kNull, kNull, 1},
};
// Counted at compile time, so a row added to the table is picked up here and in the size of the
// order array with no other edit.
const size_t kTypeInfoRowCount = std::size(kTypeInfoRows);

// 0 is SQL_ALL_TYPES and returns every row. A code that no row has gives an empty result with the
// full schema and not an error. Several rows may share a code: 12 returns STRING, VARCHAR and
// VOID.
ArrowArrayStream BuildTypeInfo(int16_t data_type) {
  columnar::StringBuilder type_name, literal_prefix, literal_suffix, create_params, local_type_name;
  columnar::Int16Builder sql_type, nullable, case_sensitive, searchable, unsigned_attribute, fixed_prec_scale,
      auto_unique_value, minimum_scale, maximum_scale, sql_data_type, datetime_sub, interval_precision,
      user_data_type;
  columnar::Int32Builder column_size, radix;

  // Row numbers are sorted in place of the rows, since the table is constant and stays in its
  // alphabetical order.
  std::array<size_t, std::size(kTypeInfoRows)> order;
  std::iota(order.begin(), order.end(), size_t{0});
  // Signed codes put BOOLEAN (-7) first, then TINYINT (-6) and BIGINT (-5), and TIMESTAMP (93)
  // last. The name decides between equal codes; without it their order would be unspecified, as
  // std::sort is not stable.
  std::sort(order.begin(), order.end(), [](size_t a, size_t b) {
    const TypeInfoRow& left = kTypeInfoRows[a];
    const TypeInfoRow& right = kTypeInfoRows[b];
    if (left.data_type != right.data_type) return left.data_type < right.data_type;
    return std::strcmp(left.type_name, right.type_name) < 0;
  });

  int64_t rows = 0;
  for (const size_t index : order) {
    const TypeInfoRow& row = kTypeInfoRows[index];
    // Compares with the concise code, not with sql_data_type: 91 finds DATE, while 9 finds nothing
    // although DATE and TIMESTAMP carry it as their SQL_DATA_TYPE.
    if (data_type != 0 && data_type != row.data_type) continue;
    // From here each of the 20 builders gets exactly one value per kept row, NULLs included. A
    // builder left out would produce a column shorter than the row count.
    CheckStatus(type_name.Append(std::string_view(row.type_name)), "tn");
    CheckStatus(sql_type.Append(row.data_type), "dt");
    // The unit depends on the radix: BIGINT has 19 decimal digits with radix 10, DOUBLE has 53
    // bits with radix 2.
    CheckStatus(column_size.Append(row.column_size), "cs");
    AppendOptionalString(literal_prefix, row.literal_prefix);
    AppendOptionalString(literal_suffix, row.literal_suffix);
    AppendOptionalString(create_params, row.create_params);
    CheckStatus(nullable.Append(row.nullable), "nul");
    CheckStatus(case_sensitive.Append(row.case_sensitive), "cs");
    CheckStatus(searchable.Append(row.searchable), "srch");
    AppendOptionalInt16(unsigned_attribute, row.unsigned_attribute);
    CheckStatus(fixed_prec_scale.Append(row.fixed_prec_scale), "fps");
    AppendOptionalInt16(auto_unique_value, row.auto_unique_value);
    // The table has no localized names, so the local name repeats the type name.
    CheckStatus(local_type_name.Append(std::string_view(row.type_name)), "ltn");
    AppendOptionalInt16(minimum_scale, row.minimum_scale);
    AppendOptionalInt16(maximum_scale, row.maximum_scale);
    CheckStatus(sql_data_type.Append(row.sql_data_type), "sdt");
    AppendOptionalInt16(datetime_sub, row.datetime_sub);
    // Written out because this column is int32, as its schema field is, and the optional helper
    // takes only int16 builders.
    CheckStatus(row.radix ? radix.Append(*row.radix) : radix.AppendNull(), "i32");
    AppendOptionalInt16(interval_precision, row.interval_precision);
    CheckStatus(user_data_type.Append(row.user_data_type), "udt");
    // Counts the rows that passed the filter, since the batch needs an explicit row count, also
    // when it is 0.
    ++rows;
  }

  std::shared_ptr<columnar::Schema> schema = TypeInfoSchema();
  // Listed in schema order, not in the order of the appends or of the table's fields. Index 17,
  // for example, is radix, an int32 builder that matches NUM_PREC_RADIX. Pointers to the common
  // base let one loop finish all three kinds of builder.
  const std::array<columnar::ArrayBuilder*, 20> builders = {
      &type_name,        &sql_type,      &column_size,    &literal_prefix,     &literal_suffix,
      &create_params,    &nullable,      &case_sensitive, &searchable,         &unsigned_attribute,
      &fixed_prec_scale, &auto_unique_value, &local_type_name, &minimum_scale, &maximum_scale,
      &sql_data_type,    &datetime_sub,  &radix,          &interval_precision, &user_data_type};
  columnar::ArrayVector columns;
  for (size_t column_idx = 0; column_idx < builders.size(); ++column_idx) {
    auto finished = builders[column_idx]->Finish();
    // The field at the same index supplies the column name for the error text.
    CheckStatus(finished.status(), schema->field(static_cast<int>(column_idx))->name());
    columns.push_back(std::move(*finished));
  }
  return MetadataTransformer::ExportBatch(columnar::RecordBatch::MakeUnchecked(schema, rows, std::move(columns)));
}

}  // namespace quorvantel::odbc
