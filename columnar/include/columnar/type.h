/*
 * Describes which types a column can have, how each is laid out in buffers, and the Field and
 * Schema objects that name typed columns. Code holding a DataType switches on id() or asks the
 * is_* helpers, then casts to the concrete class for its parameters; templates use the static
 * type_id and c_type instead. Nested types keep their children as Field objects in
 * DataType::children_, and each Field points to a DataType, so the two form a tree. These objects
 * are shared through shared_ptr and offer no public setters: the With... methods and the schema
 * edits return new objects.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "columnar/status.h"
#include "columnar/type_fwd.h"
#include "columnar/util/key_value_metadata.h"

namespace columnar {

// Type ids, numbered exactly as Arrow numbers them: callers switch on the integer value.
struct Type {
  // Being an unscoped enum inside a struct, the values are written Type::INT32 and convert to int
  // implicitly. New ids belong at the end, before MAX_ID, since inserting one would renumber those
  // after it.
  enum type : int {
    // Id of NullType, whose display name is "null" although the enumerator is NA.
    NA = 0,
    BOOL = 1,
    // The ids 2 to 9 are the eight integer types without a gap, and is_integer tests just that
    // range.
    UINT8 = 2,
    INT8 = 3,
    UINT16 = 4,
    INT16 = 5,
    UINT32 = 6,
    INT32 = 7,
    UINT64 = 8,
    INT64 = 9,
    HALF_FLOAT = 10,
    FLOAT = 11,
    DOUBLE = 12,
    STRING = 13,
    BINARY = 14,
    FIXED_SIZE_BINARY = 15,
    DATE32 = 16,
    DATE64 = 17,
    TIMESTAMP = 18,
    TIME32 = 19,
    TIME64 = 20,
    INTERVAL_MONTHS = 21,
    INTERVAL_DAY_TIME = 22,
    // The decimal ids are split: 128 and 256 bits are 23 and 24, while 32 and 64 bits are 43 and
    // 44. A range check would take in unrelated types, so is_decimal compares each id.
    DECIMAL128 = 23,
    DECIMAL256 = 24,
    LIST = 25,
    STRUCT = 26,
    SPARSE_UNION = 27,
    DENSE_UNION = 28,
    DICTIONARY = 29,
    MAP = 30,
    EXTENSION = 31,
    FIXED_SIZE_LIST = 32,
    DURATION = 33,
    LARGE_STRING = 34,
    LARGE_BINARY = 35,
    LARGE_LIST = 36,
    INTERVAL_MONTH_DAY_NANO = 37,
    RUN_END_ENCODED = 38,
    STRING_VIEW = 39,
    BINARY_VIEW = 40,
    LIST_VIEW = 41,
    LARGE_LIST_VIEW = 42,
    DECIMAL32 = 43,
    DECIMAL64 = 44,
    // One past the last id, now 45, so it can size a table indexed by type id. It is not a type
    // itself.
    MAX_ID
  };
};

// Units run from coarse to fine, and each step multiplies the count by 1000: 2 in SECOND equals
// 2000 in MILLI and 2000000 in MICRO.
struct TimeUnit {
  enum type : int { SECOND = 0, MILLI = 1, MICRO = 2, NANO = 3 };
};

// "s", "ms", "us", "ns".
const char* TimeUnitToString(TimeUnit::type unit);
// "Second", "Millisecond", "Microsecond", "Nanosecond".
const char* TimeUnitDisplayName(TimeUnit::type unit);

// Memory layout of one buffer of a type: bitmap, fixed width (bytes), or always absent/variable.
struct DataTypeLayout {
  // BITMAP is kept apart from FIXED_WIDTH because its values take one bit, which byte_width cannot
  // express.
  enum BufferKind { FIXED_WIDTH, VARIABLE_WIDTH, BITMAP, ALWAYS_NULL };
  struct BufferSpec {
    BufferKind kind;
    int64_t byte_width;  // for FIXED_WIDTH
  };
  // The buffers in the order the type defines them, so a buffer is identified by its position
  // here.
  std::vector<BufferSpec> buffers;
  bool has_dictionary = false;
  // Binary/string views carry any number of variadic data buffers after the fixed ones.
  bool variadic = false;
};

// Base of all types. Instances cannot be copied and are meant to be owned by a shared_ptr;
// different objects can describe the same type, so compare with Equals and not by pointer.
class DataType : public std::enable_shared_from_this<DataType> {
 public:
  // Each concrete class passes its own type_id, and the id does not change afterwards. Code that
  // casts after checking id() depends on the two matching.
  explicit DataType(Type::type id) : id_(id) {}
  virtual ~DataType();
  DataType(const DataType&) = delete;
  DataType& operator=(const DataType&) = delete;

  // The cheap way to find the concrete class: a switch on this value followed by a static_cast
  // replaces a dynamic_cast.
  Type::type id() const { return id_; }

  // Structural equality; `check_metadata` also compares the metadata of child fields.
  bool Equals(const DataType& other, bool check_metadata = false) const;
  // Convenience overload for callers that hold the other type by shared_ptr, which is how the
  // factories return it.
  bool Equals(const std::shared_ptr<DataType>& other, bool check_metadata = false) const;

  // Arrow's lower-case form: "int64", "timestamp[us, tz=UTC]", "decimal128(10, 2)",
  // "list<item: int32>".
  virtual std::string ToString() const = 0;
  // The display form of the kernel's messages: "Int64", "Utf8",
  // "Timestamp(Microsecond, Some(\"UTC\"))", "Decimal128(10, 2)".
  std::string ToDisplayString() const;
  // Short lower-case name of the type family: "int64", "timestamp", "list".
  virtual std::string name() const = 0;

  const FieldVector& fields() const { return children_; }
  int num_fields() const { return static_cast<int>(children_.size()); }
  // There is no bounds check: i must lie in 0..num_fields()-1, and a negative i turns into a huge
  // index.
  const std::shared_ptr<Field>& field(int i) const { return children_[static_cast<size_t>(i)]; }

  // Depends on the concrete class; a subclass that keeps its parent's storage, such as
  // StringViewType or MapType, inherits the parent's answer.
  virtual DataTypeLayout layout() const = 0;
  // Bits per value of fixed-width types; -1 for others.
  virtual int bit_width() const { return -1; }
  // Rounds down to whole bytes, so an int32 gives 32 / 8 = 4 but a bool gives 1 / 8 = 0. Types
  // without a fixed width give -1. Code that sizes buffers for bools must use bit_width() instead.
  int byte_width() const {
    int bits = bit_width();
    return bits > 0 ? bits / 8 : -1;
  }

  // Gets an owning pointer from a plain reference. The object must already be owned by a
  // shared_ptr; for one on the stack, shared_from_this throws std::bad_weak_ptr. The cast drops
  // const because the interfaces here exchange shared_ptr<DataType>.
  std::shared_ptr<DataType> GetSharedPtr() const {
    return std::const_pointer_cast<DataType>(shared_from_this());
  }

 protected:
  // Set once by the constructor; UnionType also derives its mode from it.
  Type::type id_;
  // Child fields of nested types, filled in by the subclass constructors. For types without
  // children it stays empty and num_fields() is 0.
  FieldVector children_;
};

std::ostream& operator<<(std::ostream& os, const DataType& type);

// ---------------------------------------------------------------------------------------------
// Fixed-width primitive types

class FixedWidthType : public DataType {
 public:
  using DataType::DataType;
};

// Groups types whose values are plain C numbers in memory. BooleanType is left out and derives
// from FixedWidthType directly, because its values are single bits and not C bools.
class PrimitiveCType : public FixedWidthType {
 public:
  using FixedWidthType::FixedWidthType;
};

class NumberType : public PrimitiveCType {
 public:
  using PrimitiveCType::PrimitiveCType;
};

// Lets code handle the eight integer widths through one class, with is_signed() and bit_width()
// telling them apart at run time.
class IntegerType : public NumberType {
 public:
  using NumberType::NumberType;
  virtual bool is_signed() const = 0;
};

// Common base of the half, single and double types. For half floats c_type is uint16_t, so
// arithmetic on c_type would work on the bit pattern and not on the number; code over floating
// types needs a separate case for it.
class FloatingPointType : public NumberType {
 public:
  using NumberType::NumberType;
  // These names are scoped to the class, so DOUBLE here is a precision and differs from the type
  // id Type::DOUBLE.
  enum Precision { HALF, SINGLE, DOUBLE };
  virtual Precision precision() const = 0;
};

// A type whose values are all null. It defines no c_type and keeps the default bit_width() of -1,
// so generic code over C values must treat it apart.
class NullType : public DataType {
 public:
  // Repeated in each concrete class so that templates can get the id without an instance, for
  // instance to match it against id().
  static constexpr Type::type type_id = Type::NA;
  static constexpr const char* type_name() { return "null"; }
  NullType() : DataType(type_id) {}
  std::string ToString() const override { return "null"; }
  std::string name() const override { return "null"; }
  DataTypeLayout layout() const override;
};

class BooleanType : public FixedWidthType {
 public:
  static constexpr Type::type type_id = Type::BOOL;
  static constexpr const char* type_name() { return "bool"; }
  using c_type = bool;
  BooleanType() : FixedWidthType(type_id) {}
  std::string ToString() const override { return "bool"; }
  std::string name() const override { return "bool"; }
  DataTypeLayout layout() const override;
  // One bit per value, which makes the inherited byte_width() return 0.
  int bit_width() const override { return 1; }
};

// Generates one class per integer type. The width is taken from sizeof(CTYPE), so it cannot drift
// from c_type: int32_t gives 4 * 8 = 32. The macro is undefined after its last use so that it does
// not leak into files that include this header.
#define COLUMNAR_INTEGER_TYPE(CLASS, ID, CTYPE, NAME, SIGNED)             \
  class CLASS : public IntegerType {                                      \
   public:                                                                \
    static constexpr Type::type type_id = Type::ID;                       \
    static constexpr const char* type_name() { return NAME; }             \
    using c_type = CTYPE;                                                 \
    CLASS() : IntegerType(type_id) {}                                     \
    std::string ToString() const override { return NAME; }                \
    std::string name() const override { return NAME; }                    \
    DataTypeLayout layout() const override;                               \
    int bit_width() const override { return static_cast<int>(sizeof(CTYPE) * 8); } \
    bool is_signed() const override { return SIGNED; }                    \
  };

// SIGNED must agree with CTYPE, as nothing here checks one against the other.
COLUMNAR_INTEGER_TYPE(Int8Type, INT8, int8_t, "int8", true)
COLUMNAR_INTEGER_TYPE(Int16Type, INT16, int16_t, "int16", true)
COLUMNAR_INTEGER_TYPE(Int32Type, INT32, int32_t, "int32", true)
COLUMNAR_INTEGER_TYPE(Int64Type, INT64, int64_t, "int64", true)
COLUMNAR_INTEGER_TYPE(UInt8Type, UINT8, uint8_t, "uint8", false)
COLUMNAR_INTEGER_TYPE(UInt16Type, UINT16, uint16_t, "uint16", false)
COLUMNAR_INTEGER_TYPE(UInt32Type, UINT32, uint32_t, "uint32", false)
COLUMNAR_INTEGER_TYPE(UInt64Type, UINT64, uint64_t, "uint64", false)
#undef COLUMNAR_INTEGER_TYPE

#define COLUMNAR_FLOAT_TYPE(CLASS, ID, CTYPE, NAME, PRECISION)            \
  class CLASS : public FloatingPointType {                                \
   public:                                                                \
    static constexpr Type::type type_id = Type::ID;                       \
    static constexpr const char* type_name() { return NAME; }             \
    using c_type = CTYPE;                                                 \
    CLASS() : FloatingPointType(type_id) {}                               \
    std::string ToString() const override { return NAME; }                \
    std::string name() const override { return NAME; }                    \
    DataTypeLayout layout() const override;                               \
    int bit_width() const override { return static_cast<int>(sizeof(CTYPE) * 8); } \
    Precision precision() const override { return PRECISION; }           \
  };

// Half floats are stored as their raw 16 bits.
COLUMNAR_FLOAT_TYPE(HalfFloatType, HALF_FLOAT, uint16_t, "halffloat", HALF)
COLUMNAR_FLOAT_TYPE(FloatType, FLOAT, float, "float", SINGLE)
COLUMNAR_FLOAT_TYPE(DoubleType, DOUBLE, double, "double", DOUBLE)
#undef COLUMNAR_FLOAT_TYPE

// ---------------------------------------------------------------------------------------------
// Binary and string types

class BaseBinaryType : public DataType {
 public:
  using DataType::DataType;
};

// Generates the variable-length types. OFFSET is the integer type of the offsets that mark where
// each value starts and ends, and is_utf8 is worked out from the id, so templates can tell text
// from raw bytes at compile time.
#define COLUMNAR_BINARY_TYPE(CLASS, ID, OFFSET, NAME)                     \
  class CLASS : public BaseBinaryType {                                   \
   public:                                                                \
    static constexpr Type::type type_id = Type::ID;                       \
    static constexpr const char* type_name() { return NAME; }             \
    static constexpr bool is_utf8 = (Type::ID == Type::STRING || Type::ID == Type::LARGE_STRING); \
    using offset_type = OFFSET;                                           \
    CLASS() : BaseBinaryType(type_id) {}                                  \
    std::string ToString() const override { return NAME; }                \
    std::string name() const override { return NAME; }                    \
    DataTypeLayout layout() const override;                               \
  };

// The 32-bit offsets limit one array to about 2 GiB of data, 2147483647 bytes; the large variants
// use 64-bit offsets for more. The string classes do not derive from the binary ones: they are
// siblings under BaseBinaryType, so a cast between them is not valid.
COLUMNAR_BINARY_TYPE(BinaryType, BINARY, int32_t, "binary")
COLUMNAR_BINARY_TYPE(StringType, STRING, int32_t, "string")
COLUMNAR_BINARY_TYPE(LargeBinaryType, LARGE_BINARY, int64_t, "large_binary")
COLUMNAR_BINARY_TYPE(LargeStringType, LARGE_STRING, int64_t, "large_string")
#undef COLUMNAR_BINARY_TYPE

// 16-byte view: length, then either the inline bytes (length <= 12) or a 4-byte prefix, buffer
// index and offset into one of the variadic data buffers.
union BinaryViewCType {
  // Short values lie whole inside the view. Both structs start with the same int32_t, which is why
  // the size can be read through either one before it is known which form applies.
  struct {
    int32_t size;
    uint8_t data[12];
  } inlined;
  struct {
    int32_t size;
    // The first four bytes of the value, so many comparisons can be settled without following the
    // reference to the data buffer.
    uint8_t prefix[4];
    // Counts among the variadic data buffers, not among all buffers of the array.
    int32_t buffer_index;
    int32_t offset;
  } ref;
  static constexpr int32_t kInlineSize = 12;
  // Decides which member of the union may be read. A value of 12 bytes is inline; one of 13 bytes
  // lives in a data buffer and must be reached through ref.
  bool is_inline() const { return inlined.size <= kInlineSize; }
  int32_t size() const { return inlined.size; }
};
// Views are stored back to back in a buffer, so padding or an added member would break reading
// that buffer as an array of this union.
static_assert(sizeof(BinaryViewCType) == 16);

// Strings or bytes stored as 16-byte views plus data buffers. Although the view has a fixed size,
// the values do not, and bit_width() stays at -1.
class BinaryViewType : public DataType {
 public:
  static constexpr Type::type type_id = Type::BINARY_VIEW;
  static constexpr const char* type_name() { return "binary_view"; }
  using c_type = BinaryViewCType;
  BinaryViewType() : DataType(type_id) {}
  std::string ToString() const override { return "binary_view"; }
  std::string name() const override { return "binary_view"; }
  DataTypeLayout layout() const override;

 protected:
  // Lets StringViewType reuse this class while passing its own id.
  explicit BinaryViewType(Type::type id) : DataType(id) {}
};

// Derives from BinaryViewType and inherits its layout, so code for binary views can take both.
// Checks must therefore look at id() when the difference matters.
class StringViewType : public BinaryViewType {
 public:
  static constexpr Type::type type_id = Type::STRING_VIEW;
  static constexpr const char* type_name() { return "string_view"; }
  StringViewType() : BinaryViewType(type_id) {}
  std::string ToString() const override { return "string_view"; }
  std::string name() const override { return "string_view"; }
};

// Values of the same byte length, laid end to end without offsets. It is also the base of the
// decimals, so being this class does not mean that id() is FIXED_SIZE_BINARY.
class FixedSizeBinaryType : public FixedWidthType {
 public:
  static constexpr Type::type type_id = Type::FIXED_SIZE_BINARY;
  static constexpr const char* type_name() { return "fixed_size_binary"; }
  // Stores the width unchecked, as a constructor cannot return an error; Make returns a Result and
  // can report a bad width.
  explicit FixedSizeBinaryType(int32_t byte_width) : FixedWidthType(type_id), byte_width_(byte_width) {}
  static Result<std::shared_ptr<DataType>> Make(int32_t byte_width);
  std::string ToString() const override;
  std::string name() const override { return "fixed_size_binary"; }
  DataTypeLayout layout() const override;
  // Derived from the stored width, so a decimal128 with 16 bytes reports 128 bits.
  int bit_width() const override { return byte_width_ * 8; }
  // Hides the non-virtual DataType::byte_width() and returns the stored width directly. Which of
  // the two runs depends on the static type of the pointer or reference.
  int32_t byte_width() const { return byte_width_; }

 protected:
  // For subclasses that share the storage but have another id.
  FixedSizeBinaryType(int32_t byte_width, Type::type id) : FixedWidthType(id), byte_width_(byte_width) {}
  int32_t byte_width_;
};

// ---------------------------------------------------------------------------------------------
// Decimals: two's complement little-endian integers of 32, 64, 128 or 256 bits with a precision and
// a (possibly negative) scale.

class DecimalType : public FixedSizeBinaryType {
 public:
  // Precision counts the significant decimal digits of the stored integer, on both sides of the
  // point.
  int32_t precision() const { return precision_; }
  // The value is the stored integer times 10 to the power of -scale: 12345 with scale 2 is 123.45,
  // and 12 with scale -3 is 12000.
  int32_t scale() const { return scale_; }
  // Picks the concrete class from a type id known at run time. Each concrete class declares a Make
  // without the id, which hides this one.
  static Result<std::shared_ptr<DataType>> Make(Type::type type_id, int32_t precision, int32_t scale);
  // The decimal type id of a storage width in bits (32, 64, 128 or 256); none for any other width.
  static std::optional<Type::type> TypeIdForBitWidth(int32_t bit_width);

 protected:
  // Passes the byte width and the id on to FixedSizeBinaryType, which then answers bit_width() and
  // layout() for all decimals.
  DecimalType(Type::type id, int32_t byte_width, int32_t precision, int32_t scale)
      : FixedSizeBinaryType(byte_width, id), precision_(precision), scale_(scale) {}
  // Shared by the generated ToString methods, which differ only in the prefix, giving forms such
  // as "decimal128(10, 2)".
  std::string FormatParams(const char* prefix) const;
  int32_t precision_;
  int32_t scale_;
};

// Generates one class per storage width. The public constructor accepts any precision, so
// parameters from outside should go through Make, which checks the range.
#define COLUMNAR_DECIMAL_TYPE(CLASS, ID, BYTES, MAXP, NAME)                            \
  class CLASS : public DecimalType {                                                   \
   public:                                                                             \
    static constexpr Type::type type_id = Type::ID;                                    \
    static constexpr const char* type_name() { return NAME; }                          \
    static constexpr int32_t kByteWidth = BYTES;                                       \
    static constexpr int32_t kMinPrecision = 1;                                        \
    static constexpr int32_t kMaxPrecision = MAXP;                                     \
    CLASS(int32_t precision, int32_t scale) : DecimalType(type_id, BYTES, precision, scale) {} \
    /* Fails unless 1 <= precision <= kMaxPrecision. */                                \
    static Result<std::shared_ptr<DataType>> Make(int32_t precision, int32_t scale);   \
    std::string ToString() const override { return FormatParams(NAME); }              \
    std::string name() const override { return NAME; }                                \
  };

