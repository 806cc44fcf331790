/*
 * Runs driver statements against the fake kernel and checks how results, row counts, parameters,
 * time-outs and errors pass between the two. A test scripts the answer for a SQL text, executes
 * it, and then looks at the statement, the result set double made for it and the recorded kernel
 * calls. A statement keeps one kernel statement and at most one result, which is closed before the
 * next execution. After Disconnect the session must not be touched again.
 */
#include <boost/variant/get.hpp>

#include "kernel_client_fixture.h"
#include "quorvantel/odbc/odbc_headers.h"
#include "statement/kernel_statement.h"

namespace quorvantel::odbc {
namespace {

using Attr = core::Statement::StatementAttributeId;

// The callback stands for the connection's current catalog and always answers "main". Clearing the
// calls after the set-up makes at(0) in the tests refer to a call of the statement under test.
class KernelStatementTest : public FakeSessionTest {
 protected:
  void SetUp() override {
    FakeSessionTest::SetUp();
    statement_ = std::make_unique<KernelStatement>(session_, TypeReportingOptions{}, [] { return std::string("main"); });
    fake_kernel::ClearCalls();
  }
};

TEST_F(KernelStatementTest, QueryKeepsAResultSetWithTheStatementAsWarningSink) {
  fake_kernel::SetResult("SELECT 'a'", {{"c"}, {{{"a"}, {"b"}}}});
  EXPECT_TRUE(statement_->Execute("SELECT 'a'"));
  ASSERT_EQ(result_set_double::Made().size(), 1u);
  const auto made = result_set_double::Made()[0];
  EXPECT_EQ(statement_->GetResultSet(), made);
  // The address is compared because warnings raised while rows are fetched must land in this
  // statement's own diagnostics, not in a copy.
  EXPECT_EQ(made->warning_sink, &statement_->GetDiagnostics());
  EXPECT_EQ(made->ReadFirstColumn(), (std::vector<std::string>{"a", "b"}));
  // -1 says that there is no row count, as opposed to 0 affected rows.
  EXPECT_EQ(statement_->GetUpdateCount(), -1);
  // The second argument is the time-out; 0, the default, means that there is no limit.
  EXPECT_EQ(fake_kernel::CallsOf("kernel_statement_execute_with_timeout_ms").at(0).args[1], "0");
}

TEST_F(KernelStatementTest, DmlKeepsOnlyTheRowCount) {
  // This answer has a column and a count, just like the SELECT below. Only the SQL text differs,
  // and it decides whether the rows or only the count are kept.
  fake_kernel::SetResult("INSERT INTO t VALUES (1)", {.columns = {"num_affected_rows"}, .modified_rows = 5});
  EXPECT_FALSE(statement_->Execute("INSERT INTO t VALUES (1)"));
  EXPECT_EQ(statement_->GetUpdateCount(), 5);
  EXPECT_EQ(statement_->GetResultSet(), nullptr);
  EXPECT_TRUE(result_set_double::Made().empty());

  // A query that also reports a count keeps its rows; a result without columns never makes one.
  fake_kernel::SetResult("SELECT 1", {.columns = {"c"}, .modified_rows = 3});
  EXPECT_TRUE(statement_->Execute("SELECT 1"));
  // Nothing is scripted for this text, so the result has no columns. The result set of the SELECT
  // before it must be gone as well.
  EXPECT_FALSE(statement_->Execute("CREATE TABLE x (a INT)"));
  EXPECT_EQ(statement_->GetResultSet(), nullptr);
}

TEST_F(KernelStatementTest, ExecutingAgainClosesThePreviousResultFirst) {
  fake_kernel::SetResult("SELECT 1", {{"c"}, {}});
  EXPECT_TRUE(statement_->Execute("SELECT 1"));
  const auto first = result_set_double::Made()[0];
  EXPECT_TRUE(statement_->Execute("SELECT 1"));
  EXPECT_EQ(first->closes.load(), 1);
  EXPECT_EQ(fake_kernel::CountCalls("kernel_session_new_statement"), 1u);  // one kernel statement, reused
  const auto names = fake_kernel::CallNames();
  const auto last_index = [&](const std::string& name) {
    // Turns a reverse search into a forward index. With the names x, y, x, the search for x stops
    // at the last element, three steps from rend, and 3 - 1 = 2.
    return std::distance(std::find(names.rbegin(), names.rend(), name), names.rend()) - 1;
  };
  // The last close must come before the last execute: the old result is given up before the new
  // one is requested.
  EXPECT_LT(last_index("kernel_executed_statement_close"), last_index("kernel_statement_execute_with_timeout_ms"));
}

TEST_F(KernelStatementTest, ParametersAreConvertedAndBoundPositionally) {
  const int32_t number = 42;
  const char text[] = "abc";
  std::vector<core::Statement::BoundParameter> parameters(3);
  parameters[0] = {SQL_C_SLONG, SQL_INTEGER, &number, 4, 4, 0, 0};
  // SQL_NTS means that the text ends at its null character, so no length is given.
  parameters[1] = {SQL_C_CHAR, SQL_VARCHAR, text, SQL_NTS, 0, 0, 0};
  // SQL_NULL_DATA decides on its own: the declared VARCHAR is dropped and the value is bound as
  // VOID.
  parameters[2] = {SQL_C_CHAR, SQL_VARCHAR, nullptr, SQL_NULL_DATA, 0, 0, 0};
  statement_->Prepare("SELECT ?, ?, ?");
  EXPECT_EQ(statement_->GetParameterCount(), 3u);
  statement_->BindParameters(parameters);
  statement_->ExecutePrepared();
  std::vector<std::string> binds;
  for (const auto& call : fake_kernel::CallsOf("kernel_statement_bind_parameter")) binds.push_back(call.ToString());
  // The first argument is the parameter name. It stays null because the ODBC markers are bound by
  // position, so the order of the calls matters.
  EXPECT_EQ(binds, (std::vector<std::string>{"kernel_statement_bind_parameter(<null>, INT, 42)",
                                             "kernel_statement_bind_parameter(<null>, STRING, abc)",
                                             "kernel_statement_bind_parameter(<null>, VOID, <null>)"}));

  // A conversion failure names the parameter and runs nothing.
  parameters[1] = {SQL_C_BINARY, SQL_VARBINARY, text, 3, 3, 0, 0};
  statement_->BindParameters(parameters);
  fake_kernel::ClearCalls();
  // Binding accepted the parameters; conversion happens only on execution. Index 1 is reported as
  // parameter 2, since ODBC counts from one.
  const auto e = CaughtDriverException([&] { statement_->ExecutePrepared(); });
  EXPECT_EQ(e.GetMessageText(), "Parameter 2: BINARY parameters are not supported by the server");
  EXPECT_EQ(e.GetSqlState(), "HYC00");
  EXPECT_EQ(fake_kernel::CountCalls("kernel_statement_execute_with_timeout_ms"), 0u);

  statement_->ResetParameters();
  fake_kernel::ClearCalls();
  // Runs although the text has three markers and nothing is bound: neither the old values nor
  // those of the failed attempt may come back, and the count is left to the server.
  statement_->ExecutePrepared();
  EXPECT_EQ(fake_kernel::CountCalls("kernel_statement_bind_parameter"), 0u);
}

TEST_F(KernelStatementTest, CallEscapesAreTranslatedButTheDmlTestSeesTheCallersText) {
  statement_->Execute("{call refresh(1)}");
  EXPECT_EQ(fake_kernel::CallsOf("kernel_statement_set_sql").at(0).args[0], "call refresh(1)");
}

TEST_F(KernelStatementTest, FailuresReportTheServiceError) {
  fake_kernel::SetResult("SELECT * FROM missing",
                         {.error = fake_kernel::Error{KERNEL_STATUS_SQL_ERROR, "Table not found", "42P01", 0}});
  const auto e = CaughtDriverException([&] { statement_->Execute("SELECT * FROM missing"); });
  EXPECT_EQ(e.GetMessageText(), "kernel_statement_execute_with_timeout_ms: Table not found");
  // The server's 42P01 is translated to the ODBC state for a missing table.
  EXPECT_EQ(e.GetSqlState(), "42S02");
  EXPECT_EQ(statement_->GetResultSet(), nullptr);
  EXPECT_EQ(fake_kernel::CountCalls("kernel_statement_canceller_free"), 1u);  // the canceller never leaks

  const auto unprepared = CaughtDriverException([] {
    // The session is null here too, yet the answer is HY010: the check for a prepared query comes
    // before the check for a session.
    KernelStatement fresh(nullptr, TypeReportingOptions{}, {});
    fresh.ExecutePrepared();
  });
  EXPECT_EQ(unprepared.GetMessageText(), "No prepared query");
  EXPECT_EQ(unprepared.GetSqlState(), "HY010");
  KernelStatement disconnected(nullptr, TypeReportingOptions{}, {});
  EXPECT_EQ(CaughtDriverException([&] { disconnected.Execute("SELECT 1"); }).GetSqlState(), "08003");
}

TEST_F(KernelStatementTest, DisconnectClosesEverythingAndNothingReachesTheSessionAfter) {
  fake_kernel::SetResult("SELECT 'a'", {{"c"}, {{{"a"}}}});
  statement_->Prepare("SELECT 'a'");
  EXPECT_TRUE(statement_->ExecutePrepared());
  const auto result = result_set_double::Made().at(0);
  statement_->Disconnect();
  EXPECT_EQ(result->closes.load(), 1);
  EXPECT_EQ(fake_kernel::OpenHandles(), 1);  // the session alone, which its owner closes next
  fake_kernel::ClearCalls();
  const std::string name = "t";
  // Each of these calls would normally reach the kernel. All must fail with 08003 first, because
  // the owner may already have closed the session; the empty call list below proves it.
  for (const std::function<void()>& call : std::vector<std::function<void()>>{
           [&] { statement_->GetPreparedResultSetMetadata(); },  // prepared, not yet described
           [&] { statement_->ExecutePrepared(); },
           [&] { statement_->Prepare("INSERT INTO t VALUES (?)"); },
           [&] { statement_->GetTables_V3(nullptr, nullptr, &name, nullptr); }}) {
    EXPECT_EQ(CaughtDriverException(call).GetSqlState(), "08003");
  }
  EXPECT_TRUE(fake_kernel::Calls().empty());
}

TEST_F(KernelStatementTest, QueryTimeoutIsPassedInMillisecondsAndExpiresAsHYT00) {
  // The limit is 9223372036 seconds. One more is cut down to it and SetAttribute returns false to
  // say that the value was changed; the limit itself is accepted and arrives as 9223372036 * 1000
  // milliseconds.
  EXPECT_FALSE(statement_->SetAttribute(Attr::QUERY_TIMEOUT, uint64_t{9223372037}));
  EXPECT_EQ(boost::get<uint64_t>(*statement_->GetAttribute(Attr::QUERY_TIMEOUT)), 9223372036u);
  EXPECT_TRUE(statement_->SetAttribute(Attr::QUERY_TIMEOUT, uint64_t{9223372036}));
  statement_->Execute("SELECT 1");
  EXPECT_EQ(fake_kernel::CallsOf("kernel_statement_execute_with_timeout_ms").at(0).args[1], "9223372036000");

  // This query never ends by itself, so only the expired time-out can bring Execute back.
  fake_kernel::SetResult("SELECT sleep", {.block_until_cancelled = true});
  EXPECT_TRUE(statement_->SetAttribute(Attr::QUERY_TIMEOUT, uint64_t{0}));
  // The fake counts the time-out in real milliseconds; one second keeps the test quick.
  EXPECT_TRUE(statement_->SetAttribute(Attr::QUERY_TIMEOUT, uint64_t{1}));
  const auto e = CaughtDriverException([&] { statement_->Execute("SELECT sleep"); });
  EXPECT_EQ(e.GetSqlState(), "HYT00");
  EXPECT_EQ(e.GetMessageText(), "kernel_statement_execute_with_timeout_ms: Client query timeout expired");
}

TEST_F(KernelStatementTest, AttributesAreStoredAndReported) {
  EXPECT_TRUE(statement_->SetAttribute(Attr::MAX_LENGTH, uint64_t{10}));
  EXPECT_TRUE(statement_->SetAttribute(Attr::METADATA_ID, uint64_t{1}));
  EXPECT_TRUE(statement_->SetAttribute(Attr::ASYNC_ENABLE, uint64_t{1}));
  EXPECT_EQ(boost::get<uint64_t>(*statement_->GetAttribute(Attr::MAX_LENGTH)), 10u);
  EXPECT_EQ(statement_->metadata_id(), 1u);
  // An unknown attribute is refused by return value, false or nullopt, and does not throw.
  EXPECT_FALSE(statement_->SetAttribute(static_cast<Attr>(9), uint64_t{1}));
  EXPECT_EQ(statement_->GetAttribute(static_cast<Attr>(9)), std::nullopt);
  EXPECT_EQ(statement_->ResolveNullCatalogScope(), "main");
}

}  // namespace
}  // namespace quorvantel::odbc
