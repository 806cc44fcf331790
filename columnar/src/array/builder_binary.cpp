/*
 * Builds variable-length binary arrays from an offsets buffer plus a byte buffer, and fixed-width
 * ones from a single byte buffer. A slot adds one start offset or byte_width_ bytes, together with
 * a validity bit, so buffers and bitmap stay aligned. FinishInternal adds the closing offset where
 * needed, moves the buffers into ArrayData and resets the builder for reuse.
 */
#include "columnar/array/builder_binary.h"

namespace columnar {

template <typename TYPE>
Status BaseBinaryBuilder<TYPE>::AppendValues(const std::vector<std::string>& values, const uint8_t* valid_bytes) {
  int64_t total = 0;
  for (const auto& value : values) total += static_cast<int64_t>(value.size());
  COLUMNAR_RETURN_NOT_OK(Reserve(static_cast<int64_t>(values.size())));
  // Both reservations precede the loop because the Unsafe appends return no status. total includes
  // strings masked as null, so it is an upper bound: ab, cde and a masked x reserve 6 bytes.
  COLUMNAR_RETURN_NOT_OK(ReserveData(total));
  for (size_t i = 0; i < values.size(); ++i) {
    if (valid_bytes != nullptr && valid_bytes[i] == 0) {
      UnsafeAppendNull();
    } else {
      UnsafeAppend(values[i]);
    }
  }
  return Status::OK();
}

template <typename TYPE>
Status BaseBinaryBuilder<TYPE>::AppendNulls(int64_t count) {
  COLUMNAR_RETURN_NOT_OK(Reserve(count));
  // Nulls take no bytes, so each one repeats the current data length as its start.
  const auto offset = static_cast<offset_type>(value_data_builder_.length());
  for (int64_t i = 0; i < count; ++i) offsets_builder_.UnsafeAppend(offset);
  UnsafeAppendToBitmap(count, false);
  return Status::OK();
}

template <typename TYPE>
Status BaseBinaryBuilder<TYPE>::AppendEmptyValues(int64_t count) {
  COLUMNAR_RETURN_NOT_OK(Reserve(count));
  const auto offset = static_cast<offset_type>(value_data_builder_.length());
  for (int64_t i = 0; i < count; ++i) offsets_builder_.UnsafeAppend(offset);
  // The same zero-length slots as in AppendNulls, but marked valid.
  UnsafeAppendToBitmap(count, true);
  return Status::OK();
}

template <typename TYPE>
std::string_view BaseBinaryBuilder<TYPE>::GetView(int64_t i) const {
  const offset_type* offsets = offsets_builder_.data();
  const offset_type start = offsets[i];
  // The closing offset is missing until FinishInternal, so the last slot ends at the data length.
  // After ab and cde the offsets are 0 and 2, and slot 1 spans 2 to 5. i must be below length_,
  // and a later append may invalidate the view.
  const offset_type end = i + 1 < length_ ? offsets[i + 1] : static_cast<offset_type>(value_data_builder_.length());
  return std::string_view(reinterpret_cast<const char*>(value_data_builder_.data()) + start,
                          static_cast<size_t>(end - start));
}

template <typename TYPE>
Status BaseBinaryBuilder<TYPE>::FinishInternal(std::shared_ptr<ArrayData>* out) {
  // The closing offset.
  COLUMNAR_RETURN_NOT_OK(AppendNextOffset());
  std::shared_ptr<Buffer> bitmap;
  std::shared_ptr<Buffer> offsets;
  std::shared_ptr<Buffer> data;
  COLUMNAR_RETURN_NOT_OK(FinishBitmap(&bitmap));
  COLUMNAR_RETURN_NOT_OK(offsets_builder_.Finish(&offsets));
  COLUMNAR_RETURN_NOT_OK(value_data_builder_.Finish(&data));
  *out = ArrayData::Make(type(), length_,
                         std::vector<std::shared_ptr<Buffer>>{bitmap, offsets, data}, null_count_);
  Reset();
  return Status::OK();
}

template <typename TYPE>
void BaseBinaryBuilder<TYPE>::Reset() {
  ArrayBuilder::Reset();
  offsets_builder_.Reset();
  value_data_builder_.Reset();
}

// The member definitions sit in this source file, so other translation units link against these
// two instantiations.
template class BaseBinaryBuilder<BinaryType>;
template class BaseBinaryBuilder<LargeBinaryType>;

// type must be a fixed-size binary type, since the cast is unchecked. The width is read through
// type_ because the parameter has been moved from, so type_ has to be initialised before
// byte_width_.
FixedSizeBinaryBuilder::FixedSizeBinaryBuilder(std::shared_ptr<DataType> type, MemoryPool* pool)
    : ArrayBuilder(pool),
      type_(std::move(type)),
      byte_width_(static_cast<const FixedSizeBinaryType&>(*type_).byte_width()),
      byte_builder_(pool) {}

Status FixedSizeBinaryBuilder::Append(std::string_view value) {
  if (static_cast<int64_t>(value.size()) != byte_width_) {
    return Status::Invalid("Appending a value of ", value.size(), " bytes to a fixed size binary of width ",
                           byte_width_);
  }
  // The pointer overload carries no length, so the width is checked first.
  return Append(reinterpret_cast<const uint8_t*>(value.data()));
}

Status FixedSizeBinaryBuilder::Reserve(int64_t additional) {
  COLUMNAR_RETURN_NOT_OK(ArrayBuilder::Reserve(additional));
  // Slots convert to bytes: 10 values of width 16 need 160.
  return byte_builder_.Reserve(additional * byte_width_);
}

Status FixedSizeBinaryBuilder::AppendNull() {
  COLUMNAR_RETURN_NOT_OK(Reserve(1));
  // Zeros fill the slot so that slot i keeps starting at i * byte_width_; at width 4, slot 3 is at
  // byte 12.
  COLUMNAR_RETURN_NOT_OK(byte_builder_.AppendZeros(byte_width_));
  UnsafeAppendToBitmap(false);
  return Status::OK();
}

Status FixedSizeBinaryBuilder::AppendNulls(int64_t count) {
  COLUMNAR_RETURN_NOT_OK(Reserve(count));
  COLUMNAR_RETURN_NOT_OK(byte_builder_.AppendZeros(count * byte_width_));
  UnsafeAppendToBitmap(count, false);
  return Status::OK();
}

Status FixedSizeBinaryBuilder::AppendEmptyValue() { return AppendEmptyValues(1); }

Status FixedSizeBinaryBuilder::AppendEmptyValues(int64_t count) {
  COLUMNAR_RETURN_NOT_OK(Reserve(count));
  COLUMNAR_RETURN_NOT_OK(byte_builder_.AppendZeros(count * byte_width_));
  UnsafeAppendToBitmap(count, true);
  return Status::OK();
}

Status FixedSizeBinaryBuilder::FinishInternal(std::shared_ptr<ArrayData>* out) {
  std::shared_ptr<Buffer> bitmap;
  std::shared_ptr<Buffer> values;
  COLUMNAR_RETURN_NOT_OK(FinishBitmap(&bitmap));
  COLUMNAR_RETURN_NOT_OK(byte_builder_.Finish(&values));
  *out = ArrayData::Make(type_, length_, std::vector<std::shared_ptr<Buffer>>{bitmap, values}, null_count_);
  Reset();
  return Status::OK();
}

void FixedSizeBinaryBuilder::Reset() {
  ArrayBuilder::Reset();
  byte_builder_.Reset();
}

}  // namespace columnar
