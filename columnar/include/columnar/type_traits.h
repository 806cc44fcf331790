/*
 * Maps type classes to their array, scalar and builder classes, and type ids back to type classes,
 * all at compile time. Generic code starts from a type class T or a constant id, reads the
 * matching specialization, and picks branches with the boolean predicates at the end. Two macros
 * write both directions of the mapping together, and a third repeats the list of concrete types
 * for callers that need one expansion per type. That list and the specializations name the same
 * types, so a new type belongs in both. The full headers are included because the macros read
 * type_id and c_type, which need complete types.
 */
#pragma once

#include <type_traits>

#include "columnar/array/array_binary.h"
#include "columnar/array/array_decimal.h"
#include "columnar/array/array_nested.h"
#include "columnar/array/array_primitive.h"
#include "columnar/array/builder_binary.h"
#include "columnar/array/builder_decimal.h"
#include "columnar/array/builder_nested.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/scalar.h"
#include "columnar/type.h"

namespace columnar {

// TypeTraits<T>: ArrayType, ScalarType, BuilderType (where one exists) and CType for fixed-width
// values. TypeIdTraits<id>::Type maps an id back to its class.
template <typename T>
struct TypeTraits {};
// Both primary templates are empty, so an unregistered type or id fails only where a member such
// as ArrayType or Type is named. The id is a template argument and must be a constant; a runtime
// id has to go through a switch first.
template <Type::type ID>
struct TypeIdTraits {};

// TYPE::type_id must be a constant expression and unique among the registered types, since a
// repeated id would define the same TypeIdTraits specialization twice. BUILDER may be void, so
// generic code has to test for that before creating a builder. No CType is defined here, which
// makes has_c_type_v false for types registered this way. The specialization matches the exact
// class: a class derived from TYPE gets the empty primary template instead.
#define COLUMNAR_TYPE_TRAITS(TYPE, ARRAY, SCALAR, BUILDER)  \
  template <>                                               \
  struct TypeTraits<TYPE> {                                 \
    using ArrayType = ARRAY;                                \
    using ScalarType = SCALAR;                              \
    using BuilderType = BUILDER;                            \
  };                                                        \
  template <>                                               \
  struct TypeIdTraits<TYPE::type_id> {                      \
    using Type = TYPE;                                      \
  };

// Adds CType and bytes_required to the same two specializations. With a 4-byte CType,
// bytes_required(10) is 10 * 4 = 40, and zero elements give 0. The result covers the values alone,
// and the product must fit in int64_t. Casting sizeof to int64_t keeps the arithmetic signed;
// without it, a 64-bit size_t would turn the multiplication unsigned.
#define COLUMNAR_PRIMITIVE_TRAITS(NAME)                                                      \
  template <>                                                                                \
  struct TypeTraits<NAME##Type> {                                                            \
    using ArrayType = NAME##Array;                                                           \
    using ScalarType = NAME##Scalar;                                                         \
    using BuilderType = NAME##Builder;                                                       \
    using CType = NAME##Type::c_type;                                                        \
    static constexpr int64_t bytes_required(int64_t elements) { return elements * static_cast<int64_t>(sizeof(CType)); } \
  };                                                                                         \
  template <>                                                                                \
  struct TypeIdTraits<NAME##Type::type_id> {                                                 \
    using Type = NAME##Type;                                                                 \
  };

