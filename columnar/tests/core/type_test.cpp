/*
 * Fixes the observable contract of the type system, schemas, key-value metadata and Status/Result.
 * Types are built through the factory functions and then compared by number, by text and by
 * structural equality. Metadata gets its own tests because fields and schemas carry it while
 * ignoring it in equality by default. The last test drives the error macros through a small chain
 * of Result-returning lambdas, the same pattern by which errors travel up from a failing call.
 */
#include <gtest/gtest.h>

#include "columnar/api.h"

namespace columnar {
namespace {

TEST(ColumnarTypeIds, NumberedAsArrow) {
  // The table covers 0 to 44 without a gap, so inserting or reordering an enumerator shifts a
  // number and fails here.
  const std::vector<std::pair<Type::type, int>> ids = {
      {Type::NA, 0},           {Type::BOOL, 1},        {Type::UINT8, 2},          {Type::INT8, 3},
      {Type::UINT16, 4},       {Type::INT16, 5},       {Type::UINT32, 6},         {Type::INT32, 7},
      {Type::UINT64, 8},       {Type::INT64, 9},       {Type::HALF_FLOAT, 10},    {Type::FLOAT, 11},
      {Type::DOUBLE, 12},      {Type::STRING, 13},     {Type::BINARY, 14},        {Type::FIXED_SIZE_BINARY, 15},
      {Type::DATE32, 16},      {Type::DATE64, 17},     {Type::TIMESTAMP, 18},     {Type::TIME32, 19},
      {Type::TIME64, 20},      {Type::INTERVAL_MONTHS, 21}, {Type::INTERVAL_DAY_TIME, 22},
      {Type::DECIMAL128, 23},  {Type::DECIMAL256, 24}, {Type::LIST, 25},          {Type::STRUCT, 26},
      {Type::SPARSE_UNION, 27}, {Type::DENSE_UNION, 28}, {Type::DICTIONARY, 29},  {Type::MAP, 30},
      {Type::EXTENSION, 31},   {Type::FIXED_SIZE_LIST, 32}, {Type::DURATION, 33}, {Type::LARGE_STRING, 34},
      {Type::LARGE_BINARY, 35}, {Type::LARGE_LIST, 36}, {Type::INTERVAL_MONTH_DAY_NANO, 37},
      {Type::RUN_END_ENCODED, 38}, {Type::STRING_VIEW, 39}, {Type::BINARY_VIEW, 40}, {Type::LIST_VIEW, 41},
      {Type::LARGE_LIST_VIEW, 42}, {Type::DECIMAL32, 43}, {Type::DECIMAL64, 44}};
  for (const auto& [id, number] : ids) EXPECT_EQ(static_cast<int>(id), number);
  EXPECT_EQ(TimeUnit::SECOND, 0);
  EXPECT_EQ(TimeUnit::NANO, 3);
}

// An empty display_text means that the display form of this type is not checked.
struct TypeTextCase {
  std::shared_ptr<DataType> type;
  std::string arrow_text;
  std::string display_text;
};

TEST(ColumnarTypeText, BothForms) {
  // Details that the first form relies on: a list built from a bare type names its child "item",
  // nullability is printed when it is "not null", and union members show their type code after
  // "=", which defaults to the child's position. The display form spells out the whole child
  // field.
  const std::vector<TypeTextCase> cases = {
      {null(), "null", "Null"},
      {boolean(), "bool", "Boolean"},
      {int8(), "int8", "Int8"},
      {int64(), "int64", "Int64"},
      {uint16(), "uint16", "UInt16"},
      {float16(), "halffloat", "Float16"},
      {float32(), "float", "Float32"},
      {float64(), "double", "Float64"},
      {utf8(), "string", "Utf8"},
      {large_utf8(), "large_string", "LargeUtf8"},
      {utf8_view(), "string_view", "Utf8View"},
      {binary(), "binary", "Binary"},
      {binary_view(), "binary_view", "BinaryView"},
      {fixed_size_binary(16), "fixed_size_binary[16]", "FixedSizeBinary(16)"},
      {date32(), "date32[day]", "Date32"},
      {date64(), "date64[ms]", "Date64"},
      {time32(TimeUnit::SECOND), "time32[s]", "Time32(Second)"},
      {time64(TimeUnit::NANO), "time64[ns]", "Time64(Nanosecond)"},
      {timestamp(TimeUnit::MICRO), "timestamp[us]", "Timestamp(Microsecond, None)"},
      {timestamp(TimeUnit::MICRO, "UTC"), "timestamp[us, tz=UTC]", "Timestamp(Microsecond, Some(\"UTC\"))"},
      {duration(TimeUnit::MILLI), "duration[ms]", "Duration(Millisecond)"},
      {month_interval(), "month_interval", "Interval(YearMonth)"},
      {day_time_interval(), "day_time_interval", "Interval(DayTime)"},
      {month_day_nano_interval(), "month_day_nano_interval", "Interval(MonthDayNano)"},
      {decimal128(10, 2), "decimal128(10, 2)", "Decimal128(10, 2)"},
      {decimal128(5, -2), "decimal128(5, -2)", "Decimal128(5, -2)"},
      {decimal256(76, 0), "decimal256(76, 0)", "Decimal256(76, 0)"},
      {decimal32(9, 1), "decimal32(9, 1)", "Decimal32(9, 1)"},
      {list(int32()), "list<item: int32>",
       "List(Field { name: \"item\", data_type: Int32, nullable: true, dict_id: 0, dict_is_ordered: false, "
       "metadata: {} })"},
      {list(field("x", utf8(), false)), "list<x: string not null>", ""},
      {large_list(int8()), "large_list<item: int8>", ""},
      {fixed_size_list(int16(), 3), "fixed_size_list<item: int16>[3]", ""},
      {struct_({field("a", int32()), field("b", utf8(), false)}), "struct<a: int32, b: string not null>", ""},
      {map(utf8(), int64()), "map<string, int64>", ""},
      {map(utf8(), int64(), true), "map<string, int64, keys_sorted>", ""},
      {dictionary(int32(), utf8()), "dictionary<values=string, indices=int32, ordered=0>", "Dictionary(Int32, Utf8)"},
      {run_end_encoded(int32(), utf8()), "run_end_encoded<run_ends: int32, values: string>", ""},
      {sparse_union({field("i", int32()), field("s", utf8())}), "sparse_union<i: int32=0, s: string=1>", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.type->ToString(), c.arrow_text);
    if (!c.display_text.empty()) {
      EXPECT_EQ(c.type->ToDisplayString(), c.display_text);
    }
  }
}

TEST(ColumnarTypeEquality, ParametersChildrenAndMetadata) {
  // The two objects are built separately, so equality has to come from the type's content and not
  // from pointer identity.
  EXPECT_TRUE(int64()->Equals(*std::make_shared<Int64Type>()));
  EXPECT_FALSE(int64()->Equals(*int32()));
  EXPECT_FALSE(timestamp(TimeUnit::MICRO)->Equals(*timestamp(TimeUnit::MICRO, "UTC")));
  EXPECT_FALSE(decimal128(10, 2)->Equals(*decimal128(10, 3)));
  // The name of a list's child does not take part in equality, but its nullability does, as the
  // next line shows.
  EXPECT_TRUE(list(int32())->Equals(*list(field("other_name", int32()))));
  EXPECT_FALSE(list(int32())->Equals(*list(field("item", int32(), false))));
  EXPECT_FALSE(map(utf8(), int32())->Equals(*map(utf8(), int32(), true)));

  // Same key with different values, so s1 and s2, and later the two schemas, differ in metadata
  // alone.
  auto md1 = key_value_metadata({"k"}, {"v1"});
  auto md2 = key_value_metadata({"k"}, {"v2"});
  auto s1 = struct_({field("a", int32(), true, md1)});
  auto s2 = struct_({field("a", int32(), true, md2)});
  EXPECT_TRUE(s1->Equals(*s2));
  EXPECT_FALSE(s1->Equals(*s2, /*check_metadata=*/true));

  auto schema1 = schema({field("a", int32())}, md1);
  auto schema2 = schema({field("a", int32())}, md2);
  EXPECT_TRUE(schema1->Equals(*schema2));
  EXPECT_FALSE(schema1->Equals(*schema2, true));
  // A fresh metadata object with equal content matches, so the check compares entries and not
  // pointers.
  EXPECT_TRUE(schema1->Equals(*schema1->WithMetadata(key_value_metadata({"k"}, {"v1"})), true));
}

TEST(ColumnarKeyValueMetadataTest, SetReplacesInPlaceAndKeepsOrder) {
  KeyValueMetadata md({"a", "b", "c"}, {"1", "2", "3"});
  // An existing key keeps its position and gets the new value, while an unknown key is appended at
  // the end.
  ASSERT_TRUE(md.Set("b", "20").ok());
  ASSERT_TRUE(md.Set("d", "4").ok());
  EXPECT_EQ(md.keys(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(md.values(), (std::vector<std::string>{"1", "20", "3", "4"}));
  EXPECT_EQ(*md.Get("b"), "20");
  EXPECT_TRUE(md.Get("missing").status().IsKeyError());
  ASSERT_TRUE(md.Delete("a").ok());
  // Deleting "a" moves the later entries down, so "c" goes from index 2 to 1. Indexes obtained
  // before a Delete are stale.
  EXPECT_EQ(md.FindKey("c"), 1);
  // Equality disregards the order of entries.
  EXPECT_TRUE(md.Equals(KeyValueMetadata({"d", "c", "b"}, {"4", "3", "20"})));

  // For a key on both sides the argument's value wins but the receiver's position is kept; new
  // keys follow at the end. Here "c" stays second and becomes "30".
  auto merged = md.Merge(KeyValueMetadata({"c", "e"}, {"30", "5"}));
  EXPECT_EQ(merged->keys(), (std::vector<std::string>{"b", "c", "d", "e"}));
  EXPECT_EQ(*merged->Get("c"), "30");
}

TEST(ColumnarFieldAndSchema, LookupAndText) {
  // Name "a" appears twice on purpose: a schema accepts duplicates, and a lookup that must give
  // one index answers -1 for them, the same as for a name that is absent. GetAllFieldIndices tells
  // the two cases apart.
  auto s = schema({field("a", int32()), field("b", utf8(), false), field("a", int64())});
  EXPECT_EQ(s->GetFieldIndex("b"), 1);
  EXPECT_EQ(s->GetFieldIndex("a"), -1);  // ambiguous
  EXPECT_EQ(s->GetFieldByName("zz"), nullptr);
  EXPECT_EQ(s->GetAllFieldIndices("a"), (std::vector<int>{0, 2}));
  EXPECT_EQ(s->ToString(), "a: int32\nb: string not null\na: int64");
  // The field starts without metadata, so merging also has to work from nothing.
  auto f = field("x", int32())->WithMergedMetadata(KeyValueMetadata({"k"}, {"v"}));
  EXPECT_EQ(f->ToString(true), "x: int32\n-- metadata --\nk: v");
}

TEST(ColumnarTypeFactories, ValidatingMakers) {
  // Precision 39 is one above the 128-bit limit of 38 and 0 is below the minimum of 1. A negative
  // scale is legal, as the 256-bit line shows.
  EXPECT_TRUE(Decimal128Type::Make(39, 0).status().IsInvalid());
  EXPECT_TRUE(Decimal128Type::Make(0, 0).status().IsInvalid());
  EXPECT_TRUE(Decimal256Type::Make(76, -5).ok());
  // Dictionary indices have to be integers, so a string index type is refused.
  EXPECT_TRUE(DictionaryType::Make(utf8(), utf8()).status().IsTypeError());
  // The key field is nullable by default here, and a map key must not be null. The map() factory
  // below marks its key as non-nullable itself.
  EXPECT_TRUE(MapType::Make(field("entries", struct_({field("k", utf8()), field("v", int32())}), false))
                  .status()
                  .IsTypeError());
  // Both children claim type code 1, which would leave a row with that code without a unique
  // child.
  EXPECT_TRUE(UnionType::Make({field("a", int32()), field("b", int32())}, {1, 1}, UnionType::SPARSE)
                  .status()
                  .IsInvalid());
  auto m = map(utf8(), int32());
  const auto& mt = static_cast<const MapType&>(*m);
  EXPECT_EQ(mt.value_field()->name(), "entries");
  EXPECT_EQ(mt.key_field()->name(), "key");
  EXPECT_FALSE(mt.key_field()->nullable());
  EXPECT_EQ(mt.item_field()->name(), "value");
}

TEST(ColumnarStatusTest, TextAndResult) {
  // The factory joins its arguments into one message, numbers included.
  EXPECT_EQ(Status::Invalid("bad ", 3).ToString(), "Invalid: bad 3");
  EXPECT_EQ(Status::TypeError("t").ToString(), "Type error: t");
  EXPECT_EQ(Status::KeyError("k").ToString(), "Key error: k");
  EXPECT_EQ(Status::IndexError("i").ToString(), "Index error: i");
  EXPECT_EQ(Status::CapacityError("c").ToString(), "Capacity error: c");
  EXPECT_EQ(Status::NotImplemented("n").ToString(), "NotImplemented: n");
  EXPECT_EQ(Status::OK().ToString(), "OK");
  // A status can carry a category and a numeric detail beside its code and message.
  EXPECT_EQ(Status::Invalid("x").WithCategory(ErrorCategory::kOffsetOverflow, 10).detail(), 10);
  EXPECT_EQ(Status::IOError("x").category(), ErrorCategory::kIo);

  // Both returns convert implicitly: a Status becomes a failed Result and an int a successful one.
  auto twice = [](int v) -> Result<int> {
    if (v < 0) return Status::Invalid("negative");
    return v * 2;
  };
  // Traces three paths: 3 doubles to 6 and returns 7; -1 leaves at the first macro with the error
  // from twice; 60 doubles to 120, exceeds 100 and leaves at the second macro.
  auto chain = [&](int v) -> Result<int> {
    COLUMNAR_ASSIGN_OR_RAISE(int doubled, twice(v));
    COLUMNAR_RETURN_NOT_OK(doubled > 100 ? Status::CapacityError("big") : Status::OK());
    return doubled + 1;
  };
  EXPECT_EQ(*chain(3), 7);
  EXPECT_TRUE(chain(-1).status().IsInvalid());
  EXPECT_TRUE(chain(60).status().IsCapacityError());
  // The unsafe accessor does not check for success, which holds here because the Result was built
  // from a value.
  Result<std::string> moved(std::string("abc"));
  EXPECT_EQ(moved.MoveValueUnsafe(), "abc");
}

}  // namespace
}  // namespace columnar
