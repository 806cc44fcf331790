/*
 * Turns one columnar array into ODBC cells. A block fetch enters through OdbcAccessor, whose row
 * loop deals with NULLs and calls MoveSingleCellImpl for each value; PrimitiveArrayOdbcAccessor
 * replaces that loop with a single memcpy. The fixed-size accessors also implement
 * FixedCellWriter, which takes a target pointer and strides instead of a binding, and both routes
 * write the same bytes for a value. Strings and bytes have only the first route and go through
 * CopyVariableCell, which carries value_offset from call to call.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <type_traits>
#include <vector>

#include "columnar/array/array_binary.h"
#include "columnar/array/array_primitive.h"
#include "columnar/type.h"
#include "quorvantel/odbc/odbc_headers.h"
#include "result_set/accessors/fixed_cell_writer.h"
#include "result_set/accessors/odbc_accessor.h"
#include "result_set/accessors/text_formats.h"

// Accessors that move values into the C type matching the column's own type.
namespace quorvantel::odbc::core {

// The cells are written with memcpy, so their sizes are part of the application's buffer layout.
static_assert(sizeof(SQL_DATE_STRUCT) == 6 && sizeof(SQL_TIME_STRUCT) == 6 && sizeof(SQL_TIMESTAMP_STRUCT) == 16);

// One field of a C struct in an application buffer of any alignment. Storing the fields one by
// one spares the compiler assembling the whole struct in registers first.
template <typename T>
[[gnu::always_inline]] inline void StoreField(uint8_t* target, size_t offset, T value) {
  std::memcpy(target + offset, &value, sizeof value);
}

// UTF-8 into SQLWCHAR code units of the process's width (2 or 4 bytes).
void Utf8ToSqlWCharBuffer(const char* utf8, size_t length, std::vector<uint8_t>* out);

// Copies the rest of a variable-length value from value_offset, with `terminator` zero bytes
// after it when they fit; the ODBC truncation rules for characters and bytes.
uint16_t CopyVariableCell(const uint8_t* value, int64_t value_length, int64_t terminator, ColumnBinding* binding,
                          int64_t cell_index, int64_t& value_offset, bool update_value_offset,
                          Diagnostics& diagnostics);

class BinaryArrayOdbcAccessor
    : public OdbcAccessor<columnar::BinaryArray, CDataType_BINARY, BinaryArrayOdbcAccessor> {
 public:
  using OdbcAccessor::OdbcAccessor;
  uint16_t MoveSingleCellImpl(ColumnBinding* binding, int64_t row, int64_t cell, int64_t& value_offset, bool update,
                              Diagnostics& diagnostics) {
    auto view = array_->GetView(row);
    // A terminator of 0 leaves the whole buffer to data. With updates on, a 10-byte value read
    // through a 4-byte buffer takes three calls: the indicator shows 10, 6 and 2, and value_offset
    // becomes 4, 8 and finally -1.
    return CopyVariableCell(reinterpret_cast<const uint8_t*>(view.data()), static_cast<int64_t>(view.size()), 0,
                            binding, cell, value_offset, update, diagnostics);
  }
  // Cells lie buffer_length bytes apart, the same spacing CopyVariableCell uses to find its
  // destination, so the two must change together.
  int64_t GetCellLengthImpl(const ColumnBinding* binding) const { return static_cast<int64_t>(binding->buffer_length); }
};

// Base of the accessors whose cells are fixed-size C values computed from the column's values
// without warnings or failures: Derived supplies WriteValue(row, out), which writes one non-NULL
// cell of CELL_BYTES bytes; the row loop, indicators and the fetch's direct writes come from here.
template <typename ArrayT, CDataType TARGET_TYPE, size_t CELL_BYTES, typename Derived>
class FixedCellOdbcAccessor : public OdbcAccessor<ArrayT, TARGET_TYPE, Derived>, public FixedCellWriter {
 public:
  using OdbcAccessor<ArrayT, TARGET_TYPE, Derived>::OdbcAccessor;
  // Cells are packed CELL_BYTES apart whatever buffer_length says. The value offset is ignored
  // because a fixed-size value is delivered whole in one call. The caller has already handled
  // NULL, so the indicator here is just the size.
  uint16_t MoveSingleCellImpl(ColumnBinding* binding, int64_t row, int64_t cell, int64_t&, bool, Diagnostics&) {
    Self().WriteValue(row, static_cast<uint8_t*>(binding->buffer) + cell * static_cast<int64_t>(CELL_BYTES));
    if (binding->indicator != nullptr) binding->indicator[cell] = static_cast<int64_t>(CELL_BYTES);
    return kRowSuccess;
  }
  int64_t GetCellLengthImpl(const ColumnBinding*) const { return static_cast<int64_t>(CELL_BYTES); }
  size_t CellBytes() const override { return CELL_BYTES; }
  void WriteCells(int64_t row, int64_t count, uint8_t* out, size_t stride, uint8_t* indicators,
                  size_t indicator_stride) const override {
    // The lambda receives the row's index in the array, not its position in the output, since
    // WriteValue reads array_ with it.
    WriteFixedCells(this->array_, CELL_BYTES, row, count, out, stride, indicators, indicator_stride,
                    [this](int64_t r, uint8_t* o) { Self().WriteValue(r, o); });
  }
  // Does not look at the NULL bit, so the row must hold a value; no indicator is written either.
  void WriteCell(int64_t row, uint8_t* out) const override { Self().WriteValue(row, out); }

 private:
  // WriteValue is found at compile time through Derived, which spares a virtual call per cell. It
  // has to be const, as the FixedCellWriter methods are.
  const Derived& Self() const { return static_cast<const Derived&>(*this); }
};

class BooleanArrayOdbcAccessor
    : public FixedCellOdbcAccessor<columnar::BooleanArray, CDataType_BIT, 1, BooleanArrayOdbcAccessor> {
 public:
  using FixedCellOdbcAccessor::FixedCellOdbcAccessor;
  void WriteValue(int64_t row, uint8_t* out) const { *out = this->array_->Value(row) ? 1 : 0; }
};

template <typename ArrayT>
class DateArrayOdbcAccessor
    : public FixedCellOdbcAccessor<ArrayT, CDataType_DATE, sizeof(SQL_DATE_STRUCT), DateArrayOdbcAccessor<ArrayT>> {
  using Base = FixedCellOdbcAccessor<ArrayT, CDataType_DATE, sizeof(SQL_DATE_STRUCT), DateArrayOdbcAccessor<ArrayT>>;

 public:
  using Base::Base;
  void WriteValue(int64_t row, uint8_t* target) const {
    CivilDate date;
    // Date32 values are day numbers and go to the calendar as they are. The other date type is
    // divided by 1000 down to seconds first, so 86400000 becomes 86400, and the time part of the
    // result is dropped.
    if constexpr (std::is_same_v<typename ArrayT::TypeClass, columnar::Date32Type>) {
      date = CivilFromDays(this->array_->Value(row));
    } else {
      date = CivilFromSeconds(this->array_->Value(row) / 1000).date;
    }
    StoreField(target, offsetof(SQL_DATE_STRUCT, year), static_cast<int16_t>(date.year));
    StoreField(target, offsetof(SQL_DATE_STRUCT, month), static_cast<uint16_t>(date.month));
    StoreField(target, offsetof(SQL_DATE_STRUCT, day), static_cast<uint16_t>(date.day));
  }
};

template <typename ArrayT, int UNIT>
class TimeArrayOdbcAccessor
    : public FixedCellOdbcAccessor<ArrayT, CDataType_TIME, sizeof(SQL_TIME_STRUCT),
                                   TimeArrayOdbcAccessor<ArrayT, UNIT>> {
  using Base =
      FixedCellOdbcAccessor<ArrayT, CDataType_TIME, sizeof(SQL_TIME_STRUCT), TimeArrayOdbcAccessor<ArrayT, UNIT>>;

 public:
  using Base::Base;
  void WriteValue(int64_t row, uint8_t* target) const {
    // The division brings the column's unit down to whole seconds: with UNIT 1, 3723004 gives
    // 3723, which is 01:02:03. The remaining 4 milliseconds are dropped without a warning, because
    // SQL_TIME_STRUCT has no fraction field.
    const CivilTime civil = CivilFromSeconds(static_cast<int64_t>(this->array_->Value(row)) / TimeUnitDivisor(UNIT));
    SQL_TIME_STRUCT value;
    value.hour = static_cast<uint16_t>(civil.hour);
    value.minute = static_cast<uint16_t>(civil.minute);
    value.second = static_cast<uint16_t>(civil.second);
    // The struct is filled locally and copied as bytes because target may not be aligned for it.
    std::memcpy(target, &value, sizeof value);
  }
};

template <int UNIT>
class TimestampArrayOdbcAccessor
    : public FixedCellOdbcAccessor<columnar::NumericArray<columnar::TimestampType>, CDataType_TIMESTAMP,
                                   sizeof(SQL_TIMESTAMP_STRUCT), TimestampArrayOdbcAccessor<UNIT>> {
  using Base = FixedCellOdbcAccessor<columnar::NumericArray<columnar::TimestampType>, CDataType_TIMESTAMP,
                                     sizeof(SQL_TIMESTAMP_STRUCT), TimestampArrayOdbcAccessor<UNIT>>;

 public:
  using Base::Base;
  [[gnu::always_inline]] void WriteValue(int64_t row, uint8_t* target) const {
    const int64_t value = this->array_->Value(row);
    // Floor divisions: the day, then the time of the day.
    int64_t days = value / kPerDay;
    // C++ division rounds toward zero, so a time before the epoch leaves a negative remainder and
    // a day that is one too late. With UNIT 1, a value of -1 first gives day 0 and remainder -1;
    // the correction makes that day -1 and 86399999, the last millisecond of the previous day.
    int64_t of_day = value % kPerDay;
    if (of_day < 0) {
      --days;
      of_day += kPerDay;
    }
    const auto day = static_cast<int32_t>(days);
    // A day outside CivilFromDays' 32-bit range goes out of line: the usual cell keeps no register
    // across the general calendar's call.
    if (!IsNearCivilDay(day)) [[unlikely]] return WriteFarValue(day, static_cast<uint64_t>(of_day), target);
    Store(CivilFromDays(day), static_cast<uint64_t>(of_day), target);
  }

 private:
  // Ticks per second, with the same unit mapping as TimeUnitDivisor. It is repeated as a
  // compile-time constant so that the divisions in WriteValue and Store are by constants.
  static constexpr int64_t kTicks = UNIT == 1 ? 1000 : UNIT == 2 ? 1000000 : UNIT == 3 ? 1000000000 : 1;
  static constexpr int64_t kPerDay = kTicks * 86400;

  [[gnu::noinline]] static void WriteFarValue(int32_t day, uint64_t of_day, uint8_t* target) {
    Store(CivilFromDaysGeneral(day), of_day, target);
  }
  [[gnu::always_inline]] static void Store(const CivilDate& date, uint64_t of_day, uint8_t* target) {
    constexpr int64_t d = kTicks;
    // The time of day in 32 bits: unsigned divisions by constants are a multiply and a shift.
    const auto second_of_day = static_cast<uint32_t>(of_day / d);
    // of_day is below one day, so second_of_day stays under 86400 and the fraction under d, which
    // is at most 1000000000; both fit in 32 bits. For 86399999 milliseconds they are 86399 and
    // 999.
    const auto fraction = static_cast<uint32_t>(of_day - uint64_t{second_of_day} * d);
    const uint32_t minute_of_day = second_of_day / 60;
    StoreField(target, offsetof(SQL_TIMESTAMP_STRUCT, year), static_cast<int16_t>(date.year));
    StoreField(target, offsetof(SQL_TIMESTAMP_STRUCT, month), static_cast<uint16_t>(date.month));
    StoreField(target, offsetof(SQL_TIMESTAMP_STRUCT, day), static_cast<uint16_t>(date.day));
    StoreField(target, offsetof(SQL_TIMESTAMP_STRUCT, hour), static_cast<uint16_t>(minute_of_day / 60));
    StoreField(target, offsetof(SQL_TIMESTAMP_STRUCT, minute), static_cast<uint16_t>(minute_of_day % 60));
    StoreField(target, offsetof(SQL_TIMESTAMP_STRUCT, second), static_cast<uint16_t>(second_of_day - minute_of_day * 60));
    // The struct's fraction counts nanoseconds, so ticks are scaled up: 999 milliseconds times
    // 1000000 is 999000000. The product stays below 1000000000 for each unit and cannot overflow
    // 32 bits.
    StoreField(target, offsetof(SQL_TIMESTAMP_STRUCT, fraction), fraction * static_cast<uint32_t>(1000000000 / d));
  }
};

template <typename ArrayT, CDataType TARGET_TYPE>
class PrimitiveArrayOdbcAccessor
    : public OdbcAccessor<ArrayT, TARGET_TYPE, PrimitiveArrayOdbcAccessor<ArrayT, TARGET_TYPE>>,
      public FixedCellWriter {
  using Base = OdbcAccessor<ArrayT, TARGET_TYPE, PrimitiveArrayOdbcAccessor<ArrayT, TARGET_TYPE>>;
  using value_type = typename ArrayT::value_type;

 public:
  using Base::Base;
  // One copy for the whole run; the rows' indicators say which values are NULL.
  int64_t GetColumnarDataImpl(ColumnBinding* binding, int64_t starting_row, int64_t cells, int64_t&, bool,
                              Diagnostics&, uint16_t*) {
    if (cells <= 0) return cells;
    const auto* array = this->array_;
    if (binding->indicator != nullptr) {
      for (int64_t i = 0; i < cells; ++i) {
        binding->indicator[i] = array->IsNull(starting_row + i) ? kNullData : static_cast<int64_t>(sizeof(value_type));
      }
    } else if (array->null_count() > 0) {
      // Without an indicator a NULL cannot be reported. The array-wide count only tells whether a
      // search is worthwhile; the fetch fails only if a NULL lies among the requested rows, and it
      // does so before any value is copied.
      for (int64_t i = 0; i < cells; ++i) {
        if (array->IsNull(starting_row + i)) ThrowNullWithoutIndicator();
      }
    }
    // NULL rows are copied along with the rest, so their cells receive whatever the array stores
    // there and only the indicator marks them. Cells must be packed sizeof(value_type) apart for
    // this single copy to be right.
    std::memcpy(binding->buffer, array->raw_values() + starting_row, static_cast<size_t>(cells) * sizeof(value_type));
    return cells;
  }
  int64_t GetCellLengthImpl(const ColumnBinding*) const { return sizeof(value_type); }
  size_t CellBytes() const override { return sizeof(value_type); }
  // True because each write path here copies the stored bytes without converting them.
  bool CopiesValues() const override { return true; }
  void WriteCells(int64_t row, int64_t count, uint8_t* out, size_t stride, uint8_t* indicators,
                  size_t indicator_stride) const override {
    const auto* array = this->array_;
    const value_type* values = array->raw_values() + row;
    // A single copy needs both conditions: a wider stride leaves gaps between cells that belong to
    // other data, and a NULL needs its own indicator value.
    if (stride == sizeof(value_type) && (array->null_bitmap_data() == nullptr || array->null_count() == 0)) {
      // Column-wise without NULLs: the values are already laid out as the buffer wants them.
      std::memcpy(out, values, static_cast<size_t>(count) * sizeof(value_type));
      // Strides are in bytes. Indicators that lie 8 bytes apart form a plain int64_t array and can
      // be filled at once; otherwise each one is reached by its byte offset.
      if (indicators != nullptr && indicator_stride == sizeof(int64_t)) {
        auto* lengths = reinterpret_cast<int64_t*>(indicators);
        std::fill(lengths, lengths + count, static_cast<int64_t>(sizeof(value_type)));
      } else if (indicators != nullptr) {
        for (int64_t i = 0; i < count; ++i) {
          *reinterpret_cast<int64_t*>(indicators + static_cast<size_t>(i) * indicator_stride) = sizeof(value_type);
        }
      }
      return;
    }
    // values already points at the first requested row while r counts from the start of the array,
    // hence r - row. For row 100, the call with r 102 reads values[2].
    WriteFixedCells(array, sizeof(value_type), row, count, out, stride, indicators, indicator_stride,
                    [values, row](int64_t r, uint8_t* o) { std::memcpy(o, values + (r - row), sizeof(value_type)); });
  }
  void WriteCell(int64_t row, uint8_t* out) const override {
    std::memcpy(out, this->array_->raw_values() + row, sizeof(value_type));
  }
};

// UTF-8 strings as SQL_C_CHAR (CharT char) or as SQLWCHAR code units (char16_t, char32_t).
template <CDataType TARGET_TYPE, typename CharT>
class StringArrayOdbcAccessor
    : public OdbcAccessor<columnar::StringArray, TARGET_TYPE, StringArrayOdbcAccessor<TARGET_TYPE, CharT>> {
  using Base = OdbcAccessor<columnar::StringArray, TARGET_TYPE, StringArrayOdbcAccessor<TARGET_TYPE, CharT>>;

 public:
  using Base::Base;
  uint16_t MoveSingleCellImpl(ColumnBinding* binding, int64_t row, int64_t cell, int64_t& value_offset, bool update,
                              Diagnostics& diagnostics) {
    auto view = this->array_->GetView(row);
    if constexpr (std::is_same_v<CharT, char>) {
      return CopyVariableCell(reinterpret_cast<const uint8_t*>(view.data()), static_cast<int64_t>(view.size()), 1,
                              binding, cell, value_offset, update, diagnostics);
    } else {
      // A long value is fetched by repeated calls for the same row, so its converted form is kept
      // and reused until another row is asked for.
      if (converted_row_ != row) {
        // Cleared before converting: if the conversion throws, converted_ may be half written, and
        // a retry of this row must not take it for a finished result.
        converted_row_ = -1;
        ConvertToUnits(view.data(), view.size());
        converted_row_ = row;
      }
      // Lengths and value_offset count bytes of the converted text, not of the UTF-8 source. The
      // terminator is one code unit wide, 2 or 4 bytes, which also makes truncation fall on a unit
      // boundary.
      return CopyVariableCell(converted_.data(), static_cast<int64_t>(converted_.size()), sizeof(CharT), binding, cell,
                              value_offset, update, diagnostics);
    }
  }
  int64_t GetCellLengthImpl(const ColumnBinding* binding) const { return static_cast<int64_t>(binding->buffer_length); }

 private:
  void ConvertToUnits(const char* text, size_t length);

  std::vector<uint8_t> converted_;
  // Row whose text converted_ holds, or -1 for none. It identifies the text by row number alone,
  // so it is valid only while array_ stays the same.
  int64_t converted_row_ = -1;
};

using CharStringAccessor = StringArrayOdbcAccessor<CDataType_CHAR, char>;
using Utf16StringAccessor = StringArrayOdbcAccessor<CDataType_WCHAR, char16_t>;
using Utf32StringAccessor = StringArrayOdbcAccessor<CDataType_WCHAR, char32_t>;

// The specializations must be declared before anything uses them, so that including files link to
// the bodies in natural_accessors.cpp instead of instantiating the undefined primary member.
template <>
void CharStringAccessor::ConvertToUnits(const char* text, size_t length);
template <>
void Utf16StringAccessor::ConvertToUnits(const char* text, size_t length);
template <>
void Utf32StringAccessor::ConvertToUnits(const char* text, size_t length);

}  // namespace quorvantel::odbc::core