// The maximum precision is the largest number of nines that fits the signed integer. For 4 bytes
// the limit is 2147483647, so 999999999 with 9 digits fits but ten nines do not; by the same rule
// 8, 16 and 32 bytes give 18, 38 and 76.
COLUMNAR_DECIMAL_TYPE(Decimal32Type, DECIMAL32, 4, 9, "decimal32")
COLUMNAR_DECIMAL_TYPE(Decimal64Type, DECIMAL64, 8, 18, "decimal64")
COLUMNAR_DECIMAL_TYPE(Decimal128Type, DECIMAL128, 16, 38, "decimal128")
COLUMNAR_DECIMAL_TYPE(Decimal256Type, DECIMAL256, 32, 76, "decimal256")
#undef COLUMNAR_DECIMAL_TYPE

// ---------------------------------------------------------------------------------------------
// Temporal types

class TemporalType : public FixedWidthType {
 public:
  using FixedWidthType::FixedWidthType;
};

// Common base of the two date types, which differ in both unit and width, so a raw value means
// nothing without the id.
class DateType : public TemporalType {
 public:
  using TemporalType::TemporalType;
};

// Days since 1970-01-01.
class Date32Type : public DateType {
 public:
  // As an example, the value 1 is 1970-01-02 and -1 is 1969-12-31.
  static constexpr Type::type type_id = Type::DATE32;
  static constexpr const char* type_name() { return "date32"; }
  using c_type = int32_t;
  Date32Type() : DateType(type_id) {}
  std::string ToString() const override { return "date32[day]"; }
  std::string name() const override { return "date32"; }
  DataTypeLayout layout() const override;
  int bit_width() const override { return 32; }
};

