/*
 * Slices array data by moving offset and length on a copy, and counts nulls on demand. A slice
 * keeps a null count when it can be inferred and otherwise marks it unknown, which GetNullCount
 * later resolves and caches.
 */
#include "columnar/array/data.h"

namespace columnar {

std::shared_ptr<ArrayData> ArrayData::Slice(int64_t slice_offset, int64_t slice_length) const {
  auto copy = Copy();
  // Offsets add up: slicing at 3 an array whose own offset is 2 gives 5. Bounds are checked only
  // in SliceSafe.
  copy->offset = offset + slice_offset;
  copy->length = slice_length;
  const int64_t known = null_count.load(std::memory_order_relaxed);
  if (known == 0 && type->id() != Type::NA) {
    copy->null_count.store(0, std::memory_order_relaxed);
  } else if (type->id() == Type::NA) {
    copy->null_count.store(slice_length, std::memory_order_relaxed);
  } else if (known == length && buffers.size() > 0 && buffers[0] != nullptr) {
    // If the whole array is null, so is each part of it.
    copy->null_count.store(slice_length, std::memory_order_relaxed);
  } else {
    copy->null_count.store(kUnknownNullCount, std::memory_order_relaxed);
  }
  return copy;
}

Result<std::shared_ptr<ArrayData>> ArrayData::SliceSafe(int64_t slice_offset, int64_t slice_length) const {
  // Subtracting avoids overflow in slice_offset + slice_length; the test before it keeps the
  // difference from going negative.
  if (slice_offset < 0 || slice_length < 0 || slice_offset > length || slice_length > length - slice_offset) {
    return Status::IndexError("Slice offset (", slice_offset, ") and length (", slice_length,
                              ") out of bounds for array of length ", length);
  }
  return Slice(slice_offset, slice_length);
}

int64_t ArrayData::GetNullCount() const {
  int64_t count = null_count.load(std::memory_order_relaxed);
  if (count != kUnknownNullCount) return count;
  const Type::type id = type->id();
  if (id == Type::NA) {
    count = length;
  } else if (id == Type::SPARSE_UNION || id == Type::DENSE_UNION || id == Type::RUN_END_ENCODED) {
    // These carry no validity bitmap of their own; their nulls live in the children.
    count = 0;
  } else if (!buffers.empty() && buffers[0] != nullptr) {
    count = length - bit_util::CountSetBits(buffers[0]->data(), offset, length);
  } else {
    count = 0;
  }
  // Relaxed order suffices since racing threads compute the same count from the same bitmap.
  null_count.store(count, std::memory_order_relaxed);
  return count;
}

}  // namespace columnar
