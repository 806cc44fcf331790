/*
 * Checks that array data matches its type before other code reads it, and validates UTF-8.
 * Validate tests the fields the types have in common, then dispatches on the type id; nested and
 * dictionary types recurse with a growing depth. Size checks come before reads of the same buffer,
 * so the order of steps matters. The structure level mostly stops at sizes and boundary offsets,
 * higher levels visit the elements, and the full level adds UTF-8 checks. The first problem found
 * ends the walk with an error status.
 */
#include <limits>

#include "array/validate_internal.h"
#include "columnar/util/bit_util.h"

namespace columnar::internal {

namespace {

// The root has depth 0, so 128 levels of nesting below it are accepted and the next one is
// refused. This bounds the recursion.
constexpr int kMaxValidationDepth = 128;

// Subtracts from the maximum so the test itself cannot overflow; both arguments must be
// non-negative. With a one below the maximum and b = 2, 2 > 1 reports overflow.
bool AddOverflows(int64_t a, int64_t b) { return b > std::numeric_limits<int64_t>::max() - a; }

class Validator {
 public:
  explicit Validator(ValidationLevel level) : level_(level) {}

  // Generic checks come first because the per-type methods assume a type, a non-negative length
  // and offset, the right number of buffers and a large enough bitmap.
  Status Validate(const ArrayData& data, int depth) {
    if (depth > kMaxValidationDepth) return Status::Invalid("Array nesting too deep");
    if (!data.type) return Status::Invalid("Array has no type");
    if (data.length < 0) return Status::Invalid("Array length is negative");
    if (data.offset < 0) return Status::Invalid("Array offset is negative");
    // Keeps every size computed below (offsets * 8, views * 16, bitmaps) far from overflow.
    if (AddOverflows(data.offset, data.length) || data.offset + data.length > (std::numeric_limits<int64_t>::max() >> 5)) {
      // The limit is 2^58 - 1, so 16 bytes per slot stay below 2^62.
      return Status::Invalid("Array offset + length too large");
    }
    // Reads the stored count instead of calling GetNullCount, which would scan a bitmap whose size
    // has not been checked yet.
    const int64_t nulls = data.null_count.load(std::memory_order_relaxed);
    if (nulls != kUnknownNullCount && (nulls < 0 || nulls > data.length)) {
      return Status::Invalid("Null count ", nulls, " out of range for length ", data.length);
    }
    const auto layout = data.type->layout();
    const Type::type id = data.type->id();
    if (id == Type::NA) {
      if (nulls != kUnknownNullCount && nulls != data.length) {
        return Status::Invalid("Null array null_count unequal to its length");
      }
      for (const auto& buffer : data.buffers) {
        if (buffer != nullptr) return Status::Invalid("Null array has a non-null buffer");
      }
      return Status::OK();
    }
    if (layout.variadic) {
      // Variadic types append a varying number of data buffers after the fixed ones, so only a
      // minimum applies.
      if (data.buffers.size() < layout.buffers.size()) {
        return Status::Invalid("Expected at least ", layout.buffers.size(), " buffers in array of type ",
                               data.type->ToString(), ", got ", data.buffers.size());
      }
    } else if (data.buffers.size() != layout.buffers.size()) {
      return Status::Invalid("Expected ", layout.buffers.size(), " buffers in array of type ",
                             data.type->ToString(), ", got ", data.buffers.size());
    }
    // Sizes are measured from the start of the buffer, so slots before a slice count too: offset 5
    // and length 6 need 11 bits, or 2 bytes.
    const int64_t end = data.offset + data.length;
    // Validity bitmap.
    if (layout.buffers[0].kind == DataTypeLayout::BITMAP && data.buffers[0] != nullptr) {
      if (data.buffers[0]->size() < bit_util::BytesForBits(end)) {
        return Status::Invalid("Validity bitmap too small: ", data.buffers[0]->size(), " bytes for ", end, " values");
      }
    }
    if (layout.buffers[0].kind == DataTypeLayout::ALWAYS_NULL && data.buffers[0] != nullptr) {
      return Status::Invalid("Array of type ", data.type->ToString(), " must not have a validity bitmap");
    }
    // Dictionary arrays leave here, so a dictionary found below belongs to a type that cannot have
    // one.
    if (layout.has_dictionary) return ValidateDictionary(data, depth);
    if (id != Type::DICTIONARY && data.dictionary != nullptr) {
      return Status::Invalid("Array of type ", data.type->ToString(), " has a dictionary");
    }

    switch (id) {
      case Type::BOOL:
        return CheckBuffer(data, 1, bit_util::BytesForBits(end), "values");
      case Type::STRING:
      case Type::BINARY:
        return ValidateBinary<int32_t>(data, id == Type::STRING);
      case Type::LARGE_STRING:
      case Type::LARGE_BINARY:
        return ValidateBinary<int64_t>(data, id == Type::LARGE_STRING);
      case Type::STRING_VIEW:
      case Type::BINARY_VIEW:
        return ValidateViews(data, id == Type::STRING_VIEW);
      case Type::LIST:
      case Type::MAP:
        return ValidateList<int32_t>(data, depth);
      case Type::LARGE_LIST:
        return ValidateList<int64_t>(data, depth);
      case Type::LIST_VIEW:
        return ValidateListView<int32_t>(data, depth);
      case Type::LARGE_LIST_VIEW:
        return ValidateListView<int64_t>(data, depth);
      case Type::FIXED_SIZE_LIST:
        return ValidateFixedSizeList(data, depth);
      case Type::STRUCT:
        return ValidateStruct(data, depth);
      case Type::SPARSE_UNION:
      case Type::DENSE_UNION:
        return ValidateUnion(data, depth);
      case Type::RUN_END_ENCODED:
        return ValidateRunEnd(data, depth);
      case Type::EXTENSION:
        return Status::NotImplemented("extension arrays");
      default:
        break;
    }
    // Fixed-width values.
    if (layout.buffers.size() == 2 && layout.buffers[1].kind == DataTypeLayout::FIXED_WIDTH) {
      if (!data.child_data.empty()) return Status::Invalid("Primitive array has children");
      const int64_t width = layout.buffers[1].byte_width;
      // Dividing avoids overflow in end * width. Widths up to 32 cannot trip this after the
      // earlier limit; at width 64 the largest accepted end is 2^57 - 1.
      if (end > 0 && width > 0 && end > std::numeric_limits<int64_t>::max() / width) {
        return Status::Invalid("Array too large");
      }
      return CheckBuffer(data, 1, end * width, "values");
    }
    return Status::NotImplemented("validation of type ", data.type->ToString());
  }

