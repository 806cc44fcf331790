// Casts between dates, times, timestamps and durations, and from their integer storage.

#include <cctz/time_zone.h>

#include <chrono>
#include <limits>
#include <string>

#include "columnar/array/array_primitive.h"
#include "columnar/array/builder_primitive.h"
#include "compute/cast_internal.h"
#include "columnar/util/formatting.h"

namespace columnar::compute::internal {
namespace {

// Carries kCast with the message, the same category that ZoneOffsets::Make attaches to an unknown
// time zone.
Status CastError(std::string message) {
  return Status::Invalid(std::move(message)).WithCategory(ErrorCategory::kCast);
}

// 24 * 3600 * 1000. Dates pass through milliseconds below, so this factor turns a DATE32 day count
// into the common unit and back.
constexpr int64_t kMillisPerDay = 86400000;

using format::FloorDiv;
using format::UnitsPerSecond;

// Remainder that takes the sign of the divisor, unlike C++ %. With a divisor of 86400, -1 gives -1
// - (-1 * 86400) = 86399, the last second of the previous day, so a time of day is never negative.
int64_t FloorMod(int64_t value, int64_t divisor) { return value - FloorDiv(value, divisor) * divisor; }

// Exact, case-sensitive matches that need no offset lookup. The empty zone counts as UTC here,
// which gives zoneless timestamps an offset of 0. Other spellings of zero such as "+0000" do not
// match and become a fixed zone of 0 seconds in ZoneOffsets::Make.
bool IsUtcZone(const std::string& zone) {
  return zone.empty() || zone == "UTC" || zone == "Etc/UTC" || zone == "+00:00" || zone == "Z" || zone == "GMT" ||
         zone == "Etc/GMT";
}

// Each static_cast relies on the type id checked by its case label. DATE32 counts days and has no
// TimeUnit, so it lands on the SECOND default; the cast code branches off DATE32 targets before it
// uses that unit.
TimeUnit::type UnitOf(const DataType& type) {
  switch (type.id()) {
    case Type::TIMESTAMP:
      return static_cast<const TimestampType&>(type).unit();
    case Type::TIME32:
    case Type::TIME64:
      return static_cast<const TimeType&>(type).unit();
    case Type::DURATION:
      return static_cast<const DurationType&>(type).unit();
    case Type::DATE64:
      return TimeUnit::MILLI;
    default:
      return TimeUnit::SECOND;
  }
}

// Converts a count between units: multiplying checks overflow, dividing checks for a lost remainder
// (floor division when truncation is allowed, so instants before the epoch stay in their second).
Result<int64_t> ConvertUnits(int64_t value, TimeUnit::type from, TimeUnit::type to, const DataType& from_type,
                             const DataType& to_type, const CastOptions& options) {
  const int64_t from_per_second = UnitsPerSecond(from);
  const int64_t to_per_second = UnitsPerSecond(to);
  if (from_per_second == to_per_second) return value;
  if (to_per_second > from_per_second) {
    // Exact because the units are powers of 1000 apart: seconds to milliseconds gives 1000 / 1 =
    // 1000.
    const int64_t factor = to_per_second / from_per_second;
    int64_t out;
    if (__builtin_mul_overflow(value, factor, &out)) {
      // Signed overflow is undefined in C++, so the permitted wraparound is computed on unsigned
      // values and converted back.
      if (options.allow_int_overflow) return static_cast<int64_t>(static_cast<uint64_t>(value) * factor);
      return CastError("Casting from " + from_type.ToString() + " to " + to_type.ToString() +
                       " would result in out of bounds timestamp: " + std::to_string(value));
    }
    return out;
  }
  const int64_t factor = from_per_second / to_per_second;
  // 1500 ms to seconds leaves 500 and fails unless truncation is allowed. The remainder of a
  // negative value is negative or zero, so the test has to be against zero and not for a positive
  // remainder.
  if (value % factor != 0 && !options.allow_time_truncate) {
    return CastError("Casting from " + from_type.ToString() + " to " + to_type.ToString() +
                     " would lose data: " + std::to_string(value));
  }
  // With truncation allowed, -1500 ms becomes -2 s, where plain division would give -1 and move
  // the instant forward in time.
  return FloorDiv(value, factor);
}

// Handles one target type T for every supported source. The source type is settled once up front,
// and each pairing then passes CastRows a lambda that reads a row, converts it in 64 bits and
// hands it to store. Pairings that no branch accepts, such as a duration to a timestamp or a time
// to a date, end in UnsupportedCast.
template <typename T>
Result<std::shared_ptr<Array>> CastTemporalTyped(const std::shared_ptr<Array>& input,
                                                 const std::shared_ptr<DataType>& to_type,
                                                 const CastOptions& options) {
  using C = typename T::c_type;
  NumericBuilder<T> builder(to_type);
  const DataType& from_type = *input->type();
  const DataType& to = *to_type;
  const ArrayData& data = *input->data();
  const Type::type from = from_type.id();
  const Type::type target = to.id();

  // Only sources stored as one 32- or 64-bit integer per row reach the reads below.
  switch (from) {
    case Type::DATE32: case Type::DATE64: case Type::TIME32: case Type::TIME64:
    case Type::TIMESTAMP: case Type::DURATION: case Type::INT32: case Type::INT64:
      break;
    default:
      return UnsupportedCast(from_type, to);
  }

  // Reads the source row as a count of `source_unit` since the epoch (dates) or midnight (times).
  const bool from_date32 = from == Type::DATE32;
  const bool from_date64 = from == Type::DATE64;
  const bool from_32bit = from == Type::DATE32 || from == Type::TIME32 || from == Type::INT32;
  // Exactly one of the two pointers is set. Both are advanced by the slice offset, so row 0 is the
  // first row of the array and not of its buffer.
  const int32_t* raw32 = from_32bit ? data.buffers[1]->data_as<int32_t>() + data.offset : nullptr;
  const int64_t* raw64 = from_32bit ? nullptr : data.buffers[1]->data_as<int64_t>() + data.offset;
  auto read = [&](int64_t row) -> int64_t { return raw32 ? raw32[row] : raw64[row]; };

  // Stays empty for sources other than timestamps, which Make resolves to UTC. The zone is
  // resolved once, before the rows, so an unknown name fails the whole cast, even one that only
  // changes the unit.
  std::string zone;
  if (from == Type::TIMESTAMP) zone = static_cast<const TimestampType&>(from_type).timezone();
  COLUMNAR_ASSIGN_OR_RAISE(ZoneOffsets offsets, ZoneOffsets::Make(zone));

  // Last step of each conversion. Values travel as int64_t and are narrowed only here, so
  // 3000000000 headed for a 32-bit target is reported and not wrapped. For 64-bit targets the
  // check cannot fail.
  auto store = [&](int64_t value, NumericBuilder<T>& out) -> Status {
    if (value < std::numeric_limits<C>::min() || value > std::numeric_limits<C>::max()) {
      return CastError("Casting from " + from_type.ToString() + " to " + to.ToString() +
                       " would result in out of bounds value: " + std::to_string(value));
    }
    // UnsafeAppend does no capacity check, so room for the row must exist before store is called.
    out.UnsafeAppend(static_cast<C>(value));
    return Status::OK();
  };

  // Plain integer storage: reinterpret with a range check.
  if (from == Type::INT32 || from == Type::INT64) {
    // The integer is taken as already counted in the target's own unit: 5 becomes day 5 for DATE32
    // and 5 milliseconds for a millisecond duration.
    return CastRows(*input, builder, options,
                    [&](int64_t row, NumericBuilder<T>& out) { return store(read(row), out); });
  }

  const bool to_date = target == Type::DATE32 || target == Type::DATE64;
  const bool to_instant = target == Type::TIMESTAMP;
  const bool to_time = target == Type::TIME32 || target == Type::TIME64;
  const TimeUnit::type to_unit = UnitOf(to);

  if (from_date32 || from_date64) {
    // A date has no time of day or length, so only dates and timestamps are accepted as targets.
    if (!(to_date || to_instant)) return UnsupportedCast(from_type, to);
    return CastRows(*input, builder, options, [&](int64_t row, NumericBuilder<T>& out) -> Status {
      int64_t millis;
      if (from_date32) {
        // Cannot overflow: the largest 32-bit day count times 86400000 is about 1.9e17, well
        // inside int64_t.
        millis = read(row) * kMillisPerDay;
      } else {
        millis = read(row);
      }
      // Must come before ConvertUnits, because to_unit means nothing for DATE32. A DATE64 value
      // inside a day drops its time without consulting allow_time_truncate: -1 ms floors to day
      // -1.
      if (target == Type::DATE32) return store(FloorDiv(millis, kMillisPerDay), out);
      // For a timestamp target the date becomes midnight in its unit, so day 1 gives 86400000 ms
      // and then 86400 s. In nanoseconds the multiplication overflows from day 106752 on, which is
      // an error unless allow_int_overflow is set.
      COLUMNAR_ASSIGN_OR_RAISE(int64_t value, ConvertUnits(millis, TimeUnit::MILLI, to_unit, from_type, to, options));
      return store(value, out);
    });
  }
  if (from == Type::TIMESTAMP) {
    const TimeUnit::type from_unit = UnitOf(from_type);
    const int64_t per_second = UnitsPerSecond(from_unit);
    if (to_instant) {
      return CastRows(*input, builder, options, [&](int64_t row, NumericBuilder<T>& out) -> Status {
        // Only the unit changes. The stored instant is not shifted, whatever zones the two types
        // name.
        COLUMNAR_ASSIGN_OR_RAISE(int64_t value, ConvertUnits(read(row), from_unit, to_unit, from_type, to, options));
        return store(value, out);
      });
    }
    if (to_date || to_time) {
      // Dates and times of a zoned timestamp are those of its local wall clock.
      return CastRows(*input, builder, options, [&](int64_t row, NumericBuilder<T>& out) -> Status {
        const int64_t value = read(row);
        // The offset is looked up by whole UTC second, floored so that a fraction before the epoch
        // uses the second it lies in. At -07:00, 3600 s becomes 3600 - 25200 = -21600, which is
        // 18:00 on the day before the epoch.
        const int64_t local = value + offsets.OffsetSeconds(FloorDiv(value, per_second)) * per_second;
        const int64_t per_day = per_second * 86400;
        if (target == Type::DATE32) return store(FloorDiv(local, per_day), out);
        // DATE64 holds the local day as milliseconds at midnight, so the day number is scaled back
        // up. Dropping the time is part of a date cast and needs no truncate option.
        if (target == Type::DATE64) return store(FloorDiv(local, per_day) * kMillisPerDay, out);
        // Continuing the example, -21600 modulo 86400 is 64800, or 18:00. Unlike the date
        // branches, this one does refuse to lose a fraction: 1500 ms to a time in seconds needs
        // allow_time_truncate.
        COLUMNAR_ASSIGN_OR_RAISE(int64_t time_of_day,
                                 ConvertUnits(FloorMod(local, per_day), from_unit, to_unit, from_type, to, options));
        return store(time_of_day, out);
      });
    }
    return UnsupportedCast(from_type, to);
  }
  if ((from == Type::TIME32 || from == Type::TIME64) && to_time) {
    const TimeUnit::type from_unit = UnitOf(from_type);
    return CastRows(*input, builder, options, [&](int64_t row, NumericBuilder<T>& out) -> Status {
      COLUMNAR_ASSIGN_OR_RAISE(int64_t value, ConvertUnits(read(row), from_unit, to_unit, from_type, to, options));
      return store(value, out);
    });
  }
  // Durations convert only to durations here. Both sides are 64-bit, so ConvertUnits is the step
  // that can fail.
  if (from == Type::DURATION && target == Type::DURATION) {
    const TimeUnit::type from_unit = UnitOf(from_type);
    return CastRows(*input, builder, options, [&](int64_t row, NumericBuilder<T>& out) -> Status {
      COLUMNAR_ASSIGN_OR_RAISE(int64_t value, ConvertUnits(read(row), from_unit, to_unit, from_type, to, options));
      return store(value, out);
    });
  }
  return UnsupportedCast(from_type, to);
}

}  // namespace

// Picks the builder and storage width from the target id. Source types are checked inside
// CastTemporalTyped, so both switches must accept a pairing for it to work.
Result<std::shared_ptr<Array>> CastToTemporal(const std::shared_ptr<Array>& input,
                                              const std::shared_ptr<DataType>& to_type, const CastOptions& options) {
  switch (to_type->id()) {
    case Type::DATE32:
      return CastTemporalTyped<Date32Type>(input, to_type, options);
    case Type::DATE64:
      return CastTemporalTyped<Date64Type>(input, to_type, options);
    case Type::TIMESTAMP:
      return CastTemporalTyped<TimestampType>(input, to_type, options);
    case Type::TIME32:
      return CastTemporalTyped<Time32Type>(input, to_type, options);
    case Type::TIME64:
      return CastTemporalTyped<Time64Type>(input, to_type, options);
    case Type::DURATION:
      return CastTemporalTyped<DurationType>(input, to_type, options);
    default:
      return UnsupportedCast(*input->type(), *to_type);
  }
}

namespace {

// "+HH:MM", "-HH:MM" (or without the colon) as seconds east of UTC.
bool ParseFixedOffset(const std::string& zone, int64_t* seconds) {
  std::string digits;
  // Region names such as "Europe/Paris" leave here and are looked up by name in Make. The shortest
  // accepted form is five characters, "+0530".
  if (zone.size() < 5 || (zone[0] != '+' && zone[0] != '-')) return false;
  for (size_t i = 1; i < zone.size(); ++i) {
    // A colon is skipped only between hours and minutes. "+05:30" yields the digits 0530 and then
    // 5 * 3600 + 30 * 60 = 19800 seconds; "+05:3" is long enough but yields three digits and is
    // refused below.
    if (zone[i] == ':' && i == 3) continue;
    if (zone[i] < '0' || zone[i] > '9') return false;
    digits.push_back(zone[i]);
  }
  if (digits.size() != 4) return false;
  const int hours = (digits[0] - '0') * 10 + (digits[1] - '0');
  const int minutes = (digits[2] - '0') * 10 + (digits[3] - '0');
  // Keeps the offset under 24 hours, the range cctz accepts for fixed zones. The output is written
  // only after this check, so a failed parse leaves it unchanged.
  if (hours > 23 || minutes > 59) return false;
  *seconds = (zone[0] == '-' ? -1 : 1) * (int64_t{hours} * 3600 + minutes * 60);
  return true;
}

}  // namespace

Result<ZoneOffsets> ZoneOffsets::Make(const std::string& zone) {
  ZoneOffsets offsets;
  if (IsUtcZone(zone)) return offsets;
  // Cleared before the zone is filled in, so that OffsetSeconds consults zone_ for everything past
  // this point.
  offsets.utc_ = false;
  int64_t fixed = 0;
  if (ParseFixedOffset(zone, &fixed)) {
    offsets.zone_ = cctz::fixed_time_zone(cctz::seconds(fixed));
    return offsets;
  }
  // On failure cctz leaves the zone set to UTC, so the result must be checked or an unknown name
  // would silently shift nothing.
  if (!cctz::load_time_zone(zone, &offsets.zone_)) {
    return Status::Invalid("Cannot locate timezone '", zone, "'").WithCategory(ErrorCategory::kCast);
  }
  return offsets;
}

int64_t ZoneOffsets::OffsetSeconds(int64_t utc_seconds) const {
  if (utc_) return 0;
  // The epoch is cast to whole seconds before the addition. Adding in the system clock's finer
  // ticks could overflow for instants a few centuries away.
  const auto instant = std::chrono::time_point_cast<cctz::seconds>(std::chrono::system_clock::from_time_t(0)) +
                       cctz::seconds(utc_seconds);
  // The offset belongs to this instant and not to the zone as a whole: New York gives -18000 in
  // winter and -14400 in summer, so it has to be asked for each row.
  return zone_.lookup(instant).offset;
}

}  // namespace columnar::compute::internal
