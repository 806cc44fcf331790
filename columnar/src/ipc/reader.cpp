/*
 * Turns a stream of IPC messages into a schema and then record batches. Opening a reader consumes
 * the first message, which must be a schema; parsing it yields the column types, a parallel tree
 * marking dictionary-encoded fields, and a map of dictionary ids. Each ReadNext then pulls
 * messages: dictionary batches fill the map, and a record batch is decoded against the schema and
 * returned. Decoding walks the types depth first and takes nodes and buffers from flat lists by
 * cursor, so the order of visits must match the order of writing. After a failed read the reader
 * counts as finished.
 */
#include "columnar/ipc/reader.h"

#include <unordered_map>
#include <vector>

#include "array/validate_internal.h"
#include "columnar/array/builder_base.h"
#include "ipc/flatbuf_internal.h"

namespace columnar::ipc {

using internal::FbBuffer;
using internal::FbError;
using internal::FbTable;
using internal::FbVector;

namespace {

// Errors of the stream's content are IPC errors; an I/O error of the source keeps its own category.
Status TagIpc(Status status) {
  // An OK status passes through, so callers can wrap a result without testing it first. Truncation
  // errors are IOErrors too, but the message reader has already given them the IPC category.
  if (status.ok() || status.code() == StatusCode::IOError) return status;
  return status.WithCategory(ErrorCategory::kIpc);
}

// Table slots of the metadata schema.
namespace slot {
// A flatbuffer union takes two slots, its tag and then its value, which is why kFieldTypeType and
// kFieldType are neighbours and why the message header sits right after its type slot.
constexpr int kMessageHeader = 2;
constexpr int kSchemaEndianness = 0;
constexpr int kSchemaFields = 1;
constexpr int kSchemaMetadata = 2;
constexpr int kFieldName = 0;
constexpr int kFieldNullable = 1;
constexpr int kFieldTypeType = 2;
constexpr int kFieldType = 3;
constexpr int kFieldDictionary = 4;
constexpr int kFieldChildren = 5;
constexpr int kFieldMetadata = 6;
constexpr int kKeyValueKey = 0;
constexpr int kKeyValueValue = 1;
constexpr int kDictEncodingId = 0;
constexpr int kDictEncodingIndexType = 1;
constexpr int kDictEncodingOrdered = 2;
constexpr int kBatchLength = 0;
constexpr int kBatchNodes = 1;
constexpr int kBatchBuffers = 2;
constexpr int kBatchCompression = 3;
constexpr int kBatchVariadicCounts = 4;
constexpr int kDictBatchId = 0;
constexpr int kDictBatchData = 1;
constexpr int kDictBatchIsDelta = 2;
}  // namespace slot

// Type union tags of the metadata schema.
enum FbType : uint8_t {
  // ParseType switches on the raw byte from the stream, so a value outside this list reaches its
  // default branch. That includes 0, which is what an absent tag reads as.
  kNull = 1,
  kInt = 2,
  kFloatingPoint = 3,
  kBinary = 4,
  kUtf8 = 5,
  kBool = 6,
  kDecimal = 7,
  kDate = 8,
  kTime = 9,
  kTimestamp = 10,
  kInterval = 11,
  kList = 12,
  kStruct = 13,
  kUnion = 14,
  kFixedSizeBinary = 15,
  kFixedSizeList = 16,
  kMap = 17,
  kDuration = 18,
  kLargeBinary = 19,
  kLargeUtf8 = 20,
  kLargeList = 21,
  kRunEndEncoded = 22,
  kBinaryView = 23,
  kUtf8View = 24,
  kListView = 25,
  kLargeListView = 26,
};

// Unions written with older metadata carry a validity buffer, and LoadNode compares against this
// value to know whether to skip it.
constexpr int16_t kMetadataV5 = 4;

// Where dictionary-encoded fields sit in a field tree.
struct IpcField {
  // -1 marks a field that is not dictionary-encoded; LoadNode tests for 0 or more.
  int64_t dictionary_id = -1;
  // Same number and order as the child fields of the type, since LoadNode walks both trees by the
  // same index.
  std::vector<IpcField> children;
};

// What is known about one dictionary id. Schema parsing fills in the type and the field tree;
// values stays null until the first dictionary batch for the id arrives, and LoadNode uses that
// null to refuse a record batch that comes too early.
struct DictionaryInfo {
  std::shared_ptr<DataType> value_type;
  // The field tree of the values themselves, needed because a dictionary's values may contain
  // dictionary-encoded children of their own.
  IpcField value_field;
  std::shared_ptr<ArrayData> values;
};

using DictionaryMap = std::unordered_map<int64_t, DictionaryInfo>;

// Gives a null pointer, not an empty object, when there are no pairs. Pairs keep their stream
// order, duplicate keys are not looked for, and an absent key or value becomes an empty string.
// The 4 is the element size: a vector of tables holds 4-byte offsets.
Result<std::shared_ptr<const KeyValueMetadata>> ParseMetadata(const FbTable& table, int slot_index) {
  COLUMNAR_ASSIGN_OR_RAISE(auto vec, table.Vector(slot_index, 4));
  if (vec.size() == 0) return std::shared_ptr<const KeyValueMetadata>();
  auto metadata = std::make_shared<KeyValueMetadata>();
  for (int64_t i = 0; i < vec.size(); ++i) {
    COLUMNAR_ASSIGN_OR_RAISE(auto kv, vec.TableAt(i));
    COLUMNAR_ASSIGN_OR_RAISE(auto key, kv.String(slot::kKeyValueKey));
    COLUMNAR_ASSIGN_OR_RAISE(auto value, kv.String(slot::kKeyValueValue));
    metadata->Append(std::string(key.value_or("")), std::string(value.value_or("")));
  }
  return std::shared_ptr<const KeyValueMetadata>(std::move(metadata));
}

// The cast relies on the TimeUnit enumerators having the same values 0 to 3 as the stream. Whether
// a unit suits a bit width is checked by the time case of ParseType, not here.
Result<TimeUnit::type> ParseUnit(int16_t unit) {
  if (unit < 0 || unit > 3) return Status::Invalid("Malformed IPC metadata: invalid time unit ", unit);
  return static_cast<TimeUnit::type>(unit);
}

// Builds the schema from the leaves up: ParseField parses the children of a field first, and
// ParseType then composes them into the parent type. Along the way it registers each dictionary id
// in the caller's map, which has to outlive the parser.
class SchemaParser {
 public:
  SchemaParser(const IpcReadOptions& options, DictionaryMap* dictionaries)
      : options_(options), dictionaries_(dictionaries) {}