 private:
  Status CheckBuffer(const ArrayData& data, size_t index, int64_t min_size, const char* what) {
    const auto& buffer = data.buffers[index];
    // A null buffer passes when nothing is required of it, so callers must not dereference it in
    // that case.
    if (min_size == 0) return Status::OK();
    if (buffer == nullptr) {
      return Status::Invalid("Missing ", what, " buffer in array of type ", data.type->ToString());
    }
    if (buffer->size() < min_size) {
      return Status::Invalid("Buffer ", index, " (", what, ") of array of type ", data.type->ToString(), " too small: ",
                             buffer->size(), " bytes, need ", min_size);
    }
    return Status::OK();
  }

  bool IsValidSlot(const ArrayData& data, int64_t i) const {
    const auto& bitmap = data.buffers[0];
    // A missing bitmap means that each slot is valid. i counts from the slice start, so the offset
    // is added before the bit lookup.
    return bitmap == nullptr || bit_util::GetBit(bitmap->data(), data.offset + i);
  }

  // Offsets [offset, offset + length] are present; with memory-safe checks, non-decreasing and
  // within [0, limit].
  template <typename Offset>
  Status ValidateOffsets(const ArrayData& data, int64_t limit, const char* limit_name) {
    if (data.length == 0) {
      // An empty array may omit its offsets or carry a zero-size buffer. If bytes are present,
      // they must reach the one offset at its position: 4 bytes for 32-bit offsets at array offset
      // 0.
      if (data.buffers[1] != nullptr && data.buffers[1]->size() > 0) {
        COLUMNAR_RETURN_NOT_OK(CheckBuffer(data, 1, (data.offset + 1) * static_cast<int64_t>(sizeof(Offset)), "offsets"));
      }
      return Status::OK();
    }
    // length slots have length + 1 offsets: array offset 2 and length 3 with 32-bit entries need 6
    // * 4 = 24 bytes.
    COLUMNAR_RETURN_NOT_OK(
        CheckBuffer(data, 1, (data.offset + data.length + 1) * static_cast<int64_t>(sizeof(Offset)), "offsets"));
    const Offset* offsets = data.buffers[1]->data_as<Offset>() + data.offset;
    const int64_t first = offsets[0];
    const int64_t last = offsets[data.length];
    // Constant-time check made at every level. Once the loop below proves the order, these two
    // ends also bound each offset in between.
    if (first < 0 || first > last || last > limit) {
      return Status::Invalid("Offsets [", first, ", ", last, "] out of bounds of ", limit_name, " ", limit);
    }
    if (level_ == ValidationLevel::kStructure) return Status::OK();
    for (int64_t i = 0; i < data.length; ++i) {
      // Offsets 0, 5, 3, 6 pass the end check with a limit of 6 but fail here at i = 1, since 3 <
      // 5.
      if (offsets[i + 1] < offsets[i]) {
        return Status::Invalid("Offset ", i + 1, " (", static_cast<int64_t>(offsets[i + 1]),
                               ") is smaller than the previous offset (", static_cast<int64_t>(offsets[i]), ")");
      }
    }
    return Status::OK();
  }