// Milliseconds since 1970-01-01T00:00:00.
class Date64Type : public DateType {
 public:
  // The same day is a larger number here than in Date32Type: day 1 is 86400000.
  static constexpr Type::type type_id = Type::DATE64;
  static constexpr const char* type_name() { return "date64"; }
  using c_type = int64_t;
  Date64Type() : DateType(type_id) {}
  std::string ToString() const override { return "date64[ms]"; }
  std::string name() const override { return "date64"; }
  DataTypeLayout layout() const override;
  int bit_width() const override { return 64; }
};

// Holds the unit shared by both time-of-day types. The unit gives the raw integers their meaning,
// so two arrays with equal values but different units hold different times.
class TimeType : public TemporalType {
 public:
  TimeUnit::type unit() const { return unit_; }

 protected:
  TimeType(Type::type id, TimeUnit::type unit) : TemporalType(id), unit_(unit) {}
  TimeUnit::type unit_;
};

// Time of day; seconds or milliseconds.
class Time32Type : public TimeType {
 public:
  // A day has 86400000 milliseconds, which fits in an int32_t. In microseconds it has 86400000000,
  // which does not, so the finer units need Time64Type.
  static constexpr Type::type type_id = Type::TIME32;
  static constexpr const char* type_name() { return "time32"; }
  using c_type = int32_t;
  // The constructor does not check the unit; passing SECOND or MILLI is up to the caller.
  explicit Time32Type(TimeUnit::type unit = TimeUnit::MILLI) : TimeType(type_id, unit) {}
  std::string ToString() const override;
  std::string name() const override { return "time32"; }
  DataTypeLayout layout() const override;
  int bit_width() const override { return 32; }
};

