// The framework the catalog transforms share: reading and exporting streams, streamed reshaping,
// projection onto output columns, casts and errors.
#include "catalog_fixture.h"

namespace quorvantel::odbc {
namespace {

using namespace catalog_fixture;

// Ids({}) has no rows but still carries the schema, so the tests also use it as a schema source
// for streams without batches.
std::shared_ptr<columnar::RecordBatch> Ids(std::vector<Number> ids) {
  return Batch({NumberColumn("id", columnar::int64(), std::move(ids))});
}

// The row counts 2, 0 and 5 add up to 7, so an empty batch in the middle neither ends the reading
// nor adds a row. Comparing the printed columns also checks the order and the place of the null.
TEST(ReadAllBatchesTest, JoinsTheBatchesOrGivesAnEmptyOne) {
  auto joined = ReadAll(Stream({Ids({1, 2}), Ids({}), Ids({3, null, 5, 6, 7})}));
  EXPECT_EQ(joined->num_rows(), 7);
  EXPECT_EQ(joined->column(0)->ToString(), Ids({1, 2, 3, null, 5, 6, 7})->column(0)->ToString());
  // With no batch to take the columns from, the result must be built from the stream's own schema.
  auto empty = ReadAll(Stream({}, Ids({})->schema()));
  EXPECT_EQ(empty->num_rows(), 0);
  EXPECT_EQ(FieldNames(*empty), std::vector<std::string>{"id"});
}

// Each probe fails at one step, and the message says which one. The release count must be exactly
// 1: 0 would be a leak and 2 a double release, even though the read ends in an exception.
TEST(ReadAllBatchesTest, StreamFailuresNameTheStepAndReleaseTheStream) {
  Probe schema_probe;
  schema_probe.fail_schema = true;
  EXPECT_EQ(ErrorOf([&] { ReadAll(schema_probe.Wrap(Stream({Ids({1})}))); }),
            "Failed to get schema from metadata stream: Unknown error");
  EXPECT_EQ(schema_probe.releases, 1);
  Probe read_probe;
  read_probe.fail_at_read = 1;
  EXPECT_EQ(ErrorOf([&] { ReadAll(read_probe.Wrap(Stream({Ids({1}), Ids({2})}))); }),
            "Failed to get next batch from metadata stream: Unknown error");
  EXPECT_EQ(read_probe.releases, 1);
}

// The transform runs lazily. The callback is called once at set-up and then once for each batch
// pulled, so a failure on a later batch can only surface through the stream's error code and
// message.
TEST(TransformStreamingTest, ReshapesBatchByBatchAndReportsLaterFailuresOnRead) {
  int calls = 0;
  auto doubled = [&calls](const std::shared_ptr<columnar::RecordBatch>& batch) {
    // The count is compared before it is raised: call 0 is the set-up, call 1 the first batch, and
    // call 2, for the second batch, throws.
    if (calls++ == 2) throw core::DriverException("boom", "HY000", 100);
    return MetadataTransformer::ProjectColumns(batch, {ColumnSpec{"ID", columnar::utf8(), {"id"}, false}});
  };
  Probe probe;
  ArrowArrayStream stream = probe.Wrap(Stream({Ids({1, 2}), Ids({3})}));
  ArrowArrayStream out = MetadataTransformer::TransformStreaming(&stream, doubled);
  // A null release callback is how the Arrow C stream interface marks a stream as moved. The
  // source now belongs to the output stream.
  EXPECT_EQ(stream.release, nullptr);
  EXPECT_EQ(calls, 1);  // the empty batch that gives the output schema
  ArrowArray first{};
  ASSERT_EQ(out.get_next(&out, &first), 0);
  EXPECT_EQ(first.length, 2);
  // The caller owns each array it receives and has to release it, apart from the stream.
  first.release(&first);
  ArrowArray second{};
  EXPECT_NE(out.get_next(&out, &second), 0);
  EXPECT_EQ(std::string(out.get_last_error(&out)), "ExecutionError: metadata transform failed: boom");
  // The failure does not release the source. That happens only when the output stream is released,
  // and then once.
  EXPECT_EQ(probe.releases, 0);
  out.release(&out);
  EXPECT_EQ(probe.releases, 1);
}

TEST(TransformStreamingTest, OutputSchemaWithoutBatchesAndSetUpFailures) {
  ArrowArrayStream stream = Stream({}, Ids({})->schema());
  // The source has no column called none, so the projection adds NAME as a column of nulls. That
  // is enough to fix the output schema although no batch ever arrives.
  auto batch = ReadAll(MetadataTransformer::TransformStreaming(
      &stream, [](const std::shared_ptr<columnar::RecordBatch>& input) {
        return MetadataTransformer::ProjectColumns(input, {ColumnSpec{"NAME", columnar::utf8(), {"none"}, false}});
      }));
  EXPECT_EQ(FieldNames(*batch), std::vector<std::string>{"NAME"});
  EXPECT_EQ(batch->num_rows(), 0);

  // A projection that cannot work on the source schema fails before any result exists.
  Probe probe;
  ArrowArrayStream failing = probe.Wrap(Stream({Ids({1})}));
  // Searching backwards from position 0 can only match at the start, so this compares the prefix
  // and leaves the rest of the library's message open. The source is released although no output
  // stream was handed out.
  EXPECT_EQ(ErrorOf([&] {
              MetadataTransformer::TransformStreaming(&failing, [](const std::shared_ptr<columnar::RecordBatch>& b) {
                return MetadataTransformer::ProjectColumns(b, {ColumnSpec{"L", columnar::list(columnar::int32()), {"id"}, false}});
              });
            }).rfind("Cast to list<item: int32>: ", 0),
            0u);
  EXPECT_EQ(probe.releases, 1);
}

// A source is chosen for the whole column, not for each cell. FIRST takes NAME_2, the first listed
// name that exists, and its null in row two is not filled with b from name.
TEST(ProjectColumnsTest, SourcesInOrderNullsForMissingAndCasts) {
  auto batch = Batch({TextColumn("name", {"a", "b"}), TextColumn("NAME_2", {"x", null}),
                      NumberColumn("seq", columnar::int64(), {70000, -1})});
  auto projected = MetadataTransformer::ProjectColumns(
      batch, {ColumnSpec{"FIRST", columnar::utf8(), {"missing", "NAME_2", "name"}, false},
              ColumnSpec{"NONE", columnar::int32(), {"__absent__"}, false},
              ColumnSpec{"SEQ", columnar::int16(), {"seq"}, true},
              ColumnSpec{"SAME", columnar::utf8(), {"name"}, false}});
  EXPECT_EQ(FieldNames(*projected), (std::vector<std::string>{"FIRST", "NONE", "SEQ", "SAME"}));
  EXPECT_EQ(Cells(*projected, "FIRST"), (std::vector<std::string>{"x", "<null>"}));
  EXPECT_EQ(Cells(*projected, "NONE"), (std::vector<std::string>{"<null>", "<null>"}));
  // The true flag lets the cast wrap: 70000 - 65536 = 4464, while -1 fits and is unchanged.
  EXPECT_EQ(Cells(*projected, "SEQ"), (std::vector<std::string>{"4464", "-1"}));
  EXPECT_EQ(projected->column(3), batch->column(0));  // same type: passed through, not copied
  // The same cast with the flag off raises an error for 70000 instead of wrapping.
  EXPECT_EQ(ErrorOf([&] {
              MetadataTransformer::ProjectColumns(batch, {ColumnSpec{"SEQ", columnar::int16(), {"seq"}, false}});
            }).rfind("Cast to int16: ", 0),
            0u);
}

// Matching is case-sensitive, so Table_Type finds nothing. The three similar names show the
// precedence: TABLE_TYPE at 2 wins over the alternative tableType at 0, so the argument order
// decides and not the position in the schema. The alternative is used only when the first name is
// absent, and -1 means that neither exists.
TEST(FindFieldTest, ExactNamesFirstThenTheAlternative) {
  auto schema = Batch({TextColumn("tableType", {}), TextColumn("table_type", {}), TextColumn("TABLE_TYPE", {})})
                    ->schema();
  EXPECT_EQ(MetadataTransformer::FindFieldIndex(schema, "TABLE_TYPE"), 2);
  EXPECT_EQ(MetadataTransformer::FindFieldIndex(schema, "Table_Type"), -1);
  EXPECT_EQ(MetadataTransformer::FindFieldIndexByNames(schema, "TABLE_TYPE", "tableType"), 2);
  EXPECT_EQ(MetadataTransformer::FindFieldIndexByNames(schema, "TYPE", "tableType"), 0);
  EXPECT_EQ(MetadataTransformer::FindFieldIndexByNames(schema, "TYPE", "kind"), -1);
}

}  // namespace
}  // namespace quorvantel::odbc
