/*
 * Shifts timestamp values to the wall clock of a time zone, as single numbers, as text or as whole
 * columns. LocalizeTimestampValue does the arithmetic for one value; the text accessors and the
 * column copy go through it, and so does the formatter unless its zone is a UTC alias. Those
 * callers work out the unit's divisor once and reuse it for every value. A zone that does not load
 * or a builder that fails ends in a DriverException.
 */
#include "result_set/timezone/zoned_timestamp.h"

#include <chrono>
#include <limits>

#include "columnar/array/array_primitive.h"
#include "columnar/array/builder_binary.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/type.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "result_set/accessors/cast_accessors.h"
#include "result_set/accessors/direct_formatting_accessor.h"
#include "result_set/accessors/text_formats.h"
#include "result_set/timezone/embedded_zone_source.h"

namespace quorvantel::odbc {

namespace {

using TimestampArray = columnar::NumericArray<columnar::TimestampType>;

// The cast is unchecked, so the column must be a timestamp column.
int UnitOf(const columnar::Array& column) {
  return static_cast<const columnar::TimestampType&>(*column.type()).unit();
}

[[noreturn]] void ThrowBuilderError(const columnar::Status& status) {
  throw core::DriverException::General("String builder error: " + status.ToString());
}

}  // namespace

bool IsUtcZoneAlias(const std::string& zone) {
  return zone.empty() || zone == "UTC" || zone == "GMT" || zone == "Etc/UTC" || zone == "Etc/GMT";
}

cctz::time_zone LoadTimeZoneOrThrow(const std::string& zone) {
  // Keeps the embedded zone source linked into every binary that reads zoned timestamps.
  (void)embedded_tzdata::InstalledTzdataVersion();
  cctz::time_zone loaded;
  // On failure cctz leaves the result set to UTC, so ignoring the return value would show
  // unshifted times under the wrong zone.
  if (!cctz::load_time_zone(zone, &loaded)) {
    throw core::DriverException::General("Unknown timezone: " + zone);
  }
  return loaded;
}

int64_t LocalizeTimestampValue(int64_t value, int64_t divisor, const cctz::time_zone& zone) {
  int64_t remainder = value % divisor;
  int64_t seconds = value / divisor;
  // Division truncates toward zero, so values before 1970 are moved down to the second they fall
  // in: -1 with divisor 1000 gives second -1 and remainder 999, not second 0 and remainder -1.
  if (remainder < 0) {
    remainder += divisor;
    seconds -= 1;
  }
  // Reading the zone's wall clock back as if it were UTC gives the instant shifted by the zone's
  // UTC offset at that instant. Instants hundreds of thousands of years out could leave the 64-bit
  // range on the way; those saturate instead of wrapping.
  const cctz::time_point<cctz::seconds> instant{cctz::seconds(seconds)};
  const int64_t offset = zone.lookup(instant).offset;
  int64_t local_seconds = 0;
  int64_t scaled = 0;
  int64_t local = 0;
  // The steps stop at the first overflow, so none works on a wrapped number. For 1500 ms at an
  // offset of 3600 s: 1 + 3600 = 3601, times 1000, plus 500 gives 3601500.
  if (__builtin_add_overflow(seconds, offset, &local_seconds) ||
      __builtin_mul_overflow(local_seconds, divisor, &scaled) || __builtin_add_overflow(scaled, remainder, &local)) {
    return offset < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return local;
}

// Only the argument's type picks the overload: a divisor held in an int would land here and be
// taken for a unit.
int64_t LocalizeTimestampValue(int64_t value, int unit, const cctz::time_zone& zone) {
  return LocalizeTimestampValue(value, TimeUnitDivisor(unit), zone);
}

TimestampTextFormatter::TimestampTextFormatter(const columnar::DataType& timestamp_type) {
  const auto& type = static_cast<const columnar::TimestampType&>(timestamp_type);
  unit_ = type.unit();
  divisor_ = TimeUnitDivisor(unit_);
  // For a UTC alias zone_ stays unloaded and Format passes the value through unshifted.
  if (!IsUtcZoneAlias(type.timezone())) {
    zone_ = LoadTimeZoneOrThrow(type.timezone());
    localize_ = true;
  }
}

int TimestampTextFormatter::Format(int64_t value, char* out) const {
  return FormatTimestampFast(out, localize_ ? LocalizeTimestampValue(value, divisor_, zone_) : value, unit_);
}

std::unique_ptr<core::Accessor> MakeZonedTimestampTextAccessor(const std::shared_ptr<columnar::Array>& column,
                                                               core::CDataType c_type, const cctz::time_zone& zone) {
  const int unit = UnitOf(*column);
  const int64_t divisor = TimeUnitDivisor(unit);
  if (c_type != core::CDataType_WCHAR) {
    return MakeDirectFormattingAccessor<TimestampArray>(
        column.get(), [unit, divisor, zone](const TimestampArray* array, int64_t row, char* out, size_t) {
          return FormatTimestampFast(out, LocalizeTimestampValue(array->Value(row), divisor, zone), unit);
        });
  }
  const auto& array = static_cast<const TimestampArray&>(*column);
  columnar::StringBuilder builder;
  char buffer[48];
  for (int64_t row = 0; row < array.length(); ++row) {
    columnar::Status status;
    if (array.IsNull(row)) {
      // Nulls are appended too, so that row numbers in the text column match those of the source.
      status = builder.AppendNull();
    } else {
      int length = FormatTimestampFast(buffer, LocalizeTimestampValue(array.Value(row), divisor, zone), unit);
      status = builder.Append(buffer, length);
    }
    if (!status.ok()) ThrowBuilderError(status);
  }
  std::shared_ptr<columnar::Array> text;
  if (auto status = builder.Finish(&text); !status.ok()) ThrowBuilderError(status);
  // Made before text is moved from; the move hands over ownership but leaves the array where it
  // is, so what was built on its address stays valid.
  auto inner = MakeWCharStringAccessor(text.get());
  return std::make_unique<CastOwningAccessor>(core::CDataType_WCHAR, std::move(text), std::move(inner));
}

std::shared_ptr<columnar::Array> LocalizeTimestampColumn(const std::shared_ptr<columnar::Array>& column,
                                                         const cctz::time_zone& zone) {
  const auto& array = static_cast<const TimestampArray&>(*column);
  const auto unit = static_cast<const columnar::TimestampType&>(*column->type()).unit();
  const int64_t divisor = TimeUnitDivisor(unit);
  // The type is built without a zone: the values are already shifted, and a zone name would make
  // TimestampTextFormatter shift them again.
  columnar::NumericBuilder<columnar::TimestampType> builder(columnar::timestamp(unit));
  auto check = [](const columnar::Status& status) {
    if (!status.ok()) throw core::DriverException::General(status.ToString());
  };
  check(builder.Reserve(array.length()));
  for (int64_t row = 0; row < array.length(); ++row) {
    if (array.IsNull(row)) {
      check(builder.AppendNull());
    } else {
      check(builder.Append(LocalizeTimestampValue(array.Value(row), divisor, zone)));
    }
  }
  std::shared_ptr<columnar::Array> localized;
  check(builder.Finish(&localized));
  return localized;
}

}  // namespace quorvantel::odbc
