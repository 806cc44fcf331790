#pragma once

#include <cctz/time_zone.h>

#include <cstdint>
#include <memory>
#include <string>

#include "columnar/array/array_base.h"
#include "quorvantel/odbc/core/accessor.h"

namespace quorvantel::odbc {

// Names that mean UTC and need no zone data: empty, "UTC", "GMT", "Etc/UTC", "Etc/GMT" (exact).
bool IsUtcZoneAlias(const std::string& zone);

// Loads a zone from the embedded database (names of the tz database's shape may also reach the
// system's zone files); "Unknown timezone: <name>" (HY000) otherwise.
cctz::time_zone LoadTimeZoneOrThrow(const std::string& zone);

// The instant's wall-clock time in the zone, counted in the same unit as if it were UTC; the
// sub-second part is kept. divisor is the unit's ticks per second.
int64_t LocalizeTimestampValue(int64_t value, int64_t divisor, const cctz::time_zone& zone);
int64_t LocalizeTimestampValue(int64_t value, int unit, const cctz::time_zone& zone);

// Accessors for a timestamp column in a real zone: SQL_C_CHAR formats each cell on demand,
// SQL_C_WCHAR reads a text column made once.
std::unique_ptr<core::Accessor> MakeZonedTimestampTextAccessor(const std::shared_ptr<columnar::Array>& column,
                                                               core::CDataType c_type, const cctz::time_zone& zone);

// A copy of the column with every value shifted to the zone's wall-clock time, same unit, no zone.
std::shared_ptr<columnar::Array> LocalizeTimestampColumn(const std::shared_ptr<columnar::Array>& column,
                                                         const cctz::time_zone& zone);

}  // namespace quorvantel::odbc
