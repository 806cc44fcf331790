/*
 * Builds list, map, fixed-size list and struct arrays on top of child builders that the caller
 * fills directly. Variable-size lists and maps record the child length as a start offset when a
 * slot opens, so a slot is appended first and its elements afterwards. Fixed-size lists and
 * structs have no offsets and instead require child lengths to match at the end, which is why
 * their nulls also push placeholders into the children. FinishInternal checks the lengths,
 * finishes the children, assembles ArrayData and resets the whole tree.
 */
#include "columnar/array/builder_nested.h"

#include <limits>

namespace columnar {

template <typename TYPE>
BaseListBuilder<TYPE>::BaseListBuilder(MemoryPool* pool, std::shared_ptr<ArrayBuilder> value_builder,
                                       std::shared_ptr<DataType> type)
    : ArrayBuilder(pool), value_builder_(std::move(value_builder)), offsets_builder_(pool) {
  // Reads value_builder_ and not the parameter, which has been moved from. Without a type the
  // child field is named item.
  value_field_ = type ? type->field(0) : field("item", value_builder_->type());
  children_ = {value_builder_};
}

template <typename TYPE>
std::shared_ptr<DataType> BaseListBuilder<TYPE>::type() const {
  // Rebuilt on each call from the child builder's current type, while WithType keeps the rest of
  // the field.
  return std::make_shared<TYPE>(value_field_->WithType(value_builder_->type()));
}

template <typename TYPE>
Status BaseListBuilder<TYPE>::Reserve(int64_t additional) {
  COLUMNAR_RETURN_NOT_OK(ArrayBuilder::Reserve(additional));
  return offsets_builder_.Reserve(additional);
}

template <typename TYPE>
Status BaseListBuilder<TYPE>::AppendNulls(int64_t count) {
  COLUMNAR_RETURN_NOT_OK(Reserve(count));
  for (int64_t i = 0; i < count; ++i) {
    // A null list owns no elements: its start equals the next start, and the child builder is left
    // alone.
    offsets_builder_.UnsafeAppend(static_cast<offset_type>(value_builder_->length()));
  }
  UnsafeAppendToBitmap(count, false);
  return Status::OK();
}

template <typename TYPE>
Status BaseListBuilder<TYPE>::AppendEmptyValues(int64_t count) {
  COLUMNAR_RETURN_NOT_OK(Reserve(count));
  for (int64_t i = 0; i < count; ++i) {
    offsets_builder_.UnsafeAppend(static_cast<offset_type>(value_builder_->length()));
  }
  UnsafeAppendToBitmap(count, true);
  return Status::OK();
}

template <typename TYPE>
Status BaseListBuilder<TYPE>::FinishInternal(std::shared_ptr<ArrayData>* out) {
  // The starts stored so far were narrowed to offset_type one by one. None exceeds the final child
  // length while the child only grows, so this single test covers them; for 32-bit offsets the
  // limit is 2147483647.
  if (value_builder_->length() > std::numeric_limits<offset_type>::max()) {
    return Status::CapacityError("List array cannot contain more than ", std::numeric_limits<offset_type>::max(),
                                 " elements, have ", value_builder_->length());
  }
  // N lists need N + 1 offsets. Lists of 2, 0 and 1 elements have starts 0, 2, 2, and this adds 3.
  COLUMNAR_RETURN_NOT_OK(offsets_builder_.Append(static_cast<offset_type>(value_builder_->length())));
  auto list_type = type();
  std::shared_ptr<Buffer> bitmap;
  std::shared_ptr<Buffer> offsets;
  std::shared_ptr<ArrayData> child;
  COLUMNAR_RETURN_NOT_OK(FinishBitmap(&bitmap));
  COLUMNAR_RETURN_NOT_OK(offsets_builder_.Finish(&offsets));
  COLUMNAR_RETURN_NOT_OK(value_builder_->FinishInternal(&child));
  *out = ArrayData::Make(std::move(list_type), length_, std::vector<std::shared_ptr<Buffer>>{bitmap, offsets},
                         std::vector<std::shared_ptr<ArrayData>>{child}, null_count_);
  Reset();
  return Status::OK();
}

template <typename TYPE>
void BaseListBuilder<TYPE>::Reset() {
  ArrayBuilder::Reset();
  offsets_builder_.Reset();
  // Without this, a direct Reset would leave stale elements and the next list would not start at
  // 0.
  value_builder_->Reset();
}

template class BaseListBuilder<ListType>;
template class BaseListBuilder<LargeListType>;

// ---------------------------------------------------------------------------------------------

MapBuilder::MapBuilder(MemoryPool* pool, std::shared_ptr<ArrayBuilder> key_builder,
                       std::shared_ptr<ArrayBuilder> item_builder, bool keys_sorted)
    : MapBuilder(pool, key_builder, item_builder, map(key_builder->type(), item_builder->type(), keys_sorted)) {}

// type must be a map type because FinishInternal casts type_ to MapType. The overload taking
// keys_sorted derives it from the two builders' types.
MapBuilder::MapBuilder(MemoryPool* pool, std::shared_ptr<ArrayBuilder> key_builder,
                       std::shared_ptr<ArrayBuilder> item_builder, std::shared_ptr<DataType> type)
    : ArrayBuilder(pool),
      type_(std::move(type)),
      key_builder_(std::move(key_builder)),
      item_builder_(std::move(item_builder)),
      offsets_builder_(pool) {
  children_ = {key_builder_, item_builder_};
}

// Closes the open map: equal child lengths mean its entries are complete, and that length becomes
// the start of the next map. Append, AppendNull and FinishInternal run it first, so an unpaired
// key surfaces at the next of these calls.
Status MapBuilder::AdjustStructLength() {
  // Entries appended since the last map must pair up.
  if (key_builder_->length() != item_builder_->length()) {
    return Status::Invalid("Map keys and items have different lengths: ", key_builder_->length(), " vs ",
                           item_builder_->length());
  }
  entries_length_ = key_builder_->length();
  return Status::OK();
}

Status MapBuilder::Reserve(int64_t additional) {
  COLUMNAR_RETURN_NOT_OK(ArrayBuilder::Reserve(additional));
  return offsets_builder_.Reserve(additional);
}

// Opens a map; its keys and items are added to the child builders afterwards. Two pairs after the
// first Append, then a second Append, give starts 0 and 2.
Status MapBuilder::Append() {
  COLUMNAR_RETURN_NOT_OK(AdjustStructLength());
  COLUMNAR_RETURN_NOT_OK(Reserve(1));
  offsets_builder_.UnsafeAppend(static_cast<int32_t>(entries_length_));
  UnsafeAppendToBitmap(true);
  return Status::OK();
}

Status MapBuilder::AppendNull() {
  COLUMNAR_RETURN_NOT_OK(AdjustStructLength());
  COLUMNAR_RETURN_NOT_OK(Reserve(1));
  offsets_builder_.UnsafeAppend(static_cast<int32_t>(entries_length_));
  UnsafeAppendToBitmap(false);
  return Status::OK();
}

Status MapBuilder::AppendNulls(int64_t count) {
  // One at a time, so each slot repeats the pairing check. Slots added before a failure remain,
  // and a count of zero or less adds nothing.
  for (int64_t i = 0; i < count; ++i) COLUMNAR_RETURN_NOT_OK(AppendNull());
  return Status::OK();
}

Status MapBuilder::AppendEmptyValues(int64_t count) {
  for (int64_t i = 0; i < count; ++i) COLUMNAR_RETURN_NOT_OK(Append());
  return Status::OK();
}

Status MapBuilder::FinishInternal(std::shared_ptr<ArrayData>* out) {
  COLUMNAR_RETURN_NOT_OK(AdjustStructLength());
  // Runs before the buffers are taken, so a rejected map leaves the builder's contents in place.
  if (key_builder_->null_count() > 0) return Status::Invalid("Map cannot contain NULL valued keys");
  COLUMNAR_RETURN_NOT_OK(offsets_builder_.Append(static_cast<int32_t>(entries_length_)));
  std::shared_ptr<Buffer> bitmap;
  std::shared_ptr<Buffer> offsets;
  std::shared_ptr<ArrayData> keys;
  std::shared_ptr<ArrayData> items;
  COLUMNAR_RETURN_NOT_OK(FinishBitmap(&bitmap));
  COLUMNAR_RETURN_NOT_OK(offsets_builder_.Finish(&offsets));
  COLUMNAR_RETURN_NOT_OK(key_builder_->FinishInternal(&keys));
  COLUMNAR_RETURN_NOT_OK(item_builder_->FinishInternal(&items));
  const auto& entries_type = static_cast<const MapType&>(*type_).value_type();
  // The entries struct has no validity bitmap and a null count of 0: an entry itself is never
  // null, though its item may be.
  auto entries = ArrayData::Make(entries_type, entries_length_, std::vector<std::shared_ptr<Buffer>>{nullptr},
                                 std::vector<std::shared_ptr<ArrayData>>{keys, items}, 0);
  *out = ArrayData::Make(type_, length_, std::vector<std::shared_ptr<Buffer>>{bitmap, offsets},
                         std::vector<std::shared_ptr<ArrayData>>{entries}, null_count_);
  Reset();
  return Status::OK();
}

void MapBuilder::Reset() {
  ArrayBuilder::Reset();
  offsets_builder_.Reset();
  key_builder_->Reset();
  item_builder_->Reset();
  entries_length_ = 0;
}

// ---------------------------------------------------------------------------------------------

FixedSizeListBuilder::FixedSizeListBuilder(MemoryPool* pool, std::shared_ptr<ArrayBuilder> value_builder,
                                           std::shared_ptr<DataType> type)
    : ArrayBuilder(pool),
      type_(std::move(type)),
      list_size_(static_cast<const FixedSizeListType&>(*type_).list_size()),
      value_builder_(std::move(value_builder)) {
  children_ = {value_builder_};
}

// Only marks the slot; the caller must then add exactly list_size_ values to the child.
Status FixedSizeListBuilder::Append() { return AppendToBitmap(true); }

Status FixedSizeListBuilder::AppendNull() {
  COLUMNAR_RETURN_NOT_OK(AppendToBitmap(false));
  // Without offsets, list i starts at i * list_size_, so a null still needs its values. At size 3,
  // a null in slot 1 fills child positions 3 to 5.
  return value_builder_->AppendEmptyValues(list_size_);
}

Status FixedSizeListBuilder::AppendNulls(int64_t count) {
  COLUMNAR_RETURN_NOT_OK(AppendToBitmap(count, false));
  return value_builder_->AppendEmptyValues(count * list_size_);
}

Status FixedSizeListBuilder::AppendEmptyValue() {
  COLUMNAR_RETURN_NOT_OK(AppendToBitmap(true));
  // An empty value here is a valid list of list_size_ empty elements, not a list of length zero.
  return value_builder_->AppendEmptyValues(list_size_);
}

Status FixedSizeListBuilder::AppendEmptyValues(int64_t count) {
  COLUMNAR_RETURN_NOT_OK(AppendToBitmap(count, true));
  return value_builder_->AppendEmptyValues(count * list_size_);
}

Status FixedSizeListBuilder::FinishInternal(std::shared_ptr<ArrayData>* out) {
  // Catches lists that got too few or too many values in total: 4 slots of size 3 need 12.
  if (value_builder_->length() != length_ * list_size_) {
    return Status::Invalid("Fixed size list child has ", value_builder_->length(), " values, expected ",
                           length_ * list_size_);
  }
  std::shared_ptr<Buffer> bitmap;
  std::shared_ptr<ArrayData> child;
  COLUMNAR_RETURN_NOT_OK(FinishBitmap(&bitmap));
  COLUMNAR_RETURN_NOT_OK(value_builder_->FinishInternal(&child));
  *out = ArrayData::Make(type_, length_, std::vector<std::shared_ptr<Buffer>>{bitmap},
                         std::vector<std::shared_ptr<ArrayData>>{child}, null_count_);
  Reset();
  return Status::OK();
}

void FixedSizeListBuilder::Reset() {
  ArrayBuilder::Reset();
  value_builder_->Reset();
}

// ---------------------------------------------------------------------------------------------

StructBuilder::StructBuilder(std::shared_ptr<DataType> type, MemoryPool* pool,
                             std::vector<std::shared_ptr<ArrayBuilder>> field_builders)
    : ArrayBuilder(pool), type_(std::move(type)) {
  // Order matters: FinishInternal emits the children in this order, and it has to match the fields
  // of type_.
  children_ = std::move(field_builders);
}

Status StructBuilder::AppendNull() {
  COLUMNAR_RETURN_NOT_OK(AppendToBitmap(false));
  // Children get an empty value rather than a null; the struct's own bit hides it, and the child's
  // length keeps up with the struct's.
  for (auto& child : children_) COLUMNAR_RETURN_NOT_OK(child->AppendEmptyValue());
  return Status::OK();
}

Status StructBuilder::AppendNulls(int64_t count) {
  COLUMNAR_RETURN_NOT_OK(AppendToBitmap(count, false));
  for (auto& child : children_) COLUMNAR_RETURN_NOT_OK(child->AppendEmptyValues(count));
  return Status::OK();
}

Status StructBuilder::AppendEmptyValue() {
  COLUMNAR_RETURN_NOT_OK(AppendToBitmap(true));
  for (auto& child : children_) COLUMNAR_RETURN_NOT_OK(child->AppendEmptyValue());
  return Status::OK();
}

Status StructBuilder::AppendEmptyValues(int64_t count) {
  COLUMNAR_RETURN_NOT_OK(AppendToBitmap(count, true));
  for (auto& child : children_) COLUMNAR_RETURN_NOT_OK(child->AppendEmptyValues(count));
  return Status::OK();
}

Status StructBuilder::FinishInternal(std::shared_ptr<ArrayData>* out) {
  std::vector<std::shared_ptr<ArrayData>> child_data;
  for (size_t i = 0; i < children_.size(); ++i) {
    // This loop runs ahead of FinishBitmap and the child finishes, so a mismatch is reported
    // before some children have already been emptied.
    if (children_[i]->length() != length_) {
      return Status::Invalid("Struct field ", i, " has ", children_[i]->length(), " values, the struct has ", length_);
    }
  }
  std::shared_ptr<Buffer> bitmap;
  COLUMNAR_RETURN_NOT_OK(FinishBitmap(&bitmap));
  for (auto& child : children_) {
    std::shared_ptr<ArrayData> data;
    COLUMNAR_RETURN_NOT_OK(child->FinishInternal(&data));
    child_data.push_back(std::move(data));
  }
  *out = ArrayData::Make(type_, length_, std::vector<std::shared_ptr<Buffer>>{bitmap}, std::move(child_data),
                         null_count_);
  Reset();
  return Status::OK();
}

void StructBuilder::Reset() {
  ArrayBuilder::Reset();
  for (auto& child : children_) child->Reset();
}

}  // namespace columnar