  // Appends one IpcField for each top-level field, so with an empty vector to start from,
  // ipc_fields[i] describes schema field i. ReadBatch indexes both with the same number.
  Result<std::shared_ptr<Schema>> Parse(const FbTable& schema, std::vector<IpcField>* ipc_fields) {
    COLUMNAR_ASSIGN_OR_RAISE(int16_t endianness, schema.Scalar<int16_t>(slot::kSchemaEndianness, 0));
    // Buffers are later used without byte swapping, so another byte order has to be refused before
    // a batch is read. An absent value reads as 0 and passes.
    if (endianness != 0) return Status::NotImplemented("Big-endian IPC streams are not supported");
    COLUMNAR_ASSIGN_OR_RAISE(auto fields_vec, schema.Vector(slot::kSchemaFields, 4));
    FieldVector fields;
    for (int64_t i = 0; i < fields_vec.size(); ++i) {
      COLUMNAR_ASSIGN_OR_RAISE(auto field_table, fields_vec.TableAt(i));
      IpcField ipc;
      COLUMNAR_ASSIGN_OR_RAISE(auto f, ParseField(field_table, 1, &ipc));
      fields.push_back(std::move(f));
      ipc_fields->push_back(std::move(ipc));
    }
    COLUMNAR_ASSIGN_OR_RAISE(auto metadata, ParseMetadata(schema, slot::kSchemaMetadata));
    return std::make_shared<Schema>(std::move(fields), std::move(metadata));
  }

 private:
  Result<std::shared_ptr<Field>> ParseField(const FbTable& table, int depth, IpcField* ipc) {
    // The stream decides how deep this recursion goes, so the limit protects the stack, here and
    // later in LoadNode, which follows the same tree. Top-level fields have depth 1: with a limit
    // of 2 a list of int32 passes, while a list of lists of int32 fails at depth 3.
    if (depth > options_.max_recursion_depth) {
      return Status::Invalid("IPC schema nesting exceeds the maximum depth of ", options_.max_recursion_depth);
    }
    COLUMNAR_ASSIGN_OR_RAISE(auto name, table.String(slot::kFieldName));
    COLUMNAR_ASSIGN_OR_RAISE(bool nullable, table.Bool(slot::kFieldNullable, false));
    COLUMNAR_ASSIGN_OR_RAISE(uint8_t type_tag, table.Scalar<uint8_t>(slot::kFieldTypeType, 0));
    // An absent type table is not an error yet; it stays an empty optional, and ParseType decides
    // whether the type can do without it.
    COLUMNAR_ASSIGN_OR_RAISE(auto type_table, table.Table(slot::kFieldType));
    COLUMNAR_ASSIGN_OR_RAISE(auto children_vec, table.Vector(slot::kFieldChildren, 4));
    FieldVector children;
    for (int64_t i = 0; i < children_vec.size(); ++i) {
      COLUMNAR_ASSIGN_OR_RAISE(auto child_table, children_vec.TableAt(i));
      IpcField child_ipc;
      COLUMNAR_ASSIGN_OR_RAISE(auto child, ParseField(child_table, depth + 1, &child_ipc));
      children.push_back(std::move(child));
      ipc->children.push_back(std::move(child_ipc));
    }
    // The children have to be complete at this point because nested types embed them.
    COLUMNAR_ASSIGN_OR_RAISE(auto type, ParseType(type_tag, type_table, children));
    COLUMNAR_ASSIGN_OR_RAISE(auto metadata, ParseMetadata(table, slot::kFieldMetadata));
    COLUMNAR_ASSIGN_OR_RAISE(auto encoding, table.Table(slot::kFieldDictionary));
    if (encoding) {
      COLUMNAR_ASSIGN_OR_RAISE(int64_t id, encoding->Scalar<int64_t>(slot::kDictEncodingId, 0));
      COLUMNAR_ASSIGN_OR_RAISE(bool ordered, encoding->Bool(slot::kDictEncodingOrdered, false));
      COLUMNAR_ASSIGN_OR_RAISE(auto index_table, encoding->Table(slot::kDictEncodingIndexType));
      // A dictionary encoding without an index type means int32 indices.
      std::shared_ptr<DataType> index_type = int32();
      if (index_table) {
        COLUMNAR_ASSIGN_OR_RAISE(index_type, ParseInt(*index_table));
      }
      // The entry copies *ipc before dictionary_id is set below, so value_field describes plain
      // values. With the id already set, loading a dictionary's values would look up that same
      // dictionary instead of decoding them. If the id exists, emplace leaves the entry alone:
      // fields with the same id share one dictionary, provided their value types are equal.
      auto [it, inserted] = dictionaries_->emplace(id, DictionaryInfo{type, *ipc, nullptr});
      if (!inserted && !it->second.value_type->Equals(*type)) {
        return Status::Invalid("IPC schema uses dictionary id ", id, " for two different value types");
      }
      ipc->dictionary_id = id;
      // Until here type is the type of the decoded values, which is what the stream stores for an
      // encoded field. From here on it is the dictionary type that the schema shows.
      COLUMNAR_ASSIGN_OR_RAISE(type, DictionaryType::Make(index_type, type, ordered));
    }
    return std::make_shared<Field>(std::string(name.value_or("")), std::move(type), nullable, std::move(metadata));
  }