  template <typename Offset>
  Status ValidateBinary(const ArrayData& data, bool is_utf8) {
    if (!data.child_data.empty()) return Status::Invalid("Binary array has children");
    const int64_t data_size = data.buffers[2] ? data.buffers[2]->size() : 0;
    COLUMNAR_RETURN_NOT_OK(ValidateOffsets<Offset>(data, data_size, "data size"));
    if (level_ == ValidationLevel::kFull && is_utf8 && data.length > 0) {
      const Offset* offsets = data.buffers[1]->data_as<Offset>() + data.offset;
      const uint8_t* bytes = data.buffers[2] ? data.buffers[2]->data() : nullptr;
      for (int64_t i = 0; i < data.length; ++i) {
        // Bytes under a null slot carry no meaning, so they are not held to UTF-8.
        if (!IsValidSlot(data, i)) continue;
        // Each string is checked alone, which catches a character split across two strings. bytes
        // may be null, but then the sizes are 0 and nothing is read.
        if (!ValidateUtf8(bytes + offsets[i], offsets[i + 1] - offsets[i])) {
          return Status::Invalid("Invalid UTF8 sequence at string index ", i);
        }
      }
    }
    return Status::OK();
  }

  Status ValidateViews(const ArrayData& data, bool is_utf8) {
    if (!data.child_data.empty()) return Status::Invalid("Binary view array has children");
    const int64_t end = data.offset + data.length;
    // A view takes 16 bytes; values that are not inline live in the data buffers, which start at
    // index 2.
    COLUMNAR_RETURN_NOT_OK(CheckBuffer(data, 1, end * 16, "views"));
    for (size_t i = 2; i < data.buffers.size(); ++i) {
      if (data.buffers[i] == nullptr) return Status::Invalid("Missing variadic data buffer ", i - 2);
    }
    if (level_ == ValidationLevel::kStructure || data.length == 0) return Status::OK();
    const auto* views = data.buffers[1]->data_as<BinaryViewCType>() + data.offset;
    const int64_t num_data = static_cast<int64_t>(data.buffers.size()) - 2;
    for (int64_t i = 0; i < data.length; ++i) {
      const auto& view = views[i];
      // Comes before is_inline and the bounds arithmetic, which expect a non-negative size. Size,
      // bounds and prefix are checked for null slots too; only the UTF-8 check skips them.
      if (view.size() < 0) return Status::Invalid("View ", i, " has a negative size");
      if (view.is_inline()) {
        if (level_ == ValidationLevel::kFull && is_utf8 && IsValidSlot(data, i) &&
            !ValidateUtf8(view.inlined.data, view.size())) {
          return Status::Invalid("Invalid UTF8 sequence at string index ", i);
        }
        continue;
      }
      if (view.ref.buffer_index < 0 || view.ref.buffer_index >= num_data) {
        return Status::Invalid("View ", i, " refers to data buffer ", view.ref.buffer_index, " of ", num_data);
      }
      const auto& buffer = data.buffers[static_cast<size_t>(view.ref.buffer_index) + 2];
      // Widened to 64 bits before adding: an offset of 2000000000 plus a size of 1000000000 does
      // not fit in 32 bits.
      if (view.ref.offset < 0 || static_cast<int64_t>(view.ref.offset) + view.size() > buffer->size()) {
        return Status::Invalid("View ", i, " out of bounds of its data buffer");
      }
      // The view repeats the first 4 bytes of its value so that comparisons can often skip the
      // buffer; a differing copy would give wrong results. The bounds check must come first
      // because this reads the buffer.
      if (std::memcmp(view.ref.prefix, buffer->data() + view.ref.offset, 4) != 0) {
        return Status::Invalid("View ", i, " prefix does not match its data");
      }
      if (level_ == ValidationLevel::kFull && is_utf8 && IsValidSlot(data, i) &&
          !ValidateUtf8(buffer->data() + view.ref.offset, view.size())) {
        return Status::Invalid("Invalid UTF8 sequence at string index ", i);
      }
    }
    return Status::OK();
  }

