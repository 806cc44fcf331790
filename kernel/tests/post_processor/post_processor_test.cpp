/*
 * Tests the reader wrapper that rewrites result columns as text, and the functions it builds on.
 * Most tests push one small batch through wrap_batch and compare the output schema, column types
 * and texts with the input. Comparing batch or column pointers shows whether data was passed on or
 * rebuilt. A scripted inner reader covers the order of outcomes over several reads, and direct
 * calls to the rewrite functions cover batches that don't fit the planned schema.
 */
#include <gtest/gtest.h>

#include <deque>

#include "columnar/array/array_binary.h"
#include "columnar/testing/gtest_util.h"
#include "columnar/util/key_value_metadata.h"
#include "post_processor_support.h"
#include "reader/post_processor/batch_rewrite.h"
#include "reader/post_processor/result_post_processor.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::reader::post_processor {
namespace {

using columnar::testing::RecordBatchFromJSON;
using testing::wrap_batch;

// The cast is to a reference, so a column that is not a string array throws std::bad_cast and the
// test fails instead of reading wrong data.
std::vector<std::string> texts(const columnar::Array& array) {
  const auto& strings = dynamic_cast<const columnar::StringArray&>(array);
  std::vector<std::string> out;
  for (int64_t i = 0; i < strings.length(); ++i) out.push_back(strings.IsNull(i) ? "<null>" : strings.GetString(i));
  return out;
}

TEST(PostProcessor, UnchangedResultPassesBatchesThrough) {
  auto schema = columnar::schema({columnar::field("a", columnar::int32())});
  auto batch = RecordBatchFromJSON(schema, R"([{"a":1}])");
  // The switches are positional: the first turns complex columns into JSON, the second turns
  // intervals into text. They are on here to show that a plain int32 column gives them nothing to
  // do.
  auto wrapped = wrap_batch(batch, {true, true, true});
  ASSERT_TRUE(wrapped.first.has_value());
  // This compares pointers, so the very same batch object must come out, not an equal copy.
  EXPECT_EQ(*wrapped.first, batch);
  EXPECT_FALSE(dynamic_cast<ResultPostProcessor&>(*wrapped.reader).has_transform());
}

TEST(PostProcessor, NullColumnBecomesAllNullTextWhateverTheSwitches) {
  auto metadata = columnar::key_value_metadata({"quorvantel.type_name"}, {"VOID"});
  auto schema = columnar::schema({columnar::field("n", columnar::null(), true, metadata),
                                  columnar::field("a", columnar::int32())});
  auto batch = RecordBatchFromJSON(schema, R"([{"n":null,"a":1},{"n":null,"a":2}])");
  // Both text switches are off, which shows that the null column is rewritten without being asked
  // for.
  auto wrapped = wrap_batch(batch, {false, false, true});
  ASSERT_TRUE(wrapped.first.has_value()) << wrapped.first.error().message;
  const auto& out = **wrapped.first;
  EXPECT_EQ(out.schema()->field(0)->type()->id(), columnar::Type::STRING);
  EXPECT_TRUE(out.schema()->field(0)->nullable());
  EXPECT_TRUE(out.schema()->field(0)->metadata()->Equals(*metadata));
  EXPECT_EQ(out.column(0)->null_count(), 2);
  EXPECT_EQ(out.column(1), batch->column(1));  // untouched columns are shared
}

// Sends the same batch through with the switches off and on. Off must return the identical batch;
// on must turn the list, struct and duration into text but leave the list_view column alone.
TEST(PostProcessor, ComplexColumnsBecomeJsonOnlyWhenAsked) {
  auto schema = columnar::schema({columnar::field("l", columnar::list(columnar::int32())),
                                  columnar::field("s", columnar::struct_({columnar::field("x", columnar::int32())})),
                                  columnar::field("d", columnar::duration(columnar::TimeUnit::SECOND)),
                                  columnar::field("lv", columnar::list_view(columnar::int32()))});
  auto batch = columnar::RecordBatch::Make(
      schema, 2,
      {columnar::testing::ArrayFromJSON(schema->field(0)->type(), "[[1,null,3],null]"),
       columnar::testing::ArrayFromJSON(schema->field(1)->type(), R"([{"x":1},null])"),
       columnar::testing::ArrayFromJSON(schema->field(2)->type(), "[93784,null]"),
       columnar::MakeArrayOfNull(schema->field(3)->type(), 2).ValueOrDie()});
  ASSERT_TRUE(batch.ok());

  auto off = wrap_batch(*batch, {false, false, true});
  ASSERT_TRUE(off.first.has_value());
  EXPECT_EQ(*off.first, *batch);

  auto on = wrap_batch(*batch, {true, true, true});
  ASSERT_TRUE(on.first.has_value()) << on.first.error().message;
  const auto& out = **on.first;
  // The null inside the first list becomes part of the JSON, while the null row stays a null in
  // the text column.
  EXPECT_EQ(texts(*out.column(0)), (std::vector<std::string>{"[1,null,3]", "<null>"}));
  EXPECT_EQ(texts(*out.column(1)), (std::vector<std::string>{R"({"x":1})", "<null>"}));
  EXPECT_EQ(texts(*out.column(2)), (std::vector<std::string>{"1 02:03:04.000000000", "<null>"}));
  EXPECT_EQ(out.schema()->field(3)->type()->id(), columnar::Type::LIST_VIEW);  // never JSON
}

TEST(PostProcessor, BatchShapeFaultsAreInternalErrors) {
  // The normalized schema is what the rewrite was planned for, and the output schema is what it
  // should produce. The batches below deliberately disagree with the first.
  auto normalized = columnar::schema({columnar::field("i", columnar::duration(columnar::TimeUnit::SECOND))});
  auto output = columnar::schema({columnar::field("i", columnar::utf8())});
  auto wrong = RecordBatchFromJSON(columnar::schema({columnar::field("i", columnar::int32())}), R"([{"i":1}])");
  // The third index list names the interval columns, here column 0. The batch holds int32 there,
  // so the conversion has to fail with the column number and the actual type in its message.
  auto failed = build_rewritten_batch(*wrong, normalized, output, {}, {}, {0}, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "intervals_as_string: column 0 expected Interval/Duration, got int32");

  auto all_null = RecordBatchFromJSON(columnar::schema({columnar::field("i", columnar::int32())}), R"([{"i":null}])");
  // The same wrong type passes when the column holds only nulls, because there is no value to
  // convert and the result is a null text.
  EXPECT_TRUE(build_rewritten_batch(*all_null, normalized, output, {}, {}, {0}, {}).has_value());

  auto wide = RecordBatchFromJSON(
      columnar::schema({columnar::field("i", columnar::int32()), columnar::field("j", columnar::int32())}),
      R"([{"i":1,"j":2}])");
  // With no columns listed for rewriting, only the width check can refuse this batch: it has two
  // columns and the schema has one.
  auto too_wide = build_rewritten_batch(*wide, normalized, output, {}, {}, {}, {});
  ASSERT_FALSE(too_wide.has_value());
  EXPECT_EQ(too_wide.error().message, "ResultPostProcessor: upstream batch has 2 columns but normalized schema only has 1");
}

TEST(PostProcessor, ManifestMetadataOnlyRebindsTheSchema) {
  auto schema = columnar::schema({columnar::field("a", columnar::int32())});
  auto batch = RecordBatchFromJSON(schema, R"([{"a":1}])");
  // The manifest describes the column as INT, which matches the batch, so the only thing it can
  // add is metadata.
  types::sea::ResultManifest manifest;
  types::sea::ColumnInfo column;
  column.name = "a";
  column.type_name = "INT";
  column.type_text = "INT";
  manifest.schema.columns.push_back(column);
  auto wrapped = wrap_batch(batch, {false, false, true}, manifest);
  ASSERT_TRUE(wrapped.first.has_value());
  // A metadata difference alone counts as a transform, since the batch must be given the new
  // schema. The column data itself is still shared, as the next check shows.
  EXPECT_TRUE(dynamic_cast<ResultPostProcessor&>(*wrapped.reader).has_transform());
  EXPECT_EQ((*wrapped.first)->column(0), batch->column(0));
  ASSERT_TRUE(wrapped.schema->field(0)->metadata());
  EXPECT_TRUE(wrapped.schema->field(0)->metadata()->Contains("quorvantel.type_name"));
}

// An inner reader that answers from a script: batches, errors, not-ready and the end, plus metrics.
class ScriptedReader final : public ResultReader {
 public:
  ScriptedReader(SchemaPtr schema, std::deque<Result<BatchPoll>> script) : schema_(std::move(schema)), script_(std::move(script)) {}
  Task<SchemaPtr> schema() override { co_return schema_; }
  // Takes the next script step and turns it into what the awaiting caller sees: an error is passed
  // on as it is, and the end becomes a null batch.
  Task<RecordBatchPtr> next_batch() override {
    Result<BatchPoll> step = pop();
    if (!step) co_return std::move(step).error();
    co_return step->take_batch();
  }
  Result<BatchPoll> try_next_batch() override { return pop(); }
  // The fixed count of 7 lets a test see that the wrapper forwards the inner reader's metrics and
  // doesn't make up its own.
  std::optional<ChunkMetrics> metrics() const override {
    ChunkMetrics metrics;
    metrics.total_chunks_present = 7;
    return metrics;
  }

