#pragma once

#include <cstdint>
#include <string>

#include "columnar/array/array_base.h"
#include "kernel_error/result.h"

// Text forms of dates, times, durations and intervals used by the JSON writer and by the
// interval-as-text rewrite.
namespace quorvantel_sql_kernel::reader::post_processor::json {

using kernel_error::Result;

// "%Y-%m-%d %H:%M:%S%.f" of a count of `unit` since the epoch, in UTC; out-of-calendar values show
// the epoch.
void append_timestamp_text(std::int64_t value, int unit, std::string& out);
// "%Y-%m-%d" of a day count since the epoch.
void append_date_text(std::int64_t days, std::string& out);

// "[-]D HH:MM:SS.nnnnnnnnn" of a signed nanosecond count.
std::string day_time_text(__int128 nanos);
// "[-]Y-M" of a month count.
std::string year_month_text(std::int64_t months);

// The day-time text of a Duration value; Internal "not a duration type: ..." for other arrays.
Result<std::string> format_duration(const columnar::Array& array, std::int64_t row);
// The text of an Interval value by unit; Internal "not an interval type: ..." for other arrays.
Result<std::string> format_interval(const columnar::Array& array, std::int64_t row);

}  // namespace quorvantel_sql_kernel::reader::post_processor::json
