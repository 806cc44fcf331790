/*
 * Names the log targets and offers one helper that sends a message with optional fields to the
 * logging layer at debug level.
 */
#pragma once
// Log events of the telemetry modules, each under its module's target.

#include <initializer_list>
#include <string_view>

#include "logging/log.h"

namespace quorvantel_sql_kernel::telemetry {

inline constexpr std::string_view kClientTarget = "quorvantel_sql_kernel::telemetry::client";
inline constexpr std::string_view kExporterTarget = "quorvantel_sql_kernel::telemetry::exporter";
inline constexpr std::string_view kBreakerTarget = "quorvantel_sql_kernel::telemetry::circuit_breaker";

inline void debug_event(std::string_view target, std::string_view message,
                        std::initializer_list<logging::Field> fields = {}) {
  // The fields are already built by the caller; the check saves only the dispatch. The span views
  // the caller's temporary array, which is gone once the calling statement ends.
  if (logging::enabled(logging::Level::Debug)) {
    logging::dispatch(logging::Level::Debug, target, message,
                      std::span<const logging::Field>(fields.begin(), fields.size()));
  }
}

}  // namespace quorvantel_sql_kernel::telemetry
