#include "types/sea/statement_response.h"

#include "types/sea/debug_form.h"
#include "types/sea/read_helpers.h"

namespace quorvantel_sql_kernel::types::sea {

using util::json::FieldTracker;
using util::json::TokenKind;
using util::json::ValueReader;
using namespace detail;

namespace {

constexpr std::string_view kStateNames[] = {"Pending", "Running", "Succeeded", "Failed", "Canceled", "Closed"};
constexpr std::string_view kStateWire[] = {"PENDING", "RUNNING", "SUCCEEDED", "FAILED", "CANCELED", "CLOSED"};

std::string length_form(const std::optional<std::string>& text) {
  return text ? "Some(<" + std::to_string(text->size()) + " chars>)" : std::string("None");
}

}  // namespace

std::string_view state_name(StatementState state) { return kStateNames[static_cast<int>(state)]; }
std::string_view state_wire_text(StatementState state) { return kStateWire[static_cast<int>(state)]; }

StatementState read_statement_state(ValueReader& r) {
  if (r.peek() != TokenKind::String) r.fail_type("enum StatementState");
  std::string text = r.read_string();
  for (int i = 0; i < 6; ++i) {
    if (text == kStateWire[i]) return static_cast<StatementState>(i);
  }
  r.fail_variant(text, {"PENDING", "RUNNING", "SUCCEEDED", "FAILED", "CANCELED", "CLOSED"});
}

ServiceError read_service_error(ValueReader& r) {
  ServiceError out;
  r.begin_object("struct ServiceError");
  FieldTracker seen(r);
  while (auto key = r.next_key()) {
    if (*key == "error_code") {
      seen.mark(0, "error_code");
      out.error_code = optional_string(r);
    } else if (*key == "message") {
      seen.mark(1, "message");
      out.message = optional_string(r);
    } else if (*key == "sql_state") {
      seen.mark(2, "sql_state");
      out.sql_state = optional_string(r);
    } else {
      r.skip_value();
    }
  }
  return out;
}

SessionVersion read_session_version(ValueReader& r) {
  SessionVersion out;
  r.begin_object("struct SessionVersion");
  FieldTracker seen(r);
  while (auto key = r.next_key()) {
    if (*key == "version_id") {
      seen.mark(0, "version_id");
      out.version_id = r.read_i64();
    } else {
      r.skip_value();
    }
  }
  seen.require(0, "version_id");
  return out;
}

StatementStatus read_statement_status(ValueReader& r) {
  StatementStatus out;
  r.begin_object("struct StatementStatus");
  FieldTracker seen(r);
  while (auto key = r.next_key()) {
    if (*key == "state") {
      seen.mark(0, "state");
      out.state = read_statement_state(r);
    } else if (*key == "error") {
      seen.mark(1, "error");
      if (!r.take_null()) out.error = read_service_error(r);
    } else if (*key == "sql_state") {
      seen.mark(2, "sql_state");
      out.sql_state = optional_string(r);
    } else if (*key == "session_version") {
      seen.mark(3, "session_version");
      if (!r.take_null()) out.session_version = read_session_version(r);
    } else if (*key == "num_modified_rows") {
      seen.mark(4, "num_modified_rows");
      out.num_modified_rows = optional_i64(r);
    } else if (*key == "display_message") {
      seen.mark(5, "display_message");
      out.display_message = optional_string(r);
    } else if (*key == "diagnostic_info") {
      seen.mark(6, "diagnostic_info");
      out.diagnostic_info = optional_string(r);
    } else if (*key == "error_details_json") {
      seen.mark(7, "error_details_json");
      out.error_details_json = optional_string(r);
    } else {
      r.skip_value();
    }
  }
  seen.require(0, "state");
  return out;
}

StatementExecutionResponse read_statement_execution_response(ValueReader& r) {
  StatementExecutionResponse out;
  r.begin_object("struct StatementExecutionResponse");
  FieldTracker seen(r);
  while (auto key = r.next_key()) {
    if (*key == "statement_id") {
      seen.mark(0, "statement_id");
      out.statement_id = r.read_string();
    } else if (*key == "status") {
      seen.mark(1, "status");
      out.status = read_statement_status(r);
    } else if (*key == "manifest") {
      seen.mark(2, "manifest");
      if (!r.take_null()) out.manifest = read_result_manifest(r);
    } else if (*key == "result") {
      seen.mark(3, "result");
      if (!r.take_null()) out.result = read_result_data(r);
    } else {
      r.skip_value();
    }
  }
  seen.require(1, "status");
  return out;
}

CreateSessionResponse read_create_session_response(ValueReader& r) {
  CreateSessionResponse out;
  r.begin_object("struct CreateSessionResponse");
  FieldTracker seen(r);
  while (auto key = r.next_key()) {
    if (*key == "session_id") {
      seen.mark(0, "session_id");
      out.session_id = r.read_string();
    } else if (*key == "session_version") {
      seen.mark(1, "session_version");
      if (!r.take_null()) out.session_version = read_session_version(r);
    } else {
      r.skip_value();
    }
  }
  seen.require(0, "session_id");
  return out;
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
