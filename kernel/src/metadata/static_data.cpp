/*
 * Builds two catalog answers in memory without running SQL: a one-column list of table types from
 * names the caller supplies, and a table of data types from the constant list below. Both readers
 * follow the same path: fill columnar builders, then pass schema, row count and columns to
 * one_batch_reader, which wraps a single record batch. Columns are matched to schema fields by
 * position, so the append order in type_info_reader and the field order in type_info_schema must
 * change together. Columnar failures at any step come back as internal errors through build_error.
 */
#include "metadata/static_data.h"

#include <array>
#include <optional>

#include "columnar/array/builder_binary.h"
#include "columnar/array/builder_primitive.h"

namespace quorvantel_sql_kernel::metadata::static_data {

namespace {

// One row of the type-info result. Only the values that differ between types are held here; the
// constant and null columns are produced in type_info_reader.
struct TypeEntry {
  const char* name;
  // Not unique, so it can't serve as a key: STRING and VARCHAR both carry 12, and the two interval
  // types both carry 1111.
  std::int32_t code;  // JDBC numbering
  // Left empty for types without a precision, which becomes a null cell rather than 0.
  std::optional<std::int32_t> precision;
  std::int16_t searchable;
  // Drives two result columns, UNSIGNED_ATTRIBUTE and NUM_PREC_RADIX.
  bool numeric;
  bool case_sensitive;
};

constexpr std::int16_t kSearchable = 3;
constexpr std::int16_t kUnsearchable = 0;

// Rows come out in this order. The size is spelled out, so keep it equal to the number of entries:
// a longer list does not compile, but a shorter one does and leaves trailing entries with a null
// name, which the string_view built in type_info_reader must not receive.
const std::array<TypeEntry, 20> kTypes = {{
    {"VOID", 0, std::nullopt, kSearchable, false, false},
    {"BOOLEAN", 16, std::nullopt, kSearchable, false, false},
    {"STRING", 12, std::nullopt, kSearchable, false, true},
    {"BINARY", -2, std::nullopt, kSearchable, false, false},
    {"TINYINT", -6, 3, kSearchable, true, false},
    {"SMALLINT", 5, 5, kSearchable, true, false},
    {"INT", 4, 10, kSearchable, true, false},
    {"BIGINT", -5, 19, kSearchable, true, false},
    {"FLOAT", 6, 7, kSearchable, true, false},
    {"DOUBLE", 8, 15, kSearchable, true, false},
    {"DECIMAL", 3, 38, kSearchable, true, false},
    {"DATE", 91, std::nullopt, kSearchable, false, false},
    {"TIMESTAMP", 93, std::nullopt, kSearchable, false, false},
    {"ARRAY", 2003, std::nullopt, kUnsearchable, false, false},
    {"MAP", 2000, std::nullopt, kUnsearchable, false, false},
    {"STRUCT", 2002, std::nullopt, kUnsearchable, false, false},
    {"CHAR", 1, std::nullopt, kSearchable, false, false},
    {"VARCHAR", 12, std::nullopt, kSearchable, false, false},
    {"INTERVAL_YEAR_MONTH", 1111, std::nullopt, kSearchable, false, false},
    {"INTERVAL_DAY_TIME", 1111, std::nullopt, kSearchable, false, false},
}};

using kernel_error::Error;
using kernel_error::Result;

// Bridges the two error types: columnar calls report a Status, while the readers return kernel
// errors.
Error build_error(const columnar::Status& status) {
  return Error::internal().context("static catalog result: " + status.message());
}

// Adds one column with a cell for each entry of kTypes. `value_of` maps an entry to an optional,
// where an empty optional becomes a null cell. The column is pushed only after Finish succeeds, so
// a failure leaves `columns` with the complete columns added before it.
template <class Builder, class F>
columnar::Status append_column(columnar::ArrayVector& columns, F value_of) {
  Builder builder;
  for (const auto& entry : kTypes) {
    const auto value = value_of(entry);
    COLUMNAR_RETURN_NOT_OK(value ? builder.Append(*value) : builder.AppendNull());
  }
  COLUMNAR_ASSIGN_OR_RAISE(auto array, builder.Finish());
  columns.push_back(std::move(array));
  return columnar::Status::OK();
}

// `rows` is passed separately because the batch is made from it, so it must equal the length of
// every column; the callers derive it from the same container they filled the columns from.
Result<reader::ResultReaderPtr> one_batch_reader(const reader::SchemaPtr& schema, std::int64_t rows,
                                                 columnar::ArrayVector columns) {
  auto batch = columnar::RecordBatch::Make(schema, rows, std::move(columns));
  if (!batch.ok()) return build_error(batch.status());
  // The reader gets the same schema object as its batch, so the two can't disagree.
  return reader::ResultReaderPtr(
      std::make_unique<reader::InMemoryReader>(schema, std::vector<reader::RecordBatchPtr>{*batch}));
}

}  // namespace

const reader::SchemaPtr& table_types_schema() {
  // A function-local static is initialised once, even when several threads arrive together, and
  // the returned reference stays usable for the rest of the process's normal run.
  static const reader::SchemaPtr schema =
      columnar::schema({columnar::field("TABLE_TYPE", columnar::utf8(), /*nullable=*/false)});
  return schema;
}

const reader::SchemaPtr& type_info_schema() {
  // Field order is the contract with type_info_reader, which appends its columns in exactly this
  // sequence. Neighbouring fields often share a type, so swapping two of them may go unnoticed by
  // type checks.
  static const reader::SchemaPtr schema = columnar::schema({
      columnar::field("TYPE_NAME", columnar::utf8()),
      columnar::field("DATA_TYPE", columnar::int32()),
      columnar::field("PRECISION", columnar::int32()),
      columnar::field("LITERAL_PREFIX", columnar::utf8()),
      columnar::field("LITERAL_SUFFIX", columnar::utf8()),
      columnar::field("CREATE_PARAMS", columnar::utf8()),
      columnar::field("NULLABLE", columnar::int16()),
      columnar::field("CASE_SENSITIVE", columnar::boolean()),
      columnar::field("SEARCHABLE", columnar::int16()),
      columnar::field("UNSIGNED_ATTRIBUTE", columnar::boolean()),
      columnar::field("FIXED_PREC_SCALE", columnar::boolean()),
      columnar::field("AUTO_INCREMENT", columnar::boolean()),
      columnar::field("LOCAL_TYPE_NAME", columnar::utf8()),
      columnar::field("MINIMUM_SCALE", columnar::int16()),
      columnar::field("MAXIMUM_SCALE", columnar::int16()),
      columnar::field("SQL_DATA_TYPE", columnar::int32()),
      columnar::field("SQL_DATETIME_SUB", columnar::int32()),
      columnar::field("NUM_PREC_RADIX", columnar::int32()),
  });
  return schema;
}

// An empty `names` gives a batch of zero rows, not an error.
Result<reader::ResultReaderPtr> table_types_reader(const std::vector<std::string>& names) {
  columnar::StringBuilder builder;
  for (const auto& name : names) {
    auto appended = builder.Append(name);
    if (!appended.ok()) return build_error(appended);
  }
  auto column = builder.Finish();
  if (!column.ok()) return build_error(column.status());
  return one_batch_reader(table_types_schema(), static_cast<std::int64_t>(names.size()), {*column});
}

// Appends eighteen columns, one call per schema field and in schema order, then wraps them as one
// batch. For INT the row starts "INT", 4, 10, and for DATE it starts "DATE", 91, null.
Result<reader::ResultReaderPtr> type_info_reader() {
  using Text = std::optional<std::string_view>;
  using I16 = std::optional<std::int16_t>;
  using I32 = std::optional<std::int32_t>;
  using Bool = std::optional<bool>;
  // The helpers for constant columns return typed optionals, not a bare nullopt, because
  // append_column also compiles the branch that dereferences the value and hands it to the
  // builder.
  const auto no_text = [](const TypeEntry&) { return Text(); };
  const auto no_i32 = [](const TypeEntry&) { return I32(); };
  const auto never = [](const TypeEntry&) { return Bool(false); };
  const auto zero = [](const TypeEntry&) { return I16(0); };
  columnar::ArrayVector columns;
  // The appends sit in a lambda returning Status because COLUMNAR_RETURN_NOT_OK returns a Status
  // from the enclosing function, while this function returns a Result. The first failure skips the
  // remaining columns.
  const columnar::Status status = [&]() -> columnar::Status {
    COLUMNAR_RETURN_NOT_OK(append_column<columnar::StringBuilder>(columns, [](const TypeEntry& t) { return Text(t.name); }));
    COLUMNAR_RETURN_NOT_OK(append_column<columnar::Int32Builder>(columns, [](const TypeEntry& t) { return I32(t.code); }));
    COLUMNAR_RETURN_NOT_OK(append_column<columnar::Int32Builder>(columns, [](const TypeEntry& t) { return t.precision; }));
    COLUMNAR_RETURN_NOT_OK(append_column<columnar::StringBuilder>(columns, no_text));  // LITERAL_PREFIX
    COLUMNAR_RETURN_NOT_OK(append_column<columnar::StringBuilder>(columns, no_text));  // LITERAL_SUFFIX
    COLUMNAR_RETURN_NOT_OK(append_column<columnar::StringBuilder>(columns, no_text));  // CREATE_PARAMS
    // NULLABLE is 1 for all types.
    COLUMNAR_RETURN_NOT_OK(append_column<columnar::Int16Builder>(columns, [](const TypeEntry&) { return I16(1); }));
    COLUMNAR_RETURN_NOT_OK(
        append_column<columnar::BooleanBuilder>(columns, [](const TypeEntry& t) { return Bool(t.case_sensitive); }));
    COLUMNAR_RETURN_NOT_OK(
        append_column<columnar::Int16Builder>(columns, [](const TypeEntry& t) { return I16(t.searchable); }));
    // UNSIGNED_ATTRIBUTE is the negation of `numeric`: false for INT, true for STRING and DATE.
    COLUMNAR_RETURN_NOT_OK(
        append_column<columnar::BooleanBuilder>(columns, [](const TypeEntry& t) { return Bool(!t.numeric); }));
    COLUMNAR_RETURN_NOT_OK(append_column<columnar::BooleanBuilder>(columns, never));  // FIXED_PREC_SCALE
    COLUMNAR_RETURN_NOT_OK(append_column<columnar::BooleanBuilder>(columns, never));  // AUTO_INCREMENT
    COLUMNAR_RETURN_NOT_OK(append_column<columnar::StringBuilder>(columns, no_text));  // LOCAL_TYPE_NAME
    COLUMNAR_RETURN_NOT_OK(append_column<columnar::Int16Builder>(columns, zero));      // MINIMUM_SCALE
    COLUMNAR_RETURN_NOT_OK(append_column<columnar::Int16Builder>(columns, zero));      // MAXIMUM_SCALE
    COLUMNAR_RETURN_NOT_OK(append_column<columnar::Int32Builder>(columns, no_i32));    // SQL_DATA_TYPE
    COLUMNAR_RETURN_NOT_OK(append_column<columnar::Int32Builder>(columns, no_i32));    // SQL_DATETIME_SUB
    // NUM_PREC_RADIX is 10 for numeric types, such as DECIMAL, and null for the others.
    return append_column<columnar::Int32Builder>(columns,
                                                 [](const TypeEntry& t) { return t.numeric ? I32(10) : I32(); });
  }();
  if (!status.ok()) return build_error(status);
  return one_batch_reader(type_info_schema(), static_cast<std::int64_t>(kTypes.size()), std::move(columns));
}

}  // namespace quorvantel_sql_kernel::metadata::static_data
