/*
 * Covers two ways of describing and delivering a result: Arrow data attached inline, and the
 * schema given by a result manifest. The inline tests create a provider from fixture bytes and
 * drain it, checking how a total row count trims the batches and how bad bytes are reported. The
 * manifest tests build column descriptions with the column helper and check which source decides
 * names, types, nullability and metadata. No state is shared between tests.
 */
#include <gtest/gtest.h>

#include "reader/inline/inline_arrow_provider.h"
#include "reader/manifest_schema.h"
#include "reader_test_support.h"

namespace quorvantel_sql_kernel::reader {
namespace {

using testing::fixture;
using testing::shared;

// Drains a provider over the two-batch fixture and returns the row count of each batch it gives. A
// null batch ends the loop, so a batch trimmed away leaves no entry, not a zero.
std::vector<std::int64_t> kept_rows(std::optional<std::int64_t> total_rows) {
  auto provider = inline_::InlineArrowProvider::create("s", shared(fixture("two_batches.arrows")), false, total_rows);
  EXPECT_TRUE(provider);
  std::vector<std::int64_t> rows;
  while (auto batch = provider->next_batch()) rows.push_back(batch->num_rows());
  return rows;
}

TEST(InlineArrowProvider, RowTrimming) {
  using Rows = std::vector<std::int64_t>;
  EXPECT_EQ(kept_rows(std::nullopt), (Rows{3, 2}));
  // A negative total acts like a missing one: nothing is trimmed.
  EXPECT_EQ(kept_rows(-1), (Rows{3, 2}));
  EXPECT_EQ(kept_rows(0), Rows{});
  EXPECT_EQ(kept_rows(3), Rows{3});
  // The batches hold 3 and 2 rows. A total of 4 takes the first whole and leaves 4 - 3 = 1 row of
  // the second, while a total of 3 drops the second batch altogether.
  EXPECT_EQ(kept_rows(4), (Rows{3, 1}));
  EXPECT_EQ(kept_rows(2), Rows{2});
  EXPECT_EQ(kept_rows(100), (Rows{3, 2}));
}

TEST(InlineArrowProvider, NoRowsKeptStillDescribesTheColumns) {
  for (const char* name : {"two_batches.arrows", "schema_only.arrows"}) {
    auto provider = inline_::InlineArrowProvider::create("s", shared(fixture(name)), false, 0);
    ASSERT_TRUE(provider);
    ASSERT_TRUE(provider->schema()) << name;
    EXPECT_EQ(provider->schema()->num_fields(), 2);
  }
}

TEST(InlineArrowProvider, UndecodableAttachment) {
  auto provider = inline_::InlineArrowProvider::create("s", shared({1, 2, 3}), false, std::nullopt);
  ASSERT_FALSE(provider);
  EXPECT_EQ(provider.error().kind, kernel_error::ErrorKind::DataLoss);
  // The parser's message is nested behind the provider's own prefix, and the kind stays DataLoss.
  EXPECT_TRUE(provider.error().message.starts_with("Failed to parse inline Arrow data: DataLoss: Failed to create Arrow IPC reader: "))
      << provider.error().message;
}

types::sea::ColumnInfo column(std::string name, std::string type_text, std::int32_t position) {
  types::sea::ColumnInfo info;
  info.name = std::move(name);
  // Takes the text before the bracket, so "DECIMAL(10,2)" gives "DECIMAL". Without a bracket find
  // returns npos and the whole text is kept. This has to run before type_text is moved from on the
  // next line.
  info.type_name = type_text.substr(0, type_text.find('('));
  info.type_text = std::move(type_text);
  info.position = position;
  return info;
}

TEST(ManifestSchema, LogicalSchemaFromColumns) {
  EXPECT_EQ((*extract_logical_schema_from_manifest(std::nullopt))->num_fields(), 0);
  ResultManifest manifest;
  // The second type text can't be parsed as a type, and such a column becomes utf8 instead of
  // failing the whole schema.
  manifest.schema.columns = {column("a", "DECIMAL(10,2)", 0), column("b", "NOT A TYPE<", 1)};
  // Lets the two functions below be told apart: the logical schema ignores this flag, and the
  // empty reader schema follows it.
  manifest.schema.columns[1].nullable = false;
  auto schema = *extract_logical_schema_from_manifest(manifest);
  ASSERT_EQ(schema->num_fields(), 2);
  EXPECT_TRUE(schema->field(0)->type()->Equals(*columnar::decimal128(10, 2)));
  EXPECT_TRUE(schema->field(1)->type()->Equals(*columnar::utf8()));
  EXPECT_TRUE(schema->field(1)->nullable());
  // Only the schema of a result without data takes nullability from the columns.
  auto empty = *empty_reader_schema(manifest);
  EXPECT_FALSE(empty->field(1)->nullable());
  EXPECT_TRUE(empty->field(0)->nullable());
}

TEST(ManifestSchema, SerializedSchemaWinsOrFailsOnColumnCount) {
  ResultManifest manifest;
  manifest.arrow_schema = fixture("schema_only.arrows");  // id: int32, name: utf8
  // Names and types differ from the serialized schema on purpose, so the result shows which one
  // won. Only the number of columns has to agree.
  manifest.schema.columns = {column("x", "STRING", 0), column("y", "STRING", 1)};
  auto schema = resolve_manifest_schema(manifest);
  ASSERT_TRUE(schema);
  EXPECT_EQ((*schema)->field(0)->name(), "id");
  EXPECT_TRUE((*schema)->field(0)->type()->Equals(*columnar::int32()));

  manifest.schema.columns.clear();
  auto mismatch = resolve_manifest_schema(manifest);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind, kernel_error::ErrorKind::DataLoss);
  EXPECT_EQ(mismatch.error().message, "manifest.arrow_schema has 2 columns but structured manifest has 0");

