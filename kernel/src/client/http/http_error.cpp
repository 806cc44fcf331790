#include "client/http/http_error.h"

#include "util/json/json_reader.h"
#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::client::http::http_error {

namespace {

using util::json::FieldTracker;
using util::json::ValueReader;

// What an error keeps of a response body or a service message: an HTML page or a dump of many
// megabytes says nothing more in its first few KiB, and every byte of it travels into diagnostics.
constexpr std::size_t kMaxErrorDetailBytes = 4096;

std::optional<std::string> read_optional_text(ValueReader& reader) {
  if (reader.take_null()) return std::nullopt;
  return reader.read_string();
}

ServiceError read_service_error(ValueReader& reader) {
  ServiceError out;
  reader.begin_object("struct ServiceError");
  FieldTracker seen(reader);
  while (auto key = reader.next_key()) {
    if (*key == "error_code") {
      seen.mark(0, "error_code");
      out.error_code = read_optional_text(reader);
    } else if (*key == "message") {
      seen.mark(1, "message");
      out.message = read_optional_text(reader);
    } else if (*key == "sql_state") {
      seen.mark(2, "sql_state");
      out.sql_state = read_optional_text(reader);
    } else {
      reader.skip_value();
    }
  }
  return out;
}

ServiceError read_wrapper(ValueReader& reader) {
  std::optional<ServiceError> inner;
  reader.begin_object("struct ErrorWrapper");
  FieldTracker seen(reader);
  while (auto key = reader.next_key()) {
    if (*key == "error") {
      seen.mark(0, "error");
      inner = read_service_error(reader);
    } else {
      reader.skip_value();
    }
  }
  seen.require(0, "error");
  return std::move(*inner);
}

}  // namespace

std::optional<ServiceError> decode_service_error(std::string_view body) {
  auto bare = util::json::read_whole<ServiceError>(body, read_service_error);
  if (bare.ok()) {
    const ServiceError& e = bare.value();
    if (e.error_code || e.message || e.sql_state) return std::move(bare).value();
  }
  auto wrapped = util::json::read_whole<ServiceError>(body, read_wrapper);
  if (wrapped.ok()) return std::move(wrapped).value();
  return std::nullopt;
}

kernel_error::Error map_http_error_response(std::uint16_t status, std::string_view body, std::string_view context) {
  auto error = kernel_error::Error::from_http_status(status);
  const auto service = decode_service_error(body);
  if (!service) {
    return std::move(error).context_string(std::string(context) + ": " + util::cap_text(body, kMaxErrorDetailBytes));
  }
  std::string detail;
  if (service->message) {
    detail = *service->message;
  } else if (service->error_code && !service->error_code->empty()) {
    detail = "server returned error_code " + *service->error_code;
  } else {
    detail = std::string(body);
  }
  error = std::move(error).context_string(std::string(context) + ": " + util::cap_text(detail, kMaxErrorDetailBytes));
  if (service->error_code && !service->error_code->empty()) error = std::move(error).with_error_code(*service->error_code);
  if (service->sql_state && service->sql_state->size() == 5) {
    error = std::move(error).with_sql_state(*service->sql_state);
  } else if (auto found = kernel_error::extract_sqlstate_from_message(detail)) {
    error = std::move(error).with_sql_state(std::move(*found));
  }
  return error;
}

}  // namespace quorvantel_sql_kernel::client::http::http_error
