/*
 * Declares the names of the columnar types without defining them, so a header can mention arrays,
 * types, scalars and builders through pointers or references while including only three standard
 * headers. The vector aliases hold shared_ptr elements, which may point to types that are still
 * incomplete here. Two short-lived macros write the repeated per-type declarations. Code that
 * creates an object or reads a member needs the full definition from elsewhere.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace columnar {

class Status;
template <typename T>
class Result;

class Buffer;
class ResizableBuffer;
class MemoryPool;
MemoryPool* default_memory_pool();

class DataType;
class Field;
class Schema;
class KeyValueMetadata;
using DataTypeVector = std::vector<std::shared_ptr<DataType>>;
using FieldVector = std::vector<std::shared_ptr<Field>>;

// The struct or class keyword should match the definition, because some compilers warn on a
// mismatch and MSVC encodes the keyword in mangled names.
struct ArrayData;
class Array;
using ArrayVector = std::vector<std::shared_ptr<Array>>;
using ArrayDataVector = std::vector<std::shared_ptr<ArrayData>>;
class ArrayBuilder;
struct Scalar;
using ScalarVector = std::vector<std::shared_ptr<Scalar>>;
class ScalarVisitor;
class RecordBatch;
using RecordBatchVector = std::vector<std::shared_ptr<RecordBatch>>;
class RecordBatchReader;

class Decimal32;
class Decimal64;
class Decimal128;
class Decimal256;

// Type, array, builder and scalar families. Each line declares <Name>Type, <Name>Array,
// <Name>Builder and <Name>Scalar where they exist.
#define COLUMNAR_DECLARE_FAMILY(NAME) \
  class NAME##Type;                   \
  class NAME##Array;                  \
  class NAME##Builder;                \
  struct NAME##Scalar;

// The macro supplies its own semicolons, so these lines end without one. A name declared here need
// not be usable as a builder: ListViewBuilder is declared, yet TypeTraits gives void for
// ListViewType.
COLUMNAR_DECLARE_FAMILY(Null)
COLUMNAR_DECLARE_FAMILY(Boolean)
COLUMNAR_DECLARE_FAMILY(String)
COLUMNAR_DECLARE_FAMILY(Binary)
COLUMNAR_DECLARE_FAMILY(LargeString)
COLUMNAR_DECLARE_FAMILY(LargeBinary)
COLUMNAR_DECLARE_FAMILY(StringView)
COLUMNAR_DECLARE_FAMILY(BinaryView)
COLUMNAR_DECLARE_FAMILY(FixedSizeBinary)
COLUMNAR_DECLARE_FAMILY(Decimal32)
COLUMNAR_DECLARE_FAMILY(Decimal64)
COLUMNAR_DECLARE_FAMILY(Decimal128)
COLUMNAR_DECLARE_FAMILY(Decimal256)
COLUMNAR_DECLARE_FAMILY(List)
COLUMNAR_DECLARE_FAMILY(LargeList)
COLUMNAR_DECLARE_FAMILY(ListView)
COLUMNAR_DECLARE_FAMILY(LargeListView)
COLUMNAR_DECLARE_FAMILY(FixedSizeList)
COLUMNAR_DECLARE_FAMILY(Map)
COLUMNAR_DECLARE_FAMILY(Struct)
COLUMNAR_DECLARE_FAMILY(SparseUnion)
COLUMNAR_DECLARE_FAMILY(DenseUnion)
COLUMNAR_DECLARE_FAMILY(Dictionary)
COLUMNAR_DECLARE_FAMILY(RunEndEncoded)
#undef COLUMNAR_DECLARE_FAMILY

class UnionType;
class UnionArray;
struct UnionScalar;

template <typename TYPE>
class NumericArray;
template <typename TYPE>
class NumericBuilder;
template <typename TYPE>
struct NumericScalar;

// Int8 yields the class Int8Type, the aliases Int8Array = NumericArray<Int8Type> and Int8Builder =
// NumericBuilder<Int8Type>, and a separate struct Int8Scalar. Since the first two are aliases,
// declaring "class Int8Array" elsewhere in this namespace would conflict.
#define COLUMNAR_DECLARE_NUMERIC(NAME)              \
  class NAME##Type;                                 \
  using NAME##Array = NumericArray<NAME##Type>;     \
  using NAME##Builder = NumericBuilder<NAME##Type>; \
  struct NAME##Scalar;

COLUMNAR_DECLARE_NUMERIC(Int8)
COLUMNAR_DECLARE_NUMERIC(Int16)
COLUMNAR_DECLARE_NUMERIC(Int32)
COLUMNAR_DECLARE_NUMERIC(Int64)
COLUMNAR_DECLARE_NUMERIC(UInt8)
COLUMNAR_DECLARE_NUMERIC(UInt16)
COLUMNAR_DECLARE_NUMERIC(UInt32)
COLUMNAR_DECLARE_NUMERIC(UInt64)
COLUMNAR_DECLARE_NUMERIC(HalfFloat)
COLUMNAR_DECLARE_NUMERIC(Float)
COLUMNAR_DECLARE_NUMERIC(Double)
COLUMNAR_DECLARE_NUMERIC(Date32)
COLUMNAR_DECLARE_NUMERIC(Date64)
COLUMNAR_DECLARE_NUMERIC(Time32)
COLUMNAR_DECLARE_NUMERIC(Time64)
COLUMNAR_DECLARE_NUMERIC(Timestamp)
COLUMNAR_DECLARE_NUMERIC(Duration)
COLUMNAR_DECLARE_NUMERIC(MonthInterval)
#undef COLUMNAR_DECLARE_NUMERIC

class DayTimeIntervalType;
// Unlike MonthInterval, these two interval families have array and builder classes of their own
// rather than NumericArray and NumericBuilder aliases.
class DayTimeIntervalArray;
class DayTimeIntervalBuilder;
struct DayTimeIntervalScalar;
class MonthDayNanoIntervalType;
class MonthDayNanoIntervalArray;
class MonthDayNanoIntervalBuilder;
struct MonthDayNanoIntervalScalar;

}  // namespace columnar