// Time of day; microseconds or nanoseconds.
class Time64Type : public TimeType {
 public:
  static constexpr Type::type type_id = Type::TIME64;
  static constexpr const char* type_name() { return "time64"; }
  using c_type = int64_t;
  // As in Time32Type the unit is not checked here; it must be MICRO or NANO.
  explicit Time64Type(TimeUnit::type unit = TimeUnit::NANO) : TimeType(type_id, unit) {}
  std::string ToString() const override;
  std::string name() const override { return "time64"; }
  DataTypeLayout layout() const override;
  int bit_width() const override { return 64; }
};

// A count of units since 1970-01-01T00:00:00, so 1500 in MILLI is one and a half seconds after it.
// In Arrow's format a zone means that the count is in UTC and the zone serves for display, while
// without one the value is a local wall-clock time.
class TimestampType : public TemporalType {
 public:
  static constexpr Type::type type_id = Type::TIMESTAMP;
  static constexpr const char* type_name() { return "timestamp"; }
  using c_type = int64_t;
  // The zone string is stored as given, without a check that such a zone exists.
  explicit TimestampType(TimeUnit::type unit = TimeUnit::MILLI, std::string timezone = "")
      : TemporalType(type_id), unit_(unit), timezone_(std::move(timezone)) {}
  TimeUnit::type unit() const { return unit_; }
  // Empty when the timestamp has no zone.
  const std::string& timezone() const { return timezone_; }
  std::string ToString() const override;
  std::string name() const override { return "timestamp"; }
  DataTypeLayout layout() const override;
  int bit_width() const override { return 64; }

 private:
  TimeUnit::type unit_;
  std::string timezone_;
};

// An elapsed time in a fixed unit. Unlike the interval types it involves no calendar, so two
// durations can be compared once their units agree.
class DurationType : public TemporalType {
 public:
  static constexpr Type::type type_id = Type::DURATION;
  static constexpr const char* type_name() { return "duration"; }
  using c_type = int64_t;
  explicit DurationType(TimeUnit::type unit = TimeUnit::MILLI) : TemporalType(type_id), unit_(unit) {}
  TimeUnit::type unit() const { return unit_; }
  std::string ToString() const override;
  std::string name() const override { return "duration"; }
  DataTypeLayout layout() const override;
  int bit_width() const override { return 64; }

 private:
  TimeUnit::type unit_;
};

// Base of the calendar intervals. Months and days vary in length, so they are kept as separate
// counts and not folded into one number of seconds.
class IntervalType : public TemporalType {
 public:
  // Inside these classes the plain name type means this enum, which is why type ids are written
  // out as Type::type.
  enum type { MONTHS, DAY_TIME, MONTH_DAY_NANO };
  virtual type interval_type() const = 0;

 protected:
  using TemporalType::TemporalType;
};

// A count of whole months in an int32_t, so a year is 12. The test helpers read it like any other
// integer column.
class MonthIntervalType : public IntervalType {
 public:
  static constexpr Type::type type_id = Type::INTERVAL_MONTHS;
  static constexpr const char* type_name() { return "month_interval"; }
  using c_type = int32_t;
  MonthIntervalType() : IntervalType(type_id) {}
  type interval_type() const override { return MONTHS; }
  std::string ToString() const override { return "month_interval"; }
  std::string name() const override { return "month_interval"; }
  DataTypeLayout layout() const override;
  int bit_width() const override { return 32; }
};

class DayTimeIntervalType : public IntervalType {
 public:
  // Mirrors one stored slot: two 32-bit integers, days first. Swapping the members would misread
  // existing buffers without any compile error.
  struct DayMilliseconds {
    int32_t days = 0;
    int32_t milliseconds = 0;
    // Compares member by member without normalizing, so 1 day is not equal to 0 days and 86400000
    // milliseconds.
    bool operator==(const DayMilliseconds&) const = default;
  };
  static constexpr Type::type type_id = Type::INTERVAL_DAY_TIME;
  static constexpr const char* type_name() { return "day_time_interval"; }
  using c_type = DayMilliseconds;
  DayTimeIntervalType() : IntervalType(type_id) {}
  type interval_type() const override { return DAY_TIME; }
  std::string ToString() const override { return "day_time_interval"; }
  std::string name() const override { return "day_time_interval"; }
  DataTypeLayout layout() const override;
  // Two 32-bit halves, which the static_assert on DayMilliseconds below ties to the struct.
  int bit_width() const override { return 64; }
};

