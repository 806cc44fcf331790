// The SQLColumns reshaping: type columns from the type text, nullability, ordinal positions.
#include "catalog_fixture.h"

#include "catalog/column_transform.h"

namespace quorvantel::odbc {
namespace {

using namespace catalog_fixture;

// Absent values become "null", which keeps their place in the joined text and sets them apart from
// 0.
std::string Show(const std::optional<int16_t>& value) { return value ? std::to_string(*value) : "null"; }
std::string Show(const std::optional<int32_t>& value) { return value ? std::to_string(*value) : "null"; }

// DATA_TYPE TYPE_NAME COLUMN_SIZE BUFFER_LENGTH DECIMAL_DIGITS RADIX CHAR_OCTET_LENGTH SQL_DATA_TYPE SUB
std::string Resolved(const std::string& text, int size, int digits, TypeReportingOptions options = {}) {
  const SQLColumnsRow row = SQLColumnsRow::Resolve(text, size, digits, options);
  return std::to_string(row.DATA_TYPE) + " " + row.TYPE_NAME + " " + std::to_string(row.COLUMN_SIZE) + " " +
         std::to_string(row.BUFFER_LENGTH) + " " + Show(row.DECIMAL_DIGITS) + " " + Show(row.NUM_PREC_RADIX) + " " +
         Show(row.CHAR_OCTET_LENGTH) + " " + std::to_string(row.SQL_DATA_TYPE) + " " + Show(row.SQL_DATETIME_SUB);
}

// Each case feeds a type text with a reported size and digit count and compares the nine derived
// values as one string. The cases use size 0 and digits -1 for values that are not reported.
TEST(SQLColumnsRowTest, TypeColumnsPerTypeText) {
  TypeReportingOptions geospatial;
  geospatial.geospatial_support = true;
  TypeReportingOptions unlimited;
  unlimited.default_string_column_length = 2147483647;
  struct Case {
    std::string text;
    int size;
    int digits;
    TypeReportingOptions options;
    std::string expected;
  };
  for (const Case& c : {
           Case{"DECIMAL(10,2)", 0, -1, {}, "3 DECIMAL 10 10 2 10 null 3 null"},
           Case{"decimal(10,2)", 12, 4, {}, "3 decimal 10 10 4 10 null 3 null"},
           Case{"DECIMAL", 0, -1, {}, "3 DECIMAL 38 38 null 10 null 3 null"},
           Case{"DECIMAL(abc)", 0, -1, {}, "3 DECIMAL 38 38 null 10 null 3 null"},
           Case{"VARCHAR(100)", 0, -1, {}, "12 VARCHAR 100 400 null null 100 12 null"},
           Case{"CHAR", 20, -1, {}, "1 CHAR 20 80 null null 20 1 null"},
           Case{"STRING", 1000, -1, {}, "12 STRING 255 1020 null null 255 12 null"},
           Case{"STRING", 0, -1, unlimited, "12 STRING 2147483647 2147483647 null null 2147483647 12 null"},
           Case{"BIGINT", 0, -1, {}, "-5 BIGINT 19 20 0 10 null -5 null"},
           Case{"FLOAT", 0, -1, {}, "7 FLOAT 7 4 null 2 null 7 null"},
           Case{"BOOLEAN", 0, -1, {}, "-7 BOOLEAN 1 1 null null null -7 null"},
           Case{"BINARY", 0, -1, {}, "-3 BINARY 32767 32767 null null 32767 -3 null"},
           Case{"TIMESTAMP_NTZ", 0, -1, {}, "93 TIMESTAMP_NTZ 26 16 6 null null 9 3"},
           Case{"DATE", 0, -1, {}, "91 DATE 10 6 null null null 9 1"},
           Case{"GEOMETRY(4326)", 0, -1, {}, "12 GEOMETRY(4326) 255 1020 null null 255 12 null"},
           Case{"GEOMETRY(4326)", 0, -1, geospatial, "-3 GEOMETRY(4326) 32767 32767 null null 32767 -3 null"},
           Case{"ARRAY<INT>", 0, -1, {}, "12 ARRAY<INT> 255 1020 null null null 12 null"},
           Case{"ARRAY", 0, -1, {}, "12 ARRAY 255 1020 null null 255 12 null"},
           Case{"STRUCT<a: DECIMAL(10,2)>", 0, -1, {}, "12 STRUCT<a: DECIMAL 255 1020 null null null 12 null"},
           Case{"", 0, -1, {}, "12  255 1020 null null null 12 null"},
       }) {
    EXPECT_EQ(Resolved(c.text, c.size, c.digits, c.options), c.expected) << c.text;
  }
}

// The local stream is gone before the result is read, so the transform has to take over its
// contents and cannot keep its address.
ArrowArrayStream Columns(columnar::RecordBatchVector batches) {
  ArrowArrayStream stream = Stream(std::move(batches));
  return MetadataTransformer::TransformColumns(&stream, TypeReportingOptions{});
}

// The same rows go in under two naming styles, and the ordinal also changes from int32 to int64,
// so neither the names nor the integer width may affect the output.
TEST(TransformColumnsTest, OdbcAndServiceNamesGiveTheSameRows) {
  const auto odbc = Batch({TextColumn("TABLE_NAME", {"t", "t"}), TextColumn("COLUMN_NAME", {"a", "b"}),
                           TextColumn("TYPE_NAME", {"INT", "VARCHAR(10)"}), TextColumn("IS_NULLABLE", {"NO", "YES"}),
                           NumberColumn("ORDINAL_POSITION", columnar::int32(), {1, 2}),
                           TextColumn("REMARKS", {"id", null})});
  const auto service = Batch({TextColumn("tableName", {"t", "t"}), TextColumn("col_name", {"a", "b"}),
                              TextColumn("columnType", {"INT", "VARCHAR(10)"}),
                              TextColumn("isNullable", {"NO", "YES"}),
                              NumberColumn("ordinalPosition", columnar::int64(), {1, 2}),
                              TextColumn("remarks", {"id", null})});
  auto from_odbc = ReadAll(Columns({odbc}));
  auto from_service = ReadAll(Columns({service}));
  // Six columns go in and 19 come out; the others are derived or filled in.
  ASSERT_EQ(from_odbc->num_columns(), 19);
  for (const std::string& name : FieldNames(*from_odbc)) {
    EXPECT_EQ(Cells(*from_odbc, name), Cells(*from_service, name)) << name;
  }
  EXPECT_EQ(Cells(*from_odbc, "DATA_TYPE"), (std::vector<std::string>{"4", "12"}));
  // The two tens have different origins: the decimal digits of INT and the declared length of
  // VARCHAR(10).
  EXPECT_EQ(Cells(*from_odbc, "COLUMN_SIZE"), (std::vector<std::string>{"10", "10"}));
  EXPECT_EQ(Cells(*from_odbc, "NULLABLE"), (std::vector<std::string>{"0", "1"}));
  // A null remark becomes an empty string, while the column default, which has no source here,
  // stays null.
  EXPECT_EQ(Cells(*from_odbc, "REMARKS"), (std::vector<std::string>{"id", ""}));
  EXPECT_EQ(Cells(*from_odbc, "COLUMN_DEF"), (std::vector<std::string>{"<null>", "<null>"}));
  EXPECT_EQ(Cells(*from_odbc, "USER_DATA_TYPE"), (std::vector<std::string>{"0", "0"}));
}

TEST(TransformColumnsTest, NullabilityTextWinsOverTheCode) {
  auto batch = ReadAll(Columns({Batch({TextColumn("IS_NULLABLE", {"true", "yes", null, "maybe", "0"}),
                                       NumberColumn("NULLABLE", columnar::int32(), {0, 0, 1, 2, 1})})}));
  // Row by row: "true" overrides code 0 and "0" overrides code 1. The lower-case "yes", the null
  // and "maybe" do not decide, so their codes 0, 1 and 2 are used. IS_NULLABLE is then rewritten
  // to match the resulting code, with an empty text for 2.
  EXPECT_EQ(Cells(*batch, "NULLABLE"), (std::vector<std::string>{"1", "0", "1", "2", "0"}));
  EXPECT_EQ(Cells(*batch, "IS_NULLABLE"), (std::vector<std::string>{"YES", "NO", "YES", "", "NO"}));
  auto without_code = ReadAll(Columns({Batch({TextColumn("IS_NULLABLE", {null})})}));
  // With neither a text nor a code the result is 2, which ODBC defines as nullability unknown.
  EXPECT_EQ(Cells(*without_code, "NULLABLE"), std::vector<std::string>{"2"});
  EXPECT_EQ(Cells(*without_code, "IS_NULLABLE"), std::vector<std::string>{""});
  EXPECT_EQ(Cells(*without_code, "TYPE_NAME"), std::vector<std::string>{""});
  EXPECT_EQ(Cells(*without_code, "CHAR_OCTET_LENGTH"), std::vector<std::string>{"<null>"});
  EXPECT_EQ(Cells(*without_code, "TABLE_CAT"), std::vector<std::string>{"<null>"});
}

TEST(TransformColumnsTest, OrdinalPositionsAndSizesFromAnyNumberColumn) {
  // Without an ordinal column the rows are numbered through the whole listing.
  auto numbered = ReadAll(Columns({Batch({TextColumn("COLUMN_NAME", {"a", "b", "c"})}),
                                   Batch({TextColumn("COLUMN_NAME", {"d", "e"})})}));
  // The count runs on across batches: the second one starts at 4, not at 1.
  EXPECT_EQ(Cells(*numbered, "ORDINAL_POSITION"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  auto texts = ReadAll(Columns({Batch({TextColumn("ORDINAL_POSITION", {"7", "x", "12abc"}),
                                       TextColumn("TYPE_NAME", {"CHAR", "CHAR", "CHAR"}),
                                       NumberColumn("COLUMN_SIZE", columnar::int64(), {4294967306, 0, -3})})}));
  // Leading digits are enough, so "12abc" gives 12. "x" has none and falls back to the row's own
  // position, 2.
  EXPECT_EQ(Cells(*texts, "ORDINAL_POSITION"), (std::vector<std::string>{"7", "2", "12"}));
  // 4294967306 is 2^32 + 10 and is narrowed to 10. Sizes of zero or below count as not reported,
  // which gives CHAR its default of 255.
  EXPECT_EQ(Cells(*texts, "COLUMN_SIZE"), (std::vector<std::string>{"10", "255", "255"}));
  auto unsigned_size = ReadAll(Columns({Batch({TextColumn("TYPE_NAME", {"CHAR"}),
                                               NumberColumn("COLUMN_SIZE", columnar::uint32(), {9})})}));
  // An unsigned size column is not used as a source: the 9 is passed over and the default applies.
  EXPECT_EQ(Cells(*unsigned_size, "COLUMN_SIZE"), std::vector<std::string>{"255"});
}

}  // namespace
}  // namespace quorvantel::odbc
