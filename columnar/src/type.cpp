/*
 * Implements the runtime type system of a columnar data library: data types describe their
 * buffers, compare with one another and render as text, fields pair a type with a name and
 * nullability, and schemas hold an ordered list of fields. Nested types keep their element fields
 * in the shared children_ vector, and accessors, equality and printing find each child there by
 * position. Validation sits in the static Make functions, which return a Result; the lower-case
 * factories at the end call constructors directly, so their arguments must already be valid.
 * Equality and both text forms recurse from type to field and back to type. Changes to a field or
 * schema produce a new object and leave the old one as it was.
 */
#include "columnar/type.h"

#include <limits>
#include <ostream>
#include <sstream>

namespace columnar {

DataType::~DataType() = default;

// Gives the short unit suffix that the ToString methods put in brackets; TimeUnitDisplayName gives
// the long word used by ToDisplayString. A unit added to the enum needs a case in both.
const char* TimeUnitToString(TimeUnit::type unit) {
  switch (unit) {
    case TimeUnit::SECOND:
      return "s";
    case TimeUnit::MILLI:
      return "ms";
    case TimeUnit::MICRO:
      return "us";
    case TimeUnit::NANO:
      return "ns";
  }
  // Reached only when the value matches none of the cases above, for instance an integer cast to
  // the enum, so callers still get a printable string.
  return "?";
}

const char* TimeUnitDisplayName(TimeUnit::type unit) {
  switch (unit) {
    case TimeUnit::SECOND:
      return "Second";
    case TimeUnit::MILLI:
      return "Millisecond";
    case TimeUnit::MICRO:
      return "Microsecond";
    case TimeUnit::NANO:
      return "Nanosecond";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& os, const DataType& type) { return os << type.ToString(); }

// ---------------------------------------------------------------------------------------------
// Layouts

namespace {
using Spec = DataTypeLayout::BufferSpec;
// The width is 0 for these three kinds because just FIXED_WIDTH buffers carry a byte width.
constexpr Spec kBitmap{DataTypeLayout::BITMAP, 0};
constexpr Spec kAlwaysNull{DataTypeLayout::ALWAYS_NULL, 0};
constexpr Spec kVariable{DataTypeLayout::VARIABLE_WIDTH, 0};
// The width is in bytes, not bits, so callers that start from bit_width() must divide by 8 first.
constexpr Spec Fixed(int64_t width) { return Spec{DataTypeLayout::FIXED_WIDTH, width}; }

// Fills in the buffer list and nothing else. Types that need the variadic or has_dictionary flag
// set it on the returned object.
DataTypeLayout Layout(std::initializer_list<Spec> specs) {
  DataTypeLayout layout;
  layout.buffers.assign(specs.begin(), specs.end());
  return layout;
}
}  // namespace

// There are no values to store, so the single slot says that every entry is null.
DataTypeLayout NullType::layout() const { return Layout({kAlwaysNull}); }
DataTypeLayout FixedSizeBinaryType::layout() const { return Layout({kBitmap, Fixed(byte_width_)}); }
// Boolean values are packed as bits, so the data buffer is a second bitmap. The byte-width formula
// below cannot express this, since 1 / 8 is 0 in integer division.
DataTypeLayout BooleanType::layout() const { return Layout({kBitmap, kBitmap}); }
// Layout for plain fixed-width values: a validity bitmap, then one data buffer. A 32-bit type
// yields a width of 4. The division drops any remainder, so use this only for classes whose
// bit_width() is a multiple of 8.
#define COLUMNAR_FIXED_LAYOUT(CLASS) \
  DataTypeLayout CLASS::layout() const { return Layout({kBitmap, Fixed(bit_width() / 8)}); }
COLUMNAR_FIXED_LAYOUT(Int8Type)
COLUMNAR_FIXED_LAYOUT(Int16Type)
COLUMNAR_FIXED_LAYOUT(Int32Type)
COLUMNAR_FIXED_LAYOUT(Int64Type)
COLUMNAR_FIXED_LAYOUT(UInt8Type)
COLUMNAR_FIXED_LAYOUT(UInt16Type)
COLUMNAR_FIXED_LAYOUT(UInt32Type)
COLUMNAR_FIXED_LAYOUT(UInt64Type)
COLUMNAR_FIXED_LAYOUT(HalfFloatType)
COLUMNAR_FIXED_LAYOUT(FloatType)
COLUMNAR_FIXED_LAYOUT(DoubleType)
COLUMNAR_FIXED_LAYOUT(Date32Type)
COLUMNAR_FIXED_LAYOUT(Date64Type)
COLUMNAR_FIXED_LAYOUT(Time32Type)
COLUMNAR_FIXED_LAYOUT(Time64Type)
COLUMNAR_FIXED_LAYOUT(TimestampType)
COLUMNAR_FIXED_LAYOUT(DurationType)
COLUMNAR_FIXED_LAYOUT(MonthIntervalType)
COLUMNAR_FIXED_LAYOUT(DayTimeIntervalType)
COLUMNAR_FIXED_LAYOUT(MonthDayNanoIntervalType)
#undef COLUMNAR_FIXED_LAYOUT

DataTypeLayout BinaryType::layout() const { return Layout({kBitmap, Fixed(4), kVariable}); }
// The second buffer holds 4-byte offsets into the third, which holds the bytes of all strings end
// to end. StringType and BinaryType share this shape and must change together.
DataTypeLayout StringType::layout() const { return Layout({kBitmap, Fixed(4), kVariable}); }
// Same shape as the binary layout above, but with 8-byte offsets, so the data buffer can outgrow
// the range of a 32-bit offset.
DataTypeLayout LargeBinaryType::layout() const { return Layout({kBitmap, Fixed(8), kVariable}); }
DataTypeLayout LargeStringType::layout() const { return Layout({kBitmap, Fixed(8), kVariable}); }
// Each value has a fixed 16-byte entry in the second buffer. The variadic flag says that a varying
// number of data buffers may follow the two listed, so code that walks buffers must not take this
// list as the full count.
DataTypeLayout BinaryViewType::layout() const {
  DataTypeLayout layout = Layout({kBitmap, Fixed(16)});
  layout.variadic = true;
  return layout;
}
// Only the bitmap and the 4-byte offsets belong to the list itself; the elements live in the
// child.
DataTypeLayout ListType::layout() const { return Layout({kBitmap, Fixed(4)}); }
DataTypeLayout LargeListType::layout() const { return Layout({kBitmap, Fixed(8)}); }
// A view stores a separate size next to each offset, so the end of a list does not have to be the
// start of the next one.
DataTypeLayout ListViewType::layout() const { return Layout({kBitmap, Fixed(4), Fixed(4)}); }
DataTypeLayout LargeListViewType::layout() const { return Layout({kBitmap, Fixed(8), Fixed(8)}); }
// No offsets are needed because every list has the same length: with a list size of 3, list i
// starts at child element 3 * i.
DataTypeLayout FixedSizeListType::layout() const { return Layout({kBitmap}); }
// A struct owns just its validity bitmap; the values are stored in its children.
DataTypeLayout StructType::layout() const { return Layout({kBitmap}); }
// The one-byte buffer holds the type code that selects a child for each slot. The first slot is
// ALWAYS_NULL because a union has no validity bitmap of its own.
DataTypeLayout UnionType::layout() const {
  if (mode() == SPARSE) return Layout({kAlwaysNull, Fixed(1)});
  // A dense union adds a 4-byte offset per slot, since its children are packed and the slot number
  // does not give the position in the child. In a sparse union it does.
  return Layout({kAlwaysNull, Fixed(1), Fixed(4)});
}
// The stored column consists of indices, so the layout is that of the index type with a flag
// added. With 32-bit indices that means a bitmap and a buffer of width 4; the value type has no
// influence.
DataTypeLayout DictionaryType::layout() const {
  DataTypeLayout layout = index_type_->layout();
  layout.has_dictionary = true;
  return layout;
}
// Holds no data buffer of its own: run ends and values are both children.
DataTypeLayout RunEndEncodedType::layout() const { return Layout({kAlwaysNull}); }

// Width of one stored index, matching layout(), not the width of a dictionary value.
int DictionaryType::bit_width() const { return index_type_->bit_width(); }

// ---------------------------------------------------------------------------------------------
// Constructors of parameterised types

Result<std::shared_ptr<DataType>> FixedSizeBinaryType::Make(int32_t byte_width) {
  // A width of zero is accepted; only negative widths are refused here.
  if (byte_width < 0) return Status::Invalid("Negative FixedSizeBinaryType byte width: ", byte_width);
  // The width in bits must fit the int that bit_width() returns.
  constexpr int32_t kMaxByteWidth = std::numeric_limits<int32_t>::max() / 8;
  // The limit works out at 2147483647 / 8 = 268435455 bytes, and 268435455 * 8 = 2147483640 still
  // fits. One byte more would overflow the bit count.
  if (byte_width > kMaxByteWidth) {
    return Status::Invalid("FixedSizeBinaryType byte width ", byte_width, " exceeds the maximum of ", kMaxByteWidth);
  }
  return std::make_shared<FixedSizeBinaryType>(byte_width);
}

std::string FixedSizeBinaryType::ToString() const {
  return "fixed_size_binary[" + std::to_string(byte_width_) + "]";
}

// Shared by the decimal classes, which supply their own name: prefix "decimal128" with precision
// 10 and scale 2 gives "decimal128(10, 2)".
std::string DecimalType::FormatParams(const char* prefix) const {
  return std::string(prefix) + "(" + std::to_string(precision_) + ", " + std::to_string(scale_) + ")";
}

// Maps a storage width in bits to a type id. Other widths give nullopt rather than an error, so
// the caller must test the result before using it.
std::optional<Type::type> DecimalType::TypeIdForBitWidth(int32_t bit_width) {
  switch (bit_width) {
    case 32:
      return Type::DECIMAL32;
    case 64:
      return Type::DECIMAL64;
    case 128:
      return Type::DECIMAL128;
    case 256:
      return Type::DECIMAL256;
    default:
      return std::nullopt;
  }
}

// Picks the concrete class from a type id known only at run time. The precision check is left to
// that class's own Make, because the permitted range differs by width.
Result<std::shared_ptr<DataType>> DecimalType::Make(Type::type type_id, int32_t precision, int32_t scale) {
  switch (type_id) {
    case Type::DECIMAL32:
      return Decimal32Type::Make(precision, scale);
    case Type::DECIMAL64:
      return Decimal64Type::Make(precision, scale);
    case Type::DECIMAL128:
      return Decimal128Type::Make(precision, scale);
    case Type::DECIMAL256:
      return Decimal256Type::Make(precision, scale);
    default:
      // The cast makes the message show the numeric id.
      return Status::Invalid("Not a decimal type id: ", static_cast<int>(type_id));
  }
}

// Both precision bounds are inclusive and are looked up in the class being expanded, so each
// decimal width applies its own limits. Only the precision is tested here; any scale, negative
// included, is passed on to the constructor.
#define COLUMNAR_DECIMAL_MAKE(CLASS)                                                              \
  Result<std::shared_ptr<DataType>> CLASS::Make(int32_t precision, int32_t scale) {               \
    if (precision < kMinPrecision || precision > kMaxPrecision) {                                 \
      return Status::Invalid("Decimal precision out of range [", kMinPrecision, ", ", kMaxPrecision, \
                             "]: ", precision);                                                   \
    }                                                                                             \
    return std::make_shared<CLASS>(precision, scale);                                             \
  }
COLUMNAR_DECIMAL_MAKE(Decimal32Type)
COLUMNAR_DECIMAL_MAKE(Decimal64Type)
COLUMNAR_DECIMAL_MAKE(Decimal128Type)
COLUMNAR_DECIMAL_MAKE(Decimal256Type)
#undef COLUMNAR_DECIMAL_MAKE

std::string Time32Type::ToString() const { return std::string("time32[") + TimeUnitToString(unit_) + "]"; }
std::string Time64Type::ToString() const { return std::string("time64[") + TimeUnitToString(unit_) + "]"; }
std::string DurationType::ToString() const { return std::string("duration[") + TimeUnitToString(unit_) + "]"; }
// The zone part appears only when a time zone is set: microseconds print as "timestamp[us]", and
// with zone UTC as "timestamp[us, tz=UTC]".
std::string TimestampType::ToString() const {
  std::string out = std::string("timestamp[") + TimeUnitToString(unit_);
  if (!timezone_.empty()) out += ", tz=" + timezone_;
  return out + "]";
}

// Stores the element field as children_[0]. value_type(), DataType::Equals and ToDisplayString all
// read that slot, so it has to stay the first child.
BaseListType::BaseListType(Type::type id, std::shared_ptr<Field> value_field) : NestedType(id) {
  children_ = {std::move(value_field)};
}
const std::shared_ptr<DataType>& BaseListType::value_type() const { return children_[0]->type(); }

// A bare element type is wrapped in a field named "item". This holds for all list variants below,
// and the name shows up in the printed form, as in "list<item: ...>". Use the Field overload to
// choose another name or nullability.
ListType::ListType(std::shared_ptr<DataType> value_type)
    : ListType(std::make_shared<Field>("item", std::move(value_type))) {}
LargeListType::LargeListType(std::shared_ptr<DataType> value_type)
    : LargeListType(std::make_shared<Field>("item", std::move(value_type))) {}
ListViewType::ListViewType(std::shared_ptr<DataType> value_type)
    : ListViewType(std::make_shared<Field>("item", std::move(value_type))) {}
LargeListViewType::LargeListViewType(std::shared_ptr<DataType> value_type)
    : LargeListViewType(std::make_shared<Field>("item", std::move(value_type))) {}
FixedSizeListType::FixedSizeListType(std::shared_ptr<DataType> value_type, int32_t list_size)
    : FixedSizeListType(std::make_shared<Field>("item", std::move(value_type)), list_size) {}

// Prints the whole element field, so its name and a possible " not null" appear inside the angle
// brackets, not just the element type.
std::string ListType::ToString() const { return "list<" + value_field()->ToString() + ">"; }
std::string LargeListType::ToString() const { return "large_list<" + value_field()->ToString() + ">"; }
std::string ListViewType::ToString() const { return "list_view<" + value_field()->ToString() + ">"; }
std::string LargeListViewType::ToString() const {
  return "large_list_view<" + value_field()->ToString() + ">";
}
// The list size follows the bracketed field: three elements per list print as
// "fixed_size_list<item: ...>[3]".
std::string FixedSizeListType::ToString() const {
  return "fixed_size_list<" + value_field()->ToString() + ">[" + std::to_string(list_size_) + "]";
}

// The key field is created non-nullable, which is the same rule that Make enforces on fields built
// elsewhere. The value field takes the default nullability of Field.
MapType::MapType(std::shared_ptr<DataType> key_type, std::shared_ptr<DataType> item_type, bool keys_sorted)
    : MapType(std::make_shared<Field>("key", std::move(key_type), false),
              std::make_shared<Field>("value", std::move(item_type)), keys_sorted) {}

// Wraps key and item in a two-child struct inside a non-nullable field named "entries", because a
// map is stored as a list of such structs. The key must come first: key_field() and item_field()
// go by position.
MapType::MapType(std::shared_ptr<Field> key_field, std::shared_ptr<Field> item_field, bool keys_sorted)
    : MapType(std::make_shared<Field>("entries",
                                      std::make_shared<StructType>(FieldVector{std::move(key_field),
                                                                               std::move(item_field)}),
                                      false),
              keys_sorted, 0) {}

// The constructor the others end in. It builds a list whose id is MAP, so the list accessors also
// work on maps. The unnamed int is not read; it just gives this overload its own signature.
// Nothing is checked here, so the field must already be a struct of key and item.
MapType::MapType(std::shared_ptr<Field> value_field, bool keys_sorted, int)
    : ListType(Type::MAP, std::move(value_field)), keys_sorted_(keys_sorted) {}

// Checks an existing entry field before wrapping it. The field must not be null, since it is
// dereferenced at once.
Result<std::shared_ptr<DataType>> MapType::Make(std::shared_ptr<Field> value_field, bool keys_sorted) {
  const auto& value_type = value_field->type();
  // The struct test has to come before the child tests below, which would mean nothing for another
  // type.
  if (value_field->nullable() || value_type->id() != Type::STRUCT) {
    return Status::TypeError("Map entry field should be non-nullable struct");
  }
  if (value_type->num_fields() != 2) {
    return Status::TypeError("Map entry field should have two children (got ", value_type->num_fields(), ")");
  }
  // Runs after the count check, so child 0 is known to exist. The item field may be nullable or
  // not.
  if (value_type->field(0)->nullable()) return Status::TypeError("Map key field should be non-nullable");
  return std::shared_ptr<DataType>(new MapType(std::move(value_field), keys_sorted, 0));
}

// value_type() is the entries struct, so child 0 is the key and child 1 the item. The field names
// are not consulted, and other names work just as well.
const std::shared_ptr<Field>& MapType::key_field() const { return value_type()->field(0); }
const std::shared_ptr<Field>& MapType::item_field() const { return value_type()->field(1); }
const std::shared_ptr<DataType>& MapType::key_type() const { return key_field()->type(); }
const std::shared_ptr<DataType>& MapType::item_type() const { return item_field()->type(); }

// Leaves out the field names and the entries struct and shows just the two types, for example
// "map<K, V not null, keys_sorted>". A nullable item gets no mark.
std::string MapType::ToString() const {
  std::string out = "map<" + key_type()->ToString() + ", " + item_type()->ToString();
  if (!item_field()->nullable()) out += " not null";
  if (keys_sorted_) out += ", keys_sorted";
  return out + ">";
}

StructType::StructType(FieldVector fields) : NestedType(type_id) { children_ = std::move(fields); }

std::string StructType::ToString() const {
  std::string out = "struct<";
  for (size_t i = 0; i < children_.size(); ++i) {
    if (i > 0) out += ", ";
    out += children_[i]->ToString();
  }
  return out + ">";
}

// Names need not be unique within a struct, so this returns every matching position in ascending
// order, or an empty vector if there is none.
std::vector<int> StructType::GetAllFieldIndices(std::string_view name) const {
  std::vector<int> out;
  for (size_t i = 0; i < children_.size(); ++i) {
    if (children_[i]->name() == name) out.push_back(static_cast<int>(i));
  }
  return out;
}

// Returns -1 both when the name is missing and when it occurs more than once. With fields a, b, a,
// looking up "b" gives 1 but "a" gives -1. Use GetAllFieldIndices to tell the two cases apart.
int StructType::GetFieldIndex(std::string_view name) const {
  const auto all = GetAllFieldIndices(name);
  return all.size() == 1 ? all[0] : -1;
}

// Null carries the same double meaning as -1 above: not found, or ambiguous.
std::shared_ptr<Field> StructType::GetFieldByName(std::string_view name) const {
  const int index = GetFieldIndex(name);
  return index < 0 ? nullptr : children_[static_cast<size_t>(index)];
}

// Keeps two mappings in step: type_codes_ goes from child position to code, and child_ids_ goes
// from code back to child position. The second starts filled with kInvalidChildId so that unused
// codes can be recognised. With codes {5, 7}, child_ids_[5] is 0 and child_ids_[7] is 1.
UnionType::UnionType(FieldVector fields, std::vector<int8_t> type_codes, Type::type id)
    : NestedType(id), type_codes_(std::move(type_codes)), child_ids_(kMaxTypeCode + 1, kInvalidChildId) {
  children_ = std::move(fields);
  // No codes given means that children are numbered from 0 in order. The test must read the member
  // type_codes_, because the parameter has already been moved from.
  if (type_codes_.empty()) {
    for (size_t i = 0; i < children_.size(); ++i) type_codes_.push_back(static_cast<int8_t>(i));
  }
  for (size_t i = 0; i < type_codes_.size(); ++i) {
    const int8_t code = type_codes_[i];
    // Negative codes are skipped, since the cast to size_t would turn them into huge indices. If a
    // code is repeated, the later child takes the slot; Make rejects both cases beforehand.
    if (code >= 0) child_ids_[static_cast<size_t>(code)] = static_cast<int>(i);
  }
}

// Validates the fields and codes, then builds the class that matches the mode. Empty codes are
// passed on empty, and the constructor numbers the children.
Result<std::shared_ptr<DataType>> UnionType::Make(FieldVector fields, std::vector<int8_t> type_codes,
                                                  Mode mode) {
  if (type_codes.empty()) {
    // Default codes run from 0 to the number of fields minus 1, so kMaxTypeCode + 1 fields is the
    // most that can be numbered.
    if (fields.size() > static_cast<size_t>(kMaxTypeCode) + 1) return Status::Invalid("Union has too many fields");
  } else {
    if (type_codes.size() != fields.size()) {
      return Status::Invalid("Union should get the same number of fields as type codes");
    }
    std::vector<bool> seen(kMaxTypeCode + 1, false);
    for (int8_t code : type_codes) {
      // Must come before the lookup in seen, which uses the code as an index.
      if (code < 0) return Status::Invalid("Union type code out of bounds");
      // A repeated code would make it impossible to tell which child a slot refers to.
      // Brace-converting to int makes the message show a number, because int8_t normally streams
      // as a character.
      if (seen[static_cast<size_t>(code)]) return Status::Invalid("Union type code ", int{code}, " repeated");
      seen[static_cast<size_t>(code)] = true;
    }
  }
  if (mode == SPARSE) return std::make_shared<SparseUnionType>(std::move(fields), std::move(type_codes));
  return std::make_shared<DenseUnionType>(std::move(fields), std::move(type_codes));
}

// Each child is followed by its type code: codes 5 and 7 print as "<a: ...=5, b: ...=7>" after the
// type name. type_codes_ must have one entry per child, as it is read with the same index.
std::string UnionType::ToString() const {
  std::string out = name() + "<";
  for (size_t i = 0; i < children_.size(); ++i) {
    if (i > 0) out += ", ";
    out += children_[i]->ToString() + "=" + std::to_string(static_cast<int>(type_codes_[i]));
  }
  return out + ">";
}

// Index and value type are kept in their own members, not in children_. Code that walks children_
// therefore sees nothing of a dictionary, and Equals has to treat it separately.
DictionaryType::DictionaryType(std::shared_ptr<DataType> index_type, std::shared_ptr<DataType> value_type,
                               bool ordered)
    : FixedWidthType(type_id), index_type_(std::move(index_type)), value_type_(std::move(value_type)), ordered_(ordered) {}

Result<std::shared_ptr<DataType>> DictionaryType::Make(std::shared_ptr<DataType> index_type,
                                                       std::shared_ptr<DataType> value_type, bool ordered) {
  // The null test comes first because id() would dereference the pointer; the message below guards
  // against null in the same way.
  if (!index_type || !is_integer(index_type->id())) {
    return Status::TypeError("Dictionary index type should be integer, got ",
                             index_type ? index_type->ToString() : std::string("null"));
  }
  return std::make_shared<DictionaryType>(std::move(index_type), std::move(value_type), ordered);
}

// Names the values before the indices, and writes the ordered flag as 1 or 0.
std::string DictionaryType::ToString() const {
  return "dictionary<values=" + value_type_->ToString() + ", indices=" + index_type_->ToString() +
         ", ordered=" + (ordered_ ? "1" : "0") + ">";
}

// The run ends are child 0 and cannot be null, as each one marks where a run stops. The values are
// child 1 and may be null, which is how a run of nulls is represented. The accessors below depend
// on this order.
RunEndEncodedType::RunEndEncodedType(std::shared_ptr<DataType> run_end_type, std::shared_ptr<DataType> value_type)
    : NestedType(type_id) {
  children_ = {std::make_shared<Field>("run_ends", std::move(run_end_type), false),
               std::make_shared<Field>("values", std::move(value_type), true)};
}
const std::shared_ptr<DataType>& RunEndEncodedType::run_end_type() const { return children_[0]->type(); }
const std::shared_ptr<DataType>& RunEndEncodedType::value_type() const { return children_[1]->type(); }
std::string RunEndEncodedType::ToString() const {
  return "run_end_encoded<run_ends: " + run_end_type()->ToString() + ", values: " + value_type()->ToString() + ">";
}

// ---------------------------------------------------------------------------------------------
// Equality

namespace {

// Compares position by position, so the same fields in another order are unequal. Both
// DataType::Equals and Schema::Equals use it. The size check keeps the loop from reading past the
// end of right.
bool FieldsEqual(const FieldVector& left, const FieldVector& right, bool check_metadata) {
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (!left[i]->Equals(*right[i], check_metadata)) return false;
  }
  return true;
}

// Compares the parameters that are stored outside children_. Both types must have the same id,
// because right is cast to the class chosen from left. Child fields and dictionary types are left
// to DataType::Equals, and a new type with parameters of its own needs a case here or differing
// instances will compare equal.
bool ParamsEqual(const DataType& left, const DataType& right) {
  switch (left.id()) {
    case Type::FIXED_SIZE_BINARY:
      return static_cast<const FixedSizeBinaryType&>(left).byte_width() ==
             static_cast<const FixedSizeBinaryType&>(right).byte_width();
    case Type::DECIMAL32:
    case Type::DECIMAL64:
    case Type::DECIMAL128:
    case Type::DECIMAL256: {
      const auto& l = static_cast<const DecimalType&>(left);
      const auto& r = static_cast<const DecimalType&>(right);
      return l.precision() == r.precision() && l.scale() == r.scale();
    }
    case Type::TIME32:
    case Type::TIME64:
      return static_cast<const TimeType&>(left).unit() == static_cast<const TimeType&>(right).unit();
    case Type::TIMESTAMP: {
      const auto& l = static_cast<const TimestampType&>(left);
      const auto& r = static_cast<const TimestampType&>(right);
      // Zones are compared as text, so "UTC" and "+00:00" count as different even though they name
      // the same offset.
      return l.unit() == r.unit() && l.timezone() == r.timezone();
    }
    case Type::DURATION:
      return static_cast<const DurationType&>(left).unit() == static_cast<const DurationType&>(right).unit();
    case Type::FIXED_SIZE_LIST:
      return static_cast<const FixedSizeListType&>(left).list_size() ==
             static_cast<const FixedSizeListType&>(right).list_size();
    case Type::MAP:
      return static_cast<const MapType&>(left).keys_sorted() == static_cast<const MapType&>(right).keys_sorted();
    case Type::SPARSE_UNION:
    case Type::DENSE_UNION:
      // Equal children are not enough: codes {0, 1} and {5, 7} give different types, because the
      // stored code bytes mean different things.
      return static_cast<const UnionType&>(left).type_codes() == static_cast<const UnionType&>(right).type_codes();
    default:
      return true;
  }
}

}  // namespace

// Structural equality, from cheap to costly: same object, same id, same parameters, then a
// recursive look at nested types. check_metadata is handed down through all levels.
bool DataType::Equals(const DataType& other, bool check_metadata) const {
  if (this == &other) return true;
  // The order of the two tests matters: ParamsEqual casts both sides on the strength of the id, so
  // it may run only once the ids are known to match.
  if (id_ != other.id_ || !ParamsEqual(*this, other)) return false;
  // A dictionary's types are not in children_, so the field comparison at the end would not notice
  // any difference between them.
  if (id_ == Type::DICTIONARY) {
    const auto& l = static_cast<const DictionaryType&>(*this);
    const auto& r = static_cast<const DictionaryType&>(other);
    return l.ordered() == r.ordered() && l.index_type()->Equals(*r.index_type(), check_metadata) &&
           l.value_type()->Equals(*r.value_type(), check_metadata);
  }
  // List-like children compare by type and nullability, not by name, as Arrow does for lists.
  if (id_ == Type::LIST || id_ == Type::LARGE_LIST || id_ == Type::FIXED_SIZE_LIST || id_ == Type::LIST_VIEW ||
      id_ == Type::LARGE_LIST_VIEW) {
    // Maps are not among the ids tested here; they go on to the general comparison, where the
    // names of the fields count too.
    const auto& l = children_[0];
    const auto& r = other.children_[0];
    // With check_metadata set, the full field comparison runs as well, and that includes the name.
    // Lists whose elements are named "item" and "element" are therefore equal without the flag and
    // different with it.
    return l->nullable() == r->nullable() && l->type()->Equals(*r->type(), check_metadata) &&
           (!check_metadata || l->Equals(*r, true));
  }
  return FieldsEqual(children_, other.children_, check_metadata);
}

// A null pointer is unequal to any type rather than an error.
bool DataType::Equals(const std::shared_ptr<DataType>& other, bool check_metadata) const {
  return other != nullptr && Equals(*other, check_metadata);
}

// ---------------------------------------------------------------------------------------------
// Display form for the kernel's messages

namespace {

// Puts text in double quotes and escapes just quotes and backslashes, so a"b becomes "a\"b".
// Control characters such as newlines are copied unchanged.
std::string DebugQuote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Mutually recursive with DataType::ToDisplayString, so nested types expand in full. The dict_id
// and dict_is_ordered parts are constant text and are not read from the type.
std::string Field::ToDisplayString() const {
  std::string out = "Field { name: " + DebugQuote(name_) + ", data_type: " + type_->ToDisplayString() +
                    ", nullable: " + (nullable_ ? "true" : "false") +
                    ", dict_id: 0, dict_is_ordered: false, metadata: {";
  if (metadata_) {
    // The pairs appear in the order in which the metadata stores them; absent metadata leaves the
    // braces empty.
    for (int64_t i = 0; i < metadata_->size(); ++i) {
      if (i > 0) out += ", ";
      out += DebugQuote(metadata_->key(i)) + ": " + DebugQuote(metadata_->value(i));
    }
  }
  return out + "} }";
}

// A second text form, with names and punctuation that differ from ToString(). Each case builds its
// string independently, so a change to one form does not carry over to the other.
std::string DataType::ToDisplayString() const {
  switch (id_) {
    case Type::NA:
      return "Null";
    case Type::BOOL:
      return "Boolean";
    case Type::INT8:
      return "Int8";
    case Type::INT16:
      return "Int16";
    case Type::INT32:
      return "Int32";
    case Type::INT64:
      return "Int64";
    case Type::UINT8:
      return "UInt8";
    case Type::UINT16:
      return "UInt16";
    case Type::UINT32:
      return "UInt32";
    case Type::UINT64:
      return "UInt64";
    case Type::HALF_FLOAT:
      return "Float16";
    case Type::FLOAT:
      return "Float32";
    case Type::DOUBLE:
      return "Float64";
    case Type::STRING:
      return "Utf8";
    case Type::LARGE_STRING:
      return "LargeUtf8";
    case Type::STRING_VIEW:
      return "Utf8View";
    case Type::BINARY:
      return "Binary";
    case Type::LARGE_BINARY:
      return "LargeBinary";
    case Type::BINARY_VIEW:
      return "BinaryView";
    case Type::FIXED_SIZE_BINARY:
      return "FixedSizeBinary(" + std::to_string(static_cast<const FixedSizeBinaryType&>(*this).byte_width()) + ")";
    case Type::DATE32:
      return "Date32";
    case Type::DATE64:
      return "Date64";
    case Type::TIME32:
      return std::string("Time32(") + TimeUnitDisplayName(static_cast<const Time32Type&>(*this).unit()) + ")";
    case Type::TIME64:
      return std::string("Time64(") + TimeUnitDisplayName(static_cast<const Time64Type&>(*this).unit()) + ")";
    case Type::TIMESTAMP: {
      const auto& ts = static_cast<const TimestampType&>(*this);
      // The zone is written as an optional value: Timestamp(Microsecond, None) without one,
      // Timestamp(Microsecond, Some("UTC")) with one. The explicit std::string gives both branches
      // of the conditional a common type.
      return std::string("Timestamp(") + TimeUnitDisplayName(ts.unit()) + ", " +
             (ts.timezone().empty() ? std::string("None") : "Some(" + DebugQuote(ts.timezone()) + ")") + ")";
    }
    case Type::DURATION:
      return std::string("Duration(") + TimeUnitDisplayName(static_cast<const DurationType&>(*this).unit()) + ")";
    case Type::INTERVAL_MONTHS:
      return "Interval(YearMonth)";
    case Type::INTERVAL_DAY_TIME:
      return "Interval(DayTime)";
    case Type::INTERVAL_MONTH_DAY_NANO:
      return "Interval(MonthDayNano)";
    case Type::DECIMAL32:
    case Type::DECIMAL64:
    case Type::DECIMAL128:
    case Type::DECIMAL256: {
      const auto& dec = static_cast<const DecimalType&>(*this);
      // The surrounding case labels admit just four ids, so the last branch can only be
      // DECIMAL256.
      const char* prefix = id_ == Type::DECIMAL32   ? "Decimal32("
                           : id_ == Type::DECIMAL64 ? "Decimal64("
                           : id_ == Type::DECIMAL128 ? "Decimal128("
                                                     : "Decimal256(";
      return prefix + std::to_string(dec.precision()) + ", " + std::to_string(dec.scale()) + ")";
    }
    case Type::LIST:
      // Prints the complete child field, with name, nullability and metadata, and not only the
      // element type. The other nested cases do the same.
      return "List(" + children_[0]->ToDisplayString() + ")";
    case Type::LARGE_LIST:
      return "LargeList(" + children_[0]->ToDisplayString() + ")";
    case Type::LIST_VIEW:
      return "ListView(" + children_[0]->ToDisplayString() + ")";
    case Type::LARGE_LIST_VIEW:
      return "LargeListView(" + children_[0]->ToDisplayString() + ")";
    case Type::FIXED_SIZE_LIST:
      return "FixedSizeList(" + children_[0]->ToDisplayString() + ", " +
             std::to_string(static_cast<const FixedSizeListType&>(*this).list_size()) + ")";
    case Type::MAP:
      // The child is the entries field, so key and item appear inside its struct, unlike in
      // MapType::ToString, which shows the two types directly.
      return "Map(" + children_[0]->ToDisplayString() + ", " +
             (static_cast<const MapType&>(*this).keys_sorted() ? "true" : "false") + ")";
    case Type::STRUCT: {
      std::string out = "Struct([";
      for (size_t i = 0; i < children_.size(); ++i) {
        if (i > 0) out += ", ";
        out += children_[i]->ToDisplayString();
      }
      return out + "])";
    }
    case Type::SPARSE_UNION:
    case Type::DENSE_UNION: {
      const auto& un = static_cast<const UnionType&>(*this);
      std::string out = "Union([";
      for (size_t i = 0; i < children_.size(); ++i) {
        if (i > 0) out += ", ";
        // Each child is written as a pair of type code and field. The shared index relies on
        // type_codes() having one entry per child, in the same order.
        out += "(" + std::to_string(static_cast<int>(un.type_codes()[i])) + ", " + children_[i]->ToDisplayString() + ")";
      }
      return out + "], " + (id_ == Type::SPARSE_UNION ? "Sparse" : "Dense") + ")";
    }
    case Type::DICTIONARY: {
      const auto& dict = static_cast<const DictionaryType&>(*this);
      // The index type comes first here, the reverse of ToString(), and the ordered flag is not
      // shown.
      return "Dictionary(" + dict.index_type()->ToDisplayString() + ", " + dict.value_type()->ToDisplayString() + ")";
    }
    case Type::RUN_END_ENCODED:
      return "RunEndEncoded(" + children_[0]->ToDisplayString() + ", " + children_[1]->ToDisplayString() + ")";
    default:
      // An id with no case above falls back to the ordinary text form.
      return ToString();
  }
}

// ---------------------------------------------------------------------------------------------
// Field

std::shared_ptr<Field> Field::WithMetadata(std::shared_ptr<const KeyValueMetadata> metadata) const {
  // Replaces the metadata as a whole, and a null pointer clears it. The new field shares the type
  // object with this one.
  return std::make_shared<Field>(name_, type_, nullable_, std::move(metadata));
}
// Combines the given pairs with the existing ones. Without existing metadata there is nothing to
// merge into, so a copy is taken, and the new field does not depend on the lifetime of the
// caller's reference.
std::shared_ptr<Field> Field::WithMergedMetadata(const KeyValueMetadata& metadata) const {
  std::shared_ptr<const KeyValueMetadata> merged =
      metadata_ ? metadata_->Merge(metadata) : metadata.Copy();
  return std::make_shared<Field>(name_, type_, nullable_, std::move(merged));
}
std::shared_ptr<Field> Field::RemoveMetadata() const { return std::make_shared<Field>(name_, type_, nullable_); }
// Name, nullability and metadata carry over. The metadata object is shared between the two fields
// rather than duplicated, and the same holds for WithName and WithNullable.
std::shared_ptr<Field> Field::WithType(std::shared_ptr<DataType> type) const {
  return std::make_shared<Field>(name_, std::move(type), nullable_, metadata_);
}
std::shared_ptr<Field> Field::WithName(std::string name) const {
  return std::make_shared<Field>(std::move(name), type_, nullable_, metadata_);
}
std::shared_ptr<Field> Field::WithNullable(bool nullable) const {
  return std::make_shared<Field>(name_, type_, nullable, metadata_);
}

namespace {
// Treats a null pointer and an empty metadata object as the same thing, so a field that never had
// metadata equals one whose metadata holds no pairs.
bool MetadataEqual(const std::shared_ptr<const KeyValueMetadata>& left,
                   const std::shared_ptr<const KeyValueMetadata>& right) {
  const bool left_empty = left == nullptr || left->size() == 0;
  const bool right_empty = right == nullptr || right->size() == 0;
  // If at least one side is empty, the two are equal only when both are. Past this line both
  // pointers are non-null, which the call below needs.
  if (left_empty || right_empty) return left_empty == right_empty;
  return left->Equals(*right);
}
}  // namespace

// Compares name and nullability before the possibly deep type comparison. Metadata is ignored
// unless check_metadata is set, and the flag also reaches fields nested inside the type.
bool Field::Equals(const Field& other, bool check_metadata) const {
  if (this == &other) return true;
  if (name_ != other.name_ || nullable_ != other.nullable_) return false;
  if (!type_->Equals(*other.type_, check_metadata)) return false;
  return !check_metadata || MetadataEqual(metadata_, other.metadata_);
}

bool Field::Equals(const std::shared_ptr<Field>& other, bool check_metadata) const {
  return other != nullptr && Equals(*other, check_metadata);
}

// Writes "name: type", with " not null" added for non-nullable fields; nullable ones get no mark.
// Nested types call this for their children, so the format shows up inside their text as well.
std::string Field::ToString(bool show_metadata) const {
  std::string out = name_ + ": " + type_->ToString();
  if (!nullable_) out += " not null";
  if (show_metadata && HasMetadata()) out += metadata_->ToString();
  return out;
}

// ---------------------------------------------------------------------------------------------
// Schema

std::vector<std::string> Schema::field_names() const {
  std::vector<std::string> names;
  names.reserve(fields_.size());
  for (const auto& f : fields_) names.push_back(f->name());
  return names;
}

// Column names may repeat, so all matching positions are returned, in ascending order.
std::vector<int> Schema::GetAllFieldIndices(std::string_view name) const {
  std::vector<int> out;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i]->name() == name) out.push_back(static_cast<int>(i));
  }
  return out;
}