 private:
  // Both read methods take their steps from here, so polled and awaited reads can be mixed and
  // still follow one script. Each call uses up one step, and an empty script keeps answering with
  // the end.
  Result<BatchPoll> pop() {
    if (script_.empty()) return BatchPoll::end();
    Result<BatchPoll> step = std::move(script_.front());
    script_.pop_front();
    return step;
  }
  SchemaPtr schema_;
  std::deque<Result<BatchPoll>> script_;
};

// Runs through not-ready, an error, a mismatched batch, a good batch and the end, in that order.
// Each read consumes one step, so the checks depend on the order of the script.
TEST(PostProcessor, ReaderPassesOutcomesAndRecoversAfterAFailedBatch) {
  auto schema = columnar::schema({columnar::field("d", columnar::duration(columnar::TimeUnit::SECOND))});
  auto good = RecordBatchFromJSON(schema, R"([{"d":60}])");
  // A batch that does not match the planned column type fails alone; the next one is read normally.
  auto bad = RecordBatchFromJSON(columnar::schema({columnar::field("d", columnar::utf8())}), R"([{"d":"x"}])");
  std::deque<Result<BatchPoll>> script;
  script.push_back(BatchPoll::not_ready());
  script.push_back(Error::data_loss().context("chunk lost"));
  script.push_back(BatchPoll::ready(bad));
  script.push_back(BatchPoll::ready(good));
  // The reader advertises the duration schema, and the rewrite is planned from that. The utf8
  // batch in the script therefore clashes with the plan only when it is read.
  auto wrapped = wrap_reader(std::make_unique<ScriptedReader>(schema, std::move(script)), schema, std::nullopt,
                             {false, true, true});
  ASSERT_TRUE(wrapped.has_value());
  auto& reader = **wrapped;
  EXPECT_EQ(reader.metrics()->total_chunks_present, 7u);

  auto first = reader.try_next_batch();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->kind(), BatchPoll::Kind::NotReady);
  auto lost = reader.try_next_batch();
  ASSERT_FALSE(lost.has_value());
  // An error from the inner reader passes through with its message unchanged, whereas the mismatch
  // below is raised by the wrapper itself.
  EXPECT_EQ(lost.error().message, "chunk lost");
  auto mismatch = reader.try_next_batch();
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message, "intervals_as_string: column 0 expected Interval/Duration, got string");
  EXPECT_EQ(mismatch.error().kind, kernel_error::ErrorKind::Internal);

  util::runtime::RuntimeOptions options;
  // next_batch and schema return tasks that need a runtime to drive them; one worker is enough,
  // because they are awaited one after another.
  options.worker_threads = 1;
  auto runtime = *util::runtime::Runtime::build(options);
  auto next = util::runtime::block_on(*runtime, reader.next_batch());
  ASSERT_TRUE(next.has_value()) << next.error().message;
  // The duration is 60 seconds, so the text has one minute and no days. It also shows that the
  // earlier failure left nothing behind in the wrapper.
  EXPECT_EQ(texts(*(*next)->column(0)), (std::vector<std::string>{"0 00:01:00.000000000"}));
  auto end = util::runtime::block_on(*runtime, reader.next_batch());
  ASSERT_TRUE(end.has_value());
  // The end of the stream is a success that holds a null batch, not an error.
  EXPECT_EQ(*end, nullptr);
  auto advertised = util::runtime::block_on(*runtime, reader.schema());
  ASSERT_TRUE(advertised.has_value());
  // The wrapper must advertise the rewritten type and not the inner reader's duration, or callers
  // would prepare for a column that never arrives.
  EXPECT_EQ((*advertised)->field(0)->type()->id(), columnar::Type::STRING);
}

