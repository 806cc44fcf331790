#include "reader/arrow_parser.h"

#include "columnar/io/interfaces.h"
#include "columnar/ipc/reader.h"
#include "reader/multi_frame_lz4_reader.h"

namespace quorvantel_sql_kernel::reader {
namespace {

// Decompressed bytes of LZ4 frames as a pull source for the IPC reader.
class Lz4InputStream final : public columnar::io::InputStream {
 public:
  Lz4InputStream(std::shared_ptr<const Bytes> bytes)
      : bytes_(std::move(bytes)), reader_(std::span<const std::uint8_t>(*bytes_)) {}

  using InputStream::Read;
  columnar::Result<int64_t> Read(int64_t nbytes, void* out) override {
    if (nbytes <= 0) return int64_t{0};
    auto result = reader_.read(std::span<std::uint8_t>(static_cast<std::uint8_t*>(out), static_cast<std::size_t>(nbytes)));
    if (auto* error = std::get_if<MultiFrameLz4Reader::ReadError>(&result)) {
      return columnar::Status::IOError(error->message);
    }
    return static_cast<int64_t>(std::get<std::size_t>(result));
  }

 private:
  std::shared_ptr<const Bytes> bytes_;
  MultiFrameLz4Reader reader_;
};

}  // namespace

Result<ParsedIpc> parse_arrow_ipc_stream(std::shared_ptr<const Bytes> bytes, bool lz4_compressed) {
  columnar::Result<std::shared_ptr<columnar::ipc::RecordBatchStreamReader>> opened;
  if (lz4_compressed) {
    auto buffered = columnar::io::BufferedInputStream::Create(
        columnar::io::BufferedInputStream::kDefaultBufferSize, columnar::default_memory_pool(),
        std::make_shared<Lz4InputStream>(bytes));
    if (!buffered.ok()) {
      return Error::data_loss().format("Failed to create Arrow IPC reader: {}", buffered.status().ToString());
    }
    opened = columnar::ipc::RecordBatchStreamReader::Open(std::static_pointer_cast<columnar::io::InputStream>(*buffered));
  } else {
    // The buffer keeps the bytes alive for as long as any batch references them.
    auto buffer = std::make_shared<columnar::Buffer>(bytes->data(), static_cast<int64_t>(bytes->size()),
                                                     std::shared_ptr<const void>(bytes));
    opened = columnar::ipc::RecordBatchStreamReader::Open(std::move(buffer));
  }
  if (!opened.ok()) {
    return Error::data_loss().format("Failed to create Arrow IPC reader: {}", opened.status().ToString());
  }
  const auto& reader = *opened;
  ParsedIpc parsed;
  parsed.schema = reader->schema();
  while (true) {
    std::shared_ptr<columnar::RecordBatch> batch;
    columnar::Status status = reader->ReadNext(&batch);
    if (!status.ok()) {
      return Error::data_loss().format("Failed to read Arrow batches: {}", status.ToString());
    }
    if (!batch) break;
    parsed.batches.push_back(std::move(batch));
  }
  return parsed;
}

Result<std::vector<RecordBatchPtr>> parse_arrow_ipc(std::shared_ptr<const Bytes> bytes, bool lz4_compressed) {
  KERNEL_TRY_ASSIGN(ParsedIpc parsed, parse_arrow_ipc_stream(std::move(bytes), lz4_compressed));
  return std::move(parsed.batches);
}

columnar::Result<SchemaPtr> read_ipc_schema(std::span<const std::uint8_t> bytes) {
  auto copy = std::make_shared<const Bytes>(bytes.begin(), bytes.end());
  auto buffer = std::make_shared<columnar::Buffer>(copy->data(), static_cast<int64_t>(copy->size()),
                                                   std::shared_ptr<const void>(copy));
  auto opened = columnar::ipc::RecordBatchStreamReader::Open(std::move(buffer));
  if (!opened.ok()) return opened.status();
  return (*opened)->schema();
}

}  // namespace quorvantel_sql_kernel::reader
