#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "columnar/array/array_base.h"
#include "columnar/buffer_builder.h"
#include "columnar/status.h"
#include "columnar/type.h"

namespace columnar {

// Incremental construction of one array. Append* add values; Finish hands over the array and
// resets the builder for reuse.
class ArrayBuilder {
 public:
  explicit ArrayBuilder(MemoryPool* pool = default_memory_pool()) : pool_(pool), null_bitmap_builder_(pool) {}
  virtual ~ArrayBuilder() = default;
  ArrayBuilder(const ArrayBuilder&) = delete;
  ArrayBuilder& operator=(const ArrayBuilder&) = delete;

  virtual std::shared_ptr<DataType> type() const = 0;

  int64_t length() const { return length_; }
  int64_t null_count() const { return null_count_; }
  int64_t capacity() const { return capacity_; }
  int num_children() const { return static_cast<int>(children_.size()); }
  ArrayBuilder* child(int i) { return children_[static_cast<size_t>(i)].get(); }

  // Room for `additional` more values without reallocation.
  virtual Status Reserve(int64_t additional);
  virtual Status AppendNull() = 0;
  virtual Status AppendNulls(int64_t count) = 0;
  // A valid slot with the type's zero value (used under null parents).
  virtual Status AppendEmptyValue() = 0;
  virtual Status AppendEmptyValues(int64_t count) = 0;
  // Appends the scalar's value (or a null).
  virtual Status AppendScalar(const Scalar& scalar);

  virtual Status FinishInternal(std::shared_ptr<ArrayData>* out) = 0;
  Status Finish(std::shared_ptr<Array>* out);
  Result<std::shared_ptr<Array>> Finish();
  virtual void Reset();

 protected:
  // Validity bookkeeping shared by all builders. `Reserve` must have been called.
  void UnsafeAppendToBitmap(bool is_valid) {
    null_bitmap_builder_.UnsafeAppend(is_valid);
    ++length_;
    null_count_ += !is_valid;
  }
  void UnsafeAppendToBitmap(int64_t count, bool is_valid) {
    null_bitmap_builder_.UnsafeAppend(count, is_valid);
    length_ += count;
    if (!is_valid) null_count_ += count;
  }
  Status AppendToBitmap(bool is_valid) {
    COLUMNAR_RETURN_NOT_OK(null_bitmap_builder_.Reserve(1));
    UnsafeAppendToBitmap(is_valid);
    return Status::OK();
  }
  Status AppendToBitmap(int64_t count, bool is_valid) {
    COLUMNAR_RETURN_NOT_OK(null_bitmap_builder_.Reserve(count));
    UnsafeAppendToBitmap(count, is_valid);
    return Status::OK();
  }
  // The validity buffer to put in the finished data: null when no value is null.
  Status FinishBitmap(std::shared_ptr<Buffer>* out);
  Status CheckCapacity(int64_t new_capacity);

  MemoryPool* pool_;
  BitmapBuilder null_bitmap_builder_;
  int64_t length_ = 0;
  int64_t null_count_ = 0;
  int64_t capacity_ = 0;
  std::vector<std::shared_ptr<ArrayBuilder>> children_;
};

// A builder for any type (nested types get builders for their children).
Result<std::unique_ptr<ArrayBuilder>> MakeBuilder(const std::shared_ptr<DataType>& type,
                                                  MemoryPool* pool = default_memory_pool());

class NullBuilder : public ArrayBuilder {
 public:
  explicit NullBuilder(MemoryPool* pool = default_memory_pool()) : ArrayBuilder(pool) {}
  std::shared_ptr<DataType> type() const override { return null(); }
  Status AppendNull() override {
    ++length_;
    ++null_count_;
    return Status::OK();
  }
  Status AppendNulls(int64_t count) override;
  Status AppendEmptyValue() override { return AppendNull(); }
  Status AppendEmptyValues(int64_t count) override { return AppendNulls(count); }
  Status FinishInternal(std::shared_ptr<ArrayData>* out) override;
};

}  // namespace columnar
