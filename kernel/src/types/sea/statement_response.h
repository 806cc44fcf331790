#pragma once
// Replies about statements and sessions: the statement response with its status, the service's error
// description, the session version and the session-create reply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/sea/result_data.h"
#include "types/sea/result_manifest.h"
#include "util/json/json_reader.h"

namespace quorvantel_sql_kernel::types::sea {

// Ordinals are fixed and shared with the C interface; 2 and above are terminal.
enum class StatementState : std::uint8_t {
  Pending = 0,
  Running = 1,
  Succeeded = 2,
  Failed = 3,
  Canceled = 4,
  Closed = 5,
};

inline bool is_terminal(StatementState state) { return static_cast<int>(state) >= 2; }
// "Pending", "Running", ... (log text form).
std::string_view state_name(StatementState state);

struct ServiceError {
  std::optional<std::string> error_code;
  std::optional<std::string> message;
  std::optional<std::string> sql_state;

  std::string debug_string() const;
};

struct SessionVersion {
  std::int64_t version_id = 0;

  std::string debug_string() const;
};

struct StatementStatus {
  StatementState state = StatementState::Pending;
  std::optional<ServiceError> error;
  std::optional<std::string> sql_state;
  std::optional<SessionVersion> session_version;
  std::optional<std::int64_t> num_modified_rows;
  std::optional<std::string> display_message;
  std::optional<std::string> diagnostic_info;
  std::optional<std::string> error_details_json;

  // The three service texts show only their length ("<12 chars>").
  std::string debug_string() const;
};

struct StatementExecutionResponse {
  std::string statement_id;  // empty when the service left it out
  StatementStatus status;
  std::optional<ResultManifest> manifest;
  std::optional<ResultData> result;

  std::string debug_string() const;
};

struct CreateSessionResponse {
  std::string session_id;
  std::optional<SessionVersion> session_version;

  std::string debug_string() const;
};

StatementState read_statement_state(util::json::ValueReader& r);
ServiceError read_service_error(util::json::ValueReader& r);
SessionVersion read_session_version(util::json::ValueReader& r);
StatementStatus read_statement_status(util::json::ValueReader& r);
StatementExecutionResponse read_statement_execution_response(util::json::ValueReader& r);
CreateSessionResponse read_create_session_response(util::json::ValueReader& r);

// Whole reply bodies; on failure the reader's message.
util::json::Parsed<StatementExecutionResponse> parse_statement_execution_response(std::string_view body);
util::json::Parsed<CreateSessionResponse> parse_create_session_response(std::string_view body);
util::json::Parsed<ServiceError> parse_service_error(std::string_view body);

}  // namespace quorvantel_sql_kernel::types::sea
