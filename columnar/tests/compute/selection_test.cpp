/*
 * Checks the functions that rearrange rows: Concatenate, Take, Filter and SortIndices, on single
 * arrays and, for Take and Filter, on whole batches. Small builders create the inputs, and Rows
 * turns results into text so that values and nulls compare together. Sliced inputs appear often
 * because their offsets are easily lost when rows are copied.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "columnar/api.h"
#include "columnar/compute/api.h"

namespace columnar::compute {
namespace {

std::shared_ptr<Array> Strings(const std::vector<std::optional<std::string>>& values) {
  StringBuilder builder;
  for (const auto& value : values) EXPECT_TRUE((value ? builder.Append(*value) : builder.AppendNull()).ok());
  return builder.Finish().ValueOrDie();
}

std::shared_ptr<Array> Int64s(const std::vector<std::optional<int64_t>>& values) {
  Int64Builder builder;
  EXPECT_TRUE(builder.AppendValues(values).ok());
  return builder.Finish().ValueOrDie();
}

std::shared_ptr<Array> Bools(const std::vector<std::optional<bool>>& values) {
  BooleanBuilder builder;
  EXPECT_TRUE(builder.AppendValues(values).ok());
  return builder.Finish().ValueOrDie();
}

// Row texts through the utf8 cast ("null" for nulls), so results compare as plain vectors.
std::vector<std::string> Rows(const std::shared_ptr<Array>& array) {
  auto text = Cast(array, utf8()).ValueOrDie();
  const auto& strings = static_cast<const StringArray&>(*text);
  std::vector<std::string> out;
  for (int64_t i = 0; i < strings.length(); ++i) {
    out.push_back(strings.IsNull(i) ? "null" : std::string(strings.GetView(i)));
  }
  return out;
}

// Reads the raw values without a null check, which suits sort results because they are row
// numbers.
std::vector<uint64_t> Order(const std::shared_ptr<Array>& indices) {
  const auto& values = static_cast<const UInt64Array&>(*indices);
  return std::vector<uint64_t>(values.begin(), values.end());
}

TEST(ColumnarSelectionTest, ConcatenateKeepsNullsAndSlices) {
  auto first = Strings({"a", std::nullopt, "bc"});
  // The slice holds "yz" but still shares the buffers with "x" in front, so its string offsets
  // must be rebased when joined.
  auto second = Strings({"x", "yz"})->Slice(1);
  auto joined = Concatenate({first, second}).ValueOrDie();
  ASSERT_TRUE(joined->ValidateFull().ok());
  EXPECT_EQ(Rows(joined), (std::vector<std::string>{"a", "null", "bc", "yz"}));
  EXPECT_FALSE(Concatenate({first, Int64s({1})}).ok());
  // With no input there is no type for the result to have.
  EXPECT_FALSE(Concatenate({}).ok());
}

TEST(ColumnarSelectionTest, ConcatenateNestedColumns) {
  auto offsets = Int64s({0, 2, 3});
  // ListArray takes 32-bit offsets. The offsets 0, 2, 3 give the rows [1, 2] and [3], so the
  // joined array ends in a second [3] of length 1.
  auto offsets32 = Cast(offsets, int32()).ValueOrDie();
  auto lists = ListArray::FromArrays(*offsets32, *Int64s({1, 2, 3})).ValueOrDie();
  auto joined = Concatenate({lists, lists->Slice(1)}).ValueOrDie();
  ASSERT_TRUE(joined->ValidateFull().ok()) << joined->ValidateFull().ToString();
  EXPECT_EQ(joined->length(), 3);
  const auto& list_rows = static_cast<const ListArray&>(*joined);
  EXPECT_EQ(list_rows.value_length(2), 1);

  auto structs = StructArray::Make({Int64s({1, 2, 3}), Strings({"a", "b", "c"})}, std::vector<std::string>{"n", "s"})
                     .ValueOrDie();
  // The last row goes first, so the children give "c", "a" only if each slice's offset reaches
  // them.
  auto merged = Concatenate({structs->Slice(2), structs->Slice(0, 1)}).ValueOrDie();
  ASSERT_TRUE(merged->ValidateFull().ok());
  const auto& struct_rows = static_cast<const StructArray&>(*merged);
  EXPECT_EQ(Rows(struct_rows.field(1)), (std::vector<std::string>{"c", "a"}));
}

TEST(ColumnarSelectionTest, TakeAndFilter) {
  auto values = Strings({"a", "b", std::nullopt, "d"});
  // The two nulls have different causes: the second row comes from a null index, the last from
  // index 2 pointing at a null value.
  auto taken = Take(values, *Int64s({3, std::nullopt, 0, 1, 2})).ValueOrDie();
  EXPECT_EQ(Rows(taken), (std::vector<std::string>{"d", "null", "a", "b", "null"}));
  // Index 4 is one past the last row.
  auto out_of_bounds = Take(values, *Int64s({4}));
  ASSERT_FALSE(out_of_bounds.ok());
  EXPECT_TRUE(out_of_bounds.status().IsIndexError());

  // The null mask entry drops its row by default; kEmitNull puts a null row there instead,
  // although the value "b" was valid.
  auto mask = std::static_pointer_cast<BooleanArray>(Bools({true, std::nullopt, false, true}));
  EXPECT_EQ(Rows(Filter(values, *mask).ValueOrDie()), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(Rows(Filter(values, *mask, FilterNullSelection::kEmitNull).ValueOrDie()),
            (std::vector<std::string>{"a", "null", "d"}));
  auto short_mask = std::static_pointer_cast<BooleanArray>(Bools({true}));
  EXPECT_FALSE(Filter(values, *short_mask).ok());
}

TEST(ColumnarSelectionTest, SortIndicesIsLexicographicWithNullsFirst) {
  auto catalog = Strings({"b", "a", std::nullopt, "a", "B"});
  auto position = Int64s({1, 2, 9, 1, 0});
  // Row 2 is null and leads, then row 4 ("B"). Rows 1 and 3 tie on "a", and positions 2 and 1 put
  // row 3 ahead of row 1; "b" in row 0 ends the list.
  auto order = SortIndices({{catalog}, {position}}).ValueOrDie();
  // Byte order puts "B" before "a"; ties on the first key fall to the second; the null comes first.
  EXPECT_EQ(Order(order), (std::vector<uint64_t>{2, 4, 3, 1, 0}));
  // Rows 0 and 3 both hold 1 and stay in input order even though the sort is descending. This key
  // has no nulls, so the placement does not affect the result.
  auto descending = SortIndices({{position, SortOrder::kDescending}}, NullPlacement::kAtEnd).ValueOrDie();
  EXPECT_EQ(Order(descending), (std::vector<uint64_t>{2, 1, 0, 3, 4}));
  EXPECT_FALSE(SortIndices({{catalog}, {Int64s({1})}}).ok());
}

TEST(ColumnarSelectionTest, RecordBatchTakeAndFilter) {
  // The qualifier is needed because the variable being declared already hides the function of the
  // same name in its own initializer.
  auto schema = columnar::schema({field("n", int64()), field("s", utf8())});
  auto batch = RecordBatch::Make(schema, 3, ArrayVector{Int64s({1, 2, 3}), Strings({"x", "y", "z"})}).ValueOrDie();
  // The same indices apply to both columns, which keeps each row's values together.
  auto reordered = Take(*batch, *Int64s({2, 0})).ValueOrDie();
  EXPECT_EQ(reordered->num_rows(), 2);
  EXPECT_EQ(Rows(reordered->column(1)), (std::vector<std::string>{"z", "x"}));
  auto mask = std::static_pointer_cast<BooleanArray>(Bools({false, true, false}));
  auto kept = Filter(*batch, *mask).ValueOrDie();
  EXPECT_EQ(Rows(kept->column(0)), (std::vector<std::string>{"2"}));
}

}  // namespace
}  // namespace columnar::compute
