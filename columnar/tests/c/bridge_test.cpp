/*
 * Sends batches, types, schemas, arrays and readers through the Arrow C structs and back, and
 * checks both the content and who owns the memory. An export fills a caller's struct, and an
 * import takes it over and leaves its release pointer null, so raw fields such as format and flags
 * have to be read between the two calls. Fixture files supply realistic batches, while
 * CountingProducer and FailingReader stand in for foreign producers whose release count or error
 * timing must be known exactly.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "columnar/api.h"

namespace columnar {
namespace {

// Uses EXPECT because the fatal ASSERT macros contain a plain return and do not compile in a
// function that returns a value.
template <typename T>
T Unwrap(Result<T> result) {
  EXPECT_TRUE(result.ok()) << result.status().ToString();
  return result.MoveValueUnsafe();
}

RecordBatchVector FixtureBatches(const std::string& name) {
  // Binary mode keeps the stream bytes free of newline translation on platforms that do it.
  std::ifstream in(std::string(COLUMNAR_FIXTURE_DIR) + "/" + name + ".arrows", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return Unwrap(ipc::ReadRecordBatches(Buffer::FromString(bytes.str())));
}

class ColumnarBridgeFixtureTest : public ::testing::TestWithParam<std::string> {};

// Every column of every fixture survives export and import, alone and as a sliced batch.
TEST_P(ColumnarBridgeFixtureTest, RoundTripsBatchesAndColumns) {
  for (const auto& batch : FixtureBatches(GetParam())) {
    // The slice starts at row 1, so its export also has to carry an offset correctly.
    for (const auto& b : {batch, batch->Slice(1)}) {
      ArrowArray c_array;
      ArrowSchema c_schema;
      // A batch crosses the interface as a struct array with one child per column, hence the "+s"
      // format and the child count checked below.
      ASSERT_TRUE(ExportRecordBatch(*b, &c_array, &c_schema).ok());
      EXPECT_EQ(c_array.length, b->num_rows());
      EXPECT_EQ(c_array.n_children, b->num_columns());
      EXPECT_STREQ(c_schema.format, "+s");
      auto imported = Unwrap(ImportRecordBatch(&c_array, &c_schema));
      EXPECT_EQ(c_array.release, nullptr);  // moved from
      EXPECT_EQ(c_schema.release, nullptr);
      EXPECT_TRUE(imported->schema()->Equals(*b->schema(), /*check_metadata=*/true))
          << imported->schema()->ToString(true) << "\nvs\n" << b->schema()->ToString(true);
      ASSERT_TRUE(imported->ValidateFull().ok()) << imported->ValidateFull().ToString();
      EXPECT_TRUE(imported->Equals(*b)) << GetParam();
      for (const auto& column : b->columns()) {
        // These structs are separate from the batch's, because the import above has already
        // consumed c_array and c_schema.
        ArrowArray one;
        ArrowSchema one_schema;
        ASSERT_TRUE(ExportArray(*column, &one, &one_schema).ok());
        auto back = Unwrap(ImportArray(&one, &one_schema));
        EXPECT_TRUE(back->Equals(*column)) << column->type()->ToString();
      }
    }
  }
}

// Each value is the stem of an .arrows file in the fixture directory, so a new name needs a
// matching file.
INSTANTIATE_TEST_SUITE_P(Fixtures, ColumnarBridgeFixtureTest,
                         ::testing::Values("primitives", "temporal", "decimals", "nested", "dictionary", "multi_batch",
                                           "unions"));

