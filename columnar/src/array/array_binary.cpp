/*
 * Builds variable-width and fixed-width binary arrays from separate buffers by packing them into
 * an ArrayData and handing that to SetData. The constructors check nothing themselves, so the
 * caller must pass buffers that agree with the length and offset.
 */
#include "columnar/array/array_binary.h"

namespace columnar {

// The factory call supplies the logical type, which fixes the pairing of class and type. Buffers
// are stored as validity, offsets, data, although the bitmap comes last among the parameters.
#define COLUMNAR_BINARY_CTOR(CLASS, FACTORY)                                                                  \
  CLASS::CLASS(int64_t length, std::shared_ptr<Buffer> value_offsets, std::shared_ptr<Buffer> data,           \
               std::shared_ptr<Buffer> null_bitmap, int64_t null_count, int64_t offset) {                    \
    SetData(ArrayData::Make(FACTORY(), length,                                                                \
                            std::vector<std::shared_ptr<Buffer>>{std::move(null_bitmap), std::move(value_offsets), \
                                                                 std::move(data)},                           \
                            null_count, offset));                                                             \
  }
COLUMNAR_BINARY_CTOR(BinaryArray, binary)
COLUMNAR_BINARY_CTOR(StringArray, utf8)
COLUMNAR_BINARY_CTOR(LargeBinaryArray, large_binary)
COLUMNAR_BINARY_CTOR(LargeStringArray, large_utf8)
#undef COLUMNAR_BINARY_CTOR

FixedSizeBinaryArray::FixedSizeBinaryArray(std::shared_ptr<DataType> type, int64_t length,
                                           std::shared_ptr<Buffer> data, std::shared_ptr<Buffer> null_bitmap,
                                           int64_t null_count, int64_t offset) {
  // Two buffers are enough, because the value width belongs to the type and no offsets are needed.
  SetData(ArrayData::Make(std::move(type), length,
                          std::vector<std::shared_ptr<Buffer>>{std::move(null_bitmap), std::move(data)}, null_count,
                          offset));
}

}  // namespace columnar
