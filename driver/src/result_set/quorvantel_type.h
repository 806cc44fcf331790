#pragma once

#include <cstdint>
#include <string>

#include "quorvantel/odbc/type_reporting_options.h"

namespace quorvantel::odbc {

// The driver's model of a warehouse column type: one of 25 kinds, with the numbers ODBC asks
// about a column of that kind.
class QuorvantelType {
 public:
  // The order matters: several predicates are ranges of it.
  enum Kind : int32_t {
    TINYINT = 0, SMALLINT, INT, BIGINT, FLOAT, DOUBLE, DECIMAL, STRING, CHAR, VARCHAR, BINARY, BOOLEAN, DATE,
    TIMESTAMP, TIMESTAMP_NTZ, ARRAY, MAP, STRUCT, VARIANT, INTERVAL, GEOGRAPHY, GEOMETRY, NULL_TYPE, VOID, UNKNOWN
  };

  constexpr QuorvantelType() = default;
  constexpr explicit QuorvantelType(Kind kind) : kind_(kind) {}

  static QuorvantelType FromString(const std::string& type_name);
  static QuorvantelType FromArrowTypeId(int arrow_type_id);

  Kind kind() const { return kind_; }
  bool operator==(const QuorvantelType& other) const = default;

  std::string ToString() const;
  int16_t ToSqlType() const;
  bool IsString() const { return kind_ == STRING || kind_ == CHAR || kind_ == VARCHAR; }
  bool IsStringLike() const { return IsString() || (kind_ >= ARRAY && kind_ <= VOID); }
  bool IsBinary() const { return kind_ == BINARY; }
  bool IsSignedNumeric() const { return kind_ >= TINYINT && kind_ <= DECIMAL; }
  int64_t DefaultPrecision() const;
  int64_t DefaultScale() const;
  int64_t DisplaySize(const TypeReportingOptions& options) const;
  int64_t OctetLength(const TypeReportingOptions& options) const;
  int64_t ColumnSize(const TypeReportingOptions& options) const;
  int16_t Radix() const;
  int64_t Length(uint64_t precision, uint64_t display_size, const TypeReportingOptions& options) const;

 private:
  Kind kind_ = UNKNOWN;
};

}  // namespace quorvantel::odbc