// As with StructType::GetFieldIndex, -1 stands for a missing name and also for one that several
// columns share.
int Schema::GetFieldIndex(std::string_view name) const {
  const auto all = GetAllFieldIndices(name);
  return all.size() == 1 ? all[0] : -1;
}

// Null means that the name is missing or not unique, so callers must check before dereferencing.
std::shared_ptr<Field> Schema::GetFieldByName(std::string_view name) const {
  const int index = GetFieldIndex(name);
  return index < 0 ? nullptr : fields_[static_cast<size_t>(index)];
}

// The new schema points to the same field objects; only the schema-level metadata is replaced, and
// metadata on the fields stays.
std::shared_ptr<Schema> Schema::WithMetadata(std::shared_ptr<const KeyValueMetadata> metadata) const {
  return std::make_shared<Schema>(fields_, std::move(metadata));
}
std::shared_ptr<Schema> Schema::RemoveMetadata() const { return std::make_shared<Schema>(fields_); }

Result<std::shared_ptr<Schema>> Schema::AddField(int i, std::shared_ptr<Field> field) const {
  // An index equal to num_fields() is allowed and appends: with 3 columns, 0 to 3 are accepted.
  if (i < 0 || i > num_fields()) return Status::Invalid("Invalid column index to add field.");
  // Copies the vector of pointers, not the fields, so this schema keeps its own list while both
  // share the unchanged fields.
  FieldVector fields = fields_;
  fields.insert(fields.begin() + i, std::move(field));
  return std::make_shared<Schema>(std::move(fields), metadata_);
}

