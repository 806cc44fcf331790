/*
 * Renders column values as JSON text through a tree of emitters that mirrors the column's type.
 * MakeJsonEmitter builds the tree once per column, choosing the type-specific code up front, and
 * each Emit call then appends one value to the caller's string, with containers calling their
 * children's emitters. Emitters hold raw array pointers and do not test their own value for null,
 * so whoever calls them must keep the arrays alive and check nullness first. For CHAR,
 * JsonEmitterAccessor runs the tree on each fetch; for other C types the text goes through
 * MakeRowTextAccessor.
 */
#include "result_set/json/json_emitter_accessor.h"

#include <charconv>
#include <string>
#include <vector>

#include "columnar/array/array_binary.h"
#include "columnar/array/array_nested.h"
#include "columnar/array/array_primitive.h"
#include "columnar/type.h"
#include "columnar/util/base64.h"
#include "quorvantel/odbc/core/diagnostics.h"
#include "result_set/accessors/cast_accessors.h"
#include "result_set/accessors/char_appender.h"
#include "result_set/accessors/direct_formatting_accessor.h"
#include "result_set/accessors/odbc_accessor.h"
#include "result_set/accessors/text_formats.h"
#include "result_set/json/json_text.h"
#include "result_set/json/scalar_to_json.h"
#include "result_set/timezone/zoned_timestamp.h"

namespace quorvantel::odbc {

namespace {

using columnar::Type;

// Appends the JSON text of one valid value of its array; callers test nullness first.
class JsonEmitter {
 public:
  virtual ~JsonEmitter() = default;
  // Must append and never clear out, because containers have already written their brackets, keys
  // and earlier elements into the same string.
  virtual void Emit(int64_t row, std::string& out) = 0;
};

// Declared early because MakeStructEmitter and MakeJsonEmitter call each other.
std::unique_ptr<JsonEmitter> MakeJsonEmitter(const std::shared_ptr<columnar::Array>& array);

// Format is a stateless functor created at each call, so the formatting is bound at compile time
// and only Emit itself is virtual. ArrayT must match the array's real type, since the cast in the
// constructor is unchecked.
template <typename ArrayT, typename Format>
class ScalarJsonEmitter : public JsonEmitter {
 public:
  explicit ScalarJsonEmitter(const columnar::Array* array) : array_(static_cast<const ArrayT*>(array)) {}
  void Emit(int64_t row, std::string& out) override { Format{}(array_->Value(row), out); }

 private:
  const ArrayT* array_;
};

struct FormatBool {
  void operator()(bool value, std::string& out) const { out += value ? "true" : "false"; }
};
struct FormatInt {
  template <typename T>
  void operator()(T value, std::string& out) const {
    // The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20 characters
    // each, so to_chars cannot run out of room and its error code needs no test.
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof(digits), value);
    out.append(digits, result.ptr);
  }
};
// Float columns come here too; the value widens to double exactly when it is passed.
struct FormatDouble {
  void operator()(double value, std::string& out) const { AppendJsonDouble(out, value); }
};

// Picks the format from the element's C type, so integers keep full 64-bit precision instead of
// passing through a double.
template <typename T>
std::unique_ptr<JsonEmitter> MakeNumberEmitter(const columnar::Array* array) {
  using ArrayT = columnar::NumericArray<T>;
  if constexpr (std::is_floating_point_v<typename T::c_type>) {
    return std::make_unique<ScalarJsonEmitter<ArrayT, FormatDouble>>(array);
  } else {
    return std::make_unique<ScalarJsonEmitter<ArrayT, FormatInt>>(array);
  }
}

// Hands the bytes to AppendJsonString straight from the array's view, with no copy in between. One
// template covers the string arrays with normal and large offsets.
template <typename ArrayT>
class StringJsonEmitter : public JsonEmitter {
 public:
  explicit StringJsonEmitter(const columnar::Array* array) : array_(static_cast<const ArrayT*>(array)) {}
  void Emit(int64_t row, std::string& out) override {
    auto view = array_->GetView(row);
    AppendJsonString(reinterpret_cast<const uint8_t*>(view.data()), view.size(), out);
  }

 private:
  const ArrayT* array_;
};

// Writes binary values as base64 inside a JSON string. The encoded text is built in scratch_, a
// member reused from row to row to save allocations, so one instance must not emit from two
// threads at once.
template <typename ArrayT>
class Base64JsonEmitter : public JsonEmitter {
 public:
  explicit Base64JsonEmitter(const columnar::Array* array) : array_(static_cast<const ArrayT*>(array)) {}
  void Emit(int64_t row, std::string& out) override {
    auto view = array_->GetView(row);
    // append_base64 adds to what is there, so without this the previous row's text would come
    // first.
    scratch_.clear();
    columnar::util::append_base64(std::string_view(view.data(), view.size()), scratch_);
    AppendJsonString(reinterpret_cast<const uint8_t*>(scratch_.data()), scratch_.size(), out);
  }