TEST(PostProcessor, RewrittenFieldsAreNullableTextKeepingMetadata) {
  auto metadata = columnar::key_value_metadata({"quorvantel.type_name", "quorvantel.type_text"},
                                               {"INTERVAL", "INTERVAL DAY TO SECOND"});
  auto array_meta = columnar::key_value_metadata({"quorvantel.type_name"}, {"ARRAY"});
  // The first two fields are declared non-nullable on purpose; the rewritten text fields must be
  // nullable all the same. The schema has metadata of its own to show that this survives too.
  auto schema = columnar::schema(
      {columnar::field("i", columnar::duration(columnar::TimeUnit::MILLI), false, metadata),
       columnar::field("l", columnar::list(columnar::int32()), false, array_meta),
       columnar::field("m", columnar::map(columnar::utf8(), columnar::struct_({columnar::field("x", columnar::duration(columnar::TimeUnit::SECOND))})))},
      columnar::key_value_metadata({"origin"}, {"test"}));
  // Zero rows: the text columns come out empty, no writer runs.
  auto empty = RecordBatchFromJSON(schema, "[]");
  auto wrapped = wrap_batch(empty, {true, true, true});
  ASSERT_TRUE(wrapped.first.has_value()) << wrapped.first.error().message;
  const auto& out = **wrapped.first;
  EXPECT_EQ(out.num_rows(), 0);
  for (int i = 0; i < 3; ++i) {
    const auto& field = *out.schema()->field(i);
    EXPECT_EQ(field.type()->id(), columnar::Type::STRING) << i;
    EXPECT_TRUE(field.nullable()) << i;
    EXPECT_EQ(out.column(i)->length(), 0) << i;
  }
  EXPECT_TRUE(out.schema()->field(0)->metadata()->Equals(*metadata));
  EXPECT_TRUE(out.schema()->field(1)->metadata()->Equals(*array_meta));
  EXPECT_TRUE(out.schema()->metadata()->Equals(*schema->metadata()));

  // A duration nested in a map is JSON text inside the map's JSON, not a separate interval column.
  auto rows = RecordBatchFromJSON(schema, R"([{"i":-1500,"l":[],"m":[["k",{"x":5}]]}])");
  auto filled = wrap_batch(rows, {true, true, true});
  ASSERT_TRUE(filled.first.has_value()) << filled.first.error().message;
  // -1500 ms is one and a half seconds below zero. The sign leads the whole text, so the day part
  // reads "-0".
  EXPECT_EQ(texts(*(*filled.first)->column(0)), (std::vector<std::string>{"-0 00:00:01.500000000"}));
  EXPECT_EQ(texts(*(*filled.first)->column(1)), (std::vector<std::string>{"[]"}));
  EXPECT_EQ(texts(*(*filled.first)->column(2)), (std::vector<std::string>{R"({"k":{"x":"0 00:00:05.000000000"}})"}));

  // With only the interval switch on, complex columns keep their type and the duration is text.
  auto interval_only = wrap_batch(rows, {false, true, true});
  ASSERT_TRUE(interval_only.first.has_value());
  EXPECT_EQ((*interval_only.first)->schema()->field(1)->type()->id(), columnar::Type::LIST);
  // Pointer equality shows that the list column was handed on and not rebuilt, although another
  // column of the same batch was rewritten.
  EXPECT_EQ((*interval_only.first)->column(1), rows->column(1));
  EXPECT_EQ((*interval_only.first)->schema()->field(0)->type()->id(), columnar::Type::STRING);
}