  // Used for integer fields and for dictionary indices. An absent sign flag means unsigned, and an
  // absent width reads as 0 and is refused by the default case.
  static Result<std::shared_ptr<DataType>> ParseInt(const FbTable& table) {
    COLUMNAR_ASSIGN_OR_RAISE(int32_t bit_width, table.Scalar<int32_t>(0, 0));
    COLUMNAR_ASSIGN_OR_RAISE(bool is_signed, table.Bool(1, false));
    switch (bit_width) {
      case 8:
        return is_signed ? int8() : uint8();
      case 16:
        return is_signed ? int16() : uint16();
      case 32:
        return is_signed ? int32() : uint32();
      case 64:
        return is_signed ? int64() : uint64();
      default:
        return Status::Invalid("Malformed IPC metadata: invalid integer bit width ", bit_width);
    }
  }

  // Has to pass before a case of ParseType reads children[0] or children[1], since the number of
  // children comes from the stream.
  static Status ExpectChildren(const FieldVector& children, size_t n, const char* what) {
    if (children.size() != n) {
      return Status::Invalid("Malformed IPC metadata: ", what, " field must have ", n, " children, has ", children.size());
    }
    return Status::OK();
  }

  // Maps a tag, its optional parameter table and the parsed children to a type. The numbers passed
  // to the table getters are a slot and the default for an absent slot: a decimal that leaves out
  // slot 2 gets a bit width of 128.
  Result<std::shared_ptr<DataType>> ParseType(uint8_t tag, const std::optional<FbTable>& table,
                                              const FieldVector& children) {
    // Types with parameters need their table; the others ignore it.
    auto need_table = [&]() -> Status {
      // Has to run before a case dereferences table, because the optional may be empty.
      if (!table) return FbError("type table missing");
      return Status::OK();
    };
    switch (tag) {
      case kNull:
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 0, "null"));
        return null();
      case kInt:
        COLUMNAR_RETURN_NOT_OK(need_table());
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 0, "integer"));
        return ParseInt(*table);
      case kFloatingPoint: {
        COLUMNAR_RETURN_NOT_OK(need_table());
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 0, "floating point"));
        COLUMNAR_ASSIGN_OR_RAISE(int16_t precision, table->Scalar<int16_t>(0, 0));
        switch (precision) {
          case 0:
            return float16();
          case 1:
            return float32();
          case 2:
            return float64();
          default:
            return Status::Invalid("Malformed IPC metadata: invalid floating point precision ", precision);
        }
      }
      case kBinary:
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 0, "binary"));
        return binary();
      case kUtf8:
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 0, "utf8"));
        return utf8();
      case kLargeBinary:
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 0, "large binary"));
        return large_binary();
      case kLargeUtf8:
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 0, "large utf8"));
        return large_utf8();
      case kBinaryView:
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 0, "binary view"));
        return binary_view();
      case kUtf8View:
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 0, "utf8 view"));
        return utf8_view();
      case kBool:
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 0, "bool"));
        return boolean();
      case kDecimal: {
        COLUMNAR_RETURN_NOT_OK(need_table());
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 0, "decimal"));
        COLUMNAR_ASSIGN_OR_RAISE(int32_t precision, table->Scalar<int32_t>(0, 0));
        COLUMNAR_ASSIGN_OR_RAISE(int32_t scale, table->Scalar<int32_t>(1, 0));
        COLUMNAR_ASSIGN_OR_RAISE(int32_t bit_width, table->Scalar<int32_t>(2, 128));
        // The width selects the decimal type; an unsupported one gives an empty id, which must be
        // refused before it is dereferenced.
        const auto id = DecimalType::TypeIdForBitWidth(bit_width);
        if (!id) return Status::Invalid("Malformed IPC metadata: invalid decimal bit width ", bit_width);
        return DecimalType::Make(*id, precision, scale);
      }
      case kDate: {
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 0, "date"));
        // The default appears twice for two different gaps: this one covers an absent table, the
        // one in the getter a table without the slot. Both give date64.
        int16_t unit = 1;
        if (table) {
          COLUMNAR_ASSIGN_OR_RAISE(unit, table->Scalar<int16_t>(0, 1));
        }
        if (unit == 0) return date32();
        if (unit == 1) return date64();
        return Status::Invalid("Malformed IPC metadata: invalid date unit ", unit);
      }
      case kTime: {
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 0, "time"));
        int16_t raw_unit = 1;
        int32_t bit_width = 32;
        if (table) {
          COLUMNAR_ASSIGN_OR_RAISE(raw_unit, table->Scalar<int16_t>(0, 1));
          COLUMNAR_ASSIGN_OR_RAISE(bit_width, table->Scalar<int32_t>(1, 32));
        }
        COLUMNAR_ASSIGN_OR_RAISE(auto unit, ParseUnit(raw_unit));
        // The unit must fit the storage width. A day has 86,400,000 milliseconds, which fits in 32
        // bits, but 86,400,000,000 microseconds, which does not. Unit 2 with width 32 therefore
        // falls through to the error.
        if (bit_width == 32 && (unit == TimeUnit::SECOND || unit == TimeUnit::MILLI)) return time32(unit);
        if (bit_width == 64 && (unit == TimeUnit::MICRO || unit == TimeUnit::NANO)) return time64(unit);
        return Status::Invalid("Malformed IPC metadata: invalid time unit ", raw_unit, " for bit width ", bit_width);
      }
      case kTimestamp: {
        COLUMNAR_RETURN_NOT_OK(need_table());
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 0, "timestamp"));
        // Defaults differ between the temporal types: an absent unit is 0, seconds, here, but 1,
        // milliseconds, for time and duration.
        COLUMNAR_ASSIGN_OR_RAISE(int16_t raw_unit, table->Scalar<int16_t>(0, 0));
        COLUMNAR_ASSIGN_OR_RAISE(auto unit, ParseUnit(raw_unit));
        COLUMNAR_ASSIGN_OR_RAISE(auto tz, table->String(1));
        return timestamp(unit, std::string(tz.value_or("")));
      }
      case kDuration: {
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 0, "duration"));
        int16_t raw_unit = 1;
        if (table) {
          COLUMNAR_ASSIGN_OR_RAISE(raw_unit, table->Scalar<int16_t>(0, 1));
        }
        COLUMNAR_ASSIGN_OR_RAISE(auto unit, ParseUnit(raw_unit));
        return duration(unit);
      }
      case kInterval: {
        COLUMNAR_RETURN_NOT_OK(need_table());
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 0, "interval"));
        COLUMNAR_ASSIGN_OR_RAISE(int16_t unit, table->Scalar<int16_t>(0, 0));
        switch (unit) {
          case 0:
            return month_interval();
          case 1:
            return day_time_interval();
          case 2:
            return month_day_nano_interval();
          default:
            return Status::Invalid("Malformed IPC metadata: invalid interval unit ", unit);
        }
      }
      case kFixedSizeBinary: {
        COLUMNAR_RETURN_NOT_OK(need_table());
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 0, "fixed size binary"));
        COLUMNAR_ASSIGN_OR_RAISE(int32_t width, table->Scalar<int32_t>(0, 0));
        return FixedSizeBinaryType::Make(width);
      }
      case kList:
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 1, "list"));
        return list(children[0]);
      case kLargeList:
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 1, "large list"));
        return large_list(children[0]);
      case kListView:
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 1, "list view"));
        return list_view(children[0]);
      case kLargeListView:
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 1, "large list view"));
        return large_list_view(children[0]);
      case kFixedSizeList: {
        COLUMNAR_RETURN_NOT_OK(need_table());
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 1, "fixed size list"));
        COLUMNAR_ASSIGN_OR_RAISE(int32_t size, table->Scalar<int32_t>(0, 0));
        if (size < 0) return Status::Invalid("Malformed IPC metadata: negative fixed size list size");
        return fixed_size_list(children[0], size);
      }
      case kStruct:
        // A struct takes the children as they are, with no check on their number; zero children
        // are accepted.
        return struct_(children);
      case kMap: {
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 1, "map"));
        bool keys_sorted = false;
        if (table) {
          COLUMNAR_ASSIGN_OR_RAISE(keys_sorted, table->Bool(0, false));
        }
        auto made = MapType::Make(children[0], keys_sorted);
        // The message is wrapped again so that a bad entries child is reported as malformed
        // metadata, like the other cases.
        if (!made.ok()) return Status::Invalid("Malformed IPC metadata: ", made.status().message());
        return made;
      }
      case kUnion: {
        COLUMNAR_RETURN_NOT_OK(need_table());
        COLUMNAR_ASSIGN_OR_RAISE(int16_t mode, table->Scalar<int16_t>(0, 0));
        if (mode != 0 && mode != 1) return Status::Invalid("Malformed IPC metadata: invalid union mode ", mode);
        COLUMNAR_ASSIGN_OR_RAISE(auto ids, table->Vector(1, 4));
        std::vector<int8_t> codes;
        // The id list is optional, and without it codes stays empty. When present it must hold one
        // id for each child in child order: ids 0 and 5 for two children tag the second child as
        // 5.
        if (ids.size() > 0) {
          if (ids.size() != static_cast<int64_t>(children.size())) {
            return Status::Invalid("Malformed IPC metadata: union type ids do not match its children");
          }
          for (int64_t i = 0; i < ids.size(); ++i) {
            const int32_t code = ids.Scalar<int32_t>(i);
            // The range is checked on the 32-bit value, before narrowing. An id of 256 would
            // otherwise become 0 and be taken for another child.
            if (code < 0 || code > UnionType::kMaxTypeCode) {
              return Status::Invalid("Malformed IPC metadata: union type id out of range: ", code);
            }
            codes.push_back(static_cast<int8_t>(code));
          }
        }
        return UnionType::Make(children, std::move(codes), mode == 0 ? UnionType::SPARSE : UnionType::DENSE);
      }
      case kRunEndEncoded: {
        COLUMNAR_RETURN_NOT_OK(ExpectChildren(children, 2, "run-end encoded"));
        // The run ends are the first child and the values the second. Its type is known here
        // because ParseField has already parsed the children.
        const auto run_end_id = children[0]->type()->id();
        if (run_end_id != Type::INT16 && run_end_id != Type::INT32 && run_end_id != Type::INT64) {
          return Status::Invalid("Malformed IPC metadata: run end type must be int16, int32 or int64");
        }
        // Just the two types are passed on, so the names, nullability and metadata of the child
        // fields in the stream are not kept.
        return run_end_encoded(children[0]->type(), children[1]->type());
      }
      default:
        return Status::Invalid("Malformed IPC metadata: unknown type tag ", int{tag});
    }
  }

  // Held by value: a parser or loader never depends on the lifetime of the caller's options.
  const IpcReadOptions options_;
  // Not owned. Parsing adds entries with null values, and StreamReaderImpl fills the values in
  // later.
  DictionaryMap* dictionaries_;
};