// Both macros are undefined after this list, so further registrations go inside it. Boolean uses
// the plain macro and therefore has no CType, as do the decimals. DayTimeInterval and
// MonthDayNanoInterval do get one, although their arrays are not NumericArray aliases. The view,
// union, dictionary and run-end encoded types pass void as builder.
COLUMNAR_TYPE_TRAITS(NullType, NullArray, NullScalar, NullBuilder)
COLUMNAR_TYPE_TRAITS(BooleanType, BooleanArray, BooleanScalar, BooleanBuilder)
COLUMNAR_PRIMITIVE_TRAITS(Int8)
COLUMNAR_PRIMITIVE_TRAITS(Int16)
COLUMNAR_PRIMITIVE_TRAITS(Int32)
COLUMNAR_PRIMITIVE_TRAITS(Int64)
COLUMNAR_PRIMITIVE_TRAITS(UInt8)
COLUMNAR_PRIMITIVE_TRAITS(UInt16)
COLUMNAR_PRIMITIVE_TRAITS(UInt32)
COLUMNAR_PRIMITIVE_TRAITS(UInt64)
COLUMNAR_PRIMITIVE_TRAITS(HalfFloat)
COLUMNAR_PRIMITIVE_TRAITS(Float)
COLUMNAR_PRIMITIVE_TRAITS(Double)
COLUMNAR_PRIMITIVE_TRAITS(Date32)
COLUMNAR_PRIMITIVE_TRAITS(Date64)
COLUMNAR_PRIMITIVE_TRAITS(Time32)
COLUMNAR_PRIMITIVE_TRAITS(Time64)
COLUMNAR_PRIMITIVE_TRAITS(Timestamp)
COLUMNAR_PRIMITIVE_TRAITS(Duration)
COLUMNAR_PRIMITIVE_TRAITS(MonthInterval)
COLUMNAR_PRIMITIVE_TRAITS(DayTimeInterval)
COLUMNAR_PRIMITIVE_TRAITS(MonthDayNanoInterval)
COLUMNAR_TYPE_TRAITS(StringType, StringArray, StringScalar, StringBuilder)
COLUMNAR_TYPE_TRAITS(BinaryType, BinaryArray, BinaryScalar, BinaryBuilder)
COLUMNAR_TYPE_TRAITS(LargeStringType, LargeStringArray, LargeStringScalar, LargeStringBuilder)
COLUMNAR_TYPE_TRAITS(LargeBinaryType, LargeBinaryArray, LargeBinaryScalar, LargeBinaryBuilder)
COLUMNAR_TYPE_TRAITS(StringViewType, StringViewArray, StringViewScalar, void)
COLUMNAR_TYPE_TRAITS(BinaryViewType, BinaryViewArray, BinaryViewScalar, void)
COLUMNAR_TYPE_TRAITS(FixedSizeBinaryType, FixedSizeBinaryArray, FixedSizeBinaryScalar, FixedSizeBinaryBuilder)
COLUMNAR_TYPE_TRAITS(Decimal32Type, Decimal32Array, Decimal32Scalar, Decimal32Builder)
COLUMNAR_TYPE_TRAITS(Decimal64Type, Decimal64Array, Decimal64Scalar, Decimal64Builder)
COLUMNAR_TYPE_TRAITS(Decimal128Type, Decimal128Array, Decimal128Scalar, Decimal128Builder)
COLUMNAR_TYPE_TRAITS(Decimal256Type, Decimal256Array, Decimal256Scalar, Decimal256Builder)
COLUMNAR_TYPE_TRAITS(ListType, ListArray, ListScalar, ListBuilder)
COLUMNAR_TYPE_TRAITS(LargeListType, LargeListArray, LargeListScalar, LargeListBuilder)
COLUMNAR_TYPE_TRAITS(ListViewType, ListViewArray, ListViewScalar, void)
COLUMNAR_TYPE_TRAITS(LargeListViewType, LargeListViewArray, LargeListViewScalar, void)
COLUMNAR_TYPE_TRAITS(FixedSizeListType, FixedSizeListArray, FixedSizeListScalar, FixedSizeListBuilder)
COLUMNAR_TYPE_TRAITS(MapType, MapArray, MapScalar, MapBuilder)
COLUMNAR_TYPE_TRAITS(StructType, StructArray, StructScalar, StructBuilder)
COLUMNAR_TYPE_TRAITS(SparseUnionType, SparseUnionArray, SparseUnionScalar, void)
COLUMNAR_TYPE_TRAITS(DenseUnionType, DenseUnionArray, DenseUnionScalar, void)
COLUMNAR_TYPE_TRAITS(DictionaryType, DictionaryArray, DictionaryScalar, void)
COLUMNAR_TYPE_TRAITS(RunEndEncodedType, RunEndEncodedArray, RunEndEncodedScalar, void)
#undef COLUMNAR_TYPE_TRAITS
#undef COLUMNAR_PRIMITIVE_TRAITS

// Calls ACTION(Name) for every concrete type, Name being the prefix of NameType / NameArray.
#define COLUMNAR_FOR_EACH_TYPE(ACTION)                                                        \
  ACTION(Null) ACTION(Boolean) ACTION(Int8) ACTION(Int16) ACTION(Int32) ACTION(Int64)         \
  ACTION(UInt8) ACTION(UInt16) ACTION(UInt32) ACTION(UInt64) ACTION(HalfFloat) ACTION(Float)   \
  ACTION(Double) ACTION(String) ACTION(Binary) ACTION(LargeString) ACTION(LargeBinary)         \
  ACTION(StringView) ACTION(BinaryView) ACTION(FixedSizeBinary) ACTION(Date32) ACTION(Date64)  \
  ACTION(Time32) ACTION(Time64) ACTION(Timestamp) ACTION(Duration) ACTION(MonthInterval)       \
  ACTION(DayTimeInterval) ACTION(MonthDayNanoInterval) ACTION(Decimal32) ACTION(Decimal64)     \
  ACTION(Decimal128) ACTION(Decimal256) ACTION(List) ACTION(LargeList) ACTION(ListView)        \
  ACTION(LargeListView) ACTION(FixedSizeList) ACTION(Map) ACTION(Struct) ACTION(SparseUnion)   \
  ACTION(DenseUnion) ACTION(Dictionary) ACTION(RunEndEncoded)

template <typename T>
constexpr bool is_number_type_v = std::is_base_of_v<NumberType, T>;
// These predicates expect type classes, not C types: is_integer_type_v<int32_t> is false, because
// a non-class type has no base. The answer follows the inheritance declared in type.h, so changing
// a base class there moves a type between categories.
template <typename T>
constexpr bool is_integer_type_v = std::is_base_of_v<IntegerType, T>;
template <typename T>
constexpr bool is_floating_type_v = std::is_base_of_v<FloatingPointType, T>;
template <typename T>
constexpr bool is_base_binary_type_v = std::is_base_of_v<BaseBinaryType, T>;
// Decimal types have no CType, so a branch on has_c_type_v does not catch them and they need a
// branch of their own.
template <typename T>
constexpr bool is_decimal_type_v = std::is_base_of_v<DecimalType, T>;
// Categories can overlap, because has_c_type_v below looks at the traits and not at a base class.
// In an if constexpr chain, put the narrower test first.
template <typename T>
constexpr bool is_temporal_type_v = std::is_base_of_v<TemporalType, T>;
// Types whose values are one fixed-width C value each (numbers, dates, times, intervals).
template <typename T>
constexpr bool has_c_type_v = requires { typename TypeTraits<T>::CType; };
// Also true for BinaryViewType itself, since is_base_of counts a class as its own base.
template <typename T>
constexpr bool is_binary_view_type_v = std::is_base_of_v<BinaryViewType, T>;
// List, large list, their views, fixed-size list and map: values are a slice of one child.
template <typename T>
constexpr bool is_list_like_type_v = std::is_base_of_v<BaseListType, T>;
// UnionType itself passes too, but only the sparse and dense classes have TypeTraits, so reading
// ArrayType needs one of those two.
template <typename T>
constexpr bool is_union_type_v = std::is_base_of_v<UnionType, T>;

}  // namespace columnar