  // Callers index child_data by position and dereference the pointers right after this, so the
  // nested checks start with it.
  Status ValidateChildCount(const ArrayData& data) {
    if (static_cast<int>(data.child_data.size()) != data.type->num_fields()) {
      return Status::Invalid("Expected ", data.type->num_fields(), " children in array of type ", data.type->ToString(),
                             ", got ", data.child_data.size());
    }
    for (size_t i = 0; i < data.child_data.size(); ++i) {
      const auto& child = data.child_data[i];
      if (child == nullptr) return Status::Invalid("Missing child ", i);
      if (!child->type->Equals(*data.type->field(static_cast<int>(i))->type())) {
        return Status::Invalid("Child ", i, " has type ", child->type->ToString(), ", expected ",
                               data.type->field(static_cast<int>(i))->type()->ToString());
      }
    }
    return Status::OK();
  }

  template <typename Offset>
  Status ValidateList(const ArrayData& data, int depth) {
    COLUMNAR_RETURN_NOT_OK(ValidateChildCount(data));
    const auto& child = *data.child_data[0];
    // The child goes first because its length then serves as the limit for the offsets.
    COLUMNAR_RETURN_NOT_OK(Validate(child, depth + 1));
    if (data.type->id() == Type::MAP) {
      if (child.type->id() != Type::STRUCT || child.child_data.size() != 2) {
        return Status::Invalid("Map array child must be a struct of two children");
      }
    }
    return ValidateOffsets<Offset>(data, child.length, "child length");
  }

