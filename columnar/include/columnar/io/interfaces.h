#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "columnar/buffer.h"
#include "columnar/status.h"

namespace columnar::io {

// A pull source of bytes. Only `Read(nbytes, out)` is required; the rest is built on it.
class InputStream {
 public:
  virtual ~InputStream() = default;

  // Reads up to `nbytes` into `out`; returns the count, 0 meaning the end of the data.
  virtual Result<int64_t> Read(int64_t nbytes, void* out) = 0;
  // Reads up to `nbytes` into a new buffer (shorter at the end of the data). Sources that hold
  // their bytes in memory override it to return zero-copy slices.
  virtual Result<std::shared_ptr<Buffer>> Read(int64_t nbytes);
  // Reads exactly `nbytes` unless the data ends first; returns the count read.
  Result<int64_t> ReadFully(int64_t nbytes, void* out);
  virtual Status Close() { return Status::OK(); }
  // Whether Read(nbytes) returns slices of memory that stays valid (no copy).
  virtual bool supports_zero_copy() const { return false; }
};

// Reads a buffer in memory with zero-copy slices.
class BufferReader : public InputStream {
 public:
  explicit BufferReader(std::shared_ptr<Buffer> buffer) : buffer_(std::move(buffer)) {}
  // Views the bytes without owning them; they must outlive the reader and its slices.
  explicit BufferReader(std::string_view bytes);

  using InputStream::Read;
  Result<int64_t> Read(int64_t nbytes, void* out) override;
  Result<std::shared_ptr<Buffer>> Read(int64_t nbytes) override;
  bool supports_zero_copy() const override { return true; }
  int64_t position() const { return position_; }

 private:
  std::shared_ptr<Buffer> buffer_;
  int64_t position_ = 0;
};

// Wraps a raw source and reads it in chunks of `buffer_size` bytes (8192 by default).
class BufferedInputStream : public InputStream {
 public:
  static constexpr int64_t kDefaultBufferSize = 8192;

  static Result<std::shared_ptr<BufferedInputStream>> Create(int64_t buffer_size, MemoryPool* pool,
                                                             std::shared_ptr<InputStream> raw);

  using InputStream::Read;
  Result<int64_t> Read(int64_t nbytes, void* out) override;
  Status Close() override { return raw_->Close(); }
  int64_t buffer_size() const { return buffer_size_; }

  BufferedInputStream(int64_t buffer_size, std::shared_ptr<InputStream> raw, std::unique_ptr<Buffer> buffer)
      : buffer_size_(buffer_size), raw_(std::move(raw)), buffer_(std::move(buffer)) {}

 private:
  int64_t buffer_size_;
  std::shared_ptr<InputStream> raw_;
  std::unique_ptr<Buffer> buffer_;
  int64_t buffer_pos_ = 0;
  int64_t bytes_buffered_ = 0;
};

}  // namespace columnar::io
