/*
 * Implements byte streams that are read forward. InputStream builds whole-buffer and exact-length
 * reads on a Read that may deliver fewer bytes than asked, with 0 meaning the end. BufferReader
 * serves bytes from memory, and BufferedInputStream gathers small reads of another stream in its
 * own buffer. Each read moves the stream on, so the order of calls decides which bytes a call
 * gets.
 */
#include "columnar/io/interfaces.h"

#include <algorithm>
#include <cstring>

namespace columnar::io {

Result<std::shared_ptr<Buffer>> InputStream::Read(int64_t nbytes) {
  if (nbytes < 0) return Status::Invalid("Negative read size");
  COLUMNAR_ASSIGN_OR_RAISE(auto buffer, AllocateResizableBuffer(nbytes));
  COLUMNAR_ASSIGN_OR_RAISE(int64_t got, ReadFully(nbytes, buffer->mutable_data()));
  // ReadFully falls short only when the stream has ended, so the buffer shrinks to what arrived;
  // at the end that is an empty buffer and not an error.
  if (got < nbytes) COLUMNAR_RETURN_NOT_OK(buffer->Resize(got, true));
  return std::shared_ptr<Buffer>(std::move(buffer));
}

Result<int64_t> InputStream::ReadFully(int64_t nbytes, void* out) {
  auto* dest = static_cast<uint8_t*>(out);
  int64_t total = 0;
  while (total < nbytes) {
    COLUMNAR_ASSIGN_OR_RAISE(int64_t got, Read(nbytes - total, dest + total));
    // The count moves the write position, so one above the request would push later reads past the
    // caller's memory.
    if (got < 0 || got > nbytes - total) return Status::IOError("Source returned an invalid read count");
    if (got == 0) break;
    total += got;
  }
  return total;
}

BufferReader::BufferReader(std::string_view bytes)
    : buffer_(std::make_shared<Buffer>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                       static_cast<int64_t>(bytes.size()))) {}

Result<int64_t> BufferReader::Read(int64_t nbytes, void* out) {
  if (nbytes < 0) return Status::Invalid("Negative read size");
  // With 10 bytes and position_ at 8, a request for 5 gives n = 2, and the next call gives 0.
  const int64_t n = std::min(nbytes, buffer_->size() - position_);
  if (n > 0) std::memcpy(out, buffer_->data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

Result<std::shared_ptr<Buffer>> BufferReader::Read(int64_t nbytes) {
  if (nbytes < 0) return Status::Invalid("Negative read size");
  const int64_t n = std::min(nbytes, buffer_->size() - position_);
  auto slice = SliceBuffer(buffer_, position_, n);
  position_ += n;
  return slice;
}

Result<std::shared_ptr<BufferedInputStream>> BufferedInputStream::Create(int64_t buffer_size, MemoryPool* pool,
                                                                         std::shared_ptr<InputStream> raw) {
  if (buffer_size <= 0) return Status::Invalid("Buffer size must be positive");
  if (!raw) return Status::Invalid("Raw stream is null");
  COLUMNAR_ASSIGN_OR_RAISE(auto buffer, AllocateBuffer(buffer_size, pool));
  return std::make_shared<BufferedInputStream>(buffer_size, std::move(raw), std::move(buffer));
}

// With a drained 8-byte buffer, a request for 20 goes straight to raw_; if 15 bytes arrive, the
// remaining 5 are fewer than buffer_size_, so the buffer is refilled and they are copied from
// there.
Result<int64_t> BufferedInputStream::Read(int64_t nbytes, void* out) {
  if (nbytes < 0) return Status::Invalid("Negative read size");
  auto* dest = static_cast<uint8_t*>(out);
  int64_t total = 0;
  while (total < nbytes) {
    if (buffer_pos_ == bytes_buffered_) {
      // Large reads bypass the buffer once it is drained.
      if (nbytes - total >= buffer_size_) {
        COLUMNAR_ASSIGN_OR_RAISE(int64_t got, raw_->Read(nbytes - total, dest + total));
        if (got < 0 || got > nbytes - total) return Status::IOError("Source returned an invalid read count");
        if (got == 0) break;
        total += got;
        continue;
      }
      COLUMNAR_ASSIGN_OR_RAISE(int64_t got, raw_->Read(buffer_size_, buffer_->mutable_data()));
      if (got < 0 || got > buffer_size_) return Status::IOError("Source returned an invalid read count");
      // Both fields are set even when got is 0, which leaves the buffer marked as drained, so a
      // later call asks raw_ again.
      buffer_pos_ = 0;
      bytes_buffered_ = got;
      if (got == 0) break;
    }
    const int64_t n = std::min(nbytes - total, bytes_buffered_ - buffer_pos_);
    std::memcpy(dest + total, buffer_->data() + buffer_pos_, static_cast<size_t>(n));
    buffer_pos_ += n;
    total += n;
  }
  return total;
}

}  // namespace columnar::io
