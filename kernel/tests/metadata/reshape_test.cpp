// Reshaping of the warehouse's catalog answers (SHOW output, information_schema rows and native
// answers) into the fixed catalog schemas, on small Arrow fixtures.
#include <gtest/gtest.h>

#include "columnar/testing/gtest_util.h"
#include "metadata/native_results.h"
#include "metadata/reshape.h"
#include "metadata/result_schemas.h"

namespace quorvantel_sql_kernel::metadata::legacy_shape {
namespace {

using columnar::testing::ArrayFromJSON;
using columnar::testing::RecordBatchFromJSON;
using Fields = std::vector<std::pair<std::string, std::shared_ptr<columnar::DataType>>>;

// Builds the raw answer a reshape starts from. The rows are JSON arrays, so values match `fields`
// by position: ["s", "c"] under databaseName and catalog gives catalog "c".
RecordBatchPtr raw(const Fields& fields, const std::string& rows_json) {
  columnar::FieldVector list;
  for (const auto& [name, type] : fields) list.push_back(columnar::field(name, type));
  return RecordBatchFromJSON(columnar::schema(std::move(list)), rows_json);
}

const auto utf8 = columnar::utf8();

// Column `name` of `batch` equals the JSON array (read in the column's own type).
void expect_column(const RecordBatchPtr& batch, const std::string& name, const std::string& json) {
  // The ASSERTs leave only this helper, not the calling test. A null batch from ok() is thus
  // reported and not dereferenced, and the test goes on.
  ASSERT_TRUE(batch);
  auto column = batch->GetColumnByName(name);
  ASSERT_TRUE(column) << name;
  // Because the expected array takes the column's type, "[3]" equals an int16 3 as well as an
  // int32 3. A check of the type has to go through the schema.
  auto expected = ArrayFromJSON(column->type(), json);
  EXPECT_TRUE(column->Equals(*expected)) << name << ": " << column->ToString() << " want " << json;
}

RecordBatchPtr ok(Result<RecordBatchPtr> result) {
  EXPECT_TRUE(result) << (result ? "" : result.error().to_string());
  return result ? *result : nullptr;
}

// Also requires the kind DataLoss. An unexpected success yields an empty text, which matches none
// of the messages or prefixes compared below. Tests that fix only the start use rfind(prefix, 0)
// == 0: a search limited to position 0 finds the prefix there or nowhere.
std::string failure(const Result<RecordBatchPtr>& result) {
  EXPECT_FALSE(result);
  if (result) return "";
  EXPECT_EQ(result.error().kind, kernel_error::ErrorKind::DataLoss);
  return result.error().message;
}

TEST(CatalogSchemas, ShapesOfTheResults) {
  const struct {
    const SchemaPtr& schema;
    int fields;
  } cases[] = {{get_catalogs_schema(), 1},           {get_schemas_schema(), 2},  {get_tables_schema(), 10},
               {get_columns_schema(), 23},           {get_functions_schema(), 6}, {get_procedures_schema(), 9},
               {get_procedure_columns_schema(), 20}, {get_primary_keys_schema(), 6}, {get_cross_reference_schema(), 14}};
  for (const auto& c : cases) EXPECT_EQ(c.schema->num_fields(), c.fields);
  EXPECT_EQ(get_schemas_schema()->field(0)->name(), "TABLE_SCHEM");
  EXPECT_FALSE(get_schemas_schema()->field(0)->nullable());
  EXPECT_EQ(get_columns_schema()->GetFieldByName("BUFFER_LENGTH")->type()->id(), columnar::Type::INT8);
  EXPECT_EQ(get_columns_schema()->GetFieldByName("SOURCE_DATA_TYPE")->type()->id(), columnar::Type::INT16);
  for (const char* name : {"SCALE", "RADIX", "COLUMN_TYPE"}) {
    EXPECT_EQ(get_procedure_columns_schema()->GetFieldByName(name)->type()->id(), columnar::Type::INT16) << name;
  }
  EXPECT_TRUE(get_procedure_columns_schema()->GetFieldByName("COLUMN_NAME")->nullable());
  EXPECT_FALSE(get_procedure_columns_schema()->GetFieldByName("ORDINAL_POSITION")->nullable());
  // Compares addresses: repeated calls give the same schema object, so a reference to it can be
  // kept, as `cases` does above.
  EXPECT_EQ(&get_tables_schema(), &get_tables_schema());
}

TEST(ReshapeListings, CatalogsAndSchemas) {
  expect_column(ok(reshape_catalogs(*raw({{"catalog", utf8}}, R"([["a"], [null]])"))), "TABLE_CAT", R"(["a", null])");
  // With databaseName alone the rows carry no catalog, so TABLE_CATALOG is filled from the
  // argument, or with null when there is none.
  auto single = raw({{"databaseName", utf8}}, R"([["s1"], ["s2"]])");
  expect_column(ok(reshape_schemas(*single, std::nullopt)), "TABLE_CATALOG", "[null, null]");
  expect_column(ok(reshape_schemas(*single, "main")), "TABLE_CATALOG", R"(["main", "main"])");
  // A catalog column in the answer wins over the argument: the row keeps "c".
  auto all = ok(reshape_schemas(*raw({{"databaseName", utf8}, {"catalog", utf8}}, R"([["s", "c"]])"), "ignored"));
  EXPECT_EQ(all->schema()->field(0)->name(), "TABLE_SCHEM");
  expect_column(all, "TABLE_CATALOG", R"(["c"])");
  // TABLE_SCHEM is non-null in the target schema, so a null name fails the batch, whereas a null
  // TABLE_CAT passed above.
  EXPECT_EQ(failure(reshape_schemas(*raw({{"databaseName", utf8}}, "[[null]]"), "c")).rfind("reshape schemas: ", 0), 0u);
}

TEST(ReshapeListings, TablesDefaultFilterAndSort) {
  const Fields show = {{"catalogName", utf8}, {"namespace", utf8}, {"tableName", utf8}, {"tableType", utf8},
                       {"remarks", utf8}};
  auto tables = raw(show, R"([["a", "s", "t1", "VIEW", null], ["z", "s", "t2", "TABLE", "r"],
                              [null, "s", "t3", "TABLE", ""], ["B", "s", "t4", "TABLE", null]])");
  // With a catalogName column present, the argument does not stand in for the null catalog of t3:
  // "ignored" would sort between "B" and "z" and put t3 after t4.
  auto sorted = ok(reshape_tables(*tables, "ignored", std::nullopt));
  expect_column(sorted, "TABLE_NAME", R"(["t3", "t4", "t2", "t1"])");  // type, then catalog (null, B, z)
  expect_column(sorted, "REMARKS", R"(["", "", "r", ""])");
  expect_column(sorted, "TYPE_NAME", "[null, null, null, null]");

