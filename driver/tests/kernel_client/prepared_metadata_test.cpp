/*
 * Checks what a prepared statement can tell about its columns and parameters before it is
 * executed. The driver sends a DESCRIBE QUERY built from the prepared text and turns the rows of
 * the answer into fields. The answer, even a refusal, is kept until the next Prepare, so most
 * tests count executions as well as results. Statements that cannot be described send nothing.
 */
#include "kernel_client_fixture.h"
#include "statement/kernel_statement.h"

namespace quorvantel::odbc {
namespace {

class PreparedMetadataTest : public FakeSessionTest {
 protected:
  void SetUp() override {
    FakeSessionTest::SetUp();
    statement_ = std::make_unique<KernelStatement>(session_, TypeReportingOptions{}, nullptr);
  }
};

const char kQuery[] = "SELECT id, price FROM t WHERE name = ?";
// The marker is replaced by the literal '?', because no values are bound yet and the text must
// still parse as a query.
const char kDescribe[] = "DESCRIBE QUERY SELECT id, price FROM t WHERE name = '?'";

TEST_F(PreparedMetadataTest, DescribesOnceWithMarkersQuoted) {
  fake_kernel::SetResult(kDescribe, {{"col_name", "data_type", "comment"},
                                     {{{"id", "bigint", std::nullopt}}, {{"price", "decimal(10,2)", "x"}}}});
  statement_->Prepare(kQuery);
  const auto metadata = statement_->GetPreparedResultSetMetadata();
  ASSERT_TRUE(metadata.has_value());
  EXPECT_EQ((*metadata)->GetColumnCount(), 2u);
  const auto fields = result_set_double::LastDescribedFields();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].name, "id");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(fields[0].metadata, (Pairs{{"quorvantel.type_name", "bigint"}, {"quorvantel.type_text", "bigint"}}));
  // The parentheses of the type text are split into precision 10 and scale 2. A type without them,
  // such as bigint, gets only the name and the text.
  EXPECT_EQ(fields[1].metadata, (Pairs{{"quorvantel.type_name", "decimal(10,2)"},
                                       {"quorvantel.type_text", "decimal(10,2)"},
                                       {"quorvantel.type_precision", "10"},
                                       {"quorvantel.type_scale", "2"}}));
  // Asking a second time is answered from the stored result, so the count stays at one.
  EXPECT_TRUE(statement_->GetPreparedResultSetMetadata().has_value());
  EXPECT_EQ(fake_kernel::CountCalls("kernel_statement_execute_with_timeout_ms"), 1u);
  // The regular kernel statement's text is untouched.
  for (const auto& call : fake_kernel::CallsOf("kernel_statement_set_sql")) EXPECT_EQ(call.args[0], kDescribe);
}

TEST_F(PreparedMetadataTest, NonQueriesAreNeverDescribed) {
  // An INSERT has no result columns, so the answer is known without a round trip.
  statement_->Prepare("INSERT INTO t VALUES (?)");
  EXPECT_FALSE(statement_->GetPreparedResultSetMetadata().has_value());
  EXPECT_EQ(fake_kernel::CountCalls("kernel_statement_execute_with_timeout_ms"), 0u);
  KernelStatement unprepared(session_, TypeReportingOptions{}, nullptr);
  EXPECT_FALSE(unprepared.GetPreparedResultSetMetadata().has_value());
}

TEST_F(PreparedMetadataTest, ARejectedDescribeDefersUntilTheNextPrepare) {
  fake_kernel::SetResult(kDescribe, {.error = fake_kernel::Error{KERNEL_STATUS_SQL_ERROR, "nope", "42000", 0}});
  statement_->Prepare(kQuery);
  EXPECT_FALSE(statement_->GetPreparedResultSetMetadata().has_value());
  // The refusal is remembered too; otherwise an application that asks repeatedly would send a
  // failing query each time. Preparing again, even the same text, clears it.
  EXPECT_FALSE(statement_->GetPreparedResultSetMetadata().has_value());
  EXPECT_EQ(fake_kernel::CountCalls("kernel_statement_execute_with_timeout_ms"), 1u);
  statement_->Prepare(kQuery);
  EXPECT_FALSE(statement_->GetPreparedResultSetMetadata().has_value());
  EXPECT_EQ(fake_kernel::CountCalls("kernel_statement_execute_with_timeout_ms"), 2u);
}

