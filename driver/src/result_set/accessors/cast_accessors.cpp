/*
 * Turns columns into accessors over a converted copy, and reports values that lost a fraction or
 * could not be converted. The text makers format a whole column up front into a string array, put
 * a narrow or wide string accessor over it, and wrap both so that the array outlives its reader.
 * TruncateFractionalValues instead yields a column of the same type plus one flag per row, in the
 * row-indexed form that TruncatingIntAccessor reads. That accessor and RefusingCastAccessor
 * delegate the copying to an inner accessor and add only the warning or the failure.
 */
#include "result_set/accessors/cast_accessors.h"

#include <cmath>
#include <string>

#include "columnar/array/array_binary.h"
#include "columnar/array/array_decimal.h"
#include "columnar/array/array_nested.h"
#include "columnar/array/array_primitive.h"
#include "columnar/array/builder_binary.h"
#include "columnar/array/builder_decimal.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/compute/cast.h"
#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/wide_text.h"
#include "result_set/accessors/natural_accessors.h"
#include "result_set/accessors/text_formats.h"

namespace quorvantel::odbc {

namespace {

using core::DriverException;

// Builds a UTF-8 column with one text per row (NULL rows stay NULL) and serves it for the target.
template <typename FormatRow>
std::unique_ptr<core::Accessor> BuildTextAccessor(const std::shared_ptr<columnar::Array>& column,
                                                  core::CDataType c_type, FormatRow format_row,
                                                  const char* error_prefix = "String builder error: ") {
  // Builder failures travel in `status`: the first one ends the loop and skips Finish, so a single
  // throw below reports whichever step failed.
  columnar::StringBuilder builder;
  columnar::Status status = builder.Reserve(column->length());
  std::string text;
  for (int64_t row = 0; status.ok() && row < column->length(); ++row) {
    if (column->IsNull(row)) {
      status = builder.AppendNull();
    } else {
      // The string is reused to save allocations. It has to be emptied for each row because
      // formatters such as AppendHex append, and would otherwise carry the previous row's text
      // along.
      text.clear();
      format_row(row, text);
      status = builder.Append(std::string_view(text));
    }
  }
  std::shared_ptr<columnar::Array> strings;
  if (status.ok()) status = builder.Finish(&strings);
  if (!status.ok()) throw DriverException::General(error_prefix + status.ToString());
  // The inner accessor gets a raw pointer and does not keep the array alive; the wrapper returned
  // below holds the shared pointer. Any target other than WCHAR takes the narrow accessor.
  std::unique_ptr<core::Accessor> inner = c_type == core::CDataType_WCHAR
                                              ? MakeWCharStringAccessor(strings.get())
                                              : std::make_unique<core::CharStringAccessor>(strings.get());
  return std::make_unique<CastOwningAccessor>(c_type, strings, std::move(inner));
}

void AppendFormatted(std::string& text, double value, int precision) {
  char buffer[64];
  int length = FormatFloatingPoint(value, precision, buffer, sizeof(buffer));
  text.append(buffer, static_cast<size_t>(length));
}

// Adds two characters per byte after whatever `text` already holds, so 3 bytes add 6 characters
// and an empty value adds none. The string is resized first because FormatHexText writes into raw
// storage.
void AppendHex(std::string& text, std::string_view bytes) {
  size_t start = text.size();
  text.resize(start + 2 * bytes.size());
  FormatHexText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), text.data() + start,
                2 * bytes.size());
}

}  // namespace

// The non-template entry to BuildTextAccessor. `format_row` runs only during this call, and only
// for rows that are not NULL, so it may capture the caller's locals by reference.
std::unique_ptr<core::Accessor> MakeRowTextAccessor(const std::shared_ptr<columnar::Array>& column,
                                                    core::CDataType c_type,
                                                    const std::function<void(int64_t, std::string&)>& format_row,
                                                    const char* error_prefix) {
  return BuildTextAccessor(column, c_type, format_row, error_prefix);
}

