// The in-process limit of the fetch benchmark: decodes the Arrow IPC streams of a result (files
// saved from the service) and delivers every row into the same buffers that
// result_set_fetch_odbc binds, through the driver's own result set, without driver manager or
// network. Decoding happens while rows are fetched, inside the timed part.
//
//   result_set_fetch_limit bound|getdata ROWSET FILE...
//
// Prints "rows=", "bytes=" and "seconds=" like result_set_fetch_odbc.
#include "columnar/c/bridge.h"
#include "columnar/ipc/reader.h"
#include "columnar/record_batch.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "result_set/kernel_result_set.h"
#include "result_set_fetch_layout.h"

namespace {

// The batches of several IPC streams, one stream after another, decoded on demand.
class ChainedStreams : public columnar::RecordBatchReader {
 public:
  explicit ChainedStreams(std::vector<std::shared_ptr<columnar::Buffer>> files) : files_(std::move(files)) {
    Advance();
  }
  std::shared_ptr<columnar::Schema> schema() const override { return schema_; }
  columnar::Status ReadNext(std::shared_ptr<columnar::RecordBatch>* batch) override {
    while (current_ != nullptr) {
      auto status = current_->ReadNext(batch);
      if (!status.ok() || *batch != nullptr) return status;
      Advance();
    }
    batch->reset();
    return columnar::Status::OK();
  }

 private:
  void Advance() {
    current_.reset();
    if (next_ >= files_.size()) return;
    auto reader = columnar::ipc::RecordBatchStreamReader::Open(files_[next_++]);
    if (!reader.ok()) {
      std::fprintf(stderr, "cannot read stream: %s\n", reader.status().ToString().c_str());
      std::exit(1);
    }
    current_ = *reader;
    if (schema_ == nullptr) schema_ = current_->schema();
  }

  std::vector<std::shared_ptr<columnar::Buffer>> files_;
  size_t next_ = 0;
  std::shared_ptr<columnar::RecordBatchReader> current_;
  std::shared_ptr<columnar::Schema> schema_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s bound|getdata ROWSET FILE...\n", argv[0]);
    return 2;
  }
  const bool bound = std::strcmp(argv[1], "bound") == 0;
  const size_t rowset = bound ? static_cast<size_t>(std::atol(argv[2])) : 1;
  std::vector<std::shared_ptr<columnar::Buffer>> files;
  for (int i = 3; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    files.push_back(columnar::Buffer::FromString(std::string(std::istreambuf_iterator<char>(in), {})));
  }
  ArrowArrayStream stream{};
  if (!columnar::ExportRecordBatchReader(std::make_shared<ChainedStreams>(std::move(files)), &stream).ok()) return 1;

  const auto start = std::chrono::steady_clock::now();
  quorvantel::odbc::KernelResultSet result_set(stream, quorvantel::odbc::TypeReportingOptions{});
  FetchBuffers* b = AllocateFetchBuffers(rowset);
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
    }
  } else {
    while (result_set.Move(1, 0, 0, nullptr) == 1) {
      for (int c = 0; c < kFetchColumns; ++c) {
        result_set.GetData(c + 1, kFetchLayout[c].c_type, 0, 0, b->data[c], static_cast<size_t>(kFetchLayout[c].width),
                           b->lengths[c]);
      }
      bytes += CountDeliveredBytes(b, 1);
      ++rows;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  FreeFetchBuffers(b);
  std::printf("rows=%llu\nbytes=%llu\nseconds=%.3f\n", static_cast<unsigned long long>(rows),
              static_cast<unsigned long long>(bytes), seconds);
  return 0;
}