  // No list and an empty list differ: nullopt above keeps all four rows, an empty list keeps none.
  // Types are compared with case, so "view" misses "VIEW".
  const struct {
    std::optional<std::vector<std::string>> types;
    const char* names;
  } filters[] = {{std::vector<std::string>{"VIEW"}, R"(["t1"])"},
                 {std::vector<std::string>{"view"}, "[]"},
                 {std::vector<std::string>{}, "[]"},
                 {std::vector<std::string>{"TABLE", "VIEW"}, R"(["t3", "t4", "t2", "t1"])"}};
  for (const auto& f : filters) expect_column(ok(reshape_tables(*tables, std::nullopt, f.types)), "TABLE_NAME", f.names);

  // Without a tableType column the type defaults to TABLE, and that happens before the filter, or
  // {"TABLE"} would drop the row. The missing catalogName is filled from the argument.
  auto untyped = ok(reshape_tables(*raw({{"namespace", utf8}, {"tableName", utf8}}, R"([["s", "t"]])"), "cat",
                                   std::vector<std::string>{"TABLE"}));
  expect_column(untyped, "TABLE_TYPE", R"(["TABLE"])");
  expect_column(untyped, "TABLE_CAT", R"(["cat"])");
  // The default covers a missing column only: a null in a present tableType is an error. The null
  // remarks are not the cause, as they were accepted above.
  EXPECT_EQ(failure(reshape_tables(*raw(show, R"([["a", "s", "t", null, null]])"), std::nullopt, std::nullopt))
                .rfind("reshape tables: ", 0),
            0u);
  auto empty = ok(reshape_tables(*raw(show, "[]"), std::nullopt, std::nullopt));
  EXPECT_EQ(empty->num_rows(), 0);
  EXPECT_TRUE(empty->schema()->Equals(*get_tables_schema()));
}

TEST(ReshapeListings, Columns) {
  const Fields show = {{"catalogName", utf8}, {"namespace", utf8}, {"tableName", utf8}, {"col_name", utf8},
                       {"columnType", utf8},  {"columnSize", utf8}, {"isNullable", utf8}, {"ordinalPosition", columnar::int64()}};
  auto columns = ok(reshape_columns(*raw(show, R"j([
      ["c", "s", "t", "a", "DECIMAL(10,2)", "10", "true", 1],
      ["c", "s", "t", "b", "array<int>", "abc", "false", 2],
      ["c", "s", "t", "c", "STRING", null, "TRUE", 3],
      ["c", "s", "t", "d", "INTERVAL DAY TO SECOND", null, null, 4]])j"),
                                    std::nullopt));
  // The arguments in a type text do not disturb the lookup: DECIMAL(10,2) gives 3 and array<int>
  // 2003, while TYPE_NAME keeps the text whole. The interval gives 1111, the code a null type gets
  // for procedure columns below.
  expect_column(columns, "DATA_TYPE", "[3, 2003, 12, 1111]");
  expect_column(columns, "TYPE_NAME", R"j(["DECIMAL(10,2)", "array<int>", "STRING", "INTERVAL DAY TO SECOND"])j");
  // columnSize arrives as text: "10" is parsed, while "abc" becomes null and does not fail the
  // batch.
  expect_column(columns, "COLUMN_SIZE", "[10, null, null, null]");
  // "true" gives 1 and "false" 0; the null and "TRUE" both give 2, since the text is compared with
  // case. IS_NULLABLE follows with YES, NO and an empty text.
  expect_column(columns, "NULLABLE", "[1, 0, 2, 2]");
  expect_column(columns, "IS_NULLABLE", R"(["YES", "NO", "", ""])");
  expect_column(columns, "IS_AUTO_INCREMENT", R"(["NO", "NO", "NO", "NO"])");
  expect_column(columns, "ORDINAL_POSITION", "[1, 2, 3, 4]");
  expect_column(columns, "BUFFER_LENGTH", "[null, null, null, null]");

