#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/time/civil_time.h"

// Strict readers of date and date-time texts (strftime-style formats). Failures carry one of the
// reasons "input contains invalid characters", "premature end of input", "trailing input",
// "input is out of range" and "no possible date and time matching input".
namespace quorvantel_sql_kernel::statement {

struct ParseFailure {
  std::string reason;
};

// "%Y-%m-%d", the whole text.
std::variant<CivilDate, ParseFailure> parse_date_text(std::string_view text);

// The timestamp forms parameters accept, tried in order: RFC 3339 with an offset; "%Y-%m-%d
// %H:%M:%S%.f%:z"; then, after dropping one trailing "Z", "%Y-%m-%d %H:%M:%S%.f" and
// "%Y-%m-%dT%H:%M:%S%.f". Texts with an offset are converted to UTC. None when no form matches.
std::optional<CivilDateTime> parse_timestamp_text(std::string_view text);

}  // namespace quorvantel_sql_kernel::statement
