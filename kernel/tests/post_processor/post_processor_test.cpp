#include <gtest/gtest.h>

#include "columnar/array/array_binary.h"
#include "columnar/testing/gtest_util.h"
#include "columnar/util/key_value_metadata.h"
#include "post_processor_support.h"
#include "reader/post_processor/column_rewrite.h"
#include "reader/post_processor/result_post_processor.h"

namespace quorvantel_sql_kernel::reader::post_processor {
namespace {

using columnar::testing::RecordBatchFromJSON;
using testing::wrap_batch;

std::vector<std::string> texts(const columnar::Array& array) {
  const auto& strings = dynamic_cast<const columnar::StringArray&>(array);
  std::vector<std::string> out;
  for (int64_t i = 0; i < strings.length(); ++i) out.push_back(strings.IsNull(i) ? "<null>" : strings.GetString(i));
  return out;
}

TEST(PostProcessor, UnchangedResultPassesBatchesThrough) {
  auto schema = columnar::schema({columnar::field("a", columnar::int32())});
  auto batch = RecordBatchFromJSON(schema, R"([{"a":1}])");
  auto wrapped = wrap_batch(batch, {true, true, true});
  ASSERT_TRUE(wrapped.first.has_value());
  EXPECT_EQ(*wrapped.first, batch);
  EXPECT_FALSE(dynamic_cast<ResultPostProcessor&>(*wrapped.reader).has_transform());
}

TEST(PostProcessor, NullColumnBecomesAllNullTextWhateverTheSwitches) {
  auto metadata = columnar::key_value_metadata({"quorvantel.type_name"}, {"VOID"});
  auto schema = columnar::schema({columnar::field("n", columnar::null(), true, metadata),
                                  columnar::field("a", columnar::int32())});
  auto batch = RecordBatchFromJSON(schema, R"([{"n":null,"a":1},{"n":null,"a":2}])");
  auto wrapped = wrap_batch(batch, {false, false, true});
  ASSERT_TRUE(wrapped.first.has_value()) << wrapped.first.error().message;
  const auto& out = **wrapped.first;
  EXPECT_EQ(out.schema()->field(0)->type()->id(), columnar::Type::STRING);
  EXPECT_TRUE(out.schema()->field(0)->nullable());
  EXPECT_TRUE(out.schema()->field(0)->metadata()->Equals(*metadata));
  EXPECT_EQ(out.column(0)->null_count(), 2);
  EXPECT_EQ(out.column(1), batch->column(1));  // untouched columns are shared
}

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
  EXPECT_EQ(texts(*out.column(0)), (std::vector<std::string>{"[1,null,3]", "<null>"}));
  EXPECT_EQ(texts(*out.column(1)), (std::vector<std::string>{R"({"x":1})", "<null>"}));
  EXPECT_EQ(texts(*out.column(2)), (std::vector<std::string>{"1 02:03:04.000000000", "<null>"}));
  EXPECT_EQ(out.schema()->field(3)->type()->id(), columnar::Type::LIST_VIEW);  // never JSON
}

TEST(PostProcessor, BatchShapeFaultsAreInternalErrors) {
  auto normalized = columnar::schema({columnar::field("i", columnar::duration(columnar::TimeUnit::SECOND))});
  auto output = columnar::schema({columnar::field("i", columnar::utf8())});
  auto wrong = RecordBatchFromJSON(columnar::schema({columnar::field("i", columnar::int32())}), R"([{"i":1}])");
  auto failed = build_rewritten_batch(*wrong, normalized, output, {}, {}, {0}, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "intervals_as_string: column 0 expected Interval/Duration, got int32");

  auto all_null = RecordBatchFromJSON(columnar::schema({columnar::field("i", columnar::int32())}), R"([{"i":null}])");
  EXPECT_TRUE(build_rewritten_batch(*all_null, normalized, output, {}, {}, {0}, {}).has_value());

  auto wide = RecordBatchFromJSON(
      columnar::schema({columnar::field("i", columnar::int32()), columnar::field("j", columnar::int32())}),
      R"([{"i":1,"j":2}])");
  auto too_wide = build_rewritten_batch(*wide, normalized, output, {}, {}, {}, {});
  ASSERT_FALSE(too_wide.has_value());
  EXPECT_EQ(too_wide.error().message, "ResultPostProcessor: upstream batch has 2 columns but normalized schema only has 1");
}

TEST(PostProcessor, ManifestMetadataOnlyRebindsTheSchema) {
  auto schema = columnar::schema({columnar::field("a", columnar::int32())});
  auto batch = RecordBatchFromJSON(schema, R"([{"a":1}])");
  types::sea::ResultManifest manifest;
  types::sea::ColumnInfo column;
  column.name = "a";
  column.type_name = "INT";
  column.type_text = "INT";
  manifest.schema.columns.push_back(column);
  auto wrapped = wrap_batch(batch, {false, false, true}, manifest);
  ASSERT_TRUE(wrapped.first.has_value());
  EXPECT_TRUE(dynamic_cast<ResultPostProcessor&>(*wrapped.reader).has_transform());
  EXPECT_EQ((*wrapped.first)->column(0), batch->column(0));
  ASSERT_TRUE(wrapped.schema->field(0)->metadata());
  EXPECT_TRUE(wrapped.schema->field(0)->metadata()->Contains("quorvantel.type_name"));
}

}  // namespace
}  // namespace quorvantel_sql_kernel::reader::post_processor
