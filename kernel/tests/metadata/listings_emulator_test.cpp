// Catalogs, schemas, tables and columns through the kernel's C interface against the emulator:
// result shapes, patterns, table types, the catalog fan-out, and names holding quotes, backslashes
// and percent signs.
#include <gtest/gtest.h>

#include "metadata/result_schemas.h"
#include "metadata/static_data.h"
#include "metadata_fixture.h"

namespace kernel_query_test {
namespace {

namespace shape = quorvantel_sql_kernel::metadata::legacy_shape;
using Rows = std::vector<std::vector<std::string>>;

// Attaches a catalog for one test and detaches it at the end.
struct ScratchCatalog {
  // Only a reference, so the emulator process has to outlive this object.
  quorvantel::testing::EmulatorProcess& emulator;
  std::string name;
  ScratchCatalog(quorvantel::testing::EmulatorProcess& e, std::string n) : emulator(e), name(std::move(n)) {
    // Uses the member `name`, since the parameter has already been moved from. An in-memory
    // database starts empty and leaves no file behind.
    emulator.run_sql("ATTACH ':memory:' AS " + duck_quoted(name));
  }
  // Detaching in the destructor also covers a test that stops at a failed ASSERT. A catalog left
  // attached would show up in listings that expect an exact set, such as samples and workspace.
  ~ScratchCatalog() { emulator.run_sql("DETACH " + duck_quoted(name)); }
  std::string q() const { return duck_quoted(name); }
};

using Listings = CatalogCallTest;

TEST_F(Listings, EveryExportAnswersInItsFixedSchema) {
  // Each case pairs one export with the schema its answer must have, whatever arguments it was
  // called with.
  const struct {
    const char* what;
    std::function<KernelStatusCode(kernel_result_stream_t**)> invoke;
    const std::shared_ptr<columnar::Schema>& schema;
  } cases[] = {
      {"catalogs", [&](auto out) { return kernel_metadata_list_catalogs(session_, out); }, shape::get_catalogs_schema()},
      {"schemas", [&](auto out) { return kernel_metadata_list_schemas(session_, nullptr, nullptr, out); },
       shape::get_schemas_schema()},
      {"tables", [&](auto out) { return kernel_metadata_list_tables(session_, nullptr, nullptr, nullptr, nullptr, out); },
       shape::get_tables_schema()},
      {"columns",
       [&](auto out) { return kernel_metadata_list_columns(session_, "samples", "demo", "customers", nullptr, out); },
       shape::get_columns_schema()},
      {"table types", [&](auto out) { return kernel_metadata_list_table_types(session_, out); },
       quorvantel_sql_kernel::metadata::static_data::table_types_schema()},
      {"functions", [&](auto out) { return kernel_metadata_functions(session_, "samples", nullptr, nullptr, out); },
       shape::get_functions_schema()},
      {"primary keys", [&](auto out) { return kernel_metadata_primary_keys(session_, "samples", "demo", "orders", out); },
       shape::get_primary_keys_schema()},
      {"foreign keys",
       [&](auto out) {
         // Only the second group of three names is filled in, so the question is which keys the
         // orders table holds, whatever tables they point to.
         return kernel_metadata_foreign_keys(session_, nullptr, nullptr, nullptr, "samples", "demo", "orders", out);
       },
       shape::get_cross_reference_schema()},
      {"procedures", [&](auto out) { return kernel_metadata_procedures(session_, nullptr, nullptr, nullptr, out); },
       shape::get_procedures_schema()},
      {"procedure columns",
       [&](auto out) { return kernel_metadata_procedure_columns(session_, nullptr, nullptr, nullptr, nullptr, out); },
       shape::get_procedure_columns_schema()},
  };
  for (const auto& c : cases) {
    const CatalogResult result = call(c.invoke);
    // Stops here if there is no schema, because the next line dereferences it.
    ASSERT_TRUE(result.schema) << c.what;
    EXPECT_TRUE(result.schema->Equals(*c.schema)) << c.what << ": " << result.schema->ToString();
    // At least one row is required, so that the schema is not only checked on an empty result.
    EXPECT_FALSE(result.rows.empty()) << c.what;
  }
}

TEST_F(Listings, CatalogsAndSchemas) {
  EXPECT_EQ(call([&](auto out) { return kernel_metadata_list_catalogs(session_, out); }).values("TABLE_CAT"),
            (std::vector<std::string>{"samples", "workspace"}));
  // pick() selects columns by name, so the comparison does not depend on where they stand in the
  // result.
  const Rows all = call([&](auto out) { return kernel_metadata_list_schemas(session_, nullptr, nullptr, out); })
                       .pick({"TABLE_CATALOG", "TABLE_SCHEM"});
  EXPECT_EQ(all, (Rows{{"samples", "bench"}, {"samples", "demo"}, {"samples", "main"}, {"workspace", "main"}}));
  // An empty or blank text is the same as NULL; the single-catalog answer names its catalog.
  for (const char* pattern : {static_cast<const char*>(nullptr), "", "  "}) {
    // Naming one catalog gives the same rows as the full listing above, cut down to samples.
    // TABLE_CATALOG is still filled in.
    const Rows one = call([&](auto out) { return kernel_metadata_list_schemas(session_, "samples", pattern, out); })
                         .pick({"TABLE_CATALOG", "TABLE_SCHEM"});
    EXPECT_EQ(one, (Rows{{"samples", "bench"}, {"samples", "demo"}, {"samples", "main"}}));
  }
  // Matches demo regardless of case: D is d, the underscore stands for e, and the percent sign for
  // o. The rows are compared whole here, which shows the schema name coming before the catalog.
  EXPECT_EQ(call([&](auto out) { return kernel_metadata_list_schemas(session_, "samples", "D_m%", out); }).rows,
            (Rows{{"demo", "samples"}}));
  // A catalog that does not exist gives an empty result, not an error.
  EXPECT_TRUE(call([&](auto out) { return kernel_metadata_list_schemas(session_, "nope", nullptr, out); }).rows.empty());
}

TEST_F(Listings, TablesByPatternAndType) {
  // Null arguments are passed on unchanged, so the cases below can leave out any of the filters.
  auto tables = [&](const char* catalog, const char* schema, const char* table, const char* types) {
    return call([&](auto out) { return kernel_metadata_list_tables(session_, catalog, schema, table, types, out); })
        .pick({"TABLE_TYPE", "TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME"});
  };
  const Rows demo = {{"TABLE", "samples", "demo", "all_types"},
                     {"TABLE", "samples", "demo", "customers"},
                     {"TABLE", "samples", "demo", "orders"}};
  // Names are in text order, not by size: rows_100k comes before rows_10m because "0" sorts before
  // "m".
  const Rows views = {{"VIEW", "samples", "bench", "rows_100k"},
                      {"VIEW", "samples", "bench", "rows_10m"},
                      {"VIEW", "samples", "bench", "rows_1k"},
                      {"VIEW", "samples", "bench", "rows_1m"}};
  // Tables come first although the schema bench sorts before demo, so the table type is the
  // leading sort key.
  Rows everything = demo;
  everything.insert(everything.end(), views.begin(), views.end());
  // Schema patterns ignore case ("DEMO" finds demo) but table types do not: "view" finds nothing
  // while "VIEW" does. In "rows\\_1%" the pattern itself holds one backslash, which makes the
  // underscore literal. In "s_mples" the bare underscore stands for the a. A catalog that matches
  // nothing gives no rows instead of an error.
  const struct {
    const char* catalog;
    const char* schema;
    const char* table;
    const char* types;
    Rows expected;
  } cases[] = {
      {"samples", "demo", nullptr, nullptr, demo},
      {nullptr, "bench", "rows\\_1%", "VIEW", views},
      {"samples", "bench", nullptr, "TABLE", {}},
      {"samples", nullptr, nullptr, " TABLE , ,VIEW", everything},
      {"samples", nullptr, nullptr, "view", {}},
      {"%", "%", "%", "", everything},
      {"SAMP%", "DEMO", nullptr, nullptr, demo},  // fan-out; catalogs match ignoring case
      {"s_mples", "demo", "c%", nullptr, {demo[1]}},
      {"nope%", nullptr, nullptr, nullptr, {}},
      {"nope", nullptr, nullptr, nullptr, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tables(c.catalog, c.schema, c.table, c.types), c.expected)
        << (c.catalog ? c.catalog : "NULL") << " / " << (c.schema ? c.schema : "NULL") << " / "
        << (c.table ? c.table : "NULL") << " / " << (c.types ? c.types : "NULL");
  }
}

TEST_F(Listings, SameSchemaInTwoCatalogsAndMixedCaseNames) {
  // Gives the listing a second demo.customers, so rows can only be told apart by their catalog.
  ScratchCatalog twin(emulator(), "twin");
  sql("CREATE SCHEMA twin.demo");
  sql("CREATE TABLE twin.demo.customers (id INT)");
  // The double quotes keep the capitals, which the lookups below have to return as stored.
  sql("CREATE VIEW twin.demo.\"MixedCase\" AS SELECT 1 AS \"Value\"");
  auto tables = [&](const char* catalog, const char* table) {
    return call([&](auto out) { return kernel_metadata_list_tables(session_, catalog, "demo", table, nullptr, out); })
        .pick({"TABLE_CAT", "TABLE_NAME", "TABLE_TYPE"});
  };
  EXPECT_EQ(tables(nullptr, "customers"), (Rows{{"samples", "customers", "TABLE"}, {"twin", "customers", "TABLE"}}));
  // A lone percent sign as catalog has to give the same rows as NULL.
  EXPECT_EQ(tables("%", "customers"), tables(nullptr, "customers"));
  EXPECT_EQ(tables("t%", "customers"), (Rows{{"twin", "customers", "TABLE"}}));
  // The pattern is in lower case but the name comes back in its original spelling.
  EXPECT_EQ(tables("twin", "mixedcase"), (Rows{{"twin", "MixedCase", "VIEW"}}));
  const CatalogResult columns =
      call([&](auto out) { return kernel_metadata_list_columns(session_, "twin", "demo", "Mixed%", nullptr, out); });
  EXPECT_EQ(columns.pick({"TABLE_NAME", "COLUMN_NAME"}), (Rows{{"MixedCase", "Value"}}));
}

TEST_F(Listings, Columns) {
  const CatalogResult columns = call(
      [&](auto out) { return kernel_metadata_list_columns(session_, "samples", "demo", "customers", nullptr, out); });
  // Null cells are rendered as "null", which keeps them apart from an empty REMARKS.
  // ORDINAL_POSITION counts from 1, and NULLABLE has to agree with IS_NULLABLE: 0 with NO, 1 with
  // YES. For DECIMAL(12,2) the size is 12 and the digits are 2, as in the type's own text.
  EXPECT_EQ(columns.pick({"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME",
                          "COLUMN_SIZE", "DECIMAL_DIGITS", "NUM_PREC_RADIX", "NULLABLE", "ORDINAL_POSITION",
                          "IS_NULLABLE", "IS_AUTO_INCREMENT", "REMARKS"}),
            (Rows{{"samples", "demo", "customers", "customer_id", "4", "INT", "10", "0", "10", "0", "1", "NO", "NO", ""},
                  {"samples", "demo", "customers", "name", "12", "STRING", "null", "null", "null", "0", "2", "NO", "NO", ""},
                  {"samples", "demo", "customers", "country", "12", "STRING", "null", "null", "null", "1", "3", "YES", "NO", ""},
                  {"samples", "demo", "customers", "signup_date", "91", "DATE", "10", "null", "null", "1", "4", "YES", "NO", ""},
                  {"samples", "demo", "customers", "lifetime_value", "3", "DECIMAL(12,2)", "12", "2", "10", "1", "5", "YES",
                   "NO", ""}}));
  auto names = [&](const char* catalog, const char* schema, const char* table, const char* column) {
    return call([&](auto out) { return kernel_metadata_list_columns(session_, catalog, schema, table, column, out); })
        .pick({"TABLE_NAME", "COLUMN_NAME", "TYPE_NAME", "DATA_TYPE"});
  };
  // The escaped underscore matches only itself, and the array's element type stays in TYPE_NAME.
  EXPECT_EQ(names(nullptr, "demo", "all_types", "c\\_array"), (Rows{{"all_types", "c_array", "ARRAY<INT>", "2003"}}));
  // The unescaped underscores are wildcards that happen to match real underscores. Both timestamp
  // types share one DATA_TYPE code, so only TYPE_NAME tells them apart.
  EXPECT_EQ(names("samples", "d%", "%_types", "c_%stamp%"),
            (Rows{{"all_types", "c_timestamp", "TIMESTAMP", "93"}, {"all_types", "c_timestamp_ntz", "TIMESTAMP_NTZ", "93"}}));
  // Unknown catalogs and columns give an empty result, not an error.
  EXPECT_TRUE(names("nope", nullptr, nullptr, nullptr).empty());
  EXPECT_TRUE(names("samples", "demo", "customers", "zzz%").empty());
}

// Each pattern reaches the SQL converted once: an escaped % stays a literal %, an escaped _ a literal
// _, and a quote is doubled once.
TEST_F(Listings, PatternsAreConvertedOnceOnTheirWayToTheServer) {
  ScratchCatalog twin(emulator(), "twin");
  sql("CREATE SCHEMA twin.s");
  // The first two names are a trap for each other: a percent sign wrongly treated as a wildcard
  // would find both.
  for (const char* table : {"50%_off", "50_pct_off", "it's"}) sql("CREATE TABLE twin.s." + duck_quoted(table) + " (x INT)");
  // Emptied after the set-up, so that the journal holds just the three lookups compared at the
  // end.
  emulator().clear_journal();
  auto tables = [&](const char* pattern) {
    return call([&](auto out) { return kernel_metadata_list_tables(session_, "twin", "s", pattern, nullptr, out); })
        .values("TABLE_NAME");
  };
  // The pattern is 50\%\_off once the C++ escapes are resolved. It is sent as 50%_off, because the
  // wildcard in the SHOW statement is the asterisk and a percent sign is an ordinary character
  // there.
  EXPECT_EQ(tables("50\\%\\_off"), std::vector<std::string>{"50%_off"});
  // Here the percent sign is bare and becomes an asterisk. 50*off matches both names, with "%_" or
  // "_pct_" in the gap.
  EXPECT_EQ(tables("50%off"), (std::vector<std::string>{"50%_off", "50_pct_off"}));
  EXPECT_EQ(tables("it's"), std::vector<std::string>{"it's"});
  // Comparing the exact statements catches a pattern that was converted twice even if it still
  // happened to find the right rows.
  EXPECT_EQ(statements_sent(), (std::vector<std::string>{"SHOW TABLES IN CATALOG `twin` SCHEMA LIKE 's' LIKE '50%_off'",
                                                         "SHOW TABLES IN CATALOG `twin` SCHEMA LIKE 's' LIKE '50*off'",
                                                         "SHOW TABLES IN CATALOG `twin` SCHEMA LIKE 's' LIKE 'it''s'"}));
}

// Names with ', `, ", \ and % reach the SQL only quoted, and come back exactly.
TEST_F(Listings, NamesWithQuotesBackslashesAndPercentSigns) {
  const std::string catalog = "o'd\"d\\%cat";  // no backtick: catalog names are identifiers
  const std::string schema = "s'c\"h\\%ema";
  const std::string table = "t`a'b\"l\\e%";
  const std::string column = "c`o'l\"\\%";
  ScratchCatalog odd(emulator(), catalog);
  sql("CREATE SCHEMA " + odd.q() + "." + duck_quoted(schema));
  // It differs from the first schema only where that one has the percent sign, so a lost escape
  // would return two schemas instead of one.
  sql("CREATE SCHEMA " + odd.q() + "." + duck_quoted("s'c\"h\\Xema"));  // what an unescaped % would also match
  sql("CREATE TABLE " + odd.q() + "." + duck_quoted(schema) + "." + duck_quoted(table) + " (" + duck_quoted(column) +
      " INT)");
  // ODBC patterns naming these objects exactly: backslash and percent escaped.
  const std::string catalog_pattern = "o'd\"d\\\\\\%cat";
  // The six backslashes in the source are three characters: an escaped backslash, then the one
  // that escapes the percent sign.
  const std::string schema_pattern = "s'c\"h\\\\\\%ema";
  const std::string table_pattern = "t`a'b\"l\\\\e\\%";

  // The catalog is passed as its plain name and the schema as an escaped pattern, since this call
  // takes the catalog literally.
  EXPECT_EQ(call([&](auto out) { return kernel_metadata_list_schemas(session_, catalog.c_str(), schema_pattern.c_str(), out); })
                .values("TABLE_SCHEM"),
            std::vector<std::string>{schema});
  const Rows expected = {{catalog, schema, table}};
  // The exact catalog, the escaped catalog pattern (no fan-out) and a wildcard pattern (fan-out).
  for (const std::string& catalog_argument : {catalog_pattern, std::string("o'd\"d%")}) {
    // Both forms have to lead to the same single table. For the wildcard form, the catalog's real
    // name has to survive being read from the catalog listing and quoted again for the next
    // statement.
    EXPECT_EQ(call([&](auto out) {
                return kernel_metadata_list_tables(session_, catalog_argument.c_str(), schema_pattern.c_str(),
                                                   table_pattern.c_str(), nullptr, out);
              }).pick({"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME"}),
              expected)
        << catalog_argument;
  }
  // The column pattern holds a backtick, a quote, an escaped backslash and an escaped percent
  // sign; the column's name has to come back with the first three and the percent sign intact.
  EXPECT_EQ(call([&](auto out) {
              return kernel_metadata_list_columns(session_, catalog.c_str(), schema_pattern.c_str(),
                                                  table_pattern.c_str(), "c`o'l\"\\\\\\%", out);
            }).pick({"TABLE_NAME", "COLUMN_NAME"}),
            (Rows{{table, column}}));
  const auto sent = statements_sent();
  // front() on an empty vector is undefined, so this has to stop the test.
  ASSERT_FALSE(sent.empty());
  // Inside backticks the catalog's quotes and backslash stay as they are. In the quoted pattern
  // the single quote and the backslash are doubled, while the percent sign goes out bare because
  // it is no wildcard there.
  EXPECT_EQ(sent.front(), "SHOW SCHEMAS IN `o'd\"d\\%cat` LIKE 's''c\"h\\\\%ema'");
}

TEST_F(Listings, FanOutQueriesTwentyCatalogsAtMostEightAtATime) {
  std::vector<std::unique_ptr<ScratchCatalog>> catalogs;
  Rows expected;
  // Attached from 20 down to 1, so the ascending order expected below can't simply be the order of
  // creation.
  for (int i = 20; i >= 1; --i) {
    // The padding makes text order equal number order: fan_02 sorts before fan_10, which fan_2
    // would not.
    const std::string name = (i < 10 ? "fan_0" : "fan_") + std::to_string(i);
    catalogs.push_back(std::make_unique<ScratchCatalog>(emulator(), name));
    sql("CREATE TABLE " + name + ".main.t (x INT)");
  }
  for (int i = 1; i <= 20; ++i) expected.push_back({(i < 10 ? "fan_0" : "fan_") + std::to_string(i), "main", "t"});
  // The delay keeps each query open long enough to overlap with others; without it they could
  // finish one by one and the in-flight count would say little. With a limit of eight, twenty
  // catalogs need at least three rounds.
  emulator().configure(R"({"catalogQueryDelayMs":300})");
  // The counters are cleared after the set-up, so the exact count of 21 covers this one call.
  emulator().control("DELETE", "catalog-stats");

  const CatalogResult tables =
      call([&](auto out) { return kernel_metadata_list_tables(session_, "fan\\_%", nullptr, nullptr, "TABLE", out); });
  EXPECT_EQ(tables.pick({"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME"}), expected);
  EXPECT_EQ(catalog_stat("started"), 21);  // the catalog listing, then one query per catalog
  EXPECT_LE(catalog_stat("maxInFlight"), 8);
  // A low bar on purpose: two queries at once already prove that the work runs in parallel, and a
  // slow machine that never reaches eight still passes.
  EXPECT_GE(catalog_stat("maxInFlight"), 2);
}

TEST_F(Listings, FanOutSkipsVanishedCatalogsAndFailsOnOtherErrors) {
  std::vector<std::unique_ptr<ScratchCatalog>> catalogs;
  for (const char* name : {"part_a", "part_b", "part_c"}) {
    catalogs.push_back(std::make_unique<ScratchCatalog>(emulator(), name));
    sql(std::string("CREATE TABLE ") + name + ".main.t (x INT)");
  }
  // Makes the query for part_b fail as if the catalog had been dropped between the catalog listing
  // and its own query. "times":1 uses the script up, so the second listing below is not affected
  // by it.
  emulator().script_statement(
      R"({"match":"SHOW TABLES IN CATALOG `part_b`","endState":"FAILED","times":1,)"
      R"("error":{"message":"[NO_SUCH_CATALOG_EXCEPTION] Catalog 'part_b' was not found. SQLSTATE: 42704","sql_state":"42704"}})");
  // The missing catalog is left out, and the call still succeeds with the rows of the other two.
  EXPECT_EQ(call([&](auto out) { return kernel_metadata_list_tables(session_, "part%", nullptr, nullptr, nullptr, out); })
                .values("TABLE_CAT"),
            (std::vector<std::string>{"part_a", "part_c"}));

  emulator().script_statement(
      R"({"match":"SHOW TABLES IN CATALOG `part_c`","endState":"FAILED","times":1,)"
      R"("error":{"message":"[INSUFFICIENT_PERMISSIONS] no access. SQLSTATE: 42501","sql_state":"42501"}})");
  // A permission error is not skipped like a vanished catalog. It fails the whole call, although
  // part_a and part_b could have answered.
  const auto [status, message] =
      failure([&](auto out) { return kernel_metadata_list_tables(session_, "part%", nullptr, nullptr, nullptr, out); });
  EXPECT_EQ(status, KERNEL_STATUS_SQL_ERROR);
  // The server's own error text has to reach the caller, not just a general failure message.
  EXPECT_NE(message.find("INSUFFICIENT_PERMISSIONS"), std::string::npos) << message;
}

}  // namespace
}  // namespace kernel_query_test