TEST(PostProcessor, NarrowBatchesAndRefusedRebindsAreInternalErrors) {
  auto normalized = columnar::schema({columnar::field("a", columnar::int32()), columnar::field("n", columnar::null())});
  auto output = columnar::schema({columnar::field("a", columnar::int32()), columnar::field("n", columnar::utf8())});
  auto narrow = RecordBatchFromJSON(columnar::schema({columnar::field("a", columnar::int32())}), R"([{"a":1}])");
  // The fourth index list names the null-typed columns, here column 1, which the narrow batch
  // doesn't have. The width check refuses only extra columns, so a missing one is found when the
  // output batch is assembled.
  auto assembled = build_rewritten_batch(*narrow, normalized, output, {}, {}, {}, {1});
  ASSERT_FALSE(assembled.has_value());
  // Only the start of the message is compared, because the text after the colon is the detail of
  // the particular failure.
  EXPECT_EQ(assembled.error().message.rfind("ResultPostProcessor: failed to assemble rewritten batch: ", 0), 0u)
      << assembled.error().message;
  EXPECT_EQ(assembled.error().kind, kernel_error::ErrorKind::Internal);

  // Rebinding attaches a new schema to the existing columns, which cannot work with two fields and
  // one column. The message blames the upstream batch for not matching the schema it advertised.
  auto rebound = rebind_schema(output, *narrow);
  ASSERT_FALSE(rebound.has_value());
  EXPECT_EQ(rebound.error().message.rfind("ResultPostProcessor: upstream batch shape disagrees with the schema it advertised: ", 0),
            0u)
      << rebound.error().message;
}