  // List views keep a start and a size per slot instead of shared boundaries, so there is no
  // closing offset, and slots may overlap or appear out of order.
  template <typename Offset>
  Status ValidateListView(const ArrayData& data, int depth) {
    COLUMNAR_RETURN_NOT_OK(ValidateChildCount(data));
    const auto& child = *data.child_data[0];
    COLUMNAR_RETURN_NOT_OK(Validate(child, depth + 1));
    const int64_t end = data.offset + data.length;
    COLUMNAR_RETURN_NOT_OK(CheckBuffer(data, 1, end * static_cast<int64_t>(sizeof(Offset)), "offsets"));
    COLUMNAR_RETURN_NOT_OK(CheckBuffer(data, 2, end * static_cast<int64_t>(sizeof(Offset)), "sizes"));
    if (level_ == ValidationLevel::kStructure || data.length == 0) return Status::OK();
    const Offset* offsets = data.buffers[1]->data_as<Offset>() + data.offset;
    const Offset* sizes = data.buffers[2]->data_as<Offset>() + data.offset;
    for (int64_t i = 0; i < data.length; ++i) {
      // A null or empty view reads no elements, so its start may hold an arbitrary value.
      if (!IsValidSlot(data, i) || sizes[i] == 0) continue;
      const int64_t start = offsets[i];
      const int64_t size = sizes[i];
      // start is bounded first so that child.length - start cannot go negative. With 10 child
      // values, start 8 and size 3 fail because 3 > 2.
      if (start < 0 || size < 0 || start > child.length || size > child.length - start) {
        return Status::Invalid("List view ", i, " out of bounds of its child");
      }
    }
    return Status::OK();
  }

  Status ValidateFixedSizeList(const ArrayData& data, int depth) {
    COLUMNAR_RETURN_NOT_OK(ValidateChildCount(data));
    const auto& child = *data.child_data[0];
    COLUMNAR_RETURN_NOT_OK(Validate(child, depth + 1));
    const int64_t list_size = static_cast<const FixedSizeListType&>(*data.type).list_size();
    if (list_size < 0) return Status::Invalid("Negative fixed size list size");
    const int64_t end = data.offset + data.length;
    if (list_size > 0 && end > std::numeric_limits<int64_t>::max() / list_size) {
      return Status::Invalid("Fixed size list too large");
    }
    // The child is addressed from the parent's position 0: offset 1, length 2 and list size 3 need
    // 9 values. A longer child is accepted.
    if (child.length < end * list_size) {
      return Status::Invalid("Fixed size list child too short: ", child.length, " values for ", end, " lists of ",
                             list_size);
    }
    return Status::OK();
  }

  Status ValidateStruct(const ArrayData& data, int depth) {
    COLUMNAR_RETURN_NOT_OK(ValidateChildCount(data));
    const int64_t end = data.offset + data.length;
    for (size_t i = 0; i < data.child_data.size(); ++i) {
      const auto& child = *data.child_data[i];
      COLUMNAR_RETURN_NOT_OK(Validate(child, depth + 1));
      // The parent's offset applies to the children as well, so they must reach end and not just
      // length.
      if (child.length < end) {
        return Status::Invalid("Struct child ", i, " has length ", child.length, ", need at least ", end);
      }
    }
    return Status::OK();
  }

