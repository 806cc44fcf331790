/*
 * Pins the statement layer's handling of timeouts, result shape, server status and handle
 * validity, working on plain values with no server. A client timeout becomes an optional deadline,
 * and its expiry becomes an error that is later recognised by kind and SQLSTATE together. A result
 * manifest is classed as a DML count from its column names. A server status is turned into a kind,
 * plus an error when the statement failed. Results are asserted before they are dereferenced, so a
 * wrong outcome ends the test there.
 */
#include <gtest/gtest.h>

#include "types/sea/dml_count.h"
#include "client/transport/statement_status.h"
#include "client/transport/timeout.h"
#include "statement/validity.h"

namespace quorvantel_sql_kernel::statement {
namespace {

using kernel_error::ErrorKind;
using timeout::ClientTimeout;
using timeout::Clock;

TEST(ClientTimeout, DeadlineFromMillis) {
  // The clock's epoch as start leaves the whole range of the clock free, so the largest accepted
  // timeout can be added without overflow.
  const Clock::time_point start{};
  // Zero means no deadline: the call succeeds, but the optional inside the result is empty.
  auto none = timeout::deadline_from_timeout_at(ClientTimeout::from_millis(0), start);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  auto one_second = timeout::deadline_from_timeout_at(ClientTimeout::from_millis(1500), start);
  ASSERT_TRUE(one_second);
  // The first dereference opens the result, the second the optional deadline.
  EXPECT_EQ(**one_second - start, std::chrono::milliseconds(1500));

  // A signed 64-bit count of nanoseconds ends at 9223372036854775807, which holds 9223372036854
  // whole milliseconds. This value is accepted, and one millisecond more is refused below with the
  // limit named in the message.
  auto max = timeout::deadline_from_timeout_at(ClientTimeout::from_millis(9223372036854), start);
  ASSERT_TRUE(max);
  EXPECT_TRUE(max->has_value());

  auto over = timeout::deadline_from_timeout_at(ClientTimeout::from_millis(9223372036855), start);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, ErrorKind::InvalidArgument);
  EXPECT_EQ(over.error().message, "client query timeout exceeds the maximum of 9223372036854 ms");