Result<std::shared_ptr<Schema>> Schema::SetField(int i, std::shared_ptr<Field> field) const {
  // The index must name an existing column here, so with 3 columns only 0 to 2 are accepted.
  // RemoveField has the same range.
  if (i < 0 || i >= num_fields()) return Status::Invalid("Invalid column index to set field.");
  FieldVector fields = fields_;
  fields[static_cast<size_t>(i)] = std::move(field);
  return std::make_shared<Schema>(std::move(fields), metadata_);
}

Result<std::shared_ptr<Schema>> Schema::RemoveField(int i) const {
  if (i < 0 || i >= num_fields()) return Status::Invalid("Invalid column index to remove field.");
  FieldVector fields = fields_;
  // Later columns move down by one, so indices obtained from the old schema do not fit the new
  // one.
  fields.erase(fields.begin() + i);
  return std::make_shared<Schema>(std::move(fields), metadata_);
}

// Column order matters, as the fields are compared by position. With check_metadata set, both the
// metadata of the fields and that of the schema must match.
bool Schema::Equals(const Schema& other, bool check_metadata) const {
  if (this == &other) return true;
  if (!FieldsEqual(fields_, other.fields_, check_metadata)) return false;
  return !check_metadata || MetadataEqual(metadata_, other.metadata_);
}

