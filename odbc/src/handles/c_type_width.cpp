/*
 * Maps an ODBC C type code to the number of bytes one value of it takes in memory, with 0 for
 * codes that have no fixed width here, such as SQL_C_CHAR and SQL_C_BINARY. Callers must handle 0
 * before using it as a size or stride.
 */
#include "quorvantel/odbc/c_type_width.h"

#include "quorvantel/odbc/odbc_headers.h"

namespace quorvantel::odbc {

uint64_t CTypeOctetWidth(int16_t c_type) {
  switch (c_type) {
    case SQL_C_BIT: case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT: return 1;
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: return 2;
    // SQL_C_LONG is a 32-bit integer in ODBC, even where the C type long has 8 bytes.
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_FLOAT: return 4;
    case SQL_C_SBIGINT: case SQL_C_UBIGINT: case SQL_C_DOUBLE: return 8;
    case SQL_C_NUMERIC: return sizeof(SQL_NUMERIC_STRUCT);
    // Time types can share the date struct's size because the assertion below holds both structs
    // to 6 bytes.
    case SQL_C_DATE: case SQL_C_TIME: case SQL_C_TYPE_DATE: case SQL_C_TYPE_TIME: return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_INTERVAL_YEAR: case SQL_C_INTERVAL_MONTH: case SQL_C_INTERVAL_DAY: case SQL_C_INTERVAL_HOUR:
    case SQL_C_INTERVAL_MINUTE: case SQL_C_INTERVAL_SECOND: case SQL_C_INTERVAL_YEAR_TO_MONTH:
    case SQL_C_INTERVAL_DAY_TO_HOUR: case SQL_C_INTERVAL_DAY_TO_MINUTE: case SQL_C_INTERVAL_DAY_TO_SECOND:
    case SQL_C_INTERVAL_HOUR_TO_MINUTE: case SQL_C_INTERVAL_HOUR_TO_SECOND: case SQL_C_INTERVAL_MINUTE_TO_SECOND:
      return sizeof(SQL_INTERVAL_STRUCT);
    default: return 0;
  }
}

// Stops the build if packing or type sizes change these layouts; a timestamp is six 2-byte fields
// plus a 4-byte fraction, 16 in all.
static_assert(sizeof(SQL_NUMERIC_STRUCT) == 19 && sizeof(SQL_DATE_STRUCT) == 6 && sizeof(SQL_TIME_STRUCT) == 6 &&
              sizeof(SQL_TIMESTAMP_STRUCT) == 16 && sizeof(SQL_INTERVAL_STRUCT) == 28);

}  // namespace quorvantel::odbc
