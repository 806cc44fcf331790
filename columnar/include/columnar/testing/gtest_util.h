/*
 * Turns JSON text into typed arrays and record batches for tests, and wraps library calls in
 * macros that report a bad status through GoogleTest. Parsing starts in ArrayFromJSONString, which
 * makes one builder for the requested type and hands each element of the outer JSON array to
 * detail::AppendJson. That function switches on the type id, recurses into child builders for
 * nested types and passes errors back as a Status. ArrayFromJSON and RecordBatchFromJSON sit on
 * top and turn such an error into a test failure plus a null pointer, so a caller must be ready
 * for null.
 */
#pragma once

// Test helpers (GoogleTest and RapidJSON, header-only): status assertions and arrays from JSON.
//
//   auto array = columnar::testing::ArrayFromJSON(columnar::int32(), "[1, null, 3]");
//   ASSERT_OK_AND_ASSIGN(auto sliced, array->SliceSafe(1, 2));
//
// JSON forms: numbers for integers and floats (or strings, for 64-bit values beyond a double);
// strings for utf8/binary, for decimals ("-1.25", scaled to the type's scale) and for
// "NaN"/"Inf"/"-Inf"; integers for dates, times, timestamps and durations; arrays for lists;
// objects (by field name) or arrays (by position) for structs; [key, value] pairs for maps;
// null anywhere.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "columnar/api.h"

// Pasting with ## suppresses expansion of its operands, so the outer macro is needed to expand
// __COUNTER__ first. Without it the pasted name would end in the literal text __COUNTER__ and two
// uses in one scope would clash.
#define COLUMNAR_TESTING_CONCAT_(a, b) a##b
#define COLUMNAR_TESTING_CONCAT(a, b) COLUMNAR_TESTING_CONCAT_(a, b)

#ifndef ASSERT_OK
// GenericToStatus lets the macro take either a Status or a Result. The expression is evaluated
// once into _st, and do/while makes the macro a single statement that works under an unbraced if.
// A failure returns from the enclosing function, which must therefore return void.
#define ASSERT_OK(expr)                                                              \
  do {                                                                               \
    ::columnar::Status _st = ::columnar::internal::GenericToStatus((expr));          \
    ASSERT_TRUE(_st.ok()) << #expr << ": " << _st.ToString();                        \
  } while (false)
#endif

#ifndef EXPECT_OK
// Unlike ASSERT_OK, a failure here is recorded and the enclosing function goes on, so this form
// also works in functions that return a value.
#define EXPECT_OK(expr)                                                              \
  do {                                                                               \
    ::columnar::Status _st = ::columnar::internal::GenericToStatus((expr));          \
    EXPECT_TRUE(_st.ok()) << #expr << ": " << _st.ToString();                        \
  } while (false)
#endif

#ifndef ASSERT_RAISES
// CODE is the bare enumerator name, for example Invalid, because the macro adds the StatusCode
// scope itself. An OK status fails the check unless OK is the code asked for.
#define ASSERT_RAISES(CODE, expr)                                                    \
  do {                                                                               \
    ::columnar::Status _st = ::columnar::internal::GenericToStatus((expr));          \
    ASSERT_EQ(_st.code(), ::columnar::StatusCode::CODE) << #expr << ": " << _st.ToString(); \
  } while (false)
#endif

#ifndef ASSERT_OK_AND_ASSIGN_IMPL
// Expands to several statements without a do/while, since lhs may declare a variable that must
// stay visible afterwards. It therefore needs braces when used as the body of an if or a loop. The
// check comes before ValueOrDie, so the value is taken only from a good result.
#define ASSERT_OK_AND_ASSIGN_IMPL(result_name, lhs, rexpr)                           \
  auto&& result_name = (rexpr);                                                      \
  ASSERT_TRUE(result_name.ok()) << #rexpr << ": " << result_name.status().ToString(); \
  lhs = std::move(result_name).ValueOrDie();
#endif

#ifndef ASSERT_OK_AND_ASSIGN
// The counter is expanded once, before the name reaches the inner macro, so the uses of
// result_name there agree with each other while separate invocations get different names. A comma
// in lhs outside parentheses, as in a two-parameter template type, would be read as an extra macro
// argument.
#define ASSERT_OK_AND_ASSIGN(lhs, rexpr) \
  ASSERT_OK_AND_ASSIGN_IMPL(COLUMNAR_TESTING_CONCAT(_columnar_test_result_, __COUNTER__), lhs, rexpr)