  // isNullable may also arrive as a real boolean, with the same 1 and 0. Of the two
  // isAutoIncrement texts only "true" counts; "yes" gives NO.
  auto booleans = ok(reshape_columns(*raw({{"tableName", utf8}, {"col_name", utf8}, {"columnType", utf8},
                                           {"isNullable", columnar::boolean()}, {"isAutoIncrement", utf8}},
                                          R"([["t", "a", "INT", true, "yes"], ["t", "b", "INT", false, "true"]])"),
                                     "cat"));
  expect_column(booleans, "NULLABLE", "[1, 0]");
  expect_column(booleans, "IS_AUTO_INCREMENT", R"(["NO", "YES"])");
  expect_column(booleans, "TABLE_CAT", R"(["cat", "cat"])");
  // A null type fails here, unlike in the procedure columns, where it gives the code 1111.
  EXPECT_EQ(failure(reshape_columns(*raw({{"tableName", utf8}, {"col_name", utf8}, {"columnType", utf8}},
                                         R"([["t", "a", null]])"),
                                    std::nullopt))
                .rfind("reshape columns: ", 0),
            0u);
}

TEST(ReshapeListings, NativeTablesFilteredByCatalogIgnoringAsciiCase) {
  auto native = RecordBatchFromJSON(get_tables_schema(), R"([
      ["main", "s", "t1", "TABLE", null, null, null, null, null, null],
      ["MAIN", "s", "t2", "VIEW", null, null, null, null, null, null],
      ["main2", "s", "t3", "TABLE", null, null, null, null, null, null],
      [null, "s", "t4", "TABLE", null, null, null, null, null, null]])");
  // The whole name has to match: "Main" takes main and MAIN but not main2, and the row with a null
  // catalog is dropped.
  expect_column(ok(process_native_tables(*native, "Main", std::nullopt)), "TABLE_NAME", R"(["t1", "t2"])");
  // Without a catalog argument the null row is kept and sorts first: null, main, main2. The type
  // list drops t2, the one VIEW.
  expect_column(ok(process_native_tables(*native, std::nullopt, std::vector<std::string>{"TABLE"})), "TABLE_NAME",
                R"(["t4", "t1", "t3"])");
  // Missing or mistyped columns are an error even when the batch has no rows.
  EXPECT_EQ(failure(process_native_tables(*raw({{"x", utf8}}, "[]"), "c", std::nullopt)),
            "process_native_tables: missing TABLE_CAT");
  EXPECT_EQ(failure(filter_tables_by_type(*raw({{"TABLE_TYPE", columnar::int32()}}, "[]"), {"TABLE"})),
            "TABLE_TYPE is not Utf8");
}

