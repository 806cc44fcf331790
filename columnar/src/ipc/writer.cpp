/*
 * Serializes a schema and its record batches into one in-memory IPC stream: a schema message, then
 * for each batch the dictionaries that changed and the batch itself, then an end marker. Each
 * array tree is walked depth first, and the walk appends lengths, buffer positions and raw bytes
 * side by side, so a reader can rebuild the tree from the schema alone. Sliced arrays are first
 * rebased to offset 0. Dictionary ids are never stored in the arrays; they are counted once while
 * the schema is written and again for each batch, so both walks must visit types in the same
 * order.
 */
#include "columnar/ipc/writer.h"

#include <unordered_map>
#include <vector>

#include "columnar/array/array_nested.h"
#include "columnar/util/bit_util.h"
#include "ipc/flatbuf_builder_internal.h"

namespace columnar::ipc {

using internal::FbField;
using internal::FbMakeScalarVector;
using internal::FbMakeString;
using internal::FbMakeTable;
using internal::FbMakeTableVector;
using internal::FbObjectPtr;
using internal::FbRef;
using internal::FbScalar;
using internal::FbWriter;

namespace {

// ---------------------------------------------------------------------------------------------
// Compaction: data with offset 0, so buffers can be written from their start.

Result<std::shared_ptr<Buffer>> CopyBits(const std::shared_ptr<Buffer>& bits, int64_t offset, int64_t length,
                                         MemoryPool* pool) {
  // A missing bitmap stays missing, so "no validity buffer" survives compaction.
  if (!bits) return std::shared_ptr<Buffer>();
  // Bits rarely start on a byte boundary, so they are shifted into a new buffer rather than
  // sliced. Zeroed memory keeps the spare bits of the last byte at 0: 10 bits take 2 bytes and
  // leave 6 spare.
  COLUMNAR_ASSIGN_OR_RAISE(auto out, AllocateZeroedBuffer(bit_util::BytesForBits(length), pool));
  bit_util::CopyBitmap(bits->data(), offset, length, out->mutable_data(), 0);
  return out;
}

// Rewrites the offsets of a slice so that they start at 0, and reports through first and last
// which range of the values they covered. Offsets 5, 9, 12 of a two-element slice become 0, 4, 7
// with first = 5 and last = 12; the caller must then cut the values to that same range. Without an
// offsets buffer the result is all zeros and the range is empty.
template <typename Offset>
Result<std::shared_ptr<Buffer>> RebaseOffsets(const ArrayData& data, MemoryPool* pool, int64_t* first, int64_t* last) {
  const Offset* offsets = data.GetValues<Offset>(1);
  COLUMNAR_ASSIGN_OR_RAISE(auto out, AllocateBuffer((data.length + 1) * static_cast<int64_t>(sizeof(Offset)), pool));
  auto* raw = out->mutable_data_as<Offset>();
  *first = offsets ? offsets[0] : 0;
  // The bound is inclusive because n elements have n + 1 offsets.
  for (int64_t i = 0; i <= data.length; ++i) raw[i] = static_cast<Offset>((offsets ? offsets[i] : 0) - *first);
  *last = offsets ? offsets[data.length] : 0;
  return std::shared_ptr<Buffer>(std::move(out));
}

// Returns data whose own offset is 0, handing back the input itself when nothing has to move.
// Otherwise it changes a copy of the ArrayData, so the caller's array keeps its offset and
// buffers. How a slice is cut depends on the layout: bits are copied, offsets are rebased,
// fixed-width values are sliced by bytes, and children are cut to the elements the slice still
// refers to.
Result<std::shared_ptr<ArrayData>> Compact(const std::shared_ptr<ArrayData>& data, MemoryPool* pool) {
  const Type::type id = data->type->id();
  const int64_t o = data->offset;
  const int64_t n = data->length;
  if (o == 0 && id != Type::STRUCT) return data;
  // A struct at offset 0 can still hold children with offsets of their own, and these go through
  // the STRUCT case below. The test looks one level down only; deeper offsets are handled later,
  // because BodyWriter::Write compacts every array it visits.
  if (o == 0) {
    bool children_fit = true;
    for (const auto& child : data->child_data) children_fit &= child->offset == 0;
    if (children_fit) return data;
  }
  auto out = data->Copy();
  out->offset = 0;
  // Null arrays have no buffers to cut, so this must come before buffers[0] is touched.
  if (id == Type::NA) return out;
  // Unsliced arrays of these types were returned above; only a slice with a nonzero offset is
  // refused.
  if (id == Type::SPARSE_UNION || id == Type::DENSE_UNION || id == Type::RUN_END_ENCODED) {
    return Status::NotImplemented("Writing sliced ", data->type->ToString(), " arrays");
  }
  COLUMNAR_ASSIGN_OR_RAISE(out->buffers[0], CopyBits(data->buffers[0], o, n, pool));
  // A dictionary array stores its indices, so it is cut like an array of its index type. The
  // dictionary itself is left whole, since the indices still point into it.
  const Type::type storage_id =
      id == Type::DICTIONARY ? static_cast<const DictionaryType&>(*data->type).index_type()->id() : id;
  switch (storage_id) {
    case Type::BOOL: {
      COLUMNAR_ASSIGN_OR_RAISE(out->buffers[1], CopyBits(data->buffers[1], o, n, pool));
      return out;
    }
    case Type::STRING:
    case Type::BINARY:
    case Type::LARGE_STRING:
    case Type::LARGE_BINARY: {
      int64_t first = 0;
      int64_t last = 0;
      if (storage_id == Type::LARGE_STRING || storage_id == Type::LARGE_BINARY) {
        COLUMNAR_ASSIGN_OR_RAISE(out->buffers[1], RebaseOffsets<int64_t>(*data, pool, &first, &last));
      } else {
        COLUMNAR_ASSIGN_OR_RAISE(out->buffers[1], RebaseOffsets<int32_t>(*data, pool, &first, &last));
      }
      // The bytes must be cut to the range that the rebased offsets describe. With offsets 5, 9,
      // 12 the slice starts at byte 5 and is 7 bytes long, matching the new final offset of 7.
      out->buffers[2] = data->buffers[2] ? SliceBuffer(data->buffers[2], first, last - first) : nullptr;
      return out;
    }
    case Type::LIST:
    case Type::LARGE_LIST:
    case Type::MAP: {
      int64_t first = 0;
      int64_t last = 0;
      if (storage_id == Type::LARGE_LIST) {
        COLUMNAR_ASSIGN_OR_RAISE(out->buffers[1], RebaseOffsets<int64_t>(*data, pool, &first, &last));
      } else {
        COLUMNAR_ASSIGN_OR_RAISE(out->buffers[1], RebaseOffsets<int32_t>(*data, pool, &first, &last));
      }
      // The child is narrowed to the elements between the first and last offset, then compacted in
      // turn, since slicing gives it an offset of its own.
      COLUMNAR_ASSIGN_OR_RAISE(out->child_data[0], Compact(data->child_data[0]->Slice(first, last - first), pool));
      return out;
    }
    case Type::FIXED_SIZE_LIST: {
      const int64_t size = static_cast<const FixedSizeListType&>(*data->type).list_size();
      // There are no offsets here, so the child's range follows from the list size: for lists of
      // 3, a slice with o = 2 and n = 4 takes 12 child elements from element 6.
      COLUMNAR_ASSIGN_OR_RAISE(out->child_data[0], Compact(data->child_data[0]->Slice(o * size, n * size), pool));
      return out;
    }
    case Type::STRUCT: {
      for (size_t i = 0; i < data->child_data.size(); ++i) {
        // Struct children run parallel to the parent, so the parent's offset and length apply to
        // each of them unchanged.
        COLUMNAR_ASSIGN_OR_RAISE(out->child_data[i], Compact(data->child_data[i]->Slice(o, n), pool));
      }
      return out;
    }
    case Type::LIST_VIEW:
    case Type::LARGE_LIST_VIEW: {
      const int64_t width = storage_id == Type::LIST_VIEW ? 4 : 8;
      // Each list view carries its own start and size in the child, so the entries are cut without
      // rebasing and the child stays whole. With o = 3 and 32-bit entries, both slices start at
      // byte 12.
      out->buffers[1] = SliceBuffer(data->buffers[1], o * width, n * width);
      out->buffers[2] = SliceBuffer(data->buffers[2], o * width, n * width);
      return out;
    }
    case Type::STRING_VIEW:
    case Type::BINARY_VIEW:
      // Each view takes 16 bytes. Views refer to the data buffers by index, so the buffers from
      // index 2 on must keep their number and order, which the copy does.
      out->buffers[1] = SliceBuffer(data->buffers[1], o * 16, n * 16);
      return out;
    default: {
      // What remains is cut by byte width: for 4-byte values, o = 10 and n = 5 select 20 bytes
      // from byte 40. A type without a positive byte width cannot be cut this way and is refused.
      const int width = (id == Type::DICTIONARY ? static_cast<const DictionaryType&>(*data->type).index_type()
                                                : data->type)
                            ->byte_width();
      if (width <= 0) return Status::NotImplemented("Writing sliced ", data->type->ToString(), " arrays");
      out->buffers[1] = data->buffers[1] ? SliceBuffer(data->buffers[1], o * width, n * width) : nullptr;
      return out;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Schema metadata

FbObjectPtr MetadataVector(const KeyValueMetadata* metadata) {
  // Null tells the caller to leave the metadata slot out entirely, so empty metadata and no
  // metadata are written alike.
  if (metadata == nullptr || metadata->size() == 0) return nullptr;
  std::vector<FbObjectPtr> pairs;
  for (int64_t i = 0; i < metadata->size(); ++i) {
    pairs.push_back(FbMakeTable({FbRef(0, FbMakeString(metadata->key(i))), FbRef(1, FbMakeString(metadata->value(i)))}));
  }
  return FbMakeTableVector(std::move(pairs));
}

// Shared by integer fields and by the index type of dictionary fields, which need the same width
// and sign table.
FbObjectPtr IntTable(const DataType& type) {
  return FbMakeTable({FbScalar<int32_t>(0, type.bit_width()), FbScalar<uint8_t>(1, is_signed_integer(type.id()))});
}

// The enumerator's number goes out unchanged, so renumbering TimeUnit would change the written
// format.
int16_t UnitCode(TimeUnit::type unit) { return static_cast<int16_t>(unit); }

// Picks the union tag and the matching table for one type. The two must agree, because a reader
// uses the tag to decide how to read the table; types without parameters still need an empty
// table. Child types are not handled here but by FieldTable. A dictionary type ends in the default
// case, so a dictionary whose values are themselves dictionary-encoded is refused.
Status TypeTable(const DataType& type, uint8_t* tag, FbObjectPtr* table) {
  const auto empty = [] { return FbMakeTable({}); };
  switch (type.id()) {
    case Type::NA:
      *tag = 1;
      *table = empty();
      return Status::OK();
    case Type::BOOL:
      *tag = 6;
      *table = empty();
      return Status::OK();
    case Type::INT8:
    case Type::INT16:
    case Type::INT32:
    case Type::INT64:
    case Type::UINT8:
    case Type::UINT16:
    case Type::UINT32:
    case Type::UINT64:
      *tag = 2;
      *table = IntTable(type);
      return Status::OK();
    case Type::HALF_FLOAT:
    case Type::FLOAT:
    case Type::DOUBLE:
      *tag = 3;
      *table = FbMakeTable({FbScalar<int16_t>(
          0, static_cast<int16_t>(type.id() == Type::HALF_FLOAT ? 0 : type.id() == Type::FLOAT ? 1 : 2))});
      return Status::OK();
    case Type::BINARY:
      *tag = 4;
      *table = empty();
      return Status::OK();
    case Type::STRING:
      *tag = 5;
      *table = empty();
      return Status::OK();
    case Type::LARGE_BINARY:
      *tag = 19;
      *table = empty();
      return Status::OK();
    case Type::LARGE_STRING:
      *tag = 20;
      *table = empty();
      return Status::OK();
    case Type::BINARY_VIEW:
      *tag = 23;
      *table = empty();
      return Status::OK();
    case Type::STRING_VIEW:
      *tag = 24;
      *table = empty();
      return Status::OK();
    case Type::DECIMAL32:
    case Type::DECIMAL64:
    case Type::DECIMAL128:
    case Type::DECIMAL256: {
      const auto& dec = static_cast<const DecimalType&>(type);
      *tag = 7;
      *table = FbMakeTable({FbScalar<int32_t>(0, dec.precision()), FbScalar<int32_t>(1, dec.scale()),
                            FbScalar<int32_t>(2, dec.byte_width() * 8)});
      return Status::OK();
    }
    case Type::DATE32:
    case Type::DATE64:
      *tag = 8;
      *table = FbMakeTable({FbScalar<int16_t>(0, type.id() == Type::DATE32 ? 0 : 1)});
      return Status::OK();
    case Type::TIME32:
    case Type::TIME64:
      *tag = 9;
      *table = FbMakeTable({FbScalar<int16_t>(0, UnitCode(static_cast<const TimeType&>(type).unit())),
                            FbScalar<int32_t>(1, type.bit_width())});
      return Status::OK();
    case Type::TIMESTAMP: {
      const auto& ts = static_cast<const TimestampType&>(type);
      std::vector<FbField> fields{FbScalar<int16_t>(0, UnitCode(ts.unit()))};
      // A timestamp without a timezone omits the slot rather than writing an empty string.
      if (!ts.timezone().empty()) fields.push_back(FbRef(1, FbMakeString(ts.timezone())));
      *tag = 10;
      *table = FbMakeTable(std::move(fields));
      return Status::OK();
    }
    case Type::DURATION:
      *tag = 18;
      *table = FbMakeTable({FbScalar<int16_t>(0, UnitCode(static_cast<const DurationType&>(type).unit()))});
      return Status::OK();
    case Type::INTERVAL_MONTHS:
    case Type::INTERVAL_DAY_TIME:
    case Type::INTERVAL_MONTH_DAY_NANO:
      *tag = 11;
      *table = FbMakeTable({FbScalar<int16_t>(
          0, static_cast<int16_t>(type.id() == Type::INTERVAL_MONTHS ? 0 : type.id() == Type::INTERVAL_DAY_TIME ? 1 : 2))});
      return Status::OK();
    case Type::FIXED_SIZE_BINARY:
      *tag = 15;
      *table = FbMakeTable({FbScalar<int32_t>(0, static_cast<const FixedSizeBinaryType&>(type).byte_width())});
      return Status::OK();
    case Type::LIST:
      *tag = 12;
      *table = empty();
      return Status::OK();
    case Type::LARGE_LIST:
      *tag = 21;
      *table = empty();
      return Status::OK();
    case Type::LIST_VIEW:
      *tag = 25;
      *table = empty();
      return Status::OK();
    case Type::LARGE_LIST_VIEW:
      *tag = 26;
      *table = empty();
      return Status::OK();
    case Type::STRUCT:
      *tag = 13;
      *table = empty();
      return Status::OK();
    case Type::FIXED_SIZE_LIST:
      *tag = 16;
      *table = FbMakeTable({FbScalar<int32_t>(0, static_cast<const FixedSizeListType&>(type).list_size())});
      return Status::OK();
    case Type::MAP:
      *tag = 17;
      *table = FbMakeTable({FbScalar<uint8_t>(0, static_cast<const MapType&>(type).keys_sorted() ? 1 : 0)});
      return Status::OK();
    case Type::SPARSE_UNION:
    case Type::DENSE_UNION: {
      const auto& un = static_cast<const UnionType&>(type);
      std::string ids;
      // Type codes are held as int8_t but written as 32-bit integers, so each is widened before
      // its 4 bytes are appended: two codes give an 8-byte vector.
      for (int8_t code : un.type_codes()) {
        const int32_t wide = code;
        ids.append(reinterpret_cast<const char*>(&wide), 4);
      }
      *tag = 14;
      *table = FbMakeTable({FbScalar<int16_t>(0, un.mode() == UnionType::SPARSE ? 0 : 1),
                            FbRef(1, FbMakeScalarVector(std::move(ids), 4))});
      return Status::OK();
    }
    case Type::RUN_END_ENCODED:
      *tag = 22;
      *table = empty();
      return Status::OK();
    default:
      return Status::NotImplemented("Writing type ", type.ToString(), " to IPC");
  }
}

// Dictionary ids in pre-order of the schema's fields.
class DictionaryIds {
 public:
  // Ids start at 0 and follow the order of the calls, so FieldTable must ask for one before it
  // descends into children.
  int64_t Next() { return next_++; }

 private:
  int64_t next_ = 0;
};

// Builds the table of one field and, by recursion, of its children. A dictionary field is
// described by its value type, while the index type, id and ordered flag go into a separate
// encoding table. Taking the id before the children gives pre-order numbering: for a dictionary
// column, a struct holding a dictionary, and another dictionary column, the ids are 0, 1 and 2.
// CollectDictionaries must count the same way.
Result<FbObjectPtr> FieldTable(const Field& field, DictionaryIds* ids) {
  const DataType* value_type = field.type().get();
  FbObjectPtr encoding;
  if (value_type->id() == Type::DICTIONARY) {
    const auto& dict = static_cast<const DictionaryType&>(*value_type);
    encoding = FbMakeTable({FbScalar<int64_t>(0, ids->Next()), FbRef(1, IntTable(*dict.index_type())),
                            FbScalar<uint8_t>(2, dict.ordered() ? 1 : 0)});
    value_type = dict.value_type().get();
  }
  uint8_t tag = 0;
  FbObjectPtr type_table;
  COLUMNAR_RETURN_NOT_OK(TypeTable(*value_type, &tag, &type_table));
  std::vector<FbObjectPtr> children;
  for (const auto& child : value_type->fields()) {
    COLUMNAR_ASSIGN_OR_RAISE(auto table, FieldTable(*child, ids));
    children.push_back(std::move(table));
  }
  std::vector<FbField> fields{FbRef(0, FbMakeString(field.name())), FbScalar<uint8_t>(1, field.nullable() ? 1 : 0),
                              FbScalar<uint8_t>(2, tag), FbRef(3, type_table),
                              FbRef(5, FbMakeTableVector(std::move(children)))};
  // The encoding slot is what marks the field as dictionary-encoded; without it a reader would
  // expect plain values of the value type.
  if (encoding) fields.push_back(FbRef(4, encoding));
  if (auto md = MetadataVector(field.metadata().get())) fields.push_back(FbRef(6, md));
  return FbMakeTable(std::move(fields));
}

// ---------------------------------------------------------------------------------------------
// Bodies

class BodyWriter {
 public:
  BodyWriter(int16_t version, MemoryPool* pool) : version_(version), pool_(pool) {}

  // Appends one array and its descendants in pre-order: a node, then the array's buffers, then its
  // children. Nothing in the output names the array a buffer belongs to, so the number and order
  // of entries must follow from the type alone, and an absent buffer still gets an entry of size
  // 0.
  Status Write(const std::shared_ptr<ArrayData>& raw) {
    COLUMNAR_ASSIGN_OR_RAISE(auto data, Compact(raw, pool_));
    const Type::type id = data->type->id();
    const int64_t n = data->length;
    // Unions and run-end encoded arrays have no validity bitmap of their own, so their node
    // reports no nulls.
    const int64_t nulls = (id == Type::SPARSE_UNION || id == Type::DENSE_UNION || id == Type::RUN_END_ENCODED)
                              ? 0
                              : data->GetNullCount();
    AddNode(n, nulls);
    switch (id) {
      case Type::NA:
        return Status::OK();
      case Type::SPARSE_UNION:
      case Type::DENSE_UNION:
        // Under metadata versions below 4 a union also has a validity entry, which is written
        // empty to keep the later buffers in position.
        if (version_ < 4) AddBuffer(nullptr, 0);
        AddBuffer(data->buffers[1], n);
        if (id == Type::DENSE_UNION) AddBuffer(data->buffers[2], n * 4);
        return WriteChildren(*data);
      case Type::RUN_END_ENCODED:
        return WriteChildren(*data);
      default:
        break;
    }
    // The bitmap is dropped when there are no nulls, but its entry stays.
    AddBuffer(nulls > 0 ? data->buffers[0] : nullptr, nulls > 0 ? bit_util::BytesForBits(n) : 0);
    const Type::type storage_id =
        id == Type::DICTIONARY ? static_cast<const DictionaryType&>(*data->type).index_type()->id() : id;
    switch (storage_id) {
      case Type::BOOL:
        AddBuffer(data->buffers[1], bit_util::BytesForBits(n));
        return Status::OK();
      case Type::STRING:
      case Type::BINARY:
      case Type::LARGE_STRING:
      case Type::LARGE_BINARY: {
        const bool large = storage_id == Type::LARGE_STRING || storage_id == Type::LARGE_BINARY;
        COLUMNAR_RETURN_NOT_OK(AddOffsets(data->buffers[1], n, large ? 8 : 4));
        // The byte count is the last offset, not the distance between first and last. An unsliced
        // array may have offsets 5, 9, 12; they are written as they are, so all 12 leading bytes
        // must go with them.
        const int64_t bytes = LastOffset(*data, large);
        AddBuffer(data->buffers[2], bytes);
        return Status::OK();
      }
      case Type::STRING_VIEW:
      case Type::BINARY_VIEW:
        AddBuffer(data->buffers[1], n * 16);
        // View arrays have a varying number of data buffers, so the type alone cannot tell a
        // reader how many entries to take. The count leaves out the bitmap and the views.
        variadic_counts_.push_back(static_cast<int64_t>(data->buffers.size()) - 2);
        for (size_t i = 2; i < data->buffers.size(); ++i) AddBuffer(data->buffers[i], data->buffers[i]->size());
        return Status::OK();
      case Type::LIST:
      case Type::MAP:
      case Type::LARGE_LIST:
        COLUMNAR_RETURN_NOT_OK(AddOffsets(data->buffers[1], n, storage_id == Type::LARGE_LIST ? 8 : 4));
        return WriteChildren(*data);
      case Type::LIST_VIEW:
      case Type::LARGE_LIST_VIEW: {
        const int64_t width = storage_id == Type::LIST_VIEW ? 4 : 8;
        AddBuffer(data->buffers[1], n * width);
        AddBuffer(data->buffers[2], n * width);
        return WriteChildren(*data);
      }
      case Type::FIXED_SIZE_LIST:
      case Type::STRUCT:
        return WriteChildren(*data);
      default: {
        const int width =
            (id == Type::DICTIONARY ? static_cast<const DictionaryType&>(*data->type).index_type() : data->type)
                ->byte_width();
        AddBuffer(data->buffers[1], n * width);
        return Status::OK();
      }
    }
  }

  // Describes everything written so far, so it belongs after the last Write. Nodes and buffer
  // entries are pairs of 64-bit integers, hence the element size of 16. The counts slot is present
  // only if a view array was written.
  FbObjectPtr BatchTable(int64_t length) const {
    std::vector<FbField> fields{FbScalar<int64_t>(0, length), FbRef(1, FbMakeScalarVector(nodes_, 16)),
                                FbRef(2, FbMakeScalarVector(buffers_, 16))};
    if (!variadic_counts_.empty()) {
      std::string counts(reinterpret_cast<const char*>(variadic_counts_.data()), variadic_counts_.size() * 8);
      fields.push_back(FbRef(4, FbMakeScalarVector(std::move(counts), 8)));
    }
    return FbMakeTable(std::move(fields));
  }

  const std::string& body() const { return body_; }

 private:
  Status WriteChildren(const ArrayData& data) {
    for (const auto& child : data.child_data) COLUMNAR_RETURN_NOT_OK(Write(child));
    return Status::OK();
  }

  // Relies on compacted data: the explicit 0 reads the offsets from the start of the buffer.
  static int64_t LastOffset(const ArrayData& data, bool large) {
    if (data.length == 0 || !data.buffers[1]) return 0;
    return large ? data.GetValues<int64_t>(1, 0)[data.length] : data.GetValues<int32_t>(1, 0)[data.length];
  }

  Status AddOffsets(const std::shared_ptr<Buffer>& offsets, int64_t n, int64_t width) {
    if (offsets && offsets->size() >= (n + 1) * width) {
      AddBuffer(offsets, (n + 1) * width);
      return Status::OK();
    }
    // An empty array may come without offsets; the format wants one zero offset.
    COLUMNAR_ASSIGN_OR_RAISE(auto zeros, AllocateZeroedBuffer((n + 1) * width, pool_));
    AddBuffer(zeros, (n + 1) * width);
    return Status::OK();
  }

  void AddNode(int64_t length, int64_t null_count) {
    nodes_.append(reinterpret_cast<const char*>(&length), 8);
    nodes_.append(reinterpret_cast<const char*>(&null_count), 8);
  }

  // Appends the bytes, pads the body to a multiple of 8 and records position and size. The
  // recorded size leaves out the padding: 5 bytes in an empty body give the entry (0, 5), and the
  // next buffer starts at 8. A null buffer is recorded with size 0 whatever size was asked for.
  void AddBuffer(const std::shared_ptr<Buffer>& buffer, int64_t size) {
    const int64_t offset = static_cast<int64_t>(body_.size());
    if (!buffer) size = 0;
    if (size > 0) body_.append(reinterpret_cast<const char*>(buffer->data()), static_cast<size_t>(size));
    while (body_.size() % 8 != 0) body_.push_back('\0');
    buffers_.append(reinterpret_cast<const char*>(&offset), 8);
    buffers_.append(reinterpret_cast<const char*>(&size), 8);
  }

  int16_t version_;
  MemoryPool* pool_;
  std::string body_;
  std::string nodes_;
  std::string buffers_;
  std::vector<int64_t> variadic_counts_;
};

// ---------------------------------------------------------------------------------------------
// Framing

class StreamAssembler {
 public:
  explicit StreamAssembler(const IpcWriteOptions& options) : options_(options) {}

  // Frames one message as a prefix, padded metadata and the body. The padding comes before the
  // length is written, so the length includes it, and the body starts on an 8-byte boundary. With
  // 130 bytes of metadata, the 8-byte prefix leads to 6 bytes of padding and a length of 136; the
  // 4-byte legacy prefix leads to 2 and a length of 132. Bodies are already multiples of 8, so the
  // next message is aligned too.
  void AddMessage(uint8_t header_type, const FbObjectPtr& header, const std::string& body) {
    auto message = FbMakeTable({FbScalar<int16_t>(0, options_.metadata_version), FbScalar<uint8_t>(1, header_type),
                                FbRef(2, header), FbScalar<int64_t>(3, static_cast<int64_t>(body.size()))});
    std::string metadata = FbWriter::Finish(message);
    const size_t prefix = options_.write_legacy_format ? 4 : 8;
    while ((prefix + metadata.size()) % 8 != 0) metadata.push_back('\0');
    if (!options_.write_legacy_format) PutU32(0xFFFFFFFFu);
    PutU32(static_cast<uint32_t>(metadata.size()));
    out_ += metadata;
    out_ += body;
  }

  // A metadata length of 0 ends the stream, so no message may be added afterwards.
  void End() {
    if (!options_.write_legacy_format) PutU32(0xFFFFFFFFu);
    PutU32(0);
  }

  std::string& bytes() { return out_; }

 private:
  void PutU32(uint32_t value) { out_.append(reinterpret_cast<const char*>(&value), 4); }

  // Held by reference, so the options must outlive the assembler.
  const IpcWriteOptions& options_;
  std::string out_;
};

constexpr uint8_t kSchemaHeader = 1;
constexpr uint8_t kDictionaryHeader = 2;
constexpr uint8_t kRecordBatchHeader = 3;

// The dictionaries of one column tree, by id in schema pre-order.
void CollectDictionaries(const std::shared_ptr<DataType>& type, const std::shared_ptr<ArrayData>& data,
                         int64_t* next_id, std::unordered_map<int64_t, std::shared_ptr<ArrayData>>* out) {
  const DataType* value_type = type.get();
  if (type->id() == Type::DICTIONARY) {
    (*out)[(*next_id)++] = data ? data->dictionary : nullptr;
    value_type = static_cast<const DictionaryType&>(*type).value_type().get();
    // Dictionaries nested inside dictionary values are not written.
    for (const auto& child : value_type->fields()) CollectDictionaries(child->type(), nullptr, next_id, out);
    return;
  }
  // The walk follows the type, not the data. Where child data is absent it continues with null, so
  // ids are still used up and later dictionaries keep the numbers given in the schema.
  for (int i = 0; i < value_type->num_fields(); ++i) {
    const auto& child_data = data && static_cast<size_t>(i) < data->child_data.size() ? data->child_data[static_cast<size_t>(i)] : nullptr;
    CollectDictionaries(value_type->field(i)->type(), child_data, next_id, out);
  }
}

}  // namespace

Result<std::shared_ptr<Buffer>> SerializeRecordBatchStream(const std::shared_ptr<Schema>& schema,
                                                           const RecordBatchVector& batches,
                                                           const IpcWriteOptions& options) {
  if (!schema) return Status::Invalid("Schema is null");
  StreamAssembler stream(options);
  DictionaryIds ids;
  std::vector<FbObjectPtr> fields;
  for (const auto& f : schema->fields()) {
    COLUMNAR_ASSIGN_OR_RAISE(auto table, FieldTable(*f, &ids));
    fields.push_back(std::move(table));
  }
  std::vector<FbField> schema_fields{FbRef(1, FbMakeTableVector(std::move(fields)))};
  if (auto md = MetadataVector(schema->metadata().get())) schema_fields.push_back(FbRef(2, md));
  stream.AddMessage(kSchemaHeader, FbMakeTable(std::move(schema_fields)), std::string());

  std::unordered_map<int64_t, std::shared_ptr<ArrayData>> written;
  for (const auto& batch : batches) {
    // Ids and layouts come from the stream's schema, so a batch with another schema could not be
    // read back. An error here discards the messages assembled so far.
    if (!batch->schema()->Equals(*schema)) return Status::Invalid("Batch schema differs from the stream schema");
    std::unordered_map<int64_t, std::shared_ptr<ArrayData>> used;
    int64_t next_id = 0;
    for (int i = 0; i < batch->num_columns(); ++i) {
      CollectDictionaries(schema->field(i)->type(), batch->column_data(i), &next_id, &used);
    }
    for (int64_t id = 0; id < next_id; ++id) {
      const auto& dict = used[id];
      // Dictionaries are compared by pointer, not by content: batches sharing one dictionary
      // object write it once, while an equal copy is written again in full. Holding the pointer in
      // written keeps the object alive, so its address cannot be reused by a different dictionary.
      if (!dict || written[id] == dict) continue;
      // Each message gets its own BodyWriter, because buffer positions count from the start of
      // that message's body.
      BodyWriter body(options.metadata_version, options.memory_pool);
      COLUMNAR_RETURN_NOT_OK(body.Write(dict));
      auto header = FbMakeTable({FbScalar<int64_t>(0, id), FbRef(1, body.BatchTable(dict->length))});
      stream.AddMessage(kDictionaryHeader, header, body.body());
      written[id] = dict;
    }
    // The batch follows its dictionaries, so its indices can be resolved as soon as it is read.
    // All columns share one body, in schema order.
    BodyWriter body(options.metadata_version, options.memory_pool);
    for (int i = 0; i < batch->num_columns(); ++i) COLUMNAR_RETURN_NOT_OK(body.Write(batch->column_data(i)));
    stream.AddMessage(kRecordBatchHeader, body.BatchTable(batch->num_rows()), body.body());
  }
  stream.End();
  return Buffer::FromString(std::move(stream.bytes()));
}

}  // namespace columnar::ipc
