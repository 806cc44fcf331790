// The SQLGetTypeInfo result and the fixed catalog columns.
#include "catalog_fixture.h"

#include <set>

#include "catalog/catalog_columns.h"
#include "catalog/type_info.h"

#include "quorvantel/odbc/odbc_headers.h"

namespace quorvantel::odbc {
namespace {

using namespace catalog_fixture;

// Rows are sorted by the numeric DATA_TYPE, from -7 to 93, and then by name, so STRING, VARCHAR
// and VOID, which share 12, come in alphabetical order. The checks further down pick cells by row
// index, so adding or moving a type means updating those indexes.
TEST(TypeInfoTest, AllTypesInDataTypeThenNameOrderWithTwentyColumns) {
  auto batch = ReadAll(BuildTypeInfo(SQL_ALL_TYPES));
  EXPECT_EQ(FieldNames(*batch),
            (std::vector<std::string>{"TYPE_NAME", "DATA_TYPE", "COLUMN_SIZE", "LITERAL_PREFIX", "LITERAL_SUFFIX",
                                      "CREATE_PARAMS", "NULLABLE", "CASE_SENSITIVE", "SEARCHABLE",
                                      "UNSIGNED_ATTRIBUTE", "FIXED_PREC_SCALE", "AUTO_UNIQUE_VALUE", "LOCAL_TYPE_NAME",
                                      "MINIMUM_SCALE", "MAXIMUM_SCALE", "SQL_DATA_TYPE", "SQL_DATETIME_SUB",
                                      "NUM_PREC_RADIX", "INTERVAL_PRECISION", "USER_DATA_TYPE"}));
  for (const auto& field : batch->schema()->fields()) {
    EXPECT_TRUE(field->nullable()) << field->name();
    // The expected Arrow type is worked out from the column name: two columns are int32, names
    // containing NAME or starting with LITERAL are text, as is CREATE_PARAMS, and the rest are
    // int16. A new column has to fit this rule or extend it.
    const auto expected = field->name() == "COLUMN_SIZE" || field->name() == "NUM_PREC_RADIX" ? columnar::int32()
                          : field->name().find("NAME") != std::string::npos || field->name().find("LITERAL") == 0 ||
                                  field->name() == "CREATE_PARAMS"
                              ? columnar::utf8()
                              : columnar::int16();
    EXPECT_TRUE(field->type()->Equals(*expected)) << field->name();
  }
  EXPECT_EQ(Cells(*batch, "TYPE_NAME"),
            (std::vector<std::string>{"BOOLEAN", "TINYINT", "BIGINT", "BINARY", "CHAR", "DECIMAL", "INT", "SMALLINT",
                                      "FLOAT", "DOUBLE", "STRING", "VARCHAR", "VOID", "DATE", "TIMESTAMP"}));
  EXPECT_EQ(Cells(*batch, "LOCAL_TYPE_NAME"), Cells(*batch, "TYPE_NAME"));
  EXPECT_EQ(Cells(*batch, "DATA_TYPE"), (std::vector<std::string>{"-7", "-6", "-5", "-3", "1", "3", "4", "5", "7", "8",
                                                                  "12", "12", "12", "91", "93"}));
  // The unit differs by type: FLOAT and DOUBLE have 24 and 53, which are binary digits, while
  // DECIMAL has 38 decimal digits. The radix column checked below tells the two apart.
  EXPECT_EQ(Cells(*batch, "COLUMN_SIZE"), (std::vector<std::string>{"1", "3", "19", "32767", "255", "38", "10", "5",
                                                                    "24", "53", "255", "255", "0", "10", "29"}));
  // BINARY has a prefix without a suffix; VOID's create params are empty, not NULL.
  EXPECT_EQ(Cells(*batch, "LITERAL_PREFIX")[3], "0x");
  // Row 3 is BINARY.
  EXPECT_EQ(Cells(*batch, "LITERAL_SUFFIX")[3], "<null>");
  // Row 12 is VOID and row 5 is DECIMAL.
  EXPECT_EQ(Cells(*batch, "CREATE_PARAMS")[12], "");
  EXPECT_EQ(Cells(*batch, "CREATE_PARAMS")[5], "precision,scale");
  // The radix is 10 for the integers and DECIMAL, 2 for FLOAT and DOUBLE, and null elsewhere.
  // BOOLEAN has none although it has a minimum scale of 0.
  EXPECT_EQ(Cells(*batch, "NUM_PREC_RADIX"),
            (std::vector<std::string>{"<null>", "10", "10", "<null>", "<null>", "10", "10", "10", "2", "2", "<null>",
                                      "<null>", "<null>", "<null>", "<null>"}));
  EXPECT_EQ(Cells(*batch, "MINIMUM_SCALE"),
            (std::vector<std::string>{"0", "0", "0", "<null>", "<null>", "0", "0", "0", "<null>", "<null>", "<null>",
                                      "<null>", "<null>", "<null>", "0"}));
  EXPECT_EQ(Cells(*batch, "MAXIMUM_SCALE")[5], "38");
  // Row 13 is DATE. Its SQL_DATA_TYPE is 9 while its DATA_TYPE is 91, so here the two columns
  // differ, unlike in the procedure columns result, where they are equal.
  EXPECT_EQ(Cells(*batch, "SQL_DATA_TYPE")[13], "9");
  // Row 14 is TIMESTAMP, with the same subcode of 3 as in the procedure columns result.
  EXPECT_EQ(Cells(*batch, "SQL_DATETIME_SUB")[14], "3");
  EXPECT_EQ(Cells(*batch, "USER_DATA_TYPE")[11], "1");
  // Collecting the cells in a set and expecting one entry checks that the value is the same for
  // all types, without fixing what it is.
  for (const char* constant : {"NULLABLE", "FIXED_PREC_SCALE", "AUTO_UNIQUE_VALUE", "INTERVAL_PRECISION"}) {
    const auto cells = Cells(*batch, constant);
    EXPECT_EQ(std::set<std::string>(cells.begin(), cells.end()).size(), 1u) << constant;
  }
}

// The code must match exactly. SQL_VARCHAR returns the three types that share it, but the older
// SQL_TIMESTAMP and SQL_DATE codes are not mapped to the newer ones, and the wide character codes
// are not mapped to the narrow ones. An unknown code such as 1234 is no error: it gives no rows,
// with all 20 columns still there.
TEST(TypeInfoTest, OneDataTypeOrNone) {
  struct Case {
    int16_t data_type;
    std::vector<std::string> names;
  };
  for (const Case& c : {Case{SQL_VARCHAR, {"STRING", "VARCHAR", "VOID"}}, Case{SQL_TYPE_TIMESTAMP, {"TIMESTAMP"}},
                        Case{SQL_TIMESTAMP, {}}, Case{SQL_DATE, {}}, Case{SQL_WVARCHAR, {}}, Case{SQL_WCHAR, {}},
                        Case{1234, {}}}) {
    auto batch = ReadAll(BuildTypeInfo(c.data_type));
    EXPECT_EQ(batch->num_columns(), 20) << c.data_type;
    EXPECT_EQ(Cells(*batch, "TYPE_NAME"), c.names) << c.data_type;
  }
}

// The expected counts are written out by hand, so adding or losing a descriptor fails here even if
// the array and its count constant still agree. The loop then compares each descriptor with the
// field built from it.
TEST(CatalogColumnsTest, EmptyResultsCarryTheDescribedColumns) {
  struct Table {
    const ColumnDescriptor* descriptors;
    size_t count;
    size_t expected;
  };
  for (const Table& t : {Table{kTypeInfoDescriptors, kTypeInfoDescriptorCount, 20},
                         Table{kTablesDescriptors, kTablesDescriptorCount, 5},
                         Table{kColumnsDescriptors, kColumnsDescriptorCount, 19},
                         Table{kPrimaryKeysDescriptors, kPrimaryKeysDescriptorCount, 6},
                         Table{kForeignKeysDescriptors, kForeignKeysDescriptorCount, 14},
                         Table{kStatisticsDescriptors, kStatisticsDescriptorCount, 13},
                         Table{kSpecialColumnsDescriptors, kSpecialColumnsDescriptorCount, 8},
                         Table{kProcedureColumnsDescriptors, kProcedureColumnsDescriptorCount, 21},
                         Table{kTablePrivilegesDescriptors, kTablePrivilegesDescriptorCount, 7},
                         Table{kColumnPrivilegesDescriptors, kColumnPrivilegesDescriptorCount, 8},
                         Table{kProceduresDescriptors, kProceduresDescriptorCount, 8}}) {
    ASSERT_EQ(t.count, t.expected) << t.descriptors[0].name;
    ArrowArrayStream stream = BuildEmptyResultSet(t.descriptors, t.count);
    auto batch = ReadAll(stream);
    EXPECT_EQ(batch->num_rows(), 0);
    // This has to stop the test on a mismatch, because the loop below indexes the fields by
    // descriptor position.
    ASSERT_EQ(static_cast<size_t>(batch->num_columns()), t.count);
    for (size_t index = 0; index < t.count; ++index) {
      const auto& field = batch->schema()->field(static_cast<int>(index));
      const ColumnDescriptor& descriptor = t.descriptors[index];
      EXPECT_EQ(field->name(), descriptor.name);
      EXPECT_EQ(field->nullable(), descriptor.nullable) << descriptor.name;
      // Only SQL_INTEGER and SQL_SMALLINT get numeric columns. Any other code becomes text,
      // including the SQL_WCHAR checked at the end of this test.
      const auto type = descriptor.sql_type == SQL_INTEGER    ? columnar::int32()
                        : descriptor.sql_type == SQL_SMALLINT ? columnar::int16()
                                                              : columnar::utf8();
      EXPECT_TRUE(field->type()->Equals(*type)) << descriptor.name;
    }
  }
  EXPECT_STREQ(kProcedureColumnsDescriptors[19].name, "IS RESULT SET COLUMN");
  EXPECT_EQ(kStatisticsDescriptors[9].sql_type, SQL_WCHAR);
}

// This reads the stream by hand to pin down the protocol: an empty result is one batch of length
// 0, followed by the end. A reader can therefore count on receiving at least one array.
TEST(CatalogColumnsTest, EmptyStreamYieldsOneEmptyBatchThenEnds) {
  ArrowArrayStream stream = BuildEmptyResultSet(kStatisticsDescriptors, kStatisticsDescriptorCount);
  ArrowArray first{};
  ASSERT_EQ(stream.get_next(&stream, &first), 0);
  // A set release callback marks a real array, even though it has no rows.
  ASSERT_NE(first.release, nullptr);
  EXPECT_EQ(first.length, 0);
  first.release(&first);
  ArrowArray second{};
  ASSERT_EQ(stream.get_next(&stream, &second), 0);
  // The end of an Arrow C stream is a successful call that leaves the array released, so the
  // return code alone does not show it.
  EXPECT_EQ(second.release, nullptr);
  stream.release(&stream);
}

}  // namespace
}  // namespace quorvantel::odbc