  // The timeout itself is within the limit, but a start 24 hours after the epoch pushes the sum
  // past what the clock can hold. That has its own message, so the addition needs a check apart
  // from the one on the timeout.
  auto unrepresentable = timeout::deadline_from_timeout_at(ClientTimeout::from_millis(9223372036854),
                                                           Clock::time_point(std::chrono::hours(24)));
  ASSERT_FALSE(unrepresentable);
  EXPECT_EQ(unrepresentable.error().message, "client query timeout is out of range");
}

TEST(ClientTimeout, ErrorCarriesSqlStateAndQueryId) {
  auto error = timeout::client_query_timeout_error(std::string("stmt-1"));
  EXPECT_EQ(error.kind, ErrorKind::Timeout);
  EXPECT_FALSE(error.retryable);
  EXPECT_EQ(error.message, "Client query timeout expired");
  EXPECT_EQ(error.sql_state, "HYT00");
  EXPECT_EQ(error.query_id, "stmt-1");
  // An empty id and a missing one both leave query_id unset, so callers need not tell them apart.
  EXPECT_FALSE(timeout::client_query_timeout_error(std::string()).query_id.has_value());
  EXPECT_FALSE(timeout::client_query_timeout_error(std::nullopt).query_id.has_value());
  EXPECT_TRUE(timeout::is_client_query_timeout(error));
}

TEST(ClientTimeout, RecognisedByKindAndSqlStateOnly) {
  // The REST layer marks its deadline error retryable; it must still lead to the clean-up.
  EXPECT_TRUE(timeout::is_client_query_timeout(
      kernel_error::Error::timeout().context("Client query timeout expired").with_sql_state("HYT00")));
  // A gateway time-out of one request is not the client deadline.
  EXPECT_FALSE(timeout::is_client_query_timeout(kernel_error::Error::timeout().context("HTTP 504")));
  // The SQLSTATE alone is not enough either: HYT00 on an SqlError is not taken for the client
  // deadline.
  EXPECT_FALSE(timeout::is_client_query_timeout(
      kernel_error::Error::sql_error().context("query timed out").with_sql_state("HYT00")));
}

// Builds a manifest with only column names and positions counted from 0 in argument order; the
// other fields keep their defaults.
types::sea::ResultManifest manifest_of(std::initializer_list<const char*> names) {
  types::sea::ResultManifest manifest;
  int position = 0;
  for (const char* name : names) {
    types::sea::ColumnInfo column;
    column.name = name;
    column.position = position++;
    manifest.schema.columns.push_back(column);
  }
  return manifest;
}

TEST(DmlCount, ManifestColumns) {
  using dml_count::manifest_is_dml_count;
  EXPECT_TRUE(manifest_is_dml_count(manifest_of({"num_affected_rows"})));
  EXPECT_TRUE(manifest_is_dml_count(
      manifest_of({"num_affected_rows", "num_inserted_rows", "num_updated_rows", "num_deleted_rows"})));
  // The count of affected rows is required, an unknown column beside it disqualifies the manifest,
  // and names match by exact case. No columns at all is not a DML count.
  EXPECT_FALSE(manifest_is_dml_count(manifest_of({"num_inserted_rows"})));
  EXPECT_FALSE(manifest_is_dml_count(manifest_of({"num_affected_rows", "rows"})));
  EXPECT_FALSE(manifest_is_dml_count(manifest_of({"NUM_AFFECTED_ROWS"})));
  EXPECT_FALSE(manifest_is_dml_count(manifest_of({})));
}

TEST(StatementStatusMapping, FailedStatusBuildsSqlError) {
  // This one status is changed step by step, so each later case keeps the fields set before it.
  types::sea::StatementStatus status;
  status.state = types::sea::StatementState::Failed;
  auto bare = StatementStatus::from_sea_status("s1", status);
  ASSERT_EQ(bare.kind(), StatementStatus::Kind::Failed);
  EXPECT_EQ(bare.error()->kind, ErrorKind::SqlError);
  EXPECT_EQ(bare.error()->message, "Unknown error");
  EXPECT_EQ(bare.error()->query_id, "s1");
  EXPECT_FALSE(bare.error()->sql_state.has_value());

  status.sql_state = "4200";  // not five bytes: taken from the message instead
  // The error code is present but empty and the message carries a SQLSTATE, which is used because
  // the four-byte field is rejected.
  status.error = types::sea::ServiceError{std::string(""), std::string("boom SQLSTATE: 42P01 here"), std::nullopt};
  status.display_message = "shown";
  auto full = StatementStatus::from_sea_status("s2", status);
  EXPECT_EQ(full.error()->message, "boom SQLSTATE: 42P01 here");
  EXPECT_EQ(full.error()->sql_state, "42P01");
  EXPECT_FALSE(full.error()->error_code.has_value());  // present but empty
  EXPECT_EQ(full.error()->display_message, "shown");

  // A five-byte field wins over the 42P01 that is still in the message.
  status.sql_state = "22003";
  status.error->error_code = "E1";
  auto coded = StatementStatus::from_sea_status("s3", status);
  EXPECT_EQ(coded.error()->sql_state, "22003");
  EXPECT_EQ(coded.error()->error_code, "E1");
}

TEST(StatementStatusMapping, StatesMapToKinds) {
  types::sea::StatementStatus status;
  // Failed is missing here because it also builds an error, which the test above covers.
  const std::pair<types::sea::StatementState, StatementStatus::Kind> cases[] = {
      {types::sea::StatementState::Pending, StatementStatus::Kind::Pending},
      {types::sea::StatementState::Running, StatementStatus::Kind::Running},
      {types::sea::StatementState::Succeeded, StatementStatus::Kind::Succeeded},
      {types::sea::StatementState::Canceled, StatementStatus::Kind::Canceled},
      {types::sea::StatementState::Closed, StatementStatus::Kind::Closed},
  };
  for (const auto& [state, kind] : cases) {
    status.state = state;
    EXPECT_EQ(StatementStatus::from_sea_status("s", status).kind(), kind);
  }
}

TEST(ValidityFlagTest, CopiesShareTheFlag) {
  ValidityFlag flag;
  // The copy is made before the invalidation, so its failing check proves that both look at shared
  // state rather than at a value taken when copying.
  ValidityFlag copy = flag;
  EXPECT_TRUE(copy.check());
  flag.invalidate();
  auto checked = copy.check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().kind, ErrorKind::InvalidStatementHandle);
  EXPECT_EQ(checked.error().message, kInvalidatedHandleMessage);
}

}  // namespace
}  // namespace quorvantel_sql_kernel::statement
