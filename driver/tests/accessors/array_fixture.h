/*
 * Builds short in-memory columns from plain C++ values, so that a test can state its data in one
 * line. Each helper walks its list, appends a value or a NULL to a builder, and finishes the
 * builder into an array that the caller owns through a shared pointer. A failing builder call is
 * reported with EXPECT, because GoogleTest's ASSERT macros cannot be used in a function that
 * returns a value.
 */
#pragma once

// Small columnar arrays for accessor tests; std::nullopt is a NULL cell.
#include "columnar/array/builder_binary.h"
#include "columnar/array/builder_decimal.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/type.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace accessor_fixture {

// The type defaults to a plain TypeClass. Callers pass it for types that carry a unit, such as
// timestamps and durations.
template <typename TypeClass>
std::shared_ptr<columnar::Array> Numbers(const std::vector<std::optional<typename TypeClass::c_type>>& values,
                                         std::shared_ptr<columnar::DataType> type = std::make_shared<TypeClass>()) {
  columnar::NumericBuilder<TypeClass> builder(std::move(type));
  for (const auto& value : values) {
    EXPECT_TRUE((value ? builder.Append(*value) : builder.AppendNull()).ok());
  }
  std::shared_ptr<columnar::Array> out;
  EXPECT_TRUE(builder.Finish(&out).ok());
  return out;
}

// The builder type selects the column type: large strings and binary go through the same code.
template <typename BuilderT = columnar::StringBuilder>
std::shared_ptr<columnar::Array> Strings(const std::vector<std::optional<std::string>>& values) {
  BuilderT builder;
  for (const auto& value : values) {
    EXPECT_TRUE((value ? builder.Append(std::string_view(*value)) : builder.AppendNull()).ok());
  }
  std::shared_ptr<columnar::Array> out;
  EXPECT_TRUE(builder.Finish(&out).ok());
  return out;
}

inline std::shared_ptr<columnar::Array> Bools(const std::vector<std::optional<bool>>& values) {
  columnar::BooleanBuilder builder;
  for (const auto& value : values) {
    EXPECT_TRUE((value ? builder.Append(*value) : builder.AppendNull()).ok());
  }
  std::shared_ptr<columnar::Array> out;
  EXPECT_TRUE(builder.Finish(&out).ok());
  return out;
}

// Takes integers without the point: -12345 with scale 2 stands for -123.45.
inline std::shared_ptr<columnar::Array> Decimals(const std::vector<std::optional<int64_t>>& unscaled, int32_t precision,
                                                 int32_t scale) {
  columnar::Decimal128Builder builder(columnar::decimal128(precision, scale));
  for (const auto& value : unscaled) {
    EXPECT_TRUE((value ? builder.Append(columnar::Decimal128(*value)) : builder.AppendNull()).ok());
  }
  std::shared_ptr<columnar::Array> out;
  EXPECT_TRUE(builder.Finish(&out).ok());
  return out;
}

}  // namespace accessor_fixture
