// A SELECT from the kernel's C interface to the emulator and back, batch by batch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "columnar/array/array_binary.h"
#include "columnar/array/array_primitive.h"
#include "kernel_session_fixture.h"
#include "result_stream/row.h"
#include "util/json/json_document.h"

namespace kernel_query_test {
namespace {

using QueryPathTest = KernelQueryTest;

// Handles of one run, filled from top to bottom. A step that fails leaves its pointer and the
// later ones null, and `finish` skips null handles, so a half-filled value can still be passed to
// it.
struct Executed {
  kernel_statement_t* stmt = nullptr;
  kernel_executed_statement_t* exec = nullptr;
  kernel_result_stream_t* stream = nullptr;
  std::string id;
};

class QueryPath : public KernelQueryTest {
 protected:
  // Failures are recorded with EXPECT, not ASSERT, because a function that returns a value cannot
  // use ASSERT. The early return keeps a null executed statement away from the calls that read its
  // id and its stream.
  Executed execute(const std::string& sql) {
    Executed e;
    e.stmt = statement(sql);
    EXPECT_EQ(kernel_statement_execute(e.stmt, &e.exec), KERNEL_STATUS_SUCCESS) << last_error_text();
    if (!e.exec) return e;
    // The id is copied into a std::string, so a test can still search the journal for it after
    // `finish` has closed the handle it came from.
    e.id = kernel_executed_statement_query_id(e.exec);
    EXPECT_EQ(kernel_executed_statement_get_result_stream(e.exec, &e.stream), KERNEL_STATUS_SUCCESS) << last_error_text();
    return e;
  }
  // Closes in the reverse order of creation: stream, executed statement, statement. The pointers
  // are not cleared, so call this once for each Executed.
  void finish(Executed& e) {
    if (e.stream) {
      EXPECT_EQ(kernel_result_stream_close(e.stream), KERNEL_STATUS_SUCCESS);
    }
    if (e.exec) {
      EXPECT_EQ(kernel_executed_statement_close(e.exec), KERNEL_STATUS_SUCCESS);
    }
    if (e.stmt) {
      EXPECT_EQ(kernel_statement_close(e.stmt), KERNEL_STATUS_SUCCESS);
    }
  }
};

// Rows 0..n-1 of "SELECT i, i * 2 AS twice, 'v' || i AS label" in order, across all batches.
void expect_range_rows(const std::vector<std::shared_ptr<columnar::RecordBatch>>& batches, std::int64_t n) {
  // The counter runs on across batches, so a row lost, repeated or swapped at a batch boundary
  // fails just like one inside a batch. The comparison with `n` after the loop catches a stream
  // that stops early, including one with no batches at all.
  std::int64_t expected = 0;
  for (const auto& batch : batches) {
    ASSERT_EQ(batch->num_columns(), 3);
    // These casts are unchecked: the query must yield two 64-bit integer columns and then a string
    // column, or the values are read through the wrong layout.
    const auto& i = static_cast<const columnar::Int64Array&>(*batch->column(0));
    const auto& twice = static_cast<const columnar::Int64Array&>(*batch->column(1));
    const auto& label = static_cast<const columnar::StringArray&>(*batch->column(2));
    for (std::int64_t row = 0; row < batch->num_rows(); ++row, ++expected) {
      ASSERT_EQ(i.Value(row), expected);
      ASSERT_EQ(twice.Value(row), 2 * expected);
      ASSERT_EQ(label.GetView(row), std::string("v").append(std::to_string(expected)));
    }
  }
  EXPECT_EQ(expected, n);
}

// 1000 rows: the tests that set rowsPerChunk to 100 rely on this to get ten chunks, numbered 0 to
// 9.
constexpr const char* kRangeSql = "SELECT i, i * 2 AS twice, 'v' || CAST(i AS VARCHAR) AS label FROM range(0, 1000) t(i)";

TEST_F(QueryPath, InlineSingleChunkWithFieldMetadataAndOneClose) {
  Executed e = execute(kRangeSql);
  std::shared_ptr<columnar::Schema> schema;
  auto batches = read_all(e.stream, &schema);
  expect_range_rows(batches, 1000);
  ASSERT_TRUE(schema);
  ASSERT_EQ(schema->num_fields(), 3);
  EXPECT_EQ(schema->field(1)->name(), "twice");
  const auto& metadata = schema->field(0)->metadata();
  ASSERT_TRUE(metadata);
  EXPECT_EQ(*metadata->Get("quorvantel.type_name"), "BIGINT");
  EXPECT_TRUE(metadata->Contains("quorvantel.type_text"));
  EXPECT_TRUE(metadata->Contains("Quorvantel:DataType:SqlName"));
  // The metadata is checked a second time on a batch's own schema, which arrives with the batch
  // and not through the stream's schema call.
  ASSERT_TRUE(batches.front()->schema()->field(2)->metadata());
  EXPECT_EQ(*batches.front()->schema()->field(2)->metadata()->Get("quorvantel.type_name"), "STRING");
  finish(e);
  // The requests must be complete before they are counted. Counting earlier could miss a close
  // still on its way, or a second one that follows it.
  ASSERT_TRUE(background_settled());
  EXPECT_EQ(count_requests("DELETE", "/statements/" + e.id), 1u);
}

// One cell as DuckDB's JSON rows write it: the token kind and its text.
struct JsonCell {
  quorvantel_sql_kernel::util::json::TokenKind kind;
  std::string text;
};
using JsonRows = std::vector<std::vector<JsonCell>>;

// The rows DuckDB itself answers for `sql` (through the emulator's control API, not the REST path).
JsonRows duckdb_rows(quorvantel::testing::EmulatorProcess& emulator, const std::string& sql) {
  using quorvantel_sql_kernel::util::json::TokenKind;
  const std::string body = emulator.run_sql(sql);
  const auto document = quorvantel_sql_kernel::util::json::Document::parse(body);
  const auto& tokens = document.tokens();
  // Finds the "rows" key, then steps over it and the outer array's opening token. In
  // {"rows":[[1,"v1"],[2,null]]} the key is at i, the outer array at i + 1 and the first row at i
  // + 2. Without such a key, i passes the end and the result has no rows.
  std::size_t i = 0;
  while (i < tokens.size() && !(tokens[i].kind == TokenKind::Key && document.text(tokens[i]) == "rows")) ++i;
  JsonRows rows;
  for (i += 2; i < tokens.size() && tokens[i].kind == TokenKind::BeginArray; ++i) {
    std::vector<JsonCell> row;
    // Takes scalar cells up to the row's closing token and leaves i on it. The outer loop's ++i
    // then reaches either the next row's opening token or the outer array's end, which stops the
    // loop. A nested array in a cell would end the row too soon.
    for (++i; tokens[i].kind != TokenKind::EndArray; ++i) {
      const TokenKind kind = tokens[i].kind;
      // Booleans get fixed words that match what `cell_text` returns for them. The token kind is
      // stored beside the text, so a JSON null stays distinct from a string that reads "null".
      std::string text = kind == TokenKind::True    ? "true"
                         : kind == TokenKind::False ? "false"
                                                    : std::string(document.text(tokens[i]));
      row.push_back({kind, std::move(text)});
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// One cell of a batch through the typed row getters, in the form DuckDB's JSON writes it.
std::optional<std::string> cell_text(const quorvantel_sql_kernel::result_stream::Row& row, std::size_t column,
                                     const columnar::DataType& type) {
  // The getters' results have two levels: the outer one holds an error, the inner one is empty for
  // SQL null. An error is recorded as a test failure and then also returned as nullopt, so the
  // caller sees nullopt in both cases. The branches turn each value type into text.
  auto text = [](auto value) -> std::optional<std::string> {
    EXPECT_TRUE(value) << value.error().to_string();
    if (!value || !value->has_value()) return std::nullopt;
    if constexpr (std::is_same_v<std::decay_t<decltype(**value)>, std::string_view>) {
      return std::string(**value);
    } else if constexpr (std::is_same_v<std::decay_t<decltype(**value)>, std::string>) {
      return **value;
    } else if constexpr (std::is_same_v<std::decay_t<decltype(**value)>, bool>) {
      return std::string(**value ? "true" : "false");
    } else if constexpr (std::is_same_v<std::decay_t<decltype(**value)>, quorvantel_sql_kernel::statement::CivilDate>) {
      char date[32];
      std::snprintf(date, sizeof date, "%04d-%02u-%02u", (**value).year, (**value).month, (**value).day);
      return std::string(date);
    } else {
      return std::to_string(**value);
    }
  };
  switch (type.id()) {
    case columnar::Type::INT16:
    case columnar::Type::INT32:
    case columnar::Type::INT64:
      return text(row.get_i64(column));
    // Doubles do not go through `text`, because std::to_string keeps only six decimals: 1/7 would
    // become 0.142857. Seventeen significant digits are enough for the text to parse back to the
    // same double.
    case columnar::Type::DOUBLE: {
      auto value = row.get_f64(column);
      EXPECT_TRUE(value);
      if (!value || !value->has_value()) return std::nullopt;
      char exact[64];
      std::snprintf(exact, sizeof exact, "%.17g", **value);
      return std::string(exact);
    }
    case columnar::Type::STRING:
      return text(row.get_str(column));
    case columnar::Type::BOOL:
      return text(row.get_bool(column));
    case columnar::Type::DECIMAL128:
      return text(row.get_decimal(column));
    case columnar::Type::DATE32:
      return text(row.get_date(column));
    default:
      ADD_FAILURE() << "column " << column << " has an unexpected type " << type.ToString();
      return std::nullopt;
  }
}

void expect_batches_match_duckdb(const std::vector<std::shared_ptr<columnar::RecordBatch>>& batches,
                                 const JsonRows& expected) {
  using quorvantel_sql_kernel::util::json::TokenKind;
  // Index of the next expected row, kept across batches so that batch boundaries have no influence
  // on the comparison.
  std::size_t at = 0;
  for (const auto& batch : batches) {
    for (std::int64_t r = 0; r < batch->num_rows(); ++r, ++at) {
      ASSERT_LT(at, expected.size()) << "more rows than DuckDB answers";
      const auto& want = expected[at];
      ASSERT_EQ(static_cast<std::size_t>(batch->num_columns()), want.size());
      const quorvantel_sql_kernel::result_stream::Row row(*batch, r);
      for (std::size_t c = 0; c < want.size(); ++c) {
        const auto got = cell_text(row, c, *batch->column(static_cast<int>(c))->type());
        // Null is decided by the token kind and not by the text. `*got` in the message is
        // evaluated only when the assertion fails, which is when it holds a value.
        if (want[c].kind == TokenKind::Null) {
          ASSERT_FALSE(got) << "row " << at << " column " << c << ": " << *got;
          continue;
        }
        ASSERT_TRUE(got) << "row " << at << " column " << c << " is null, DuckDB has " << want[c].text;
        // Equal doubles may be spelled differently, such as 0.1 and 0.10000000000000001, so both
        // texts are parsed and the numbers compared, without a tolerance. Other types must match
        // as text.
        if (batch->column(static_cast<int>(c))->type_id() == columnar::Type::DOUBLE) {
          ASSERT_EQ(std::stod(*got), std::stod(want[c].text)) << "row " << at << " column " << c;
        } else {
          ASSERT_EQ(*got, want[c].text) << "row " << at << " column " << c;
        }
      }
    }
  }
  // The check inside the loop only catches surplus rows; this one catches missing rows.
  EXPECT_EQ(at, expected.size());
}

// One column for each type that `cell_text` handles differently. Row 7, for example, is -21 for n,
// 1 for d, 'v7' for s, false for b, -993.25 for m and 2024-01-08 for day; row 0 has a null s.
// ORDER BY fixes the row order, so two separate runs can be compared by position.
TEST_F(QueryPath, EveryBatchMatchesDuckDbInEachResultShape) {
  const std::string sql =
      "SELECT i, CAST(i AS INTEGER) * -3 AS n, CAST(i AS DOUBLE) / 7 AS d, "
      "CASE WHEN i % 5 = 0 THEN NULL ELSE 'v' || CAST(i AS VARCHAR) END AS s, i % 2 = 0 AS b, "
      "CAST(i AS DECIMAL(12,2)) - 1000.25 AS m, DATE '2024-01-01' + CAST(i AS INTEGER) AS day "
      "FROM range(0, 2500) t(i) ORDER BY i";
  // The expected rows are computed once, before the first shape is configured, and serve all the
  // shapes.
  const JsonRows expected = duckdb_rows(emulator(), sql);
  ASSERT_EQ(expected.size(), 2500u);
  // Plain results with and without LZ4, then the same in chunks. At 300 rows a chunk, 2500 rows
  // need nine chunks with 100 rows in the last; at 1000 they need three with 500 in the last, so
  // uneven final chunks are covered too.
  const char* shapes[] = {
      R"({"lz4":true})",
      R"({"lz4":false})",
      R"({"lz4":true,"inlineStreaming":true,"inlineMaxBytes":64,"rowsPerChunk":300})",
      R"({"lz4":false,"inlineStreaming":true,"inlineMaxBytes":64,"rowsPerChunk":1000})",
  };
  for (const char* shape : shapes) {
    SCOPED_TRACE(shape);
    emulator().configure(shape);
    Executed e = execute(sql);
    ASSERT_NE(e.stream, nullptr);
    auto batches = read_all(e.stream);
    expect_batches_match_duckdb(batches, expected);
    finish(e);
  }
}

TEST_F(QueryPath, SeveralInlineChunksStreamInOrder) {
  emulator().configure(R"({"inlineStreaming":true,"inlineMaxBytes":64,"rowsPerChunk":100})");
  Executed e = execute(kRangeSql);
  auto batches = read_all(e.stream);
  expect_range_rows(batches, 1000);
  // 1000 rows at 100 a chunk make ten chunks. The first comes with the execute response, which
  // leaves nine to fetch. Both checks are lower bounds, so a chunk split into several batches or a
  // repeated request does not fail the test.
  EXPECT_GE(batches.size(), 10u);
  EXPECT_GE(count_requests("GET", "/result/chunks/"), 9u);
  finish(e);
}

TEST_F(QueryPath, MidStreamChunkFailureSurfacesOnALaterBatch) {
  emulator().configure(R"({"inlineStreaming":true,"inlineMaxBytes":64,"rowsPerChunk":100})");
  emulator().add_fault(R"({"method":"GET","path":"/result/chunks/3","status":404})");
  Executed e = execute(kRangeSql);
  int delivered = 0;
  KernelStatusCode status = KERNEL_STATUS_SUCCESS;
  while (status == KERNEL_STATUS_SUCCESS) {
    ArrowArray array{};
    ArrowSchema schema{};
    status = kernel_result_stream_next_batch(e.stream, &array, &schema);
    if (status != KERNEL_STATUS_SUCCESS) break;
    // A successful call with a null release callback marks the end of the stream. Here that would
    // mean the rows from chunk 3 on were dropped without an error.
    ASSERT_NE(array.release, nullptr) << "the stream ended without the failure";
    // The batch is not imported here, so the test itself must release both structures. In
    // `read_all` the import takes them over.
    array.release(&array);
    schema.release(&schema);
    ++delivered;
  }
  // The batches before the failed chunk must still reach the reader, and the failure must not
  // replace them.
  EXPECT_EQ(delivered, 3);  // chunks 0..2
  EXPECT_EQ(status, KERNEL_STATUS_NOT_FOUND) << last_error_text();
  finish(e);
}

TEST_F(QueryPath, EmptyResultsReportTheirSchema) {
  for (const char* sql : {"SELECT i, 'x' AS s FROM range(0, 10) t(i) WHERE i < 0",
                          "SELECT i, 'x' AS s FROM range(0, 10) t(i) LIMIT 0"}) {
    SCOPED_TRACE(sql);
    Executed e = execute(sql);
    std::shared_ptr<columnar::Schema> schema;
    auto batches = read_all(e.stream, &schema);
    // Rows are summed rather than batches counted, since a batch with zero rows is also a correct
    // empty result.
    std::int64_t rows = 0;
    for (const auto& b : batches) rows += b->num_rows();
    EXPECT_EQ(rows, 0);
    ASSERT_TRUE(schema);
    ASSERT_EQ(schema->num_fields(), 2);
    EXPECT_EQ(schema->field(0)->name(), "i");
    finish(e);
  }
}

TEST_F(QueryPath, ZeroColumnResult) {
  Executed e = execute("CREATE TABLE zero_columns_probe (x INTEGER)");
  std::shared_ptr<columnar::Schema> schema;
  auto batches = read_all(e.stream, &schema);
  ASSERT_TRUE(schema);
  EXPECT_EQ(schema->num_fields(), 0);
  EXPECT_TRUE(batches.empty());
  // `read_all` has already reached the end. Asking again must report the end once more, as a
  // success with no array, and not as an error.
  bool ended = false;
  ArrowArray array{};
  ArrowSchema batch_schema{};
  EXPECT_EQ(kernel_result_stream_try_next_batch(e.stream, &ended, &array, &batch_schema), KERNEL_STATUS_SUCCESS);
  EXPECT_TRUE(ended);
  EXPECT_EQ(array.release, nullptr);
  finish(e);
}

TEST_F(QueryPath, DmlCount) {
  Executed create = execute("CREATE TABLE dml_probe (x INTEGER)");
  finish(create);
  Executed insert = execute("INSERT INTO dml_probe VALUES (1), (2), (3)");
  EXPECT_EQ(kernel_executed_statement_num_modified_rows(insert.exec), 3);
  finish(insert);
  // After the insert the table holds 1, 2 and 3; the condition matches 2 and 3, so two rows are
  // modified.
  Executed update = execute("UPDATE dml_probe SET x = x + 1 WHERE x > 1");
  EXPECT_EQ(kernel_executed_statement_num_modified_rows(update.exec), 2);
  finish(update);
}

TEST_F(QueryPath, LargerResultWithoutCompression) {
  emulator().configure(R"({"lz4":false})");
  Executed e = execute("SELECT i, i * 2 AS twice, 'v' || CAST(i AS VARCHAR) AS label FROM range(0, 20000) t(i)");
  expect_range_rows(read_all(e.stream), 20000);
  finish(e);
}

TEST_F(QueryPath, CancelWhileWaitingForAChunkLeavesTheStreamClosable) {
  emulator().configure(R"({"inlineStreaming":true,"inlineMaxBytes":64,"rowsPerChunk":100})");
  // The third chunk never comes: only the cancel can end the read that waits for it.
  emulator().add_fault(R"({"method":"GET","path":"/result/chunks/2$","action":"hang"})");
  Executed e = execute(kRangeSql);
  kernel_result_stream_canceller_t* canceller = nullptr;
  ASSERT_EQ(kernel_result_stream_canceller_new(e.stream, &canceller), KERNEL_STATUS_SUCCESS);
  // The cancel follows the two chunks that come at once; the reader is then waiting for the third,
  // or about to ask for it.
  std::atomic<int> delivered{0};
  std::thread cancelling([&] {
    // `wait(seen)` returns at once if the counter has already moved on from `seen`, so a
    // notification sent between the load and the wait is not lost. The loop then reads the counter
    // again until it reaches two.
    for (int seen = delivered.load(); seen < 2; seen = delivered.load()) delivered.wait(seen);
    EXPECT_EQ(kernel_result_stream_canceller_cancel(canceller), KERNEL_STATUS_SUCCESS);
  });
  KernelStatusCode status = KERNEL_STATUS_SUCCESS;
  while (status == KERNEL_STATUS_SUCCESS) {
    ArrowArray array{};
    ArrowSchema schema{};
    status = kernel_result_stream_next_batch(e.stream, &array, &schema);
    if (status != KERNEL_STATUS_SUCCESS || array.release == nullptr) break;
    array.release(&array);
    schema.release(&schema);
    ++delivered;
    delivered.notify_all();
  }
  // Copied before the later kernel calls on this thread, which set an error text of their own.
  const std::string message = last_error_text();
  // Joined before the canceller is freed below, because the thread still uses it.
  cancelling.join();
  EXPECT_EQ(status, KERNEL_STATUS_CANCELLED) << message;
  // Which of the two depends on whether the cancel came before the read began.
  EXPECT_TRUE(message == "result stream cancelled during next_batch" || message == "result stream was cancelled")
      << message;
  EXPECT_EQ(delivered.load(), 2);  // chunks 0 and 1; chunk 2 is still on its way
  ArrowArray array{};
  ArrowSchema schema{};
  // Cancelling is permanent: a later read fails too, and now there is just one possible message,
  // since the cancel surely came before this call.
  EXPECT_EQ(kernel_result_stream_next_batch(e.stream, &array, &schema), KERNEL_STATUS_CANCELLED);
  EXPECT_EQ(last_error_text(), "result stream was cancelled");
  EXPECT_EQ(kernel_result_stream_canceller_free(canceller), KERNEL_STATUS_SUCCESS);
  // Closing has to succeed even though the request for chunk 2 was never answered.
  finish(e);
}

}  // namespace
}  // namespace kernel_query_test
