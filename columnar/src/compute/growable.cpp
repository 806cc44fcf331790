/*
 * Builds one array by appending row ranges taken from other arrays of the same type, along with
 * runs of nulls. Growable::Make picks a subclass for the type and recurses for nested ones, giving
 * a tree that mirrors the type. The base class checks bounds and keeps validity, length and null
 * count, then calls AppendValues or AppendEmpty so that the subclass's buffers advance by the same
 * number of rows. Nested growables feed their children through those same base calls. Finish
 * places validity first, then asks the subclass for its buffers and children.
 */
#include "compute/growable.h"

#include <cstring>
#include <limits>

#include "columnar/util/bit_util.h"

namespace columnar::compute::internal {
namespace {

// Copies bits between positions that need not share a byte alignment. New bytes arrive zeroed, so
// only set bits are written and bits past the end stay 0. With 6 bits held and 5 to add,
// BytesForBits(11) is 2, so one byte is appended.
Status AppendBits(BufferBuilder& out_bytes, int64_t* out_length, const uint8_t* bits, int64_t offset, int64_t count) {
  const int64_t needed = bit_util::BytesForBits(*out_length + count);
  if (needed > out_bytes.length()) COLUMNAR_RETURN_NOT_OK(out_bytes.AppendZeros(needed - out_bytes.length()));
  // Taken after the buffer has grown, since growing may move it.
  uint8_t* target = out_bytes.mutable_data();
  for (int64_t i = 0; i < count; ++i) {
    if (bit_util::GetBit(bits, offset + i)) bit_util::SetBit(target, *out_length + i);
  }
  *out_length += count;
  return Status::OK();
}

class NullGrowable : public Growable {
 public:
  using Growable::Growable;
  Status AppendValues(const ArrayData&, int64_t, int64_t) override { return Status::OK(); }
  Status AppendEmpty(int64_t) override { return Status::OK(); }
  Status FinishBuffers(std::vector<std::shared_ptr<Buffer>>* buffers,
                       std::vector<std::shared_ptr<ArrayData>>*) override {
    // Finish adds no validity slot for the null type, so this single null entry is the whole
    // buffer list.
    buffers->clear();
    buffers->push_back(nullptr);
    return Status::OK();
  }
};

class BooleanGrowable : public Growable {
 public:
  using Growable::Growable;
  Status AppendValues(const ArrayData& source, int64_t start, int64_t length) override {
    // Bit positions are not scaled to bytes: the source offset and start are counted in bits, one
    // per row.
    return AppendBits(bytes_, &bits_, source.buffers[1]->data(), source.offset + start, length);
  }
  Status AppendEmpty(int64_t count) override {
    // Null rows get false bits. The zeroed bytes already hold them, and often no new byte is
    // needed, so advancing the bit count is enough.
    const int64_t needed = bit_util::BytesForBits(bits_ + count);
    if (needed > bytes_.length()) COLUMNAR_RETURN_NOT_OK(bytes_.AppendZeros(needed - bytes_.length()));
    bits_ += count;
    return Status::OK();
  }
  Status FinishBuffers(std::vector<std::shared_ptr<Buffer>>* buffers,
                       std::vector<std::shared_ptr<ArrayData>>*) override {
    COLUMNAR_ASSIGN_OR_RAISE(auto values, bytes_.Finish());
    buffers->push_back(std::move(values));
    return Status::OK();
  }

