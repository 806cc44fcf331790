/*
 * Builds boolean arrays from two bitmaps that grow in step, one for values and one for validity.
 * The append overloads reserve both once and then use unchecked appends; FinishInternal moves the
 * bitmaps into ArrayData and resets the builder for reuse.
 */
#include "columnar/array/builder_primitive.h"

namespace columnar {

Status BooleanBuilder::Reserve(int64_t additional) {
  COLUMNAR_RETURN_NOT_OK(ArrayBuilder::Reserve(additional));
  return data_builder_.Reserve(additional);
}

Status BooleanBuilder::AppendValues(const bool* values, int64_t length, const uint8_t* valid_bytes) {
  COLUMNAR_RETURN_NOT_OK(Reserve(length));
  for (int64_t i = 0; i < length; ++i) {
    // valid_bytes holds one byte per slot, not one bit, and a null pointer means no nulls.
    if (valid_bytes != nullptr && valid_bytes[i] == 0) {
      UnsafeAppendNull();
    } else {
      UnsafeAppend(values[i]);
    }
  }
  return Status::OK();
}

Status BooleanBuilder::AppendValues(const std::vector<bool>& values) {
  COLUMNAR_RETURN_NOT_OK(Reserve(static_cast<int64_t>(values.size())));
  // std::vector<bool> offers no bool pointer to pass on, hence a separate overload.
  for (bool value : values) UnsafeAppend(value);
  return Status::OK();
}

Status BooleanBuilder::AppendValues(const std::vector<std::optional<bool>>& values) {
  COLUMNAR_RETURN_NOT_OK(Reserve(static_cast<int64_t>(values.size())));
  for (const auto& value : values) {
    if (value) {
      UnsafeAppend(*value);
    } else {
      UnsafeAppendNull();
    }
  }
  return Status::OK();
}

Status BooleanBuilder::AppendNulls(int64_t count) {
  COLUMNAR_RETURN_NOT_OK(Reserve(count));
  // Nulls still take a value bit, or bit i would stop belonging to slot i.
  data_builder_.UnsafeAppend(count, false);
  UnsafeAppendToBitmap(count, false);
  return Status::OK();
}

Status BooleanBuilder::AppendEmptyValues(int64_t count) {
  COLUMNAR_RETURN_NOT_OK(Reserve(count));
  data_builder_.UnsafeAppend(count, false);
  // An empty value is a valid false.
  UnsafeAppendToBitmap(count, true);
  return Status::OK();
}

Status BooleanBuilder::FinishInternal(std::shared_ptr<ArrayData>* out) {
  std::shared_ptr<Buffer> bitmap;
  std::shared_ptr<Buffer> values;
  COLUMNAR_RETURN_NOT_OK(FinishBitmap(&bitmap));
  COLUMNAR_RETURN_NOT_OK(data_builder_.Finish(&values));
  *out = ArrayData::Make(boolean(), length_, std::vector<std::shared_ptr<Buffer>>{bitmap, values}, null_count_);
  Reset();
  return Status::OK();
}

void BooleanBuilder::Reset() {
  ArrayBuilder::Reset();
  data_builder_.Reset();
}

}  // namespace columnar
