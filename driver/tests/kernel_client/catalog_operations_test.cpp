// The catalog operations of the driver statement over the fake kernel: which kernel catalog call
// each makes with which arguments, and the argument rules that answer without one.

#include <boost/variant/get.hpp>

#include "kernel_client_fixture.h"
#include "quorvantel/odbc/odbc_headers.h"
#include "statement/catalog_arguments.h"

namespace quorvantel::odbc {
namespace {

using Name = const std::string*;

// Gives each test a statement whose current catalog comes from a callback, and scripts one shared
// answer for the catalog functions listed in SetUp, so that a test can concentrate on which call
// was made and with which arguments.
class CatalogOperationsTest : public FakeSessionTest {
 protected:
  void SetUp() override {
    FakeSessionTest::SetUp();
    // The callback reads the member each time it is called, so a test can change current_catalog_
    // after the statement was opened.
    Open([this] { return current_catalog_; });
    // Every catalog call has an answer: a table, schema, catalog and type listing in one.
    for (const char* function : {"kernel_metadata_list_catalogs", "kernel_metadata_list_schemas",
                                 "kernel_metadata_list_tables", "kernel_metadata_list_table_types",
                                 "kernel_metadata_list_columns", "kernel_metadata_primary_keys",
                                 "kernel_metadata_foreign_keys", "kernel_metadata_procedures",
                                 "kernel_metadata_procedure_columns"}) {
      fake_kernel::SetResult(function, {{"TABLE_CAT", "TABLE_SCHEM", "TABLE_TYPE"},
                                        {{{"main", "default", "TABLE"}, {"main", "default", "VIEW"}}}});
    }
  }
  // Replaces the statement, which also drops its attributes. An empty callback stands for a
  // connection that cannot name a current catalog.
  void Open(std::function<std::string()> current_catalog) {
    statement_ = std::make_unique<KernelStatement>(session_, TypeReportingOptions{}, std::move(current_catalog));
  }
  // Sets SQL_ATTR_METADATA_ID to SQL_TRUE: from then on name arguments are identifiers, which are
  // escaped where the kernel expects a pattern and refused when null.
  void IdentifierMode() { statement_->SetAttribute(core::Statement::METADATA_ID, uint64_t{1}); }

  // The kernel catalog calls made so far, with their text arguments.
  std::vector<std::string> CatalogCalls() const {
    std::vector<std::string> calls;
    for (const auto& call : fake_kernel::Calls()) {
      // Searching backwards from position 0 can only match at the start, so this is a prefix test.
      // It leaves out the session and stream calls.
      if (call.function.rfind("kernel_metadata_", 0) == 0) calls.push_back(call.ToString());
    }
    return calls;
  }
  // The label and column count of the last catalog result, whose fetch warnings and row errors go
  // to the statement that made it (statement_ unless named), as a query's do.
  std::string LastResult(KernelStatement* made_by = nullptr) const {
    // Yields text such as "tables/5", meaning a result labelled "tables" with five column
    // descriptors, or "none" before any result was made. The sink check catches a result whose
    // warnings would land on the wrong statement.
    const auto made = result_set_double::Made();
    if (made.empty()) return "none";
    EXPECT_EQ(made.back()->warning_sink, &(made_by != nullptr ? made_by : statement_.get())->GetDiagnostics());
    return made.back()->catalog_label + "/" + std::to_string(made.back()->descriptor_count);
  }
  // Builds the expected text with the same ToString as the recorded calls, so both sides format
  // alike; a null argument is written as "<null>".
  std::string Call(const char* function, std::vector<std::string> arguments) const {
    return fake_kernel::Call{function, std::move(arguments)}.ToString();
  }

