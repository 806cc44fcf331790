/*
 * Makes arrays that repeat a single value, either null or a valid scalar, and empty arrays of a
 * given type. The null and empty paths use a recursive factory that assembles ArrayData for a type
 * and its children, which MakeArray then wraps. A valid scalar goes through a builder that appends
 * it once per row. Failures return as a Status, and buffers are requested from the caller's pool.
 */
#include "columnar/array/array_base.h"
#include "columnar/array/builder_base.h"
#include "columnar/scalar.h"

namespace columnar {

namespace {

// Builds null data recursively; every buffer is zeroed so offsets are all 0 and values empty.
class NullDataFactory {
 public:
  explicit NullDataFactory(MemoryPool* pool) : pool_(pool) {}

  // Nested types call back into this method for their children, so one unsupported child type
  // fails the whole request. With all_null false no bitmap is allocated and the null count is 0,
  // except for the NA type.
  Result<std::shared_ptr<ArrayData>> Make(const std::shared_ptr<DataType>& type, int64_t length, bool all_null) {
    if (length < 0) return Status::Invalid("Negative array length");
    const int64_t null_count = all_null ? length : 0;
    const Type::type id = type->id();
    // This type has no bitmap to mark rows with, so its null count equals the length whatever
    // all_null says.
    if (id == Type::NA) {
      return ArrayData::Make(type, length, std::vector<std::shared_ptr<Buffer>>{nullptr}, length);
    }
    std::shared_ptr<Buffer> bitmap;
    // Otherwise the bitmap pointer stays null, which agrees with a null count of 0.
    if (all_null && length > 0) {
      COLUMNAR_ASSIGN_OR_RAISE(bitmap, AllocateBitmap(length, false, pool_));
    }
    auto zeros = [&](int64_t size) { return AllocateZeroedBuffer(size, pool_); };
    switch (id) {
      case Type::STRING:
      case Type::BINARY:
      case Type::LARGE_STRING:
      case Type::LARGE_BINARY: {
        const int64_t width = (id == Type::STRING || id == Type::BINARY) ? 4 : 8;
        // Offsets need one more entry than there are rows: 3 strings take (3 + 1) * 4 = 16 bytes,
        // or 32 for the large types. An empty array still gets its single 0 offset.
        COLUMNAR_ASSIGN_OR_RAISE(auto offsets, zeros((length + 1) * width));
        COLUMNAR_ASSIGN_OR_RAISE(auto data, zeros(0));
        return ArrayData::Make(type, length, std::vector<std::shared_ptr<Buffer>>{bitmap, offsets, data}, null_count);
      }
      case Type::LIST:
      case Type::LARGE_LIST:
      case Type::MAP: {
        const int64_t width = id == Type::LARGE_LIST ? 8 : 4;
        COLUMNAR_ASSIGN_OR_RAISE(auto offsets, zeros((length + 1) * width));
        // With zero offsets no row refers to a child slot, so an empty child is enough at any
        // length. For a map this child is the entries struct, which recurses in turn.
        COLUMNAR_ASSIGN_OR_RAISE(auto child, Make(type->field(0)->type(), 0, false));
        return ArrayData::Make(type, length, std::vector<std::shared_ptr<Buffer>>{bitmap, offsets},
                               std::vector<std::shared_ptr<ArrayData>>{child}, null_count);
      }
      case Type::LIST_VIEW:
      case Type::LARGE_LIST_VIEW: {
        const int64_t width = id == Type::LARGE_LIST_VIEW ? 8 : 4;
        // List views store a separate offset and size per row, with no closing entry, so length 0
        // needs no bytes here.
        COLUMNAR_ASSIGN_OR_RAISE(auto offsets, zeros(length * width));
        COLUMNAR_ASSIGN_OR_RAISE(auto sizes, zeros(length * width));
        COLUMNAR_ASSIGN_OR_RAISE(auto child, Make(type->field(0)->type(), 0, false));
        return ArrayData::Make(type, length, std::vector<std::shared_ptr<Buffer>>{bitmap, offsets, sizes},
                               std::vector<std::shared_ptr<ArrayData>>{child}, null_count);
      }
      case Type::FIXED_SIZE_LIST: {
        const int64_t list_size = static_cast<const FixedSizeListType&>(*type).list_size();
        // A null row still occupies its slots in the child, so the child cannot be empty: 3 rows
        // of list size 2 need 6 child values.
        COLUMNAR_ASSIGN_OR_RAISE(auto child, Make(type->field(0)->type(), length * list_size, all_null));
        return ArrayData::Make(type, length, std::vector<std::shared_ptr<Buffer>>{bitmap},
                               std::vector<std::shared_ptr<ArrayData>>{child}, null_count);
      }
      case Type::STRUCT: {
        std::vector<std::shared_ptr<ArrayData>> children;
        for (const auto& f : type->fields()) {
          // Children keep the parent's length because struct rows and child rows line up one to
          // one.
          COLUMNAR_ASSIGN_OR_RAISE(auto child, Make(f->type(), length, all_null));
          children.push_back(std::move(child));
        }
        return ArrayData::Make(type, length, std::vector<std::shared_ptr<Buffer>>{bitmap}, std::move(children),
                               null_count);
      }
      case Type::SPARSE_UNION:
      case Type::DENSE_UNION: {
        // Nulls of a union live in its first child.
        const auto& un = static_cast<const UnionType&>(*type);
        // The first child's type code is used below, so a union without children is possible only
        // at length 0.
        if (un.num_fields() == 0) {
          if (length > 0) return Status::Invalid("Cannot make nulls of a union without children");
        }
        COLUMNAR_ASSIGN_OR_RAISE(auto codes, AllocateBuffer(length, pool_));
        // Filling by byte works because type codes are one byte wide. The length check also keeps
        // type_codes()[0] from being read when there are no children.
        if (length > 0) std::memset(codes->mutable_data(), un.type_codes()[0], static_cast<size_t>(length));
        std::vector<std::shared_ptr<Buffer>> buffers{nullptr, std::shared_ptr<Buffer>(std::move(codes))};
        std::vector<std::shared_ptr<ArrayData>> children;
        const bool dense = id == Type::DENSE_UNION;
        for (int k = 0; k < un.num_fields(); ++k) {
          // Dense rows point into the first child alone, so for length 3 the children get 3, 0, 0
          // and so on. Sparse children must each cover the full length.
          const int64_t child_length = dense ? (k == 0 ? length : 0) : length;
          COLUMNAR_ASSIGN_OR_RAISE(auto child, Make(un.field(k)->type(), child_length, all_null));
          children.push_back(std::move(child));
        }
        if (dense) {
          COLUMNAR_ASSIGN_OR_RAISE(auto offsets, AllocateBuffer(length * 4, pool_));
          auto* raw = offsets->mutable_data_as<int32_t>();
          // Row i refers to slot i of the first child.
          for (int64_t i = 0; i < length; ++i) raw[i] = static_cast<int32_t>(i);
          buffers.push_back(std::shared_ptr<Buffer>(std::move(offsets)));
        }
        // A union has no bitmap of its own, so its null count is 0 even when the selected child
        // slots are null.
        return ArrayData::Make(type, length, std::move(buffers), std::move(children), 0);
      }
      case Type::DICTIONARY: {
        const auto& dict = static_cast<const DictionaryType&>(*type);
        COLUMNAR_ASSIGN_OR_RAISE(auto indices, zeros(length * dict.index_type()->byte_width()));
        // The zero indices of null rows sit behind the bitmap, so the dictionary can stay empty.
        COLUMNAR_ASSIGN_OR_RAISE(auto values, Make(dict.value_type(), 0, false));
        auto data = ArrayData::Make(type, length, std::vector<std::shared_ptr<Buffer>>{bitmap, indices}, null_count);
        data->dictionary = values;
        return data;
      }
      case Type::RUN_END_ENCODED: {
        const auto& ree = static_cast<const RunEndEncodedType&>(*type);
        // One run covers the whole array: length 5 gives run_ends [5] and a single value. An empty
        // array has no runs, and the write below is skipped.
        const int64_t runs = length > 0 ? 1 : 0;
        const int width = ree.run_end_type()->byte_width();
        COLUMNAR_ASSIGN_OR_RAISE(auto ends, AllocateZeroedBuffer(runs * width, pool_));
        if (runs > 0) {
          // The run end must be written at the width of its declared type, since readers pick the
          // element size from that type.
          switch (width) {
            case 2:
              ends->mutable_data_as<int16_t>()[0] = static_cast<int16_t>(length);
              break;
            case 4:
              ends->mutable_data_as<int32_t>()[0] = static_cast<int32_t>(length);
              break;
            default:
              ends->mutable_data_as<int64_t>()[0] = length;
              break;
          }
        }
        auto run_ends = ArrayData::Make(ree.run_end_type(), runs, std::vector<std::shared_ptr<Buffer>>{nullptr, ends}, 0);
        COLUMNAR_ASSIGN_OR_RAISE(auto values, Make(ree.value_type(), runs, all_null));
        // Nullness sits in the values child, so the parent has no bitmap and reports 0 nulls.
        return ArrayData::Make(type, length, std::vector<std::shared_ptr<Buffer>>{nullptr},
                               std::vector<std::shared_ptr<ArrayData>>{run_ends, values}, 0);
      }
      default:
        break;
    }
    const auto layout = type->layout();
    if (id == Type::BOOL) {
      // Booleans are packed as bits, so 10 values need 2 bytes.
      COLUMNAR_ASSIGN_OR_RAISE(auto values, zeros(bit_util::BytesForBits(length)));
      return ArrayData::Make(type, length, std::vector<std::shared_ptr<Buffer>>{bitmap, values}, null_count);
    }
    // Remaining types qualify if the buffer after the bitmap holds fixed-width values; its byte
    // width gives the allocation size. Other layouts end in NotImplemented.
    if (layout.buffers.size() >= 2 && layout.buffers[1].kind == DataTypeLayout::FIXED_WIDTH) {
      COLUMNAR_ASSIGN_OR_RAISE(auto values, zeros(length * layout.buffers[1].byte_width));
      std::vector<std::shared_ptr<Buffer>> buffers{bitmap, values};
      return ArrayData::Make(type, length, std::move(buffers), null_count);
    }
    return Status::NotImplemented("null arrays of type ", type->ToString());
  }