class MonthDayNanoIntervalType : public IntervalType {
 public:
  // The two 32-bit members come first so that the 64-bit one lands at offset 8 without padding,
  // for 4 + 4 + 8 = 16 bytes.
  struct MonthDayNanos {
    int32_t months = 0;
    int32_t days = 0;
    int64_t nanoseconds = 0;
    // Also member by member: 1 month and 30 days are different values, whatever the month.
    bool operator==(const MonthDayNanos&) const = default;
  };
  static constexpr Type::type type_id = Type::INTERVAL_MONTH_DAY_NANO;
  static constexpr const char* type_name() { return "month_day_nano_interval"; }
  using c_type = MonthDayNanos;
  MonthDayNanoIntervalType() : IntervalType(type_id) {}
  type interval_type() const override { return MONTH_DAY_NANO; }
  std::string ToString() const override { return "month_day_nano_interval"; }
  std::string name() const override { return "month_day_nano_interval"; }
  DataTypeLayout layout() const override;
  int bit_width() const override { return 128; }
};
// Both structs are the c_type of their class and must match the declared bit widths, 64 and 128
// bits, for buffers to be read as arrays of them.
static_assert(sizeof(DayTimeIntervalType::DayMilliseconds) == 8);
static_assert(sizeof(MonthDayNanoIntervalType::MonthDayNanos) == 16);

// ---------------------------------------------------------------------------------------------
// Nested types

class NestedType : public DataType {
 public:
  using DataType::DataType;
};

// Base of the types with one child that holds the elements of all lists one after another. The
// subclasses differ in how a slot finds its part of that child.
class BaseListType : public NestedType {
 public:
  // Relies on the constructor having stored the one child; the index is not checked.
  const std::shared_ptr<Field>& value_field() const { return children_[0]; }
  const std::shared_ptr<DataType>& value_type() const;

 protected:
  // Protected, so that a list is created through a concrete class that supplies its id.
  BaseListType(Type::type id, std::shared_ptr<Field> value_field);
};

// List i covers the child values from offset i up to offset i + 1. For [[1, 2], [], [3]] the
// offsets are 0, 2, 2, 3, so an empty list repeats its offset. MapType derives from this class, so
// an object of it may have the id MAP.
class ListType : public BaseListType {
 public:
  static constexpr Type::type type_id = Type::LIST;
  static constexpr const char* type_name() { return "list"; }
  using offset_type = int32_t;
  // The child is named "item" and nullable.
  explicit ListType(std::shared_ptr<DataType> value_type);
  // Keeps the name, nullability and metadata of the given field, which the overload taking a bare
  // type cannot express.
  explicit ListType(std::shared_ptr<Field> value_field) : BaseListType(type_id, std::move(value_field)) {}
  std::string ToString() const override;
  std::string name() const override { return "list"; }
  DataTypeLayout layout() const override;

 protected:
  // Used by MapType, which is stored like a list but reports its own id.
  ListType(Type::type id, std::shared_ptr<Field> value_field) : BaseListType(id, std::move(value_field)) {}
};

// Like ListType but with 64-bit offsets, for children of more than 2147483647 values. It does not
// derive from ListType, so code must handle the two offset widths separately.
class LargeListType : public BaseListType {
 public:
  static constexpr Type::type type_id = Type::LARGE_LIST;
  static constexpr const char* type_name() { return "large_list"; }
  using offset_type = int64_t;
  explicit LargeListType(std::shared_ptr<DataType> value_type);
  explicit LargeListType(std::shared_ptr<Field> value_field) : BaseListType(type_id, std::move(value_field)) {}
  std::string ToString() const override;
  std::string name() const override { return "large_list"; }
  DataTypeLayout layout() const override;
};

// In Arrow's format each slot has an offset and a size of its own, so lists may lie in any order,
// share child values or leave gaps. Code that takes the end of a list from the next offset does
// not work here.
class ListViewType : public BaseListType {
 public:
  static constexpr Type::type type_id = Type::LIST_VIEW;
  static constexpr const char* type_name() { return "list_view"; }
  using offset_type = int32_t;
  explicit ListViewType(std::shared_ptr<DataType> value_type);
  explicit ListViewType(std::shared_ptr<Field> value_field) : BaseListType(type_id, std::move(value_field)) {}
  std::string ToString() const override;
  std::string name() const override { return "list_view"; }
  DataTypeLayout layout() const override;
};

// The list view with 64-bit offsets and sizes; like LargeListType it is a sibling of the 32-bit
// class and not a subclass.
class LargeListViewType : public BaseListType {
 public:
  static constexpr Type::type type_id = Type::LARGE_LIST_VIEW;
  static constexpr const char* type_name() { return "large_list_view"; }
  using offset_type = int64_t;
  explicit LargeListViewType(std::shared_ptr<DataType> value_type);
  explicit LargeListViewType(std::shared_ptr<Field> value_field)
      : BaseListType(type_id, std::move(value_field)) {}
  std::string ToString() const override;
  std::string name() const override { return "large_list_view"; }
  DataTypeLayout layout() const override;
};

// Each list has the same number of elements, so no offsets are stored: with list_size 3, list 2
// covers the child values 6 to 8. A null list takes up its 3 child values too. The bit_width()
// stays at -1, since the values live in a child.
class FixedSizeListType : public BaseListType {
 public:
  static constexpr Type::type type_id = Type::FIXED_SIZE_LIST;
  static constexpr const char* type_name() { return "fixed_size_list"; }
  // The size is stored as given; neither this constructor nor the one below returns an error for a
  // negative size.
  FixedSizeListType(std::shared_ptr<DataType> value_type, int32_t list_size);
  FixedSizeListType(std::shared_ptr<Field> value_field, int32_t list_size)
      : BaseListType(type_id, std::move(value_field)), list_size_(list_size) {}
  int32_t list_size() const { return list_size_; }
  std::string ToString() const override;
  std::string name() const override { return "fixed_size_list"; }
  DataTypeLayout layout() const override;

 private:
  int32_t list_size_;
};

// A list of non-null "entries" structs with a non-nullable "key" and a "value" child.
class MapType : public ListType {
 public:
  // Replaces the type_id inherited from ListType. The layout is inherited unchanged, so a map is
  // stored as a list whose child is the entries struct.
  static constexpr Type::type type_id = Type::MAP;
  static constexpr const char* type_name() { return "map"; }
  // Builds the entries struct from bare types; use the overload with fields when the names or
  // metadata of key and item matter.
  MapType(std::shared_ptr<DataType> key_type, std::shared_ptr<DataType> item_type,
          bool keys_sorted = false);
  MapType(std::shared_ptr<Field> key_field, std::shared_ptr<Field> item_field, bool keys_sorted = false);
  // Checks that `value_field` is a non-null struct of two children with a non-nullable first one.
  static Result<std::shared_ptr<DataType>> Make(std::shared_ptr<Field> value_field,
                                                bool keys_sorted = false);

