#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

namespace ODBC {

// The column size and decimal digits that SQLDescribeColW and SQLDescribeParam report for a
// described type: exact numbers give their precision and scale, approximate numbers their
// precision, date-time types and intervals with seconds their fractional-second digits (held in
// the precision), every other type its length.
struct ReportedSize {
  SQLULEN column_size = 0;
  SQLSMALLINT decimal_digits = 0;
};

inline ReportedSize ReportedSizeOf(int16_t concise_type, int16_t precision, int16_t scale, uint64_t length) {
  switch (concise_type) {
    case SQL_NUMERIC: case SQL_DECIMAL: case SQL_INTEGER: case SQL_SMALLINT: case SQL_TINYINT: case SQL_BIGINT:
      return {static_cast<SQLULEN>(static_cast<int64_t>(precision)), scale};
    case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE:
      return {static_cast<SQLULEN>(static_cast<int64_t>(precision)), 0};
    case SQL_DATE: case SQL_TIME: case SQL_TIMESTAMP: case SQL_TYPE_DATE: case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP: case SQL_INTERVAL_SECOND: case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_SECOND: case SQL_INTERVAL_MINUTE_TO_SECOND:
      return {static_cast<SQLULEN>(length), precision};
    default:
      return {static_cast<SQLULEN>(length), 0};
  }
}

// A concise type with the date, time and timestamp codes of the handle's ODBC version.
inline int16_t ConciseTypeForVersion(int16_t concise_type, bool is_2x) {
  if (concise_type == SQL_DATE || concise_type == SQL_TYPE_DATE) return is_2x ? SQL_DATE : SQL_TYPE_DATE;
  if (concise_type == SQL_TIME || concise_type == SQL_TYPE_TIME) return is_2x ? SQL_TIME : SQL_TYPE_TIME;
  if (concise_type == SQL_TIMESTAMP || concise_type == SQL_TYPE_TIMESTAMP) {
    return is_2x ? SQL_TIMESTAMP : SQL_TYPE_TIMESTAMP;
  }
  return concise_type;
}

}  // namespace ODBC
