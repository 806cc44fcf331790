#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "columnar/array/array_base.h"
#include "result_set/accessors/accessor.h"

namespace quorvantel::odbc {

// Serves a column through an accessor over a converted copy of it, which it keeps alive.
class CastOwningAccessor : public core::Accessor {
 public:
  CastOwningAccessor(core::CDataType target_type, std::shared_ptr<columnar::Array> owned,
                     std::unique_ptr<core::Accessor> inner)
      : core::Accessor(target_type), owned_(std::move(owned)), inner_(std::move(inner)) {}
  // The inner accessor reads the owned array, so it goes first.
  ~CastOwningAccessor() override { inner_.reset(); }

  size_t GetColumnarData(core::ColumnBinding* binding, int64_t starting_row, int64_t cells, int64_t& value_offset,
                         bool update_value_offset, core::Diagnostics& diagnostics,
                         uint16_t* row_status_array) override {
    return inner_->GetColumnarData(binding, starting_row, cells, value_offset, update_value_offset, diagnostics,
                                   row_status_array);
  }
  size_t GetCellLength(core::ColumnBinding* binding) const override { return inner_->GetCellLength(binding); }
  const core::Accessor* inner() const { return inner_.get(); }

 private:
  std::shared_ptr<columnar::Array> owned_;
  std::unique_ptr<core::Accessor> inner_;
};

// A target whose conversion dropped a fraction from some rows (floating point to an integer, a
// timestamp's time of day to a date): the flagged rows get SQL_ROW_SUCCESS_WITH_INFO and each call
// that meets one adds one 01S07 warning.
class TruncatingIntAccessor : public core::Accessor {
 public:
  TruncatingIntAccessor(core::CDataType target_type, std::shared_ptr<columnar::Array> converted,
                        std::vector<uint8_t> flags, std::unique_ptr<core::Accessor> inner)
      : core::Accessor(target_type), converted_(std::move(converted)), flags_(std::move(flags)),
        inner_(std::move(inner)) {}
  ~TruncatingIntAccessor() override { inner_.reset(); }

  size_t GetColumnarData(core::ColumnBinding* binding, int64_t starting_row, int64_t cells, int64_t& value_offset,
                         bool update_value_offset, core::Diagnostics& diagnostics,
                         uint16_t* row_status_array) override;
  size_t GetCellLength(core::ColumnBinding* binding) const override { return inner_->GetCellLength(binding); }

 private:
  std::shared_ptr<columnar::Array> converted_;
  std::vector<uint8_t> flags_;
  std::unique_ptr<core::Accessor> inner_;
};

// A converted column some of whose values did not convert (out of range, NaN, text that is no
// number): those cells fail with the given SQLSTATE when read, after the cells before them in the
// call have been delivered; every other cell goes through the inner accessor.
class RefusingCastAccessor : public core::Accessor {
 public:
  RefusingCastAccessor(core::CDataType target_type, std::shared_ptr<columnar::Array> converted,
                       std::vector<uint8_t> refused, std::string message, std::string sql_state,
                       std::unique_ptr<core::Accessor> inner)
      : core::Accessor(target_type), converted_(std::move(converted)), refused_(std::move(refused)),
        message_(std::move(message)), sql_state_(std::move(sql_state)), inner_(std::move(inner)) {}
  ~RefusingCastAccessor() override { inner_.reset(); }

  size_t GetColumnarData(core::ColumnBinding* binding, int64_t starting_row, int64_t cells, int64_t& value_offset,
                         bool update_value_offset, core::Diagnostics& diagnostics,
                         uint16_t* row_status_array) override;
  size_t GetCellLength(core::ColumnBinding* binding) const override { return inner_->GetCellLength(binding); }

 private:
  std::shared_ptr<columnar::Array> converted_;
  std::vector<uint8_t> refused_;
  std::string message_;
  std::string sql_state_;
  std::unique_ptr<core::Accessor> inner_;
};

// A text column made once, one text per row (NULL rows stay NULL), served for SQL_C_CHAR or
// SQL_C_WCHAR by an accessor that owns it.
std::unique_ptr<core::Accessor> MakeRowTextAccessor(const std::shared_ptr<columnar::Array>& column,
                                                    core::CDataType c_type,
                                                    const std::function<void(int64_t, std::string&)>& format_row,
                                                    const char* error_prefix = "String builder error: ");

// SQL_C_WCHAR over a UTF-8 string array, in the process's SQLWCHAR width; does not own the array.
std::unique_ptr<core::Accessor> MakeWCharStringAccessor(const columnar::Array* array);

// Text columns for SQL_C_WCHAR targets, each wrapped with its accessor.
std::unique_ptr<core::Accessor> MakeBooleanTextAccessor(const std::shared_ptr<columnar::Array>& column);
std::unique_ptr<core::Accessor> MakeFloatTextAccessor(const std::shared_ptr<columnar::Array>& column);
std::unique_ptr<core::Accessor> MakeDoubleTextAccessor(const std::shared_ptr<columnar::Array>& column);
// The same plain digits as SQL_C_CHAR gives, never an exponent form.
std::unique_ptr<core::Accessor> MakeDecimalTextAccessor(const std::shared_ptr<columnar::Array>& column);
std::unique_ptr<core::Accessor> MakeMonthIntervalTextAccessor(const std::shared_ptr<columnar::Array>& column);
std::unique_ptr<core::Accessor> MakeDayTimeIntervalTextAccessor(const std::shared_ptr<columnar::Array>& column);
std::unique_ptr<core::Accessor> MakeDurationTextAccessor(const std::shared_ptr<columnar::Array>& column, int unit);
std::unique_ptr<core::Accessor> MakeBinaryHexTextAccessor(const std::shared_ptr<columnar::Array>& column);
std::unique_ptr<core::Accessor> MakeLargeBinaryHexTextAccessor(const std::shared_ptr<columnar::Array>& column);
std::unique_ptr<core::Accessor> MakeFixedSizeBinaryHexTextAccessor(const std::shared_ptr<columnar::Array>& column);
// A timestamp column's text for SQL_C_WCHAR (zone-less values).
std::unique_ptr<core::Accessor> MakeTimestampTextAccessor(const std::shared_ptr<columnar::Array>& column, int unit);

// Floating-point and decimal columns truncated toward zero, with a flag per row that lost a
// fraction (or was NaN); other columns come back unchanged with no flags.
std::shared_ptr<columnar::Array> TruncateFractionalValues(const std::shared_ptr<columnar::Array>& column,
                                                          std::vector<uint8_t>& flags);

}  // namespace quorvantel::odbc
