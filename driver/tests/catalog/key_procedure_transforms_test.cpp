// The SQLPrimaryKeys, SQLForeignKeys, SQLProcedures and SQLProcedureColumns reshaping.
#include "catalog_fixture.h"

namespace quorvantel::odbc {
namespace {

using namespace catalog_fixture;

// The expected cells check two things the transform does beyond renaming. KEY_SEQ arrives as int32
// and is narrowed to 16 bits by wrapping instead of failing, so 70000 becomes 70000 - 65536 =
// 4464. The service's constraintName column feeds PK_NAME, while the catalog, which the input
// lacks, comes out as a null in each row.
TEST(TransformPrimaryKeysTest, OdbcColumnsWithWrappingKeySequence) {
  ArrowArrayStream stream = Stream({Batch({TextColumn("TABLE_NAME", {"orders", "orders"}),
                                           TextColumn("COLUMN_NAME", {"id", "region"}),
                                           NumberColumn("KEY_SEQ", columnar::int32(), {1, 70000}),
                                           TextColumn("constraintName", {"pk", "pk"})})});
  auto batch = ReadAll(MetadataTransformer::TransformPrimaryKeys(&stream));
  EXPECT_EQ(FieldNames(*batch),
            (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "KEY_SEQ", "PK_NAME"}));
  EXPECT_EQ(Cells(*batch, "KEY_SEQ"), (std::vector<std::string>{"1", "4464"}));
  EXPECT_EQ(Cells(*batch, "PK_NAME"), (std::vector<std::string>{"pk", "pk"}));
  EXPECT_EQ(Cells(*batch, "TABLE_CAT"), (std::vector<std::string>{"<null>", "<null>"}));
}

// Each row probes one filter or default: names equal except for case, a catalog in capitals, a
// shorter name, a null table name, and a longer name in another catalog. DELETE_RULE is left out
// on purpose, so that its default can be told apart from the one for a null UPDATE_RULE cell.
// Changing a row shifts the expected lists in the test below.
std::shared_ptr<columnar::RecordBatch> ForeignKeyRows() {
  return Batch({TextColumn("PKTABLE_CAT", {"main", "main", "MAIN", "main", "other"}),
                TextColumn("PKTABLE_NAME", {"ORDERS", "orders", "Order", null, "Orders2"}),
                TextColumn("FKTABLE_NAME", {"lines", "lines", "lines", "lines", "lines"}),
                NumberColumn("KEY_SEQ", columnar::int32(), {1, 2, 1, 1, 1}),
                NumberColumn("UPDATE_RULE", columnar::int16(), {null, 0, null, 1, null}),
                NumberColumn("DEFERRABILITY", columnar::int16(), {null, 7, null, null, null})});
}

TEST(TransformForeignKeysTest, KeepsThePrimaryKeyTableIgnoringCaseAndDefaultsRules) {
  const std::string table = "Orders";
  const std::string catalog = "main";
  struct Case {
    const std::string* catalog;
    const std::string* table;
    std::vector<std::string> pk_tables;
  };
  // A null pointer means no filter on that part. The table Orders keeps ORDERS and orders but
  // drops Order, the null name and Orders2, so the whole name is compared, not a prefix. The
  // catalog main also keeps MAIN, and it keeps the row whose table name is null because only the
  // catalog is looked at.
  for (const Case& c : {Case{nullptr, &table, {"ORDERS", "orders"}}, Case{&catalog, nullptr, {"ORDERS", "orders", "Order",
                                                                                              "<null>"}},
                        Case{nullptr, nullptr, {"ORDERS", "orders", "Order", "<null>", "Orders2"}}}) {
    // A stream can be read only once, so each case builds its own.
    ArrowArrayStream stream = Stream({ForeignKeyRows()});
    auto batch = ReadAll(MetadataTransformer::TransformForeignKeys(&stream, c.catalog, nullptr, c.table));
    // The input has six columns, and the other eight have to be added by the transform.
    EXPECT_EQ(batch->num_columns(), 14);
    EXPECT_EQ(Cells(*batch, "PKTABLE_NAME"), c.pk_tables);
  }
  ArrowArrayStream stream = Stream({ForeignKeyRows()});
  auto batch = ReadAll(MetadataTransformer::TransformForeignKeys(&stream, nullptr, nullptr, nullptr));
  // Only nulls take the default of 3. The given 0 and 1 must survive, so a 0 may not be treated as
  // unset.
  EXPECT_EQ(Cells(*batch, "UPDATE_RULE"), (std::vector<std::string>{"3", "0", "3", "1", "3"}));
  // The source has no such column at all, and each row still gets 3.
  EXPECT_EQ(Cells(*batch, "DELETE_RULE"), (std::vector<std::string>{"3", "3", "3", "3", "3"}));
  // Unlike the two rules, this column has no default: a null stays null and the 7 passes through.
  EXPECT_EQ(Cells(*batch, "DEFERRABILITY"), (std::vector<std::string>{"<null>", "7", "<null>", "<null>", "<null>"}));
}

// This variant takes no input stream, so the names and their order come from the transform alone.
// They have to match what a filled result gives, since callers bind columns by position.
TEST(TransformForeignKeysTest, EmptyResultHasTheFourteenColumns) {
  auto batch = ReadAll(MetadataTransformer::TransformForeignKeysEmpty());
  EXPECT_EQ(batch->num_rows(), 0);
  EXPECT_EQ(FieldNames(*batch),
            (std::vector<std::string>{"PKTABLE_CAT", "PKTABLE_SCHEM", "PKTABLE_NAME", "PKCOLUMN_NAME", "FKTABLE_CAT",
                                      "FKTABLE_SCHEM", "FKTABLE_NAME", "FKCOLUMN_NAME", "KEY_SEQ", "UPDATE_RULE",
                                      "DELETE_RULE", "FK_NAME", "PK_NAME", "DEFERRABILITY"}));
}

// The input has only a name and a type. The parameter counts are reported as null, meaning
// unknown, and not as 0, which would claim that the procedure takes no parameters.
TEST(TransformProceduresTest, ProcedureRowsWithoutParameterCounts) {
  ArrowArrayStream stream = Stream({Batch({TextColumn("PROCEDURE_NAME", {"p", "f"}),
                                           NumberColumn("PROCEDURE_TYPE", columnar::int32(), {1, 2})})});
  auto batch = ReadAll(MetadataTransformer::TransformProcedures(&stream));
  EXPECT_EQ(FieldNames(*batch),
            (std::vector<std::string>{"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME", "NUM_INPUT_PARAMS",
                                      "NUM_OUTPUT_PARAMS", "NUM_RESULT_SETS", "REMARKS", "PROCEDURE_TYPE"}));
  EXPECT_EQ(Cells(*batch, "PROCEDURE_TYPE"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Cells(*batch, "NUM_INPUT_PARAMS"), (std::vector<std::string>{"<null>", "<null>"}));
}

// The six rows pair a type text with precision and scale values that partly disagree with it, such
// as a scale of 6 on TIMESTAMP. This shows which output cells follow the text and which follow the
// numbers.
TEST(TransformProcedureColumnsTest, TypesFromTheTypeText) {
  ArrowArrayStream stream = Stream({Batch({TextColumn("PROCEDURE_NAME", {"p", "p", "p", "p", "p", "p"}),
                                           TextColumn("TYPE_NAME", {"DECIMAL(10,2)", "TIMESTAMP", "DATE", "INT",
                                                                    null, "ARRAY<INT>"}),
                                           NumberColumn("PRECISION", columnar::int32(), {10, 29, 10, 10, null, null}),
                                           NumberColumn("SCALE", columnar::int16(), {2, 6, null, null, 3, null}),
                                           NumberColumn("COLUMN_TYPE", columnar::int16(), {1, 1, 1, 5, 1, 1}),
                                           NumberColumn("ORDINAL_POSITION", columnar::int32(), {1, 2, 3, 4, 5, 6})})});
  auto batch = ReadAll(MetadataTransformer::TransformProcedureColumns(&stream));
  ASSERT_EQ(batch->num_columns(), 21);
  // The name is spelled with spaces, unlike its neighbours, and index 19 is the twentieth of the
  // 21 columns.
  EXPECT_EQ(batch->schema()->field(19)->name(), "IS RESULT SET COLUMN");
  // The code comes from the type name without its parameters: DECIMAL(10,2) gives 3. A null text
  // and ARRAY<INT> both fall back to 12, the code also used for strings.
  EXPECT_EQ(Cells(*batch, "DATA_TYPE"), (std::vector<std::string>{"3", "93", "91", "4", "12", "12"}));
  EXPECT_EQ(Cells(*batch, "SQL_DATA_TYPE"), Cells(*batch, "DATA_TYPE"));
  EXPECT_EQ(Cells(*batch, "TYPE_NAME")[0], "DECIMAL(10,2)");
  EXPECT_EQ(Cells(*batch, "COLUMN_SIZE"), Cells(*batch, "BUFFER_LENGTH"));
  // The source scale is kept for DECIMAL (2) and for the row with no type text (3). TIMESTAMP and
  // DATE give 0 whatever the source holds, here 6 and null. INT and ARRAY keep their null.
  EXPECT_EQ(Cells(*batch, "DECIMAL_DIGITS"), (std::vector<std::string>{"2", "0", "0", "<null>", "3", "<null>"}));
  // Only TIMESTAMP has a subcode. DATE stays null here.
  EXPECT_EQ(Cells(*batch, "SQL_DATETIME_SUB"),
            (std::vector<std::string>{"<null>", "3", "<null>", "<null>", "<null>", "<null>"}));
  EXPECT_EQ(Cells(*batch, "CHAR_OCTET_LENGTH")[0], "<null>");
  // The fourth row has a COLUMN_TYPE of 5 where the others have 1, and it still gets 0.
  EXPECT_EQ(Cells(*batch, "IS RESULT SET COLUMN"), (std::vector<std::string>(6, "0")));
  EXPECT_EQ(Cells(*batch, "USER_DATA_TYPE"), (std::vector<std::string>(6, "0")));
}

}  // namespace
}  // namespace quorvantel::odbc