 private:
  MemoryPool* pool_;
};

}  // namespace

Result<std::shared_ptr<Array>> MakeArrayOfNull(const std::shared_ptr<DataType>& type, int64_t length,
                                               MemoryPool* pool) {
  COLUMNAR_ASSIGN_OR_RAISE(auto data, NullDataFactory(pool).Make(type, length, true));
  return MakeArray(data);
}

Result<std::shared_ptr<Array>> MakeEmptyArray(const std::shared_ptr<DataType>& type, MemoryPool* pool) {
  COLUMNAR_ASSIGN_OR_RAISE(auto data, NullDataFactory(pool).Make(type, 0, false));
  return MakeArray(data);
}

Result<std::shared_ptr<Array>> MakeArrayFromScalar(const Scalar& scalar, int64_t length, MemoryPool* pool) {
  // The type alone is enough for a null scalar, so no builder is created.
  if (!scalar.is_valid) return MakeArrayOfNull(scalar.type, length, pool);
  COLUMNAR_ASSIGN_OR_RAISE(auto builder, MakeBuilder(scalar.type, pool));
  // Space is requested once before the loop, but every append can still fail and its status is
  // checked.
  COLUMNAR_RETURN_NOT_OK(builder->Reserve(length));
  for (int64_t i = 0; i < length; ++i) COLUMNAR_RETURN_NOT_OK(builder->AppendScalar(scalar));
  return builder->Finish();
}

}  // namespace columnar