TEST(ReshapeRoutines, FunctionsProceduresAndKeys) {
  auto functions = ok(reshape_functions(*raw({{"catalogName", utf8}, {"namespace", utf8}, {"functionName", utf8},
                                              {"functionType", columnar::int32()}},
                                             R"([["c", "s", "f", 2]])")));
  expect_column(functions, "REMARKS", "[null]");
  expect_column(functions, "FUNCTION_TYPE", "[2]");
  EXPECT_EQ(failure(reshape_functions(*raw({{"namespace", utf8}}, R"([["s"]])"))).rfind("reshape functions: ", 0), 0u);

  // PROCEDURE_TYPE is 1 in both rows although no input column supplies it.
  auto procedures = ok(reshape_procedures(*raw({{"routine_catalog", utf8}, {"routine_schema", utf8},
                                                {"routine_name", utf8}, {"comment", utf8}, {"specific_name", utf8}},
                                               R"([["c", "s", "p", "hi", "p"], ["c", "s", "q", null, "q"]])")));
  expect_column(procedures, "PROCEDURE_TYPE", "[1, 1]");
  expect_column(procedures, "RESERVED2", "[null, null]");
  expect_column(procedures, "REMARKS", R"(["hi", null])");

  // keySeq is text and parsed leniently: "1" gives 1, while "x" and null both give null. The
  // native path is stricter and fails on such text in KEY_SEQ.
  auto keys = ok(reshape_primary_keys(*raw({{"tableName", utf8}, {"col_name", utf8}, {"keySeq", utf8}},
                                           R"([["t", "a", "1"], ["t", "b", "x"], ["t", "c", null]])")));
  expect_column(keys, "KEY_SEQ", "[1, null, null]");

  // The one constraintName becomes the name of the foreign key, and PK_NAME stays null because no
  // column here supplies it.
  auto foreign = ok(reshape_foreign_keys(*raw({{"parentTableName", utf8}, {"parentColName", utf8}, {"tableName", utf8},
                                               {"col_name", utf8}, {"constraintName", utf8}, {"updateRule", columnar::int64()}},
                                              R"([["p", "id", "c", "pid", "fk1", 3]])")));
  expect_column(foreign, "FK_NAME", R"(["fk1"])");
  expect_column(foreign, "PK_NAME", "[null]");
  expect_column(foreign, "UPDATE_RULE", "[3]");
}