// This comparison has to notice metadata, or a result that differs only in its tags would be
// treated as unchanged and lose them. Separately built but equal schemas must still compare equal,
// so pointer identity is not enough.
TEST(PostProcessor, SchemaEqualityLooksAtFieldAndSchemaMetadata) {
  auto plain = columnar::schema({columnar::field("a", columnar::int32())});
  auto same = columnar::schema({columnar::field("a", columnar::int32())});
  auto tagged_field = columnar::schema(
      {columnar::field("a", columnar::int32(), true, columnar::key_value_metadata({"k"}, {"v"}))});
  auto tagged_schema = columnar::schema({columnar::field("a", columnar::int32())}, columnar::key_value_metadata({"k"}, {"v"}));
  auto wider = columnar::schema({columnar::field("a", columnar::int32()), columnar::field("b", columnar::int32())});
  EXPECT_TRUE(schemas_field_equal(plain, plain));
  EXPECT_TRUE(schemas_field_equal(plain, same));
  EXPECT_FALSE(schemas_field_equal(plain, tagged_field));
  EXPECT_FALSE(schemas_field_equal(plain, tagged_schema));
  EXPECT_FALSE(schemas_field_equal(plain, wider));
}

}  // namespace
}  // namespace quorvantel_sql_kernel::reader::post_processor
