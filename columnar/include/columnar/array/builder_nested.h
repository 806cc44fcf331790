/*
 * Builders for lists, maps, fixed-size lists and structs, which drive child builders supplied by
 * the caller. The parent records only validity and, for lists and maps, offsets; the values
 * themselves go straight to the children. Order therefore matters: open the parent slot first,
 * then append its child values, and keep the child lengths in step with the parent. A finished
 * builder can be used again.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "columnar/array/array_nested.h"
#include "columnar/array/builder_base.h"

namespace columnar {

// Lists: Append() opens a new list; values then go to value_builder().
template <typename TYPE>
class BaseListBuilder : public ArrayBuilder {
 public:
  using TypeClass = TYPE;
  using offset_type = typename TYPE::offset_type;

  BaseListBuilder(MemoryPool* pool, std::shared_ptr<ArrayBuilder> value_builder,
                  std::shared_ptr<DataType> type = nullptr);
  std::shared_ptr<DataType> type() const override;

  // Opens a slot by recording the child's current length. Append, two values, a null, Append and
  // one value record 0, 2, 2, with 3 as the closing offset. Add no values after a null, since they
  // would fall into its range.
  Status Append(bool is_valid = true) {
    COLUMNAR_RETURN_NOT_OK(Reserve(1));
    UnsafeAppendToBitmap(is_valid);
    offsets_builder_.UnsafeAppend(static_cast<offset_type>(value_builder_->length()));
    return Status::OK();
  }
  Status AppendNull() override { return Append(false); }
  Status AppendNulls(int64_t count) override;
  Status AppendEmptyValue() override { return Append(true); }
  Status AppendEmptyValues(int64_t count) override;
  // Must also make room in offsets_builder_, because Append writes the offset unchecked.
  Status Reserve(int64_t additional) override;
  Status FinishInternal(std::shared_ptr<ArrayData>* out) override;
  void Reset() override;

  // Borrowed pointer; this builder shares ownership of the child.
  ArrayBuilder* value_builder() const { return value_builder_.get(); }

 protected:
  std::shared_ptr<ArrayBuilder> value_builder_;
  std::shared_ptr<Field> value_field_;
  TypedBufferBuilder<offset_type> offsets_builder_;
};

class ListBuilder : public BaseListBuilder<ListType> {
 public:
  using BaseListBuilder::BaseListBuilder;
};
class LargeListBuilder : public BaseListBuilder<LargeListType> {
 public:
  using BaseListBuilder::BaseListBuilder;
};

// Maps: Append() opens a new map; then append the same number of keys and items.
class MapBuilder : public ArrayBuilder {
 public:
  MapBuilder(MemoryPool* pool, std::shared_ptr<ArrayBuilder> key_builder,
             std::shared_ptr<ArrayBuilder> item_builder, bool keys_sorted = false);
  // Takes a ready map type, so field names and the sorted flag come from it.
  MapBuilder(MemoryPool* pool, std::shared_ptr<ArrayBuilder> key_builder,
             std::shared_ptr<ArrayBuilder> item_builder, std::shared_ptr<DataType> type);
  std::shared_ptr<DataType> type() const override { return type_; }

  Status Append();
  Status AppendNull() override;
  Status AppendNulls(int64_t count) override;
  Status AppendEmptyValue() override { return Append(); }
  Status AppendEmptyValues(int64_t count) override;
  Status Reserve(int64_t additional) override;
  Status FinishInternal(std::shared_ptr<ArrayData>* out) override;
  void Reset() override;

  // Keys and items are filled separately, so both builders must have the same length again before
  // the next map is opened.
  ArrayBuilder* key_builder() const { return key_builder_.get(); }
  ArrayBuilder* item_builder() const { return item_builder_.get(); }

 private:
  Status AdjustStructLength();
  std::shared_ptr<DataType> type_;
  std::shared_ptr<ArrayBuilder> key_builder_;
  std::shared_ptr<ArrayBuilder> item_builder_;
  TypedBufferBuilder<int32_t> offsets_builder_;
  int64_t entries_length_ = 0;
};

class FixedSizeListBuilder : public ArrayBuilder {
 public:
  FixedSizeListBuilder(MemoryPool* pool, std::shared_ptr<ArrayBuilder> value_builder,
                       std::shared_ptr<DataType> type);
  std::shared_ptr<DataType> type() const override { return type_; }
  // Then append exactly list_size values to value_builder().
  Status Append();
  Status AppendNull() override;
  // There are no offsets to skip a null, so each null slot also needs list_size filler values in
  // the child.
  Status AppendNulls(int64_t count) override;
  Status AppendEmptyValue() override;
  Status AppendEmptyValues(int64_t count) override;
  Status FinishInternal(std::shared_ptr<ArrayData>* out) override;
  void Reset() override;
  ArrayBuilder* value_builder() const { return value_builder_.get(); }

 private:
  std::shared_ptr<DataType> type_;
  int32_t list_size_;
  std::shared_ptr<ArrayBuilder> value_builder_;
};

// Structs: Append() marks a row; append one value to every field builder per row.
// AppendNull() appends empty values to the children.
class StructBuilder : public ArrayBuilder {
 public:
  StructBuilder(std::shared_ptr<DataType> type, MemoryPool* pool,
                std::vector<std::shared_ptr<ArrayBuilder>> field_builders);
  std::shared_ptr<DataType> type() const override { return type_; }

  // Touches only the struct's own bitmap. Even with is_valid false the caller still has to append
  // to each field builder, unlike with AppendNull, which fills the children itself.
  Status Append(bool is_valid = true) { return AppendToBitmap(is_valid); }
  Status AppendNull() override;
  Status AppendNulls(int64_t count) override;
  Status AppendEmptyValue() override;
  Status AppendEmptyValues(int64_t count) override;
  Status FinishInternal(std::shared_ptr<ArrayData>* out) override;
  void Reset() override;

  // The field builders live in the base's children_, in the order of the struct's fields.
  ArrayBuilder* field_builder(int i) const { return children_[static_cast<size_t>(i)].get(); }
  int num_fields() const { return num_children(); }

 private:
  std::shared_ptr<DataType> type_;
};

}  // namespace columnar
