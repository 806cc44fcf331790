// The reshaping reader over a scripted inner reader, and the static catalog results.
#include <deque>
#include <variant>

#include <gtest/gtest.h>

#include "columnar/array/array_binary.h"
#include "columnar/array/array_primitive.h"
#include "columnar/testing/gtest_util.h"
#include "metadata/legacy_reshaping_reader.h"
#include "metadata/static_data.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::metadata {
namespace {

using kernel_error::Error;
using kernel_error::Result;
using reader::BatchPoll;
using reader::RecordBatchPtr;

// Drives a reshaping reader over an inner reader whose answers are scripted, then checks the fixed
// table-type and type-info batches. The reader under test pulls an item from the script and hands
// a batch to the function made by reshape, whose call counter shows when reshaping was skipped.
// Asynchronous calls are run to completion on the spot, so a test is a plain sequence of pulls
// that has to follow the order of its script.
struct NotReady {};
using Item = std::variant<RecordBatchPtr, Error, NotReady>;

// Hands out its items in order (a null batch is the end); counts schema calls.
class ScriptedReader final : public reader::ResultReader {
 public:
  explicit ScriptedReader(std::deque<Item> items) : items_(std::move(items)) {}
  // Fails on purpose: a reshaping reader that forwarded the schema call would fail the schema
  // check in the first test.
  reader::Task<reader::SchemaPtr> schema() override { co_return Error::internal().context("inner schema"); }
  // The awaited form has no way to say "not ready", so it discards leading markers and goes on to
  // the item behind them.
  reader::Task<RecordBatchPtr> next_batch() override {
    while (!items_.empty() && std::holds_alternative<NotReady>(items_.front())) items_.pop_front();
    co_return take();
  }
  Result<BatchPoll> try_next_batch() override {
    // The marker is used up by the poll that reports it. With {NotReady, batch} the first poll
    // says not ready, the second returns the batch and the third reports the end.
    if (!items_.empty() && std::holds_alternative<NotReady>(items_.front())) {
      items_.pop_front();
      return BatchPoll::not_ready();
    }
    Result<RecordBatchPtr> next = take();
    if (!next) return std::move(next).error();
    return *next ? BatchPoll::ready(*next) : BatchPoll::end();
  }

 private:
  // Shared by both pull methods. The front item must not be NotReady, because std::get would then
  // throw; both callers remove such markers first.
  Result<RecordBatchPtr> take() {
    // An exhausted script keeps answering with a null batch, so the end can be pulled again and
    // again.
    if (items_.empty()) return RecordBatchPtr();
    // Moved into a local before the pop, which destroys the front element; the pointer from get_if
    // then refers to the local.
    Item item = std::move(items_.front());
    items_.pop_front();
    if (auto* error = std::get_if<Error>(&item)) return std::move(*error);
    return std::get<RecordBatchPtr>(item);
  }
  std::deque<Item> items_;
};

RecordBatchPtr numbers(const std::string& json) {
  return columnar::testing::RecordBatchFromJSON(columnar::schema({columnar::field("n", columnar::int32())}), json);
}

const reader::SchemaPtr& target() {
  // Static, so each call returns the same pointer. The tests compare schema pointers, and an equal
  // schema built anew would not pass.
  static const reader::SchemaPtr schema = columnar::schema({columnar::field("N", columnar::int32(), false)});
  return schema;
}

// Renames the column; a batch holding a null fails the non-null target.
legacy_shape::ReshapeFn reshape(int* calls) {
  // Keeps only the pointer to the counter, so the counter has to outlive the reader; the tests
  // declare it first.
  return [calls](const columnar::RecordBatch& batch) -> Result<RecordBatchPtr> {
    // Counted before the batch is built, so a reshape that fails counts too.
    ++*calls;
    auto shaped = columnar::RecordBatch::Make(target(), batch.num_rows(), batch.columns());
    if (!shaped.ok()) return Error::data_loss().context("reshape: " + shaped.status().message());
    return *shaped;
  };
}

template <class T>
T run(util::runtime::Awaitable<T> op) {
  return util::runtime::block_on_current(std::move(op));
}

TEST(LegacyReshapingReader, ReshapesEachBatchAndKeepsGoingAfterAFailedOne) {
  int calls = 0;
  // The script holds a good row, a null that the target forbids, a batch without rows, and an
  // error from the inner reader.
  legacy_shape::LegacyReshapingReader reader(
      std::make_unique<ScriptedReader>(std::deque<Item>{numbers("[[1]]"), numbers("[[null]]"), numbers("[]"),
                                                        Error::network_error().context("gone")}),
      target(), reshape(&calls));
  auto schema = run(reader.schema());
  ASSERT_TRUE(schema);
  EXPECT_EQ(*schema, target());  // never asks the inner reader

  auto first = run(reader.next_batch());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->schema(), target());
  auto second = run(reader.next_batch());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message.rfind("reshape: ", 0), 0u);
  // A batch with zero rows is still a batch: it is reshaped and returned, and must not be taken
  // for the null that marks the end.
  auto empty = run(reader.next_batch());
  ASSERT_TRUE(empty && *empty);
  EXPECT_EQ((*empty)->num_rows(), 0);
  auto inner_error = run(reader.next_batch());
  ASSERT_FALSE(inner_error);
  EXPECT_EQ(inner_error.error().kind, kernel_error::ErrorKind::NetworkError);
  auto end = run(reader.next_batch());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  // The good, the failing and the empty batch make three calls; the inner error and the end add
  // none.
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(reader.metrics());
}