// ---------------------------------------------------------------------------------------------
// Record batch bodies

class BatchLoader {
 public:
  // Decodes one batch, whether it holds the columns of a record batch or the values of a
  // dictionary. Nodes, buffers and variadic counts are flat lists shared by the columns, with
  // cursors that just move forward. So Init must come first, columns must be loaded once each in
  // schema order, and a loader cannot be reused for another batch. The dictionary map is held by
  // reference and has to outlive the loader.
  BatchLoader(const FbTable& batch, std::shared_ptr<Buffer> body, int16_t version, const DictionaryMap& dictionaries,
              const IpcReadOptions& options)
      : batch_(batch), body_(std::move(body)), version_(version), dictionaries_(dictionaries), options_(options) {}

  Status Init() {
    COLUMNAR_ASSIGN_OR_RAISE(auto compression, batch_.Table(slot::kBatchCompression));
    // Refused up front, whatever the codec, because NextBuffer hands out the bytes of the body as
    // plain values.
    if (compression) {
      COLUMNAR_ASSIGN_OR_RAISE(int8_t codec, compression->Scalar<int8_t>(0, 0));
      return Status::NotImplemented("Compressed IPC record batch bodies are not supported (codec ",
                                    codec == 0 ? "LZ4_FRAME" : "ZSTD", ")");
    }
    COLUMNAR_ASSIGN_OR_RAISE(length_, batch_.Scalar<int64_t>(slot::kBatchLength, 0));
    if (length_ < 0) return Status::Invalid("Malformed IPC metadata: negative record batch length");
    if (length_ > options_.max_batch_rows) {
      return Status::Invalid("IPC record batch of ", length_, " rows exceeds the limit of ", options_.max_batch_rows);
    }
    // The last argument is the element size in bytes. A node is two int64 values, length and null
    // count; a buffer entry is two int64 values, offset and length; a variadic count is one int64.
    COLUMNAR_ASSIGN_OR_RAISE(nodes_, batch_.Vector(slot::kBatchNodes, 16));
    COLUMNAR_ASSIGN_OR_RAISE(buffers_, batch_.Vector(slot::kBatchBuffers, 16));
    COLUMNAR_ASSIGN_OR_RAISE(variadic_counts_, batch_.Vector(slot::kBatchVariadicCounts, 8));
    return Status::OK();
  }

