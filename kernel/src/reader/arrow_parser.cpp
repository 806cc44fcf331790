#include "reader/arrow_parser.h"

#include <algorithm>

#include "columnar/io/interfaces.h"
#include "columnar/ipc/reader.h"
#include "reader/multi_frame_lz4_reader.h"
#include "util/memory/chunk_memory_pool.h"

namespace quorvantel_sql_kernel::reader {
namespace {

using BufferPtr = std::shared_ptr<const columnar::Buffer>;

std::span<const std::uint8_t> span_of(const columnar::Buffer& buffer) {
  return {buffer.data(), static_cast<std::size_t>(buffer.size())};
}

// Decompressed bytes of LZ4 frames as a pull source for the IPC reader.
class Lz4InputStream final : public columnar::io::InputStream {
 public:
  explicit Lz4InputStream(BufferPtr bytes) : bytes_(std::move(bytes)), reader_(span_of(*bytes_)) {}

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
  BufferPtr bytes_;
  MultiFrameLz4Reader reader_;
};

// All frames decompressed into one block, so that the IPC reader reads the batches in place
// instead of copying each message out of a stream. Null when the frames do not decompress.
std::shared_ptr<columnar::Buffer> decompress_frames(const columnar::Buffer& input) {
  constexpr int64_t kMinimumReserve = int64_t{64} << 10;
  MultiFrameLz4Reader reader(span_of(input));
  auto made = columnar::AllocateResizableBuffer(0, util::memory::chunk_memory_pool());
  if (!made.ok()) return nullptr;
  std::shared_ptr<columnar::ResizableBuffer> out = std::move(*made);
  // Result chunks compress about three to one; a large block's pages that stay unused are never
  // touched, and growing it remaps rather than copies.
  int64_t capacity = std::max(kMinimumReserve, input.size() * 4);
  if (!out->Reserve(capacity).ok()) return nullptr;
  int64_t size = 0;
  for (;;) {
    if (size == out->capacity()) {
      if (!out->Reserve(out->capacity() * 2).ok()) return nullptr;
    }
    capacity = out->capacity();
    auto result = reader.read(std::span<std::uint8_t>(out->mutable_data() + size, static_cast<std::size_t>(capacity - size)));
    if (std::holds_alternative<MultiFrameLz4Reader::ReadError>(result)) return nullptr;
    const std::size_t produced = std::get<std::size_t>(result);
    if (produced == 0) break;
    size += static_cast<int64_t>(produced);
  }
  if (!out->Resize(size, true).ok()) return nullptr;
  return out;
}

Result<ParsedIpc> read_all(columnar::Result<std::shared_ptr<columnar::ipc::RecordBatchStreamReader>> opened) {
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

}  // namespace

Result<ParsedIpc> parse_arrow_ipc_stream(std::shared_ptr<columnar::Buffer> bytes, bool lz4_compressed) {
  if (!lz4_compressed) {
    // Batches reference the bytes, which live for as long as any batch does.
    return read_all(columnar::ipc::RecordBatchStreamReader::Open(std::move(bytes)));
  }
  if (auto plain = decompress_frames(*bytes)) return read_all(columnar::ipc::RecordBatchStreamReader::Open(std::move(plain)));
  // Damaged frames: read them as a stream, which tells how far the data was readable.
  auto buffered = columnar::io::BufferedInputStream::Create(columnar::io::BufferedInputStream::kDefaultBufferSize,
                                                           columnar::default_memory_pool(),
                                                           std::make_shared<Lz4InputStream>(std::move(bytes)));
  if (!buffered.ok()) {
    return Error::data_loss().format("Failed to create Arrow IPC reader: {}", buffered.status().ToString());
  }
  return read_all(columnar::ipc::RecordBatchStreamReader::Open(std::static_pointer_cast<columnar::io::InputStream>(*buffered)));
}

Result<ParsedIpc> parse_arrow_ipc_stream(std::shared_ptr<const Bytes> bytes, bool lz4_compressed) {
  auto buffer = std::make_shared<columnar::Buffer>(bytes->data(), static_cast<int64_t>(bytes->size()),
                                                   std::shared_ptr<const void>(bytes));
  return parse_arrow_ipc_stream(std::move(buffer), lz4_compressed);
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