TEST(LegacyReshapingReader, TryNextBatchPassesNotReadyAndEndWithoutReshaping) {
  int calls = 0;
  legacy_shape::LegacyReshapingReader reader(
      std::make_unique<ScriptedReader>(std::deque<Item>{NotReady{}, numbers("[[7]]")}), target(), reshape(&calls));
  auto waiting = reader.try_next_batch();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->kind(), BatchPoll::Kind::NotReady);
  EXPECT_EQ(calls, 0);
  auto ready = reader.try_next_batch();
  ASSERT_TRUE(ready && ready->is_ready());
  EXPECT_EQ(ready->batch()->schema(), target());
  EXPECT_EQ(reader.try_next_batch()->kind(), BatchPoll::Kind::End);
  EXPECT_EQ(calls, 1);
}

// Expects exactly one batch and then the end. It uses EXPECT because the ASSERT macros need a
// function returning void.
RecordBatchPtr only_batch(reader::ResultReaderPtr reader) {
  auto batch = run(reader->next_batch());
  EXPECT_TRUE(batch && *batch);
  auto end = run(reader->next_batch());
  EXPECT_TRUE(end && !*end);
  return batch ? *batch : nullptr;
}

TEST(StaticCatalogResults, TableTypes) {
  auto types = only_batch(std::move(*static_data::table_types_reader({"SYSTEM TABLE", "TABLE", "VIEW", "METRIC_VIEW"})));
  auto expected = columnar::testing::ArrayFromJSON(columnar::utf8(), R"(["SYSTEM TABLE", "TABLE", "VIEW", "METRIC_VIEW"])");
  EXPECT_TRUE(types->column(0)->Equals(*expected));
  EXPECT_FALSE(types->schema()->field(0)->nullable());
  // An empty list still yields one batch, with no rows, rather than an immediate end.
  EXPECT_EQ(only_batch(std::move(*static_data::table_types_reader({})))->num_rows(), 0);
}

TEST(StaticCatalogResults, TypeInfo) {
  auto info = only_batch(std::move(*static_data::type_info_reader()));
  ASSERT_EQ(info->num_rows(), 20);
  ASSERT_EQ(info->num_columns(), 18);
  const auto& names = static_cast<const columnar::StringArray&>(*info->GetColumnByName("TYPE_NAME"));
  EXPECT_EQ(names.GetView(0), "VOID");
  EXPECT_EQ(names.GetView(19), "INTERVAL_DAY_TIME");
  // Parses the expected JSON with the column's own type, so this compares values and leaves the
  // type itself unchecked.
  auto expect = [&](const char* column, const std::string& json) {
    auto values = info->GetColumnByName(column);
    EXPECT_TRUE(values->Equals(*columnar::testing::ArrayFromJSON(values->type(), json))) << column << values->ToString();
  };
  expect("DATA_TYPE", "[0, 16, 12, -2, -6, 5, 4, -5, 6, 8, 3, 91, 93, 2003, 2000, 2002, 1, 12, 1111, 1111]");
  // Positions line up with TYPE_NAME across these lists. Rows 4 to 10 are the numeric block: they
  // alone have a precision, a radix of 10 and a false UNSIGNED_ATTRIBUTE.
  expect("PRECISION", "[null, null, null, null, 3, 5, 10, 19, 7, 15, 38, null, null, null, null, null, null, null, null, null]");
  expect("CASE_SENSITIVE", "[false, false, true, false, false, false, false, false, false, false, false, false, false, "
                           "false, false, false, false, false, false, false]");
  expect("SEARCHABLE", "[3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0, 3, 3, 3, 3]");
  expect("UNSIGNED_ATTRIBUTE", "[true, true, true, true, false, false, false, false, false, false, false, true, true, "
                               "true, true, true, true, true, true, true]");
  expect("NUM_PREC_RADIX", "[null, null, null, null, 10, 10, 10, 10, 10, 10, 10, null, null, null, null, null, null, "
                           "null, null, null]");
  expect("MAXIMUM_SCALE", "[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]");
  expect("NULLABLE", "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]");
  expect("LITERAL_PREFIX", "[null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, "
                           "null, null, null, null, null]");
}

}  // namespace
}  // namespace quorvantel_sql_kernel::metadata