 private:
  BufferBuilder bytes_;
  // Rows held so far. The byte length cannot stand in for it, as 9 and 16 bits both occupy 2
  // bytes.
  int64_t bits_ = 0;
};

// Serves each type whose values take a whole number of bytes, treating them as opaque blocks of
// byte_width_ bytes.
class FixedWidthGrowable : public Growable {
 public:
  FixedWidthGrowable(std::shared_ptr<DataType> type, int64_t byte_width)
      : Growable(std::move(type)), byte_width_(byte_width) {}
  Status AppendValues(const ArrayData& source, int64_t start, int64_t length) override {
    return bytes_.Append(source.buffers[1]->data() + (source.offset + start) * byte_width_, length * byte_width_);
  }
  // Null rows still take up zeroed space, because value i is found at i * byte_width_.
  Status AppendEmpty(int64_t count) override { return bytes_.AppendZeros(count * byte_width_); }
  Status FinishBuffers(std::vector<std::shared_ptr<Buffer>>* buffers,
                       std::vector<std::shared_ptr<ArrayData>>*) override {
    COLUMNAR_ASSIGN_OR_RAISE(auto values, bytes_.Finish());
    buffers->push_back(std::move(values));
    return Status::OK();
  }

 private:
  int64_t byte_width_;
  BufferBuilder bytes_;
};

// Variable-length values: offsets are rewritten to continue from the bytes already held, and the
// bytes are copied as one block. Offset is the 32- or 64-bit integer that the type stores.
template <typename Offset>
class BinaryGrowable : public Growable {
 public:
  explicit BinaryGrowable(std::shared_ptr<DataType> type) : Growable(std::move(type)) {}
  Status AppendValues(const ArrayData& source, int64_t start, int64_t length) override {
    // A range of length rows is bounded by length + 1 offsets, so offsets[length] is a valid read.
    const Offset* offsets = source.buffers[1]->data_as<Offset>() + source.offset + start;
    const Offset first = offsets[0];
    const int64_t bytes = static_cast<int64_t>(offsets[length]) - first;
    // Checked in 64 bits before this class writes anything, because a later cast to a 32-bit
    // Offset would wrap. The separate category lets callers tell a full column from other
    // failures.
    if (data_.length() + bytes > static_cast<int64_t>(std::numeric_limits<Offset>::max())) {
      return Status::CapacityError("array would exceed the ", sizeof(Offset) * 8, "-bit offset range")
          .WithCategory(ErrorCategory::kOffsetOverflow);
    }
    COLUMNAR_RETURN_NOT_OK(EnsureFirstOffset());
    COLUMNAR_RETURN_NOT_OK(offsets_.Reserve(length * static_cast<int64_t>(sizeof(Offset))));
    // Must be read before the new bytes are appended. With 5 bytes held and source offsets 10, 13,
    // 17, the new offsets are 5 + 3 = 8 and 5 + 7 = 12, and 7 bytes are copied from position 10.
    const Offset base = static_cast<Offset>(data_.length());
    for (int64_t i = 1; i <= length; ++i) {
      const Offset next = static_cast<Offset>(base + (offsets[i] - first));
      offsets_.UnsafeAppend(&next, sizeof(Offset));
    }
    // Skipped when all values are empty, so the source's data buffer is not touched in that case.
    if (bytes > 0) COLUMNAR_RETURN_NOT_OK(data_.Append(source.buffers[2]->data() + first, bytes));
    return Status::OK();
  }
  Status AppendEmpty(int64_t count) override {
    COLUMNAR_RETURN_NOT_OK(EnsureFirstOffset());
    // Repeating the current end gives each null row a length of zero and adds no bytes.
    const Offset end = static_cast<Offset>(data_.length());
    for (int64_t i = 0; i < count; ++i) COLUMNAR_RETURN_NOT_OK(offsets_.Append(&end, sizeof(Offset)));
    return Status::OK();
  }
  Status FinishBuffers(std::vector<std::shared_ptr<Buffer>>* buffers,
                       std::vector<std::shared_ptr<ArrayData>>*) override {
    // An array with no rows still needs its single 0 offset, which no append has written yet.
    COLUMNAR_RETURN_NOT_OK(EnsureFirstOffset());
    COLUMNAR_ASSIGN_OR_RAISE(auto offsets, offsets_.Finish());
    COLUMNAR_ASSIGN_OR_RAISE(auto data, data_.Finish());
    buffers->push_back(std::move(offsets));
    buffers->push_back(std::move(data));
    return Status::OK();
  }