 private:
  const ArrayT* array_;
  std::string scratch_;
};

// The formatter is built once from the column's type and reused for every row. Its text is put
// between quotes here and does not pass through AppendJsonString.
class TimestampJsonEmitter : public JsonEmitter {
 public:
  explicit TimestampJsonEmitter(const columnar::Array* array)
      : array_(static_cast<const columnar::NumericArray<columnar::TimestampType>*>(array)),
        formatter_(*array->type()) {}
  void Emit(int64_t row, std::string& out) override {
    char text[TimestampTextFormatter::kMaxTextBytes];
    // Format returns the text's length, and exactly that many characters are appended.
    const int length = formatter_.Format(array_->Value(row), text);
    out.push_back('"');
    out.append(text, static_cast<size_t>(length));
    out.push_back('"');
  }

 private:
  const columnar::NumericArray<columnar::TimestampType>* array_;
  TimestampTextFormatter formatter_;
};

// Dates, times and decimals: through a scalar and its generic JSON text.
class ScalarFallbackJsonEmitter : public JsonEmitter {
 public:
  explicit ScalarFallbackJsonEmitter(const columnar::Array* array) : array_(array) {}
  void Emit(int64_t row, std::string& out) override {
    auto scalar = array_->GetScalar(row);
    if (!scalar.ok()) {
      out += "null";
      return;
    }
    // The scalar's JSON text is appended as it comes, so any quotes have to be part of it already.
    out += core::ConvertToJson(**scalar);
  }

 private:
  const columnar::Array* array_;
};

// Writes a list as a JSON array by running one child emitter over a range of the shared values
// array. Offsets 5 with length 3 visit elements 5, 6 and 7; an empty list has start equal to end
// and gives [].
template <typename ListArrayT>
class ListJsonEmitter : public JsonEmitter {
 public:
  ListJsonEmitter(const columnar::Array* array, std::unique_ptr<JsonEmitter> child)
      : array_(static_cast<const ListArrayT*>(array)), values_(array_->values()), child_(std::move(child)) {}
  // The child emitter goes first, while values_ is still held.
  ~ListJsonEmitter() override { child_.reset(); }
  void Emit(int64_t row, std::string& out) override {
    const int64_t start = array_->value_offset(row);
    const int64_t end = start + array_->value_length(row);
    out.push_back('[');
    for (int64_t j = start; j < end; ++j) {
      if (j > start) out.push_back(',');
      // A null element keeps its place as null, and the test has to be here because child emitters
      // read the value without checking.
      if (values_->IsNull(j)) {
        out += "null";
      } else {
        child_->Emit(j, out);
      }
    }
    out.push_back(']');
  }

 private:
  const ListArrayT* array_;
  std::shared_ptr<columnar::Array> values_;
  std::unique_ptr<JsonEmitter> child_;
};

// Writes a struct row as a JSON object. The three vectors run in parallel: index i gives a field's
// ready-made key text, its array and its emitter, so they must have the same length and order.
// Null fields are written as null, not left out.
class StructJsonEmitter : public JsonEmitter {
 public:
  StructJsonEmitter(std::vector<std::string> keys, std::vector<std::shared_ptr<columnar::Array>> children,
                    std::vector<std::unique_ptr<JsonEmitter>> emitters)
      : keys_(std::move(keys)), children_(std::move(children)), emitters_(std::move(emitters)) {}
  // Emitters keep raw pointers into the arrays in children_, so they are dropped before those
  // arrays are released.
  ~StructJsonEmitter() override { emitters_.clear(); }
  void Emit(int64_t row, std::string& out) override {
    out.push_back('{');
    for (size_t i = 0; i < emitters_.size(); ++i) {
      if (i > 0) out.push_back(',');
      out += keys_[i];
      if (children_[i]->IsNull(row)) {
        out += "null";
      } else {
        // Child arrays share the struct's row numbering, so row is passed on unchanged, unlike in
        // lists and maps.
        emitters_[i]->Emit(row, out);
      }
    }
    out.push_back('}');
  }