TEST_F(PreparedMetadataTest, UnusableAnswersGiveNoMetadata) {
  // The answer has one column where name and type are needed. The second case has the columns but
  // no rows, so there is nothing to describe.
  fake_kernel::SetResult("DESCRIBE QUERY SELECT 1", {{"only_one"}, {{{"x"}}}});
  statement_->Prepare("SELECT 1");
  EXPECT_FALSE(statement_->GetPreparedResultSetMetadata().has_value());
  fake_kernel::SetResult("DESCRIBE QUERY SELECT 2", {{"col_name", "data_type"}, {}});
  statement_->Prepare("SELECT 2");
  EXPECT_FALSE(statement_->GetPreparedResultSetMetadata().has_value());
}

// A refused DESCRIBE just yields no metadata, but a time-out is thrown, so that the caller learns
// that the limit it set was reached.
TEST_F(PreparedMetadataTest, ATimedOutDescribeIsReported) {
  fake_kernel::SetResult("DESCRIBE QUERY SELECT 3", {.block_until_cancelled = true});
  statement_->SetAttribute(core::Statement::QUERY_TIMEOUT, uint64_t{1});
  statement_->Prepare("SELECT 3");
  const auto e = CaughtDriverException([&] { statement_->GetPreparedResultSetMetadata(); });
  EXPECT_EQ(e.GetSqlState(), "HYT00");
}

TEST_F(PreparedMetadataTest, InsertMarkersAreDescribedByTheColumnsTheyFillOncePerPrepare) {
  const char insert[] = "INSERT INTO s.t (price, id) VALUES (?, CAST(? AS INT))";
  // The columns are selected in the order of the INSERT list, not of the table, so that field n
  // belongs to value n: marker 1 fills price.
  const char describe[] = "DESCRIBE QUERY SELECT price, id FROM s.t";
  fake_kernel::SetResult(describe, {{"col_name", "data_type", "comment"},
                                    {{{"price", "decimal(10,2)", std::nullopt}}, {{"id", "bigint", std::nullopt}}}});
  statement_->Prepare(insert);
  EXPECT_TRUE(statement_->DescribeParameter(1).has_value());
  // The type of a marker inside CAST need not be that of the column id, so it is left undescribed.
  EXPECT_FALSE(statement_->DescribeParameter(2).has_value());  // inside an expression
  EXPECT_FALSE(statement_->DescribeParameter(3).has_value());  // no such marker
  EXPECT_EQ(fake_kernel::CountCalls("kernel_statement_execute_with_timeout_ms"), 1u);
  // Both listed columns are described, although only one marker can use the answer; the three
  // calls above share this one DESCRIBE.
  EXPECT_EQ(result_set_double::LastDescribedFields().size(), 2u);
  statement_->Prepare(insert);
  EXPECT_TRUE(statement_->DescribeParameter(1).has_value());
  EXPECT_EQ(fake_kernel::CountCalls("kernel_statement_execute_with_timeout_ms"), 2u);
}

TEST_F(PreparedMetadataTest, OtherMarkersAndRejectedDescribesLeaveParametersUndescribed) {
  // The markers of an UPDATE are not matched to columns, so no DESCRIBE is sent.
  statement_->Prepare("UPDATE t SET a = ? WHERE b = ?");
  EXPECT_FALSE(statement_->DescribeParameter(1).has_value());
  EXPECT_EQ(fake_kernel::CountCalls("kernel_statement_execute_with_timeout_ms"), 0u);
  // An INSERT without a column list fills the table's columns in order, hence SELECT *.
  fake_kernel::SetResult("DESCRIBE QUERY SELECT * FROM gone",
                         {.error = fake_kernel::Error{KERNEL_STATUS_SQL_ERROR, "no table", "42P01", 0}});
  statement_->Prepare("INSERT INTO gone VALUES (?)");
  EXPECT_FALSE(statement_->DescribeParameter(1).has_value());
  // The refusal is kept for parameters as well, so the second call sends nothing.
  EXPECT_FALSE(statement_->DescribeParameter(1).has_value());
  EXPECT_EQ(fake_kernel::CountCalls("kernel_statement_execute_with_timeout_ms"), 1u);
  KernelStatement unprepared(session_, TypeReportingOptions{}, nullptr);
  EXPECT_FALSE(unprepared.DescribeParameter(1).has_value());
}

}  // namespace
}  // namespace quorvantel::odbc
