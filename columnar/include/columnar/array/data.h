#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "columnar/buffer.h"
#include "columnar/type.h"
#include "columnar/util/bit_util.h"

namespace columnar {

constexpr int64_t kUnknownNullCount = -1;

// The physical content of an array: type, length, offset into its buffers, the buffers (buffer 0 is
// always the validity bitmap slot, null when every value is valid), child data and, for
// dictionaries, the dictionary values. Immutable once shared, except that the null count is
// computed lazily.
struct ArrayData {
  ArrayData() = default;
  ArrayData(std::shared_ptr<DataType> data_type, int64_t num_values, int64_t nulls = kUnknownNullCount,
            int64_t start = 0)
      : type(std::move(data_type)), length(num_values), null_count(nulls), offset(start) {}
  ArrayData(std::shared_ptr<DataType> data_type, int64_t num_values, std::vector<std::shared_ptr<Buffer>> data_buffers,
            int64_t nulls = kUnknownNullCount, int64_t start = 0)
      : type(std::move(data_type)),
        length(num_values),
        null_count(nulls),
        offset(start),
        buffers(std::move(data_buffers)) {}
  ArrayData(std::shared_ptr<DataType> data_type, int64_t num_values, std::vector<std::shared_ptr<Buffer>> data_buffers,
            std::vector<std::shared_ptr<ArrayData>> children, int64_t nulls = kUnknownNullCount, int64_t start = 0)
      : type(std::move(data_type)),
        length(num_values),
        null_count(nulls),
        offset(start),
        buffers(std::move(data_buffers)),
        child_data(std::move(children)) {}

  ArrayData(const ArrayData& other)
      : type(other.type),
        length(other.length),
        null_count(other.null_count.load(std::memory_order_relaxed)),
        offset(other.offset),
        buffers(other.buffers),
        child_data(other.child_data),
        dictionary(other.dictionary) {}
  ArrayData& operator=(const ArrayData&) = delete;

  template <typename... Args>
  static std::shared_ptr<ArrayData> Make(Args&&... args) {
    return std::make_shared<ArrayData>(std::forward<Args>(args)...);
  }
  std::shared_ptr<ArrayData> Copy() const { return std::make_shared<ArrayData>(*this); }

  // Zero-copy slice; the null count becomes unknown unless it is 0 or the whole length is null.
  std::shared_ptr<ArrayData> Slice(int64_t offset, int64_t length) const;
  Result<std::shared_ptr<ArrayData>> SliceSafe(int64_t offset, int64_t length) const;

  // Counts the nulls the first time (from the bitmap, or the type's own rules).
  int64_t GetNullCount() const;
  bool MayHaveNulls() const {
    return null_count.load(std::memory_order_relaxed) != 0 &&
           (buffers.empty() || buffers[0] != nullptr || type->id() == Type::NA ||
            type->id() == Type::SPARSE_UNION || type->id() == Type::DENSE_UNION ||
            type->id() == Type::RUN_END_ENCODED);
  }

  // Pointer to buffer i as T, advanced by `absolute_offset` elements (default: the array offset).
  template <typename T>
  const T* GetValues(int i, int64_t absolute_offset) const {
    const auto& buffer = buffers[static_cast<size_t>(i)];
    return buffer ? buffer->data_as<T>() + absolute_offset : nullptr;
  }
  template <typename T>
  const T* GetValues(int i) const {
    return GetValues<T>(i, offset);
  }

  std::shared_ptr<DataType> type;
  int64_t length = 0;
  mutable std::atomic<int64_t> null_count{0};
  int64_t offset = 0;
  std::vector<std::shared_ptr<Buffer>> buffers;
  std::vector<std::shared_ptr<ArrayData>> child_data;
  std::shared_ptr<ArrayData> dictionary;
};

}  // namespace columnar
