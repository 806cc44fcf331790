#pragma once
// Small builders for reader tests: fixture bytes, LZ4 frames, arrays and batches.

#include <lz4frame.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "columnar/array/builder_binary.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/record_batch.h"
#include "columnar/type.h"
#include "reader/arrow_parser.h"
#include "telemetry/statement_observer.h"

namespace quorvantel_sql_kernel::reader::testing {

inline Bytes fixture(const std::string& name) {
  // Built from this header's own path, so the working directory does not matter, but the source
  // tree must still be where it was compiled. A file that cannot be opened records a failure and
  // gives empty bytes.
  const auto path = std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One LZ4 frame of `data`, with the checksums asked for.
inline Bytes lz4_frame(const Bytes& data, bool content_checksum = true, bool block_checksum = false) {
  LZ4F_preferences_t prefs{};
  prefs.frameInfo.contentChecksumFlag = content_checksum ? LZ4F_contentChecksumEnabled : LZ4F_noContentChecksum;
  prefs.frameInfo.blockChecksumFlag = block_checksum ? LZ4F_blockChecksumEnabled : LZ4F_noBlockChecksum;
  // The bound is the worst case for this size and these preferences, so the compression call has
  // enough room; the buffer is cut to the real size afterwards.
  Bytes out(LZ4F_compressFrameBound(data.size(), &prefs));
  const std::size_t size = LZ4F_compressFrame(out.data(), out.size(), data.data(), data.size(), &prefs);
  EXPECT_FALSE(LZ4F_isError(size));
  out.resize(size);
  return out;
}

// The data split at `cut` into two frames written back to back.
inline Bytes lz4_two_frames(const Bytes& data, std::size_t cut) {
  // `cut` must not exceed the data's size. At 0 or at the full size, one of the two frames has no
  // content.
  Bytes first = lz4_frame(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut)));
  Bytes second = lz4_frame(Bytes(data.begin() + static_cast<std::ptrdiff_t>(cut), data.end()));
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

inline std::shared_ptr<const Bytes> shared(Bytes bytes) { return std::make_shared<const Bytes>(std::move(bytes)); }

// An empty optional becomes a null slot: {1, nullopt, 3} gives an array of length 3 with a null in
// the middle.
inline std::shared_ptr<columnar::Array> int64_array(const std::vector<std::optional<std::int64_t>>& values) {
  columnar::Int64Builder builder;
  for (const auto& value : values) {
    if (value) {
      EXPECT_TRUE(builder.Append(*value).ok());
    } else {
      EXPECT_TRUE(builder.AppendNull().ok());
    }
  }
  return *builder.Finish();
}

inline RecordBatchPtr int64_batch(const std::string& name, const std::vector<std::optional<std::int64_t>>& values) {
  auto schema = columnar::schema({columnar::field(name, columnar::int64())});
  return *columnar::RecordBatch::Make(schema, static_cast<std::int64_t>(values.size()), {int64_array(values)});
}

// Counts the calls a result stream makes to its statement observer.
class RecordingObserver final : public telemetry::statement::StatementOperationObserver {
 public:
  int batches = 0;
  int consumed = 0;
  int metrics = 0;
  int finalized = 0;
  std::optional<std::string> final_error;

  void on_statement_submitted(std::string_view) override {}
  void on_result_metadata(telemetry::models::ExecutionResultFormat, std::optional<bool>) override {}
  void record_poll(std::chrono::nanoseconds) override {}
  void record_result_batch() override { ++batches; }
  void record_result_consumed() override { ++consumed; }
  void record_chunk_metrics(const telemetry::statement::ChunkMetrics&) override { ++metrics; }
  void finalize(const kernel_error::Error* error) override {
    // Counted, so a test can tell one call from several. A null error leaves `final_error` empty;
    // otherwise the message is copied and outlives the error object.
    ++finalized;
    if (error) final_error = error->message;
  }
};

}  // namespace quorvantel_sql_kernel::reader::testing