#endif

namespace columnar::testing {

namespace detail {

inline Status AppendJson(ArrayBuilder* builder, const DataType& type, const rapidjson::Value& value);

// Accepts a JSON number or one of three exact spellings, because JSON has no literal for NaN or
// infinity. Other strings fail, so "1.5" in quotes is not read as 1.5.
inline Result<double> JsonDouble(const rapidjson::Value& value) {
  if (value.IsNumber()) return value.GetDouble();
  if (value.IsString()) {
    const std::string text = value.GetString();
    if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (text == "Inf") return std::numeric_limits<double>::infinity();
    if (text == "-Inf") return -std::numeric_limits<double>::infinity();
  }
  return Status::Invalid("expected a number");
}

// Reads an integer of C type T from a JSON string or number. The string form is parsed directly as
// T and so does not pass through a JSON number.
template <typename T>
Result<T> JsonInteger(const rapidjson::Value& value) {
  if (value.IsString()) {
    T parsed{};
    const char* begin = value.GetString();
    const char* end = begin + value.GetStringLength();
    // from_chars reports overflow through ec and stops at the first character it cannot use. Both
    // checks are needed: "12x" parses 12 without an error but leaves ptr before end, and "300" as
    // int8_t sets ec.
    auto [ptr, ec] = std::from_chars(begin, end, parsed);
    if (ec != std::errc() || ptr != end) return Status::Invalid("expected an integer, got '", begin, "'");
    return parsed;
  }
  // The accessor follows the signedness of T: -1 for an unsigned type fails IsUint64 and is
  // rejected. RapidJSON stores 1.0 as a double, so it is not accepted as an integer in either
  // branch.
  if constexpr (std::is_signed_v<T>) {
    if (value.IsInt64()) return static_cast<T>(value.GetInt64());
  } else {
    if (value.IsUint64()) return static_cast<T>(value.GetUint64());
  }
  return Status::Invalid("expected an integer");
}

// TYPE must be the type the builder was made for, since the downcast is unchecked. Dates, times
// and the other integer-backed types use this path too, with raw counts in their own unit.
template <typename TYPE>
Status AppendInteger(ArrayBuilder* builder, const rapidjson::Value& value) {
  using C = typename TYPE::c_type;
  COLUMNAR_ASSIGN_OR_RAISE(C v, JsonInteger<C>(value));
  return static_cast<NumericBuilder<TYPE>*>(builder)->Append(v);
}

// Appends one JSON value as one slot of the builder. The builder must have been made for exactly
// this type, because the casts below trust type.id(). On an error in a nested value the parent
// slot may already be open, so the builder should be dropped, as ArrayFromJSONString does by
// returning early.
inline Status AppendJson(ArrayBuilder* builder, const DataType& type, const rapidjson::Value& value) {
  // Handled before the switch so that null works for each type, including nested ones, and the
  // cases below can assume a real value.
  if (value.IsNull()) return builder->AppendNull();
  switch (type.id()) {
    case Type::BOOL:
      if (!value.IsBool()) return Status::Invalid("expected a boolean");
      return static_cast<BooleanBuilder*>(builder)->Append(value.GetBool());
    case Type::INT8:
      return AppendInteger<Int8Type>(builder, value);
    case Type::INT16:
      return AppendInteger<Int16Type>(builder, value);
    case Type::INT32:
      return AppendInteger<Int32Type>(builder, value);
    case Type::INT64:
      return AppendInteger<Int64Type>(builder, value);
    case Type::UINT8:
      return AppendInteger<UInt8Type>(builder, value);
    case Type::UINT16:
      return AppendInteger<UInt16Type>(builder, value);
    case Type::UINT32:
      return AppendInteger<UInt32Type>(builder, value);
    case Type::UINT64:
      return AppendInteger<UInt64Type>(builder, value);
    case Type::DATE32:
      return AppendInteger<Date32Type>(builder, value);
    case Type::DATE64:
      return AppendInteger<Date64Type>(builder, value);
    case Type::TIME32:
      return AppendInteger<Time32Type>(builder, value);
    case Type::TIME64:
      return AppendInteger<Time64Type>(builder, value);
    case Type::TIMESTAMP:
      return AppendInteger<TimestampType>(builder, value);
    case Type::DURATION:
      return AppendInteger<DurationType>(builder, value);
    case Type::INTERVAL_MONTHS:
      return AppendInteger<MonthIntervalType>(builder, value);
    case Type::FLOAT: {
      // The value is read as a double and then narrowed, so NaN and the infinities work the same
      // way as for a double column.
      COLUMNAR_ASSIGN_OR_RAISE(double v, JsonDouble(value));
      return static_cast<FloatBuilder*>(builder)->Append(static_cast<float>(v));
    }
    case Type::DOUBLE: {
      COLUMNAR_ASSIGN_OR_RAISE(double v, JsonDouble(value));
      return static_cast<DoubleBuilder*>(builder)->Append(v);
    }
    case Type::STRING:
    case Type::BINARY:
      if (!value.IsString()) return Status::Invalid("expected a string");
      return static_cast<BinaryBuilder*>(builder)->Append(
          std::string_view(value.GetString(), value.GetStringLength()));
    case Type::LARGE_STRING:
    case Type::LARGE_BINARY:
      if (!value.IsString()) return Status::Invalid("expected a string");
      return static_cast<LargeBinaryBuilder*>(builder)->Append(
          std::string_view(value.GetString(), value.GetStringLength()));
    case Type::FIXED_SIZE_BINARY:
      if (!value.IsString()) return Status::Invalid("expected a string");
      return static_cast<FixedSizeBinaryBuilder*>(builder)->Append(
          std::string_view(value.GetString(), value.GetStringLength()));
    case Type::DECIMAL128:
    case Type::DECIMAL256: {
      if (!value.IsString()) return Status::Invalid("expected a decimal string");
      const int32_t scale = static_cast<const DecimalType&>(type).scale();
      // FromString reports how many fractional digits the text had, and Rescale then brings the
      // integer to the column's scale. For "1.5" and scale 2, the parsed value is 15 with scale 1
      // and becomes 150.
      int32_t parsed_scale = 0;
      if (type.id() == Type::DECIMAL128) {
        COLUMNAR_ASSIGN_OR_RAISE(auto d, Decimal128::FromString(value.GetString(), nullptr, &parsed_scale));
        COLUMNAR_ASSIGN_OR_RAISE(d, d.Rescale(parsed_scale, scale));
        return static_cast<Decimal128Builder*>(builder)->Append(d);
      }
      COLUMNAR_ASSIGN_OR_RAISE(auto d, Decimal256::FromString(value.GetString(), nullptr, &parsed_scale));
      COLUMNAR_ASSIGN_OR_RAISE(d, d.Rescale(parsed_scale, scale));
      return static_cast<Decimal256Builder*>(builder)->Append(d);
    }
    case Type::LIST:
    case Type::LARGE_LIST:
    case Type::FIXED_SIZE_LIST: {
      if (!value.IsArray()) return Status::Invalid("expected a JSON array for a list");
      // Elements go into the child builder, while the list builder itself records where each list
      // starts. Append must come before the elements so that they fall into the new list: for [[1,
      // 2], []] the first list gets two child values and the second gets none.
      ArrayBuilder* values = builder->child(0);
      if (type.id() == Type::LIST) {
        COLUMNAR_RETURN_NOT_OK(static_cast<ListBuilder*>(builder)->Append());
      } else if (type.id() == Type::LARGE_LIST) {
        COLUMNAR_RETURN_NOT_OK(static_cast<LargeListBuilder*>(builder)->Append());
      } else {
        COLUMNAR_RETURN_NOT_OK(static_cast<FixedSizeListBuilder*>(builder)->Append());
      }
      for (const auto& element : value.GetArray()) {
        COLUMNAR_RETURN_NOT_OK(AppendJson(values, *type.field(0)->type(), element));
      }
      return Status::OK();
    }
    case Type::MAP: {
      if (!value.IsArray()) return Status::Invalid("expected [key, value] pairs for a map");
      auto* map_builder = static_cast<MapBuilder*>(builder);
      const auto& map_type = static_cast<const MapType&>(type);
      // Opens the map slot first; the pairs that follow belong to it. An empty JSON array thus
      // gives an empty map, which differs from null.
      COLUMNAR_RETURN_NOT_OK(map_builder->Append());
      for (const auto& pair : value.GetArray()) {
        // Pairs are arrays and not JSON objects, so keys can be of types other than string.
        if (!pair.IsArray() || pair.Size() != 2) return Status::Invalid("expected a [key, value] pair");
        COLUMNAR_RETURN_NOT_OK(AppendJson(map_builder->key_builder(), *map_type.key_type(), pair[0]));
        COLUMNAR_RETURN_NOT_OK(AppendJson(map_builder->item_builder(), *map_type.item_type(), pair[1]));
      }
      return Status::OK();
    }
    case Type::STRUCT: {
      auto* struct_builder = static_cast<StructBuilder*>(builder);
      // Opens the struct slot, after which the loop appends exactly one value to each child
      // builder. That keeps the children as long as the struct itself.
      COLUMNAR_RETURN_NOT_OK(struct_builder->Append());
      for (int i = 0; i < type.num_fields(); ++i) {
        const auto& f = type.field(i);
        // A default RapidJSON value is null, so a member missing from the object is appended as
        // null. With fields a and b, {"b": 1} gives a = null and b = 1. Members that match no
        // field are ignored, whereas the positional form needs exactly one element per field.
        rapidjson::Value null_value;
        const rapidjson::Value* child = &null_value;
        if (value.IsObject()) {
          auto it = value.FindMember(f->name().c_str());
          if (it != value.MemberEnd()) child = &it->value;
        } else if (value.IsArray() && static_cast<int>(value.Size()) == type.num_fields()) {
          child = &value[static_cast<rapidjson::SizeType>(i)];
        } else {
          return Status::Invalid("expected an object or an array for a struct");
        }
        COLUMNAR_RETURN_NOT_OK(AppendJson(struct_builder->field_builder(i), *f->type(), *child));
      }
      return Status::OK();
    }
    default:
      return Status::NotImplemented("ArrayFromJSON for ", type.ToString());
  }
}

}  // namespace detail

// Returns parse and conversion errors to the caller, which suits tests that expect a failure. The
// outer JSON array is the column itself, so "[]" gives an array of length zero.
inline Result<std::shared_ptr<Array>> ArrayFromJSONString(const std::shared_ptr<DataType>& type,
                                                          const std::string& json) {
  rapidjson::Document doc;
  // RapidJSON's default number parsing can be off in the last bits of a double. This flag asks for
  // the correctly rounded value, which exact comparisons of floats need.
  doc.Parse<rapidjson::kParseFullPrecisionFlag>(json.c_str());
  if (doc.HasParseError() || !doc.IsArray()) return Status::Invalid("ArrayFromJSON: not a JSON array: ", json);
  COLUMNAR_ASSIGN_OR_RAISE(auto builder, MakeBuilder(type));
  for (const auto& value : doc.GetArray()) COLUMNAR_RETURN_NOT_OK(detail::AppendJson(builder.get(), *type, value));
  return builder->Finish();
}

// Fails the current test (and returns null) when the JSON does not fit the type.
inline std::shared_ptr<Array> ArrayFromJSON(const std::shared_ptr<DataType>& type, const std::string& json) {
  auto result = ArrayFromJSONString(type, json);
  // EXPECT is used because an ASSERT macro contains a plain return, which does not compile in a
  // function that returns a pointer.
  EXPECT_TRUE(result.ok()) << result.status().ToString();
  return result.ok() ? *result : nullptr;
}

// Reads the rows as one struct column whose fields are those of the schema, then takes its
// children as the batch's columns. Each row may therefore be an object or a positional array, as
// for any struct.
inline std::shared_ptr<RecordBatch> RecordBatchFromJSON(const std::shared_ptr<Schema>& schema,
                                                        const std::string& json) {
  auto array = ArrayFromJSON(struct_(schema->fields()), json);
  if (!array) return nullptr;
  ArrayVector columns = static_cast<const StructArray&>(*array).fields();
  auto batch = RecordBatch::Make(schema, array->length(), std::move(columns));
  EXPECT_TRUE(batch.ok()) << batch.status().ToString();
  return batch.ok() ? *batch : nullptr;
}

// The assertion ends only this helper, so the calling test continues after a mismatch unless it
// checks HasFatalFailure.
inline void AssertArraysEqual(const Array& expected, const Array& actual) {
  ASSERT_TRUE(actual.Equals(expected)) << "expected:\n" << expected.ToString() << "\nactual:\n" << actual.ToString();
}

}  // namespace columnar::testing
