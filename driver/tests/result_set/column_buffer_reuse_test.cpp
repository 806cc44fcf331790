#include "columnar/array/builder_binary.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/record_batch.h"
#include "result_set/batch_conversion.h"
#include "result_set/column_buffer_store.h"
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvantel::odbc {
namespace {

// Rows of a text, a number and a date column (days since 1970); nullopt is NULL. The text is
// read twice, as the last column too.
std::shared_ptr<columnar::RecordBatch> MixedBatch(const std::vector<std::optional<std::string>>& texts,
                                                  const std::vector<std::optional<int64_t>>& numbers,
                                                  const std::vector<std::optional<int32_t>>& days) {
  columnar::StringBuilder text_builder;
  columnar::NumericBuilder<columnar::Int64Type> number_builder;
  columnar::NumericBuilder<columnar::Date32Type> day_builder;
  for (const auto& text : texts) (void)(text ? text_builder.Append(*text) : text_builder.AppendNull());
  for (const auto& number : numbers) (void)(number ? number_builder.Append(*number) : number_builder.AppendNull());
  for (const auto& day : days) (void)(day ? day_builder.Append(*day) : day_builder.AppendNull());
  std::shared_ptr<columnar::Array> text_array;
  std::shared_ptr<columnar::Array> number_array;
  std::shared_ptr<columnar::Array> day_array;
  (void)text_builder.Finish(&text_array);
  (void)number_builder.Finish(&number_array);
  (void)day_builder.Finish(&day_array);
  auto schema = columnar::schema({columnar::field("t", columnar::utf8()), columnar::field("n", columnar::int64()),
                                  columnar::field("d", columnar::date32()), columnar::field("t2", columnar::utf8())});
  return columnar::RecordBatch::Make(schema, static_cast<int64_t>(texts.size()),
                                     columnar::ArrayVector{text_array, number_array, day_array, text_array})
      .ValueOrDie();
}

const std::vector<ColumnConversion> kConversions = {
    ColumnConversion{1, SQL_C_WCHAR, 0, 0},      // text, converted through a scratch cell
    ColumnConversion{2, SQL_C_CHAR, 0, 0},       // text appended in place
    ColumnConversion{3, SQL_C_TYPE_DATE, 0, 0},  // fixed-size values
    ColumnConversion{4, SQL_C_LONG, 0, 0},       // cells that may not convert
};

// A batch converted into the vectors of a larger earlier batch (long texts, failed cells, no
// NULLs) is the same, byte for byte, as one converted into fresh vectors: nothing of the earlier
// batch shows through in the NULL flags, the cell errors, the offsets or the cells.
TEST(ColumnBufferReuseTest, AReusedColumnCarriesNothingOfTheBatchBefore) {
  auto before = MixedBatch({"a rather long first text", "not a number", std::nullopt, "another long text cell", "x", "7"},
                           {123456789012, -5, 3, std::nullopt, 555555, 6}, {19000, 19001, 19002, std::nullopt, 19004, 19005});
  auto after = MixedBatch({"1", std::nullopt, "23", "oops"}, {9, std::nullopt, -1, 0}, {0, std::nullopt, 1, 2});

  ColumnBufferStore store(SIZE_MAX, 4);
  auto earlier = ConvertBatches({before}, kConversions, nullptr, &store);
  ASSERT_EQ(earlier.size(), 1u);
  ASSERT_FALSE(earlier[0]->error);
  ASSERT_FALSE(earlier[0]->cell_errors.empty());
  ASSERT_NE(earlier[0]->columns[2].fixed_bytes, 0u);
  ASSERT_FALSE(earlier[0]->columns[2].is_direct());
  std::vector<const char*> kept_data;
  for (size_t c = 0; c < 4; ++c) {
    ASSERT_TRUE(earlier[0]->columns[c].converted()) << c;
    kept_data.push_back(earlier[0]->columns[c].data.data());
    store.Keep(c, earlier[0]->columns[c]);
  }
  ASSERT_GT(store.bytes(), 0u);

  auto reused = ConvertBatches({after}, kConversions, nullptr, &store);
  auto fresh = ConvertBatches({after}, kConversions, nullptr);
  EXPECT_EQ(store.bytes(), 0u);
  ASSERT_EQ(reused.size(), 1u);
  ASSERT_EQ(fresh.size(), 1u);
  for (size_t c = 0; c < 4; ++c) {
    SCOPED_TRACE("column " + std::to_string(c + 1));
    const PreformattedColumn& got = reused[0]->columns[c];
    const PreformattedColumn& want = fresh[0]->columns[c];
    EXPECT_EQ(got.data.data(), kept_data[c]);  // the earlier batch's block, not a new one
    EXPECT_EQ(got.offsets, want.offsets);
    EXPECT_EQ(got.data, want.data);
    EXPECT_EQ(got.nulls, want.nulls);
    EXPECT_EQ(got.any_null, want.any_null);
    EXPECT_EQ(got.errors, want.errors);
    EXPECT_EQ(got.fixed_bytes, want.fixed_bytes);
    EXPECT_EQ(got.converted(), want.converted());
  }
  EXPECT_TRUE(reused[0]->columns[0].any_null);
  ASSERT_EQ(reused[0]->cell_errors.size(), fresh[0]->cell_errors.size());
  for (size_t i = 0; i < fresh[0]->cell_errors.size(); ++i) {
    EXPECT_EQ(reused[0]->cell_errors[i].row, fresh[0]->cell_errors[i].row);
    EXPECT_EQ(reused[0]->cell_errors[i].column, fresh[0]->cell_errors[i].column);
  }
}

TEST(ColumnBufferReuseTest, TheStoreKeepsNoMoreThanItsLimitsAndNothingOfDirectColumns) {
  auto batch = MixedBatch({"abc", "de"}, {1, 2}, {3, 4});
  auto converted = ConvertBatches({batch}, kConversions, nullptr);
  ColumnBufferStore tiny(16, 4);
  tiny.Keep(0, converted[0]->columns[0]);
  EXPECT_EQ(tiny.bytes(), 0u);
  EXPECT_FALSE(converted[0]->columns[0].offsets.empty());  // left with its batch

  ColumnBufferStore one_set(SIZE_MAX, 1);
  auto again = ConvertBatches({batch}, kConversions, nullptr);
  one_set.Keep(1, converted[0]->columns[1]);
  const size_t kept = one_set.bytes();
  EXPECT_GT(kept, 0u);
  one_set.Keep(1, again[0]->columns[1]);
  EXPECT_EQ(one_set.bytes(), kept);

  // A column copied straight from its source at fetch time has no converted vectors to keep.
  auto direct = ConvertBatches({batch}, {ColumnConversion{2, SQL_C_SBIGINT, 0, 0}}, nullptr);
  ASSERT_TRUE(direct[0]->columns[1].is_direct());
  ColumnBufferStore store(SIZE_MAX, 4);
  store.Keep(1, direct[0]->columns[1]);
  EXPECT_EQ(store.bytes(), 0u);
  PreformattedColumn target;
  EXPECT_FALSE(store.Take(1, target));
}

}  // namespace
}  // namespace quorvantel::odbc
