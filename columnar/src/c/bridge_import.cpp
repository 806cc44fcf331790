/*
 * Imports data handed over through the Arrow C data interface: ArrowSchema trees become types,
 * fields and schemas, ArrowArray trees become arrays and record batches, and an ArrowArrayStream
 * becomes a batch reader. The entry points first move the caller's struct into a local owner, then
 * walk it recursively with a depth limit. Array buffers are wrapped rather than copied, so each
 * one shares ownership of the root struct. Arrays get a structural validation after the walk and
 * before they are turned into Array objects. The stream reader feeds its schema and batches
 * through the same public import functions, and errors leave with the C data interface category.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "array/validate_internal.h"
#include "columnar/array/array_nested.h"
#include "columnar/c/bridge.h"

namespace columnar {

namespace {

// The overload below relies on this one for its failure case. Tagging twice is harmless because
// the same category is set again, which happens when the stream reader calls public import
// functions that already tag.
Status TagBridge(Status status) {
  return status.ok() ? status : status.WithCategory(ErrorCategory::kCDataInterface);
}
// Successful results pass through untouched, while a failure is rebuilt from its status so that
// only the category changes.
template <typename T>
Result<T> TagBridge(Result<T> result) {
  if (result.ok()) return result;
  return TagBridge(result.status());
}

// The root is depth 0 and the checks use "greater than", so depth 64 is still accepted and 65 is
// rejected. This bounds the recursion on deeply nested or self-referencing structs, for schemas
// and arrays alike.
constexpr int kMaxImportDepth = 64;

// ---------------------------------------------------------------------------------------------
// Schema import

Result<std::shared_ptr<const KeyValueMetadata>> DecodeMetadata(const char* metadata) {
  if (metadata == nullptr) return std::shared_ptr<const KeyValueMetadata>();
  auto read_int = [](const char*& p) {
    int32_t value;
    // Lengths that follow odd-sized strings are not aligned to four bytes, so the value is copied
    // out rather than read through an int32 pointer.
    std::memcpy(&value, p, 4);
    p += 4;
    return value;
  };
  const char* p = metadata;
  const int32_t count = read_int(p);
  if (count < 0) return Status::Invalid("Invalid number of metadata entries: ", count);
  auto out = std::make_shared<KeyValueMetadata>();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t key_length = read_int(p);
    if (key_length < 0) return Status::Invalid("Invalid metadata key length");
    std::string key(p, static_cast<size_t>(key_length));
    p += key_length;
    const int32_t value_length = read_int(p);
    if (value_length < 0) return Status::Invalid("Invalid metadata value length");
    std::string value(p, static_cast<size_t>(value_length));
    p += value_length;
    out->Append(std::move(key), std::move(value));
  }
  return std::shared_ptr<const KeyValueMetadata>(std::move(out));
}

// Parses a whole decimal string with an optional leading minus; the format argument serves only
// the error text. Empty text, a lone "-" and any other character are rejected, so trailing junk
// never passes.
Result<int32_t> ParseInt(std::string_view text, std::string_view format) {
  // Ten characters hold every non-negative int32 and keep the int64 accumulator far from overflow,
  // leaving the exact limit to the check after the loop. The minus sign counts too, so a negative
  // number can have at most nine digits.
  if (text.empty() || text.size() > 10) return Status::Invalid("Invalid number in format string '", format, "'");
  int64_t value = 0;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '-') {
    negative = true;
    i = 1;
  }
  if (i == text.size()) return Status::Invalid("Invalid number in format string '", format, "'");
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return Status::Invalid("Invalid number in format string '", format, "'");
    value = value * 10 + (text[i] - '0');
  }
  if (value > INT32_MAX) return Status::Invalid("Number out of range in format string '", format, "'");
  return static_cast<int32_t>(negative ? -value : value);
}

// Keeps empty pieces: "10,2," gives "10", "2" and "", and empty text gives one empty piece.
// ParseInt then rejects the empty ones, so stray commas become errors. The views point into the
// input, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
  return parts;
}

Result<TimeUnit::type> ParseUnit(char c, std::string_view format) {
  switch (c) {
    case 's':
      return TimeUnit::SECOND;
    case 'm':
      return TimeUnit::MILLI;
    case 'u':
      return TimeUnit::MICRO;
    case 'n':
      return TimeUnit::NANO;
    default:
      return Status::Invalid("Invalid time unit in format string '", format, "'");
  }
}

// Declared ahead because the recursion is mutual: a field imports its type, a nested type imports
// its children, and each child is again a field.
Result<std::shared_ptr<Field>> ImportFieldNode(const ArrowSchema* schema, int depth);

// Checks the count and the pointer array before touching any child, then imports the children in
// order one level deeper. With no children, a null pointer array is accepted and the result is
// empty.
Result<FieldVector> ImportChildren(const ArrowSchema* schema, int depth) {
  if (schema->n_children < 0 || (schema->n_children > 0 && schema->children == nullptr)) {
    return Status::Invalid("Invalid children in imported schema");
  }
  FieldVector fields;
  for (int64_t i = 0; i < schema->n_children; ++i) {
    if (schema->children[i] == nullptr) return Status::Invalid("Null child in imported schema");
    COLUMNAR_ASSIGN_OR_RAISE(auto f, ImportFieldNode(schema->children[i], depth + 1));
    fields.push_back(std::move(f));
  }
  return fields;
}

// Nested formats call this before ImportChildren, which is what makes their later use of
// children[0] and children[1] valid.
Status ExpectChildren(const ArrowSchema* schema, int64_t n, std::string_view format) {
  if (schema->n_children != n) {
    return Status::Invalid("Expected ", n, " children for format '", format, "', got ", schema->n_children);
  }
  return Status::OK();
}

// Maps the format string to a type, recursing for nested formats, and finally wraps the result if
// a dictionary is attached. It does not check the release callback, so callers do that where it
// matters.
Result<std::shared_ptr<DataType>> ImportTypeNode(const ArrowSchema* schema, int depth) {
  if (depth > kMaxImportDepth) return Status::Invalid("Imported schema nesting exceeds ", kMaxImportDepth, " levels");
  if (schema->format == nullptr) return Status::Invalid("Imported schema has no format");
  // This view points into the producer's string, so the schema must stay unreleased until the
  // function returns.
  const std::string_view f(schema->format);
  std::shared_ptr<DataType> type;
  // Finishes a type that has no children: it rejects any that are present, then stores the type
  // for the dictionary step at the end.
  auto simple = [&](std::shared_ptr<DataType> t) -> Status {
    COLUMNAR_RETURN_NOT_OK(ExpectChildren(schema, 0, f));
    type = std::move(t);
    return Status::OK();
  };
  if (f.size() == 1) {
    switch (f[0]) {
      case 'n':
        COLUMNAR_RETURN_NOT_OK(simple(null()));
        break;
      case 'b':
        COLUMNAR_RETURN_NOT_OK(simple(boolean()));
        break;
      case 'c':
        COLUMNAR_RETURN_NOT_OK(simple(int8()));
        break;
      case 'C':
        COLUMNAR_RETURN_NOT_OK(simple(uint8()));
        break;
      case 's':
        COLUMNAR_RETURN_NOT_OK(simple(int16()));
        break;
      case 'S':
        COLUMNAR_RETURN_NOT_OK(simple(uint16()));
        break;
      case 'i':
        COLUMNAR_RETURN_NOT_OK(simple(int32()));
        break;
      case 'I':
        COLUMNAR_RETURN_NOT_OK(simple(uint32()));
        break;
      case 'l':
        COLUMNAR_RETURN_NOT_OK(simple(int64()));
        break;
      case 'L':
        COLUMNAR_RETURN_NOT_OK(simple(uint64()));
        break;
      case 'e':
        COLUMNAR_RETURN_NOT_OK(simple(float16()));
        break;
      case 'f':
        COLUMNAR_RETURN_NOT_OK(simple(float32()));
        break;
      case 'g':
        COLUMNAR_RETURN_NOT_OK(simple(float64()));
        break;
      case 'z':
        COLUMNAR_RETURN_NOT_OK(simple(binary()));
        break;
      case 'Z':
        COLUMNAR_RETURN_NOT_OK(simple(large_binary()));
        break;
      case 'u':
        COLUMNAR_RETURN_NOT_OK(simple(utf8()));
        break;
      case 'U':
        COLUMNAR_RETURN_NOT_OK(simple(large_utf8()));
        break;
      default:
        return Status::Invalid("Invalid or unsupported format string: '", f, "'");
    }
  } else if (f == "vz") {
    COLUMNAR_RETURN_NOT_OK(simple(binary_view()));
  } else if (f == "vu") {
    COLUMNAR_RETURN_NOT_OK(simple(utf8_view()));
  } else if (f.substr(0, 2) == "w:") {
    COLUMNAR_ASSIGN_OR_RAISE(auto width, ParseInt(f.substr(2), f));
    COLUMNAR_ASSIGN_OR_RAISE(auto t, FixedSizeBinaryType::Make(width));
    COLUMNAR_RETURN_NOT_OK(simple(std::move(t)));
  } else if (f.substr(0, 2) == "d:") {
    const auto parts = Split(f.substr(2), ',');
    if (parts.size() < 2 || parts.size() > 3) return Status::Invalid("Invalid decimal format string '", f, "'");
    COLUMNAR_ASSIGN_OR_RAISE(auto precision, ParseInt(parts[0], f));
    COLUMNAR_ASSIGN_OR_RAISE(auto scale, ParseInt(parts[1], f));
    int32_t bits = 128;
    if (parts.size() == 3) {
      COLUMNAR_ASSIGN_OR_RAISE(bits, ParseInt(parts[2], f));
    }
    const auto id = DecimalType::TypeIdForBitWidth(bits);
    if (!id) return Status::Invalid("Invalid decimal bit width in format string '", f, "'");
    COLUMNAR_ASSIGN_OR_RAISE(auto t, DecimalType::Make(*id, precision, scale));
    COLUMNAR_RETURN_NOT_OK(simple(std::move(t)));
  } else if (f == "tdD") {
    COLUMNAR_RETURN_NOT_OK(simple(date32()));
  } else if (f == "tdm") {
    COLUMNAR_RETURN_NOT_OK(simple(date64()));
  } else if (f == "tts" || f == "ttm") {
    COLUMNAR_ASSIGN_OR_RAISE(auto unit, ParseUnit(f[2], f));
    COLUMNAR_RETURN_NOT_OK(simple(time32(unit)));
  } else if (f == "ttu" || f == "ttn") {
    COLUMNAR_ASSIGN_OR_RAISE(auto unit, ParseUnit(f[2], f));
    COLUMNAR_RETURN_NOT_OK(simple(time64(unit)));
  } else if (f.size() >= 4 && f.substr(0, 2) == "ts" && f[3] == ':') {
    COLUMNAR_ASSIGN_OR_RAISE(auto unit, ParseUnit(f[2], f));
    COLUMNAR_RETURN_NOT_OK(simple(timestamp(unit, std::string(f.substr(4)))));
  } else if (f.size() == 3 && f.substr(0, 2) == "tD") {
    COLUMNAR_ASSIGN_OR_RAISE(auto unit, ParseUnit(f[2], f));
    COLUMNAR_RETURN_NOT_OK(simple(duration(unit)));
  } else if (f == "tiM") {
    COLUMNAR_RETURN_NOT_OK(simple(month_interval()));
  } else if (f == "tiD") {
    COLUMNAR_RETURN_NOT_OK(simple(day_time_interval()));
  } else if (f == "tin") {
    COLUMNAR_RETURN_NOT_OK(simple(month_day_nano_interval()));
  } else if (f == "+l" || f == "+L" || f == "+vl" || f == "+vL") {
    COLUMNAR_RETURN_NOT_OK(ExpectChildren(schema, 1, f));
    COLUMNAR_ASSIGN_OR_RAISE(auto children, ImportChildren(schema, depth));
    if (f == "+l") type = list(children[0]);
    if (f == "+L") type = large_list(children[0]);
    if (f == "+vl") type = list_view(children[0]);
    if (f == "+vL") type = large_list_view(children[0]);
  } else if (f.substr(0, 3) == "+w:") {
    COLUMNAR_RETURN_NOT_OK(ExpectChildren(schema, 1, f));
    COLUMNAR_ASSIGN_OR_RAISE(auto size, ParseInt(f.substr(3), f));
    // ParseInt lets negative numbers through, so the sign is checked here; a size of zero is
    // accepted.
    if (size < 0) return Status::Invalid("Negative fixed size list size in '", f, "'");
    COLUMNAR_ASSIGN_OR_RAISE(auto children, ImportChildren(schema, depth));
    type = fixed_size_list(children[0], size);
  } else if (f == "+s") {
    COLUMNAR_ASSIGN_OR_RAISE(auto children, ImportChildren(schema, depth));
    type = struct_(std::move(children));
  } else if (f == "+m") {
    COLUMNAR_RETURN_NOT_OK(ExpectChildren(schema, 1, f));
    COLUMNAR_ASSIGN_OR_RAISE(auto children, ImportChildren(schema, depth));
    // Key ordering is not part of the format string; it comes from a flag on the map node itself.
    COLUMNAR_ASSIGN_OR_RAISE(type, MapType::Make(children[0], (schema->flags & ARROW_FLAG_MAP_KEYS_SORTED) != 0));
  } else if (f == "+r") {
    COLUMNAR_RETURN_NOT_OK(ExpectChildren(schema, 2, f));
    COLUMNAR_ASSIGN_OR_RAISE(auto children, ImportChildren(schema, depth));
    const auto run_end_id = children[0]->type()->id();
    if (run_end_id != Type::INT16 && run_end_id != Type::INT32 && run_end_id != Type::INT64) {
      return Status::Invalid("Run end type must be int16, int32 or int64");
    }
    // Only the types of the two children are carried over; their names, nullability and metadata
    // are dropped.
    type = run_end_encoded(children[0]->type(), children[1]->type());
  } else if (f.substr(0, 4) == "+us:" || f.substr(0, 4) == "+ud:") {
    COLUMNAR_ASSIGN_OR_RAISE(auto children, ImportChildren(schema, depth));
    std::vector<int8_t> codes;
    // Splitting empty text would give one empty piece that ParseInt rejects. Skipping the split
    // lets "+us:" describe a union with no children.
    if (f.size() > 4) {
      for (auto part : Split(f.substr(4), ',')) {
        COLUMNAR_ASSIGN_OR_RAISE(auto code, ParseInt(part, f));
        if (code < 0 || code > UnionType::kMaxTypeCode) return Status::Invalid("Union type code out of range");
        codes.push_back(static_cast<int8_t>(code));
      }
    }
    // Codes pair with children by position. "+ud:0,5" gives codes 0 and 5 and so needs exactly two
    // children.
    if (codes.size() != children.size()) return Status::Invalid("Union type codes do not match its children");
    COLUMNAR_ASSIGN_OR_RAISE(type, UnionType::Make(std::move(children), std::move(codes),
                                                   f[2] == 's' ? UnionType::SPARSE : UnionType::DENSE));
  } else {
    return Status::Invalid("Invalid or unsupported format string: '", f, "'");
  }
  // For a dictionary-encoded node the format read above describes the indices, and the attached
  // schema describes the values. The values go through ImportTypeNode directly, so the name, flags
  // for nullability and metadata of that attached schema are not read. The step counts as one
  // nesting level.
  if (schema->dictionary != nullptr) {
    if (!is_integer(type->id())) return Status::Invalid("Dictionary index type must be integer, got '", f, "'");
    COLUMNAR_ASSIGN_OR_RAISE(auto value_type, ImportTypeNode(schema->dictionary, depth + 1));
    type = dictionary(type, value_type, (schema->flags & ARROW_FLAG_DICTIONARY_ORDERED) != 0);
  }
  return type;
}

Result<std::shared_ptr<Field>> ImportFieldNode(const ArrowSchema* schema, int depth) {
  // Runs for the root and for every child, since a null release callback marks a struct as already
  // released.
  if (schema->release == nullptr) return Status::Invalid("Cannot import a released ArrowSchema");
  COLUMNAR_ASSIGN_OR_RAISE(auto type, ImportTypeNode(schema, depth));
  COLUMNAR_ASSIGN_OR_RAISE(auto metadata, DecodeMetadata(schema->metadata));
  // A missing name becomes an empty string, because the field constructor needs a valid pointer.
  return field(schema->name ? schema->name : "", std::move(type), (schema->flags & ARROW_FLAG_NULLABLE) != 0,
               std::move(metadata));
}

// ---------------------------------------------------------------------------------------------
// Array import

// Owns the imported root struct; its release runs once, when the last buffer referencing it goes.
struct ImportedArrayOwner {
  ArrowArray array;
  ~ImportedArrayOwner() { ArrowArrayRelease(&array); }
};

// Walks an ArrowArray tree in step with an already imported type. One importer serves the whole
// tree, so buffers of children and dictionaries also keep the root owner alive. If no buffer
// pointer is non-null, nothing holds the owner after the import and the struct is released at that
// point.
class ArrayImporter {
 public:
  explicit ArrayImporter(std::shared_ptr<ImportedArrayOwner> owner) : owner_(std::move(owner)) {}

  // Checks the counts and pointer arrays first, then picks the buffer layout from the type and
  // recurses into children and dictionary. Buffer sizes are not part of the C struct, so they are
  // computed from the layout, the offset and the length. The contents are left to the validation
  // in ImportArrayOwned.
  Result<std::shared_ptr<ArrayData>> Import(const ArrowArray* c, const std::shared_ptr<DataType>& type, int depth) {
    if (depth > kMaxImportDepth) return Status::Invalid("Imported array nesting exceeds ", kMaxImportDepth, " levels");
    if (c->release == nullptr) return Status::Invalid("Cannot import a released ArrowArray");
    if (c->length < 0 || c->offset < 0 || c->n_buffers < 0 || c->n_children < 0) {
      return Status::Invalid("Imported ArrowArray has negative length, offset or counts");
    }
    if ((c->n_buffers > 0 && c->buffers == nullptr) || (c->n_children > 0 && c->children == nullptr)) {
      return Status::Invalid("Imported ArrowArray has missing buffer or child pointers");
    }
    const Type::type id = type->id();
    // A dictionary array stores its indices in its own buffers, so the layout follows the index
    // type while the resulting data keeps the dictionary type.
    const std::shared_ptr<DataType>& storage =
        id == Type::DICTIONARY ? static_cast<const DictionaryType&>(*type).index_type() : type;
    const Type::type sid = storage->id();
    // Buffers start at element zero, not at the offset, so their sizes must cover offset plus
    // length. With offset 2 and length 3, end is 5 and an int32 value buffer spans 20 bytes.
    const int64_t end = c->offset + c->length;
    // A negative null count from the producer means it was not computed, and is mapped to the
    // library's own marker for that.
    auto data = std::make_shared<ArrayData>(type, c->length, c->null_count < 0 ? kUnknownNullCount : c->null_count,
                                            c->offset);
    auto buffer = [&](int64_t i, int64_t size) -> std::shared_ptr<Buffer> {
      const void* p = c->buffers[i];
      if (p == nullptr) return nullptr;
      // The third argument is an aliasing shared_ptr: it shares the owner's reference count, so
      // the producer's memory lives as long as any buffer made here. No bytes are copied.
      return std::make_shared<Buffer>(static_cast<const uint8_t*>(p), size, std::shared_ptr<const void>(owner_, owner_.get()));
    };
    auto expect_buffers = [&](int64_t n) -> Status {
      if (c->n_buffers != n) {
        return Status::Invalid("Expected ", n, " buffers for imported type ", type->ToString(), ", ArrowArray struct has ",
                               c->n_buffers);
      }
      return Status::OK();
    };
    auto expect_children = [&](int64_t n) -> Status {
      if (c->n_children != n) {
        return Status::Invalid("Expected ", n, " children for imported type ", type->ToString(),
                               ", ArrowArray struct has ", c->n_children);
      }
      return Status::OK();
    };
    // A null validity pointer yields a null buffer.
    auto validity = [&]() { return buffer(0, bit_util::BytesForBits(end)); };

    switch (sid) {
      case Type::NA:
        COLUMNAR_RETURN_NOT_OK(expect_children(0));
        if (c->n_buffers != 0 && c->n_buffers != 1) return Status::Invalid("Null array must have no buffers");
        data->buffers = {nullptr};
        // Every slot of a null array is null, so the count is the length and the producer's value
        // is ignored.
        data->null_count.store(c->length, std::memory_order_relaxed);
        break;
      case Type::BOOL:
        COLUMNAR_RETURN_NOT_OK(expect_buffers(2));
        COLUMNAR_RETURN_NOT_OK(expect_children(0));
        data->buffers = {validity(), buffer(1, bit_util::BytesForBits(end))};
        break;
      case Type::STRING:
      case Type::BINARY:
      case Type::LARGE_STRING:
      case Type::LARGE_BINARY: {
        COLUMNAR_RETURN_NOT_OK(expect_buffers(3));
        COLUMNAR_RETURN_NOT_OK(expect_children(0));
        const bool large = sid == Type::LARGE_STRING || sid == Type::LARGE_BINARY;
        const int64_t width = large ? 8 : 4;
        int64_t data_size = 0;
        // The character data has no recorded size, so it is read from the last offset in use. With
        // offset 2 and length 3 that is offsets[5]. For an empty array the offsets are not read
        // and the size stays zero.
        if (c->buffers[1] != nullptr && c->length > 0) {
          data_size = large ? static_cast<const int64_t*>(c->buffers[1])[end]
                            : static_cast<const int32_t*>(c->buffers[1])[end];
          if (data_size < 0) return Status::Invalid("Negative last offset in imported array");
        }
        // There is one more offset than elements: with end 5 and 32-bit offsets, six entries take
        // 24 bytes.
        data->buffers = {validity(), buffer(1, c->buffers[1] ? (end + 1) * width : 0), buffer(2, data_size)};
        break;
      }
      case Type::STRING_VIEW:
      case Type::BINARY_VIEW: {
        if (c->n_buffers < 3) return Status::Invalid("Binary view array needs at least 3 buffers");
        COLUMNAR_RETURN_NOT_OK(expect_children(0));
        // The C layout is validity, views, any number of data buffers, then a buffer of their
        // int64 sizes. Five buffers thus mean two data buffers at indices 2 and 3, sized by the
        // buffer at index 4. That last one is only read here and is not kept in the result.
        const int64_t num_data = c->n_buffers - 3;
        const auto* sizes = static_cast<const int64_t*>(c->buffers[c->n_buffers - 1]);
        if (num_data > 0 && sizes == nullptr) return Status::Invalid("Missing variadic buffer sizes");
        // Each view entry takes 16 bytes.
        data->buffers = {validity(), buffer(1, end * 16)};
        for (int64_t i = 0; i < num_data; ++i) {
          if (sizes[i] < 0) return Status::Invalid("Negative variadic buffer size");
          data->buffers.push_back(buffer(2 + i, sizes[i]));
        }
        break;
      }
      case Type::LIST:
      case Type::LARGE_LIST:
      case Type::MAP: {
        COLUMNAR_RETURN_NOT_OK(expect_buffers(2));
        COLUMNAR_RETURN_NOT_OK(expect_children(1));
        const int64_t width = sid == Type::LARGE_LIST ? 8 : 4;
        // Lists and maps, like strings, need a closing offset, hence end + 1 entries. Maps use
        // 32-bit offsets and share this path.
        data->buffers = {validity(), buffer(1, c->buffers[1] ? (end + 1) * width : 0)};
        COLUMNAR_ASSIGN_OR_RAISE(auto child, Import(c->children[0], storage->field(0)->type(), depth + 1));
        data->child_data = {std::move(child)};
        break;
      }
      case Type::LIST_VIEW:
      case Type::LARGE_LIST_VIEW: {
        COLUMNAR_RETURN_NOT_OK(expect_buffers(3));
        COLUMNAR_RETURN_NOT_OK(expect_children(1));
        const int64_t width = sid == Type::LARGE_LIST_VIEW ? 8 : 4;
        // List views store an offset and a size for each element, so both buffers have exactly end
        // entries and there is no closing offset.
        data->buffers = {validity(), buffer(1, end * width), buffer(2, end * width)};
        COLUMNAR_ASSIGN_OR_RAISE(auto child, Import(c->children[0], storage->field(0)->type(), depth + 1));
        data->child_data = {std::move(child)};
        break;
      }
      case Type::FIXED_SIZE_LIST:
      case Type::STRUCT: {
        COLUMNAR_RETURN_NOT_OK(expect_buffers(1));
        COLUMNAR_RETURN_NOT_OK(expect_children(storage->num_fields()));
        data->buffers = {validity()};
        // Comparing the child count with the type beforehand keeps both index operations in range.
        for (int i = 0; i < storage->num_fields(); ++i) {
          COLUMNAR_ASSIGN_OR_RAISE(auto child, Import(c->children[i], storage->field(i)->type(), depth + 1));
          data->child_data.push_back(std::move(child));
        }
        break;
      }
      case Type::SPARSE_UNION:
      case Type::DENSE_UNION: {
        const bool dense = sid == Type::DENSE_UNION;
        COLUMNAR_RETURN_NOT_OK(expect_buffers(dense ? 2 : 1));
        COLUMNAR_RETURN_NOT_OK(expect_children(storage->num_fields()));
        // Unions have no validity buffer in the C struct, but the in-memory layout keeps slot 0
        // for one. The indices therefore shift by one: C buffer 0, the type codes, becomes slot 1,
        // and the int32 offsets of a dense union become slot 2.
        data->buffers = {nullptr, buffer(0, end)};
        if (dense) data->buffers.push_back(buffer(1, end * 4));
        // Nulls of a union live in its children, so the union itself reports none, whatever the
        // producer sent.
        data->null_count.store(0, std::memory_order_relaxed);
        for (int i = 0; i < storage->num_fields(); ++i) {
          COLUMNAR_ASSIGN_OR_RAISE(auto child, Import(c->children[i], storage->field(i)->type(), depth + 1));
          data->child_data.push_back(std::move(child));
        }
        break;
      }
      case Type::RUN_END_ENCODED: {
        // Run-end encoded arrays carry no buffers of their own; child 0 holds the run ends and
        // child 1 the values. The single null slot stands in for the absent validity buffer.
        COLUMNAR_RETURN_NOT_OK(expect_buffers(0));
        COLUMNAR_RETURN_NOT_OK(expect_children(2));
        data->buffers = {nullptr};
        data->null_count.store(0, std::memory_order_relaxed);
        for (int i = 0; i < 2; ++i) {
          COLUMNAR_ASSIGN_OR_RAISE(auto child, Import(c->children[i], storage->field(i)->type(), depth + 1));
          data->child_data.push_back(std::move(child));
        }
        break;
      }
      default: {
        // Fixed-width values, including dictionary indices.
        const auto layout = storage->layout();
        // Anything other than validity plus one fixed-width buffer is refused, so a type without a
        // case above fails with a clear error instead of being read with the wrong layout.
        if (layout.buffers.size() != 2 || layout.buffers[1].kind != DataTypeLayout::FIXED_WIDTH) {
          return Status::NotImplemented("Importing arrays of type ", type->ToString());
        }
        COLUMNAR_RETURN_NOT_OK(expect_buffers(2));
        COLUMNAR_RETURN_NOT_OK(expect_children(0));
        data->buffers = {validity(), buffer(1, end * layout.buffers[1].byte_width)};
        break;
      }
    }
    // Dictionary values are a full array with their own length, offset and buffers, so they take
    // the same recursive path. A dictionary that the type does not announce is an error rather
    // than being silently dropped.
    if (id == Type::DICTIONARY) {
      if (c->dictionary == nullptr) return Status::Invalid("Imported dictionary array has no dictionary");
      COLUMNAR_ASSIGN_OR_RAISE(
          data->dictionary,
          Import(c->dictionary, static_cast<const DictionaryType&>(*type).value_type(), depth + 1));
    } else if (c->dictionary != nullptr) {
      return Status::Invalid("Imported non-dictionary array has a dictionary");
    }
    return data;
  }

 private:
  std::shared_ptr<ImportedArrayOwner> owner_;
};

// Moves the caller's struct into an owner at once, so it is released exactly once whatever happens.
std::shared_ptr<ImportedArrayOwner> TakeArray(ArrowArray* array) {
  auto owner = std::make_shared<ImportedArrayOwner>();
  ArrowArrayMove(array, &owner->array);
  return owner;
}

// Shared last step of the array imports. The owner sits on the heap, so the pointer into it stays
// valid during the walk. On failure the partly built data and the owner go away together, which
// releases the struct.
Result<std::shared_ptr<Array>> ImportArrayOwned(std::shared_ptr<ImportedArrayOwner> owner,
                                                const std::shared_ptr<DataType>& type) {
  if (owner->array.release == nullptr) return Status::Invalid("Cannot import a released ArrowArray");
  ArrayImporter importer(owner);
  COLUMNAR_ASSIGN_OR_RAISE(auto data, importer.Import(&owner->array, type, 0));
  // Must follow the walk and precede MakeArray, since the importer itself checks counts and
  // pointers but not whether the pieces fit together.
  COLUMNAR_RETURN_NOT_OK(internal::ValidateArrayData(*data, internal::ValidationLevel::kStructure));
  return MakeArray(data);
}

// ---------------------------------------------------------------------------------------------
// Stream import

Status ErrnoToStatus(int code, const char* message) {
  const std::string text = message ? message : std::strerror(code);
  switch (code) {
    case ENOMEM:
      return Status::OutOfMemory(text);
    case ENOSYS:
      return Status::NotImplemented(text);
    case EINVAL:
      return Status::Invalid(text);
    case ECANCELED:
      return Status::Cancelled(text);
    default:
      return Status::IOError(text);
  }
}

// Owns the moved stream struct and pulls one batch per call. Each batch gets its own array owner,
// so batches already read do not depend on this reader or its stream.
class ImportedStreamReader final : public RecordBatchReader {
 public:
  // Zeroing leaves the release callback null, so the destructor also works when the reader is
  // dropped before Init has run.
  ImportedStreamReader() { std::memset(&stream_, 0, sizeof(stream_)); }
  ~ImportedStreamReader() override { ArrowArrayStreamRelease(&stream_); }

  // Needs an unreleased stream, because get_schema is called without a check. The stream is moved
  // first, so if a later step fails the reader's destructor releases it.
  Status Init(ArrowArrayStream* stream) {
    ArrowArrayStreamMove(stream, &stream_);
    ArrowSchema c_schema;
    std::memset(&c_schema, 0, sizeof(c_schema));
    const int code = stream_.get_schema(&stream_, &c_schema);
    if (code != 0) return ErrnoToStatus(code, stream_.get_last_error(&stream_));
    // ImportSchema takes over the local struct, so nothing is left to release here. The schema is
    // fetched once and reused for every batch.
    COLUMNAR_ASSIGN_OR_RAISE(schema_, ImportSchema(&c_schema));
    return Status::OK();
  }

  std::shared_ptr<Schema> schema() const override { return schema_; }

  // Signals the end with an OK status and a null batch. The output is reset first, so it is also
  // null after an error or once the stream has been closed.
  Status ReadNext(std::shared_ptr<RecordBatch>* batch) override {
    batch->reset();
    if (stream_.release == nullptr) return Status::OK();
    ArrowArray c_array;
    std::memset(&c_array, 0, sizeof(c_array));
    const int code = stream_.get_next(&stream_, &c_array);
    if (code != 0) return ErrnoToStatus(code, stream_.get_last_error(&stream_));
    // A successful call that leaves the array released is the interface's end-of-stream mark.
    if (c_array.release == nullptr) return Status::OK();
    COLUMNAR_ASSIGN_OR_RAISE(*batch, ImportRecordBatch(&c_array, schema_));
    return Status::OK();
  }

  Status Close() override {
    ArrowArrayStreamRelease(&stream_);
    return Status::OK();
  }

 private:
  ArrowArrayStream stream_;
  std::shared_ptr<Schema> schema_;
};

Result<std::shared_ptr<DataType>> ImportTypeImpl(ArrowSchema* schema) {
  SchemaGuard guard;
  ArrowSchemaMove(schema, guard.get());
  // Checked here because ImportTypeNode does not look at the release callback; ImportFieldImpl
  // needs no such check, as ImportFieldNode does it.
  if (guard->release == nullptr) return Status::Invalid("Cannot import a released ArrowSchema");
  return ImportTypeNode(guard.get(), 0);
}

Result<std::shared_ptr<Field>> ImportFieldImpl(ArrowSchema* schema) {
  SchemaGuard guard;
  ArrowSchemaMove(schema, guard.get());
  return ImportFieldNode(guard.get(), 0);
}

Result<std::shared_ptr<Schema>> ImportSchemaImpl(ArrowSchema* schema) {
  SchemaGuard guard;
  ArrowSchemaMove(schema, guard.get());
  if (guard->release == nullptr) return Status::Invalid("Cannot import a released ArrowSchema");
  COLUMNAR_ASSIGN_OR_RAISE(auto f, ImportFieldNode(guard.get(), 0));
  if (f->type()->id() != Type::STRUCT) {
    return Status::Invalid("Cannot import schema: ArrowSchema describes non-struct type ", f->type()->ToString());
  }
  // A schema travels as a struct: the root's children become the fields and its metadata becomes
  // the schema metadata, while its name and nullability are dropped.
  return columnar::schema(f->type()->fields(), f->metadata());
}

Result<std::shared_ptr<Array>> ImportArrayImpl(ArrowArray* array, std::shared_ptr<DataType> type) {
  // Taken before the type is checked, so the array is consumed and released even when the type is
  // null.
  auto owner = TakeArray(array);
  if (!type) return Status::Invalid("Import type is null");
  return ImportArrayOwned(std::move(owner), type);
}

Result<std::shared_ptr<Array>> ImportArrayImpl(ArrowArray* array, ArrowSchema* type) {
  // The array is taken before the schema is imported, so a bad schema still releases the array.
  auto owner = TakeArray(array);
  COLUMNAR_ASSIGN_OR_RAISE(auto t, ImportTypeImpl(type));
  return ImportArrayOwned(std::move(owner), t);
}

Result<std::shared_ptr<RecordBatch>> ImportRecordBatchImpl(ArrowArray* array, std::shared_ptr<Schema> schema) {
  auto owner = TakeArray(array);
  if (!schema) return Status::Invalid("Import schema is null");
  COLUMNAR_ASSIGN_OR_RAISE(auto struct_array, ImportArrayOwned(std::move(owner), struct_(schema->fields())));
  // A record batch has no validity of its own, so a null row in the struct could not be
  // represented and is rejected.
  if (struct_array->null_count() != 0) {
    return Status::Invalid("Cannot import record batch: struct array has nulls at the top level");
  }
  return RecordBatch::Make(std::move(schema), struct_array->length(),
                           static_cast<const StructArray&>(*struct_array).fields());
}

Result<std::shared_ptr<RecordBatch>> ImportRecordBatchImpl(ArrowArray* array, ArrowSchema* schema) {
  auto owner = TakeArray(array);
  COLUMNAR_ASSIGN_OR_RAISE(auto s, ImportSchemaImpl(schema));
  // The other overload expects a struct it can take from, so the array is moved out of the
  // temporary owner again. That leaves the owner with an emptied struct, and the array is released
  // once, by the new owner.
  ArrowArray moved;
  ArrowArrayMove(&owner->array, &moved);
  return ImportRecordBatchImpl(&moved, std::move(s));
}

Result<std::shared_ptr<RecordBatchReader>> ImportRecordBatchReaderImpl(ArrowArrayStream* stream) {
  auto reader = std::make_shared<ImportedStreamReader>();
  // Must come before Init, which calls into the stream straight away.
  if (stream->release == nullptr) return Status::Invalid("Cannot import a released ArrowArrayStream");
  COLUMNAR_RETURN_NOT_OK(reader->Init(stream));
  return std::shared_ptr<RecordBatchReader>(std::move(reader));
}

}  // namespace

// The public functions add only the error category; ownership of the C structs is handled in the
// implementations above, which take them over on failure as well.
Result<std::shared_ptr<DataType>> ImportType(ArrowSchema* schema) { return TagBridge(ImportTypeImpl(schema)); }
Result<std::shared_ptr<Field>> ImportField(ArrowSchema* schema) { return TagBridge(ImportFieldImpl(schema)); }
Result<std::shared_ptr<Schema>> ImportSchema(ArrowSchema* schema) { return TagBridge(ImportSchemaImpl(schema)); }
Result<std::shared_ptr<Array>> ImportArray(ArrowArray* array, std::shared_ptr<DataType> type) {
  return TagBridge(ImportArrayImpl(array, std::move(type)));
}
Result<std::shared_ptr<Array>> ImportArray(ArrowArray* array, ArrowSchema* type) {
  return TagBridge(ImportArrayImpl(array, type));
}
Result<std::shared_ptr<RecordBatch>> ImportRecordBatch(ArrowArray* array, std::shared_ptr<Schema> schema) {
  return TagBridge(ImportRecordBatchImpl(array, std::move(schema)));
}
Result<std::shared_ptr<RecordBatch>> ImportRecordBatch(ArrowArray* array, ArrowSchema* schema) {
  return TagBridge(ImportRecordBatchImpl(array, schema));
}
Result<std::shared_ptr<RecordBatchReader>> ImportRecordBatchReader(ArrowArrayStream* stream) {
  return TagBridge(ImportRecordBatchReaderImpl(stream));
}

}  // namespace columnar
