#pragma once

#include <cstdint>

namespace quorvantel::odbc {

// Size in bytes of a value of a fixed-length C type (numbers, SQL_NUMERIC_STRUCT, date, time,
// timestamp and interval structures); 0 for the variable-length ones (text, binary) and
// SQL_C_DEFAULT. A fixed-length type's buffer length is this, whatever the application passed.
uint64_t CTypeOctetWidth(int16_t c_type);

}  // namespace quorvantel::odbc
