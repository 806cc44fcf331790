/*
 * Exports types, arrays, record batches and readers through the Arrow C data and stream
 * interfaces. ExportSchemaNode and ExportArrayNode walk a type or array recursively, and each node
 * owns a heap-allocated private struct holding what the C struct points to, until the consumer
 * calls its release callback. Array buffers are shared, not copied. A record batch travels as a
 * struct array, and a reader as a set of callbacks that export one batch per call. The public
 * functions at the end tag failures with the C data interface category.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "columnar/array/array_nested.h"
#include "columnar/c/bridge.h"

namespace columnar {

namespace {

Status TagBridge(Status status) {
  return status.ok() ? status : status.WithCategory(ErrorCategory::kCDataInterface);
}
template <typename T>
Result<T> TagBridge(Result<T> result) {
  if (result.ok()) return result;
  return TagBridge(result.status());
}

// A zero-size area for buffers that exist but hold no bytes, so consumers never see a null
// pointer where the format requires one.
alignas(64) const uint8_t kEmptyBuffer[64] = {0};

// ---------------------------------------------------------------------------------------------
// Schema export

struct ExportedSchemaPrivate {
  // The exported format, name and metadata pointers refer to these strings, so they must not
  // change after export.
  std::string format;
  std::string name;
  std::string metadata;
  // Child structs are stored by value and child_pointers holds their addresses, so this vector
  // must not be resized once those are collected.
  std::vector<ArrowSchema> children;
  std::vector<ArrowSchema*> child_pointers;
  ArrowSchema dictionary;
  // Set only after the dictionary has been exported, so cleanup knows whether there is one to
  // release.
  bool has_dictionary = false;
};

// Releases children and dictionary before deleting the struct that stores them. Setting release to
// null marks the schema as released, which makes a second call return at once.
void ReleaseExportedSchema(ArrowSchema* schema) {
  if (schema == nullptr || schema->release == nullptr) return;
  auto* priv = static_cast<ExportedSchemaPrivate*>(schema->private_data);
  for (auto& child : priv->children) ArrowSchemaRelease(&child);
  if (priv->has_dictionary) ArrowSchemaRelease(&priv->dictionary);
  delete priv;
  schema->release = nullptr;
}

// Packs the pairs as an int32 count, then for each pair the key length, key bytes, value length
// and value bytes. A single pair "a" and "bc" takes 4 + 4 + 1 + 4 + 2 = 15 bytes. Null or empty
// metadata gives an empty string, which ExportSchemaNode turns into a null pointer.
std::string EncodeMetadata(const KeyValueMetadata* metadata) {
  if (metadata == nullptr || metadata->size() == 0) return std::string();
  std::string out;
  // Copies the integer as it lies in memory, which gives the native byte order the interface
  // expects.
  auto put_int = [&out](int32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); };
  put_int(static_cast<int32_t>(metadata->size()));
  for (int64_t i = 0; i < metadata->size(); ++i) {
    put_int(static_cast<int32_t>(metadata->key(i).size()));
    out += metadata->key(i);
    put_int(static_cast<int32_t>(metadata->value(i).size()));
    out += metadata->value(i);
  }
  return out;
}

const char* UnitChar(TimeUnit::type unit) {
  switch (unit) {
    case TimeUnit::SECOND:
      return "s";
    case TimeUnit::MILLI:
      return "m";
    case TimeUnit::MICRO:
      return "u";
    case TimeUnit::NANO:
      return "n";
  }
  return "?";
}

// Gives the format string of this node only; child types get their own strings when
// ExportSchemaNode recurses. A type with no case here fails with NotImplemented, which aborts the
// whole export.
Result<std::string> FormatOf(const DataType& type) {
  switch (type.id()) {
    case Type::NA:
      return std::string("n");
    case Type::BOOL:
      return std::string("b");
    case Type::INT8:
      return std::string("c");
    case Type::UINT8:
      return std::string("C");
    case Type::INT16:
      return std::string("s");
    case Type::UINT16:
      return std::string("S");
    case Type::INT32:
      return std::string("i");
    case Type::UINT32:
      return std::string("I");
    case Type::INT64:
      return std::string("l");
    case Type::UINT64:
      return std::string("L");
    case Type::HALF_FLOAT:
      return std::string("e");
    case Type::FLOAT:
      return std::string("f");
    case Type::DOUBLE:
      return std::string("g");
    case Type::BINARY:
      return std::string("z");
    case Type::LARGE_BINARY:
      return std::string("Z");
    case Type::STRING:
      return std::string("u");
    case Type::LARGE_STRING:
      return std::string("U");
    case Type::BINARY_VIEW:
      return std::string("vz");
    case Type::STRING_VIEW:
      return std::string("vu");
    case Type::FIXED_SIZE_BINARY:
      return "w:" + std::to_string(static_cast<const FixedSizeBinaryType&>(type).byte_width());
    case Type::DECIMAL32:
    case Type::DECIMAL64:
    case Type::DECIMAL128:
    case Type::DECIMAL256: {
      const auto& dec = static_cast<const DecimalType&>(type);
      // Precision 10 and scale 2 give "d:10,2" for DECIMAL128, whose width is the default and is
      // not written, and "d:10,2,256" for DECIMAL256.
      std::string out = "d:" + std::to_string(dec.precision()) + "," + std::to_string(dec.scale());
      if (type.id() == Type::DECIMAL32) out += ",32";
      if (type.id() == Type::DECIMAL64) out += ",64";
      if (type.id() == Type::DECIMAL256) out += ",256";
      return out;
    }
    case Type::DATE32:
      return std::string("tdD");
    case Type::DATE64:
      return std::string("tdm");
    case Type::TIME32:
      return std::string("tt") + UnitChar(static_cast<const Time32Type&>(type).unit());
    case Type::TIME64:
      return std::string("tt") + UnitChar(static_cast<const Time64Type&>(type).unit());
    case Type::TIMESTAMP: {
      const auto& ts = static_cast<const TimestampType&>(type);
      // The colon is written even without a timezone: microseconds give "tsu:", or "tsu:UTC" with
      // a zone.
      return std::string("ts") + UnitChar(ts.unit()) + ":" + ts.timezone();
    }
    case Type::DURATION:
      return std::string("tD") + UnitChar(static_cast<const DurationType&>(type).unit());
    case Type::INTERVAL_MONTHS:
      return std::string("tiM");
    case Type::INTERVAL_DAY_TIME:
      return std::string("tiD");
    case Type::INTERVAL_MONTH_DAY_NANO:
      return std::string("tin");
    case Type::LIST:
      return std::string("+l");
    case Type::LARGE_LIST:
      return std::string("+L");
    case Type::LIST_VIEW:
      return std::string("+vl");
    case Type::LARGE_LIST_VIEW:
      return std::string("+vL");
    case Type::FIXED_SIZE_LIST:
      return "+w:" + std::to_string(static_cast<const FixedSizeListType&>(type).list_size());
    case Type::STRUCT:
      return std::string("+s");
    case Type::MAP:
      return std::string("+m");
    case Type::RUN_END_ENCODED:
      return std::string("+r");
    case Type::SPARSE_UNION:
    case Type::DENSE_UNION: {
      const auto& un = static_cast<const UnionType&>(type);
      std::string out = type.id() == Type::SPARSE_UNION ? "+us:" : "+ud:";
      // The codes follow the order of type_codes(), so a sparse union with codes 0 and 5 gives
      // "+us:0,5".
      for (size_t i = 0; i < un.type_codes().size(); ++i) {
        if (i > 0) out += ",";
        out += std::to_string(static_cast<int>(un.type_codes()[i]));
      }
      return out;
    }
    case Type::DICTIONARY:
      // A dictionary node is described by its index type; the value type is exported separately
      // into the dictionary member.
      return FormatOf(*static_cast<const DictionaryType&>(type).index_type());
    default:
      return Status::NotImplemented("Exporting type ", type.ToString(), " to the C data interface");
  }
}

// Everything that can fail happens before the struct is written; `out` is only filled at the end.
Status ExportSchemaNode(const DataType& type, const std::string& name, bool nullable, const KeyValueMetadata* metadata,
                        ArrowSchema* out) {
  auto priv = std::make_unique<ExportedSchemaPrivate>();
  COLUMNAR_ASSIGN_OR_RAISE(priv->format, FormatOf(type));
  priv->name = name;
  priv->metadata = EncodeMetadata(metadata);
  int64_t flags = nullable ? ARROW_FLAG_NULLABLE : 0;
  const DataType* children_of = &type;
  if (type.id() == Type::DICTIONARY) {
    const auto& dict = static_cast<const DictionaryType&>(type);
    if (dict.ordered()) flags |= ARROW_FLAG_DICTIONARY_ORDERED;
    std::memset(&priv->dictionary, 0, sizeof(ArrowSchema));
    // This can return without cleanup: no child has been exported yet, and a failed call leaves
    // priv->dictionary unwritten.
    COLUMNAR_RETURN_NOT_OK(ExportSchemaNode(*dict.value_type(), "", true, nullptr, &priv->dictionary));
    priv->has_dictionary = true;
    // The format is that of the index type, so the children must be too. Children of a nested
    // value type hang below priv->dictionary instead.
    children_of = dict.index_type().get();
  }
  if (type.id() == Type::MAP && static_cast<const MapType&>(type).keys_sorted()) flags |= ARROW_FLAG_MAP_KEYS_SORTED;
  const int n = children_of->num_fields();
  priv->children.resize(static_cast<size_t>(n));
  // A zeroed struct has a null release, the mark of one that holds nothing. The cleanup below
  // relies on this for children not reached yet.
  for (auto& child : priv->children) std::memset(&child, 0, sizeof(ArrowSchema));
  for (int i = 0; i < n; ++i) {
    const auto& f = children_of->field(i);
    Status st = ExportSchemaNode(*f->type(), f->name(), f->nullable(), f->metadata().get(),
                                 &priv->children[static_cast<size_t>(i)]);
    if (!st.ok()) {
      // Destroying priv would free the child structs but not call their release callbacks, so it
      // is done by hand. If the second of three fields fails, child 0 holds an export and children
      // 1 and 2 are still zeroed.
      for (auto& child : priv->children) ArrowSchemaRelease(&child);
      if (priv->has_dictionary) ArrowSchemaRelease(&priv->dictionary);
      return st;
    }
  }
  for (auto& child : priv->children) priv->child_pointers.push_back(&child);

  // These pointers stay valid after the function returns because priv is on the heap and is not
  // moved, only handed over.
  out->format = priv->format.c_str();
  out->name = priv->name.c_str();
  out->metadata = priv->metadata.empty() ? nullptr : priv->metadata.data();
  out->flags = flags;
  out->n_children = n;
  out->children = n > 0 ? priv->child_pointers.data() : nullptr;
  out->dictionary = priv->has_dictionary ? &priv->dictionary : nullptr;
  out->release = ReleaseExportedSchema;
  // From here the consumer owns the private struct, and ReleaseExportedSchema is what deletes it.
  out->private_data = priv.release();
  return Status::OK();
}

// ---------------------------------------------------------------------------------------------
// Array export

struct ExportedArrayPrivate {
  // Keeps the buffers alive, as the consumer reads their memory directly. Each node holds its own
  // reference, so a child moved out by the consumer does not depend on the parent.
  std::shared_ptr<ArrayData> data;
  std::vector<const void*> buffers;
  std::vector<ArrowArray> children;
  std::vector<ArrowArray*> child_pointers;
  ArrowArray dictionary;
  bool has_dictionary = false;
  // Set only for view types. It owns the extra buffer of sizes that ExportArrayNode appends, which
  // is not part of data.
  std::shared_ptr<Buffer> variadic_sizes;
};

// Works as ReleaseExportedSchema does. Deleting the private struct also drops the reference to the
// ArrayData, so the buffers may be freed here, on whatever thread the consumer calls from.
void ReleaseExportedArray(ArrowArray* array) {
  if (array == nullptr || array->release == nullptr) return;
  auto* priv = static_cast<ExportedArrayPrivate*>(array->private_data);
  for (auto& child : priv->children) ArrowArrayRelease(&child);
  if (priv->has_dictionary) ArrowArrayRelease(&priv->dictionary);
  delete priv;
  array->release = nullptr;
}

// For buffers other than validity, where a missing one is replaced by the zero-size area. A
// missing validity bitmap must instead stay null, which tells the consumer that there are no
// nulls, so callers handle it themselves.
const void* BufferPointer(const std::shared_ptr<Buffer>& buffer) {
  return buffer ? static_cast<const void*>(buffer->data()) : static_cast<const void*>(kEmptyBuffer);
}

// Fills the private struct first and writes out only once nothing can fail, so after an error the
// caller has nothing to release. The buffer list depends on the layout of the type, while
// dictionary and children are handled alike for all types.
Status ExportArrayNode(const std::shared_ptr<ArrayData>& data, ArrowArray* out) {
  auto priv = std::make_unique<ExportedArrayPrivate>();
  priv->data = data;
  const Type::type id = data->type->id();
  const auto& buffers = data->buffers;
  switch (id) {
    case Type::NA:
    // These layouts have no buffers of their own; a run-end encoded array keeps its content in its
    // children.
    case Type::RUN_END_ENCODED:
      break;
    case Type::SPARSE_UNION:
    case Type::DENSE_UNION:
      // Unions carry no validity bitmap in the C interface.
      for (size_t i = 1; i < buffers.size(); ++i) priv->buffers.push_back(BufferPointer(buffers[i]));
      break;
    case Type::BINARY_VIEW:
    case Type::STRING_VIEW: {
      priv->buffers.push_back(buffers.empty() || !buffers[0] ? nullptr : buffers[0]->data());
      for (size_t i = 1; i < buffers.size(); ++i) priv->buffers.push_back(BufferPointer(buffers[i]));
      // The first two buffers are validity and views, and the rest hold data. With 5 buffers there
      // are 3 data buffers, and 6 pointers are exported because the sizes come last.
      const int64_t num_data = static_cast<int64_t>(buffers.size()) - 2;
      COLUMNAR_ASSIGN_OR_RAISE(auto sizes, AllocateBuffer(num_data * 8));
      for (int64_t i = 0; i < num_data; ++i) {
        const auto& b = buffers[static_cast<size_t>(i) + 2];
        // A missing data buffer is exported as the empty area, so its size must be 0.
        sizes->mutable_data_as<int64_t>()[i] = b ? b->size() : 0;
      }
      // Hand the sizes to priv before taking the pointer, as the local variable ends with this
      // case.
      priv->variadic_sizes = std::move(sizes);
      priv->buffers.push_back(priv->variadic_sizes->data());
      break;
    }
    default:
      priv->buffers.push_back(buffers.empty() || !buffers[0] ? nullptr : buffers[0]->data());
      for (size_t i = 1; i < buffers.size(); ++i) priv->buffers.push_back(BufferPointer(buffers[i]));
      break;
  }
  if (data->dictionary) {
    std::memset(&priv->dictionary, 0, sizeof(ArrowArray));
    // As with schemas, a failure here leaves nothing to release, and has_dictionary is set only
    // after success.
    COLUMNAR_RETURN_NOT_OK(ExportArrayNode(data->dictionary, &priv->dictionary));
    priv->has_dictionary = true;
  }
  priv->children.resize(data->child_data.size());
  for (auto& child : priv->children) std::memset(&child, 0, sizeof(ArrowArray));
  for (size_t i = 0; i < data->child_data.size(); ++i) {
    Status st = ExportArrayNode(data->child_data[i], &priv->children[i]);
    if (!st.ok()) {
      // Releases the children exported so far; the failed one and those after it are still zeroed.
      for (auto& child : priv->children) ArrowArrayRelease(&child);
      if (priv->has_dictionary) ArrowArrayRelease(&priv->dictionary);
      return st;
    }
  }
  // Addresses are taken only now that the vector has its final size.
  for (auto& child : priv->children) priv->child_pointers.push_back(&child);

  out->length = data->length;
  // Unions and run-end encoded arrays export no validity bitmap, so their own null count is 0 even
  // if their children contain nulls.
  out->null_count = (id == Type::SPARSE_UNION || id == Type::DENSE_UNION || id == Type::RUN_END_ENCODED)
                        ? 0
                        : data->GetNullCount();
  // The buffer pointers are not advanced for a sliced array; the consumer applies the offset
  // itself.
  out->offset = data->offset;
  out->n_buffers = static_cast<int64_t>(priv->buffers.size());
  out->n_children = static_cast<int64_t>(priv->children.size());
  out->buffers = priv->buffers.empty() ? nullptr : priv->buffers.data();
  out->children = priv->children.empty() ? nullptr : priv->child_pointers.data();
  out->dictionary = priv->has_dictionary ? &priv->dictionary : nullptr;
  out->release = ReleaseExportedArray;
  out->private_data = priv.release();
  return Status::OK();
}

// ---------------------------------------------------------------------------------------------
// Stream export

struct ExportedStreamPrivate {
  std::shared_ptr<RecordBatchReader> reader;
  // Backs the pointer returned by StreamGetLastError, which therefore stays valid only until the
  // next failure or the release of the stream.
  std::string last_error;
};

// The stream callbacks can return only an errno value, so codes without a match here become
// EINVAL. The full text remains available through StreamGetLastError.
int StatusToErrno(const Status& status) {
  switch (status.code()) {
    case StatusCode::OK:
      return 0;
    case StatusCode::OutOfMemory:
      return ENOMEM;
    case StatusCode::NotImplemented:
      return ENOSYS;
    case StatusCode::Cancelled:
      return ECANCELED;
    case StatusCode::IOError:
      return EIO;
    default:
      return EINVAL;
  }
}

// Stores the message before returning the code, so the consumer can ask for it right after the
// failed call.
int StreamError(ArrowArrayStream* stream, const Status& status) {
  auto* priv = static_cast<ExportedStreamPrivate*>(stream->private_data);
  priv->last_error = status.ToString();
  return StatusToErrno(status);
}

Status ExportSchemaImpl(const Schema& schema, ArrowSchema* out);
// Declared early because the stream callbacks come before the definition. The default argument is
// added only there, so StreamGetNext has to pass a null out_schema itself.
Status ExportRecordBatchImpl(const RecordBatch& batch, ArrowArray* out, ArrowSchema* out_schema);

int StreamGetSchema(ArrowArrayStream* stream, ArrowSchema* out) {
  // Null arguments and a released stream are refused before private_data is touched, so no message
  // is recorded for them.
  if (stream == nullptr || stream->release == nullptr || out == nullptr) return EINVAL;
  auto* priv = static_cast<ExportedStreamPrivate*>(stream->private_data);
  Status st = ExportSchemaImpl(*priv->reader->schema(), out);
  return st.ok() ? 0 : StreamError(stream, st);
}

// Pulls one batch from the reader and exports it. Each batch keeps its own references to its data,
// so it can outlive the stream.
int StreamGetNext(ArrowArrayStream* stream, ArrowArray* out) {
  if (stream == nullptr || stream->release == nullptr || out == nullptr) return EINVAL;
  auto* priv = static_cast<ExportedStreamPrivate*>(stream->private_data);
  std::shared_ptr<RecordBatch> batch;
  Status st = priv->reader->ReadNext(&batch);
  if (!st.ok()) return StreamError(stream, st);
  if (!batch) {
    // The end of the stream is not an error: it is reported as success with a zeroed array, whose
    // null release tells the consumer to stop.
    std::memset(out, 0, sizeof(ArrowArray));
    return 0;
  }
  st = ExportRecordBatchImpl(*batch, out, nullptr);
  return st.ok() ? 0 : StreamError(stream, st);
}

// Gives null until a callback has failed. A later success does not clear the text, so it is
// meaningful only right after a nonzero return.
const char* StreamGetLastError(ArrowArrayStream* stream) {
  if (stream == nullptr || stream->release == nullptr) return nullptr;
  auto* priv = static_cast<ExportedStreamPrivate*>(stream->private_data);
  return priv->last_error.empty() ? nullptr : priv->last_error.c_str();
}

void StreamRelease(ArrowArrayStream* stream) {
  if (stream == nullptr || stream->release == nullptr) return;
  auto* priv = static_cast<ExportedStreamPrivate*>(stream->private_data);
  // Closing may fail; a release callback has no way to report it.
  (void)priv->reader->Close();
  delete priv;
  stream->release = nullptr;
}

Status ExportTypeImpl(const DataType& type, ArrowSchema* out) { return ExportSchemaNode(type, "", true, nullptr, out); }

Status ExportFieldImpl(const Field& field, ArrowSchema* out) {
  return ExportSchemaNode(*field.type(), field.name(), field.nullable(), field.metadata().get(), out);
}

// A schema is exported as a non-nullable struct type whose children are the fields, with the
// schema's metadata on the top node.
Status ExportSchemaImpl(const Schema& schema, ArrowSchema* out) {
  StructType type(schema.fields());
  return ExportSchemaNode(type, "", false, schema.metadata().get(), out);
}

// Exports the schema into a local struct first and moves it to out_schema only after the array has
// succeeded, so on failure neither output is written. If no schema is wanted, the local one stays
// zeroed.
Status ExportArrayImpl(const Array& array, ArrowArray* out, ArrowSchema* out_schema = nullptr) {
  ArrowSchema schema;
  std::memset(&schema, 0, sizeof(schema));
  if (out_schema != nullptr) COLUMNAR_RETURN_NOT_OK(ExportType(*array.type(), &schema));
  Status st = ExportArrayNode(array.data(), out);
  if (!st.ok()) {
    // The schema may already be exported at this point and would leak without this call.
    ArrowSchemaRelease(&schema);
    return st;
  }
  if (out_schema != nullptr) ArrowSchemaMove(&schema, out_schema);
  return Status::OK();
}

// Wraps the columns in a temporary struct array and exports that, with the same order and cleanup
// as ExportArrayImpl. The columns' ArrayData is shared, so any offset a column has stays on its
// child.
Status ExportRecordBatchImpl(const RecordBatch& batch, ArrowArray* out, ArrowSchema* out_schema = nullptr) {
  ArrowSchema schema;
  std::memset(&schema, 0, sizeof(schema));
  if (out_schema != nullptr) COLUMNAR_RETURN_NOT_OK(ExportSchema(*batch.schema(), &schema));
  std::vector<std::shared_ptr<ArrayData>> children;
  children.reserve(static_cast<size_t>(batch.num_columns()));
  for (const auto& column : batch.columns()) children.push_back(column->data());
  // Rows of a batch cannot be null, hence the null validity buffer and the null count of 0. The
  // length comes from num_rows(), so a batch without columns keeps its row count.
  auto data = ArrayData::Make(struct_(batch.schema()->fields()), batch.num_rows(),
                              std::vector<std::shared_ptr<Buffer>>{nullptr}, std::move(children), 0);
  Status st = ExportArrayNode(data, out);
  if (!st.ok()) {
    ArrowSchemaRelease(&schema);
    return st;
  }
  if (out_schema != nullptr) ArrowSchemaMove(&schema, out_schema);
  return Status::OK();
}

// Reads nothing from the reader; batches are pulled only when the consumer calls get_next. The
// stream shares ownership of the reader until release, which also closes it, so a caller that kept
// a reference should not go on reading from it.
Status ExportRecordBatchReaderImpl(std::shared_ptr<RecordBatchReader> reader, ArrowArrayStream* out) {
  if (!reader) return Status::Invalid("Cannot export a null reader");
  auto priv = std::make_unique<ExportedStreamPrivate>();
  priv->reader = std::move(reader);
  out->get_schema = StreamGetSchema;
  out->get_next = StreamGetNext;
  out->get_last_error = StreamGetLastError;
  out->release = StreamRelease;
  out->private_data = priv.release();
  return Status::OK();
}

}  // namespace

// The public entry points only add the error category; the Impl functions do the work. On success
// the consumer must call release on what it received.
Status ExportType(const DataType& type, ArrowSchema* out) { return TagBridge(ExportTypeImpl(type, out)); }
Status ExportField(const Field& field, ArrowSchema* out) { return TagBridge(ExportFieldImpl(field, out)); }
Status ExportSchema(const Schema& schema, ArrowSchema* out) { return TagBridge(ExportSchemaImpl(schema, out)); }
Status ExportArray(const Array& array, ArrowArray* out, ArrowSchema* out_schema) {
  return TagBridge(ExportArrayImpl(array, out, out_schema));
}
Status ExportRecordBatch(const RecordBatch& batch, ArrowArray* out, ArrowSchema* out_schema) {
  return TagBridge(ExportRecordBatchImpl(batch, out, out_schema));
}
Status ExportRecordBatchReader(std::shared_ptr<RecordBatchReader> reader, ArrowArrayStream* out) {
  return TagBridge(ExportRecordBatchReaderImpl(std::move(reader), out));
}

}  // namespace columnar
