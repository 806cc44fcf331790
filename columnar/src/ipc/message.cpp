/*
 * Cuts a byte stream into IPC messages, each a flatbuffer metadata block followed by a body, and
 * checks the envelope before the contents are decoded. The reader takes a length prefix, loads the
 * metadata, finds the body length in it, loads the body and hands both to Message::Open, which
 * checks version, header type and body size. A null message with an OK result, as opposed to an
 * error, means the stream has ended.
 */
#include "columnar/ipc/message.h"

#include <algorithm>

#include "ipc/flatbuf_internal.h"

namespace columnar::ipc {

using internal::FbBuffer;
using internal::FbTable;

namespace {
// Message table slots.
constexpr int kMessageVersion = 0;
constexpr int kMessageHeaderType = 1;
constexpr int kMessageBodyLength = 3;

constexpr uint32_t kContinuation = 0xFFFFFFFFu;
}  // namespace

Result<std::unique_ptr<Message>> Message::Open(std::shared_ptr<Buffer> metadata, std::shared_ptr<Buffer> body) {
  FbBuffer buf(metadata->data(), metadata->size());
  COLUMNAR_ASSIGN_OR_RAISE(auto root, FbTable::Root(buf));
  // An absent version reads as 0 and so fails the next check as too old.
  COLUMNAR_ASSIGN_OR_RAISE(int16_t version, root.Scalar<int16_t>(kMessageVersion, 0));
  // V4 (3) and V5 (4) are the versions of the stream format with continuation markers.
  if (version < 3) return Status::Invalid("Old metadata version not supported: ", version);
  if (version > 4) return Status::Invalid("Unsupported future metadata version: ", version);
  COLUMNAR_ASSIGN_OR_RAISE(uint8_t header_type, root.Scalar<uint8_t>(kMessageHeaderType, 0));
  // An absent type reads as 0 and is refused here, so the cast below sees just 1 to 5.
  if (header_type < 1 || header_type > 5) {
    return Status::Invalid("Malformed IPC metadata: unknown message header type ", int{header_type});
  }
  COLUMNAR_ASSIGN_OR_RAISE(int64_t body_length, root.Scalar<int64_t>(kMessageBodyLength, 0));
  // A null body counts as zero bytes, so a message without a body passes when its declared length
  // is 0.
  const int64_t actual = body ? body->size() : 0;
  if (body_length != actual) {
    return Status::IOError("Expected body of ", body_length, " bytes, got ", actual).WithCategory(ErrorCategory::kIpc);
  }
  return std::make_unique<Message>(std::move(metadata), std::move(body), static_cast<MessageType>(header_type),
                                   version);
}

namespace {

class StreamMessageReader final : public MessageReader {
 public:
  StreamMessageReader(std::shared_ptr<io::InputStream> stream, const IpcReadOptions& options)
      : stream_(std::move(stream)), options_(options) {}

  Result<std::unique_ptr<Message>> ReadNextMessage() override {
    if (finished_) return std::unique_ptr<Message>();
    uint8_t prefix[4];
    COLUMNAR_ASSIGN_OR_RAISE(int64_t got, stream_->ReadFully(4, prefix));
    // A stream that stops exactly between messages has ended normally; one to three bytes are a
    // truncated prefix.
    if (got == 0) return Finish();
    if (got < 4) return Status::IOError("Truncated IPC stream: expected a message length, got ", got, " bytes").WithCategory(ErrorCategory::kIpc);
    uint32_t word;
    std::memcpy(&word, prefix, 4);
    // Two framings are accepted: marker then length, or the length alone. The bytes FF FF FF FF 10
    // 01 00 00 give a metadata length of 272 on a little-endian host.
    if (word == kContinuation) {
      COLUMNAR_ASSIGN_OR_RAISE(got, stream_->ReadFully(4, prefix));
      if (got < 4) return Status::IOError("Truncated IPC stream: expected a message length after the continuation marker").WithCategory(ErrorCategory::kIpc);
      std::memcpy(&word, prefix, 4);
    }
    const auto metadata_length = static_cast<int32_t>(word);
    if (metadata_length == 0) return Finish();
    // A word of 0x80000000 or more turns negative in the cast, so this check catches it before any
    // allocation.
    if (metadata_length < 0 || metadata_length > options_.max_metadata_size) {
      return Status::Invalid("Invalid IPC message metadata length: ", metadata_length);
    }
    COLUMNAR_ASSIGN_OR_RAISE(auto metadata, ReadExactly(metadata_length, "message metadata"));
    // The body length is in the metadata; read it before the body.
    FbBuffer buf(metadata->data(), metadata->size());
    COLUMNAR_ASSIGN_OR_RAISE(auto root, FbTable::Root(buf));
    COLUMNAR_ASSIGN_OR_RAISE(int64_t body_length, root.Scalar<int64_t>(kMessageBodyLength, 0));
    // Must come before ReadExactly, which takes its length as given.
    if (body_length < 0 || body_length > options_.max_body_size) {
      return Status::Invalid("Invalid IPC message body length: ", body_length);
    }
    COLUMNAR_ASSIGN_OR_RAISE(auto body, ReadExactly(body_length, "message body"));
    return Message::Open(std::move(metadata), std::move(body));
  }

 private:
  std::unique_ptr<Message> Finish() {
    finished_ = true;
    return nullptr;
  }

  Result<std::shared_ptr<Buffer>> ReadExactly(int64_t length, const char* what) {
    constexpr int64_t kChunk = int64_t{1} << 24;
    if (stream_->supports_zero_copy() || length <= kChunk) {
      COLUMNAR_ASSIGN_OR_RAISE(auto buffer, stream_->Read(length));
      if (buffer->size() < length) {
        return Status::IOError("Truncated IPC stream: expected ", length, " bytes of ", what, ", got ", buffer->size())
            .WithCategory(ErrorCategory::kIpc);
      }
      return buffer;
    }
    // A length from the stream is not trusted with one huge allocation: grow as data arrives.
    COLUMNAR_ASSIGN_OR_RAISE(auto buffer, AllocateResizableBuffer(0, options_.memory_pool));
    int64_t have = 0;
    while (have < length) {
      // The first step is at most 16 MiB, and later steps at most double what has arrived. For 100
      // MiB the steps are 16, 16, 32 and 36 MiB, so a short stream fails before the full size is
      // allocated.
      const int64_t chunk = std::min(length - have, std::max(have, kChunk));
      COLUMNAR_RETURN_NOT_OK(buffer->Resize(have + chunk, false));
      COLUMNAR_ASSIGN_OR_RAISE(int64_t got, stream_->ReadFully(chunk, buffer->mutable_data() + have));
      have += got;
      if (got < chunk) {
        return Status::IOError("Truncated IPC stream: expected ", length, " bytes of ", what, ", got ", have)
            .WithCategory(ErrorCategory::kIpc);
      }
    }
    return std::shared_ptr<Buffer>(std::move(buffer));
  }

  std::shared_ptr<io::InputStream> stream_;
  IpcReadOptions options_;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<MessageReader> MessageReader::Open(std::shared_ptr<io::InputStream> stream,
                                                   const IpcReadOptions& options) {
  return std::make_unique<StreamMessageReader>(std::move(stream), options);
}

}  // namespace columnar::ipc
