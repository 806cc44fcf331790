// The SQLTables reshaping: table lists with the table-type filter, catalog, schema and table-type
// listings.
#include "catalog_fixture.h"

namespace quorvantel::odbc {
namespace {

using namespace catalog_fixture;

// The table lists and the catalog and schema listings share these five columns, including when a
// result has no rows.
const std::vector<std::string> kTableColumns = {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"};

// A null types pointer means no filter at all, which differs from an empty string. The stream is
// taken by value, and the transform gets the address of this local copy.
std::shared_ptr<columnar::RecordBatch> Tables(ArrowArrayStream stream, const std::string* types) {
  return ReadAll(MetadataTransformer::TransformTables(&stream, types));
}

// ParseTableTypeList gives a set for lookups, while SplitTableTypeList keeps the order and the
// duplicates, as the last check shows with VIEW listed twice.
TEST(ParseTableTypeListTest, TrimsQuotesAndDropsEmptyEntries) {
  using Set = std::unordered_set<std::string>;
  EXPECT_EQ(MetadataTransformer::ParseTableTypeList("'TABLE', 'VIEW'"), (Set{"TABLE", "VIEW"}));
  EXPECT_EQ(MetadataTransformer::ParseTableTypeList("TABLE,,VIEW,"), (Set{"TABLE", "VIEW"}));
  // Blanks outside the quotes are trimmed, but the space inside the name stays.
  EXPECT_EQ(MetadataTransformer::ParseTableTypeList(" \"SYSTEM TABLE\"\t"), (Set{"SYSTEM TABLE"}));
  // The percent sign is kept as a plain entry and is not expanded to all types.
  EXPECT_EQ(MetadataTransformer::ParseTableTypeList("%"), (Set{"%"}));
  // A quoted blank counts as empty, just as a missing entry does.
  EXPECT_EQ(MetadataTransformer::ParseTableTypeList(" , ' ' ,"), Set{});
  EXPECT_EQ(MetadataTransformer::SplitTableTypeList("'VIEW', 'TABLE',VIEW"),
            (std::vector<std::string>{"VIEW", "TABLE", "VIEW"}));
}

TEST(TransformTablesTest, FiltersOnTheKernelTypeColumnAndFillsRemarks) {
  // The service's own names, two batches.
  const auto first = Batch({TextColumn("catalogName", {"main", "main"}), TextColumn("namespace", {"s", "s"}),
                            TextColumn("tableName", {"t1", "v1"}), TextColumn("tableType", {"TABLE", "VIEW"}),
                            TextColumn("remarks", {null, "a view"})});
  // The lower-case table and the null type are there for the filter: the first must not match
  // TABLE, and the second can pass only when there is no filter.
  const auto second = Batch({TextColumn("catalogName", {"other", "other"}), TextColumn("namespace", {"s", "s"}),
                             TextColumn("tableName", {"t2", "t3"}), TextColumn("tableType", {"table", null}),
                             TextColumn("remarks", {"x", null})});
  struct Case {
    std::optional<std::string> types;
    std::vector<std::string> names;
  };
  // With no filter all four rows pass, but an empty string gives none, since its set of types is
  // empty. The percent sign also gives none, because it is compared as a literal type. Comparison
  // is case-sensitive: table finds only t2, and 'TABLE', 'VIEW' leaves it out.
  for (const Case& c : {Case{std::nullopt, {"t1", "v1", "t2", "t3"}}, Case{"'TABLE', 'VIEW'", {"t1", "v1"}},
                        Case{"VIEW", {"v1"}}, Case{"%", {}}, Case{"", {}}, Case{"table", {"t2"}}}) {
    auto batch = Tables(Stream({first, second}), c.types ? &*c.types : nullptr);
    EXPECT_EQ(FieldNames(*batch), kTableColumns);
    EXPECT_EQ(Cells(*batch, "TABLE_NAME"), c.names) << c.types.value_or("(null)");
    if (!c.types) {
      EXPECT_EQ(Cells(*batch, "TABLE_CAT"), (std::vector<std::string>{"main", "main", "other", "other"}));
      // Null remarks become empty strings, while the other texts pass unchanged.
      EXPECT_EQ(Cells(*batch, "REMARKS"), (std::vector<std::string>{"", "a view", "x", ""}));
    }
  }
}

// The filter applies only to a text column. With an int32 type column the row is kept although 1
// is not TABLE, and the value is then cast to the text 1. REMARKS is the exception among missing
// columns: it is filled with an empty string, not null.
TEST(TransformTablesTest, NonTextTypeColumnIsNotFilteredAndMissingColumnsAreNull) {
  const auto batch = Batch({TextColumn("TABLE_NAME", {"t"}), NumberColumn("TABLE_TYPE", columnar::int32(), {1})});
  const std::string types = "TABLE";
  auto result = Tables(Stream({batch}), &types);
  EXPECT_EQ(Cells(*result, "TABLE_NAME"), std::vector<std::string>{"t"});
  EXPECT_EQ(Cells(*result, "TABLE_TYPE"), std::vector<std::string>{"1"});
  EXPECT_EQ(Cells(*result, "TABLE_CAT"), std::vector<std::string>{"<null>"});
  EXPECT_EQ(Cells(*result, "REMARKS"), std::vector<std::string>{""});
}

TEST(TransformListingsTest, CatalogsSchemasAndTableTypes) {
  // The second batch has no rows and must not disturb the result.
  ArrowArrayStream catalogs = Stream({Batch({TextColumn("TABLE_CAT", {"main", "samples"})}), Batch({TextColumn(
                                                                                                   "TABLE_CAT", {})})});
  auto catalog_rows = ReadAll(MetadataTransformer::TransformCatalogs(&catalogs));
  EXPECT_EQ(FieldNames(*catalog_rows), kTableColumns);
  EXPECT_EQ(Cells(*catalog_rows, "TABLE_CAT"), (std::vector<std::string>{"main", "samples"}));
  EXPECT_EQ(Cells(*catalog_rows, "TABLE_TYPE"), (std::vector<std::string>{"<null>", "<null>"}));

  // The kernel's schema listing: schema first, catalog second; a schema in two catalogs once.
  ArrowArrayStream schemas = Stream({Batch({TextColumn("TABLE_SCHEM", {"default", "sales", "default", null}),
                                            TextColumn("TABLE_CATALOG", {"main", "main", "other", "other"})})});
  auto schema_rows = ReadAll(MetadataTransformer::TransformSchemas(&schemas));
  EXPECT_EQ(FieldNames(*schema_rows), kTableColumns);
  EXPECT_EQ(Cells(*schema_rows, "TABLE_SCHEM"), (std::vector<std::string>{"default", "sales"}));
  // A schema is listed once however many catalogs hold it, so no single catalog could be named
  // here.
  EXPECT_EQ(Cells(*schema_rows, "TABLE_CAT"), (std::vector<std::string>{"<null>", "<null>"}));

  ArrowArrayStream types = Stream({Batch({TextColumn("TABLE_TYPE", {"TABLE", "VIEW", "MATERIALIZED_VIEW",
                                                                     "SYSTEM TABLE"})})});
  auto type_rows = ReadAll(MetadataTransformer::TransformTableTypes(&types));
  // MATERIALIZED_VIEW is left out of the listing, and the other three keep the order of the
  // source.
  EXPECT_EQ(Cells(*type_rows, "TABLE_TYPE"), (std::vector<std::string>{"TABLE", "VIEW", "SYSTEM TABLE"}));
  EXPECT_EQ(Cells(*type_rows, "TABLE_NAME"), (std::vector<std::string>{"<null>", "<null>", "<null>"}));

  // Here the column has the service's own name and no batch follows, yet the result still has all
  // five columns.
  ArrowArrayStream no_catalogs = Stream({}, Batch({TextColumn("catalogName", {})})->schema());
  auto none = ReadAll(MetadataTransformer::TransformCatalogs(&no_catalogs));
  EXPECT_EQ(none->num_rows(), 0);
  EXPECT_EQ(FieldNames(*none), kTableColumns);
}

}  // namespace
}  // namespace quorvantel::odbc