bool Schema::Equals(const std::shared_ptr<Schema>& other, bool check_metadata) const {
  return other != nullptr && Equals(*other, check_metadata);
}

// One field per line, with no newline after the last. An empty schema gives an empty string unless
// metadata is shown.
std::string Schema::ToString(bool show_metadata) const {
  std::string out;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) out += "\n";
    out += fields_[i]->ToString(show_metadata);
  }
  if (show_metadata && HasMetadata()) out += metadata_->ToString();
  return out;
}

// ---------------------------------------------------------------------------------------------
// Factories

#define COLUMNAR_SINGLETON(NAME, CLASS)                                      \
  const std::shared_ptr<DataType>& NAME() {                                 \
    static const std::shared_ptr<DataType> instance = std::make_shared<CLASS>(); \
    return instance;                                                         \
  }
// Each of these functions creates its instance on the first call, which C++ makes thread-safe for
// local statics, and later returns a reference to the same pointer. Comparing two such types then
// ends at the identity check in DataType::Equals. The scheme suits only types without parameters.
COLUMNAR_SINGLETON(null, NullType)
COLUMNAR_SINGLETON(boolean, BooleanType)
COLUMNAR_SINGLETON(int8, Int8Type)
COLUMNAR_SINGLETON(int16, Int16Type)
COLUMNAR_SINGLETON(int32, Int32Type)
COLUMNAR_SINGLETON(int64, Int64Type)
COLUMNAR_SINGLETON(uint8, UInt8Type)
COLUMNAR_SINGLETON(uint16, UInt16Type)
COLUMNAR_SINGLETON(uint32, UInt32Type)
COLUMNAR_SINGLETON(uint64, UInt64Type)
COLUMNAR_SINGLETON(float16, HalfFloatType)
COLUMNAR_SINGLETON(float32, FloatType)
COLUMNAR_SINGLETON(float64, DoubleType)
COLUMNAR_SINGLETON(utf8, StringType)
COLUMNAR_SINGLETON(large_utf8, LargeStringType)
COLUMNAR_SINGLETON(utf8_view, StringViewType)
COLUMNAR_SINGLETON(binary, BinaryType)
COLUMNAR_SINGLETON(large_binary, LargeBinaryType)
COLUMNAR_SINGLETON(binary_view, BinaryViewType)
COLUMNAR_SINGLETON(date32, Date32Type)
COLUMNAR_SINGLETON(date64, Date64Type)
COLUMNAR_SINGLETON(month_interval, MonthIntervalType)
COLUMNAR_SINGLETON(day_time_interval, DayTimeIntervalType)
COLUMNAR_SINGLETON(month_day_nano_interval, MonthDayNanoIntervalType)
#undef COLUMNAR_SINGLETON

