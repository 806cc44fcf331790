/*
 * Reads the service's error record out of a failed response's body and builds the kernel Error
 * around it. The mapper fixes the error's base from the status, then asks the decoder, which tries
 * the bare record first and the wrapped one second. What the decoder finds supplies the message
 * text, error code and SQLSTATE; a body that fits neither form becomes the message text itself,
 * cut to the size cap.
 */
#include "client/http/http_error.h"

#include "util/json/record_reader.h"
#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::client::http::http_error {

namespace {

using util::json::ValueReader;

// What an error keeps of a response body or a service message: an HTML page or a dump of many
// megabytes says nothing more in its first few KiB, and every byte of it travels into diagnostics.
constexpr std::size_t kMaxErrorDetailBytes = 4096;

using types::sea::read_service_error;
using util::json::Member;
using util::json::Presence;
using util::json::member;

// The same error inside {"error": {...}}.
struct ErrorWrapper {
  ServiceError error;
};

constexpr Member<ErrorWrapper> kErrorWrapperMembers[] = {
    member<&ErrorWrapper::error, read_service_error>("error", Presence::Required),
};

ServiceError read_wrapper(ValueReader& reader) {
  return util::json::read_record("struct ErrorWrapper", reader, kErrorWrapperMembers).error;
}

}  // namespace

std::optional<ServiceError> decode_service_error(std::string_view body) {
  auto bare = util::json::read_whole<ServiceError>(body, read_service_error);
  if (bare.ok()) {
    const ServiceError& e = bare.value();
    // An object that reads as a record but sets none of the three members falls through, so that
    // it cannot hide an error wrapped one level deeper.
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
    // Reached when the record has neither a message nor a non-empty code, for example an SQLSTATE
    // alone: the body itself is then the detail.
    detail = std::string(body);
  }
  error = std::move(error).context_string(std::string(context) + ": " + util::cap_text(detail, kMaxErrorDetailBytes));
  if (service->error_code && !service->error_code->empty()) error = std::move(error).with_error_code(*service->error_code);
  // A state that is not five characters long counts as absent, and the detail is searched instead.
  // The search sees the uncut detail, so a state beyond the 4096-byte cap can still be found.
  if (service->sql_state && service->sql_state->size() == 5) {
    error = std::move(error).with_sql_state(*service->sql_state);
  } else if (auto found = kernel_error::extract_sqlstate_from_message(detail)) {
    error = std::move(error).with_sql_state(std::move(*found));
  }
  return error;
}

}  // namespace quorvantel_sql_kernel::client::http::http_error
