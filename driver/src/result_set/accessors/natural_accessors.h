#pragma once

#include <cstring>
#include <ctime>
#include <type_traits>
#include <vector>

#include "columnar/array/array_binary.h"
#include "columnar/array/array_primitive.h"
#include "columnar/type.h"
#include "result_set/accessors/odbc_accessor.h"
#include "result_set/accessors/text_formats.h"

// Accessors that move values into the C type matching the column's own type.
namespace quorvantel::odbc::core {

// ODBC's date and time structures (their layouts, without the driver-manager headers, whose BOOL
// macro clashes with columnar's type ids).
struct DateStruct {
  int16_t year;
  uint16_t month;
  uint16_t day;
};
struct TimeStruct {
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
};
struct TimestampStruct {
  int16_t year;
  uint16_t month;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint32_t fraction;
};
static_assert(sizeof(DateStruct) == 6 && sizeof(TimeStruct) == 6 && sizeof(TimestampStruct) == 16);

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
    return CopyVariableCell(reinterpret_cast<const uint8_t*>(view.data()), static_cast<int64_t>(view.size()), 0,
                            binding, cell, value_offset, update, diagnostics);
  }
  int64_t GetCellLengthImpl(const ColumnBinding* binding) const { return static_cast<int64_t>(binding->buffer_length); }
};

class BooleanArrayOdbcAccessor
    : public OdbcAccessor<columnar::BooleanArray, CDataType_BIT, BooleanArrayOdbcAccessor> {
 public:
  using OdbcAccessor::OdbcAccessor;
  uint16_t MoveSingleCellImpl(ColumnBinding* binding, int64_t row, int64_t cell, int64_t&, bool, Diagnostics&) {
    static_cast<uint8_t*>(binding->buffer)[cell] = array_->Value(row) ? 1 : 0;
    if (binding->indicator != nullptr) binding->indicator[cell] = 1;
    return kRowSuccess;
  }
  int64_t GetCellLengthImpl(const ColumnBinding*) const { return 1; }
};

template <typename ArrayT>
class DateArrayOdbcAccessor : public OdbcAccessor<ArrayT, CDataType_DATE, DateArrayOdbcAccessor<ArrayT>> {
  using Base = OdbcAccessor<ArrayT, CDataType_DATE, DateArrayOdbcAccessor<ArrayT>>;

 public:
  using Base::Base;
  uint16_t MoveSingleCellImpl(ColumnBinding* binding, int64_t row, int64_t cell, int64_t&, bool, Diagnostics&) {
    int64_t seconds;
    if constexpr (std::is_same_v<typename ArrayT::TypeClass, columnar::Date32Type>) {
      seconds = static_cast<int64_t>(this->array_->Value(row)) * 86400;
    } else {
      seconds = this->array_->Value(row) / 1000;
    }
    std::tm tm;
    GetTimeForSecondsSinceEpoch(seconds, tm);
    auto* out = reinterpret_cast<DateStruct*>(static_cast<uint8_t*>(binding->buffer) + cell * 6);
    out->year = static_cast<int16_t>(tm.tm_year + 1900);
    out->month = static_cast<uint16_t>(tm.tm_mon + 1);
    out->day = static_cast<uint16_t>(tm.tm_mday);
    if (binding->indicator != nullptr) binding->indicator[cell] = 6;
    return kRowSuccess;
  }
  int64_t GetCellLengthImpl(const ColumnBinding*) const { return 6; }
};

template <typename ArrayT, int UNIT>
class TimeArrayOdbcAccessor : public OdbcAccessor<ArrayT, CDataType_TIME, TimeArrayOdbcAccessor<ArrayT, UNIT>> {
  using Base = OdbcAccessor<ArrayT, CDataType_TIME, TimeArrayOdbcAccessor<ArrayT, UNIT>>;

 public:
  using Base::Base;
  uint16_t MoveSingleCellImpl(ColumnBinding* binding, int64_t row, int64_t cell, int64_t&, bool, Diagnostics&) {
    int64_t seconds = static_cast<int64_t>(this->array_->Value(row)) / TimeUnitDivisor(UNIT);
    std::tm tm;
    GetTimeForSecondsSinceEpoch(seconds, tm);
    auto* out = reinterpret_cast<TimeStruct*>(static_cast<uint8_t*>(binding->buffer) + cell * 6);
    out->hour = static_cast<uint16_t>(tm.tm_hour);
    out->minute = static_cast<uint16_t>(tm.tm_min);
    out->second = static_cast<uint16_t>(tm.tm_sec);
    if (binding->indicator != nullptr) binding->indicator[cell] = 6;
    return kRowSuccess;
  }
  int64_t GetCellLengthImpl(const ColumnBinding*) const { return 6; }
};

