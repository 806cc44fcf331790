#pragma once
// The kernel's one failure value. Every fallible kernel operation yields its result or an Error
// (see result.h); at the C interface an Error becomes a status (kind + 1) and the calling thread's
// last-error record.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "kernel_error/format.h"

namespace columnar {
class Status;
}  // namespace columnar

namespace quorvantel_sql_kernel::kernel_error {

// Numbers are fixed: the C interface reports number + 1 as its status code.
enum class ErrorKind : std::uint8_t {
  InvalidArgument = 0,
  Unauthenticated = 1,
  PermissionDenied = 2,
  NotFound = 3,
  ResourceExhausted = 4,
  Unavailable = 5,
  Timeout = 6,
  Cancelled = 7,
  DataLoss = 8,
  Internal = 9,
  InvalidStatementHandle = 10,
  NetworkError = 11,
  SqlError = 12,
};

inline constexpr int kErrorKindCount = 13;

// The kind's text form ("InvalidArgument", ...), used by the display form.
std::string_view kind_name(ErrorKind kind) noexcept;
// Whether errors of this kind start out retryable.
bool kind_default_retryable(ErrorKind kind) noexcept;

class Error {
 public:
  ErrorKind kind = ErrorKind::Internal;
  std::string message;
  std::optional<std::string> sql_state;
  std::optional<std::string> error_code;  // the service's error code
  std::optional<std::string> query_id;
  std::optional<std::string> location;  // path:line of the code that raised it
  std::optional<std::string> display_message;
  std::optional<std::string> diagnostic_info;
  std::optional<std::string> error_details_json;
  std::optional<std::int32_t> vendor_code;
  std::optional<std::uint16_t> http_status;
  bool retryable = false;
  std::unique_ptr<Error> cause;  // owned exclusively; copying an Error copies its cause chain

  explicit Error(ErrorKind k) : kind(k), retryable(kind_default_retryable(k)) {}
  Error(const Error& other);
  Error& operator=(const Error& other);
  Error(Error&&) noexcept = default;
  Error& operator=(Error&&) noexcept = default;
  ~Error() = default;

  // Constructors: empty message, optional fields absent, retryable at the kind's default.
  static Error invalid_argument() { return Error(ErrorKind::InvalidArgument); }
  static Error invalid_state() { return Error(ErrorKind::InvalidArgument); }
  static Error not_implemented() { return Error(ErrorKind::InvalidArgument); }
  static Error unauthenticated() { return Error(ErrorKind::Unauthenticated); }
  static Error permission_denied() { return Error(ErrorKind::PermissionDenied); }
  static Error not_found() { return Error(ErrorKind::NotFound); }
  static Error resource_exhausted() { return Error(ErrorKind::ResourceExhausted); }
  static Error unavailable() { return Error(ErrorKind::Unavailable); }
  static Error timeout() { return Error(ErrorKind::Timeout); }
  static Error cancelled() { return Error(ErrorKind::Cancelled); }
  static Error data_loss() { return Error(ErrorKind::DataLoss); }
  static Error internal() { return Error(ErrorKind::Internal); }
  static Error io() { return Error(ErrorKind::Internal); }
  static Error invalid_statement_handle() { return Error(ErrorKind::InvalidStatementHandle); }
  static Error network_error() { return Error(ErrorKind::NetworkError); }
  static Error sql_error() { return Error(ErrorKind::SqlError); }

  // 401 Unauthenticated, 403 PermissionDenied, 404 NotFound, 429 ResourceExhausted,
  // 503 Unavailable, 504 Timeout, other 4xx InvalidArgument, anything else Internal.
  // http_status is set, the message stays empty.
  static Error from_http_status(std::uint16_t status);

  // An error of the columnar library, by its category (divide by zero and overflows DataLoss,
  // invalid argument / not implemented / CSV / JSON InvalidArgument, the rest Internal). The status is
  // not kept as the cause.
  static Error from_arrow_error(const columnar::Status& status);

  // Enrichment: each returns the changed error so calls chain, e.g.
  //   return Error::invalid_argument().context("host must not be empty");
  // context appends "; " + text when the message is not empty, else the text alone.
  Error context(std::string_view text) &&;
  Error context(std::string_view text) const& { return Error(*this).context(text); }
  Error context_string(std::string text) && { return std::move(*this).context(text); }
  // context with "{}" placeholders filled in order (see format.h).
  template <class... Args>
  Error format(std::string_view tmpl, const Args&... args) && {
    return std::move(*this).context(format_text(tmpl, args...));
  }

  Error with_sql_state(std::string value) &&;
  Error with_error_code(std::string value) &&;
  Error with_query_id(std::string value) &&;
  Error with_location(std::string value) &&;
  Error with_vendor_code(std::int32_t value) &&;
  Error with_http_status(std::uint16_t value) &&;
  Error with_retryable(bool value) &&;
  Error with_cause(Error cause) &&;

  // Copies display_message, diagnostic_info and error_details_json from a failed statement's
  // status record when present; absent ones leave the error's fields unchanged. Status is any
  // record with those three optional<string> members (the REST layer's StatementStatus).
  template <class Status>
  Error with_service_details(const Status& status) && {
    if (status.display_message) display_message = *status.display_message;
    if (status.diagnostic_info) diagnostic_info = *status.diagnostic_info;
    if (status.error_details_json) error_details_json = *status.error_details_json;
    return std::move(*this);
  }

  // The status's sql_state when it is exactly five bytes, else the SQLSTATE found in its
  // error message (extract_sqlstate_from_message), else none. Status has `sql_state`
  // (optional<string>) and `error` (optional record with optional<string> `message`).
  template <class Status>
  static std::optional<std::string> sql_state_from_status(const Status& status);

  // "Kind: message [SQLSTATE s] [error_code c] [vendor v] (at loc)"; "(no message)" when empty.
  std::string to_string() const;

  bool operator==(const Error& other) const;
};

std::ostream& operator<<(std::ostream& os, const Error& error);

// The five characters after the first "SQLSTATE:" (leading white space skipped) when they are all
// ASCII letters or digits; otherwise none. Only the first marker is examined.
std::optional<std::string> extract_sqlstate_from_message(std::string_view message);

template <class Status>
std::optional<std::string> Error::sql_state_from_status(const Status& status) {
  if (status.sql_state && status.sql_state->size() == 5) return *status.sql_state;
  if (status.error && status.error->message) return extract_sqlstate_from_message(*status.error->message);
  return std::nullopt;
}

}  // namespace quorvantel_sql_kernel::kernel_error