  int64_t length() const { return length_; }

  // LoadNode checks counts and byte ranges, but not whether a buffer is long enough for the length
  // its node claims. That is left to ValidateArrayData, so it runs on each loaded column even when
  // validate_full is off, just at the lower level.
  Result<std::shared_ptr<ArrayData>> Load(const std::shared_ptr<DataType>& type, const IpcField& ipc) {
    COLUMNAR_ASSIGN_OR_RAISE(auto data, LoadNode(type, ipc));
    const auto level = options_.validate_full ? columnar::internal::ValidationLevel::kFull
                                              : columnar::internal::ValidationLevel::kMemorySafe;
    Status st = columnar::internal::ValidateArrayData(*data, level);
    if (!st.ok()) return Status::Invalid("Invalid IPC record batch data: ", st.message());
    return data;
  }

 private:
  struct Node {
    int64_t length;
    int64_t null_count;
  };

  // Takes the next node in depth-first order.
  Result<Node> NextNode() {
    if (node_index_ >= nodes_.size()) return Status::Invalid("Malformed IPC record batch: too few field nodes");
    const int64_t pos = node_index_++;
    Node node{nodes_.StructMember<int64_t>(pos, 0), nodes_.StructMember<int64_t>(pos, 8)};
    // Child nodes have their own length, which can exceed the row count of the batch: 3 rows of
    // lists may hold 10 items. The same limit is therefore applied to each node and not just to
    // the batch.
    if (node.length > options_.max_batch_rows) {
      return Status::Invalid("IPC field node of ", node.length, " values exceeds the limit of ", options_.max_batch_rows);
    }
    if (node.length < 0 || node.null_count < 0 || node.null_count > node.length) {
      return Status::Invalid("Malformed IPC record batch: field node length ", node.length, ", null count ",
                             node.null_count);
    }
    return node;
  }

  // Takes the next buffer entry and turns it into a view or a copy of that part of the body. The
  // result is not null on success, even for an empty entry, so callers can ask for its size.
  Result<std::shared_ptr<Buffer>> NextBuffer() {
    if (buffer_index_ >= buffers_.size()) return Status::Invalid("Malformed IPC record batch: too few buffers");
    const int64_t i = buffer_index_++;
    const int64_t offset = buffers_.StructMember<int64_t>(i, 0);
    const int64_t length = buffers_.StructMember<int64_t>(i, 8);
    const int64_t body_size = body_ ? body_->size() : 0;
    // Written as a subtraction because offset + length could overflow. With a body of 100 bytes,
    // offset 96 and length 8, the test is 8 > 4 and the buffer is refused.
    if (offset < 0 || length < 0 || offset > body_size || length > body_size - offset) {
      return Status::Invalid("Malformed IPC record batch: buffer ", i, " [", offset, ", +", length,
                             ") outside the message body of ", body_size, " bytes");
    }
    // Returning here also covers a message without a body: its size counts as 0, so a nonzero
    // length has failed above and body_ is not dereferenced below.
    if (length == 0) return std::make_shared<Buffer>(nullptr, 0);
    // Values are read in place; a buffer that is not 8-byte aligned is copied so typed access stays aligned.
    if ((reinterpret_cast<uintptr_t>(body_->data() + offset) & 7) != 0) {
      return Buffer::CopyFrom(body_->data() + offset, length, options_.memory_pool);
    }
    return SliceBuffer(body_, offset, length);
  }

  // Takes the buffer entry even when there are no nulls, because the stream lists it anyway;
  // without that, each later buffer of the batch would be off by one. A null result stands for no
  // nulls.
  Result<std::shared_ptr<Buffer>> Validity(const Node& node) {
    COLUMNAR_ASSIGN_OR_RAISE(auto buffer, NextBuffer());
    if (node.null_count == 0) return std::shared_ptr<Buffer>();
    if (buffer->size() == 0) return Status::Invalid("Malformed IPC record batch: nulls without a validity bitmap");
    return buffer;
  }