  // The class has no members for key and item. They are children of the entries struct, one level
  // below children_, so field(0) of a map is that struct and not the key.
  const std::shared_ptr<Field>& key_field() const;
  const std::shared_ptr<Field>& item_field() const;
  const std::shared_ptr<DataType>& key_type() const;
  const std::shared_ptr<DataType>& item_type() const;
  // A statement by whoever made the type; nothing in this class checks the order of the keys.
  bool keys_sorted() const { return keys_sorted_; }
  std::string ToString() const override;
  std::string name() const override { return "map"; }

 private:
  // Takes a ready entries field. The unnamed int carries no value and merely sets this overload
  // apart from the public ones.
  MapType(std::shared_ptr<Field> value_field, bool keys_sorted, int);
  bool keys_sorted_;
};

// One child per field, with all children as long as the struct. Names need not be unique, which is
// why the lookups by name below treat duplicates as not found.
class StructType : public NestedType {
 public:
  static constexpr Type::type type_id = Type::STRUCT;
  static constexpr const char* type_name() { return "struct"; }
  explicit StructType(FieldVector fields);
  std::string ToString() const override;
  std::string name() const override { return "struct"; }
  DataTypeLayout layout() const override;

  // The field of this name, or null when there is none or more than one.
  std::shared_ptr<Field> GetFieldByName(std::string_view name) const;
  // Its index, or -1 when there is none or more than one.
  int GetFieldIndex(std::string_view name) const;
  // The way to handle duplicate names: for fields a, b, a and the name "a" it gives 0 and 2, where
  // GetFieldIndex gives -1.
  std::vector<int> GetAllFieldIndices(std::string_view name) const;
};

// Each slot holds a value of one child, chosen by an 8-bit type code. Codes need not equal child
// positions, so a code must be translated through child_ids() before it is used as an index.
class UnionType : public NestedType {
 public:
  // In Arrow's format a sparse union has children as long as the union itself and reads slot i
  // from slot i, while a dense one keeps compact children and stores an offset per slot.
  enum Mode { SPARSE, DENSE };
  // The largest int8_t value; negative codes are not allowed.
  static constexpr int8_t kMaxTypeCode = 127;
  // Marks a code that belongs to no field, and is outside the range of valid child indices.
  static constexpr int kInvalidChildId = -1;

  // Codes must be distinct and within 0..127, one per field (defaults to 0..n-1).
  static Result<std::shared_ptr<DataType>> Make(FieldVector fields, std::vector<int8_t> type_codes,
                                                Mode mode);
  // Derived from the id, so the two cannot disagree and no separate member is needed.
  Mode mode() const { return id_ == Type::SPARSE_UNION ? SPARSE : DENSE; }
  const std::vector<int8_t>& type_codes() const { return type_codes_; }
  // Child index for each type code; kInvalidChildId for unused codes.
  const std::vector<int>& child_ids() const { return child_ids_; }
  std::string ToString() const override;
  DataTypeLayout layout() const override;

 protected:
  // Subclasses pass their id here. Make is the path that can report repeated or negative codes,
  // since a constructor has no Result.
  UnionType(FieldVector fields, std::vector<int8_t> type_codes, Type::type id);
  // One code per child, in child order; this maps from child index to code.
  std::vector<int8_t> type_codes_;
  // The reverse of type_codes_, for lookup in one step. With codes 5 and 7, entry 5 is 0, entry 7
  // is 1 and the unused entries are -1.
  std::vector<int> child_ids_;
};

class SparseUnionType : public UnionType {
 public:
  // Differs from DenseUnionType just in id and name; both share the layout and ToString methods of
  // UnionType.
  static constexpr Type::type type_id = Type::SPARSE_UNION;
  static constexpr const char* type_name() { return "sparse_union"; }
  SparseUnionType(FieldVector fields, std::vector<int8_t> type_codes)
      : UnionType(std::move(fields), std::move(type_codes), type_id) {}
  std::string name() const override { return "sparse_union"; }
};

class DenseUnionType : public UnionType {
 public:
  static constexpr Type::type type_id = Type::DENSE_UNION;
  static constexpr const char* type_name() { return "dense_union"; }
  DenseUnionType(FieldVector fields, std::vector<int8_t> type_codes)
      : UnionType(std::move(fields), std::move(type_codes), type_id) {}
  std::string name() const override { return "dense_union"; }
};

// Integer indices into a dictionary of values.
class DictionaryType : public FixedWidthType {
 public:
  // Counts as fixed-width because a slot holds an index, however long the dictionary values are.
  // For the values a, b, a the dictionary could be a, b with the indices 0, 1, 0.
  static constexpr Type::type type_id = Type::DICTIONARY;
  static constexpr const char* type_name() { return "dictionary"; }
  // Does not report errors; Make is the form that fails on an index type that is not an integer.
  DictionaryType(std::shared_ptr<DataType> index_type, std::shared_ptr<DataType> value_type,
                 bool ordered = false);
  // Fails unless the index type is an integer type.
  static Result<std::shared_ptr<DataType>> Make(std::shared_ptr<DataType> index_type,
                                                std::shared_ptr<DataType> value_type,
                                                bool ordered = false);
  const std::shared_ptr<DataType>& index_type() const { return index_type_; }
  const std::shared_ptr<DataType>& value_type() const { return value_type_; }
  // Says whether the order of the dictionary entries carries meaning, as for low, medium, high. It
  // does not make the indices unique or sorted.
  bool ordered() const { return ordered_; }
  std::string ToString() const override;
  std::string name() const override { return "dictionary"; }
  DataTypeLayout layout() const override;
  // Computed per object, since the index type is chosen at run time.
  int bit_width() const override;

 private:
  std::shared_ptr<DataType> index_type_;
  std::shared_ptr<DataType> value_type_;
  bool ordered_;
};

// Stores repeated values once, with the logical position where each run ends. For a, a, b the run
// ends are 2, 3 and the values a, b, so the children are shorter than the array, and finding a
// slot means searching the run ends.
class RunEndEncodedType : public NestedType {
 public:
  static constexpr Type::type type_id = Type::RUN_END_ENCODED;
  static constexpr const char* type_name() { return "run_end_encoded"; }
  RunEndEncodedType(std::shared_ptr<DataType> run_end_type, std::shared_ptr<DataType> value_type);
  // Neither type is stored in a member of this class, so both come from the inherited child
  // fields.
  const std::shared_ptr<DataType>& run_end_type() const;
  const std::shared_ptr<DataType>& value_type() const;
  std::string ToString() const override;
  std::string name() const override { return "run_end_encoded"; }
  DataTypeLayout layout() const override;
};

// ---------------------------------------------------------------------------------------------
// Fields and schemas

