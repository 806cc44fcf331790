// What every catalog call shares, without a server: the rule that turns "no such object" errors into
// empty listings, and the current catalog / schema lookups over scripted answers.
#include <gtest/gtest.h>

#include "../statement/fake_transport.h"
#include "columnar/testing/gtest_util.h"
#include "metadata_v0/metadata.h"

namespace quorvantel_sql_kernel::metadata_v0 {
namespace {

using kernel_error::ErrorKind;
using statement::testing::SessionFixture;

// The SQLSTATE and the message are independent ways to match. State 42704 suffices even with an
// empty message, and under state 42000 the class SCHEMA_NOT_FOUND in the message still decides.
// The near misses set the limits: 427041 and 4270 show that the state is compared whole,
// TABLE_OR_VIEW_NOT_FOUN that a truncated class name does not count.
TEST(NotFoundRule, ExactSqlStateOrAServiceErrorClassInTheMessage) {
  struct Case {
    ErrorKind kind;
    // nullopt leaves the error without a state, so the message alone has to decide.
    std::optional<std::string> sql_state;
    std::string message;
    bool not_found;
  };
  const Case cases[] = {
      {ErrorKind::SqlError, "42704", "anything at all", true},
      {ErrorKind::SqlError, std::nullopt, "[TABLE_OR_VIEW_NOT_FOUND] The table `t` cannot be found.", true},
      {ErrorKind::SqlError, std::nullopt, "Catalog 'c' was not found: NO_SUCH_CATALOG_EXCEPTION", true},
      {ErrorKind::SqlError, "42000", "SCHEMA_NOT_FOUND", true},
      {ErrorKind::InvalidArgument, std::nullopt, "bad name (INVALID_PARAMETER_VALUE)", true},  // kind not consulted
      {ErrorKind::Internal, "42704", "", true},
      {ErrorKind::SqlError, std::nullopt, "table_or_view_not_found", false},  // case-sensitive
      {ErrorKind::SqlError, "42P01", "relation does not exist", false},
      {ErrorKind::SqlError, "427041", "no class named", false},  // exactly 42704, nothing more
      {ErrorKind::SqlError, "4270", "", false},
      {ErrorKind::SqlError, std::nullopt, "TABLE_OR_VIEW_NOT_FOUN", false},
  };
  for (const auto& c : cases) {
    Error error = Error(c.kind).context(c.message);
    if (c.sql_state) error = std::move(error).with_sql_state(*c.sql_state);
    EXPECT_EQ(is_object_not_found(error), c.not_found) << c.sql_state.value_or("<none>") << " " << c.message;
  }
}

// An answer of the lookup statement: one batch from a schema and JSON rows, or none at all.
struct Answer {
  // Left empty, it makes batch_of build one row without columns, and `rows` is then not read.
  std::vector<std::shared_ptr<columnar::Field>> fields;
  std::string rows;
  // Checked first: the other two members are ignored and the lookup gets a null batch.
  bool no_batch = false;
};

reader::RecordBatchPtr batch_of(const Answer& answer) {
  if (answer.no_batch) return nullptr;
  // The row count of 1 matters: the batch is not empty by rows, so only a check of the column
  // count can reject it.
  if (answer.fields.empty()) return *columnar::RecordBatch::Make(columnar::schema({}), 1, columnar::ArrayVector{});
  return columnar::testing::RecordBatchFromJSON(columnar::schema(answer.fields), answer.rows);
}

std::shared_ptr<columnar::Field> text(const std::string& name) { return columnar::field(name, columnar::utf8()); }
std::shared_ptr<columnar::Field> number(const std::string& name) { return columnar::field(name, columnar::int64()); }

// Each shape that cannot yield one string ends in DataLoss, with a message that tells the shapes
// apart; only a missing row and a missing column share one.
TEST(CurrentCatalog, AnswersThatAreNotOneTextGiveDataLoss) {
  const std::pair<Answer, std::string> cases[] = {
      {{{}, "", true}, "CURRENT_CATALOG() returned no result"},
      {{{text("c")}, "[]"}, "CURRENT_CATALOG() returned no rows or columns"},
      {{{}, ""}, "CURRENT_CATALOG() returned no rows or columns"},
      {{{number("c")}, R"([{"c": 1}])"}, "CURRENT_CATALOG() result is not a UTF-8 string"},
      {{{text("c")}, R"([{"c": null}])"}, "CURRENT_CATALOG() returned null"},
  };
  for (const auto& [answer, message] : cases) {
    SessionFixture fx;
    // The init-capture is needed because a structured binding cannot be captured by name before
    // C++20. It refers into `cases`, which outlives the fixture.
    fx.transport->batch = [&answer = answer] { return batch_of(answer); };
    auto catalog = fx.run(Metadata(fx.session).current_catalog());
    ASSERT_FALSE(catalog) << message;
    EXPECT_EQ(catalog.error().kind, ErrorKind::DataLoss) << message;
    EXPECT_EQ(catalog.error().message, message);
    // Each case has its own fixture, so the statement id starts again at stmt-1. Exactly one close
    // is expected although the lookup failed.
    EXPECT_EQ(fx.transport->closed_ids(), std::vector<std::string>{"stmt-1"}) << "closed after the read: " << message;
  }
}

// Unlike the lookup of catalog and schema together, this one accepts surplus columns: the `extra`
// column and the second row are ignored.
TEST(CurrentCatalog, FirstRowOfTheFirstColumnAndACloseFailureOnlyLogged) {
  SessionFixture fx;
  // Stays set for both lookups in this test. The first must still return its value, as the close
  // comes after the read.
  fx.transport->fail_close = true;
  fx.transport->batch = [] { return batch_of({{text("c"), number("extra")}, R"([{"c": "main", "extra": 1}, {"c": "x", "extra": 2}])"}); };
  auto catalog = fx.run(Metadata(fx.session).current_catalog());
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(*catalog, "main");
  EXPECT_FALSE(fx.transport->closed_ids().empty());  // tried; the drop of the statement may try again

  fx.transport->fail_execute = true;  // an execution error passes through unchanged
  auto failed = fx.run(Metadata(fx.session).current_catalog());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::SqlError);
  EXPECT_EQ(failed.error().message, "syntax error");
  // The drop's second close runs in the background: it ends before the fixture's runtime does.
  EXPECT_TRUE(fx.settled());
}

// Exactly two columns are required, so one or three fail with the same message as an answer
// without rows. Once the shape fits, each name is checked for type and null under its own function
// name, which tells the caller which of the two is bad.
TEST(CurrentCatalogAndSchema, AnswersThatAreNotTwoTextsGiveDataLoss) {
  const std::pair<Answer, std::string> cases[] = {
      {{{}, "", true}, "Current catalog/schema returned no result"},
      {{{text("c")}, R"([{"c": "main"}])"}, "Current catalog/schema returned no rows or unexpected columns"},
      {{{text("c"), text("s"), text("x")}, R"([{"c": "a", "s": "b", "x": "c"}])"},
       "Current catalog/schema returned no rows or unexpected columns"},
      {{{text("c"), text("s")}, "[]"}, "Current catalog/schema returned no rows or unexpected columns"},
      {{{number("c"), text("s")}, R"([{"c": 1, "s": "b"}])"}, "CURRENT_CATALOG() result is not a UTF-8 string"},
      {{{text("c"), number("s")}, R"([{"c": "a", "s": 1}])"}, "CURRENT_SCHEMA() result is not a UTF-8 string"},
      {{{text("c"), text("s")}, R"([{"c": "a", "s": null}])"}, "CURRENT_SCHEMA() returned null"},
      // The catalog is checked first.
      {{{text("c"), number("s")}, R"([{"c": null, "s": 1}])"}, "CURRENT_CATALOG() returned null"},
  };
  for (const auto& [answer, message] : cases) {
    SessionFixture fx;
    fx.transport->batch = [&answer = answer] { return batch_of(answer); };
    auto names = fx.run(Metadata(fx.session).current_catalog_and_schema());
    ASSERT_FALSE(names) << message;
    EXPECT_EQ(names.error().kind, ErrorKind::DataLoss) << message;
    EXPECT_EQ(names.error().message, message);
    // One close is expected on the failing paths too.
    EXPECT_EQ(fx.transport->closed_ids().size(), 1u) << message;
  }

  // In the success case the pair holds the catalog first and the schema second, in the order of
  // the answer's columns.
  SessionFixture fx;
  fx.transport->batch = [] { return batch_of({{text("c"), text("s")}, R"([{"c": "main", "s": "default"}])"}); };
  auto names = fx.run(Metadata(fx.session).current_catalog_and_schema());
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, (std::pair<std::string, std::string>("main", "default")));
}

}  // namespace
}  // namespace quorvantel_sql_kernel::metadata_v0
