#pragma once

#include <cctz/time_zone.h>

#include <cstdint>
#include <memory>
#include <string>

#include "columnar/array/array_base.h"
#include "result_set/accessors/accessor.h"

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

// The one text of a timestamp value of a column type, whichever road writes it (flat columns,
// nested JSON text, SQL_C_CHAR or SQL_C_WCHAR): the zone's wall clock (zone-less and UTC columns as
// they are), YYYY-MM-DD HH:MM:SS with the fraction's trailing zeros dropped, no zone designator.
// Loads the zone once; throws "Unknown timezone: ..." when it cannot.
class TimestampTextFormatter {
 public:
  static constexpr size_t kMaxTextBytes = 48;

  explicit TimestampTextFormatter(const columnar::DataType& timestamp_type);
  // Writes the text and a NUL into out (kMaxTextBytes); returns the text's length.
  int Format(int64_t value, char* out) const;

 private:
  int unit_;
  int64_t divisor_;
  cctz::time_zone zone_;
  bool localize_ = false;
};

// Accessors for a timestamp column in a real zone: SQL_C_CHAR formats each cell on demand,
// SQL_C_WCHAR reads a text column made once.
std::unique_ptr<core::Accessor> MakeZonedTimestampTextAccessor(const std::shared_ptr<columnar::Array>& column,
                                                               core::CDataType c_type, const cctz::time_zone& zone);

// A copy of the column with every value shifted to the zone's wall-clock time, same unit, no zone.
std::shared_ptr<columnar::Array> LocalizeTimestampColumn(const std::shared_ptr<columnar::Array>& column,
                                                         const cctz::time_zone& zone);

}  // namespace quorvantel::odbc