size_t TruncatingIntAccessor::GetColumnarData(core::ColumnBinding* binding, int64_t starting_row, int64_t cells,
                                              int64_t& value_offset, bool update_value_offset,
                                              core::Diagnostics& diagnostics, uint16_t* row_status_array) {
  // The inner accessor runs first: it may write row statuses of its own, and the flagged rows must
  // overwrite them afterwards.
  size_t n = inner_->GetColumnarData(binding, starting_row, cells, value_offset, update_value_offset, diagnostics,
                                     row_status_array);
  bool flagged = false;
  for (size_t i = 0; i < n; ++i) {
    // Flags are indexed by the row in the column, statuses by the cell in this call: with
    // starting_row 100, cell 3 checks flags_[103] and sets row_status_array[3]. Rows beyond the
    // end of the flags count as unflagged, so an empty vector means that nothing was truncated.
    const size_t row = static_cast<size_t>(starting_row) + i;
    if (row < flags_.size() && flags_[row] != 0) {
      flagged = true;
      if (row_status_array != nullptr) row_status_array[i] = core::kRowSuccessWithInfo;
    }
  }
  if (flagged) diagnostics.AddWarning("Fractional truncation", "01S07", 400);
  return n;
}

size_t RefusingCastAccessor::GetColumnarData(core::ColumnBinding* binding, int64_t starting_row, int64_t cells,
                                             int64_t& value_offset, bool update_value_offset,
                                             core::Diagnostics& diagnostics, uint16_t* row_status_array) {
  // Counts the cells ahead of the first refused one: with starting_row 10, five cells and only row
  // 12 refused, `good` ends at 2. `refused_` needs an entry for every requested row, since the
  // index is not checked.
  int64_t good = 0;
  while (good < cells && refused_[static_cast<size_t>(starting_row + good)] == 0) ++good;
  if (good == cells) {
    return inner_->GetColumnarData(binding, starting_row, cells, value_offset, update_value_offset, diagnostics,
                                   row_status_array);
  }
  // The good cells reach the bound buffers before the throw. Their count is not returned, as the
  // exception replaces the result. When the very first cell is refused, the inner accessor is not
  // called at all.
  if (good > 0) {
    inner_->GetColumnarData(binding, starting_row, good, value_offset, update_value_offset, diagnostics,
                            row_status_array);
  }
  throw DriverException(message_, sql_state_);
}

std::unique_ptr<core::Accessor> MakeWCharStringAccessor(const columnar::Array* array) {
  // The width is asked for at run time and picks the encoding: 4 bytes for UTF-32, 2 for UTF-16.
  // Any other width throws before an accessor exists.
  uint32_t width = core::GetSqlWCharSize();
  if (width == 4) return std::make_unique<core::Utf32StringAccessor>(array);
  if (width == 2) return std::make_unique<core::Utf16StringAccessor>(array);
  throw DriverException::General("Encoding is unsupported, SQLWCHAR size: " + std::to_string(width));
}

std::unique_ptr<core::Accessor> MakeBooleanTextAccessor(const std::shared_ptr<columnar::Array>& column) {
  // The cast is unchecked, here and in the makers below, so the caller must have matched the
  // column's type to the function. Capturing `array` by reference is fine because the rows are
  // formatted before the function returns.
  const auto& array = static_cast<const columnar::BooleanArray&>(*column);
  return BuildTextAccessor(column, core::CDataType_WCHAR,
                           [&](int64_t row, std::string& text) { text = array.Value(row) ? "1" : "0"; });
}

std::unique_ptr<core::Accessor> MakeFloatTextAccessor(const std::shared_ptr<columnar::Array>& column) {
  const auto& array = static_cast<const columnar::NumericArray<columnar::FloatType>&>(*column);
  return BuildTextAccessor(column, core::CDataType_WCHAR, [&](int64_t row, std::string& text) {
    // Widening exposes the float's binary error (0.1f becomes 0.10000000149...), hence a precision
    // of 7 here against 15 for doubles.
    AppendFormatted(text, static_cast<double>(array.Value(row)), 7);
  });
}

std::unique_ptr<core::Accessor> MakeDoubleTextAccessor(const std::shared_ptr<columnar::Array>& column) {
  const auto& array = static_cast<const columnar::NumericArray<columnar::DoubleType>&>(*column);
  return BuildTextAccessor(column, core::CDataType_WCHAR,
                           [&](int64_t row, std::string& text) { AppendFormatted(text, array.Value(row), 15); });
}

