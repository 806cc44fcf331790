/*
 * Tests arrays, builders, scalars, record batches, dictionaries and text rendering on small
 * hand-made data. The usual path is to fill a builder, finish it into an array, validate that
 * array and read values back after a cast to the concrete class. Int32s and Strings build many of
 * the inputs, with nullopt meaning null. Refused input is mostly checked by status category, such
 * as IsInvalid or IsIndexError. Each test builds its own data, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "columnar/api.h"

namespace columnar {
namespace {

// Takes the value out of a Result and records a test failure if it holds an error. EXPECT is
// needed because the ASSERT macros only work in functions returning void; it does not stop the
// test, so pass only results that are meant to succeed.
template <typename T>
T Unwrap(Result<T> result) {
  EXPECT_TRUE(result.ok()) << result.status().ToString();
  return result.MoveValueUnsafe();
}

std::shared_ptr<Array> Int32s(const std::vector<std::optional<int32_t>>& values) {
  Int32Builder builder;
  EXPECT_TRUE(builder.AppendValues(values).ok());
  return Unwrap(builder.Finish());
}

std::shared_ptr<Array> Strings(const std::vector<std::optional<std::string>>& values) {
  StringBuilder builder;
  // An empty optional becomes a null, which stays distinct from an empty string.
  for (const auto& v : values) EXPECT_TRUE(v ? builder.Append(*v).ok() : builder.AppendNull().ok());
  return Unwrap(builder.Finish());
}

TEST(ColumnarPrimitiveArrays, BuildSliceAndAccess) {
  auto array = Int32s({1, std::nullopt, 3, 4, std::nullopt});
  ASSERT_TRUE(array->ValidateFull().ok());
  EXPECT_EQ(array->length(), 5);
  EXPECT_EQ(array->null_count(), 2);
  const auto& ints = static_cast<const Int32Array&>(*array);
  EXPECT_EQ(ints.Value(2), 3);
  EXPECT_TRUE(ints.IsNull(1));

  // The slice covers {null, 3, 4}. Its null count is for that window only, 1 of the parent's 2,
  // and its indices start at zero, so Value(1) is the parent's element 2.
  auto slice = array->Slice(1, 3);
  EXPECT_EQ(slice->length(), 3);
  EXPECT_EQ(slice->null_count(), 1);
  EXPECT_EQ(static_cast<const Int32Array&>(*slice).Value(1), 3);
  EXPECT_TRUE(slice->Equals(*Int32s({std::nullopt, 3, 4})));
  EXPECT_FALSE(slice->Equals(*Int32s({std::nullopt, 3, 5})));
  // Offset 4 plus length 2 ends at 6, past the length of 5.
  EXPECT_TRUE(array->SliceSafe(4, 2).status().IsIndexError());
  EXPECT_EQ(array->ToString(), "[\n  1,\n  null,\n  3,\n  4,\n  null\n]");

  // Buffers are 64-byte aligned and shared by slices.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ints.values()->data()) % 64, 0u);
  // values() on a slice returns the whole parent buffer without applying the offset, so code that
  // reads the buffer directly has to add it.
  EXPECT_EQ(static_cast<const Int32Array&>(*slice).values(), ints.values());
}

TEST(ColumnarBooleanArrays, CountsAndBuilder) {
  BooleanBuilder builder;
  ASSERT_TRUE(builder.AppendValues(std::vector<std::optional<bool>>{true, false, std::nullopt, true}).ok());
  auto array = Unwrap(builder.Finish());
  const auto& bools = static_cast<const BooleanArray&>(*array);
  // A null counts as neither true nor false: 2 true, 1 false and 1 null make up the 4 slots.
  EXPECT_EQ(bools.true_count(), 2);
  EXPECT_EQ(bools.false_count(), 1);
  // Slice(1) leaves {false, null, true}, so the leading true must no longer be counted.
  EXPECT_EQ(static_cast<const BooleanArray&>(*array->Slice(1)).true_count(), 1);
}

TEST(ColumnarStringArrays, BuilderReserveAndCapacityLimit) {
  StringBuilder builder;
  // The unsafe appends rely on space reserved beforehand: three slots for the three calls and 10
  // bytes for their 3 bytes of data. The fourth value goes through the checked Append because no
  // slot was reserved for it.
  ASSERT_TRUE(builder.Reserve(3).ok());
  ASSERT_TRUE(builder.ReserveData(10).ok());
  builder.UnsafeAppend("abc");
  builder.UnsafeAppendNull();
  builder.UnsafeAppend("");
  ASSERT_TRUE(builder.Append("dé").ok());
  // Lengths are in bytes, not characters: "abc" takes 3, the null and the empty string 0, and "dé"
  // 3, because é is two bytes in UTF-8.
  EXPECT_EQ(builder.value_data_length(), 6);
  EXPECT_EQ(builder.GetView(0), "abc");
  auto array = Unwrap(builder.Finish());
  ASSERT_TRUE(array->ValidateFull().ok());
  const auto& strings = static_cast<const StringArray&>(*array);
  EXPECT_EQ(strings.GetView(0), "abc");
  EXPECT_TRUE(strings.IsNull(1));
  EXPECT_EQ(strings.GetView(2), "");
  EXPECT_EQ(strings.GetString(3), "dé");
  EXPECT_EQ(strings.total_values_length(), 6);
  EXPECT_EQ(static_cast<const StringArray&>(*array->Slice(3)).GetView(0), "dé");

  // The 32-bit offset cap: 2147483646 bytes. Over it fails and leaves the builder unchanged.
  StringBuilder capped;
  EXPECT_EQ(StringBuilder::kMemoryLimit, 2147483646);
  // One byte over the cap is enough to be refused.
  EXPECT_TRUE(capped.ReserveData(2147483647).IsCapacityError());
  capped.Reset();
  ASSERT_TRUE(capped.Append("x").ok());
  // ValidateOverflow takes the number of bytes to add, not a total: the 1 byte held plus
  // 2147483646 makes 2147483647, one over the cap.
  EXPECT_TRUE(capped.ValidateOverflow(2147483646).IsCapacityError());
  EXPECT_EQ(capped.ValidateOverflow(2147483646).ToString(),
            "Capacity error: array cannot contain more than 2147483646 bytes, have 2147483647");
  EXPECT_EQ(capped.length(), 1);
  LargeStringBuilder large;
  // The large builder accepts a size that the 32-bit one refuses.
  EXPECT_TRUE(large.ValidateOverflow(2147483647).ok());
}

TEST(ColumnarStringArrays, InvalidUtf8FailsFullValidation) {
  BinaryBuilder raw;
  // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte, so the pair is not valid
  // UTF-8.
  ASSERT_TRUE(raw.Append(std::string("\xC3\x28")).ok());
  auto binary_array = Unwrap(raw.Finish());
  // Relabelling binary data as utf8 puts the bad bytes into a string array without going through a
  // string builder. The copy keeps the type change away from binary_array.
  auto data = binary_array->data()->Copy();
  data->type = utf8();
  auto as_string = MakeArray(data);
  // Validate does not look at the characters, so it passes; ValidateFull does and fails.
  EXPECT_TRUE(as_string->Validate().ok());
  EXPECT_TRUE(as_string->ValidateFull().IsInvalid());
}

TEST(ColumnarNestedArrays, StructChildrenAreSlicedLikeTheParent) {
  auto a = Int32s({1, 2, 3, 4});
  auto b = Strings({"w", "x", std::nullopt, "z"});
  auto st = Unwrap(StructArray::Make({a, b}, std::vector<std::string>{"a", "b"}));
  // field() returns children already cut to the parent's window, so callers must not add the
  // struct's offset again. Rows 1 and 2 remain, hence Value(0) is 2 and the null of row 2 moves to
  // index 1.
  auto sliced = std::static_pointer_cast<StructArray>(st->Slice(1, 2));
  EXPECT_EQ(sliced->field(0)->length(), 2);
  EXPECT_EQ(static_cast<const Int32Array&>(*sliced->field(0)).Value(0), 2);
  EXPECT_TRUE(sliced->field(1)->IsNull(1));
  EXPECT_EQ(sliced->GetFieldByName("b")->length(), 2);
  // Children of 4 and 1 rows cannot form one struct.
  EXPECT_TRUE(StructArray::Make({a, Int32s({1})}, std::vector<std::string>{"a", "b"}).status().IsInvalid());
}

TEST(ColumnarNestedArrays, ListOverExistingOffsetsWithNewChild) {
  auto list_array = [] {
    ListBuilder builder(default_memory_pool(), std::make_shared<Int32Builder>());
    auto* values = static_cast<Int32Builder*>(builder.value_builder());
    // Append opens a list slot, and the child values added after it belong to that slot until the
    // next one is opened. The three slots here end up with offsets 0, 2, 2, 3.
    EXPECT_TRUE(builder.Append().ok());
    EXPECT_TRUE(values->AppendValues(std::vector<int32_t>{1, 2}).ok());
    EXPECT_TRUE(builder.AppendNull().ok());
    EXPECT_TRUE(builder.Append().ok());
    EXPECT_TRUE(values->Append(3).ok());
    return Unwrap(builder.Finish());
  }();
  ASSERT_TRUE(list_array->ValidateFull().ok());
  const auto& lists = static_cast<const ListArray&>(*list_array);
  EXPECT_EQ(lists.value_length(0), 2);
  // The null slot has equal start and end offsets, so it takes no child values.
  EXPECT_EQ(lists.value_length(1), 0);
  EXPECT_EQ(list_array->ToString(), "[\n  [\n    1,\n    2\n  ],\n  null,\n  [\n    3\n  ]\n]");

  // Same offsets and validity, a new child of strings: the rewrite a post-processor does.
  auto new_child = Strings({"1", "2", "3"});
  // The new child must have at least as many elements as the last offset, here 3. Passing
  // lists.offset() along keeps the slots aligned with the shared buffers if the source is a slice.
  ListArray rebuilt(list(utf8()), lists.length(), lists.value_offsets(), new_child, lists.null_bitmap(),
                    lists.null_count(), lists.offset());
  ASSERT_TRUE(rebuilt.ValidateFull().ok());
  // Slot 2 spans offsets 2 to 3, which is the third string of the new child.
  EXPECT_EQ(static_cast<const StringArray&>(*rebuilt.value_slice(2)).GetView(0), "3");

  auto offsets = Int32s({0, 1, 5});
  // The last offset, 5, points past the 2 child values.
  EXPECT_TRUE(ListArray::FromArrays(*offsets, *Int32s({1, 2})).status().IsInvalid());
  // Offsets hold one entry more than there are lists, so three offsets give two lists.
  auto from = Unwrap(ListArray::FromArrays(*Int32s({0, 1, 2}), *Int32s({7, 8})));
  EXPECT_EQ(from->length(), 2);
}

TEST(ColumnarNestedArrays, MapKeysAndItems) {
  MapBuilder builder(default_memory_pool(), std::make_shared<StringBuilder>(), std::make_shared<Int64Builder>());
  auto* keys = static_cast<StringBuilder*>(builder.key_builder());
  auto* items = static_cast<Int64Builder*>(builder.item_builder());
  // As with lists, Append opens a map, and then each key needs one matching item. An item may be
  // null, but it still has to be appended to keep the two children equally long.
  ASSERT_TRUE(builder.Append().ok());
  ASSERT_TRUE(keys->Append("a").ok());
  ASSERT_TRUE(items->Append(1).ok());
  ASSERT_TRUE(keys->Append("b").ok());
  ASSERT_TRUE(items->AppendNull().ok());
  ASSERT_TRUE(builder.AppendNull().ok());
  auto array = Unwrap(builder.Finish());
  ASSERT_TRUE(array->ValidateFull().ok());
  EXPECT_EQ(array->type()->ToString(), "map<string, int64>");
  const auto& map = static_cast<const MapArray&>(*array);
  // keys() and items() are flat across all maps, so index 1 here is the second entry of the first
  // map, while map.IsNull(1) below asks about the second map.
  EXPECT_EQ(static_cast<const StringArray&>(*map.keys()).GetView(1), "b");
  EXPECT_TRUE(map.items()->IsNull(1));
  EXPECT_TRUE(map.IsNull(1));

  // A key without an item is refused at the next map.
  ASSERT_TRUE(builder.Append().ok());
  // The child builder pointers are still used after Finish, as the map builder keeps its children
  // for the next array.
  ASSERT_TRUE(keys->Append("lonely").ok());
  EXPECT_TRUE(builder.Append().IsInvalid());
}

TEST(ColumnarNullArrays, EveryTypeHasNullsAndEmptyArrays) {
  // The list mixes flat, nested, dictionary, union, run-end encoded and view types, as well as a
  // zero-width binary.
  const std::vector<std::shared_ptr<DataType>> types = {
      null(), boolean(), int8(), uint64(), float16(), float64(), utf8(), large_binary(), binary_view(),
      fixed_size_binary(5), date32(), time64(TimeUnit::NANO), timestamp(TimeUnit::SECOND, "UTC"),
      duration(TimeUnit::MICRO), month_day_nano_interval(), decimal128(10, 2), decimal256(50, 3),
      list(int32()), large_list(utf8()), fixed_size_list(int8(), 3), map(utf8(), float64()),
      struct_({field("a", int32()), field("b", list(utf8()))}), dictionary(int16(), utf8()),
      sparse_union({field("i", int32()), field("s", utf8())}), dense_union({field("i", int32())}),
      run_end_encoded(int32(), utf8()), list_view(int32()), fixed_size_binary(0)};
  for (const auto& type : types) {
    SCOPED_TRACE(type->ToString());
    auto nulls = Unwrap(MakeArrayOfNull(type, 5));
    EXPECT_EQ(nulls->length(), 5);
    EXPECT_TRUE(nulls->type()->Equals(*type));
    EXPECT_TRUE(nulls->ValidateFull().ok()) << nulls->ValidateFull().ToString();
    // Unions and run-end encoded arrays carry no validity bitmap of their own; their nulls live in
    // the children, so the array's own null count is not expected to be 5.
    if (type->id() != Type::SPARSE_UNION && type->id() != Type::DENSE_UNION && type->id() != Type::RUN_END_ENCODED) {
      EXPECT_EQ(nulls->null_count(), 5);
      EXPECT_TRUE(nulls->IsNull(4));
    }
    // Reading a scalar does look through to the children, so this holds for the excluded types
    // too.
    auto scalar = Unwrap(nulls->GetScalar(2));
    EXPECT_EQ(scalar->ToString(), "null");
    auto empty = Unwrap(MakeEmptyArray(type));
    EXPECT_EQ(empty->length(), 0);
    EXPECT_TRUE(empty->ValidateFull().ok());
  }
  // Zero-width values and empty null runs write no bytes into builders that have none yet.
  for (const auto& type : {fixed_size_binary(0), int32()}) {
    SCOPED_TRACE(type->ToString());
    auto from_scalar = Unwrap(MakeArrayFromScalar(*MakeNullScalar(type), 3));
    EXPECT_EQ(from_scalar->null_count(), 3);
    EXPECT_TRUE(from_scalar->ValidateFull().ok());
    auto builder = Unwrap(MakeBuilder(type));
    // A run of zero entries must succeed on a fresh builder and add nothing.
    ASSERT_TRUE(builder->AppendNulls(0).ok());
    ASSERT_TRUE(builder->AppendEmptyValues(0).ok());
    EXPECT_EQ(Unwrap(builder->Finish())->length(), 0);
  }
}

TEST(ColumnarScalars, GetScalarTextAndVisitor) {
  struct Case {
    std::shared_ptr<Array> array;
    int64_t index;
    std::string text;
  };
  Int64Builder i64;
  // The extremes of both 64-bit types show that printing neither overflows nor mixes up signed and
  // unsigned.
  ASSERT_TRUE(i64.Append(INT64_MIN).ok());
  UInt64Builder u64;
  ASSERT_TRUE(u64.Append(UINT64_MAX).ok());
  DoubleBuilder f64;
  // 1e-7 and 1e21 lie outside the range printed in fixed notation, while the other three lie
  // within it. A whole number such as 100.0 prints without a decimal point.
  ASSERT_TRUE(f64.AppendValues(std::vector<double>{0.1, 100.0, 1e-7, 1e21, -1.5}).ok());
  NumericBuilder<TimestampType> ts(timestamp(TimeUnit::MILLI));
  ASSERT_TRUE(ts.Append(1).ok());
  NumericBuilder<Date32Type> d32;
  // Day -1 is the day before the epoch, which checks dates with negative counts.
  ASSERT_TRUE(d32.Append(-1).ok());
  Decimal128Builder dec(decimal128(10, 2));
  // The decimal is given unscaled: -5 at scale 2 is -0.05, so both the sign and the leading zeros
  // have to be restored.
  ASSERT_TRUE(dec.Append(Decimal128(-5)).ok());
  // Finished once and kept, because five cases and the visitor check below read the same array.
  auto doubles = Unwrap(f64.Finish());
  const std::vector<Case> cases = {
      {Unwrap(i64.Finish()), 0, "-9223372036854775808"},
      {Unwrap(u64.Finish()), 0, "18446744073709551615"},
      {doubles, 0, "0.1"},
      {doubles, 1, "100"},
      {doubles, 2, "1e-7"},
      {doubles, 3, "1e+21"},
      {doubles, 4, "-1.5"},
      {Unwrap(ts.Finish()), 0, "1970-01-01 00:00:00.001"},
      {Unwrap(d32.Finish()), 0, "1969-12-31"},
      {Unwrap(dec.Finish()), 0, "-0.05"},
      {Strings({"hi"}), 0, "hi"},
  };
  for (const auto& c : cases) {
    auto scalar = Unwrap(c.array->GetScalar(c.index));
    EXPECT_TRUE(scalar->is_valid);
    EXPECT_EQ(scalar->ToString(), c.text) << c.array->type()->ToString();
  }

  // Only two Visit overloads are overridden. Other scalar types fall back to the base class, which
  // is why the double further down gives NotImplemented.
  struct Visitor : ScalarVisitor {
    std::string seen;
    Status Visit(const Int32Scalar& s) override {
      seen = "int32:" + std::to_string(s.value);
      return Status::OK();
    }
    Status Visit(const StringScalar& s) override {
      seen = "string:" + std::string(s.view());
      return Status::OK();
    }
  } visitor;
  ASSERT_TRUE(Unwrap(Int32s({7})->GetScalar(0))->Accept(&visitor).ok());
  EXPECT_EQ(visitor.seen, "int32:7");
  ASSERT_TRUE(Unwrap(Strings({"s"})->GetScalar(0))->Accept(&visitor).ok());
  EXPECT_EQ(visitor.seen, "string:s");
  EXPECT_TRUE(Unwrap(Int32s({7})->Slice(0)->GetScalar(0))->Equals(Int32Scalar(7)));
  EXPECT_TRUE(Unwrap(Strings({"x"})->GetScalar(0))->Accept(&visitor).ok());
  auto dbl = Unwrap(doubles->GetScalar(0));
  EXPECT_TRUE(dbl->Accept(&visitor).IsNotImplemented());
  // An index equal to the length is already out of range.
  EXPECT_TRUE(Int32s({1})->GetScalar(1).status().IsIndexError());
}

TEST(ColumnarScalars, ArrayFromScalarRoundTrip) {
  // Offsets {0, 2} describe a single list, so scalar 0 holds the whole list [4, 5].
  auto list_scalar = Unwrap(Unwrap(ListArray::FromArrays(*Int32s({0, 2}), *Int32s({4, 5})))->GetScalar(0));
  auto repeated = Unwrap(MakeArrayFromScalar(*list_scalar, 3));
  ASSERT_TRUE(repeated->ValidateFull().ok());
  EXPECT_EQ(repeated->length(), 3);
  // Checking the last of the three copies shows that the nested values were repeated along with
  // the offsets.
  EXPECT_TRUE(Unwrap(repeated->GetScalar(2))->Equals(*list_scalar));
  EXPECT_EQ(list_scalar->ToString(), "[4, 5]");
}

TEST(ColumnarRecordBatches, ValidatingMakeSliceAndSchemaRebind) {
  // Column "a" is declared non-nullable, which the null check below depends on.
  auto s = schema({field("a", int32(), false), field("b", utf8())});
  auto a = Int32s({1, 2, 3});
  auto b = Strings({"x", std::nullopt, "z"});
  auto batch = Unwrap(RecordBatch::Make(s, 3, {a, b}));
  EXPECT_EQ(batch->num_columns(), 2);
  // Compares pointers: the batch hands back the very array it was given.
  EXPECT_EQ(batch->GetColumnByName("b"), b);

  // Each call breaks one rule: a missing column, a row count that differs from the column lengths,
  // column types in the wrong order, and a null in a non-nullable column.
  EXPECT_TRUE(RecordBatch::Make(s, 3, ArrayVector{a}).status().IsInvalid());
  EXPECT_TRUE(RecordBatch::Make(s, 2, {a, b}).status().IsInvalid());
  EXPECT_TRUE(RecordBatch::Make(s, 3, {b, a}).status().IsInvalid());
  auto with_null = Int32s({1, std::nullopt, 3});
  EXPECT_TRUE(RecordBatch::Make(s, 3, {with_null, b}).status().IsInvalid());

  auto sliced = batch->Slice(1, 2);
  EXPECT_EQ(sliced->num_rows(), 2);
  EXPECT_EQ(static_cast<const Int32Array&>(*sliced->column(0)).Value(0), 2);

  // A new schema may change names, nullability and metadata, but the column types must stay the
  // same; int64 over int32 data is refused below.
  auto renamed = Unwrap(batch->ReplaceSchema(schema({field("x", int32()), field("y", utf8())},
                                                   key_value_metadata({"k"}, {"v"}))));
  EXPECT_EQ(renamed->column(0), batch->column(0));  // shared, not copied
  EXPECT_EQ(renamed->column_name(1), "y");
  EXPECT_TRUE(batch->ReplaceSchema(schema({field("x", int64()), field("y", utf8())})).status().IsInvalid());

  auto empty = Unwrap(RecordBatch::MakeEmpty(s));
  EXPECT_EQ(empty->num_rows(), 0);
  EXPECT_EQ(empty->column(1)->type_id(), Type::STRING);

  auto reader = Unwrap(RecordBatchReader::Make({batch, sliced}));
  // Next returns the batches in the order given, as the same objects, and then a null pointer with
  // an OK status to mark the end.
  EXPECT_EQ(Unwrap(reader->Next()), batch);
  EXPECT_EQ(Unwrap(reader->Next()), sliced);
  EXPECT_EQ(Unwrap(reader->Next()), nullptr);
  // With neither a batch nor a schema there is nothing to define the columns.
  EXPECT_TRUE(RecordBatchReader::Make({}).status().IsInvalid());
  // The types match, but the names x and y differ from a and b in s.
  EXPECT_TRUE(RecordBatchReader::Make({renamed}, s).status().IsInvalid());

  // Columns become struct fields and back again; Equals compares contents, so the result need not
  // be the same object.
  auto as_struct = Unwrap(batch->ToStructArray());
  auto back = Unwrap(RecordBatch::FromStructArray(as_struct));
  EXPECT_TRUE(back->Equals(*batch));
}

TEST(ColumnarDictionaries, IndicesAreChecked) {
  auto dict = Strings({"a", "b"});
  // Index values must lie in 0 to 1 for this dictionary of two. The null slot refers to no entry
  // and is accepted.
  auto ok = Unwrap(DictionaryArray::FromArrays(dictionary(int32(), utf8()), Int32s({0, 1, std::nullopt, 1}), dict));
  // GetValueIndex returns the stored index, whereas the scalar prints the dictionary value it
  // refers to.
  EXPECT_EQ(ok->GetValueIndex(3), 1);
  EXPECT_EQ(Unwrap(ok->GetScalar(1))->ToString(), "b");
  // Index 2 is one past the last entry, and the negative index below is refused as well.
  EXPECT_FALSE(DictionaryArray::FromArrays(dictionary(int32(), utf8()), Int32s({0, 2}), dict).ok());
  EXPECT_FALSE(DictionaryArray::FromArrays(dictionary(int32(), utf8()), Int32s({-1}), dict).ok());
}

}  // namespace
}  // namespace columnar

namespace columnar {
namespace {

TEST(ColumnarByteSize, CountsDistinctBuffersOnce) {
  Int32Builder builder;
  ASSERT_TRUE(builder.AppendValues(std::vector<std::optional<int32_t>>{1, std::nullopt, 3}).ok());
  auto array = *builder.Finish();
  const int64_t single = util::TotalBufferSize(*array);
  // The null in the input means there is a validity bitmap, buffers[0], to count next to the
  // values in buffers[1].
  EXPECT_EQ(single, array->data()->buffers[0]->size() + array->data()->buffers[1]->size());
  auto s = schema({field("a", int32()), field("b", int32())});
  // Both columns are the same array, so a plain sum over columns would give twice the size.
  auto batch = *RecordBatch::Make(s, 3, {array, array});
  EXPECT_EQ(util::TotalBufferSize(*batch), single);
}

}  // namespace
}  // namespace columnar

namespace columnar {
namespace {

TEST(ColumnarStringArrays, Utf8ValidationTable) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // The invalid rows cover separate rules. C0 AF would decode to 2F, which fits in one byte, and
  // E0 80 AF spells the same value in three. ED A0 80 would be U+D800, and F4 90 80 80 would be
  // U+110000, just past the last valid code point. The "abcdefg" row has seven ASCII bytes and
  // then two bytes of a three-byte sequence.
  const std::vector<Case> cases = {
      {"", true},
      {"plain ascii longer than eight bytes", true},
      {"\xC3\xA9", true},                  // é
      {"\xE2\x82\xAC", true},              // €
      {"\xF0\x9F\x98\x80", true},          // emoji
      {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF
      {"\xC3", false},                     // truncated
      {"abcdefg\xE2\x82", false},          // truncated after the fast path
      {"\xC0\xAF", false},                 // overlong
      {"\xE0\x80\xAF", false},             // overlong
      {"\xED\xA0\x80", false},             // surrogate
      {"\xF4\x90\x80\x80", false},         // past U+10FFFF
      {"\x80", false},                     // stray continuation
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    // Bytes go in through the binary builder and are then relabelled, so the verdict comes from
    // ValidateFull.
    BinaryBuilder raw;
    ASSERT_TRUE(raw.Append(c.bytes).ok());
    auto data = (*raw.Finish())->data()->Copy();
    data->type = utf8();
    // PrintToString escapes the raw bytes, which keeps a failure message readable.
    EXPECT_EQ(MakeArray(data)->ValidateFull().ok(), c.valid) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace columnar

namespace columnar {
namespace {

TEST(ColumnarArrayText, DisplayRendering) {
  NumericBuilder<MonthIntervalType> months;
  // Display text shows the raw month count, 14, not years and months. Unlike ToString, it puts a
  // comma after the last element too.
  ASSERT_TRUE(months.Append(14).ok());
  ASSERT_TRUE(months.AppendNull().ok());
  EXPECT_EQ((*months.Finish())->ToDisplayString(), "PrimitiveArray<Interval(YearMonth)>\n[\n  14,\n  null,\n]");
  DayTimeIntervalBuilder day_time;
  ASSERT_TRUE(day_time.Append({1, 2}).ok());
  EXPECT_EQ((*day_time.Finish())->ToDisplayString(),
            "PrimitiveArray<Interval(DayTime)>\n[\n  IntervalDayTime { days: 1, milliseconds: 2 },\n]");
  MonthDayNanoIntervalBuilder mdn;
  // The negative day count shows that each part keeps its own sign and is not carried into the
  // others.
  ASSERT_TRUE(mdn.Append({1, -2, 3}).ok());
  EXPECT_EQ((*mdn.Finish())->Slice(0, 1)->ToDisplayString(),
            "PrimitiveArray<Interval(MonthDayNano)>\n[\n  IntervalMonthDayNano { months: 1, days: -2, nanoseconds: 3 },\n]");
  StringBuilder strings;
  ASSERT_TRUE(strings.Append("a").ok());
  // Strings are quoted in display text, whereas a scalar's ToString leaves them bare.
  EXPECT_EQ((*strings.Finish())->ToDisplayString(), "StringArray\n[\n  \"a\",\n]");
}

}  // namespace
}  // namespace columnar