 private:
  // Offsets hold one entry more than there are rows. The leading 0 is written on first use, so
  // each append only adds the end of its rows.
  Status EnsureFirstOffset() {
    if (offsets_.length() > 0) return Status::OK();
    const Offset zero = 0;
    return offsets_.Append(&zero, sizeof(Offset));
  }
  BufferBuilder offsets_;
  BufferBuilder data_;
};

// List and map: offsets rebased onto one child growable.
template <typename Offset>
class ListGrowable : public Growable {
 public:
  ListGrowable(std::shared_ptr<DataType> type, std::unique_ptr<Growable> child)
      : Growable(std::move(type)), child_(std::move(child)) {}
  Status AppendValues(const ArrayData& source, int64_t start, int64_t length) override {
    const Offset* offsets = source.buffers[1]->data_as<Offset>() + source.offset + start;
    // The first row of a range need not start at 0, so this is subtracted from the offsets and
    // also marks where the child range begins.
    const Offset first = offsets[0];
    const int64_t items = static_cast<int64_t>(offsets[length]) - first;
    // The limit applies to child rows and not to bytes; the child enforces limits of its own.
    if (child_length_ + items > static_cast<int64_t>(std::numeric_limits<Offset>::max())) {
      return Status::CapacityError("list array would exceed the offset range")
          .WithCategory(ErrorCategory::kOffsetOverflow);
    }
    COLUMNAR_RETURN_NOT_OK(EnsureFirstOffset());
    for (int64_t i = 1; i <= length; ++i) {
      const Offset next = static_cast<Offset>(child_length_ + (offsets[i] - first));
      COLUMNAR_RETURN_NOT_OK(offsets_.Append(&next, sizeof(Offset)));
    }
    // The child receives first as a logical row, and its AppendRange adds the child's own slice
    // offset. Adding it here as well would count it twice.
    if (items > 0) COLUMNAR_RETURN_NOT_OK(child_->AppendRange(*source.child_data[0], first, items));
    child_length_ += items;
    return Status::OK();
  }
  Status AppendEmpty(int64_t count) override {
    COLUMNAR_RETURN_NOT_OK(EnsureFirstOffset());
    // A null list spans no child rows, so the child is left alone.
    const Offset end = static_cast<Offset>(child_length_);
    for (int64_t i = 0; i < count; ++i) COLUMNAR_RETURN_NOT_OK(offsets_.Append(&end, sizeof(Offset)));
    return Status::OK();
  }
  Status FinishBuffers(std::vector<std::shared_ptr<Buffer>>* buffers,
                       std::vector<std::shared_ptr<ArrayData>>* children) override {
    COLUMNAR_RETURN_NOT_OK(EnsureFirstOffset());
    COLUMNAR_ASSIGN_OR_RAISE(auto offsets, offsets_.Finish());
    buffers->push_back(std::move(offsets));
    COLUMNAR_ASSIGN_OR_RAISE(auto child, child_->Finish());
    children->push_back(std::move(child));
    return Status::OK();
  }

