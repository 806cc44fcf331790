#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "columnar/record_batch.h"
#include "kernel_error/result.h"
#include "util/time/civil_time.h"

namespace quorvantel_sql_kernel::result_stream {

// One row of a record batch with typed getters. A getter accepts a fixed set of column types,
// widens where nothing is lost, and gives no value for a null cell (or a date outside the supported
// range). The batch must outlive the row and the views it hands out.
class Row {
 public:
  Row(const columnar::RecordBatch& batch, std::int64_t row) : batch_(batch), row_(row) {}

  using Error = kernel_error::Error;
  template <class T>
  using Value = kernel_error::Result<std::optional<T>>;

  Value<std::int8_t> get_i8(std::size_t column) const;
  Value<std::int16_t> get_i16(std::size_t column) const;
  Value<std::int32_t> get_i32(std::size_t column) const;
  Value<std::int64_t> get_i64(std::size_t column) const;
  Value<std::uint8_t> get_u8(std::size_t column) const;
  Value<std::uint16_t> get_u16(std::size_t column) const;
  Value<std::uint32_t> get_u32(std::size_t column) const;
  Value<std::uint64_t> get_u64(std::size_t column) const;
  Value<float> get_f32(std::size_t column) const;
  Value<double> get_f64(std::size_t column) const;
  Value<bool> get_bool(std::size_t column) const;
  Value<std::string_view> get_str(std::size_t column) const;
  Value<std::span<const std::uint8_t>> get_bytes(std::size_t column) const;
  Value<statement::CivilDate> get_date(std::size_t column) const;
  Value<statement::CivilDateTime> get_timestamp(std::size_t column) const;
  Value<std::string> get_decimal(std::size_t column) const;
  Value<std::string> get_interval(std::size_t column) const;

 private:
  // The column, or the out-of-range error; `null` is set for a null cell.
  kernel_error::Result<const columnar::Array*> cell(std::size_t column, bool& null) const;
  Error mismatch(std::size_t column, std::string_view expected) const;

  const columnar::RecordBatch& batch_;
  std::int64_t row_;
};

}  // namespace quorvantel_sql_kernel::result_stream