  // Reads one field: its node, then its own buffers, then its children. A list of int32 takes two
  // nodes, list and item, and four buffers: list validity, list offsets, item validity, item
  // values. Changing this order would hand buffers to the wrong field without an immediate error.
  Result<std::shared_ptr<ArrayData>> LoadNode(const std::shared_ptr<DataType>& type, const IpcField& ipc) {
    if (ipc.dictionary_id >= 0) {
      const auto& dict_type = static_cast<const DictionaryType&>(*type);
      auto it = dictionaries_.find(ipc.dictionary_id);
      // The map entry exists from schema parsing on, so null values are the sign that no
      // dictionary batch has arrived for this id.
      if (it == dictionaries_.end() || it->second.values == nullptr) {
        return Status::Invalid("IPC record batch refers to dictionary id ", ipc.dictionary_id,
                               " before its dictionary batch");
      }
      // A dictionary column is stored as its indices. The default id of -1 in plain makes the
      // inner call decode them as ordinary integers and not as a dictionary again.
      IpcField plain;
      COLUMNAR_ASSIGN_OR_RAISE(auto indices, LoadNode(dict_type.index_type(), plain));
      // The indices were loaded under their integer type and are now relabelled; the buffers stay
      // as they are. The dictionary pointer is the one current at this moment, so later dictionary
      // batches do not affect this column.
      indices->type = type;
      indices->dictionary = it->second.values;
      return indices;
    }
    COLUMNAR_ASSIGN_OR_RAISE(auto node, NextNode());
    auto data = std::make_shared<ArrayData>(type, node.length, node.null_count);
    const Type::type id = type->id();
    auto load_children = [&]() -> Status {
      // Guards the indexing of ipc.children below. Both trees come from the same fields, so they
      // should agree.
      if (ipc.children.size() != static_cast<size_t>(type->num_fields())) {
        return Status::Invalid("IPC field tree does not match its type");
      }
      for (int i = 0; i < type->num_fields(); ++i) {
        COLUMNAR_ASSIGN_OR_RAISE(auto child, LoadNode(type->field(i)->type(), ipc.children[static_cast<size_t>(i)]));
        data->child_data.push_back(std::move(child));
      }
      return Status::OK();
    };
    switch (id) {
      case Type::NA:
        // A null array has a node but no buffers in the stream, so no buffer entry is taken. Its
        // null count is set to the full length, whatever the node says.
        data->buffers = {nullptr};
        data->null_count.store(node.length, std::memory_order_relaxed);
        return data;
      case Type::SPARSE_UNION:
      case Type::DENSE_UNION: {
        // Metadata V4, stored as 3, lists a validity buffer for unions and V5 does not. The entry
        // is taken and dropped to keep the cursor in step.
        if (version_ < kMetadataV5) COLUMNAR_RETURN_NOT_OK(NextBuffer().status());
        COLUMNAR_ASSIGN_OR_RAISE(auto codes, NextBuffer());
        data->buffers = {nullptr, std::move(codes)};
        if (id == Type::DENSE_UNION) {
          // Dense unions alone have offsets, since their children are packed; in a sparse union
          // each child is as long as the union.
          COLUMNAR_ASSIGN_OR_RAISE(auto offsets, NextBuffer());
          data->buffers.push_back(std::move(offsets));
        }
        // A union has no validity of its own, so the count from the node is overwritten and nulls
        // are found in the children.
        data->null_count.store(0, std::memory_order_relaxed);
        COLUMNAR_RETURN_NOT_OK(load_children());
        return data;
      }
      case Type::RUN_END_ENCODED:
        // Run-end encoded arrays have no buffers of their own: the data lies in the run ends and
        // values children, and so do the nulls.
        data->buffers = {nullptr};
        data->null_count.store(0, std::memory_order_relaxed);
        COLUMNAR_RETURN_NOT_OK(load_children());
        return data;
      default:
        break;
    }
    // The types that reach this point start with a validity buffer, so it is read once here and
    // becomes buffers[0].
    COLUMNAR_ASSIGN_OR_RAISE(auto validity, Validity(node));
    data->buffers.push_back(std::move(validity));
    switch (id) {
      case Type::STRUCT:
      // No offsets follow for a fixed size list, because the position of an item follows from the
      // list size.
      case Type::FIXED_SIZE_LIST:
        COLUMNAR_RETURN_NOT_OK(load_children());
        return data;
      case Type::LIST:
      case Type::LARGE_LIST:
      case Type::MAP: {
        // The offsets are 64-bit for large lists and 32-bit for lists and maps. That makes no
        // difference here, as the buffer is passed on as raw bytes.
        COLUMNAR_ASSIGN_OR_RAISE(auto offsets, NextBuffer());
        data->buffers.push_back(std::move(offsets));
        COLUMNAR_RETURN_NOT_OK(load_children());
        return data;
      }
      case Type::LIST_VIEW:
      case Type::LARGE_LIST_VIEW: {
        // Two buffers, offsets and then sizes, both read before the children.
        for (int k = 0; k < 2; ++k) {
          COLUMNAR_ASSIGN_OR_RAISE(auto buffer, NextBuffer());
          data->buffers.push_back(std::move(buffer));
        }
        COLUMNAR_RETURN_NOT_OK(load_children());
        return data;
      }
      case Type::STRING:
      case Type::BINARY:
      case Type::LARGE_STRING:
      case Type::LARGE_BINARY: {
        // Offsets first, then the character or byte data.
        for (int k = 0; k < 2; ++k) {
          COLUMNAR_ASSIGN_OR_RAISE(auto buffer, NextBuffer());
          data->buffers.push_back(std::move(buffer));
        }
        return data;
      }
      case Type::STRING_VIEW:
      case Type::BINARY_VIEW: {
        COLUMNAR_ASSIGN_OR_RAISE(auto views, NextBuffer());
        data->buffers.push_back(std::move(views));
        // View columns have a varying number of data buffers, so the stream keeps one count for
        // each view column in a separate list. It is read with its own cursor, in the order in
        // which the view columns are visited.
        if (variadic_index_ >= variadic_counts_.size()) {
          return Status::Invalid("Malformed IPC record batch: missing variadic buffer count");
        }
        const int64_t count = variadic_counts_.Scalar<int64_t>(variadic_index_++);
        // The count may not exceed what is left: with 10 buffers and the cursor at 7, at most 3
        // are accepted. This stops a huge count before the loop starts.
        if (count < 0 || count > buffers_.size() - buffer_index_) {
          return Status::Invalid("Malformed IPC record batch: invalid variadic buffer count ", count);
        }
        for (int64_t k = 0; k < count; ++k) {
          COLUMNAR_ASSIGN_OR_RAISE(auto buffer, NextBuffer());
          data->buffers.push_back(std::move(buffer));
        }
        return data;
      }
      default: {
        // The remaining types, such as integers, floats, booleans, decimals and dictionary
        // indices, have a single buffer of values.
        COLUMNAR_ASSIGN_OR_RAISE(auto values, NextBuffer());
        data->buffers.push_back(std::move(values));
        return data;
      }
    }
  }