TEST(ReshapeRoutines, ProcedureColumnKindsTypesAndRadix) {
  auto columns = ok(reshape_procedure_columns(*raw(
      {{"specific_catalog", utf8}, {"specific_schema", utf8}, {"specific_name", utf8}, {"parameter_name", utf8},
       {"parameter_mode", utf8}, {"is_result", utf8}, {"data_type", utf8}, {"ordinal_position", columnar::int32()}},
      R"j([["c", "s", "p", "a", "IN", "YES", "decimal(10,2)", 1],
          ["c", "s", "p", "b", "INOUT", "no", "double", 2],
          ["c", "s", "p", "c", "in", null, "INT", 3],
          ["c", "s", "p", "d", null, null, null, 4],
          ["c", "s", "p", "e", "OUT", "NO", " DECIMAL", 5]])j")));
  // is_result outranks the mode: row a is IN but also YES, and gives 5. Otherwise INOUT gives 2
  // and OUT 4. The null mode and the lower-case "in" both give 0.
  expect_column(columns, "COLUMN_TYPE", "[5, 2, 0, 0, 4]");
  // Case and a leading blank do not matter for the code: "decimal(10,2)" and " DECIMAL" both give
  // 3.
  expect_column(columns, "DATA_TYPE", "[3, 8, 4, 1111, 3]");
  // RADIX follows a rule of its own: 10 for row a, 2 for double, null for INT. Row e gets null
  // although its DATA_TYPE is 3 as in row a, so RADIX cannot be derived from DATA_TYPE.
  expect_column(columns, "RADIX", "[10, 2, null, null, null]");
  expect_column(columns, "PROCEDURE_NAME", R"(["p", "p", "p", "p", "p"])");
  expect_column(columns, "NULLABLE", "[2, 2, 2, 2, 2]");
  expect_column(columns, "IS_NULLABLE", R"(["", "", "", "", ""])");
  expect_column(columns, "LENGTH", "[null, null, null, null, null]");
  // ORDINAL_POSITION is non-null in the target schema, so a null position fails the batch.
  EXPECT_EQ(failure(reshape_procedure_columns(*raw({{"specific_name", utf8}, {"ordinal_position", columnar::int32()}},
                                                   R"([["p", null]])")))
                .rfind("reshape procedure_columns: ", 0),
            0u);
}

TEST(ReshapeRoutines, CrossReferenceNarrowedToTheParent) {
  auto batch = ok(reshape_foreign_keys(*raw({{"parentCatalogName", utf8}, {"parentNamespace", utf8},
                                             {"parentTableName", utf8}, {"parentColName", utf8}, {"tableName", utf8},
                                             {"col_name", utf8}},
                                            R"([["c", "s", "ORDERS", "id", "x", "a"], ["c", "s", "orders", "id", "x", "b"],
                                                ["c", "s", "items", "id", "x", "c"]])")));
  // A given part is matched ignoring case, and a nullopt part does not restrict: "Orders" takes
  // ORDERS and orders, rows a and b.
  expect_column(ok(filter_cross_reference_by_parent(batch, std::nullopt, std::nullopt, "Orders")), "FKCOLUMN_NAME",
                R"(["a", "b"])");
  // "C" matches all three rows, but none has the schema "other": a row must match every given
  // part.
  expect_column(ok(filter_cross_reference_by_parent(batch, "C", "other", std::nullopt)), "FKCOLUMN_NAME", "[]");
  // With no part given the input pointer itself comes back, so a batch without any PKTABLE column
  // passes.
  auto untouched = raw({{"x", utf8}}, R"([["1"]])");
  EXPECT_EQ(ok(filter_cross_reference_by_parent(untouched, std::nullopt, std::nullopt, std::nullopt)), untouched);
  // Only the table is asked for, yet the missing PKTABLE_SCHEM is an error: a column can be
  // required without being filtered on.
  EXPECT_EQ(failure(filter_cross_reference_by_parent(raw({{"PKTABLE_CAT", utf8}, {"PKTABLE_NAME", utf8}}, "[]"),
                                                     std::nullopt, std::nullopt, "t")),
            "filter_cross_reference: missing PKTABLE_SCHEM");
}

TEST(NativeAnswers, AlignedWithTheTargetSchema) {
  const SchemaPtr& pk = get_primary_keys_schema();
  auto native = raw({{"TABLE_CAT", utf8}, {"TABLE_SCHEM", utf8}, {"TABLE_NAME", utf8}, {"COLUMN_NAME", utf8},
                     {"KEY_SEQ", columnar::int64()}, {"PK_NAME", utf8}},
                    R"([["c", "s", "t", "a", 5, "pk"]])");
  auto aligned = ok(normalize_native_metadata_batch(*native, pk));
  EXPECT_TRUE(aligned->schema()->Equals(*pk));
  expect_column(aligned, "KEY_SEQ", "[5]");

  // Starts from the target's own fields so that only one type differs. Index 17 has to stay in
  // step with the schema and with the row text below, where 17 values precede the position.
  Fields procedure_columns;
  for (const auto& field : get_procedure_columns_schema()->fields()) procedure_columns.emplace_back(field->name(), field->type());
  procedure_columns[17].second = columnar::int64();  // ORDINAL_POSITION as the service sends it
  auto positions = [&](const std::vector<std::string>& values) {
    std::string rows;
    for (const auto& value : values) {
      rows.append(rows.empty() ? "" : ",")
          .append(R"(["c", "s", "p", "x", 1, 4, "INT", null, null, null, null, 2, )")
          .append("null, null, null, null, null, ")
          .append(value)
          .append(R"(, "", null])");
    }
    return raw(procedure_columns, "[" + rows + "]");
  };
  // ORDINAL_POSITION is 0-based in native answers. A null position would break its non-null column,
  // so nulls are checked on the columns shape below.
  expect_column(ok(normalize_native_metadata_batch(*positions({"0", "1"}), get_procedure_columns_schema())),
                "ORDINAL_POSITION", "[1, 2]");
  // 2147483647 still fits int32, but the shift to a 1-based position does not; the result is an
  // error, not a wrapped negative number.
  EXPECT_EQ(failure(normalize_native_metadata_batch(*positions({"2147483647"}), get_procedure_columns_schema())),
            "ORDINAL_POSITION overflow");

  // Here ORDINAL_POSITION is the seventeenth value of each row: 0 becomes 1, and null stays null.
  auto nullable_positions = RecordBatchFromJSON(
      get_columns_schema(),
      R"([["c", "s", "t", "a", 4, "INT", null, null, null, null, 1, null, null, null, null, null, 0, "YES", null, null, null, null, "NO"],
          ["c", "s", "t", "b", 4, "INT", null, null, null, null, 1, null, null, null, null, null, null, "YES", null, null, null, null, "NO"]])");
  expect_column(ok(normalize_native_metadata_batch(*nullable_positions, get_columns_schema())), "ORDINAL_POSITION",
                "[1, null]");

  // Text that is not a number fails with the column and both types named, where
  // reshape_primary_keys gives null. The cause after the last colon is not compared.
  auto text_seq = raw({{"TABLE_CAT", utf8}, {"TABLE_SCHEM", utf8}, {"TABLE_NAME", utf8}, {"COLUMN_NAME", utf8},
                       {"KEY_SEQ", utf8}, {"PK_NAME", utf8}},
                      R"([["c", "s", "t", "a", "abc", "pk"]])");
  EXPECT_EQ(failure(normalize_native_metadata_batch(*text_seq, pk)).rfind(
                "invalid Legacy-native metadata column \"KEY_SEQ\": cannot cast string to int32: ", 0),
            0u);
  EXPECT_EQ(failure(normalize_native_metadata_batch(*raw({{"TABLE_CAT", utf8}}, "[]"), get_tables_schema())),
            "invalid Legacy-native metadata result: expected 10 columns, found 1");
  // Names, count and types fit the target; the null TABLE_NAME makes the batch invalid.
  EXPECT_EQ(failure(normalize_native_metadata_batch(
                        *raw({{"TABLE_CAT", utf8}, {"TABLE_SCHEM", utf8}, {"TABLE_NAME", utf8}, {"COLUMN_NAME", utf8},
                              {"KEY_SEQ", columnar::int32()}, {"PK_NAME", utf8}},
                             R"([["c", "s", null, "a", 1, "pk"]])"),
                        pk))
                .rfind("invalid Legacy-native metadata result: ", 0),
            0u);
}

TEST(NativeAnswers, FunctionsTakeTheCallersCatalog) {
  // FUNCTION_CAT is overwritten: "svc" gives way to the caller's "main", and without a caller's
  // catalog it becomes null; the service's value is not kept as a fallback.
  auto native = RecordBatchFromJSON(get_functions_schema(), R"([["svc", "s", "f", null, 1, "f"]])");
  expect_column(ok(normalize_native_functions_batch(*native, get_functions_schema(), "main")), "FUNCTION_CAT",
                R"(["main"])");
  expect_column(ok(normalize_native_functions_batch(*native, get_functions_schema(), std::nullopt)), "FUNCTION_CAT",
                "[null]");
  auto none = RecordBatchFromJSON(get_functions_schema(), "[]");
  EXPECT_EQ(ok(normalize_native_functions_batch(*none, get_functions_schema(), "main"))->num_rows(), 0);
}

}  // namespace
}  // namespace quorvantel_sql_kernel::metadata::legacy_shape