 private:
  Status EnsureFirstOffset() {
    if (offsets_.length() > 0) return Status::OK();
    const Offset zero = 0;
    return offsets_.Append(&zero, sizeof(Offset));
  }
  std::unique_ptr<Growable> child_;
  BufferBuilder offsets_;
  // Child rows appended so far, which is the base for the next offsets. It must advance exactly as
  // the child does.
  int64_t child_length_ = 0;
};

class FixedSizeListGrowable : public Growable {
 public:
  FixedSizeListGrowable(std::shared_ptr<DataType> type, int64_t list_size, std::unique_ptr<Growable> child)
      : Growable(std::move(type)), list_size_(list_size), child_(std::move(child)) {}
  Status AppendValues(const ArrayData& source, int64_t start, int64_t length) override {
    // Without offsets, list r is child rows r * list_size_ onward. With size 3, source offset 2,
    // start 1 and length 2, child rows 9 to 14 are copied.
    return child_->AppendRange(*source.child_data[0], (source.offset + start) * list_size_, length * list_size_);
  }
  // A null list still occupies list_size_ child rows, or the lists after it would be read from the
  // wrong place.
  Status AppendEmpty(int64_t count) override { return child_->AppendNulls(count * list_size_); }
  Status FinishBuffers(std::vector<std::shared_ptr<Buffer>>*,
                       std::vector<std::shared_ptr<ArrayData>>* children) override {
    COLUMNAR_ASSIGN_OR_RAISE(auto child, child_->Finish());
    children->push_back(std::move(child));
    return Status::OK();
  }

 private:
  int64_t list_size_;
  std::unique_ptr<Growable> child_;
};

// Struct children are sliced like their parent: a parent row r is child row offset + r.
class StructGrowable : public Growable {
 public:
  StructGrowable(std::shared_ptr<DataType> type, std::vector<std::unique_ptr<Growable>> children)
      : Growable(std::move(type)), children_(std::move(children)) {}
  Status AppendValues(const ArrayData& source, int64_t start, int64_t length) override {
    for (size_t i = 0; i < children_.size(); ++i) {
      // The children are at the same index in the source and in children_, as both follow the
      // field order of the type.
      COLUMNAR_RETURN_NOT_OK(children_[i]->AppendRange(*source.child_data[i], source.offset + start, length));
    }
    return Status::OK();
  }
  Status AppendEmpty(int64_t count) override {
    // Each child gets a row for a null struct too, which keeps all of them as long as the parent.
    for (auto& child : children_) COLUMNAR_RETURN_NOT_OK(child->AppendNulls(count));
    return Status::OK();
  }
  Status FinishBuffers(std::vector<std::shared_ptr<Buffer>>*,
                       std::vector<std::shared_ptr<ArrayData>>* children) override {
    for (auto& child : children_) {
      COLUMNAR_ASSIGN_OR_RAISE(auto data, child->Finish());
      children->push_back(std::move(data));
    }
    return Status::OK();
  }