  Status ValidateUnion(const ArrayData& data, int depth) {
    COLUMNAR_RETURN_NOT_OK(ValidateChildCount(data));
    const auto& type = static_cast<const UnionType&>(*data.type);
    const int64_t end = data.offset + data.length;
    const bool dense = type.mode() == UnionType::DENSE;
    for (size_t i = 0; i < data.child_data.size(); ++i) {
      const auto& child = *data.child_data[i];
      COLUMNAR_RETURN_NOT_OK(Validate(child, depth + 1));
      // Sparse children run parallel to the parent's slots; dense children are reached through
      // offsets, which are compared with the child length per value further down.
      if (!dense && child.length < end) {
        return Status::Invalid("Sparse union child ", i, " has length ", child.length, ", need at least ", end);
      }
    }
    COLUMNAR_RETURN_NOT_OK(CheckBuffer(data, 1, end, "type codes"));
    if (dense) COLUMNAR_RETURN_NOT_OK(CheckBuffer(data, 2, end * 4, "offsets"));
    if (level_ == ValidationLevel::kStructure || data.length == 0) return Status::OK();
    const int8_t* codes = data.buffers[1]->data_as<int8_t>() + data.offset;
    const int32_t* offsets = dense ? data.buffers[2]->data_as<int32_t>() + data.offset : nullptr;
    const auto& child_ids = type.child_ids();
    for (int64_t i = 0; i < data.length; ++i) {
      const int8_t code = codes[i];
      // A negative code is ruled out before it becomes an index. child_ids maps a code to a child
      // position, so codes need not be 0, 1, 2: with codes 5 and 7, child_ids[7] is 1.
      if (code < 0 || child_ids[static_cast<size_t>(code)] == UnionType::kInvalidChildId) {
        return Status::Invalid("Union value ", i, " has invalid type code ", int{code});
      }
      if (dense) {
        const auto& child = *data.child_data[static_cast<size_t>(child_ids[static_cast<size_t>(code)])];
        // The offset names one element, so it must be strictly below the child length, unlike a
        // list boundary, which may equal it.
        if (offsets[i] < 0 || offsets[i] >= child.length) {
          return Status::Invalid("Dense union value ", i, " offset ", offsets[i], " out of bounds of child length ",
                                 child.length);
        }
      }
    }
    return Status::OK();
  }

  template <typename Index>
  Status CheckIndices(const ArrayData& data, int64_t dict_length) {
    const Index* indices = data.buffers[1]->data_as<Index>() + data.offset;
    for (int64_t i = 0; i < data.length; ++i) {
      if (!IsValidSlot(data, i)) continue;
      const auto index = indices[i];
      if (index < 0 || static_cast<int64_t>(index) >= dict_length) {
        return Status::IndexError("Dictionary index ", i, " (", static_cast<int64_t>(index),
                                  ") out of bounds of dictionary length ", dict_length);
      }
    }
    return Status::OK();
  }

  Status ValidateDictionary(const ArrayData& data, int depth) {
    const auto& type = static_cast<const DictionaryType&>(*data.type);
    // The switch below relies on this test: its default branch handles the one integer type not
    // listed, uint64.
    if (!is_integer(type.index_type()->id())) return Status::Invalid("Dictionary index type must be integer");
    if (data.dictionary == nullptr) return Status::Invalid("Dictionary array has no dictionary");
    if (!data.dictionary->type->Equals(*type.value_type())) {
      return Status::Invalid("Dictionary has type ", data.dictionary->type->ToString(), ", expected ",
                             type.value_type()->ToString());
    }
    COLUMNAR_RETURN_NOT_OK(Validate(*data.dictionary, depth + 1));
    const int64_t end = data.offset + data.length;
    COLUMNAR_RETURN_NOT_OK(CheckBuffer(data, 1, end * type.index_type()->byte_width(), "indices"));
    // An empty array may have no indices buffer, so it leaves before CheckIndices dereferences
    // one.
    if (level_ == ValidationLevel::kStructure || data.length == 0) return Status::OK();
    const int64_t dict_length = data.dictionary->length;
    switch (type.index_type()->id()) {
      case Type::INT8:
        return CheckIndices<int8_t>(data, dict_length);
      case Type::INT16:
        return CheckIndices<int16_t>(data, dict_length);
      case Type::INT32:
        return CheckIndices<int32_t>(data, dict_length);
      case Type::INT64:
        return CheckIndices<int64_t>(data, dict_length);
      case Type::UINT8:
        return CheckIndices<uint8_t>(data, dict_length);
      case Type::UINT16:
        return CheckIndices<uint16_t>(data, dict_length);
      case Type::UINT32:
        return CheckIndices<uint32_t>(data, dict_length);
      default:
        return CheckIndices<uint64_t>(data, dict_length);
    }
  }