 private:
  std::vector<std::string> keys_;
  std::vector<std::shared_ptr<columnar::Array>> children_;
  std::vector<std::unique_ptr<JsonEmitter>> emitters_;
};

// Writes a map row as a braced list of key and item pairs. Keys and items sit in two parallel
// arrays, and entry j of one belongs to entry j of the other. Entries come out in stored order,
// and repeated keys are not merged.
class MapJsonEmitter : public JsonEmitter {
 public:
  MapJsonEmitter(const columnar::MapArray* array, std::unique_ptr<JsonEmitter> key_emitter,
                 std::unique_ptr<JsonEmitter> item_emitter)
      : array_(array), keys_(array->keys()), items_(array->items()), key_emitter_(std::move(key_emitter)),
        item_emitter_(std::move(item_emitter)) {}
  ~MapJsonEmitter() override {
    key_emitter_.reset();
    item_emitter_.reset();
  }
  void Emit(int64_t row, std::string& out) override {
    // The row's offsets give one range that is valid for both arrays; a map without entries gives
    // {}.
    const int64_t start = array_->value_offset(row);
    const int64_t end = start + array_->value_length(row);
    out.push_back('{');
    for (int64_t j = start; j < end; ++j) {
      if (j > start) out.push_back(',');
      if (keys_->IsNull(j)) {
        out += "null";
      } else {
        key_emitter_->Emit(j, out);
      }
      out.push_back(':');
      if (items_->IsNull(j)) {
        out += "null";
      } else {
        item_emitter_->Emit(j, out);
      }
    }
    out.push_back('}');
  }

 private:
  const columnar::MapArray* array_;
  std::shared_ptr<columnar::Array> keys_;
  std::shared_ptr<columnar::Array> items_;
  std::unique_ptr<JsonEmitter> key_emitter_;
  std::unique_ptr<JsonEmitter> item_emitter_;
};

// Collects the parts of a StructJsonEmitter field by field. Key text is escaped and given its
// colon here, once per column, so emitting a row only copies it.
std::unique_ptr<JsonEmitter> MakeStructEmitter(const std::shared_ptr<columnar::Array>& array) {
  const auto& structs = static_cast<const columnar::StructArray&>(*array);
  const auto& type = *structs.struct_type();
  std::vector<std::string> keys;
  std::vector<std::shared_ptr<columnar::Array>> children;
  std::vector<std::unique_ptr<JsonEmitter>> emitters;
  for (int i = 0; i < type.num_fields(); ++i) {
    auto child = structs.field(i);
    auto emitter = MakeJsonEmitter(child);
    // One field without an emitter rules out the whole struct, so a column is rendered completely
    // or not at all.
    if (emitter == nullptr) return nullptr;
    const std::string& name = type.field(i)->name();
    std::string key;
    AppendJsonString(reinterpret_cast<const uint8_t*>(name.data()), name.size(), key);
    key.push_back(':');
    keys.push_back(std::move(key));
    // The same array the emitter was built on is stored beside it, which keeps the emitter's raw
    // pointer valid.
    children.push_back(std::move(child));
    emitters.push_back(std::move(emitter));
  }
  return std::make_unique<StructJsonEmitter>(std::move(keys), std::move(children), std::move(emitters));
}

// Chooses the emitter by type id and recurses into nested types. Null means that this type, or one
// nested at any depth inside it, is not served, and each container passes that null upward. A list
// of structs, for example, gets a ListJsonEmitter whose child is a StructJsonEmitter.
std::unique_ptr<JsonEmitter> MakeJsonEmitter(const std::shared_ptr<columnar::Array>& array) {
  const columnar::Array* a = array.get();
  switch (array->type_id()) {
    case Type::BOOL: return std::make_unique<ScalarJsonEmitter<columnar::BooleanArray, FormatBool>>(a);
    case Type::INT8: return MakeNumberEmitter<columnar::Int8Type>(a);
    case Type::INT16: return MakeNumberEmitter<columnar::Int16Type>(a);
    case Type::INT32: return MakeNumberEmitter<columnar::Int32Type>(a);
    case Type::INT64: return MakeNumberEmitter<columnar::Int64Type>(a);
    case Type::UINT8: return MakeNumberEmitter<columnar::UInt8Type>(a);
    case Type::UINT16: return MakeNumberEmitter<columnar::UInt16Type>(a);
    case Type::UINT32: return MakeNumberEmitter<columnar::UInt32Type>(a);
    case Type::UINT64: return MakeNumberEmitter<columnar::UInt64Type>(a);
    case Type::FLOAT: return MakeNumberEmitter<columnar::FloatType>(a);
    case Type::DOUBLE: return MakeNumberEmitter<columnar::DoubleType>(a);
    case Type::STRING: return std::make_unique<StringJsonEmitter<columnar::StringArray>>(a);
    case Type::LARGE_STRING: return std::make_unique<StringJsonEmitter<columnar::LargeStringArray>>(a);
    case Type::BINARY: return std::make_unique<Base64JsonEmitter<columnar::BinaryArray>>(a);
    case Type::LARGE_BINARY: return std::make_unique<Base64JsonEmitter<columnar::LargeBinaryArray>>(a);
    case Type::FIXED_SIZE_BINARY: return std::make_unique<Base64JsonEmitter<columnar::FixedSizeBinaryArray>>(a);
    case Type::DATE32:
    case Type::DATE64:
    case Type::TIME32:
    case Type::TIME64:
    case Type::DECIMAL128:
    case Type::DECIMAL256: return std::make_unique<ScalarFallbackJsonEmitter>(a);
    case Type::TIMESTAMP: return std::make_unique<TimestampJsonEmitter>(a);
    case Type::LIST: {
      auto child = MakeJsonEmitter(static_cast<const columnar::ListArray&>(*array).values());
      if (child == nullptr) return nullptr;
      return std::make_unique<ListJsonEmitter<columnar::ListArray>>(a, std::move(child));
    }
    case Type::LARGE_LIST: {
      auto child = MakeJsonEmitter(static_cast<const columnar::LargeListArray&>(*array).values());
      if (child == nullptr) return nullptr;
      return std::make_unique<ListJsonEmitter<columnar::LargeListArray>>(a, std::move(child));
    }
    case Type::STRUCT: return MakeStructEmitter(array);
    case Type::MAP: {
      // Keys and items each get an emitter of their own, so both types must be served.
      const auto* map = static_cast<const columnar::MapArray*>(a);
      auto keys = MakeJsonEmitter(map->keys());
      if (keys == nullptr) return nullptr;
      auto items = MakeJsonEmitter(map->items());
      if (items == nullptr) return nullptr;
      return std::make_unique<MapJsonEmitter>(map, std::move(keys), std::move(items));
    }
    default: return nullptr;
  }
}

// Serves CHAR bindings by rendering each cell when it is fetched. It owns the column as well as
// the emitter tree, because the tree only points into the column. GetColumnarData and CellText
// share scratch_, so they must not run at the same time on one accessor.
class JsonEmitterAccessor : public core::Accessor, public CharAppender {
 public:
  JsonEmitterAccessor(std::shared_ptr<columnar::Array> array, std::unique_ptr<JsonEmitter> root)
      : core::Accessor(core::CDataType_CHAR), array_(std::move(array)), root_(std::move(root)) {}
  ~JsonEmitterAccessor() override { root_.reset(); }