std::shared_ptr<DataType> fixed_size_binary(int32_t byte_width) {
  // Skips the width limits that FixedSizeBinaryType::Make applies; use Make when the width comes
  // from outside and an error status is wanted.
  return std::make_shared<FixedSizeBinaryType>(byte_width);
}
std::shared_ptr<DataType> time32(TimeUnit::type unit) { return std::make_shared<Time32Type>(unit); }
std::shared_ptr<DataType> time64(TimeUnit::type unit) { return std::make_shared<Time64Type>(unit); }
std::shared_ptr<DataType> timestamp(TimeUnit::type unit) { return std::make_shared<TimestampType>(unit); }
std::shared_ptr<DataType> timestamp(TimeUnit::type unit, std::string timezone) {
  return std::make_shared<TimestampType>(unit, std::move(timezone));
}
std::shared_ptr<DataType> duration(TimeUnit::type unit) { return std::make_shared<DurationType>(unit); }
std::shared_ptr<DataType> decimal32(int32_t precision, int32_t scale) {
  return std::make_shared<Decimal32Type>(precision, scale);
}
std::shared_ptr<DataType> decimal64(int32_t precision, int32_t scale) {
  return std::make_shared<Decimal64Type>(precision, scale);
}
std::shared_ptr<DataType> decimal128(int32_t precision, int32_t scale) {
  return std::make_shared<Decimal128Type>(precision, scale);
}
std::shared_ptr<DataType> decimal256(int32_t precision, int32_t scale) {
  return std::make_shared<Decimal256Type>(precision, scale);
}
// Chooses the narrower of two widths by precision: a value equal to Decimal128Type::kMaxPrecision
// still gives decimal128, and one more gives decimal256. The 32-bit and 64-bit types are not
// considered and must be requested by name.
std::shared_ptr<DataType> decimal(int32_t precision, int32_t scale) {
  return precision <= Decimal128Type::kMaxPrecision ? decimal128(precision, scale) : decimal256(precision, scale);
}