class Field {
 public:
  // Nullable unless told otherwise. The type and the metadata are shared with other holders, not
  // copied.
  Field(std::string name, std::shared_ptr<DataType> type, bool nullable = true,
        std::shared_ptr<const KeyValueMetadata> metadata = nullptr)
      : name_(std::move(name)), type_(std::move(type)), nullable_(nullable), metadata_(std::move(metadata)) {}

  const std::string& name() const { return name_; }
  const std::shared_ptr<DataType>& type() const { return type_; }
  bool nullable() const { return nullable_; }
  const std::shared_ptr<const KeyValueMetadata>& metadata() const { return metadata_; }
  // False both for a null pointer and for an empty map, so check metadata() itself before
  // dereferencing it.
  bool HasMetadata() const { return metadata_ != nullptr && metadata_->size() > 0; }

  // Replaces the metadata as a whole, unlike WithMergedMetadata. This and the other With...
  // methods are const and leave the field as it is, so the returned pointer must be used.
  std::shared_ptr<Field> WithMetadata(std::shared_ptr<const KeyValueMetadata> metadata) const;
  // Same-key entries are replaced in place, new ones appended.
  std::shared_ptr<Field> WithMergedMetadata(const KeyValueMetadata& metadata) const;
  std::shared_ptr<Field> RemoveMetadata() const;
  // Changes the type alone, which helps when rewriting nested types: new children are made from
  // the old fields and keep the other properties.
  std::shared_ptr<Field> WithType(std::shared_ptr<DataType> type) const;
  std::shared_ptr<Field> WithName(std::string name) const;
  std::shared_ptr<Field> WithNullable(bool nullable) const;

  // Metadata is ignored by default, so two fields that compare equal may still carry different
  // metadata.
  bool Equals(const Field& other, bool check_metadata = false) const;
  bool Equals(const std::shared_ptr<Field>& other, bool check_metadata = false) const;
  // "name: int32" or "name: int32 not null".
  std::string ToString(bool show_metadata = false) const;
  // The kernel's display form: Field { name: "x", data_type: Int32, nullable: true, ... }.
  std::string ToDisplayString() const;

 private:
  std::string name_;
  std::shared_ptr<DataType> type_;
  bool nullable_;
  // Points to const data, so fields and schemas can share one metadata object without one holder
  // changing it for the others.
  std::shared_ptr<const KeyValueMetadata> metadata_;
};

// An ordered list of fields plus metadata of its own. It resembles StructType and the fields can
// be passed from one to the other, as RecordBatchFromJSON does, but a schema is not a DataType.
class Schema {
 public:
  explicit Schema(FieldVector fields, std::shared_ptr<const KeyValueMetadata> metadata = nullptr)
      : fields_(std::move(fields)), metadata_(std::move(metadata)) {}

  const FieldVector& fields() const { return fields_; }
  int num_fields() const { return static_cast<int>(fields_.size()); }
  // Not range-checked; GetFieldIndex may return -1, which must be tested before it is passed here.
  const std::shared_ptr<Field>& field(int i) const { return fields_[static_cast<size_t>(i)]; }
  std::vector<std::string> field_names() const;
  // Null when there is no field of this name or more than one.
  std::shared_ptr<Field> GetFieldByName(std::string_view name) const;
  // -1 when there is no field of this name or more than one.
  int GetFieldIndex(std::string_view name) const;
  // Returns each match, so unlike GetFieldIndex it can tell a missing name (no entries) from a
  // repeated one (two or more).
  std::vector<int> GetAllFieldIndices(std::string_view name) const;

  const std::shared_ptr<const KeyValueMetadata>& metadata() const { return metadata_; }
  // Concerns the schema's own metadata; the fields may have metadata even when this is false.
  bool HasMetadata() const { return metadata_ != nullptr && metadata_->size() > 0; }
  // Returns a new schema, so holders of the old pointer do not see the change.
  std::shared_ptr<Schema> WithMetadata(std::shared_ptr<const KeyValueMetadata> metadata) const;
  std::shared_ptr<Schema> RemoveMetadata() const;

  // The three edits take a position, report failure through Result and return a new schema.
  // Positions shift after an add or a remove, so indices found earlier must be looked up again on
  // the new schema.
  Result<std::shared_ptr<Schema>> AddField(int i, std::shared_ptr<Field> field) const;
  Result<std::shared_ptr<Schema>> SetField(int i, std::shared_ptr<Field> field) const;
  Result<std::shared_ptr<Schema>> RemoveField(int i) const;

  // `check_metadata` compares schema and field metadata too.
  bool Equals(const Schema& other, bool check_metadata = false) const;
  bool Equals(const std::shared_ptr<Schema>& other, bool check_metadata = false) const;
  // One "name: type" line per field, then the metadata when asked.
  std::string ToString(bool show_metadata = false) const;

 private:
  FieldVector fields_;
  std::shared_ptr<const KeyValueMetadata> metadata_;
};

// ---------------------------------------------------------------------------------------------
// Factories. Parameterless types are shared singletons.

const std::shared_ptr<DataType>& null();
// These return a reference to a shared object, so calling them repeatedly does not create types.
// Copy the shared_ptr when it has to be kept.
const std::shared_ptr<DataType>& boolean();
const std::shared_ptr<DataType>& int8();
const std::shared_ptr<DataType>& int16();
const std::shared_ptr<DataType>& int32();
const std::shared_ptr<DataType>& int64();
const std::shared_ptr<DataType>& uint8();
const std::shared_ptr<DataType>& uint16();
const std::shared_ptr<DataType>& uint32();
const std::shared_ptr<DataType>& uint64();
// Named by bit width, while the classes are HalfFloatType, FloatType and DoubleType and ToString
// gives "halffloat", "float" and "double".
const std::shared_ptr<DataType>& float16();
const std::shared_ptr<DataType>& float32();
const std::shared_ptr<DataType>& float64();
// Makes the type whose id is STRING and whose ToString is "string"; utf8 and string mean the same
// type here.
const std::shared_ptr<DataType>& utf8();
const std::shared_ptr<DataType>& large_utf8();
const std::shared_ptr<DataType>& utf8_view();
const std::shared_ptr<DataType>& binary();
const std::shared_ptr<DataType>& large_binary();
const std::shared_ptr<DataType>& binary_view();
const std::shared_ptr<DataType>& date32();
const std::shared_ptr<DataType>& date64();
const std::shared_ptr<DataType>& month_interval();
const std::shared_ptr<DataType>& day_time_interval();
const std::shared_ptr<DataType>& month_day_nano_interval();