  // The column list is still empty here, so this message also shows that decoding fails before the
  // counts are compared.
  manifest.arrow_schema = Bytes{9, 9, 9};
  auto undecodable = resolve_manifest_schema(manifest);
  ASSERT_FALSE(undecodable);
  EXPECT_TRUE(undecodable.error().message.starts_with("failed to decode manifest.arrow_schema: "));
}

TEST(ManifestSchema, AugmentAddsTypeMetadataByPosition) {
  // The first field arrives with an entry of its own and an outdated type name, to show that
  // merging keeps the one and replaces the other.
  auto schema = columnar::schema(
      {columnar::field("c0", columnar::decimal128(10, 2), true, columnar::key_value_metadata({"keep", kTypeNameKey}, {"me", "stale"})),
       columnar::field("c1", columnar::utf8(), false)});
  ResultManifest manifest;
  auto price = column("price", "DECIMAL(10,2)", 0);
  price.type_precision = 10;
  price.type_scale = -2;
  price.type_json = "\"decimal\"";
  auto other = column("far", "STRING", 5);  // matches no field
  manifest.schema.columns = {price, other};
  auto augmented = augment_schema_with_manifest(schema, manifest);
  const auto& first = augmented->field(0);
  EXPECT_EQ(first->name(), "price");
  EXPECT_TRUE(first->nullable());
  const auto& meta = *first->metadata();
  EXPECT_EQ(*meta.Get("keep"), "me");
  EXPECT_EQ(*meta.Get(kTypeNameKey), "DECIMAL");  // replaced, not duplicated
  // One entry kept from before, plus type name, type text, SQL name, JSON type, precision and
  // scale.
  EXPECT_EQ(meta.size(), 7);
  EXPECT_EQ(*meta.Get(kTypeTextKey), "DECIMAL(10,2)");
  EXPECT_EQ(*meta.Get(kSqlNameKey), "DECIMAL(10,2)");
  EXPECT_EQ(*meta.Get(kJsonTypeKey), "\"decimal\"");
  EXPECT_EQ(*meta.Get(kTypePrecisionKey), "10");
  EXPECT_EQ(*meta.Get(kTypeScaleKey), "-2");
  EXPECT_FALSE(meta.Contains(kIntervalTypeKey));
  // Compares pointers, so an unmatched field must be the very same object and not an equal copy.
  EXPECT_EQ(augmented->field(1), schema->field(1));  // unmatched: unchanged

  ResultManifest minimal;
  // This column is first in the list but has position 1, so it goes to the second field. Without
  // precision, scale or JSON type, only three entries are added.
  minimal.schema.columns = {column("c", "INT", 1)};
  auto plain = augment_schema_with_manifest(schema, minimal);
  EXPECT_EQ(plain->field(1)->metadata()->size(), 3);
}

}  // namespace
}  // namespace quorvantel_sql_kernel::reader