std::unique_ptr<core::Accessor> MakeDecimalTextAccessor(const std::shared_ptr<columnar::Array>& column) {
  const auto& array = static_cast<const columnar::Decimal128Array&>(*column);
  // The scale belongs to the column type, not to the cell: a cell holds only the unscaled integer,
  // so 12345 with scale 2 stands for 123.45.
  const int32_t scale = static_cast<const columnar::DecimalType&>(*column->type()).scale();
  return BuildTextAccessor(column, core::CDataType_WCHAR, [&](int64_t row, std::string& text) {
    char buffer[96];
    int length = FormatDecimalCell(array.GetValue(row), scale, buffer, sizeof(buffer));
    // The returned length can exceed the stack buffer; the cell is then formatted again into a
    // string of exactly that length. A length equal to the buffer counts as fitting, as no
    // terminator is needed.
    if (static_cast<size_t>(length) > sizeof(buffer)) {
      text.resize(static_cast<size_t>(length));
      FormatDecimalCell(array.GetValue(row), scale, text.data(), text.size());
    } else {
      text.assign(buffer, static_cast<size_t>(length));
    }
  });
}

std::unique_ptr<core::Accessor> MakeMonthIntervalTextAccessor(const std::shared_ptr<columnar::Array>& column) {
  const auto& array = static_cast<const columnar::NumericArray<columnar::MonthIntervalType>&>(*column);
  return BuildTextAccessor(column, core::CDataType_WCHAR, [&](int64_t row, std::string& text) {
    char buffer[48];
    text.assign(buffer, static_cast<size_t>(FormatMonthIntervalText(array.Value(row), buffer)));
  });
}

std::unique_ptr<core::Accessor> MakeDayTimeIntervalTextAccessor(const std::shared_ptr<columnar::Array>& column) {
  const auto& array = static_cast<const columnar::DayTimeIntervalArray&>(*column);
  return BuildTextAccessor(column, core::CDataType_WCHAR, [&](int64_t row, std::string& text) {
    auto value = array.Value(row);
    char buffer[64];
    // Days and milliseconds merge into one count: 2 days and 500 ms give 172800500. Widening comes
    // before the multiplication because 25 days already exceed the 32-bit range.
    int64_t millis = static_cast<int64_t>(value.days) * 86400000 + value.milliseconds;
    text.assign(buffer, static_cast<size_t>(FormatDurationText(millis, 1, buffer)));
  });
}

// `unit` must describe the column's own values; it is passed to the formatter without being
// compared with the column type.
std::unique_ptr<core::Accessor> MakeDurationTextAccessor(const std::shared_ptr<columnar::Array>& column, int unit) {
  const auto& array = static_cast<const columnar::NumericArray<columnar::DurationType>&>(*column);
  return BuildTextAccessor(column, core::CDataType_WCHAR, [&](int64_t row, std::string& text) {
    char buffer[64];
    text.assign(buffer, static_cast<size_t>(FormatDurationText(array.Value(row), unit, buffer)));
  });
}

std::unique_ptr<core::Accessor> MakeBinaryHexTextAccessor(const std::shared_ptr<columnar::Array>& column) {
  const auto& array = static_cast<const columnar::BinaryArray&>(*column);
  return BuildTextAccessor(column, core::CDataType_WCHAR,
                           [&](int64_t row, std::string& text) { AppendHex(text, array.GetView(row)); });
}

// Differs from the maker above only in the array class, which must be the column's real one
// because the cast decides how its memory is read.
std::unique_ptr<core::Accessor> MakeLargeBinaryHexTextAccessor(const std::shared_ptr<columnar::Array>& column) {
  const auto& array = static_cast<const columnar::LargeBinaryArray&>(*column);
  return BuildTextAccessor(column, core::CDataType_WCHAR,
                           [&](int64_t row, std::string& text) { AppendHex(text, array.GetView(row)); });
}

std::unique_ptr<core::Accessor> MakeFixedSizeBinaryHexTextAccessor(const std::shared_ptr<columnar::Array>& column) {
  const auto& array = static_cast<const columnar::FixedSizeBinaryArray&>(*column);
  return BuildTextAccessor(column, core::CDataType_WCHAR,
                           [&](int64_t row, std::string& text) { AppendHex(text, array.GetView(row)); });
}

