/*
 * Wraps a value bitmap and an optional validity bitmap as a boolean array and counts its true and
 * false slots.
 */
#include "columnar/array/array_primitive.h"

namespace columnar {

BooleanArray::BooleanArray(int64_t length, std::shared_ptr<Buffer> values, std::shared_ptr<Buffer> null_bitmap,
                           int64_t null_count, int64_t offset) {
  SetData(ArrayData::Make(boolean(), length,
                          std::vector<std::shared_ptr<Buffer>>{std::move(null_bitmap), std::move(values)}, null_count,
                          offset));
}

int64_t BooleanArray::true_count() const {
  if (length() == 0 || values_ == nullptr) return 0;
  if (null_bitmap_data_ == nullptr) return bit_util::CountSetBits(values_, offset(), length());
  // A null slot's value bit must not count, so both bitmaps are read slot by slot.
  int64_t count = 0;
  for (int64_t i = 0; i < length(); ++i) count += IsValid(i) && Value(i);
  return count;
}

// 10 slots with 2 nulls and 5 true leave 3 false.
int64_t BooleanArray::false_count() const { return length() - null_count() - true_count(); }

}  // namespace columnar
