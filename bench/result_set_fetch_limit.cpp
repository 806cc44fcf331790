// The in-process limit of the fetch benchmark: decodes the result's chunks (saved from the service
// as it serves them, LZ4 frames included) and delivers every row into the same buffers that
// result_set_fetch_odbc binds, through the driver's own result set, without driver manager or
// network. Chunks are decompressed and decoded by the kernel's own reader, several ahead on
// background threads as the kernel's downloads do, inside the timed part.
//
//   result_set_fetch_limit bound|getdata ROWSET lz4|none FILE...
//
// Prints "rows=", "bytes=", "checksum=" and "seconds=" like result_set_fetch_odbc.
#include "columnar/buffer.h"
#include "columnar/c/bridge.h"
#include "columnar/record_batch.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "reader/arrow_parser.h"
#include "result_set/kernel_result_set.h"
#include "result_set_fetch_layout.h"

namespace {

using quorvantel_sql_kernel::reader::ParsedIpc;

constexpr size_t kDecodeAhead = 8;

// The batches of the chunks, one chunk after another; up to kDecodeAhead chunks are being decoded
// at any time.
class DecodedChunks : public columnar::RecordBatchReader {
 public:
  DecodedChunks(std::vector<std::shared_ptr<columnar::Buffer>> chunks, bool lz4)
      : chunks_(std::move(chunks)), lz4_(lz4) {
    while (decoding_.size() < kDecodeAhead && next_ < chunks_.size()) StartNext();
    Advance();
  }
  std::shared_ptr<columnar::Schema> schema() const override { return schema_; }
  columnar::Status ReadNext(std::shared_ptr<columnar::RecordBatch>* batch) {
    while (position_ >= current_.size()) {
      if (!Advance()) {
        batch->reset();
        return columnar::Status::OK();
      }
    }
    *batch = current_[position_++];
    return columnar::Status::OK();
  }

 private:
  void StartNext() {
    auto bytes = chunks_[next_];
    chunks_[next_++].reset();
    decoding_.push_back(std::async(std::launch::async, [bytes, lz4 = lz4_] {
      auto parsed = quorvantel_sql_kernel::reader::parse_arrow_ipc_stream(bytes, lz4);
      if (!parsed) {
        std::fprintf(stderr, "cannot decode a chunk: %s\n", parsed.error().to_string().c_str());
        std::exit(1);
      }
      return std::move(parsed).value();
    }));
  }
  bool Advance() {
    current_.clear();
    position_ = 0;
    if (decoding_.empty()) return false;
    ParsedIpc parsed = decoding_.front().get();
    decoding_.pop_front();
    if (next_ < chunks_.size()) StartNext();
    if (schema_ == nullptr) schema_ = parsed.schema;
    current_ = std::move(parsed.batches);
    return true;
  }

  std::vector<std::shared_ptr<columnar::Buffer>> chunks_;
  bool lz4_;
  size_t next_ = 0;
  std::deque<std::future<ParsedIpc>> decoding_;
  std::vector<std::shared_ptr<columnar::RecordBatch>> current_;
  size_t position_ = 0;
  std::shared_ptr<columnar::Schema> schema_;
};

std::shared_ptr<columnar::Buffer> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return columnar::Buffer::FromString(std::string(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s bound|getdata ROWSET lz4|none FILE...\n", argv[0]);
    return 2;
  }
  const bool bound = std::strcmp(argv[1], "bound") == 0;
  const size_t rowset = bound ? static_cast<size_t>(std::atol(argv[2])) : 1;
  const bool lz4 = std::strcmp(argv[3], "lz4") == 0;
  std::vector<std::shared_ptr<columnar::Buffer>> chunks;
  for (int i = 4; i < argc; ++i) chunks.push_back(ReadFile(argv[i]));

  const auto start = std::chrono::steady_clock::now();
  ArrowArrayStream stream{};
  if (!columnar::ExportRecordBatchReader(std::make_shared<DecodedChunks>(std::move(chunks), lz4), &stream).ok()) {
    return 1;
  }
  quorvantel::odbc::KernelResultSet result_set(stream, quorvantel::odbc::TypeReportingOptions{});
  FetchBuffers* b = AllocateFetchBuffers(rowset);
  FetchChecksum checksum{};
  uint64_t rows = 0;
  uint64_t bytes = 0;
  if (bound) {
    for (int c = 0; c < kFetchColumns; ++c) {
      result_set.BindColumn(c + 1, kFetchLayout[c].c_type, 0, 0, b->data[c], static_cast<size_t>(kFetchLayout[c].width),
                            b->lengths[c]);
    }
    size_t moved;
    while ((moved = result_set.Move(rowset, 0, 0, nullptr)) > 0) {
      rows += moved;
      bytes += CountDeliveredBytes(b, moved);
      AddToChecksum(&checksum, b, moved);
    }
  } else {
    while (result_set.Move(1, 0, 0, nullptr) == 1) {
      for (int c = 0; c < kFetchColumns; ++c) {
        result_set.GetData(c + 1, kFetchLayout[c].c_type, 0, 0, b->data[c], static_cast<size_t>(kFetchLayout[c].width),
                           b->lengths[c]);
      }
      bytes += CountDeliveredBytes(b, 1);
      AddToChecksum(&checksum, b, 1);
      ++rows;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  FreeFetchBuffers(b);
  std::printf("rows=%llu\nbytes=%llu\nchecksum=%lld,%lld,%lld,%lld\nseconds=%.3f\n",
              static_cast<unsigned long long>(rows), static_cast<unsigned long long>(bytes),
              static_cast<long long>(checksum.ids), static_cast<long long>(checksum.lengths),
              static_cast<long long>(checksum.days), static_cast<long long>(checksum.seconds), seconds);
  return 0;
}