std::unique_ptr<core::Accessor> MakeTimestampTextAccessor(const std::shared_ptr<columnar::Array>& column, int unit) {
  const auto& array = static_cast<const columnar::NumericArray<columnar::TimestampType>&>(*column);
  return BuildTextAccessor(column, core::CDataType_WCHAR, [&](int64_t row, std::string& text) {
    char buffer[48];
    text.assign(buffer, static_cast<size_t>(FormatTimestampFast(buffer, array.Value(row), unit)));
  });
}

// Dispatches on the column type to one of two generic lambdas. When a builder fails, the original
// column comes back, so callers must not take the result for a new array. Pass `flags` in empty:
// the early returns leave it as it was.
std::shared_ptr<columnar::Array> TruncateFractionalValues(const std::shared_ptr<columnar::Array>& column,
                                                          std::vector<uint8_t>& flags) {
  auto truncate = [&](const auto& array, auto& builder) -> std::shared_ptr<columnar::Array> {
    if (!builder.Reserve(column->length()).ok()) return column;
    flags.assign(static_cast<size_t>(column->length()), 0);
    for (int64_t row = 0; row < column->length(); ++row) {
      if (array.IsNull(row)) {
        if (!builder.AppendNull().ok()) break;
        continue;
      }
      auto value = array.Value(row);
      auto truncated = std::trunc(value);
      // 3.7 becomes 3 and -3.7 becomes -3, both flagged; 4.0 and infinities equal their truncation
      // and are not. NaN is flagged but stays NaN in the new column.
      if (truncated != value || std::isnan(value)) flags[static_cast<size_t>(row)] = 1;
      if (!builder.Append(truncated).ok()) break;
    }
    std::shared_ptr<columnar::Array> out;
    // A break in the loop leaves the builder shorter than the column, which this length test
    // detects. The flags are cleared so that they never describe the untouched column.
    if (builder.length() != column->length() || !builder.Finish(&out).ok()) {
      flags.clear();
      return column;
    }
    return out;
  };
  // Decimals keep their type and scale with the fractional digits dropped, so the integer cast
  // that follows succeeds and the flagged rows report fractional truncation, as for floats.
  auto truncate_decimal = [&](const auto& array, auto& builder) -> std::shared_ptr<columnar::Array> {
    const int32_t scale = static_cast<const columnar::DecimalType&>(*column->type()).scale();
    // Without fractional digits there is nothing to drop, so the column itself is returned.
    if (scale <= 0 || !builder.Reserve(column->length()).ok()) return column;
    flags.assign(static_cast<size_t>(column->length()), 0);
    bool ok = true;
    for (int64_t row = 0; ok && row < column->length(); ++row) {
      if (array.IsNull(row)) {
        ok = builder.AppendNull().ok();
        continue;
      }
      const auto value = array.GetValue(row);
      // Dividing without rounding and scaling back zeroes the fraction: at scale 2, 1299 (12.99)
      // becomes 12 and then 1200, which differs and is flagged, while 1200 comes back equal.
      const auto whole = value.ReduceScaleBy(scale, false).IncreaseScaleBy(scale);
      if (!(whole == value)) flags[static_cast<size_t>(row)] = 1;
      ok = builder.Append(whole).ok();
    }
    std::shared_ptr<columnar::Array> out;
    if (!ok || !builder.Finish(&out).ok()) {
      flags.clear();
      return column;
    }
    return out;
  };
  if (column->type_id() == columnar::Type::DECIMAL128) {
    // Building with the column's own type keeps precision and scale, which the rescaled values
    // rely on.
    columnar::Decimal128Builder builder(column->type());
    return truncate_decimal(static_cast<const columnar::Decimal128Array&>(*column), builder);
  }
  if (column->type_id() == columnar::Type::DECIMAL256) {
    columnar::Decimal256Builder builder(column->type());
    return truncate_decimal(static_cast<const columnar::Decimal256Array&>(*column), builder);
  }
  if (column->type_id() == columnar::Type::FLOAT) {
    columnar::NumericBuilder<columnar::FloatType> builder;
    return truncate(static_cast<const columnar::NumericArray<columnar::FloatType>&>(*column), builder);
  }
  if (column->type_id() == columnar::Type::DOUBLE) {
    columnar::NumericBuilder<columnar::DoubleType> builder;
    return truncate(static_cast<const columnar::NumericArray<columnar::DoubleType>&>(*column), builder);
  }
  return column;
}

}  // namespace quorvantel::odbc