TEST(ColumnarBridgeSchema, FormatsFlagsAndMetadata) {
  struct Case {
    std::shared_ptr<DataType> type;
    std::string format;
  };
  // Some formats are easy to get wrong. A timestamp without a zone keeps its colon ("tss:"),
  // decimal256 appends its bit width while decimal128 does not, and a union lists its type codes
  // (3,7) instead of child positions. A dictionary type shows its index format, "c" for int8,
  // because its value type travels in the separate dictionary member.
  const std::vector<Case> cases = {
      {int64(), "l"},
      {uint8(), "C"},
      {utf8(), "u"},
      {large_binary(), "Z"},
      {fixed_size_binary(4), "w:4"},
      {decimal128(10, 2), "d:10,2"},
      {decimal256(40, -3), "d:40,-3,256"},
      {date32(), "tdD"},
      {time64(TimeUnit::NANO), "ttn"},
      {timestamp(TimeUnit::MICRO, "UTC"), "tsu:UTC"},
      {timestamp(TimeUnit::SECOND), "tss:"},
      {duration(TimeUnit::MILLI), "tDm"},
      {month_day_nano_interval(), "tin"},
      {list(int32()), "+l"},
      {fixed_size_list(int32(), 2), "+w:2"},
      {map(utf8(), int32(), true), "+m"},
      {dense_union({field("a", int32()), field("b", utf8())}, {3, 7}), "+ud:3,7"},
      {dictionary(int8(), utf8(), true), "c"},
  };
  for (const auto& c : cases) {
    ArrowSchema out;
    ASSERT_TRUE(ExportType(*c.type, &out).ok());
    EXPECT_STREQ(out.format, c.format.c_str());
    auto back = Unwrap(ImportType(&out));
    EXPECT_TRUE(back->Equals(*c.type)) << back->ToString() << " vs " << c.type->ToString();
  }

  // The explicit length 7 (3 + 1 + 3) keeps the embedded NUL; building from the bare literal would
  // stop after "bin". The metadata must therefore be passed by length, not as a C string.
  auto md = key_value_metadata({"a", "long key"}, {"1", std::string("bin\0ary", 7)});
  auto s = schema({field("x", int32(), false, md), field("y", map(utf8(), int64(), true))},
                  key_value_metadata({"schema"}, {"level"}));
  ArrowSchema out;
  ASSERT_TRUE(ExportSchema(*s, &out).ok());
  EXPECT_EQ(out.children[0]->flags & ARROW_FLAG_NULLABLE, 0);
  // Field y is nullable by default, and its sorted flag comes from the third argument of map().
  EXPECT_EQ(out.children[1]->flags, ARROW_FLAG_NULLABLE | ARROW_FLAG_MAP_KEYS_SORTED);
  EXPECT_STREQ(out.children[0]->name, "x");
  auto back = Unwrap(ImportSchema(&out));
  EXPECT_TRUE(back->Equals(*s, true));
  EXPECT_EQ(*back->field(0)->metadata()->Get("long key"), std::string("bin\0ary", 7));

  // A schema is exported as a struct type, so a plain int32 cannot be imported as one.
  ArrowSchema not_struct;
  ASSERT_TRUE(ExportType(*int32(), &not_struct).ok());
  auto not_imported = ImportSchema(&not_struct);
  EXPECT_TRUE(not_imported.status().IsInvalid());
  EXPECT_EQ(not_imported.status().category(), ErrorCategory::kCDataInterface);
  EXPECT_EQ(not_struct.release, nullptr);  // released even on failure
}

// A hand-made producer that counts how often its release runs.
struct CountingProducer {
  int releases = 0;
  int32_t values[3] = {10, 20, 30};
  // The validity buffer may be null because null_count is 0.
  const void* buffers[2] = {nullptr, values};
  ArrowArray array{};

  ArrowArray* Make() {
    array.length = 3;
    array.null_count = 0;
    array.offset = 0;
    array.n_buffers = 2;
    array.n_children = 0;
    array.buffers = buffers;
    array.children = nullptr;
    array.dictionary = nullptr;
    // The callback finds its counter through this pointer, so the producer must stay at the same
    // address until the array is released.
    array.private_data = this;
    // The struct may have been moved by the time this runs, so the callback works from its
    // argument and not from the array member. Nulling release is what marks the struct as
    // released.
    array.release = [](ArrowArray* a) {
      static_cast<CountingProducer*>(a->private_data)->releases++;
      a->release = nullptr;
    };
    return &array;
  }
};

TEST(ColumnarBridgeRelease, ImportedArraysReleaseOnceWhenTheLastBufferGoes) {
  CountingProducer producer;
  ArrowArray moved;
  ArrowArrayMove(producer.Make(), &moved);
  auto array = Unwrap(ImportArray(&moved, int32()));
  EXPECT_EQ(moved.release, nullptr);
  // The slice shares the imported buffers, so dropping the parent must not trigger the release
  // yet.
  auto slice = array->Slice(1);
  array.reset();
  EXPECT_EQ(producer.releases, 0);
  // Row 1 of the slice is row 2 of the producer's values, which is 30.
  EXPECT_EQ(static_cast<const Int32Array&>(*slice).Value(1), 30);
  slice.reset();
  EXPECT_EQ(producer.releases, 1);

  // Failure releases too, exactly once.
  CountingProducer bad;
  auto* c = bad.Make();
  // utf8 needs validity, offsets and data buffers, but the producer offers two.
  EXPECT_TRUE(ImportArray(c, utf8()).status().IsInvalid());  // wrong buffer count
  EXPECT_EQ(bad.releases, 1);
  EXPECT_EQ(c->release, nullptr);

  // Already released structs are refused without a crash.
  ArrowArray released{};
  EXPECT_TRUE(ImportArray(&released, int32()).status().IsInvalid());
}

