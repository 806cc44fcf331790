// Keys, functions, procedures, table types, native answers and the argument checks of the catalog
// exports, through the kernel's C interface against the emulator.
#include <gtest/gtest.h>

#include "metadata_fixture.h"
#include "util/runtime/runtime.h"

namespace kernel_query_test {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using Strings = std::vector<std::string>;
using CatalogCalls = CatalogCallTest;

// Checks catalog calls from two sides: the rows that come back and the statements the emulator
// received for them. A test wraps a C call in a lambda that takes the out pointer, hands it to the
// fixture and picks result columns by name as text, where a null reads "null". The emulator's
// journal is cleared before a step whose traffic matters and read after it. Scripted failures and
// a configuration switch change how the emulator answers, so they have to be set after the calls
// that need normal answers and before those that don't.
TEST_F(CatalogCalls, PrimaryKeys) {
  // Takes raw C strings so that a test can pass null or a blank for the catalog and schema.
  auto keys = [&](const char* catalog, const char* schema, const char* table) {
    return call([&](auto out) { return kernel_metadata_primary_keys(session_, catalog, schema, table, out); })
        .pick({"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "KEY_SEQ"});
  };
  EXPECT_EQ(keys("samples", "demo", "customers"), (Rows{{"samples", "demo", "customers", "customer_id", "1"}}));
  // An unknown table, and below it an unknown catalog, gives an empty result rather than an error.
  EXPECT_TRUE(keys("samples", "demo", "nope").empty());
  EXPECT_TRUE(keys("nope", "demo", "customers").empty());

  // Two key columns make KEY_SEQ visible as a running position: a is 1 and b is 2.
  sql("CREATE TABLE workspace.main.pk_table (a INT, b INT, PRIMARY KEY (a, b))");
  // Drops the statements of the calls above, so the list checked at the end begins with the first
  // session lookup.
  emulator().clear_journal();
  // Without catalog and schema the session's current ones are looked up.
  EXPECT_EQ(keys(nullptr, " ", "pk_table"),
            (Rows{{"workspace", "main", "pk_table", "a", "1"}, {"workspace", "main", "pk_table", "b", "2"}}));
  // A given catalog is kept even though the lookup returns both values. Samples.main has no
  // customers table, so no key is found.
  EXPECT_EQ(keys("samples", nullptr, "customers"), Rows{});  // only the schema comes from the lookup: samples.main
  sql("DROP TABLE workspace.main.pk_table");
  // The lookup appears twice, so its answer isn't kept between calls. The blank schema in the
  // first call was treated like a missing one.
  EXPECT_EQ(statements_sent(), (Strings{"SELECT CURRENT_CATALOG(), CURRENT_SCHEMA()",
                                        "SHOW KEYS IN CATALOG `workspace` IN SCHEMA `main` IN TABLE `pk_table`",
                                        "SELECT CURRENT_CATALOG(), CURRENT_SCHEMA()",
                                        "SHOW KEYS IN CATALOG `samples` IN SCHEMA `main` IN TABLE `customers`"}));
}

TEST_F(CatalogCalls, ForeignKeysNarrowedToTheParentTable) {
  // The parent schema stays null, which leaves it unrestricted: the row found below has its parent
  // in samples.demo.
  auto cross = [&](const char* parent_table, const char* foreign_table) {
    return call([&](auto out) {
      return kernel_metadata_foreign_keys(session_, "samples", nullptr, parent_table, "samples", "demo", foreign_table,
                                          out);
    });
  };
  const CatalogResult found = cross("customers", "orders");
  EXPECT_EQ(found.pick({"PKTABLE_CAT", "PKTABLE_SCHEM", "PKTABLE_NAME", "PKCOLUMN_NAME", "FKTABLE_NAME", "FKCOLUMN_NAME",
                        "KEY_SEQ", "UPDATE_RULE", "DELETE_RULE", "PK_NAME", "DEFERRABILITY"}),
            (Rows{{"samples", "demo", "customers", "customer_id", "orders", "customer_id", "1", "3", "3", "null", "7"}}));
  // The parent table name is compared without regard to case.
  EXPECT_EQ(cross("CUSTOMERS", "orders").rows.size(), 1u);
  // Orders does have a foreign key, but to customers, so naming another parent filters its row
  // out.
  EXPECT_TRUE(cross("items", "orders").rows.empty());
  emulator().clear_journal();
  EXPECT_TRUE(cross("customers", nullptr).rows.empty());  // no foreign table: no statement at all
  EXPECT_TRUE(statements_sent().empty());
}

TEST_F(CatalogCalls, FunctionsWithTheCurrentCatalogOrItsFallback) {
  // The pattern "gen%" selects generate_rows within the schema bench.
  const CatalogResult bench =
      call([&](auto out) { return kernel_metadata_functions(session_, "samples", "bench", "gen%", out); });
  EXPECT_EQ(bench.pick({"FUNCTION_CAT", "FUNCTION_SCHEM", "FUNCTION_NAME", "FUNCTION_TYPE", "SPECIFIC_NAME"}),
            (Rows{{"samples", "bench", "generate_rows", "2", "generate_rows"}}));

  emulator().clear_journal();
  // Its rows are ignored; the call is made for the statements it sends while the current-catalog
  // lookup still works.
  call([&](auto out) { return kernel_metadata_functions(session_, nullptr, nullptr, nullptr, out); });
  // Fails the next current-catalog lookup once. It has to come after the call above, which would
  // otherwise use it up. The doubled backslashes are JSON escapes, so the regex sees \( and \) and
  // matches real parentheses.
  emulator().script_statement(R"({"match":"^SELECT CURRENT_CATALOG\\(\\)$","endState":"FAILED","times":1,)"
                              R"("error":{"message":"no current catalog","sql_state":"42000"}})");
  EXPECT_TRUE(call([&](auto out) { return kernel_metadata_functions(session_, nullptr, nullptr, nullptr, out); }).rows.empty());
  // The failed lookup is not passed on to the caller; the listing falls back to legacy_metastore.
  // In both listings the missing name pattern becomes '*' and the missing schema pattern adds no
  // clause.
  EXPECT_EQ(statements_sent(), (Strings{"SELECT CURRENT_CATALOG()", "SHOW FUNCTIONS IN CATALOG `workspace` LIKE '*'",
                                        "SELECT CURRENT_CATALOG()",
                                        "SHOW FUNCTIONS IN CATALOG `legacy_metastore` LIKE '*'"}));
}

TEST_F(CatalogCalls, ProceduresAndTheirParameters) {
  // The name holds a quote, an underscore and a percent sign, so it can be found by exact name
  // only if quoting and pattern escapes both work. Its one parameter is marked as the result.
  emulator().control("POST", "procedures",
                     R"({"catalog":"workspace","schema":"main","name":"it's_50%","comment":"odd",)"
                     R"("parameters":[{"name":"x","mode":"OUT","dataType":"INT","isResult":true}]})");
  auto procedures = [&](const char* catalog, const char* schema, const char* name) {
    return call([&](auto out) { return kernel_metadata_procedures(session_, catalog, schema, name, out); })
        .pick({"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME", "REMARKS", "PROCEDURE_TYPE", "RESERVED1"});
  };
  const Rows samples = {{"samples", "demo", "add_customer", "Adds a customer and returns its id", "1", "null"},
                        {"samples", "demo", "order_total", "null", "1", "null"}};
  // Naming the catalog keeps out the procedure just added to workspace.
  EXPECT_EQ(procedures("samples", nullptr, nullptr), samples);
  // The C++ text "add\\_%" is the pattern add\_%: a real underscore, then anything. It fits
  // add_customer.
  EXPECT_EQ(procedures(nullptr, "d%", "add\\_%"), Rows{samples[0]});
  // The escaped underscore must stand right after "ad", where add_customer has a second d. Read as
  // a wildcard, it would match and return a row.
  EXPECT_TRUE(procedures(nullptr, nullptr, "ad\\_%").empty());
  emulator().clear_journal();
  // With both special characters escaped, the pattern has no wildcard left and names a single
  // procedure.
  EXPECT_EQ(procedures(nullptr, nullptr, "it's\\_50\\%"), (Rows{{"workspace", "main", "it's_50%", "odd", "1", "null"}}));
  EXPECT_TRUE(procedures("nope", nullptr, nullptr).empty());
  const auto sent = statements_sent();
  // One statement for each of the two calls since the journal was cleared. It is an ASSERT because
  // sent[0] is read next.
  ASSERT_EQ(sent.size(), 2u);
  // Once the C++ escapes are read, the statement holds it''s\\_50\\%. The quote is doubled to stay
  // inside the SQL literal, and the backslashes are doubled so that LIKE still receives \_ and \%.
  // Without a catalog the query goes to system.
  EXPECT_NE(sent[0].find("FROM system.information_schema.routines WHERE routine_type = 'PROCEDURE' AND routine_name "
                         "LIKE 'it''s\\\\_50\\\\%' ORDER BY"),
            std::string::npos)
      << sent[0];
  for (const auto& entry : emulator().journal()) {
    // The journal also records other requests, so only POSTs that submit statements are checked
    // for headers.
    if (entry.path.find("/statements") == std::string::npos || entry.method != "POST") continue;
    EXPECT_EQ(entry.header("x-quorvantel-metadata-operation-type"), "GetProcedures");
    EXPECT_FALSE(entry.header("x-quorvantel-require-legacy-native-metadata"));
  }

  // The pattern "%_%" needs at least one character and so matches any name that isn't empty, which
  // brings in the procedures of both catalogs.
  const CatalogResult parameters =
      call([&](auto out) { return kernel_metadata_procedure_columns(session_, nullptr, nullptr, "%_%", nullptr, out); });
  // ORDINAL_POSITION starts again at 1 for each procedure. The parameter x was registered with
  // mode OUT and isResult true and comes back with COLUMN_TYPE 5, while customer_id has 4. No
  // precision was registered for x, hence its null where customer_id shows 10.
  EXPECT_EQ(parameters.pick({"PROCEDURE_NAME", "COLUMN_NAME", "COLUMN_TYPE", "DATA_TYPE", "TYPE_NAME", "PRECISION",
                             "SCALE", "RADIX", "ORDINAL_POSITION", "NULLABLE", "IS_NULLABLE", "REMARKS"}),
            (Rows{{"add_customer", "name", "1", "12", "STRING", "null", "null", "null", "1", "2", "", "null"},
                  {"add_customer", "country", "1", "12", "STRING", "null", "null", "null", "2", "2", "", "null"},
                  {"add_customer", "customer_id", "4", "4", "INT", "10", "0", "null", "3", "2", "", "null"},
                  {"order_total", "order_id", "1", "-5", "BIGINT", "19", "0", "null", "1", "2", "", "null"},
                  {"order_total", "total", "2", "3", "DECIMAL", "10", "2", "10", "2", "2", "", "sum of the amounts"},
                  {"it's_50%", "x", "5", "4", "INT", "null", "null", "null", "1", "2", "", "null"}}));
  // Both patterns narrow the result: order_total has the parameters order_id and total, and "t%"
  // keeps only the second.
  EXPECT_EQ(call([&](auto out) {
              return kernel_metadata_procedure_columns(session_, "samples", "demo", "order\\_total", "t%", out);
            }).values("COLUMN_NAME"),
            Strings{"total"});
}

TEST_F(CatalogCalls, TableTypesNeedNoStatement) {
  emulator().clear_journal();
  // Strings are compared as a sequence, so the order of the types is part of the check.
  EXPECT_EQ(call([&](auto out) { return kernel_metadata_list_table_types(session_, out); }).values("TABLE_TYPE"),
            (Strings{"SYSTEM TABLE", "TABLE", "VIEW", "METRIC_VIEW"}));
  EXPECT_TRUE(statements_sent().empty());
}

// The same calls answered in the SHOW shape and in the warehouse's native shape give the same rows.
TEST_F(CatalogCalls, NativeAnswersMatchShowAnswers) {
  // Stored as functions so that the very same calls, with the same arguments, can run once in each
  // mode.
  const std::vector<std::function<KernelStatusCode(kernel_result_stream_t**)>> calls = {
      [&](auto out) { return kernel_metadata_list_catalogs(session_, out); },
      [&](auto out) { return kernel_metadata_list_schemas(session_, nullptr, nullptr, out); },
      [&](auto out) { return kernel_metadata_list_schemas(session_, "samples", "d%", out); },
      [&](auto out) { return kernel_metadata_list_tables(session_, "samples", nullptr, nullptr, "VIEW", out); },
      [&](auto out) { return kernel_metadata_list_tables(session_, "sam%", "demo", nullptr, nullptr, out); },
      [&](auto out) { return kernel_metadata_list_columns(session_, "samples", "demo", "%", nullptr, out); },
      [&](auto out) { return kernel_metadata_functions(session_, "samples", nullptr, nullptr, out); },
      [&](auto out) { return kernel_metadata_primary_keys(session_, "samples", "demo", "orders", out); },
      [&](auto out) {
        return kernel_metadata_foreign_keys(session_, nullptr, nullptr, "customers", "samples", "demo", "orders", out);
      },
  };
  std::vector<CatalogResult> show;
  // Has to finish before the switch below, since these rows are the reference for the native ones.
  for (const auto& c : calls) show.push_back(call(c));
  emulator().configure(R"({"nativeMetadata":true})");
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const CatalogResult native = call(calls[i]);
    // Two empty results would compare equal and prove nothing, so each call must return rows.
    EXPECT_FALSE(native.rows.empty()) << "call " << i;
    // Compares whole rows, not picked columns, so a difference in a single column shows up.
    EXPECT_EQ(native.rows, show[i].rows) << "call " << i;
  }
}

TEST_F(CatalogCalls, ServerErrorsOtherThanNotFoundPassThrough) {
  // Matches only the exact text SHOW CATALOGS and fails it once, leaving later statements to the
  // emulator's normal answers.
  emulator().script_statement(R"({"match":"^SHOW CATALOGS$","endState":"FAILED","times":1,)"
                              R"("error":{"message":"[NO_SUCH_CATALOG_EXCEPTION] gone. SQLSTATE: 42704","sql_state":"42704"}})");
  const auto [status, message] = failure([&](auto out) { return kernel_metadata_list_catalogs(session_, out); });
  EXPECT_EQ(status, KERNEL_STATUS_SQL_ERROR);  // the catalog listing has no not-found rule
  EXPECT_NE(message.find("NO_SUCH_CATALOG_EXCEPTION"), std::string::npos);
  // The state pointer may be null, and building a std::string from null is undefined, so null is
  // turned into an empty text first.
  EXPECT_EQ(std::string(last_error().sql_state ? last_error().sql_state : ""), "42704");

  // Listing columns is given an error that isn't of the not-found kind, and it must surface as an
  // SQL error, not as an empty result.
  emulator().script_statement(R"({"match":"^SHOW COLUMNS","endState":"FAILED","times":1,)"
                              R"("error":{"message":"[INTERNAL_ERROR] boom. SQLSTATE: XX000","sql_state":"XX000"}})");
  EXPECT_EQ(failure([&](auto out) {
              return kernel_metadata_list_columns(session_, "samples", nullptr, nullptr, nullptr, out);
            }).first,
            KERNEL_STATUS_SQL_ERROR);
}

TEST_F(CatalogCalls, ArgumentFailuresReachNeitherTheServerNorTheSession) {
  // One byte over the 255-byte limit, used below both as an identifier and as a pattern.
  const std::string long_name(256, 'n');
  // The bytes FF and FE can't occur in valid UTF-8.
  const char* bad_utf8 = "\xFF\xFE";
  // Each case gives its exact status and message. Two of them also fix the order of the checks: a
  // null out is reported ahead of a backtick in the catalog, and of two invalid patterns the
  // schema pattern is the one named.
  const struct {
    const char* what;
    std::function<KernelStatusCode(kernel_result_stream_t**)> invoke;
    KernelStatusCode status;
    std::string message;
  } cases[] = {
      {"null session", [&](auto out) { return kernel_metadata_list_tables(nullptr, nullptr, nullptr, nullptr, nullptr, out); },
       KERNEL_STATUS_INVALID_ARGUMENT, "metadata: session must not be null"},
      {"null out before a bad catalog",
       [&](auto) { return kernel_metadata_list_columns(session_, "a`b", nullptr, nullptr, nullptr, nullptr); },
       KERNEL_STATUS_INVALID_ARGUMENT, "metadata: out must not be null"},
      {"catalog not UTF-8", [&](auto out) { return kernel_metadata_list_schemas(session_, bad_utf8, nullptr, out); },
       KERNEL_STATUS_INVALID_ARGUMENT, "catalog is not valid UTF-8"},
      {"first bad pattern named",
       [&](auto out) { return kernel_metadata_list_tables(session_, nullptr, bad_utf8, bad_utf8, nullptr, out); },
       KERNEL_STATUS_INVALID_ARGUMENT, "schema_pattern is not valid UTF-8"},
      {"table types not UTF-8",
       [&](auto out) { return kernel_metadata_list_tables(session_, nullptr, nullptr, nullptr, bad_utf8, out); },
       KERNEL_STATUS_INVALID_ARGUMENT, "table_types is not valid UTF-8"},
      {"null table", [&](auto out) { return kernel_metadata_primary_keys(session_, nullptr, nullptr, nullptr, out); },
       KERNEL_STATUS_INVALID_ARGUMENT, "table must not be null"},
      {"empty table", [&](auto out) { return kernel_metadata_primary_keys(session_, nullptr, nullptr, "", out); },
       KERNEL_STATUS_INVALID_ARGUMENT, "identifier must not be empty"},
      {"blank table", [&](auto out) { return kernel_metadata_primary_keys(session_, nullptr, nullptr, " \t", out); },
       KERNEL_STATUS_INVALID_ARGUMENT, "identifier must not be all whitespace"},
      {"backtick in a catalog",
       [&](auto out) { return kernel_metadata_procedures(session_, "a`b", nullptr, nullptr, out); },
       KERNEL_STATUS_INVALID_ARGUMENT, "identifier must not contain a backtick character"},
      {"long catalog",
       [&](auto out) { return kernel_metadata_functions(session_, long_name.c_str(), nullptr, nullptr, out); },
       KERNEL_STATUS_INVALID_ARGUMENT, "identifier exceeds 255-byte limit (256 bytes)"},
      {"long pattern",
       [&](auto out) {
         // The same 256 bytes passed as a column pattern are reported as a LIKE pattern, not as an
         // identifier.
         return kernel_metadata_procedure_columns(session_, nullptr, nullptr, nullptr, long_name.c_str(), out);
       },
       KERNEL_STATUS_INVALID_ARGUMENT, "LIKE pattern exceeds 255-byte limit (256 bytes)"},
      {"foreign table without catalog",
       [&](auto out) { return kernel_metadata_foreign_keys(session_, nullptr, nullptr, nullptr, nullptr, "s", "t", out); },
       KERNEL_STATUS_INVALID_ARGUMENT, "foreign_keys requires foreign_catalog"},
      {"foreign table without schema",
       [&](auto out) { return kernel_metadata_foreign_keys(session_, nullptr, nullptr, nullptr, "c", " ", "t", out); },
       KERNEL_STATUS_INVALID_ARGUMENT, "foreign_keys requires foreign_schema"},
  };
  emulator().clear_journal();
  for (const auto& c : cases) {
    const auto [status, message] = failure(c.invoke);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(message, c.message) << c.what;
  }
  {
    // Waiting calls refuse to block a thread of the kernel's runtime, whatever their arguments.
    quorvantel_sql_kernel::util::runtime::RuntimeThreadMark on_runtime_thread;
    // Starts as null so that the check below can tell that the refused call left it alone. The
    // thread mark lasts until this inner block ends, so the calls after it run normally.
    kernel_result_stream_t* stream = nullptr;
    // The backtick catalog would be an invalid argument on another thread; getting INTERNAL shows
    // that the thread is checked first.
    EXPECT_EQ(kernel_metadata_list_columns(session_, "a`b", nullptr, nullptr, nullptr, &stream), KERNEL_STATUS_INTERNAL);
    EXPECT_EQ(stream, nullptr);
  }
  // Covers the whole table and the refused call together: none of them sent a statement.
  EXPECT_TRUE(statements_sent().empty());

  // Accepted edges: a 255-byte catalog, a backtick inside a pattern.
  const std::string longest(255, 'n');
  EXPECT_TRUE(call([&](auto out) {
                return kernel_metadata_list_columns(session_, longest.c_str(), nullptr, nullptr, nullptr, out);
              }).rows.empty());
  // A backtick is refused only in identifiers, which are quoted with backticks; a pattern goes
  // into a single-quoted literal.
  EXPECT_TRUE(call([&](auto out) {
                return kernel_metadata_list_tables(session_, "samples", "a`b", nullptr, nullptr, out);
              }).rows.empty());
}

}  // namespace
}  // namespace kernel_query_test