  size_t GetColumnarData(core::ColumnBinding* binding, int64_t starting_row, int64_t cells, int64_t& value_offset,
                         bool update_value_offset, core::Diagnostics& diagnostics,
                         uint16_t* row_status_array) override {
    for (int64_t i = 0; i < cells; ++i) {
      const int64_t row = starting_row + i;
      // The root emitter does not check nullness either, so the test happens here.
      if (array_->IsNull(row)) {
        // A null can be reported only through the indicator, so fetching one without an indicator
        // buffer is an error.
        if (binding->indicator == nullptr) core::ThrowNullWithoutIndicator();
        // Output arrays are indexed by the cell's place in this batch, not by row: with
        // starting_row 100, row 102 lands in slot 2.
        binding->indicator[i] = core::kNullData;
        continue;
      }
      scratch_.clear();
      root_->Emit(row, scratch_);
      const uint16_t status = CopyTextCell(scratch_.data(), static_cast<int64_t>(scratch_.size()), binding, i,
                                           value_offset, update_value_offset, diagnostics);
      if (row_status_array != nullptr) row_status_array[i] = status;
    }
    // A negative count skips the loop and must return 0, since casting -1 to size_t would give a
    // huge number.
    return static_cast<size_t>(cells < 0 ? 0 : cells);
  }
  size_t GetCellLength(core::ColumnBinding* binding) const override { return binding->buffer_length; }

  // The returned view points into scratch_ and holds only until the next CellText or
  // GetColumnarData call. Callers must test for null beforehand.
  std::string_view CellText(int64_t row) override {
    scratch_.clear();
    root_->Emit(row, scratch_);
    return scratch_;
  }

 private:
  std::shared_ptr<columnar::Array> array_;
  std::unique_ptr<JsonEmitter> root_;
  std::string scratch_;
};

}  // namespace

// Returns null when the column's type has no emitter, so the caller has to be ready to handle that
// case.
std::unique_ptr<core::Accessor> MakeJsonEmitterAccessor(const std::shared_ptr<columnar::Array>& column,
                                                        core::CDataType c_type) {
  auto root = MakeJsonEmitter(column);
  if (root == nullptr) return nullptr;
  // For CHAR the tree moves into the accessor. Otherwise the callback borrows root by reference,
  // and root dies when this function returns, so the callback must not be kept for later use.
  if (c_type == core::CDataType_CHAR) return std::make_unique<JsonEmitterAccessor>(column, std::move(root));
  // Wide text is the same text, made once for the column.
  return MakeRowTextAccessor(column, c_type, [&root](int64_t row, std::string& text) { root->Emit(row, text); });
}

}  // namespace quorvantel::odbc
