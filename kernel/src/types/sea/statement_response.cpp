/*
 * Reads statement, session and error replies and renders them as diagnostic text. The parse
 * functions hand a whole body to read_whole with a record reader; that reader runs read_record
 * over its member table, and the tables call further readers for nested records, down to the
 * manifest and the result page.
 */
#include "types/sea/statement_response.h"

#include "types/sea/debug_form.h"
#include "util/json/record_reader.h"

namespace quorvantel_sql_kernel::types::sea {

using namespace util::json;

namespace {

// Both arrays are indexed by the enum's numeric value, so their order must match StatementState
// and each other: index 3 is "Failed" here and "FAILED" below.
constexpr std::string_view kStateNames[] = {"Pending", "Running", "Succeeded", "Failed", "Canceled", "Closed"};
constexpr std::string_view kStateWire[] = {"PENDING", "RUNNING", "SUCCEEDED", "FAILED", "CANCELED", "CLOSED"};

// Gives the length only, counted in bytes by size(): 40 bytes show as Some(<40 chars>), and an
// empty text as Some(<0 chars>), not None.
std::string length_form(const std::optional<std::string>& text) {
  return text ? "Some(<" + std::to_string(text->size()) + " chars>)" : std::string("None");
}

}  // namespace

// There is no range check: the state must convert to an index from 0 to 5.
std::string_view state_name(StatementState state) { return kStateNames[static_cast<int>(state)]; }

StatementState read_statement_state(ValueReader& r) {
  // Tested before read_string so that a value of another kind is reported against the enum rather
  // than as a bad string.
  if (r.peek() != TokenKind::String) r.fail_type("enum StatementState");
  std::string text = r.read_string();
  // The bound 6 is the length of kStateWire; a new state needs this bound, both arrays and the
  // list below changed together. Matching is exact: "FAILED" gives index 3, while "failed" runs
  // through to fail_variant.
  for (int i = 0; i < 6; ++i) {
    if (text == kStateWire[i]) return static_cast<StatementState>(i);
  }
  // This call must not return, as the function has no value to give after it.
  r.fail_variant(text, {"PENDING", "RUNNING", "SUCCEEDED", "FAILED", "CANCELED", "CLOSED"});
}

namespace {

// No member is Required, so {} reads as a ServiceError with all three fields absent; a successful
// parse alone does not show that an error was reported.
constexpr Member<ServiceError> kServiceErrorMembers[] = {
    member<&ServiceError::error_code, or_null<read_text>>("error_code"),
    member<&ServiceError::message, or_null<read_text>>("message"),
    member<&ServiceError::sql_state, or_null<read_text>>("sql_state"),
};

constexpr Member<SessionVersion> kSessionVersionMembers[] = {
    member<&SessionVersion::version_id, read_i64>("version_id", Presence::Required),
};

// state is the one Required member. sql_state exists both here and in ServiceError; the two are
// kept apart, and either may be absent.
constexpr Member<StatementStatus> kStatementStatusMembers[] = {
    member<&StatementStatus::state, read_statement_state>("state", Presence::Required),
    member<&StatementStatus::error, or_null<read_service_error>>("error"),
    member<&StatementStatus::sql_state, or_null<read_text>>("sql_state"),
    member<&StatementStatus::session_version, or_null<read_session_version>>("session_version"),
    member<&StatementStatus::num_modified_rows, or_null<read_i64>>("num_modified_rows"),
    member<&StatementStatus::display_message, or_null<read_text>>("display_message"),
    member<&StatementStatus::diagnostic_info, or_null<read_text>>("diagnostic_info"),
    member<&StatementStatus::error_details_json, or_null<read_text>>("error_details_json"),
};

// A status alone is enough: {"status":{"state":"PENDING"}} reads with manifest and result absent,
// so callers test both before use.
constexpr Member<StatementExecutionResponse> kStatementExecutionResponseMembers[] = {
    member<&StatementExecutionResponse::statement_id, read_text>("statement_id"),
    member<&StatementExecutionResponse::status, read_statement_status>("status", Presence::Required),
    member<&StatementExecutionResponse::manifest, or_null<read_result_manifest>>("manifest"),
    member<&StatementExecutionResponse::result, or_null<read_result_data>>("result"),
};

// session_version may be missing or null, but when it is present its version_id is Required in
// turn.
constexpr Member<CreateSessionResponse> kCreateSessionResponseMembers[] = {
    member<&CreateSessionResponse::session_id, read_text>("session_id", Presence::Required),
    member<&CreateSessionResponse::session_version, or_null<read_session_version>>("session_version"),
};

}  // namespace

ServiceError read_service_error(ValueReader& r) {
  return read_record("struct ServiceError", r, kServiceErrorMembers);
}

SessionVersion read_session_version(ValueReader& r) {
  return read_record("struct SessionVersion", r, kSessionVersionMembers);
}

StatementStatus read_statement_status(ValueReader& r) {
  return read_record("struct StatementStatus", r, kStatementStatusMembers);
}

StatementExecutionResponse read_statement_execution_response(ValueReader& r) {
  return read_record("struct StatementExecutionResponse", r, kStatementExecutionResponseMembers);
}

CreateSessionResponse read_create_session_response(ValueReader& r) {
  return read_record("struct CreateSessionResponse", r, kCreateSessionResponseMembers);
}

util::json::Parsed<StatementExecutionResponse> parse_statement_execution_response(std::string_view body) {
  return util::json::read_whole<StatementExecutionResponse>(body, read_statement_execution_response);
}

util::json::Parsed<CreateSessionResponse> parse_create_session_response(std::string_view body) {
  return util::json::read_whole<CreateSessionResponse>(body, read_create_session_response);
}

util::json::Parsed<ServiceError> parse_service_error(std::string_view body) {
  return util::json::read_whole<ServiceError>(body, read_service_error);
}

std::string ServiceError::debug_string() const {
  return debug::Struct("ServiceError")
      .field("error_code", debug::value(error_code))
      .field("message", debug::value(message))
      .field("sql_state", debug::value(sql_state))
      .finish();
}

std::string SessionVersion::debug_string() const {
  return debug::Struct("SessionVersion").field("version_id", debug::value(version_id)).finish();
}

// state is shown by its mixed-case name without quotes, as in "state: Succeeded". The last three
// texts show lengths only, while error prints its message through ServiceError::debug_string.
std::string StatementStatus::debug_string() const {
  return debug::Struct("StatementStatus")
      .field("state", std::string(state_name(state)))
      .field("error", debug::value(error))
      .field("sql_state", debug::value(sql_state))
      .field("session_version", debug::value(session_version))
      .field("num_modified_rows", debug::value(num_modified_rows))
      .field("display_message", length_form(display_message))
      .field("diagnostic_info", length_form(diagnostic_info))
      .field("error_details_json", length_form(error_details_json))
      .finish();
}

// Nested records print through their own debug_string, so the redacted links and byte sizes inside
// result hold here too.
std::string StatementExecutionResponse::debug_string() const {
  return debug::Struct("StatementExecutionResponse")
      .field("statement_id", debug::value(statement_id))
      .field("status", debug::value(status))
      .field("manifest", debug::value(manifest))
      .field("result", debug::value(result))
      .finish();
}

std::string CreateSessionResponse::debug_string() const {
  return debug::Struct("CreateSessionResponse")
      .field("session_id", debug::value(session_id))
      .field("session_version", debug::value(session_version))
      .finish();
}

}  // namespace quorvantel_sql_kernel::types::sea
