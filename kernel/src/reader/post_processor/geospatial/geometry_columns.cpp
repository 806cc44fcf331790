/*
 * Rebuilds a column so that its type is exactly the planned one, converting geospatial leaves and
 * reusing buffers that need no change. rewrite_column decides at each level whether to convert a
 * leaf, relabel it, or descend through rewrite_list or rewrite_struct, which call it again for
 * their children. A liveness mask travels down with the recursion and is recomputed at each
 * container, so bytes under null or unreferenced rows are not parsed. Converted children must keep
 * their length and row positions, because list offsets are reused unchanged around them.
 */
#include "reader/post_processor/geospatial/geometry_columns.h"

#include <algorithm>

#include "columnar/array/array_nested.h"
#include "columnar/util/bit_util.h"
#include "kernel_error/error.h"
#include "reader/post_processor/geospatial/geometry_text.h"

namespace quorvantel_sql_kernel::reader::post_processor::geospatial {

using columnar::Type;
using kernel_error::Error;

namespace {

// Array and target pair up only when the array's own buffers can be read under the target type. A
// LIST does not pair with a LARGE_LIST, whose offsets are wider, and a fixed-size list of 3 does
// not pair with one of 4. Leaf types give false, which leaves rewrite_column to its equality
// check.
bool same_container(const columnar::DataType& a, const columnar::DataType& b) {
  if (a.id() != b.id()) return false;
  switch (a.id()) {
    case Type::LIST:
    case Type::LARGE_LIST:
    case Type::LIST_VIEW:
    case Type::LARGE_LIST_VIEW:
    case Type::STRUCT: return true;
    case Type::FIXED_SIZE_LIST:
      return static_cast<const columnar::FixedSizeListType&>(a).list_size() ==
             static_cast<const columnar::FixedSizeListType&>(b).list_size();
    case Type::MAP:
      return static_cast<const columnar::MapType&>(a).keys_sorted() ==
             static_cast<const columnar::MapType&>(b).keys_sorted();
    default: return false;
  }
}

Error rebuild_failure(const std::string& name, const std::string& text) {
  return Error::data_loss().format("failed to rebuild Arrow container '{}' after geospatial conversion: {}", name, text);
}

Error advertised(const std::string& name, const char* klass, const columnar::Array& array) {
  return Error::data_loss().format("geospatial value '{}' advertised {} but supplied {}", name, klass,
                                   array.type()->ToString());
}

// The children handed back are already sliced, so the validity must start at bit 0 too: shared when
// the array is unsliced, copied otherwise.
Result<BitmapPtr> validity_from_zero(const columnar::Array& array, const std::string& name) {
  if (!array.null_bitmap() || array.null_count() == 0) return BitmapPtr();
  if (array.offset() == 0) return array.null_bitmap();
  auto bitmap = columnar::AllocateBitmap(array.length(), true);
  if (!bitmap.ok()) return rebuild_failure(name, bitmap.status().ToString());
  auto* bits = const_cast<std::uint8_t*>((*bitmap)->data());
  // IsValid counts from the start of the slice: with an array offset of 3, row 0 reads source bit
  // 3 and writes bit 0.
  for (std::int64_t row = 0; row < array.length(); ++row) columnar::bit_util::SetBitTo(bits, row, array.IsValid(row));
  return *bitmap;
}

// Mask of the rows live in the container itself, relative to its offset.
bool row_live(const columnar::Array& container, const BitmapPtr& mask, std::int64_t row) {
  return container.IsValid(row) && (!mask || columnar::bit_util::GetBit(mask->data(), row));
}

// Serves the list kinds and maps alike, since each has one child described by field 0. The child
// is rewritten whole rather than cut to the container's rows, so the existing offsets and sizes
// still point at the right elements.
template <typename ListArrayType>
Result<ArrayPtr> rewrite_list(const ArrayPtr& array, const std::shared_ptr<columnar::DataType>& target,
                              const std::string& name, const BitmapPtr& mask, const char* klass) {
  const auto* list = dynamic_cast<const ListArrayType*>(array.get());
  if (list == nullptr) return advertised(name, klass, *array);
  const auto& values = list->values();
  KERNEL_TRY_ASSIGN(BitmapPtr child_mask, child_liveness_mask(*array, mask, values->length()));
  KERNEL_TRY_ASSIGN(ArrayPtr child, rewrite_column(values, target->field(0)->type(), name, child_mask));
  // The copy shares validity, offsets and slice offset with the input and replaces only type and
  // child, so the input array itself is not altered.
  auto data = array->data()->Copy();
  data->type = target;
  data->child_data = {child->data()};
  if (array->type_id() == Type::MAP && child->type_id() != Type::STRUCT) {
    return Error::internal().format("geospatial map rewrite for '{}' did not produce StructArray entries", name);
  }
  auto made = columnar::MakeArray(data);
  if (auto status = made->Validate(); !status.ok()) return rebuild_failure(name, status.ToString());
  return made;
}

// Struct children come from field(i), already cut to the struct's rows, so the result is a new
// unsliced array and its validity is rebased to match. Names are joined with dots, so a failure in
// field b of column a is reported as a.b.
Result<ArrayPtr> rewrite_struct(const ArrayPtr& array, const std::shared_ptr<columnar::DataType>& target,
                                const std::string& name, const BitmapPtr& mask) {
  const auto* structs = dynamic_cast<const columnar::StructArray*>(array.get());
  if (structs == nullptr) return advertised(name, "StructArray", *array);
  KERNEL_TRY_ASSIGN(BitmapPtr child_mask, child_liveness_mask(*array, mask, array->length()));
  const int pairs = std::min({structs->num_fields(), array->type()->num_fields(), target->num_fields()});
  columnar::ArrayVector children;
  for (int i = 0; i < pairs; ++i) {
    KERNEL_TRY_ASSIGN(ArrayPtr child, rewrite_column(structs->field(i), target->field(i)->type(),
                                                     name + "." + array->type()->field(i)->name(), child_mask));
    children.push_back(std::move(child));
  }
  // Reached when the target has more fields than the array could supply.
  if (static_cast<int>(children.size()) != target->num_fields()) {
    return rebuild_failure(name, "struct child count differs from the planned type");
  }
  KERNEL_TRY_ASSIGN(BitmapPtr validity, validity_from_zero(*array, name));
  auto built = columnar::StructArray::Make(children, target->fields(), validity);
  if (!built.ok()) return rebuild_failure(name, built.status().ToString());
  return ArrayPtr(*built);
}

}  // namespace

// For a struct, child row i belongs to struct row i, so the bitmap starts all set and dead rows
// are cleared. For list kinds it starts clear and only elements a live row refers to are set,
// which leaves elements outside the slice dead. Offsets 0, 2, 5 with row 0 null and row 1 live set
// bits 2 to 4 of 5.
Result<BitmapPtr> child_liveness_mask(const columnar::Array& container, const BitmapPtr& mask, std::int64_t child_length) {
  auto allocated = columnar::AllocateBitmap(child_length, container.type_id() == Type::STRUCT);
  if (!allocated.ok()) return Error::data_loss().context(allocated.status().ToString());
  BitmapPtr child = *allocated;
  auto* bits = const_cast<std::uint8_t*>(child->data());
  // Ranges are clamped to the child, so offsets beyond it cannot write past the bitmap, and a
  // reversed range sets nothing.
  const auto set_range = [&](std::int64_t start, std::int64_t end) {
    start = std::max<std::int64_t>(start, 0);
    end = std::min(end, child_length);
    for (std::int64_t i = start; i < end; ++i) columnar::bit_util::SetBit(bits, i);
  };
  const auto& data = *container.data();
  for (std::int64_t row = 0; row < container.length(); ++row) {
    const bool is_live = row_live(container, mask, row);
    switch (container.type_id()) {
      case Type::STRUCT:
        if (!is_live) columnar::bit_util::SetBitTo(bits, row, false);
        break;
      case Type::LIST:
      case Type::MAP:
        if (is_live) set_range(data.GetValues<std::int32_t>(1)[row], data.GetValues<std::int32_t>(1)[row + 1]);
        break;
      case Type::LARGE_LIST:
        if (is_live) set_range(data.GetValues<std::int64_t>(1)[row], data.GetValues<std::int64_t>(1)[row + 1]);
        break;
      case Type::LIST_VIEW:
        if (is_live) {
          // Views store a start and a size per row instead of shared boundaries, so the end is
          // computed; rows may overlap or stand out of order.
          const std::int64_t start = data.GetValues<std::int32_t>(1)[row];
          set_range(start, start + data.GetValues<std::int32_t>(2)[row]);
        }
        break;
      case Type::LARGE_LIST_VIEW:
        if (is_live) {
          const std::int64_t start = data.GetValues<std::int64_t>(1)[row];
          set_range(start, start + data.GetValues<std::int64_t>(2)[row]);
        }
        break;
      case Type::FIXED_SIZE_LIST: {
        const std::int64_t size = static_cast<const columnar::FixedSizeListType&>(*container.type()).list_size();
        // There is no offsets buffer here, so the array's offset is added by hand: with size 3 and
        // offset 2, row 0 covers child elements 6 to 8.
        if (is_live) set_range((row + container.offset()) * size, (row + container.offset() + 1) * size);
        break;
      }
      default: break;
    }
  }
  // Dropping a full mask spares the bit test per row further down; an empty child also ends here,
  // as 0 equals 0.
  if (columnar::bit_util::CountSetBits(bits, 0, child_length) == child_length) return BitmapPtr();
  return child;
}

Result<ArrayPtr> rewrite_column(const ArrayPtr& array, const std::shared_ptr<columnar::DataType>& target,
                                const std::string& name, const BitmapPtr& mask) {
  // The tagged target is tested before the container branch because the native form is itself a
  // struct and would otherwise be walked field by field.
  KERNEL_TRY_ASSIGN(auto target_tag, parse_geo_tag(*target));
  if (target_tag) {
    if (array->type_id() == Type::STRING || array->type_id() == Type::LARGE_STRING) {
      return text_to_native(array, target, *target_tag, name, mask);
    }
    KERNEL_TRY(check_native_attachment(*array->type(), *target_tag, name));
    if (array->type()->Equals(*target, true)) return array;
    // The data is already native and only the type description differs, for example an untagged
    // struct receiving its tag, so the buffers stay and the type is swapped.
    auto data = array->data()->Copy();
    data->type = target;
    auto made = columnar::MakeArray(data);
    if (auto status = made->Validate(); !status.ok()) return rebuild_failure(name, status.ToString());
    return made;
  }
  // The plan asks for text when native output is disabled. The struct is recognised by shape
  // alone, so an untagged attachment is converted too.
  if (target->id() == Type::STRING && is_geospatial_struct(*array->type())) return native_to_text(array, name, mask);
  KERNEL_TRY_ASSIGN(auto own_tag, parse_geo_tag(*array->type()));
  // A tagged array whose target is neither tagged nor text means plan and data disagree, so it
  // fails here instead of being rebuilt as a plain struct.
  if (own_tag) {
    return Error::internal().format("geospatial rewrite for '{}' planned unexpected output type {}", name,
                                    target->ToString());
  }
  if (same_container(*array->type(), *target)) {
    switch (target->id()) {
      case Type::LIST: return rewrite_list<columnar::ListArray>(array, target, name, mask, "ListArray");
      case Type::LARGE_LIST: return rewrite_list<columnar::LargeListArray>(array, target, name, mask, "LargeListArray");
      case Type::LIST_VIEW: return rewrite_list<columnar::ListViewArray>(array, target, name, mask, "ListViewArray");
      case Type::LARGE_LIST_VIEW:
        return rewrite_list<columnar::LargeListViewArray>(array, target, name, mask, "LargeListViewArray");
      case Type::FIXED_SIZE_LIST:
        return rewrite_list<columnar::FixedSizeListArray>(array, target, name, mask, "FixedSizeListArray");
      case Type::MAP: return rewrite_list<columnar::MapArray>(array, target, name, mask, "MapArray");
      default: return rewrite_struct(array, target, name, mask);
    }
  }
  if (array->type()->Equals(*target, true)) return array;
  return Error::internal().format("geospatial rewrite for '{}' cannot map Arrow type {} to {}", name,
                                  array->type()->ToString(), target->ToString());
}

}  // namespace quorvantel_sql_kernel::reader::post_processor::geospatial