// Types with parameters are returned by value as an owning pointer, so two calls with the same
// arguments should be compared with Equals.
std::shared_ptr<DataType> fixed_size_binary(int32_t byte_width);
// time32 takes SECOND or MILLI; time64 takes MICRO or NANO.
std::shared_ptr<DataType> time32(TimeUnit::type unit);
std::shared_ptr<DataType> time64(TimeUnit::type unit);
// Without a zone; the overload below adds one.
std::shared_ptr<DataType> timestamp(TimeUnit::type unit);
std::shared_ptr<DataType> timestamp(TimeUnit::type unit, std::string timezone);
std::shared_ptr<DataType> duration(TimeUnit::type unit);
// Returns a plain pointer and no Result, so use Decimal32Type::Make when the precision may be out
// of range and the caller wants a Status. The same holds for the other widths.
std::shared_ptr<DataType> decimal32(int32_t precision, int32_t scale);
std::shared_ptr<DataType> decimal64(int32_t precision, int32_t scale);
std::shared_ptr<DataType> decimal128(int32_t precision, int32_t scale);
std::shared_ptr<DataType> decimal256(int32_t precision, int32_t scale);
// decimal128 up to precision 38, decimal256 above.
std::shared_ptr<DataType> decimal(int32_t precision, int32_t scale);

// Wraps the type in a nullable child named "item"; pass a field instead to choose the name,
// nullability or metadata.
std::shared_ptr<DataType> list(std::shared_ptr<DataType> value_type);
std::shared_ptr<DataType> list(std::shared_ptr<Field> value_field);
std::shared_ptr<DataType> large_list(std::shared_ptr<DataType> value_type);
std::shared_ptr<DataType> large_list(std::shared_ptr<Field> value_field);
std::shared_ptr<DataType> list_view(std::shared_ptr<DataType> value_type);
std::shared_ptr<DataType> list_view(std::shared_ptr<Field> value_field);
std::shared_ptr<DataType> large_list_view(std::shared_ptr<DataType> value_type);
std::shared_ptr<DataType> large_list_view(std::shared_ptr<Field> value_field);
std::shared_ptr<DataType> fixed_size_list(std::shared_ptr<DataType> value_type, int32_t list_size);
std::shared_ptr<DataType> fixed_size_list(std::shared_ptr<Field> value_field, int32_t list_size);
std::shared_ptr<DataType> map(std::shared_ptr<DataType> key_type, std::shared_ptr<DataType> item_type,
                              bool keys_sorted = false);
// Takes the item as a field, so that its nullability and metadata can be set, while the key is
// given by type.
std::shared_ptr<DataType> map(std::shared_ptr<DataType> key_type, std::shared_ptr<Field> item_field,
                              bool keys_sorted = false);
// The trailing underscore is there because struct is a keyword.
std::shared_ptr<DataType> struct_(FieldVector fields);
// With no codes given, the children are numbered 0 to n-1, so codes and child indices coincide.
std::shared_ptr<DataType> sparse_union(FieldVector fields, std::vector<int8_t> type_codes = {});
std::shared_ptr<DataType> dense_union(FieldVector fields, std::vector<int8_t> type_codes = {});
// The index type comes first and the value type second. Both are plain DataType pointers, so
// swapped arguments still compile.
std::shared_ptr<DataType> dictionary(std::shared_ptr<DataType> index_type,
                                     std::shared_ptr<DataType> value_type, bool ordered = false);
std::shared_ptr<DataType> run_end_encoded(std::shared_ptr<DataType> run_end_type,
                                          std::shared_ptr<DataType> value_type);

std::shared_ptr<Field> field(std::string name, std::shared_ptr<DataType> type, bool nullable = true,
                             std::shared_ptr<const KeyValueMetadata> metadata = nullptr);
std::shared_ptr<Schema> schema(FieldVector fields,
                               std::shared_ptr<const KeyValueMetadata> metadata = nullptr);

// ---------------------------------------------------------------------------------------------
// Classification helpers over type ids.

constexpr bool is_integer(Type::type id) {
  // Relies on the integer ids being adjacent, 2 to 9; BOOL at 1 and HALF_FLOAT at 10 fall just
  // outside. Dates and times are excluded too, although they are stored as integers.
  return id >= Type::UINT8 && id <= Type::INT64;
}
constexpr bool is_signed_integer(Type::type id) {
  // Signed and unsigned ids alternate in the enum, so a range test would not work here.
  return id == Type::INT8 || id == Type::INT16 || id == Type::INT32 || id == Type::INT64;
}
constexpr bool is_unsigned_integer(Type::type id) {
  return id == Type::UINT8 || id == Type::UINT16 || id == Type::UINT32 || id == Type::UINT64;
}
constexpr bool is_floating(Type::type id) {
  return id == Type::HALF_FLOAT || id == Type::FLOAT || id == Type::DOUBLE;
}
// Decimals are not included, as they have no C number type; check is_decimal as well when they
// should count.
constexpr bool is_numeric(Type::type id) { return is_integer(id) || is_floating(id); }
constexpr bool is_decimal(Type::type id) {
  // The four widths share the base class DecimalType, so a true result allows a cast to it, though
  // not to one particular width.
  return id == Type::DECIMAL32 || id == Type::DECIMAL64 || id == Type::DECIMAL128 ||
         id == Type::DECIMAL256;
}
constexpr bool is_base_binary_like(Type::type id) {
  // True for the four classes made from BaseBinaryType, whose values are found through offsets.
  // Views and fixed-size binary store their values differently and are excluded.
  return id == Type::BINARY || id == Type::STRING || id == Type::LARGE_BINARY ||
         id == Type::LARGE_STRING;
}
// Leaves out STRING_VIEW, which has no offsets; code that accepts any text must test for it
// separately.
constexpr bool is_string(Type::type id) { return id == Type::STRING || id == Type::LARGE_STRING; }
constexpr bool is_binary_view_like(Type::type id) {
  // Matches the two types stored as BinaryViewCType.
  return id == Type::BINARY_VIEW || id == Type::STRING_VIEW;
}
constexpr bool is_temporal(Type::type id) {
  // Covers the dates, times, timestamp, duration and intervals. Their ids are spread over the
  // enum, so each one is listed and a new temporal type has to be added by hand.
  return id == Type::DATE32 || id == Type::DATE64 || id == Type::TIME32 || id == Type::TIME64 ||
         id == Type::TIMESTAMP || id == Type::DURATION || id == Type::INTERVAL_MONTHS ||
         id == Type::INTERVAL_DAY_TIME || id == Type::INTERVAL_MONTH_DAY_NANO;
}
constexpr bool is_list_like(Type::type id) {
  // Includes maps, which are lists of entries, but not the list views. FIXED_SIZE_LIST is included
  // although it has no offsets, so a true result does not mean that an offset_type exists.
  return id == Type::LIST || id == Type::LARGE_LIST || id == Type::FIXED_SIZE_LIST || id == Type::MAP;
}
constexpr bool is_nested(Type::type id) {
  // True for the types with child fields, including the views left out of is_list_like. DICTIONARY
  // gives false: its value type may itself be nested, so code that walks a type tree has to look
  // there separately.
  return is_list_like(id) || id == Type::STRUCT || id == Type::SPARSE_UNION ||
         id == Type::DENSE_UNION || id == Type::RUN_END_ENCODED || id == Type::LIST_VIEW ||
         id == Type::LARGE_LIST_VIEW;
}

}  // namespace columnar
