/*
 * Implements the arrays that wrap other arrays: lists, list views, maps, fixed-size lists,
 * structs, unions, dictionaries and run-end encoded data. Constructors pack their parts into one
 * ArrayData, and SetData or the constructor body then caches raw pointers and child arrays from
 * it. The FromArrays and Make factories check their input first and return a Status, while the
 * plain constructors rely on the caller for consistent parts. A parent's offset is applied to
 * struct children up front, but list, union and run-end children are kept as stored.
 */
#include "columnar/array/array_nested.h"

#include "array/validate_internal.h"
#include "columnar/array/array_primitive.h"

namespace columnar {

// Caches what element access needs. The base call comes first so that the array holds its data
// before anything is derived from it. list_type_ is a borrowed pointer into data->type and must
// not outlive it. The child is wrapped whole: the parent's offset selects entries in the offsets
// buffer, not rows of the child.
template <typename TYPE>
void BaseListArray<TYPE>::SetData(const std::shared_ptr<ArrayData>& data) {
  Array::SetData(data);
  list_type_ = static_cast<const TYPE*>(data->type.get());
  raw_value_offsets_ = data->GetValues<offset_type>(1);
  values_ = MakeArray(data->child_data[0]);
}

// The template bodies are defined in this source file, so the two list types must be instantiated
// here for other files to link against them.
template class BaseListArray<ListType>;
template class BaseListArray<LargeListType>;

// Views keep offsets and sizes in two buffers, so a row's extent comes from its own pair and not
// from the next row's offset. The child is again wrapped whole.
template <typename TYPE>
void BaseListViewArray<TYPE>::SetData(const std::shared_ptr<ArrayData>& data) {
  Array::SetData(data);
  raw_value_offsets_ = data->GetValues<offset_type>(1);
  raw_value_sizes_ = data->GetValues<offset_type>(2);
  values_ = MakeArray(data->child_data[0]);
}

template class BaseListViewArray<ListViewType>;
template class BaseListViewArray<LargeListViewType>;

namespace {

// Shared by the list and map constructors. It puts the buffers in the order that SetData reads
// them, validity at 0 and offsets at 1, and does no checking.
std::shared_ptr<ArrayData> ListData(std::shared_ptr<DataType> type, int64_t length, std::shared_ptr<Buffer> offsets,
                                    const std::shared_ptr<Array>& values, std::shared_ptr<Buffer> null_bitmap,
                                    int64_t null_count, int64_t offset) {
  return ArrayData::Make(std::move(type), length,
                         std::vector<std::shared_ptr<Buffer>>{std::move(null_bitmap), std::move(offsets)},
                         std::vector<std::shared_ptr<ArrayData>>{values->data()}, null_count, offset);
}

// Common path for 32-bit and 64-bit lists. The offsets array gives up its buffer to become the
// list's offsets, so its element type must match the list type exactly.
template <typename OffsetArrayType, typename ListArrayType>
Result<std::shared_ptr<ListArrayType>> ListFromArrays(std::shared_ptr<DataType> type, const Array& offsets,
                                                      const Array& values, std::shared_ptr<Buffer> null_bitmap,
                                                      int64_t null_count) {
  using offset_type = typename OffsetArrayType::value_type;
  // This must precede the static_cast below, which would otherwise treat the buffer as a different
  // integer width.
  if (offsets.type_id() != OffsetArrayType::TypeClass::type_id) {
    return Status::TypeError("List offsets must be ", OffsetArrayType::TypeClass::type_name());
  }
  // N lists need N + 1 offsets, so an empty offsets array would give length -1. Offsets [0, 2, 5]
  // describe two lists, covering values 0 to 1 and 2 to 4.
  if (offsets.length() == 0) return Status::Invalid("List offsets must have at least one element");
  if (offsets.null_count() > 0) return Status::Invalid("List offsets must not contain nulls");
  const auto& typed = static_cast<const OffsetArrayType&>(offsets);
  const int64_t length = offsets.length() - 1;
  std::shared_ptr<Buffer> offset_buffer = typed.values();
  // The offsets array may itself be a slice, so its offset becomes the list's offset and the
  // buffer is passed on as it is.
  auto data = ArrayData::Make(std::move(type), length,
                              std::vector<std::shared_ptr<Buffer>>{std::move(null_bitmap), offset_buffer},
                              std::vector<std::shared_ptr<ArrayData>>{values.data()}, null_count, offsets.offset());
  // Validation runs before the array is constructed, so a rejected layout comes back as a Status
  // and no array is built on it.
  COLUMNAR_RETURN_NOT_OK(internal::ValidateArrayData(*data, internal::ValidationLevel::kMemorySafe));
  (void)sizeof(offset_type);
  return std::make_shared<ListArrayType>(data);
}

}  // namespace

ListArray::ListArray(std::shared_ptr<DataType> type, int64_t length, std::shared_ptr<Buffer> value_offsets,
                     std::shared_ptr<Array> values, std::shared_ptr<Buffer> null_bitmap, int64_t null_count,
                     int64_t offset) {
  SetData(ListData(std::move(type), length, std::move(value_offsets), values, std::move(null_bitmap), null_count,
                   offset));
}

Result<std::shared_ptr<ListArray>> ListArray::FromArrays(const Array& offsets, const Array& values, MemoryPool* pool,
                                                         std::shared_ptr<Buffer> null_bitmap, int64_t null_count) {
  // Derives the list type from the values, then uses the overload that takes an explicit type.
  return FromArrays(list(values.type()), offsets, values, pool, std::move(null_bitmap), null_count);
}

Result<std::shared_ptr<ListArray>> ListArray::FromArrays(std::shared_ptr<DataType> type, const Array& offsets,
                                                         const Array& values, MemoryPool*,
                                                         std::shared_ptr<Buffer> null_bitmap, int64_t null_count) {
  // The shared helper checks the offsets but not the kind of list, so a caller's type is tested
  // here.
  if (type->id() != Type::LIST) return Status::TypeError("Expected list type, got ", type->ToString());
  return ListFromArrays<Int32Array, ListArray>(std::move(type), offsets, values, std::move(null_bitmap), null_count);
}

LargeListArray::LargeListArray(std::shared_ptr<DataType> type, int64_t length, std::shared_ptr<Buffer> value_offsets,
                               std::shared_ptr<Array> values, std::shared_ptr<Buffer> null_bitmap, int64_t null_count,
                               int64_t offset) {
  SetData(ListData(std::move(type), length, std::move(value_offsets), values, std::move(null_bitmap), null_count,
                   offset));
}

Result<std::shared_ptr<LargeListArray>> LargeListArray::FromArrays(const Array& offsets, const Array& values,
                                                                   MemoryPool*, std::shared_ptr<Buffer> null_bitmap,
                                                                   int64_t null_count) {
  // Large lists use 64-bit offsets, hence Int64Array. The type is derived from the values and
  // needs no separate check.
  return ListFromArrays<Int64Array, LargeListArray>(large_list(values.type()), offsets, values,
                                                    std::move(null_bitmap), null_count);
}

// ---------------------------------------------------------------------------------------------

MapArray::MapArray(const std::shared_ptr<ArrayData>& data) { SetMapData(data); }

MapArray::MapArray(std::shared_ptr<DataType> type, int64_t length, std::shared_ptr<Buffer> value_offsets,
                   std::shared_ptr<Array> keys, std::shared_ptr<Array> items, std::shared_ptr<Buffer> null_bitmap,
                   int64_t null_count, int64_t offset) {
  const auto& map_type = static_cast<const MapType&>(*type);
  auto entries = std::make_shared<StructArray>(map_type.value_type(), keys->length(),
                                               ArrayVector{std::move(keys), std::move(items)});
  SetMapData(ListData(std::move(type), length, std::move(value_offsets), entries, std::move(null_bitmap), null_count,
                      offset));
}

// Takes ready-made entries, which must be a struct array with keys as field 0 and items as field
// 1, because SetMapData casts and indexes it that way.
MapArray::MapArray(std::shared_ptr<DataType> type, int64_t length, std::shared_ptr<Buffer> value_offsets,
                   std::shared_ptr<Array> entries, std::shared_ptr<Buffer> null_bitmap, int64_t null_count,
                   int64_t offset) {
  SetMapData(ListData(std::move(type), length, std::move(value_offsets), entries, std::move(null_bitmap), null_count,
                      offset));
}

// Used by the map constructors in place of a bare SetData, so that keys_ and items_ are filled as
// well.
void MapArray::SetMapData(const std::shared_ptr<ArrayData>& data) {
  // This sets values_, which the next lines read, so it has to come first.
  SetData(data);
  const auto& entries = static_cast<const StructArray&>(*values_);
  keys_ = entries.field(0);
  items_ = entries.field(1);
}

// Keys must be free of nulls, while items are not tested and may contain them. Both must have the
// same length because they become the two columns of one entries struct.
Result<std::shared_ptr<MapArray>> MapArray::FromArrays(const Array& offsets, const std::shared_ptr<Array>& keys,
                                                       const std::shared_ptr<Array>& items, MemoryPool*,
                                                       std::shared_ptr<Buffer> null_bitmap) {
  if (keys->length() != items->length()) return Status::Invalid("Map key and item arrays must be equal length");
  if (keys->null_count() != 0) return Status::Invalid("Map cannot contain NULL valued keys");
  if (offsets.type_id() != Type::INT32) return Status::TypeError("Map offsets must be int32");
  if (offsets.length() == 0) return Status::Invalid("Map offsets must have at least one element");
  if (offsets.null_count() > 0) return Status::Invalid("Map offsets must not contain nulls");
  auto type = map(keys->type(), items->type());
  // The struct type is taken from the map type, so the entries agree with the field names and
  // types declared there.
  auto entries = std::make_shared<StructArray>(static_cast<const MapType&>(*type).value_type(), keys->length(),
                                               ArrayVector{keys, items});
  // As with lists, N + 1 offsets give N maps and a sliced offsets array passes on its offset. The
  // null count is marked unknown because the caller supplies a bitmap without a count.
  auto data = ListData(type, offsets.length() - 1, static_cast<const Int32Array&>(offsets).values(), entries,
                       std::move(null_bitmap), kUnknownNullCount, offsets.offset());
  COLUMNAR_RETURN_NOT_OK(internal::ValidateArrayData(*data, internal::ValidationLevel::kMemorySafe));
  return std::make_shared<MapArray>(data);
}

// ---------------------------------------------------------------------------------------------

void FixedSizeListArray::SetData(const std::shared_ptr<ArrayData>& data) {
  // The child is wrapped whole here too. list_size_ is copied from the type because there is no
  // offsets buffer to give a row's extent.
  Array::SetData(data);
  list_size_ = static_cast<const FixedSizeListType&>(*data->type).list_size();
  values_ = MakeArray(data->child_data[0]);
}

FixedSizeListArray::FixedSizeListArray(std::shared_ptr<DataType> type, int64_t length, std::shared_ptr<Array> values,
                                       std::shared_ptr<Buffer> null_bitmap, int64_t null_count, int64_t offset) {
  // The bitmap is the sole buffer; positions follow from the list size.
  SetData(ArrayData::Make(std::move(type), length, std::vector<std::shared_ptr<Buffer>>{std::move(null_bitmap)},
                          std::vector<std::shared_ptr<ArrayData>>{values->data()}, null_count, offset));
}

const std::shared_ptr<DataType>& FixedSizeListArray::value_type() const {
  return static_cast<const FixedSizeListType&>(*type()).value_type();
}

// ---------------------------------------------------------------------------------------------

StructArray::StructArray(const std::shared_ptr<ArrayData>& data) {
  // Fields are wrapped eagerly, so row i of a field is row i of this struct and readers need not
  // add the struct's offset.
  SetData(data);
  fields_.reserve(data->child_data.size());
  for (const auto& child : data->child_data) {
    // A child that already matches is wrapped directly. Otherwise it is cut to the struct's
    // window: with offset 2 and length 3, a child of 10 rows is reduced to rows 2 to 4. A longer
    // child is trimmed even at offset 0.
    if (data->offset == 0 && child->length == data->length) {
      fields_.push_back(MakeArray(child));
    } else {
      fields_.push_back(MakeArray(child->Slice(data->offset, data->length)));
    }
  }
}

namespace {
// Stores the children as given and leaves the offset on the parent. Slicing here as well would
// apply the offset twice, since the StructArray constructor already does it.
std::shared_ptr<ArrayData> StructData(std::shared_ptr<DataType> type, int64_t length, const ArrayVector& children,
                                      std::shared_ptr<Buffer> null_bitmap, int64_t null_count, int64_t offset) {
  std::vector<std::shared_ptr<ArrayData>> child_data;
  child_data.reserve(children.size());
  for (const auto& child : children) child_data.push_back(child->data());
  return ArrayData::Make(std::move(type), length, std::vector<std::shared_ptr<Buffer>>{std::move(null_bitmap)},
                         std::move(child_data), null_count, offset);
}
}  // namespace

StructArray::StructArray(std::shared_ptr<DataType> type, int64_t length, ArrayVector children,
                         std::shared_ptr<Buffer> null_bitmap, int64_t null_count, int64_t offset)
    : StructArray(StructData(std::move(type), length, children, std::move(null_bitmap), null_count, offset)) {}

Result<std::shared_ptr<StructArray>> StructArray::Make(const ArrayVector& children,
                                                       const std::vector<std::string>& field_names,
                                                       std::shared_ptr<Buffer> null_bitmap, int64_t null_count,
                                                       int64_t offset) {
  // The loop below indexes both vectors with one counter, so their sizes must agree.
  if (children.size() != field_names.size()) return Status::Invalid("Mismatching number of field names and child arrays");
  FieldVector fields;
  for (size_t i = 0; i < children.size(); ++i) fields.push_back(columnar::field(field_names[i], children[i]->type()));
  return Make(children, fields, std::move(null_bitmap), null_count, offset);
}

// Checks that the children fit together before building. The offset skips leading rows in the
// children and bitmap and shortens the result accordingly.
Result<std::shared_ptr<StructArray>> StructArray::Make(const ArrayVector& children, const FieldVector& fields,
                                                       std::shared_ptr<Buffer> null_bitmap, int64_t null_count,
                                                       int64_t offset) {
  if (children.size() != fields.size()) return Status::Invalid("Mismatching number of fields and child arrays");
  // The length is read from the first child, so at least one is required.
  if (children.empty()) return Status::Invalid("Can't infer struct array length with 0 child arrays");
  const int64_t length = children[0]->length();
  for (size_t i = 0; i < children.size(); ++i) {
    if (children[i]->length() != length) return Status::Invalid("Mismatching child array lengths");
    // Readers rely on the declared field type, so it has to equal the type of the child's data.
    if (!children[i]->type()->Equals(*fields[i]->type())) {
      return Status::TypeError("Child ", i, " has type ", children[i]->type()->ToString(), ", field says ",
                               fields[i]->type()->ToString());
    }
  }
  // An offset equal to the length is allowed and gives an empty struct.
  if (offset < 0 || offset > length) return Status::IndexError("Offset greater than length of child arrays");
  // The bitmap must cover the full child length, not just the rows after the offset: 10 rows need
  // 2 bytes even if the offset is 3.
  if (null_bitmap && null_bitmap->size() < bit_util::BytesForBits(length)) {
    return Status::Invalid("Struct validity bitmap too small");
  }
  // Children are passed unsliced. With length 10 and offset 3 the struct has 7 rows, and its
  // constructor cuts the children to rows 3 to 9.
  return std::make_shared<StructArray>(struct_(fields), length - offset, children, std::move(null_bitmap),
                                       null_count, offset);
}

// Returns a null pointer when the lookup gives a negative index, so callers must test the result.
std::shared_ptr<Array> StructArray::GetFieldByName(std::string_view name) const {
  const int index = struct_type()->GetFieldIndex(name);
  return index < 0 ? nullptr : fields_[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------------------------------------

void UnionArray::SetData(const std::shared_ptr<ArrayData>& data) {
  // Type codes are in buffer 1, as slot 0 is kept for validity.
  Array::SetData(data);
  raw_type_codes_ = data->GetValues<int8_t>(1);
  // Clearing first keeps a repeated SetData from appending a second set of children. Unlike struct
  // fields, these are not sliced to the parent's offset.
  fields_.clear();
  for (const auto& child : data->child_data) fields_.push_back(MakeArray(child));
}

// ---------------------------------------------------------------------------------------------

DictionaryArray::DictionaryArray(const std::shared_ptr<ArrayData>& data) {
  // Splits the data into two ordinary arrays, indices and dictionary, so values can be found
  // without special handling of the combined type.
  SetData(data);
  // The copy lets the type be changed to the index type without altering the caller's data; length
  // and offset carry over, so row i of indices_ is row i of this array.
  auto index_data = data->Copy();
  index_data->type = static_cast<const DictionaryType&>(*data->type).index_type();
  index_data->dictionary = nullptr;
  indices_ = MakeArray(index_data);
  // Data without a dictionary is accepted and leaves dictionary_ null.
  dictionary_ = data->dictionary ? MakeArray(data->dictionary) : nullptr;
}

namespace {
// Does the reverse of the constructor: starts from a copy of the indices' data, gives it the
// dictionary type and attaches the values. Length, offset and validity therefore come from the
// indices.
std::shared_ptr<ArrayData> DictionaryData(std::shared_ptr<DataType> type, const std::shared_ptr<Array>& indices,
                                          const std::shared_ptr<Array>& dictionary) {
  auto data = indices->data()->Copy();
  data->type = std::move(type);
  data->dictionary = dictionary->data();
  return data;
}
}  // namespace

DictionaryArray::DictionaryArray(std::shared_ptr<DataType> type, std::shared_ptr<Array> indices,
                                 std::shared_ptr<Array> dictionary)
    : DictionaryArray(DictionaryData(std::move(type), indices, dictionary)) {}

Result<std::shared_ptr<DictionaryArray>> DictionaryArray::FromArrays(std::shared_ptr<DataType> type,
                                                                     std::shared_ptr<Array> indices,
                                                                     std::shared_ptr<Array> dictionary) {
  // The type id must be confirmed before the cast to DictionaryType.
  if (type->id() != Type::DICTIONARY) return Status::TypeError("Expected a dictionary type");
  const auto& dict_type = static_cast<const DictionaryType&>(*type);
  // The constructor reinterprets the index buffer using the type's index type, so a mismatch would
  // read elements at the wrong width or sign.
  if (!indices->type()->Equals(*dict_type.index_type())) {
    return Status::TypeError("Dictionary type's index type does not match indices array's type");
  }
  auto data = DictionaryData(std::move(type), indices, dictionary);
  COLUMNAR_RETURN_NOT_OK(internal::ValidateArrayData(*data, internal::ValidationLevel::kMemorySafe));
  return std::make_shared<DictionaryArray>(data);
}

// Widens whichever integer type the indices use to int64_t. Validity is not consulted, so callers
// should test for null first; a non-integer index type gives -1.
int64_t DictionaryArray::GetValueIndex(int64_t i) const {
  const Array& idx = *indices_;
  switch (idx.type_id()) {
    case Type::INT8:
      return static_cast<const Int8Array&>(idx).Value(i);
    case Type::INT16:
      return static_cast<const Int16Array&>(idx).Value(i);
    case Type::INT32:
      return static_cast<const Int32Array&>(idx).Value(i);
    case Type::INT64:
      return static_cast<const Int64Array&>(idx).Value(i);
    case Type::UINT8:
      return static_cast<const UInt8Array&>(idx).Value(i);
    case Type::UINT16:
      return static_cast<const UInt16Array&>(idx).Value(i);
    case Type::UINT32:
      return static_cast<const UInt32Array&>(idx).Value(i);
    case Type::UINT64:
      return static_cast<int64_t>(static_cast<const UInt64Array&>(idx).Value(i));
    default:
      return -1;
  }
}

// ---------------------------------------------------------------------------------------------

RunEndEncodedArray::RunEndEncodedArray(const std::shared_ptr<ArrayData>& data) {
  // Both children are kept whole, and the logical offset is added during lookup in
  // FindPhysicalIndex. Child 0 holds the run ends and child 1 the values.
  SetData(data);
  run_ends_ = MakeArray(data->child_data[0]);
  values_ = MakeArray(data->child_data[1]);
}

namespace {
// Binary search for the first run end greater than the logical position; run ends must be in
// ascending order. If there is none, the result equals the number of runs, which is not a valid
// run index.
template <typename ArrayType>
int64_t UpperBound(const Array& run_ends, int64_t logical) {
  const auto& ends = static_cast<const ArrayType&>(run_ends);
  int64_t low = 0;
  int64_t high = ends.length();
  while (low < high) {
    // Taking half the distance avoids the overflow that adding low and high could cause.
    const int64_t mid = low + (high - low) / 2;
    // Run ends are exclusive, so an equal end belongs to the previous run. With ends [2, 5, 9] and
    // position 5, mid 1 moves low to 2, then 9 is larger and sets high to 2, so run 2 is returned.
    if (static_cast<int64_t>(ends.Value(mid)) <= logical) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}
}  // namespace

// Maps a row of this array to the index of its run, which is also the index into values_.
int64_t RunEndEncodedArray::FindPhysicalIndex(int64_t i) const {
  // Run ends count from the start of the unsliced data, so the offset is added first. With offset
  // 3 and ends [2, 5, 9], row 1 is position 4 and falls in run 1.
  const int64_t logical = i + offset();
  switch (run_ends_->type_id()) {
    case Type::INT16:
      return UpperBound<Int16Array>(*run_ends_, logical);
    case Type::INT32:
      return UpperBound<Int32Array>(*run_ends_, logical);
    // Any run-end type other than int16 or int32 is read as int64.
    default:
      return UpperBound<Int64Array>(*run_ends_, logical);
  }
}

}  // namespace columnar
