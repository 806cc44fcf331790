/*
 * Checks that parse_arrow_ipc_stream turns a byte buffer into a schema and record batches, with or
 * without LZ4 framing, and that damaged input ends in a DataLoss error with a telling prefix. Most
 * parsing cases start from the same two-batch fixture, reshape its bytes by compressing, splitting
 * or cutting them, and pass the result to expect_two_batches or to the table of failures. The last
 * two tests drive MultiFrameLz4Reader directly, calling read until it returns zero bytes or an
 * error, to pin down its output limit and its behaviour at the end of the input.
 */
#include "reader/arrow_parser.h"

#include <gtest/gtest.h>

#include "reader/multi_frame_lz4_reader.h"
#include "reader_test_support.h"

namespace quorvantel_sql_kernel::reader {
namespace {

using testing::fixture;
using testing::lz4_frame;
using testing::lz4_two_frames;
using testing::shared;

// The ASSERT lines return from this helper only, not from the calling test. They come first
// because the lines below them dereference the result and index both batches.
void expect_two_batches(const Result<ParsedIpc>& parsed) {
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  ASSERT_EQ(parsed->batches.size(), 2u);
  EXPECT_EQ(parsed->batches[0]->num_rows(), 3);
  EXPECT_EQ(parsed->batches[1]->num_rows(), 2);
  EXPECT_EQ(parsed->schema->field(0)->name(), "id");
  EXPECT_EQ(parsed->schema->field(1)->name(), "name");
}

TEST(ArrowIpcParsing, PlainStream) { expect_two_batches(parse_arrow_ipc_stream(shared(fixture("two_batches.arrows")), false)); }

TEST(ArrowIpcParsing, Lz4SingleFrame) {
  expect_two_batches(parse_arrow_ipc_stream(shared(lz4_frame(fixture("two_batches.arrows"))), true));
}

TEST(ArrowIpcParsing, Lz4FramesBackToBackAtEveryCut) {
  const Bytes plain = fixture("two_batches.arrows");
  // The cuts put the frame border at awkward places: a cut of 1 leaves a single byte in the first
  // frame, and size - 1 leaves a single byte in the second. An Arrow message may therefore start
  // in one frame and end in the next.
  for (std::size_t cut : {std::size_t{1}, std::size_t{8}, plain.size() / 2, plain.size() - 1}) {
    SCOPED_TRACE(cut);
    expect_two_batches(parse_arrow_ipc_stream(shared(lz4_two_frames(plain, cut)), true));
  }
}

TEST(ArrowIpcParsing, EmptyFrameBetweenFramesIsPassedOver) {
  const Bytes plain = fixture("two_batches.arrows");
  // The stream is split at byte 100 and a frame with no content goes between the halves. A reader
  // that took zero bytes from one frame as the end of the input would lose everything from byte
  // 100 on.
  Bytes data = lz4_frame(Bytes(plain.begin(), plain.begin() + 100));
  const Bytes empty = lz4_frame({});
  data.insert(data.end(), empty.begin(), empty.end());
  const Bytes rest = lz4_frame(Bytes(plain.begin() + 100, plain.end()));
  data.insert(data.end(), rest.begin(), rest.end());
  expect_two_batches(parse_arrow_ipc_stream(shared(data), true));
}

TEST(ArrowIpcParsing, SchemaOnlyStreamGivesSchemaAndNoBatch) {
  auto parsed = parse_arrow_ipc_stream(shared(fixture("schema_only.arrows")), false);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_TRUE(parsed->batches.empty());
  ASSERT_TRUE(parsed->schema);
  EXPECT_EQ(parsed->schema->num_fields(), 2);
}

TEST(ArrowIpcParsing, StreamWithoutEndMarker) {
  Bytes plain = fixture("two_batches.arrows");
  plain.resize(plain.size() - 8);  // drop the end-of-stream marker
  expect_two_batches(parse_arrow_ipc_stream(shared(plain), false));
  expect_two_batches(parse_arrow_ipc_stream(shared(lz4_frame(plain)), true));
}

struct FailureCase {
  const char* name;
  Bytes bytes;
  bool lz4;
  const char* prefix;
};

TEST(ArrowIpcParsing, FailuresAreClearDataLossErrors) {
  const Bytes plain = fixture("two_batches.arrows");
  // A single small frame fails before the schema is complete; with the schema in a first frame of
  // its own, the damage shows up while reading batches.
  Bytes truncated_frame = lz4_frame(plain);
  // Ten bytes take away the four-byte content checksum, the four-byte end mark and the last two
  // bytes before them, so the frame can't be finished.
  truncated_frame.resize(truncated_frame.size() - 10);
  Bytes bad_checksum = lz4_frame(plain);
  bad_checksum[bad_checksum.size() - 1] ^= 0xff;  // the content checksum
  // Block checksum only: its last byte stands just before the four-byte end mark.
  Bytes bad_block_checksum = lz4_frame(plain, /*content_checksum=*/false, /*block_checksum=*/true);
  bad_block_checksum[bad_block_checksum.size() - 5] ^= 0xff;
  Bytes truncated_second = lz4_two_frames(plain, 200);
  truncated_second.resize(truncated_second.size() - 10);
  Bytes bad_second_checksum = lz4_two_frames(plain, 200);
  bad_second_checksum[bad_second_checksum.size() - 1] ^= 0xff;
  // Eight of these 40 bytes are the end marker, which a stream may lack. The other 32 come out of
  // the last batch, and that is what makes the read fail.
  Bytes truncated_ipc(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(plain.size() - 40));

  const FailureCase cases[] = {
      {"empty plain", {}, false, "Failed to create Arrow IPC reader: "},
      {"empty lz4", {}, true, "Failed to create Arrow IPC reader: "},
      {"plain passed as lz4", plain, true, "Failed to create Arrow IPC reader: "},
      {"truncated lz4 frame", truncated_frame, true, "Failed to create Arrow IPC reader: IOError: [multi-frame-lz4]"},
      {"bad content checksum", bad_checksum, true, "Failed to create Arrow IPC reader: IOError: [multi-frame-lz4]"},
      {"bad block checksum", bad_block_checksum, true, "Failed to create Arrow IPC reader: IOError: [multi-frame-lz4]"},
      {"truncated second frame", truncated_second, true, "Failed to read Arrow batches: IOError: [multi-frame-lz4]"},
      {"bad second checksum", bad_second_checksum, true, "Failed to read Arrow batches: IOError: [multi-frame-lz4]"},
      {"truncated ipc body", truncated_ipc, false, "Failed to read Arrow batches: "},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_arrow_ipc_stream(shared(c.bytes), c.lz4);
    // Stops at the first case that parses, since error() below needs a failed result. The trace
    // above names the case.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, kernel_error::ErrorKind::DataLoss);
    EXPECT_TRUE(parsed.error().message.starts_with(c.prefix)) << parsed.error().message;
  }
}

TEST(MultiFrameLz4, OutputIsCapped) {
  // One MiB of zeros compresses to a small frame, so the limit has to act on the output and not on
  // the input size. The buffer of 8192 bytes is also larger than the limit, so a single full read
  // would already break it.
  const Bytes zeros(1 << 20, 0);
  const Bytes frame = lz4_frame(zeros);
  MultiFrameLz4Reader reader(frame, /*max_output_bytes=*/4096);
  std::vector<std::uint8_t> buffer(8192);
  std::size_t total = 0;
  MultiFrameLz4Reader::ReadResult result;
  do {
    result = reader.read(buffer);
    // Bytes handed out before the error still count, so the total shows that the limit holds up to
    // the moment of failure.
    if (auto* n = std::get_if<std::size_t>(&result)) total += *n;
  } while (std::holds_alternative<std::size_t>(result) && std::get<std::size_t>(result) > 0);
  ASSERT_TRUE(std::holds_alternative<MultiFrameLz4Reader::ReadError>(result));
  EXPECT_NE(std::get<MultiFrameLz4Reader::ReadError>(result).message.find("exceeds the limit"), std::string::npos);
  EXPECT_LE(total, 4096u);
}

TEST(MultiFrameLz4, EndsExactlyAtFrameBoundary) {
  const Bytes data = {1, 2, 3, 4, 5};
  // The frames hold 2 and 3 bytes while the buffer takes 3, so reads needn't line up with frames.
  // Short reads are fine; only a read of zero means the end.
  const Bytes frames = lz4_two_frames(data, 2);
  MultiFrameLz4Reader reader(frames);
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buffer(3);
  while (true) {
    auto result = reader.read(buffer);
    ASSERT_TRUE(std::holds_alternative<std::size_t>(result));
    const std::size_t n = std::get<std::size_t>(result);
    if (n == 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  EXPECT_EQ(out, data);
  EXPECT_EQ(reader.remaining(), 0u);
}

}  // namespace
}  // namespace quorvantel_sql_kernel::reader