 private:
  std::vector<std::unique_ptr<Growable>> children_;
};

}  // namespace

// Recurses through child types, so a type nested anywhere inside that cannot be grown makes the
// whole call fail here, before a row is copied.
Result<std::unique_ptr<Growable>> Growable::Make(const std::shared_ptr<DataType>& type) {
  switch (type->id()) {
    case Type::NA:
      return std::unique_ptr<Growable>(new NullGrowable(type));
    case Type::BOOL:
      return std::unique_ptr<Growable>(new BooleanGrowable(type));
    case Type::STRING:
    case Type::BINARY:
      return std::unique_ptr<Growable>(new BinaryGrowable<int32_t>(type));
    case Type::LARGE_STRING:
    case Type::LARGE_BINARY:
      return std::unique_ptr<Growable>(new BinaryGrowable<int64_t>(type));
    case Type::LIST:
    // A map is stored as a list with 32-bit offsets over a single child, so it needs no class of
    // its own.
    case Type::MAP: {
      COLUMNAR_ASSIGN_OR_RAISE(auto child, Make(type->field(0)->type()));
      return std::unique_ptr<Growable>(new ListGrowable<int32_t>(type, std::move(child)));
    }
    case Type::LARGE_LIST: {
      COLUMNAR_ASSIGN_OR_RAISE(auto child, Make(type->field(0)->type()));
      return std::unique_ptr<Growable>(new ListGrowable<int64_t>(type, std::move(child)));
    }
    case Type::FIXED_SIZE_LIST: {
      COLUMNAR_ASSIGN_OR_RAISE(auto child, Make(type->field(0)->type()));
      const int64_t size = static_cast<const FixedSizeListType&>(*type).list_size();
      return std::unique_ptr<Growable>(new FixedSizeListGrowable(type, size, std::move(child)));
    }
    case Type::STRUCT: {
      std::vector<std::unique_ptr<Growable>> children;
      for (const auto& field : type->fields()) {
        COLUMNAR_ASSIGN_OR_RAISE(auto child, Make(field->type()));
        children.push_back(std::move(child));
      }
      return std::unique_ptr<Growable>(new StructGrowable(type, std::move(children)));
    }
    default:
      break;
  }
  // What remains is taken by width alone: a 128-bit decimal gets 16-byte blocks. Booleans are one
  // bit wide and had to be handled above. A width that is not positive or not a multiple of 8 is
  // reported as not implemented.
  const int bits = type->bit_width();
  if (bits > 0 && bits % 8 == 0) {
    return std::unique_ptr<Growable>(new FixedWidthGrowable(type, bits / 8));
  }
  return Status::NotImplemented("Growing arrays of type ", type->ToString())
      .WithCategory(ErrorCategory::kNotYetImplemented);
}

// Rows are counted from the start of the source's slice; source.offset is added only where buffers
// are read. The source must have this growable's type, since the subclasses read its buffers by
// that layout without checking.
Status Growable::AppendRange(const ArrayData& source, int64_t start, int64_t length) {
  if (length <= 0) return Status::OK();
  if (start < 0 || start + length > source.length) {
    return Status::IndexError("row range ", start, "+", length, " outside an array of length ", source.length);
  }
  if (type_->id() != Type::NA) {
    COLUMNAR_RETURN_NOT_OK(validity_.Reserve(length));
    // A source without a validity bitmap has no nulls, so each of its rows is appended as valid.
    const uint8_t* bits = source.buffers.empty() || !source.buffers[0] ? nullptr : source.buffers[0]->data();
    for (int64_t i = 0; i < length; ++i) {
      const bool valid = bits == nullptr || bit_util::GetBit(bits, source.offset + start + i);
      validity_.UnsafeAppend(valid);
      null_count_ += !valid;
    }
  } else {
    // The null type keeps no bitmap, and each of its rows counts as null.
    null_count_ += length;
  }
  length_ += length;
  // Runs last, after validity and counts have moved. If it fails, those already include the range,
  // so an error here ends the use of this growable.
  return AppendValues(source, start, length);
}

Status Growable::AppendNulls(int64_t count) {
  if (count <= 0) return Status::OK();
  if (type_->id() != Type::NA) COLUMNAR_RETURN_NOT_OK(validity_.Append(count, false));
  length_ += count;
  null_count_ += count;
  // Lets the subclass fill the slots behind the null rows, so that later rows keep their
  // positions.
  return AppendEmpty(count);
}

Result<std::shared_ptr<ArrayData>> Growable::Finish() {
  std::vector<std::shared_ptr<Buffer>> buffers;
  std::vector<std::shared_ptr<ArrayData>> children;
  std::shared_ptr<Buffer> validity;
  // The bitmap is handed over only when there is a null to record; otherwise the slot stays a null
  // pointer, which AppendRange reads as all valid.
  if (type_->id() != Type::NA && null_count_ > 0) {
    COLUMNAR_RETURN_NOT_OK(validity_.Finish(&validity));
  }
  // Pushed even when it is a null pointer, because position matters: slot 0 is validity, and
  // FinishBuffers appends values or offsets at slot 1 and string bytes at slot 2.
  if (type_->id() != Type::NA) buffers.push_back(std::move(validity));
  COLUMNAR_RETURN_NOT_OK(FinishBuffers(&buffers, &children));
  auto data = ArrayData::Make(type_, length_, std::move(buffers), std::move(children), null_count_);
  length_ = null_count_ = 0;
  // Also clears bits that were never handed over because no row was null.
  validity_.Reset();
  return data;
}

}  // namespace columnar::compute::internal
