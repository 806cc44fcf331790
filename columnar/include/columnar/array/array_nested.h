/*
 * Array classes that reach their elements through child arrays: lists, list views, maps,
 * fixed-size lists, structs, unions, dictionaries and run-end encoded data. Construction starts
 * from an ArrayData or from parts, and the members then cache typed pointers into its buffers and
 * shared pointers to the children, which keeps the accessors down to plain lookups. The array
 * offset needs care: cached raw pointers already include it, but the underlying buffers and whole
 * children do not. To read an element, turn the logical position into a child position first, then
 * slice or index the child. The inline accessors check neither bounds nor validity.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "columnar/array/array_base.h"

namespace columnar {

// Lists addressed by 32- or 64-bit offsets (buffer 1) into one child array.
template <typename TYPE>
class BaseListArray : public Array {
 public:
  using TypeClass = TYPE;
  using offset_type = typename TYPE::offset_type;

  const TYPE* list_type() const { return list_type_; }
  const std::shared_ptr<DataType>& value_type() const { return list_type_->value_type(); }
  // The whole child array, not adjusted for this array's offset or length.
  const std::shared_ptr<Array>& values() const { return values_; }
  // The buffer as stored, without the array offset applied. Use raw_value_offsets() when indexing
  // by logical position, or the offset will be missed.
  const std::shared_ptr<Buffer>& value_offsets() const { return data_->buffers[1]; }
  // Offsets start at the array offset.
  const offset_type* raw_value_offsets() const { return raw_value_offsets_; }

  offset_type value_offset(int64_t i) const { return raw_value_offsets_[i]; }
  // Reads entry i + 1, which is why the buffer needs one more offset than there are lists. Offsets
  // 0, 3, 3, 7 describe three lists of lengths 3, 0 and 4.
  offset_type value_length(int64_t i) const { return raw_value_offsets_[i + 1] - raw_value_offsets_[i]; }
  // Zero-copy slice of the child holding the elements of list i.
  std::shared_ptr<Array> value_slice(int64_t i) const {
    // The offsets count from the start of the whole child, so they fit values_ directly and this
    // array's own offset must not be added again.
    return values_->Slice(value_offset(i), value_length(i));
  }

 protected:
  // Leaves the cached pointers null. A derived constructor that starts from here has to call
  // SetData before an accessor is used.
  BaseListArray() = default;
  void SetData(const std::shared_ptr<ArrayData>& data);

  // Non-owning pointer to the list type; it stays usable only as long as something else, such as
  // the array's data, keeps that type alive.
  const TYPE* list_type_ = nullptr;
  // Already moved forward by the array offset, so index it with the logical position alone. In an
  // array with offset 2, entry 0 here is entry 2 of the buffer.
  const offset_type* raw_value_offsets_ = nullptr;
  std::shared_ptr<Array> values_;
};

class ListArray : public BaseListArray<ListType> {
 public:
  // SetData runs in the constructor body, after the base is default-constructed, so the cached
  // pointers are ready once construction ends.
  explicit ListArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
  // Over existing offsets (length + 1 of them from `offset`) and a child array.
  ListArray(std::shared_ptr<DataType> type, int64_t length, std::shared_ptr<Buffer> value_offsets,
            std::shared_ptr<Array> values, std::shared_ptr<Buffer> null_bitmap = nullptr,
            int64_t null_count = kUnknownNullCount, int64_t offset = 0);
  // Checks offsets against the child; nulls in `offsets` become null lists.
  static Result<std::shared_ptr<ListArray>> FromArrays(const Array& offsets, const Array& values,
                                                       MemoryPool* pool = default_memory_pool(),
                                                       std::shared_ptr<Buffer> null_bitmap = nullptr,
                                                       int64_t null_count = kUnknownNullCount);
  // Takes the list type from the caller, for when the type has to carry details that the child
  // array alone does not give, such as the name of the value field.
  static Result<std::shared_ptr<ListArray>> FromArrays(std::shared_ptr<DataType> type, const Array& offsets,
                                                       const Array& values,
                                                       MemoryPool* pool = default_memory_pool(),
                                                       std::shared_ptr<Buffer> null_bitmap = nullptr,
                                                       int64_t null_count = kUnknownNullCount);

 protected:
  // For derived classes that set the data themselves instead of passing it up to ListArray.
  ListArray() = default;
};

class LargeListArray : public BaseListArray<LargeListType> {
 public:
  explicit LargeListArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
  // Same argument order as the ListArray constructor, but the offsets buffer must hold 64-bit
  // entries, since offset_type comes from LargeListType.
  LargeListArray(std::shared_ptr<DataType> type, int64_t length, std::shared_ptr<Buffer> value_offsets,
                 std::shared_ptr<Array> values, std::shared_ptr<Buffer> null_bitmap = nullptr,
                 int64_t null_count = kUnknownNullCount, int64_t offset = 0);
  static Result<std::shared_ptr<LargeListArray>> FromArrays(const Array& offsets, const Array& values,
                                                            MemoryPool* pool = default_memory_pool(),
                                                            std::shared_ptr<Buffer> null_bitmap = nullptr,
                                                            int64_t null_count = kUnknownNullCount);
};

// Offsets (buffer 1) and sizes (buffer 2) into one child array; lists may overlap or be out of order.
template <typename TYPE>
class BaseListViewArray : public Array {
 public:
  using TypeClass = TYPE;
  using offset_type = typename TYPE::offset_type;
  explicit BaseListViewArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }

  const std::shared_ptr<Array>& values() const { return values_; }
  // An independent start position. Nothing can be concluded from the next entry, as neighbouring
  // lists need not be adjacent in the child.
  offset_type value_offset(int64_t i) const { return raw_value_offsets_[i]; }
  // Read from the sizes buffer rather than from a difference of offsets, so no extra closing entry
  // is needed. Offsets 4, 0 with sizes 2, 3 give child elements 4 to 5 for list 0 and 0 to 2 for
  // list 1.
  offset_type value_length(int64_t i) const { return raw_value_sizes_[i]; }
  std::shared_ptr<Array> value_slice(int64_t i) const {
    return values_->Slice(value_offset(i), value_length(i));
  }

 protected:
  void SetData(const std::shared_ptr<ArrayData>& data);
  // Both raw pointers are indexed by logical position without adding the offset, so SetData has to
  // leave them already adjusted, and by the same amount, or starts and sizes would be paired
  // wrongly.
  const offset_type* raw_value_offsets_ = nullptr;
  const offset_type* raw_value_sizes_ = nullptr;
  std::shared_ptr<Array> values_;
};

class ListViewArray : public BaseListViewArray<ListViewType> {
 public:
  using BaseListViewArray::BaseListViewArray;
};
class LargeListViewArray : public BaseListViewArray<LargeListViewType> {
 public:
  using BaseListViewArray::BaseListViewArray;
};

// A list of "entries" structs; keys() and items() are the struct's two children.
class MapArray : public ListArray {
 public:
  using TypeClass = MapType;
  explicit MapArray(const std::shared_ptr<ArrayData>& data);
  // Takes keys and items as separate arrays. They are the two children of one entries struct, so
  // key k belongs to item k and both need the same length.
  MapArray(std::shared_ptr<DataType> type, int64_t length, std::shared_ptr<Buffer> value_offsets,
           std::shared_ptr<Array> keys, std::shared_ptr<Array> items,
           std::shared_ptr<Buffer> null_bitmap = nullptr, int64_t null_count = kUnknownNullCount,
           int64_t offset = 0);
  // Over existing offsets and a ready "entries" struct array.
  MapArray(std::shared_ptr<DataType> type, int64_t length, std::shared_ptr<Buffer> value_offsets,
           std::shared_ptr<Array> entries, std::shared_ptr<Buffer> null_bitmap = nullptr,
           int64_t null_count = kUnknownNullCount, int64_t offset = 0);
  static Result<std::shared_ptr<MapArray>> FromArrays(const Array& offsets, const std::shared_ptr<Array>& keys,
                                                      const std::shared_ptr<Array>& items,
                                                      MemoryPool* pool = default_memory_pool(),
                                                      std::shared_ptr<Buffer> null_bitmap = nullptr);

  // The cast is unchecked and relies on the array having been built with a map type. The base
  // keeps the pointer as a plain ListType.
  const MapType* map_type() const { return static_cast<const MapType*>(list_type_); }
  // Whole children of the entries struct, not adjusted for this array's offset.
  const std::shared_ptr<Array>& keys() const { return keys_; }
  // To read map i, use value_offset(i) and value_length(i) as the range in both keys() and
  // items(); the offsets are shared by the two.
  const std::shared_ptr<Array>& items() const { return items_; }

 private:
  void SetMapData(const std::shared_ptr<ArrayData>& data);
  // Cached beside the inherited values_, which holds the entries, so that reading keys or items
  // does not go through the struct on each call.
  std::shared_ptr<Array> keys_;
  std::shared_ptr<Array> items_;
};

// Lists of one common length, which need no offsets buffer: the position of a list in the child is
// computed from its index and the list size.
class FixedSizeListArray : public Array {
 public:
  using TypeClass = FixedSizeListType;
  explicit FixedSizeListArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
  FixedSizeListArray(std::shared_ptr<DataType> type, int64_t length, std::shared_ptr<Array> values,
                     std::shared_ptr<Buffer> null_bitmap = nullptr, int64_t null_count = kUnknownNullCount,
                     int64_t offset = 0);

  int32_t list_size() const { return list_size_; }
  const std::shared_ptr<DataType>& value_type() const;
  const std::shared_ptr<Array>& values() const { return values_; }
  // Adds the array offset here, unlike the offset-based lists whose raw pointer already includes
  // it. With offset 2 and list size 3, list 1 starts at (1 + 2) * 3 = 9. The sum is 64-bit, so the
  // product is too.
  int64_t value_offset(int64_t i) const { return (i + data_->offset) * list_size_; }
  // The index is ignored because the lists share one length. Accepting it lets generic code call
  // value_length(i) here as it does on other list arrays.
  int32_t value_length(int64_t = 0) const { return list_size_; }
  // A null list still has its list_size elements in the child, since later positions are computed
  // by multiplication. Slicing one returns those filler elements.
  std::shared_ptr<Array> value_slice(int64_t i) const { return values_->Slice(value_offset(i), list_size_); }

 protected:
  void SetData(const std::shared_ptr<ArrayData>& data);
  int32_t list_size_ = 0;
  std::shared_ptr<Array> values_;
};

class StructArray : public Array {
 public:
  using TypeClass = StructType;
  explicit StructArray(const std::shared_ptr<ArrayData>& data);
  // The children are given whole; `offset` and `length` select the window that field() later shows
  // of each.
  StructArray(std::shared_ptr<DataType> type, int64_t length, ArrayVector children,
              std::shared_ptr<Buffer> null_bitmap = nullptr, int64_t null_count = kUnknownNullCount,
              int64_t offset = 0);
  // Children must have equal lengths (or `length` when there are none).
  static Result<std::shared_ptr<StructArray>> Make(const ArrayVector& children,
                                                   const std::vector<std::string>& field_names,
                                                   std::shared_ptr<Buffer> null_bitmap = nullptr,
                                                   int64_t null_count = kUnknownNullCount, int64_t offset = 0);
  // Takes complete fields instead of names, so the caller decides nullability and metadata. Fields
  // and children correspond by position.
  static Result<std::shared_ptr<StructArray>> Make(const ArrayVector& children, const FieldVector& fields,
                                                   std::shared_ptr<Buffer> null_bitmap = nullptr,
                                                   int64_t null_count = kUnknownNullCount, int64_t offset = 0);

  const StructType* struct_type() const { return static_cast<const StructType*>(data_->type.get()); }
  // Child i sliced like this array (offset and length applied); built once at construction so
  // concurrent readers need no locking.
  const std::shared_ptr<Array>& field(int i) const { return fields_[static_cast<size_t>(i)]; }
  // Null when there is no child of this name or more than one.
  std::shared_ptr<Array> GetFieldByName(std::string_view name) const;
  // Already sliced like field(), so logical row i of the struct is element i in each of them. Do
  // not add the array offset again.
  const ArrayVector& fields() const { return fields_; }

 private:
  // Position i matches field i of the struct type.
  ArrayVector fields_;
};

// Each slot has a type code saying which child holds its value. Sparse and dense unions share this
// part and differ in where in that child the value lies.
class UnionArray : public Array {
 public:
  using type_code_t = int8_t;
  const UnionType* union_type() const { return static_cast<const UnionType*>(data_->type.get()); }
  UnionType::Mode mode() const { return union_type()->mode(); }
  // The buffer as stored; the array offset is not applied, unlike in raw_type_codes().
  const std::shared_ptr<Buffer>& type_codes() const { return data_->buffers[1]; }
  // Type codes start at the array offset.
  const type_code_t* raw_type_codes() const { return raw_type_codes_; }
  type_code_t type_code(int64_t i) const { return raw_type_codes_[i]; }
  // Type codes are labels, not child positions, so they go through the type's lookup table: with
  // codes 5 and 7 declared for two children, code 7 gives child 1. The cast to unsigned keeps the
  // table index from being negative.
  int child_id(int64_t i) const { return union_type()->child_ids()[static_cast<uint8_t>(raw_type_codes_[i])]; }
  // The whole child array for child index i (not sliced).
  const std::shared_ptr<Array>& field(int i) const { return fields_[static_cast<size_t>(i)]; }

 protected:
  void SetData(const std::shared_ptr<ArrayData>& data);
  const type_code_t* raw_type_codes_ = nullptr;
  ArrayVector fields_;
};

// A sparse union stores a slot for every row in every child. Because field() is not sliced, the
// value of row i is at i plus the array offset in the child.
class SparseUnionArray : public UnionArray {
 public:
  using TypeClass = SparseUnionType;
  explicit SparseUnionArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
};

class DenseUnionArray : public UnionArray {
 public:
  using TypeClass = DenseUnionType;
  explicit DenseUnionArray(const std::shared_ptr<ArrayData>& data) {
    // Handles the base part, the type codes and children; the offsets in buffer 2 exist for dense
    // unions only and are set afterwards.
    SetData(data);
    raw_value_offsets_ = data->GetValues<int32_t>(2);
  }
  // Position inside the child chosen by child_id(i). It counts from the start of that whole child,
  // so the array offset must not be added to it.
  int32_t value_offset(int64_t i) const { return raw_value_offsets_[i]; }
  const int32_t* raw_value_offsets() const { return raw_value_offsets_; }

 private:
  const int32_t* raw_value_offsets_ = nullptr;
};

// Integer indices (buffer 1) into `dictionary()`.
class DictionaryArray : public Array {
 public:
  using TypeClass = DictionaryType;
  explicit DictionaryArray(const std::shared_ptr<ArrayData>& data);
  // The dictionary type names the index and value types, so `indices` and `dictionary` must match
  // those two.
  DictionaryArray(std::shared_ptr<DataType> type, std::shared_ptr<Array> indices,
                  std::shared_ptr<Array> dictionary);
  // Checks every non-null index against the dictionary length.
  static Result<std::shared_ptr<DictionaryArray>> FromArrays(std::shared_ptr<DataType> type,
                                                             std::shared_ptr<Array> indices,
                                                             std::shared_ptr<Array> dictionary);

  const DictionaryType* dict_type() const { return static_cast<const DictionaryType*>(data_->type.get()); }
  const std::shared_ptr<Array>& indices() const { return indices_; }
  // Shared by the slots through their indices and independent of the array's offset, so an index
  // is used on it as is.
  const std::shared_ptr<Array>& dictionary() const { return dictionary_; }
  // Index of value i as int64.
  int64_t GetValueIndex(int64_t i) const;

 private:
  std::shared_ptr<Array> indices_;
  std::shared_ptr<Array> dictionary_;
};

// Stores each run of equal values once, with the logical position where the run ends. Run ends 3,
// 5 mean that positions 0 to 2 take value 0 and positions 3 to 4 take value 1.
class RunEndEncodedArray : public Array {
 public:
  using TypeClass = RunEndEncodedType;
  explicit RunEndEncodedArray(const std::shared_ptr<ArrayData>& data);
  // Whole children, not adjusted for this array's offset.
  const std::shared_ptr<Array>& run_ends() const { return run_ends_; }
  const std::shared_ptr<Array>& values() const { return values_; }
  // Index into values() of logical position i (binary search).
  int64_t FindPhysicalIndex(int64_t i) const;

 private:
  // Strictly increasing, which the binary search depends on. The ends count from the start of the
  // unsliced data, so a logical position needs the array offset added before it is compared.
  std::shared_ptr<Array> run_ends_;
  std::shared_ptr<Array> values_;
};

}  // namespace columnar