TEST(ColumnarBridgeRelease, ExportedArrayOwnsItsData) {
  Int32Builder builder;
  ASSERT_TRUE(builder.AppendValues(std::vector<int32_t>{1, 2, 3}).ok());
  auto array = Unwrap(builder.Finish());
  ArrowArray out;
  // The temporary slice dies at the end of this statement, so the export has to hold its own
  // reference to the buffers.
  ASSERT_TRUE(ExportArray(*array->Slice(1), &out).ok());
  // A weak pointer observes the values buffer without extending its life.
  const std::weak_ptr<Buffer> weak = array->data()->buffers[1];
  array.reset();
  EXPECT_FALSE(weak.expired());  // the export keeps the data alive
  EXPECT_EQ(out.offset, 1);
  // The buffer is exported unshifted, so a consumer adds the offset: index 0 holds 1 and index 1
  // holds 2.
  EXPECT_EQ(static_cast<const int32_t*>(out.buffers[1])[out.offset], 2);
  ArrowArrayRelease(&out);
  EXPECT_TRUE(weak.expired());
  ArrowArrayRelease(&out);  // second release is a no-op
}

// Delivers one batch and then fails on each later call, so an error can be seen after a successful
// read.
class FailingReader : public RecordBatchReader {
 public:
  explicit FailingReader(std::shared_ptr<RecordBatch> first) : first_(std::move(first)) {}
  std::shared_ptr<Schema> schema() const override { return first_->schema(); }
  Status ReadNext(std::shared_ptr<RecordBatch>* batch) override {
    if (calls_++ == 0) {
      *batch = first_;
      return Status::OK();
    }
    return Status::IOError("connection dropped");
  }

 private:
  std::shared_ptr<RecordBatch> first_;
  int calls_ = 0;
};

TEST(ColumnarBridgeStream, ExportAndImportReaders) {
  auto batches = FixtureBatches("multi_batch");
  auto reader = Unwrap(RecordBatchReader::Make(batches));
  ArrowArrayStream stream;
  ASSERT_TRUE(ExportRecordBatchReader(reader, &stream).ok());
  auto imported = Unwrap(ImportRecordBatchReader(&stream));
  EXPECT_EQ(stream.release, nullptr);
  EXPECT_TRUE(imported->schema()->Equals(*batches[0]->schema()));
  auto read = Unwrap(imported->ToRecordBatches());
  ASSERT_EQ(read.size(), batches.size());
  for (size_t i = 0; i < read.size(); ++i) EXPECT_TRUE(read[i]->Equals(*batches[i]));
  // A drained stream reports its end as a null batch, not as an error.
  EXPECT_EQ(Unwrap(imported->Next()), nullptr);

  // End of stream is a released (zeroed) array.
  ArrowArrayStream raw;
  // With no batches to take a schema from, the reader must be given one.
  ASSERT_TRUE(ExportRecordBatchReader(Unwrap(RecordBatchReader::Make({}, batches[0]->schema())), &raw).ok());
  ArrowArray end;
  // The dummy pointer is never called; it proves that get_next overwrites the field instead of
  // leaving it untouched.
  end.release = reinterpret_cast<void (*)(ArrowArray*)>(0x1);
  EXPECT_EQ(raw.get_next(&raw, &end), 0);
  EXPECT_EQ(end.release, nullptr);
  EXPECT_EQ(end.length, 0);
  raw.release(&raw);
  EXPECT_EQ(raw.release, nullptr);

  // Errors carry their text through get_last_error.
  ArrowArrayStream failing;
  ASSERT_TRUE(ExportRecordBatchReader(std::make_shared<FailingReader>(batches[0]), &failing).ok());
  auto failing_reader = Unwrap(ImportRecordBatchReader(&failing));
  EXPECT_TRUE(Unwrap(failing_reader->Next()) != nullptr);
  auto error = failing_reader->Next();
  EXPECT_TRUE(error.status().IsIOError());
  // The C stream passes just an integer code and a string, so the original status text, prefix
  // included, arrives as the message.
  EXPECT_EQ(error.status().message(), "IOError: connection dropped");
}

TEST(ColumnarBridgeHelpers, GuardsReleaseOnScopeExit) {
  int releases = 0;
  {
    SchemaGuard guard;
    ASSERT_TRUE(ExportType(*int32(), guard.get()).ok());
    ArrowSchema moved;
    // Moving out empties the guard, so its destructor has nothing to release and the new holder
    // must do it.
    guard.MoveTo(&moved);
    EXPECT_EQ(guard->release, nullptr);
    ArrowSchemaRelease(&moved);
  }
  CountingProducer producer;
  {
    ArrayGuard guard;
    // The guard now owns the producer's array and releases it at the closing brace, giving the
    // count of 1.
    ArrowArrayMove(producer.Make(), guard.get());
  }
  EXPECT_EQ(producer.releases, 1);
  (void)releases;
}

}  // namespace
}  // namespace columnar