  FbTable batch_;
  std::shared_ptr<Buffer> body_;
  int16_t version_;
  const DictionaryMap& dictionaries_;
  const IpcReadOptions options_;
  int64_t length_ = 0;
  FbVector nodes_;
  FbVector buffers_;
  FbVector variadic_counts_;
  // Positions of the next unread entry in the three lists. They carry on from one column to the
  // next and are not reset.
  int64_t node_index_ = 0;
  int64_t buffer_index_ = 0;
  int64_t variadic_index_ = 0;
};

// Appends `extra` to `existing` for delta dictionaries.
Result<std::shared_ptr<ArrayData>> ConcatenateDictionary(const std::shared_ptr<ArrayData>& existing,
                                                         const std::shared_ptr<ArrayData>& extra,
                                                         MemoryPool* pool) {
  // Builds a new array and leaves both inputs as they are. Existing values come first, so old
  // indices keep their meaning: [a, b] plus [c] gives [a, b, c], and index 1 is still b. Each
  // delta copies the whole dictionary again, value by value.
  COLUMNAR_ASSIGN_OR_RAISE(auto builder, MakeBuilder(existing->type, pool));
  for (const auto& part : {existing, extra}) {
    auto array = MakeArray(part);
    for (int64_t i = 0; i < array->length(); ++i) {
      COLUMNAR_ASSIGN_OR_RAISE(auto scalar, array->GetScalar(i));
      COLUMNAR_RETURN_NOT_OK(builder->AppendScalar(*scalar));
    }
  }
  std::shared_ptr<ArrayData> out;
  COLUMNAR_RETURN_NOT_OK(builder->FinishInternal(&out));
  return out;
}

// Keeps the state of one stream: the schema, the dictionaries seen so far, the counters and the
// finished flag. Init has to succeed before ReadNext is called, which Open ensures by not
// returning a reader otherwise.
class StreamReaderImpl final : public RecordBatchStreamReader {
 public:
  StreamReaderImpl(std::unique_ptr<MessageReader> messages, const IpcReadOptions& options)
      : messages_(std::move(messages)), options_(options) {}

  Status Init() {
    COLUMNAR_ASSIGN_OR_RAISE(auto message, messages_->ReadNextMessage());
    // An empty stream is an error here, whereas in ReadNext a null message is the normal end.
    if (!message) return Status::Invalid("Tried reading schema message, was null or length 0");
    ++stats_.num_messages;
    if (message->type() != MessageType::SCHEMA) {
      return Status::Invalid("Expected a Schema message first in the IPC stream, got message type ",
                             static_cast<int>(message->type()));
    }
    FbBuffer buf(message->metadata()->data(), message->metadata()->size());
    COLUMNAR_ASSIGN_OR_RAISE(auto root, FbTable::Root(buf));
    COLUMNAR_ASSIGN_OR_RAISE(auto header, root.Table(slot::kMessageHeader));
    if (!header) return FbError("schema message without a header");
    // Registers the dictionary ids of the schema in dictionaries_. ReadDictionary accepts no
    // others, so nothing is inserted into the map after this.
    SchemaParser parser(options_, &dictionaries_);
    COLUMNAR_ASSIGN_OR_RAISE(schema_, parser.Parse(*header, &ipc_fields_));
    return Status::OK();
  }

  std::shared_ptr<Schema> schema() const override { return schema_; }
  ReadStats stats() const override { return stats_; }

  Status ReadNext(std::shared_ptr<RecordBatch>* batch) override {
    // Reset first, so that OK with a null batch means the end of the stream and a failed read does
    // not leave an older batch behind.
    batch->reset();
    while (!finished_) {
      Result<std::unique_ptr<Message>> next = messages_->ReadNextMessage();
      // Errors go through Fail and not through the usual macros, which would return without
      // setting finished_.
      if (!next.ok()) return Fail(next.status());
      std::unique_ptr<Message> message = next.MoveValueUnsafe();
      if (!message) {
        finished_ = true;
        break;
      }
      ++stats_.num_messages;
      FbBuffer buf(message->metadata()->data(), message->metadata()->size());
      auto root = FbTable::Root(buf);
      if (!root.ok()) return Fail(root.status());
      auto header = root->Table(slot::kMessageHeader);
      if (!header.ok()) return Fail(header.status());
      if (!*header) return Fail(FbError("message without a header"));
      switch (message->type()) {
        case MessageType::DICTIONARY_BATCH: {
          Status st = ReadDictionary(**header, *message);
          if (!st.ok()) return Fail(st);
          // Goes on with the loop, not the switch: a dictionary batch yields nothing for the
          // caller, so reading continues until a record batch or the end.
          continue;
        }
        case MessageType::RECORD_BATCH: {
          Status st = ReadBatch(**header, *message, batch);
          if (!st.ok()) return Fail(st);
          return Status::OK();
        }
        case MessageType::SCHEMA:
          return Fail(Status::Invalid("Unexpected second Schema message in the IPC stream"));
        default:
          return Fail(Status::NotImplemented("IPC tensor messages are not supported"));
      }
    }
    return Status::OK();
  }