  std::string current_catalog_ = "main";
};

// These have names because the catalog methods take pointers to strings: a null pointer means an
// absent argument, while a pointer to kEmpty means an empty one, and the two are treated
// differently.
const std::string kPercent = "%";
const std::string kStar = "*";
const std::string kEmpty;

TEST_F(CatalogOperationsTest, TableListingsAndTheirArguments) {
  const std::string schema = "sales", table = "orders";
  struct Case {
    Name catalog, schema, table, type;
    std::string call;
    std::string result;
  };
  const std::string types = "TABLE,VIEW";
  const std::string quoted_types = "'TABLE', 'VIEW'";
  // The first three rows are the special listings: catalog "%" with an empty schema lists
  // catalogs, schema "%" alone lists schemas even when types are given, and type "%" with three
  // empty names lists table types. The remaining rows are ordinary table searches, where an absent
  // catalog becomes "main".
  for (const Case& c : std::vector<Case>{
           {&kPercent, &kEmpty, nullptr, nullptr, Call("kernel_metadata_list_catalogs", {}), "catalogs/5"},
           {nullptr, &kPercent, nullptr, &types, Call("kernel_metadata_list_schemas", {"main", "<null>"}), "schemas/5"},
           {&kEmpty, &kEmpty, &kEmpty, &kPercent, Call("kernel_metadata_list_table_types", {}), "table types/5"},
           // "%" with a schema is no listing: the tables of every catalog.
           {&kPercent, &schema, nullptr, nullptr,
            Call("kernel_metadata_list_tables", {"%", "sales", "<null>", "<null>"}), "tables/5"},
           // An empty type list is no empty-string case: the kernel is asked and the filter keeps nothing.
           {nullptr, nullptr, &table, &kEmpty, Call("kernel_metadata_list_tables", {"main", "<null>", "orders", ""}),
            "tables/5"},
           // The kernel gets the types without the quotes applications put around them.
           {nullptr, nullptr, &table, &quoted_types,
            Call("kernel_metadata_list_tables", {"main", "<null>", "orders", "TABLE,VIEW"}), "tables/5"},
       }) {
    // Cleared for each row so that the comparison proves that exactly one catalog call was made.
    fake_kernel::ClearCalls();
    statement_->GetTables_V3(c.catalog, c.schema, c.table, c.type);
    EXPECT_EQ(CatalogCalls(), std::vector<std::string>{c.call});
    EXPECT_EQ(LastResult(), c.result) << c.call;
  }
  // The listed types come through the reshaping; the kernel's answer has both.
  statement_->GetTables_V2(nullptr, nullptr, nullptr, &types);
  const auto made = result_set_double::Made().back();
  // The scripted rows are a TABLE and a VIEW, both in catalog "main". The filter "TABLE,VIEW"
  // keeps both, so the first column reads "main" twice.
  EXPECT_EQ(made->ReadFirstColumn(), (std::vector<std::string>{"main", "main"}));
}

// An empty name can match nothing, so the driver answers with an empty result of its own. That
// result must still carry the full column layout of its kind, such as 19 columns for a column
// listing.
TEST_F(CatalogOperationsTest, EmptyNamesAnswerWithoutTheKernel) {
  const std::string name = "x";
  statement_->GetTables_V3(&name, &kEmpty, &name, nullptr);
  EXPECT_EQ(LastResult(), "tables/5");
  statement_->GetColumns_V3(&name, &name, &kEmpty, nullptr);
  EXPECT_EQ(LastResult(), "columns/19");
  statement_->GetProcedures(nullptr, &kEmpty, nullptr);
  EXPECT_EQ(LastResult(), "procedures/8");
  statement_->GetProcedureColumns(nullptr, nullptr, nullptr, &kEmpty);
  EXPECT_EQ(LastResult(), "procedure columns/21");
  // A match-all catalog has no columns to list, in either mode.
  statement_->GetColumns_V3(&kStar, nullptr, nullptr, nullptr);
  EXPECT_EQ(LastResult(), "columns/19");
  EXPECT_TRUE(CatalogCalls().empty());
  // The result exists and can be read like any other, but it holds no rows.
  EXPECT_EQ(result_set_double::Made().back()->ReadFirstColumn(), std::vector<std::string>{});
}

// The underscore in "my_cat" is a pattern character. The table listing therefore gets it escaped,
// so that it does not also match a name such as "myxcat", while the column and procedure calls get
// it as it is. The primary key call is not given the current catalog at all.
TEST_F(CatalogOperationsTest, CurrentCatalogStandsInForAnAbsentOne) {
  current_catalog_ = "my_cat";
  statement_->GetTables_V3(nullptr, nullptr, nullptr, nullptr);
  statement_->GetColumns_V3(nullptr, nullptr, nullptr, nullptr);
  statement_->GetProcedures(nullptr, nullptr, nullptr);
  statement_->GetPrimaryKeys(nullptr, nullptr, nullptr);
  // The table listing reads its catalog as a pattern; the others read it as a name.
  EXPECT_EQ(CatalogCalls(),
            (std::vector<std::string>{
                Call("kernel_metadata_list_tables", {"my\\_cat", "<null>", "<null>", "<null>"}),
                Call("kernel_metadata_list_columns", {"my_cat", "<null>", "<null>", "<null>"}),
                Call("kernel_metadata_procedures", {"my_cat", "<null>", "<null>"}),
                Call("kernel_metadata_primary_keys", {"<null>", "<null>", "<null>"})}));
  fake_kernel::ClearCalls();
  // An empty current catalog counts as none: the kernel gets a null rather than an empty name,
  // just as it does with no callback at all.
  current_catalog_.clear();
  statement_->GetColumns_V3(nullptr, nullptr, nullptr, nullptr);
  Open(nullptr);
  statement_->GetTables_V3(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(CatalogCalls(), (std::vector<std::string>{
                                Call("kernel_metadata_list_columns", {"<null>", "<null>", "<null>", "<null>"}),
                                Call("kernel_metadata_list_tables", {"<null>", "<null>", "<null>", "<null>"})}));
}

TEST_F(CatalogOperationsTest, PatternModePassesNamesUnchanged) {
  // Quotes, back quotes, backslashes and percent signs reach the kernel as given: it alone quotes.
  const std::string catalog = "c'a", schema = "s`b\"", table = "t\\%_", column = "%";
  statement_->GetTables_V3(&catalog, &schema, &table, nullptr);
  statement_->GetColumns_V3(&catalog, &schema, &table, &column);
  EXPECT_EQ(CatalogCalls(), (std::vector<std::string>{
                                Call("kernel_metadata_list_tables", {catalog, schema, table, "<null>"}),
                                Call("kernel_metadata_list_columns", {catalog, schema, table, column})}));
}

// The table listing escapes all three names, so a_b becomes a\_b. The column and procedure column
// calls take the catalog as a plain name and escape only schema and table.
TEST_F(CatalogOperationsTest, IdentifierModeEscapesPatternsAndRequiresNames) {
  IdentifierMode();
  const std::string catalog = "a_b", schema = "s%", table = "t\\", column = "c'";
  statement_->GetTables_V3(&catalog, &schema, &table, nullptr);
  statement_->GetColumns_V3(&catalog, &schema, &table, &column);
  statement_->GetProcedureColumns(&catalog, &schema, &table, &column);
  EXPECT_EQ(CatalogCalls(),
            (std::vector<std::string>{
                Call("kernel_metadata_list_tables", {"a\\_b", "s\\%", "t\\\\", "<null>"}),
                Call("kernel_metadata_list_columns", {"a_b", "s\\%", "t\\\\", "c'"}),
                Call("kernel_metadata_procedure_columns", {"a_b", "s\\%", "t\\\\", "c'"})}));
  fake_kernel::ClearCalls();

  // In this mode "%" is an identifier and not a wildcard. The driver answers with a tables result
  // and makes no kernel call, which the empty call list at the end of the test confirms.
  statement_->GetTables_V3(&kPercent, &kPercent, &kPercent, nullptr);
  EXPECT_EQ(LastResult(), "tables/5");
  // Pairs a call with the name of the argument its error must mention.
  struct Failure {
    std::function<void()> call;
    std::string argument;
  };
  const std::string name = "n";
  // Each call leaves out one or more names, and the error must name the one expected here: with
  // all three primary key names null that is CatalogName. The match-all catalog row shows that the
  // null check comes before the shortcut that answers such a catalog with an empty result.
  for (const Failure& f : std::vector<Failure>{
           {[&] { statement_->GetTables_V3(&kPercent, nullptr, &name, nullptr); }, "SchemaName"},
           {[&] { statement_->GetTables_V3(nullptr, &name, &name, nullptr); }, "CatalogName"},
           {[&] { statement_->GetColumns_V3(&kStar, &name, &name, nullptr); }, "ColumnName"},
           {[&] { statement_->GetColumns_V3(&name, &name, nullptr, &name); }, "TableName"},
           {[&] { statement_->GetPrimaryKeys(nullptr, nullptr, nullptr); }, "CatalogName"},
           {[&] { statement_->GetProcedures(&name, &name, nullptr); }, "ProcName"},
           {[&] { statement_->GetStatistics(&name, nullptr, &name, 0, 0); }, "SchemaName"},
           {[&] { statement_->GetColumnPrivileges(&name, &name, &name, nullptr); }, "ColumnName"},
       }) {
    const auto e = CaughtDriverException(f.call);
    EXPECT_EQ(e.GetSqlState(), "HY009");
    EXPECT_EQ(e.GetMessageText(), "SQL_ATTR_METADATA_ID is SQL_TRUE but " + f.argument +
                                      " is NULL; name arguments must be non-null identifiers in this mode");
  }
  // The refusals happen before the kernel is reached, so nothing was recorded since the last
  // clearing.
  EXPECT_TRUE(CatalogCalls().empty());
}

TEST_F(CatalogOperationsTest, KeysProceduresAndTheAlwaysEmptyResults) {
  const std::string pk = "orders", fk = "lines";
  // With only the referenced table named, the driver answers an empty result itself; the kernel is
  // asked once the referencing table is given too.
  statement_->GetForeignKeys(nullptr, nullptr, &pk, nullptr, nullptr, nullptr);
  EXPECT_EQ(LastResult(), "foreign keys/14");
  EXPECT_TRUE(CatalogCalls().empty());
  statement_->GetForeignKeys(nullptr, nullptr, &pk, nullptr, nullptr, &fk);
  statement_->GetProcedures(nullptr, nullptr, nullptr);
  statement_->GetProcedureColumns(nullptr, nullptr, nullptr, nullptr);
  // The current catalog "main" is filled in for the procedure calls, but the foreign key call
  // passes its absent catalogs on as null.
  EXPECT_EQ(CatalogCalls(),
            (std::vector<std::string>{
                Call("kernel_metadata_foreign_keys", {"<null>", "<null>", "orders", "<null>", "<null>", "lines"}),
                Call("kernel_metadata_procedures", {"main", "<null>", "<null>"}),
                Call("kernel_metadata_procedure_columns", {"main", "<null>", "<null>", "<null>"})}));
  EXPECT_EQ(LastResult(), "procedure columns/21");
  fake_kernel::ClearCalls();

  // From here on the results are always empty and made by the driver, so the label and column
  // count are all there is to check.
  statement_->GetStatistics(nullptr, nullptr, &pk, 0, 1);
  EXPECT_EQ(LastResult(), "statistics/13");
  statement_->GetSpecialColumns(SQL_BEST_ROWID, nullptr, nullptr, &pk, 0, 1);
  EXPECT_EQ(LastResult(), "special columns/8");
  statement_->GetTablePrivileges(nullptr, nullptr, &pk);
  EXPECT_EQ(LastResult(), "table privileges/7");
  statement_->GetColumnPrivileges(nullptr, nullptr, &pk, nullptr);
  EXPECT_EQ(LastResult(), "column privileges/8");
  EXPECT_TRUE(CatalogCalls().empty());
}

TEST_F(CatalogOperationsTest, KernelFailuresAndMissingSessions) {
  // The fake fails just the next call of this function. The driver's message is the function name
  // followed by the kernel's own text.
  fake_kernel::FailNext("kernel_metadata_primary_keys",
                        {KERNEL_STATUS_INVALID_ARGUMENT, "table name is required", "", 0});
  const auto e = CaughtDriverException([&] { statement_->GetPrimaryKeys(nullptr, nullptr, nullptr); });
  EXPECT_EQ(e.GetMessageText(), "kernel_metadata_primary_keys: table name is required");

  // A null session stands for a statement without a connection.
  KernelStatement detached(nullptr, TypeReportingOptions{}, nullptr);
  const std::string name = "t";
  // The foreign key and statistics calls would otherwise be answered without the kernel, so their
  // presence shows that the connection check comes first.
  for (const std::function<void()>& call : std::vector<std::function<void()>>{
           [&] { detached.GetTables_V3(nullptr, nullptr, &name, nullptr); },
           [&] { detached.GetColumns_V3(nullptr, nullptr, &name, nullptr); },
           [&] { detached.GetForeignKeys(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
           [&] { detached.GetStatistics(nullptr, nullptr, &name, 0, 0); }}) {
    const auto missing = CaughtDriverException(call);
    EXPECT_EQ(missing.GetSqlState(), "08003");
    EXPECT_EQ(missing.GetMessageText(), "Statement is not associated with an open connection");
  }
  // The type information needs no session.
  detached.GetTypeInfo_V2(SQL_TYPE_DATE);
  // The result was made by the detached statement, so its warnings must go there and not to
  // statement_.
  EXPECT_EQ(LastResult(&detached), "type info/20");
}

// Each underscore, percent sign and backslash gains one backslash, while quotes of all kinds stay.
// The single backslash before d becomes two; escaping backslashes after the other characters would
// also double the ones just added.
TEST(CatalogArgumentsTest, EscapeOnlyPatternCharacters) {
  EXPECT_EQ(EscapeIdentifierForPattern("a_b%c\\d'e\"f`g"), "a\\_b\\%c\\\\d'e\"f`g");
  EXPECT_EQ(EscapeIdentifierForPattern(""), "");
}

}  // namespace
}  // namespace quorvantel::odbc