  template <typename RunEnd>
  Status CheckRunEnds(const ArrayData& data, const ArrayData& run_ends) {
    const RunEnd* ends = run_ends.buffers[1]->data_as<RunEnd>() + run_ends.offset;
    // Starting at 0 forces the first run end to be at least 1, so no run is empty.
    int64_t previous = 0;
    for (int64_t i = 0; i < run_ends.length; ++i) {
      const int64_t value = ends[i];
      if (value <= previous) return Status::Invalid("Run ends must be positive and strictly increasing");
      previous = value;
    }
    // Run ends count from the parent's position 0, so a slice must be covered up to offset +
    // length. Ends 3, 7, 10 cover offset 4 with length 6, but not length 7, which needs 11.
    if (data.length > 0 && previous < data.offset + data.length) {
      return Status::Invalid("Last run end ", previous, " is smaller than offset + length ", data.offset + data.length);
    }
    return Status::OK();
  }

  Status ValidateRunEnd(const ArrayData& data, int depth) {
    COLUMNAR_RETURN_NOT_OK(ValidateChildCount(data));
    const auto& run_ends = *data.child_data[0];
    const auto& values = *data.child_data[1];
    COLUMNAR_RETURN_NOT_OK(Validate(run_ends, depth + 1));
    COLUMNAR_RETURN_NOT_OK(Validate(values, depth + 1));
    const Type::type end_id = run_ends.type->id();
    if (end_id != Type::INT16 && end_id != Type::INT32 && end_id != Type::INT64) {
      return Status::Invalid("Run end type must be int16, int32 or int64");
    }
    // GetNullCount may scan the bitmap, so it has to follow the Validate call that checks the
    // bitmap's size.
    if (run_ends.GetNullCount() != 0) return Status::Invalid("Run ends must not be null");
    if (values.length < run_ends.length) return Status::Invalid("Run-end encoded values shorter than run ends");
    if (data.length > 0 && run_ends.length == 0) return Status::Invalid("Run-end encoded array has no runs");
    // With no runs the run-end buffer may be missing, and the previous test has shown the parent
    // to be empty.
    if (level_ == ValidationLevel::kStructure || run_ends.length == 0) return Status::OK();
    switch (end_id) {
      case Type::INT16:
        return CheckRunEnds<int16_t>(data, run_ends);
      case Type::INT32:
        return CheckRunEnds<int32_t>(data, run_ends);
      default:
        return CheckRunEnds<int64_t>(data, run_ends);
    }
  }

  ValidationLevel level_;
};

}  // namespace

Status ValidateArrayData(const ArrayData& data, ValidationLevel level) {
  return Validator(level).Validate(data, 0);
}

bool ValidateUtf8(const uint8_t* data, int64_t size) {
  int64_t i = 0;
  while (i < size) {
    // ASCII fast path, 8 bytes at a time.
    if (i + 8 <= size) {
      uint64_t word;
      // memcpy permits the read at an unaligned address.
      std::memcpy(&word, data + i, 8);
      // A clear high bit in each of the 8 bytes means ASCII; the test does not depend on byte
      // order. Otherwise one character is decoded below and the fast path is tried again.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const uint8_t c = data[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra;
    uint32_t code_point;
    // The lead byte gives the count of continuation bytes and the top bits of the code point. C3
    // A9 has extra = 1 and yields 3 << 6 | 0x29 = 0xE9.
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      code_point = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      code_point = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      code_point = c & 0x07;
    } else {
      // A continuation byte without a lead, or a lead of F8 and above.
      return false;
    }
    if (i + extra >= size) return false;  // truncated sequence
    for (int k = 1; k <= extra; ++k) {
      const uint8_t next = data[i + k];
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((extra == 1 && code_point < 0x80) || (extra == 2 && code_point < 0x800) ||
        (extra == 3 && code_point < 0x10000) || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      // C0 80 decodes to 0 in two bytes, ED A0 80 to D800 and F4 90 80 80 to 110000, so these
      // three are refused here.
      return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace columnar::internal