  Status Close() override {
    // Makes later ReadNext calls return a null batch. The message source is neither read to its
    // end nor closed here.
    finished_ = true;
    return Status::OK();
  }

 private:
  // After a failure the stream position is unknown; later reads end the stream.
  Status Fail(Status status) {
    finished_ = true;
    return TagIpc(std::move(status));
  }

  Status ReadBatch(const FbTable& header, const Message& message, std::shared_ptr<RecordBatch>* out) {
    // One loader serves the whole batch because its cursors must carry on from column to column.
    BatchLoader loader(header, message.body(), message.version(), dictionaries_, options_);
    COLUMNAR_RETURN_NOT_OK(loader.Init());
    ArrayVector columns;
    columns.reserve(static_cast<size_t>(schema_->num_fields()));
    for (int i = 0; i < schema_->num_fields(); ++i) {
      COLUMNAR_ASSIGN_OR_RAISE(auto data, loader.Load(schema_->field(i)->type(), ipc_fields_[static_cast<size_t>(i)]));
      // Each column's length comes from its own node, separate from the length of the batch, and
      // the two must agree because the batch is then built with MakeUnchecked.
      if (data->length != loader.length()) {
        return Status::Invalid("IPC record batch column ", i, " has ", data->length, " rows, the batch has ",
                               loader.length());
      }
      columns.push_back(MakeArray(data));
    }
    *out = RecordBatch::MakeUnchecked(schema_, loader.length(), std::move(columns));
    ++stats_.num_record_batches;
    return Status::OK();
  }

  // Decodes one dictionary batch and stores its values under the id, as a first version, a
  // replacement or an extension.
  Status ReadDictionary(const FbTable& header, const Message& message) {
    COLUMNAR_ASSIGN_OR_RAISE(int64_t id, header.Scalar<int64_t>(slot::kDictBatchId, 0));
    COLUMNAR_ASSIGN_OR_RAISE(bool is_delta, header.Bool(slot::kDictBatchIsDelta, false));
    COLUMNAR_ASSIGN_OR_RAISE(auto data_table, header.Table(slot::kDictBatchData));
    if (!data_table) return FbError("dictionary batch without data");
    auto it = dictionaries_.find(id);
    if (it == dictionaries_.end()) return Status::Invalid("IPC dictionary batch for unknown dictionary id ", id);
    BatchLoader loader(*data_table, message.body(), message.version(), dictionaries_, options_);
    COLUMNAR_RETURN_NOT_OK(loader.Init());
    // The values go through the same loader as columns. If they contain dictionary-encoded
    // children, the batches for those ids must have come earlier.
    COLUMNAR_ASSIGN_OR_RAISE(auto values, loader.Load(it->second.value_type, it->second.value_field));
    if (values->length != loader.length()) return Status::Invalid("IPC dictionary batch length mismatch");
    ++stats_.num_dictionary_batches;
    if (is_delta) {
      ++stats_.num_dictionary_deltas;
      // A delta that arrives before any values has nothing to extend and is stored as the first
      // version. It still counts as a delta in the statistics.
      if (it->second.values) {
        COLUMNAR_ASSIGN_OR_RAISE(values, ConcatenateDictionary(it->second.values, values, options_.memory_pool));
      }
    } else if (it->second.values) {
      ++stats_.num_replaced_dictionaries;
    }
    // Swaps the pointer and does not change the old array, so record batches returned earlier keep
    // the dictionary they were decoded with.
    it->second.values = std::move(values);
    return Status::OK();
  }

  std::unique_ptr<MessageReader> messages_;
  IpcReadOptions options_;
  std::shared_ptr<Schema> schema_;
  // Parallel to the fields of schema_: entry i describes column i.
  std::vector<IpcField> ipc_fields_;
  DictionaryMap dictionaries_;
  ReadStats stats_;
  // Set at the end of the stream, by Close and by Fail; once set, ReadNext stops asking for
  // messages.
  bool finished_ = false;
};

}  // namespace

Result<std::shared_ptr<RecordBatchStreamReader>> RecordBatchStreamReader::Open(
    std::unique_ptr<MessageReader> message_reader, const IpcReadOptions& options) {
  auto reader = std::make_shared<StreamReaderImpl>(std::move(message_reader), options);
  // Init does not go through Fail, so its errors get their IPC category here. A reader whose
  // schema failed is dropped and not returned.
  COLUMNAR_RETURN_NOT_OK(TagIpc(reader->Init()));
  return std::shared_ptr<RecordBatchStreamReader>(std::move(reader));
}

Result<std::shared_ptr<RecordBatchStreamReader>> RecordBatchStreamReader::Open(std::shared_ptr<io::InputStream> stream,
                                                                               const IpcReadOptions& options) {
  if (!stream) return Status::Invalid("IPC input stream is null");
  // The options are used twice: the message reader applies the size limits for metadata and
  // bodies, the batch reader those for rows and nesting depth.
  return Open(MessageReader::Open(std::move(stream), options), options);
}

Result<std::shared_ptr<RecordBatchStreamReader>> RecordBatchStreamReader::Open(std::shared_ptr<Buffer> buffer,
                                                                               const IpcReadOptions& options) {
  if (!buffer) return Status::Invalid("IPC buffer is null");
  return Open(std::make_shared<io::BufferReader>(std::move(buffer)), options);
}

Result<RecordBatchVector> ReadRecordBatches(std::shared_ptr<Buffer> buffer, const IpcReadOptions& options) {
  // A null buffer is refused by Open, so it needs no check of its own here.
  COLUMNAR_ASSIGN_OR_RAISE(auto reader, RecordBatchStreamReader::Open(std::move(buffer), options));
  return reader->ToRecordBatches();
}

}  // namespace columnar::ipc
