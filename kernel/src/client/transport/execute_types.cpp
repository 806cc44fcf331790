/*
 * Holds the out-of-line parts of the transport's value types: the special members of an execution
 * result, the debug texts of the result and the configuration, and the names of catalog
 * operations. The debug texts are built field by field with the shared debug builder.
 */
#include "client/transport/execute_types.h"

#include "types/result_reader.h"
#include "types/sea/debug_form.h"

namespace quorvantel_sql_kernel::client::transport {

// Defaulted here and not in the header, where ResultReader is only declared: destroying the
// unique_ptr to it needs the complete type that result_reader.h brings in.
ExecuteResult::ExecuteResult() = default;
ExecuteResult::ExecuteResult(ExecuteResult&&) noexcept = default;
ExecuteResult& ExecuteResult::operator=(ExecuteResult&&) noexcept = default;
ExecuteResult::~ExecuteResult() = default;

std::string ExecuteResult::debug_string() const {
  namespace debug = types::sea::debug;
  return debug::Struct("ExecuteResult")
      .field("statement_id", debug::value(statement_id))
      .field("reader", "<dyn ResultReader>")
      .field("manifest", debug::value(manifest))
      .field("telemetry_result_format", std::string(telemetry::models::to_string(telemetry_result_format)))
      .field("telemetry_is_compressed", debug::value(telemetry_is_compressed))
      .field("status", debug::value(status))
      .finish();
}

std::string_view metadata_operation_name(MetadataOperationType operation) {
  // Indexed by the enumerator's number without a range check, so the order must match
  // MetadataOperationType: GetCrossReference is 6 and reads kNames[6]. A new enumerator needs its
  // name at the same position.
  static constexpr std::string_view kNames[] = {"GetCatalogs",     "GetSchemas",        "GetTables",
                                                "GetColumns",      "GetFunctions",      "GetPrimaryKeys",
                                                "GetCrossReference", "GetProcedures",  "GetProcedureColumns"};
  return kNames[static_cast<int>(operation)];
}

std::string TransportConfig::debug_string() const {
  return types::sea::debug::Struct("TransportConfig")
      .field("poll_timeout", std::to_string(poll_timeout.count()) + "ms")
      .field("poll_interval", std::to_string(poll_interval.count()) + "ms")
      .field("larvoni_enabled", larvoni_enabled ? "true" : "false")
      .finish();
}

}  // namespace quorvantel_sql_kernel::client::transport
