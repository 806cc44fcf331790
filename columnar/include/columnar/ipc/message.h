#pragma once

#include <cstdint>
#include <memory>

#include "columnar/buffer.h"
#include "columnar/io/interfaces.h"
#include "columnar/ipc/options.h"
#include "columnar/status.h"

namespace columnar::ipc {

enum class MessageType { SCHEMA = 1, DICTIONARY_BATCH = 2, RECORD_BATCH = 3, TENSOR = 4, SPARSE_TENSOR = 5 };

// One encapsulated IPC message: the flatbuffer metadata and the body it describes.
class Message {
 public:
  Message(std::shared_ptr<Buffer> metadata, std::shared_ptr<Buffer> body, MessageType type,
          int16_t version)
      : metadata_(std::move(metadata)), body_(std::move(body)), type_(type), version_(version) {}

  // Checks the flatbuffer root and reads the header type; the body must match bodyLength.
  static Result<std::unique_ptr<Message>> Open(std::shared_ptr<Buffer> metadata, std::shared_ptr<Buffer> body);

  MessageType type() const { return type_; }
  // Metadata version (V4 = 3, V5 = 4).
  int16_t version() const { return version_; }
  const std::shared_ptr<Buffer>& metadata() const { return metadata_; }
  const std::shared_ptr<Buffer>& body() const { return body_; }
  int64_t body_length() const { return body_ ? body_->size() : 0; }

 private:
  std::shared_ptr<Buffer> metadata_;
  std::shared_ptr<Buffer> body_;
  MessageType type_;
  int16_t version_;
};

// Reads encapsulated messages: an optional 0xFFFFFFFF continuation marker, a little-endian int32
// metadata length, the metadata padded to 8 bytes, then the body. A zero length (or the end of
// the data at a message boundary) ends the stream.
class MessageReader {
 public:
  virtual ~MessageReader() = default;
  // Null at the end of the stream.
  virtual Result<std::unique_ptr<Message>> ReadNextMessage() = 0;

  static std::unique_ptr<MessageReader> Open(std::shared_ptr<io::InputStream> stream,
                                             const IpcReadOptions& options = IpcReadOptions::Defaults());
};

}  // namespace columnar::ipc