template <int UNIT>
class TimestampArrayOdbcAccessor
    : public OdbcAccessor<columnar::NumericArray<columnar::TimestampType>, CDataType_TIMESTAMP,
                          TimestampArrayOdbcAccessor<UNIT>> {
  using Base = OdbcAccessor<columnar::NumericArray<columnar::TimestampType>, CDataType_TIMESTAMP,
                            TimestampArrayOdbcAccessor<UNIT>>;

 public:
  using Base::Base;
  uint16_t MoveSingleCellImpl(ColumnBinding* binding, int64_t row, int64_t cell, int64_t&, bool, Diagnostics&) {
    constexpr int64_t d = UNIT == 1 ? 1000 : UNIT == 2 ? 1000000 : UNIT == 3 ? 1000000000 : 1;
    const int64_t value = this->array_->Value(row);
    const int64_t seconds = value >= 0 ? value / d : -((-(value + 1)) / d) - 1;
    int64_t remainder = value % d;
    if (remainder < 0) remainder += d;
    std::tm tm;
    GetTimeForSecondsSinceEpoch(seconds, tm);
    auto* out = reinterpret_cast<TimestampStruct*>(static_cast<uint8_t*>(binding->buffer) + cell * 16);
    out->year = static_cast<int16_t>(tm.tm_year + 1900);
    out->month = static_cast<uint16_t>(tm.tm_mon + 1);
    out->day = static_cast<uint16_t>(tm.tm_mday);
    out->hour = static_cast<uint16_t>(tm.tm_hour);
    out->minute = static_cast<uint16_t>(tm.tm_min);
    out->second = static_cast<uint16_t>(tm.tm_sec);
    out->fraction = static_cast<uint32_t>(remainder * (1000000000 / d));
    if (binding->indicator != nullptr) binding->indicator[cell] = 16;
    return kRowSuccess;
  }
  int64_t GetCellLengthImpl(const ColumnBinding*) const { return 16; }
};

template <typename ArrayT, CDataType TARGET_TYPE>
class PrimitiveArrayOdbcAccessor
    : public OdbcAccessor<ArrayT, TARGET_TYPE, PrimitiveArrayOdbcAccessor<ArrayT, TARGET_TYPE>> {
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
      for (int64_t i = 0; i < cells; ++i) {
        if (array->IsNull(starting_row + i)) ThrowNullWithoutIndicator();
      }
    }
    std::memcpy(binding->buffer, array->raw_values() + starting_row, static_cast<size_t>(cells) * sizeof(value_type));
    return cells;
  }
  int64_t GetCellLengthImpl(const ColumnBinding*) const { return sizeof(value_type); }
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
      if (converted_row_ != row) {
        converted_row_ = -1;
        ConvertToUnits(view.data(), view.size());
        converted_row_ = row;
      }
      return CopyVariableCell(converted_.data(), static_cast<int64_t>(converted_.size()), sizeof(CharT), binding, cell,
                              value_offset, update, diagnostics);
    }
  }
  int64_t GetCellLengthImpl(const ColumnBinding* binding) const { return static_cast<int64_t>(binding->buffer_length); }

 private:
  void ConvertToUnits(const char* text, size_t length);

  std::vector<uint8_t> converted_;
  int64_t converted_row_ = -1;
};

using CharStringAccessor = StringArrayOdbcAccessor<CDataType_CHAR, char>;
using Utf16StringAccessor = StringArrayOdbcAccessor<CDataType_WCHAR, char16_t>;
using Utf32StringAccessor = StringArrayOdbcAccessor<CDataType_WCHAR, char32_t>;

template <>
void CharStringAccessor::ConvertToUnits(const char* text, size_t length);
template <>
void Utf16StringAccessor::ConvertToUnits(const char* text, size_t length);
template <>
void Utf32StringAccessor::ConvertToUnits(const char* text, size_t length);

}  // namespace quorvantel::odbc::core
