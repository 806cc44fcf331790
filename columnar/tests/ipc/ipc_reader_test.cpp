/*
 * Exercises the IPC stream reader on correct, altered and hand-assembled input. Fixtures are read,
 * written back under several options and compared; then they are cut and corrupted at each byte
 * position to show that the reader either reports an error or yields arrays that can be walked.
 * Small helpers assemble FlatBuffers messages byte by byte, so single fields can be made
 * inconsistent in ways the library's writer would not produce. The remaining tests cover
 * dictionary messages, slow and failing input sources, and how read options are held and applied.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "columnar/api.h"
#include "ipc/flatbuf_builder_internal.h"

namespace columnar {
namespace {

using namespace ipc::internal;  // NOLINT: the FlatBuffers test writer

// Records a failure without returning early, because a fatal assertion cannot be used in a
// function that returns a value. Meant for results that are expected to succeed; tests of errors
// inspect the Result directly.
template <typename T>
T Unwrap(Result<T> result) {
  EXPECT_TRUE(result.ok()) << result.status().ToString();
  return result.MoveValueUnsafe();
}

std::string FixtureBytes(const std::string& name) {
  std::ifstream in(std::string(COLUMNAR_FIXTURE_DIR) + "/" + name + ".arrows", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

const std::vector<std::string> kFixtures = {"primitives", "temporal", "decimals", "nested",
                                            "dictionary", "multi_batch", "unions", "schema_only"};

Result<RecordBatchVector> ReadAll(const std::string& bytes) {
  return ipc::ReadRecordBatches(Buffer::FromString(bytes));
}

// Schemas are compared with metadata, values batch by batch in order. The size check guards the
// indexing of the right-hand side.
void ExpectSameBatches(const RecordBatchVector& left, const RecordBatchVector& right) {
  ASSERT_EQ(left.size(), right.size());
  for (size_t i = 0; i < left.size(); ++i) {
    EXPECT_TRUE(left[i]->schema()->Equals(*right[i]->schema(), true));
    EXPECT_TRUE(left[i]->Equals(*right[i])) << "batch " << i;
  }
}

TEST(ColumnarIpcRoundTrip, OwnWriterReproducesFixtures) {
  for (const auto& name : kFixtures) {
    SCOPED_TRACE(name);
    auto reader = Unwrap(ipc::RecordBatchStreamReader::Open(Buffer::FromString(FixtureBytes(name))));
    auto schema = reader->schema();
    auto batches = Unwrap(reader->ToRecordBatches());
    // Runs four combinations of framing and metadata version. Each must give back the same schema
    // and batches, so the reader has to recognise the form from the bytes alone.
    for (bool legacy : {false, true}) {
      for (int16_t version : {int16_t{3}, int16_t{4}}) {
        ipc::IpcWriteOptions options;
        options.write_legacy_format = legacy;
        options.metadata_version = version;
        auto bytes = Unwrap(ipc::SerializeRecordBatchStream(schema, batches, options));
        auto again = Unwrap(ipc::RecordBatchStreamReader::Open(bytes));
        EXPECT_TRUE(again->schema()->Equals(*schema, true));
        ExpectSameBatches(Unwrap(again->ToRecordBatches()), batches);
      }
    }
    // Sliced batches are written compacted and read back equal.
    RecordBatchVector sliced;
    // Fixtures with a union among their top-level fields take part in the full round trip but not
    // in the sliced one.
    bool has_union = false;
    for (const auto& f : schema->fields()) has_union |= f->type()->id() == Type::SPARSE_UNION || f->type()->id() == Type::DENSE_UNION;
    if (has_union) continue;
    // Starting at row 1 gives the arrays a non-zero offset, so the writer has to rebase offsets
    // and bitmaps instead of copying buffers whole.
    for (const auto& b : batches) sliced.push_back(b->Slice(1, 2));
    auto bytes = Unwrap(ipc::SerializeRecordBatchStream(schema, sliced));
    ExpectSameBatches(Unwrap(ipc::ReadRecordBatches(bytes)), sliced);
  }
}

TEST(ColumnarIpcRoundTrip, TypesTheJsWriterCannotWrite) {
  auto b_views = [] {
    // A string view array with one inline and one out-of-line value.
    std::string long_value = "a value longer than twelve bytes";
    auto data_buffer = Buffer::FromString(long_value);
    // Each view is 16 bytes. Values of up to 12 bytes sit inside the view; longer ones store size,
    // a 4-byte prefix, buffer index and offset. Zero initialisation matters because the unused
    // bytes behind "hi" have to be zero in this format.
    BinaryViewCType views[2] = {};
    views[0].inlined.size = 2;
    std::memcpy(views[0].inlined.data, "hi", 2);
    views[1].ref.size = static_cast<int32_t>(long_value.size());
    // The prefix repeats the first four bytes of the value in the data buffer, and the two must
    // agree.
    std::memcpy(views[1].ref.prefix, long_value.data(), 4);
    views[1].ref.buffer_index = 0;
    views[1].ref.offset = 0;
    auto view_buffer = Unwrap(Buffer::CopyFrom(views, sizeof(views)));
    // Buffer order is validity, views, then data buffers. The missing first buffer means there are
    // no nulls, in line with the null count of 0.
    return MakeArray(ArrayData::Make(utf8_view(), 2, std::vector<std::shared_ptr<Buffer>>{nullptr, view_buffer, data_buffer}, 0));
  }();
  ASSERT_TRUE(b_views->ValidateFull().ok());
  // All-null columns suffice to cover the layout of these types: their buffers and children are
  // still written and read, without building values for each type.
  const std::vector<std::shared_ptr<DataType>> null_types = {
      large_list(int32()), list_view(utf8()), run_end_encoded(int16(), float64()), decimal32(9, 2), decimal64(18, -1),
      dense_union({field("a", int8()), field("b", utf8())}), large_binary(), float16(), binary_view()};
  FieldVector fields{field("views", utf8_view())};
  ArrayVector columns{b_views};
  for (size_t i = 0; i < null_types.size(); ++i) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12 at -O3 misreads "literal" + std::string as overlapping
    fields.push_back(field("c" + std::to_string(i), null_types[i]));
#pragma GCC diagnostic pop
    // Length 2 matches the views column, as the columns of a batch share one row count.
    columns.push_back(Unwrap(MakeArrayOfNull(null_types[i], 2)));
  }
  auto schema = columnar::schema(fields);
  auto batch = Unwrap(RecordBatch::Make(schema, 2, columns));
  auto bytes = Unwrap(ipc::SerializeRecordBatchStream(schema, {batch}));
  auto read = Unwrap(ipc::ReadRecordBatches(bytes));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(read[0]->Equals(*batch));
  // The second value lies outside its view, so reading it proves that the view's reference still
  // finds the data buffer after the round trip.
  EXPECT_EQ(static_cast<const StringViewArray&>(*read[0]->column(0)).GetView(1), "a value longer than twelve bytes");
}

TEST(ColumnarIpcReader, ArraysReferenceTheInputWithoutCopies) {
  const std::string bytes = FixtureBytes("primitives");
  auto buffer = Buffer::FromString(bytes);
  auto batches = Unwrap(ipc::ReadRecordBatches(buffer));
  // A buffer read without copying has to point inside this range.
  const auto* begin = buffer->data();
  const auto* end = begin + buffer->size();
  for (const auto& column : batches[0]->columns()) {
    for (const auto& b : column->data()->buffers) {
      // Missing and empty buffers are skipped, since they have no bytes that could be located in
      // the input.
      if (b && b->size() > 0) {
        EXPECT_TRUE(b->data() >= begin && b->data() < end) << column->type()->ToString();
      }
    }
  }
  // Buffers keep the input alive after the reader and the caller's reference are gone.
  const std::weak_ptr<Buffer> weak = buffer;
  // The weak pointer observes the input without owning it. After this reset the arrays in batches
  // are what keeps it alive, and clearing them must release it, which shows that ownership is
  // shared and not leaked.
  buffer.reset();
  EXPECT_FALSE(weak.expired());
  batches.clear();
  EXPECT_TRUE(weak.expired());
}

TEST(ColumnarIpcReader, StreamForms) {
  // Empty input and a lone end marker have no schema.
  EXPECT_EQ(ReadAll("").status().ToString(), "Invalid: Tried reading schema message, was null or length 0");
  // The end marker is four FF bytes followed by a zero length. The explicit size 8 is needed
  // because construction from a bare literal would stop at the first zero byte.
  EXPECT_TRUE(ReadAll(std::string("\xFF\xFF\xFF\xFF\0\0\0\0", 8)).status().IsInvalid());
  // A schema-only stream reads as no batches, with or without its end marker.
  const std::string schema_only = FixtureBytes("schema_only");
  EXPECT_TRUE(Unwrap(ReadAll(schema_only)).empty());
  // The end marker takes the last 8 bytes, so this cut leaves exactly the schema message.
  EXPECT_TRUE(Unwrap(ReadAll(schema_only.substr(0, schema_only.size() - 8))).empty());
  // Bytes after the end marker are ignored.
  EXPECT_EQ(Unwrap(ReadAll(FixtureBytes("multi_batch") + "trailing garbage")).size(), 4u);
}

TEST(ColumnarIpcReader, TruncatedStreamsFailCleanly) {
  for (const auto& name : kFixtures) {
    const std::string bytes = FixtureBytes(name);
    const size_t expected_batches = Unwrap(ReadAll(bytes)).size();
    // Tries each proper prefix, from the empty string to one byte short of the full stream.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      auto result = ReadAll(bytes.substr(0, cut));
      if (result.ok()) {
        // Only a cut at a message boundary reads as a shorter stream.
        EXPECT_LE(result->size(), expected_batches);
      } else {
        // A failure has to explain itself, so an empty message counts as an error too.
        EXPECT_FALSE(result.status().message().empty());
      }
    }
  }
}

TEST(ColumnarIpcReader, CorruptedBytesNeverCrash) {
  for (const auto& name : kFixtures) {
    const std::string bytes = FixtureBytes(name);
    for (size_t pos = 0; pos < bytes.size(); ++pos) {
      // The three masks flip the lowest bit, the highest bit and all bits of a byte, which turns
      // counts and offsets into near misses, into negative numbers or into wholly different
      // values.
      for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
        std::string corrupt = bytes;
        corrupt[pos] = static_cast<char>(corrupt[pos] ^ flip);
        auto result = ReadAll(corrupt);
        // Being refused is a fine outcome. A stream that is still accepted may hold changed
        // values, so no comparison with the original is made; the arrays only have to be
        // consistent.
        if (!result.ok()) continue;
        for (const auto& batch : *result) {
          for (const auto& column : batch->columns()) {
            // What the reader hands out is always safe to walk.
            ASSERT_TRUE(column->Validate().ok()) << name << " byte " << pos;
            // Reading each row follows the offsets, views and dictionary indices that a corrupted
            // byte may have altered.
            for (int64_t i = 0; i < column->length(); ++i) (void)column->GetScalar(i);
            (void)column->ToString();
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Hand-built metadata for the cases a correct writer never produces.

std::string Frame(const FbObjectPtr& header, uint8_t header_type, const std::string& body) {
  // The first argument of each entry is the field's slot in the table: version, header type,
  // header, body length. Header types used here are 1 for a schema, 2 for a dictionary and 3 for a
  // record batch.
  auto message = FbMakeTable({FbScalar<int16_t>(0, 4), FbScalar<uint8_t>(1, header_type), FbRef(2, header),
                              FbScalar<int64_t>(3, static_cast<int64_t>(body.size()))});
  std::string metadata = FbWriter::Finish(message);
  // Framing is the FF marker, a 4-byte metadata length, the metadata and then the body. The length
  // is copied in the host's byte order, which matches the format on little-endian machines.
  std::string out("\xFF\xFF\xFF\xFF", 4);
  const auto length = static_cast<uint32_t>(metadata.size());
  out.append(reinterpret_cast<const char*>(&length), 4);
  return out + metadata + body;
}

// Slots hold the name, the nullable flag, the type tag (2 for integers), the type's own table (32
// bits, signed) and an empty list of children.
FbObjectPtr Int32Field(const std::string& name) {
  return FbMakeTable({FbRef(0, FbMakeString(name)), FbScalar<uint8_t>(1, 1), FbScalar<uint8_t>(2, 2),
                      FbRef(3, FbMakeTable({FbScalar<int32_t>(0, 32), FbScalar<uint8_t>(1, 1)})),
                      FbRef(5, FbMakeTableVector({}))});
}

// A schema message has no body, hence the empty string.
std::string SchemaMessage(std::vector<FbObjectPtr> fields) {
  return Frame(FbMakeTable({FbRef(1, FbMakeTableVector(std::move(fields)))}), 1, "");
}

// Both a field node (length, null count) and a buffer entry (offset, length) are two adjacent
// 64-bit integers, so one helper builds either; joining results with + makes a vector.
std::string Int64Pair(int64_t a, int64_t b) {
  std::string out(16, '\0');
  std::memcpy(out.data(), &a, 8);
  std::memcpy(out.data() + 8, &b, 8);
  return out;
}

std::string BatchMessage(int64_t length, const std::string& nodes, const std::string& buffers, const std::string& body,
                         FbObjectPtr compression = nullptr) {
  // Nothing is cross-checked here, so callers can pass counts and ranges that contradict each
  // other. The 16 is the size of one node or buffer entry.
  std::vector<FbField> fields{FbScalar<int64_t>(0, length), FbRef(1, FbMakeScalarVector(nodes, 16)),
                              FbRef(2, FbMakeScalarVector(buffers, 16))};
  // The compression slot is left out unless given, since its mere presence marks the body as
  // compressed.
  if (compression) fields.push_back(FbRef(3, compression));
  return Frame(FbMakeTable(std::move(fields)), 3, body);
}

TEST(ColumnarIpcReader, HandBuiltStreamsDecodeAndFail) {
  const std::string schema = SchemaMessage({Int32Field("x")});
  std::string body(16, '\0');
  const int32_t values[2] = {7, -8};
  std::memcpy(body.data(), values, 8);
  // One node with 2 rows and no nulls, an empty validity buffer, and 8 bytes of values at offset
  // 0. The body is 16 bytes long, so half of it is padding.
  const std::string good = BatchMessage(2, Int64Pair(2, 0), Int64Pair(0, 0) + Int64Pair(0, 8), body);
  auto batches = Unwrap(ReadAll(schema + good));
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(static_cast<const Int32Array&>(*batches[0]->column(0)).Value(1), -8);

  // An expected failure: the status code plus a fragment of the message, so wording around the
  // fragment may change.
  struct Case {
    std::string stream;
    StatusCode code;
    std::string message_part;
  };
  // Most batch cases alter one argument of the good message. A buffer of 16 bytes at offset 8 ends
  // at 24, beyond the 16-byte body; a 4-byte buffer cannot hold two 4-byte values; a null count of
  // 3 exceeds 2 rows. In the width case, 1056964611 × 8 is above the int maximum, while the limit
  // of 268435455 × 8 = 2147483640 still fits. The last case announces 16 bytes of metadata and
  // supplies 3.
  const std::vector<Case> cases = {
      {good, StatusCode::Invalid, "Expected a Schema message first"},
      {schema + BatchMessage(2, Int64Pair(2, 0), Int64Pair(0, 0) + Int64Pair(8, 16), body), StatusCode::Invalid,
       "outside the message body"},
      {schema + BatchMessage(2, Int64Pair(2, 0), Int64Pair(0, 0) + Int64Pair(0, 4), body), StatusCode::Invalid,
       "too small"},
      {schema + BatchMessage(2, Int64Pair(2, 3), Int64Pair(0, 0) + Int64Pair(0, 8), body), StatusCode::Invalid,
       "null count"},
      {schema + BatchMessage(3, Int64Pair(2, 0), Int64Pair(0, 0) + Int64Pair(0, 8), body), StatusCode::Invalid,
       "has 2 rows, the batch has 3"},
      {schema + BatchMessage(2, "", "", body), StatusCode::Invalid, "too few field nodes"},
      {schema + BatchMessage(2, Int64Pair(2, 0), Int64Pair(0, 0), body), StatusCode::Invalid, "too few buffers"},
      {schema + BatchMessage(2, Int64Pair(-2, 0), Int64Pair(0, 0) + Int64Pair(0, 8), body), StatusCode::Invalid,
       "field node length"},
      {schema + BatchMessage(2, Int64Pair(2, 0), Int64Pair(0, 0) + Int64Pair(0, 8), body,
                             FbMakeTable({FbScalar<int8_t>(0, 0), FbScalar<int8_t>(1, 0)})),
       StatusCode::NotImplemented, "Compressed IPC record batch bodies are not supported (codec LZ4_FRAME)"},
      {schema + schema, StatusCode::Invalid, "Unexpected second Schema message"},
      {schema + BatchMessage(int64_t{1} << 40, Int64Pair(2, 0), Int64Pair(0, 0) + Int64Pair(0, 8), body),
       StatusCode::Invalid, "exceeds the limit of 2147483647"},
      {SchemaMessage({FbMakeTable({FbRef(0, FbMakeString("bad")), FbScalar<uint8_t>(2, 2),
                                   FbRef(3, FbMakeTable({FbScalar<int32_t>(0, 24)}))})}),
       StatusCode::Invalid, "invalid integer bit width 24"},
      {SchemaMessage({FbMakeTable({FbRef(0, FbMakeString("bad")), FbScalar<uint8_t>(2, 99)})}), StatusCode::Invalid,
       "unknown type tag 99"},
      // A width whose size in bits does not fit an int.
      {SchemaMessage({FbMakeTable({FbRef(0, FbMakeString("w")), FbScalar<uint8_t>(2, 15),
                                   FbRef(3, FbMakeTable({FbScalar<int32_t>(0, 1056964611)}))})}),
       StatusCode::Invalid, "byte width 1056964611 exceeds the maximum of 268435455"},
      {SchemaMessage({FbMakeTable({FbRef(0, FbMakeString("l")), FbScalar<uint8_t>(2, 12),
                                   FbRef(3, FbMakeTable({}))})}),
       StatusCode::Invalid, "list field must have 1 children"},
      {std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 8), StatusCode::Invalid, "metadata length"},
      {std::string("\xFF\xFF\xFF\xFF\x10\0\0\0abc", 11), StatusCode::IOError, "Truncated IPC stream"},
  };
  for (const auto& c : cases) {
    auto result = ReadAll(c.stream);
    ASSERT_FALSE(result.ok()) << c.message_part;
    EXPECT_EQ(result.status().code(), c.code) << result.status().ToString();
    EXPECT_NE(result.status().message().find(c.message_part), std::string::npos) << result.status().ToString();
    // Malformed streams share the IPC category whatever their code, including the truncated one
    // that reports IOError. A source's own read error keeps a different category, as a later test
    // shows.
    EXPECT_EQ(result.status().category(), ErrorCategory::kIpc) << result.status().ToString();
  }
}

TEST(ColumnarIpcReader, NestingDepthIsCapped) {
  // Wraps int32 from the inside out, so the outermost type has as many levels below it as there
  // are lists.
  auto nested_schema = [](int lists) {
    std::shared_ptr<DataType> type = int32();
    for (int i = 0; i < lists; ++i) type = list(type);
    return schema({field("deep", type)});
  };
  // 63 levels below the outermost type are fine; one more is refused.
  auto ok = Unwrap(ipc::SerializeRecordBatchStream(nested_schema(63), {}));
  // No batches are needed, because the depth is checked while the schema is decoded. Writing the
  // deeper schema succeeds, so the cap is enforced on reading.
  EXPECT_TRUE(ipc::ReadRecordBatches(ok).ok());
  auto too_deep = Unwrap(ipc::SerializeRecordBatchStream(nested_schema(64), {}));
  auto result = ipc::ReadRecordBatches(too_deep);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.status().message().find("maximum depth of 64"), std::string::npos) << result.status().ToString();
}

TEST(ColumnarIpcReader, DictionariesMustPrecedeTheirUse) {
  const std::string bytes = FixtureBytes("dictionary");
  auto reader = Unwrap(ipc::RecordBatchStreamReader::Open(Buffer::FromString(bytes)));
  auto batches = Unwrap(reader->ToRecordBatches());
  // The counters are read after the batches because messages are counted as they are consumed.
  EXPECT_EQ(reader->stats().num_dictionary_batches, 1);
  EXPECT_EQ(reader->stats().num_record_batches, 2);
  // Drop the dictionary batch: the schema message is followed directly by a record batch.
  auto schema = reader->schema();
  auto columns_only = Unwrap(ipc::SerializeRecordBatchStream(schema, batches));
  std::string stream = columns_only->ToString();
  // Locate the second message (the dictionary batch) and cut it out.
  auto message_end = [&](size_t pos) {
    // The metadata length follows the 4-byte marker at pos, and the metadata itself starts at pos
    // + 8.
    uint32_t length;
    std::memcpy(&length, stream.data() + pos + 4, 4);
    std::string metadata = stream.substr(pos + 8, length);
    int64_t body = 0;
    // bodyLength is the last 8-byte scalar of the Message table; read it via the reader instead.
    auto message = ipc::Message::Open(Buffer::FromString(metadata), nullptr);
    // Opening a message without a body works for the schema message, whose body is empty. For
    // others it fails with an error that states the needed size after "body of ", and the number
    // is parsed from there. Changing that wording breaks this helper.
    if (!message.ok()) {
      const std::string text = message.status().message();
      body = std::stoll(text.substr(text.find("body of ") + 8));
    }
    return pos + 8 + length + static_cast<size_t>(body);
  };
  // The schema message starts at 0, so its end is where the dictionary message begins.
  const size_t dict_start = message_end(0);
  const size_t dict_end = message_end(dict_start);
  // Leaves out the dictionary message alone, so the first record batch refers to an id that has no
  // dictionary yet.
  const std::string without = stream.substr(0, dict_start) + stream.substr(dict_end);
  auto result = ReadAll(without);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.status().message().find("before its dictionary batch"), std::string::npos);
}

TEST(ColumnarIpcReader, PullSourceReadsThroughSmallBuffers) {
  const std::string bytes = FixtureBytes("nested");
  // A source that hands out at most 3 bytes per read.
  class Trickle : public io::InputStream {
   public:
    explicit Trickle(std::string data) : data_(std::move(data)) {}
    Result<int64_t> Read(int64_t nbytes, void* out) override {
      // Gives the smallest of the request, 3 bytes and what is left. At the end that is 0, which
      // signals the end of the stream.
      const int64_t n = std::min<int64_t>({nbytes, 3, static_cast<int64_t>(data_.size()) - pos_});
      std::memcpy(out, data_.data() + pos_, static_cast<size_t>(n));
      pos_ += n;
      return n;
    }

   private:
    std::string data_;
    int64_t pos_ = 0;
  };
  // A short read is not the end of input, so the buffered layer has to keep asking until it has
  // the bytes it needs.
  auto buffered = Unwrap(io::BufferedInputStream::Create(8192, default_memory_pool(), std::make_shared<Trickle>(bytes)));
  auto reader = Unwrap(ipc::RecordBatchStreamReader::Open(std::shared_ptr<io::InputStream>(buffered)));
  ExpectSameBatches(Unwrap(reader->ToRecordBatches()), Unwrap(ReadAll(bytes)));

  // A failing source surfaces its error.
  class Broken : public io::InputStream {
   public:
    // Fails on the first call, so the error surfaces in Open, which reads the schema.
    Result<int64_t> Read(int64_t, void*) override { return Status::IOError("[multi-frame-lz4] stalled"); }
  };
  auto broken = ipc::RecordBatchStreamReader::Open(std::make_shared<Broken>());
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.status().ToString(), "IOError: [multi-frame-lz4] stalled");
  // The error passes through unchanged: its text is not wrapped and its category stays I/O rather
  // than IPC.
  EXPECT_EQ(broken.status().category(), ErrorCategory::kIo);
}

}  // namespace
}  // namespace columnar

namespace columnar {
namespace {

// Builds the body of a string column without nulls and fills in the matching node and buffer
// entries. For {"a", "b"} the offsets 0, 1, 2 take 12 bytes and are padded to 16, so the buffers
// are (0, 0), (0, 12) and (16, 2).
std::string Utf8Body(const std::vector<std::string>& values, std::string* nodes, std::string* buffers) {
  std::string offsets;
  std::string data;
  int32_t pos = 0;
  offsets.append(reinterpret_cast<const char*>(&pos), 4);
  for (const auto& v : values) {
    data += v;
    pos += static_cast<int32_t>(v.size());
    offsets.append(reinterpret_cast<const char*>(&pos), 4);
  }
  while (offsets.size() % 8) offsets.push_back('\0');
  // Taken before padding, because the buffer entry states the real data length while the body is
  // padded to a multiple of 8.
  const int64_t data_len = static_cast<int64_t>(data.size());
  while (data.size() % 8) data.push_back('\0');
  *nodes = Int64Pair(static_cast<int64_t>(values.size()), 0);
  *buffers = Int64Pair(0, 0) + Int64Pair(0, static_cast<int64_t>(values.size() + 1) * 4) +
             Int64Pair(static_cast<int64_t>(offsets.size()), data_len);
  return offsets + data;
}

// A dictionary message wraps an ordinary record batch table of one column, together with the id
// and the delta flag. A delta extends the dictionary with that id; otherwise the values replace
// it.
std::string DictionaryMessage(int64_t id, bool delta, const std::vector<std::string>& values) {
  std::string nodes;
  std::string buffers;
  const std::string body = Utf8Body(values, &nodes, &buffers);
  auto data = FbMakeTable({FbScalar<int64_t>(0, static_cast<int64_t>(values.size())),
                           FbRef(1, FbMakeScalarVector(nodes, 16)), FbRef(2, FbMakeScalarVector(buffers, 16))});
  return Frame(FbMakeTable({FbScalar<int64_t>(0, id), FbRef(1, data), FbScalar<uint8_t>(2, delta ? 1 : 0)}), 2, body);
}

TEST(ColumnarIpcReader, DeltaAndReplacementDictionaries) {
  auto s = schema({field("c", dictionary(int32(), utf8()))});
  // Written without batches, the stream consists of the schema and the end marker. The messages
  // appended later refer to the column's dictionary as id 0.
  std::string stream = Unwrap(ipc::SerializeRecordBatchStream(s, {}))->ToString();
  // Left in place, the marker would end the stream before the appended messages are read.
  stream.resize(stream.size() - 8);  // drop the end marker
  std::string indices(8, '\0');
  // Index 2 is the point of the test: it is out of range for {"a", "b"} and becomes valid once the
  // delta adds "c".
  const int32_t idx[2] = {0, 2};
  std::memcpy(indices.data(), idx, 8);
  const std::string batch = BatchMessage(2, Int64Pair(2, 0), Int64Pair(0, 0) + Int64Pair(0, 8), indices);

  // The same batch bytes appear twice, so any difference in the decoded values comes from the
  // dictionary in force: a, b, c for the first and x, y, z for the second.
  auto reader = Unwrap(ipc::RecordBatchStreamReader::Open(Buffer::FromString(
      stream + DictionaryMessage(0, false, {"a", "b"}) + DictionaryMessage(0, true, {"c"}) + batch +
      DictionaryMessage(0, false, {"x", "y", "z"}) + batch)));
  auto batches = Unwrap(reader->ToRecordBatches());
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(Unwrap(batches[0]->column(0)->GetScalar(1))->ToString(), "c");
  EXPECT_EQ(Unwrap(batches[1]->column(0)->GetScalar(1))->ToString(), "z");
  EXPECT_EQ(reader->stats().num_dictionary_deltas, 1);
  EXPECT_EQ(reader->stats().num_replaced_dictionaries, 1);
  // The first batch keeps the dictionary it was read with.
  EXPECT_EQ(Unwrap(batches[0]->column(0)->GetScalar(0))->ToString(), "a");

  // An index past the end of the dictionary is refused.
  auto short_dict = ReadAll(stream + DictionaryMessage(0, false, {"a", "b"}) + batch);
  // Without the delta, index 2 points past the two entries.
  ASSERT_FALSE(short_dict.ok());
  EXPECT_NE(short_dict.status().message().find("out of bounds of dictionary length 2"), std::string::npos)
      << short_dict.status().ToString();
  // A dictionary for an id the schema does not have.
  EXPECT_FALSE(ReadAll(stream + DictionaryMessage(5, false, {"a"})).ok());
}

// The reader keeps its own copy of the options: the caller's object may be gone before the first
// batch, and every option still applies to every batch, on both input paths.
TEST(ColumnarIpcReader, OptionsOutliveTheCallersCopyAndApply) {
  // One nullable column of type tag 5, a UTF-8 string, whose type table has no parameters.
  const std::string schema = SchemaMessage({FbMakeTable({FbRef(0, FbMakeString("s")), FbScalar<uint8_t>(1, 1),
                                                         FbScalar<uint8_t>(2, 5), FbRef(3, FbMakeTable({})),
                                                         FbRef(5, FbMakeTableVector({}))})});
  std::string nodes;
  std::string buffers;
  // C3 opens a two-byte UTF-8 sequence and 28 cannot continue it, so the text is invalid while its
  // offsets and lengths are correct.
  const std::string body = Utf8Body({"ok", std::string("\xC3\x28", 2), "fine"}, &nodes, &buffers);
  const std::string stream = schema + BatchMessage(3, nodes, buffers, body);

  auto open = [&](bool pull, const ipc::IpcReadOptions& options) {
    // Both branches read the same bytes, so the options have to behave alike whether the input is
    // a buffer or a pulled stream.
    if (!pull) return ipc::RecordBatchStreamReader::Open(Buffer::FromString(stream), options);
    auto source = Unwrap(io::BufferedInputStream::Create(8192, default_memory_pool(),
                                                         std::make_shared<io::BufferReader>(stream)));
    return ipc::RecordBatchStreamReader::Open(std::shared_ptr<io::InputStream>(source), options);
  };
  // Options on the heap, freed as soon as Open returns.
  auto open_with = [&](bool pull, auto set) {
    // Heap storage makes a reader that kept a reference to the options read freed memory, which a
    // memory checker can detect.
    auto options = std::make_unique<ipc::IpcReadOptions>();
    set(*options);
    auto reader = open(pull, *options);
    options.reset();
    return reader;
  };

  for (bool pull : {false, true}) {
    SCOPED_TRACE(pull ? "pull source" : "buffer");
    // Offsets are in bounds, so the default (memory-safety) checks accept the bytes as they are.
    auto lenient = Unwrap(open_with(pull, [](ipc::IpcReadOptions&) {}));
    EXPECT_EQ(Unwrap(lenient->ToRecordBatches()).at(0)->num_rows(), 3);

    auto strict = Unwrap(open_with(pull, [](ipc::IpcReadOptions& o) { o.validate_full = true; }));
    std::shared_ptr<RecordBatch> batch;
    // Open succeeds because the schema is fine; the invalid text is found when the batch is read.
    Status st = strict->ReadNext(&batch);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.IsInvalid()) << st.ToString();
    EXPECT_NE(st.message().find("Invalid IPC record batch data"), std::string::npos) << st.ToString();
    EXPECT_NE(st.message().find("UTF8"), std::string::npos) << st.ToString();

    // The batch has 3 rows, one above this limit. The limit is applied per batch on reading, so
    // Open still succeeds.
    auto capped = Unwrap(open_with(pull, [](ipc::IpcReadOptions& o) { o.max_batch_rows = 2; }));
    st = capped->ReadNext(&batch);
    EXPECT_NE(st.message().find("3 rows exceeds the limit of 2"), std::string::npos) << st.ToString();

    // With a depth of 0 even a flat column is refused. This is found while decoding the schema, so
    // Open itself fails and the result is not unwrapped.
    auto shallow = open_with(pull, [](ipc::IpcReadOptions& o) { o.max_recursion_depth = 0; });
    ASSERT_FALSE(shallow.ok());
    EXPECT_NE(shallow.status().message().find("maximum depth of 0"), std::string::npos) << shallow.status().ToString();
  }
}

}  // namespace
}  // namespace columnar
