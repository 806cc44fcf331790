/*
 * Grows a pool-backed buffer for a builder and hands it over when done. Resize creates the buffer
 * on first use and refreshes the cached pointer and capacity, and Finish trims it to the bytes
 * written and resets the builder.
 */
#include "columnar/buffer_builder.h"

namespace columnar {

Status BufferBuilder::Resize(int64_t new_capacity, bool shrink_to_fit) {
  if (new_capacity < 0) return Status::Invalid("Negative buffer capacity: ", new_capacity);
  if (!buffer_) {
    COLUMNAR_ASSIGN_OR_RAISE(auto fresh, AllocateResizableBuffer(new_capacity, pool_));
    buffer_ = std::move(fresh);
  } else {
    COLUMNAR_RETURN_NOT_OK(buffer_->Resize(new_capacity, shrink_to_fit));
  }
  // Reallocation may move the storage, so both cached values must be read again.
  capacity_ = buffer_->capacity();
  data_ = buffer_->mutable_data();
  if (size_ > capacity_) size_ = capacity_;
  return Status::OK();
}

Status BufferBuilder::Finish(std::shared_ptr<Buffer>* out, bool shrink_to_fit) {
  if (!buffer_) {
    // A builder that never allocated still yields a zero-length buffer, not a null one.
    COLUMNAR_ASSIGN_OR_RAISE(auto empty, AllocateResizableBuffer(0, pool_));
    buffer_ = std::move(empty);
  }
  COLUMNAR_RETURN_NOT_OK(buffer_->Resize(size_, shrink_to_fit));
  buffer_->ZeroPadding();
  *out = std::move(buffer_);
  Reset();
  return Status::OK();
}

}  // namespace columnar