// The list factories come in pairs: this form names the element field "item", while the Field form
// keeps the caller's name, nullability and metadata.
std::shared_ptr<DataType> list(std::shared_ptr<DataType> value_type) {
  return std::make_shared<ListType>(std::move(value_type));
}
std::shared_ptr<DataType> list(std::shared_ptr<Field> value_field) {
  return std::make_shared<ListType>(std::move(value_field));
}
std::shared_ptr<DataType> large_list(std::shared_ptr<DataType> value_type) {
  return std::make_shared<LargeListType>(std::move(value_type));
}
std::shared_ptr<DataType> large_list(std::shared_ptr<Field> value_field) {
  return std::make_shared<LargeListType>(std::move(value_field));
}
std::shared_ptr<DataType> list_view(std::shared_ptr<DataType> value_type) {
  return std::make_shared<ListViewType>(std::move(value_type));
}
std::shared_ptr<DataType> list_view(std::shared_ptr<Field> value_field) {
  return std::make_shared<ListViewType>(std::move(value_field));
}
std::shared_ptr<DataType> large_list_view(std::shared_ptr<DataType> value_type) {
  return std::make_shared<LargeListViewType>(std::move(value_type));
}
std::shared_ptr<DataType> large_list_view(std::shared_ptr<Field> value_field) {
  return std::make_shared<LargeListViewType>(std::move(value_field));
}
std::shared_ptr<DataType> fixed_size_list(std::shared_ptr<DataType> value_type, int32_t list_size) {
  return std::make_shared<FixedSizeListType>(std::move(value_type), list_size);
}
std::shared_ptr<DataType> fixed_size_list(std::shared_ptr<Field> value_field, int32_t list_size) {
  return std::make_shared<FixedSizeListType>(std::move(value_field), list_size);
}
std::shared_ptr<DataType> map(std::shared_ptr<DataType> key_type, std::shared_ptr<DataType> item_type,
                              bool keys_sorted) {
  return std::make_shared<MapType>(std::move(key_type), std::move(item_type), keys_sorted);
}
// Lets the caller set the name, nullability and metadata of the item, while the key field is still
// built here as non-nullable, so the rule checked by MapType::Make holds.
std::shared_ptr<DataType> map(std::shared_ptr<DataType> key_type, std::shared_ptr<Field> item_field,
                              bool keys_sorted) {
  return std::make_shared<MapType>(std::make_shared<Field>("key", std::move(key_type), false),
                                   std::move(item_field), keys_sorted);
}
std::shared_ptr<DataType> struct_(FieldVector fields) { return std::make_shared<StructType>(std::move(fields)); }
// Empty type_codes number the children from 0. Codes that are given must be non-negative, distinct
// and one per field, which UnionType::Make would check.
std::shared_ptr<DataType> sparse_union(FieldVector fields, std::vector<int8_t> type_codes) {
  return std::make_shared<SparseUnionType>(std::move(fields), std::move(type_codes));
}
std::shared_ptr<DataType> dense_union(FieldVector fields, std::vector<int8_t> type_codes) {
  return std::make_shared<DenseUnionType>(std::move(fields), std::move(type_codes));
}
// The index type must be a non-null integer type, because layout() and bit_width() call straight
// into it.
std::shared_ptr<DataType> dictionary(std::shared_ptr<DataType> index_type, std::shared_ptr<DataType> value_type,
                                     bool ordered) {
  return std::make_shared<DictionaryType>(std::move(index_type), std::move(value_type), ordered);
}
// The first type becomes the non-nullable "run_ends" child, the second the nullable "values"
// child.
std::shared_ptr<DataType> run_end_encoded(std::shared_ptr<DataType> run_end_type,
                                          std::shared_ptr<DataType> value_type) {
  return std::make_shared<RunEndEncodedType>(std::move(run_end_type), std::move(value_type));
}

std::shared_ptr<Field> field(std::string name, std::shared_ptr<DataType> type, bool nullable,
                             std::shared_ptr<const KeyValueMetadata> metadata) {
  return std::make_shared<Field>(std::move(name), std::move(type), nullable, std::move(metadata));
}
std::shared_ptr<Schema> schema(FieldVector fields, std::shared_ptr<const KeyValueMetadata> metadata) {
  return std::make_shared<Schema>(std::move(fields), std::move(metadata));
}

}  // namespace columnar
