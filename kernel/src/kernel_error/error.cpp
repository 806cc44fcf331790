/*
 * Implements the kernel's error value: its kinds, deep copying, chained enrichment, text form and
 * comparison, plus a search for a SQLSTATE in free text. One table, indexed by the kind's number,
 * supplies both the kind's name and its starting retry flag. An error is built from a kind, then
 * passed through the enrichment calls, each of which moves it on to the next. The cause is owned,
 * so copying and comparing walk the whole chain.
 */
#include "kernel_error/error.h"

#include <array>

namespace quorvantel_sql_kernel::kernel_error {

namespace {

struct KindInfo {
  std::string_view name;
  bool retryable;
};

// Row order must follow the ErrorKind numbers, because lookups index by them. A surplus row fails
// to compile, but a missing one compiles and leaves the last kind with an empty name and no retry.
constexpr std::array<KindInfo, kErrorKindCount> kKinds = {{
    {"InvalidArgument", false},
    {"Unauthenticated", false},
    {"PermissionDenied", false},
    {"NotFound", false},
    {"ResourceExhausted", true},
    {"Unavailable", true},
    {"Timeout", true},
    {"Cancelled", false},
    {"DataLoss", false},
    {"Internal", false},
    {"InvalidStatementHandle", false},
    {"NetworkError", true},
    {"SqlError", false},
}};

// Spelled out instead of using std::isalnum so the answer does not depend on the locale.
bool is_ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Length in bytes of a Unicode White_Space character starting at text[pos], or 0.
std::size_t whitespace_length(std::string_view text, std::size_t pos) {
  // Needs pos to be inside text. The cast matters where char is signed: bytes from 0x80 up would
  // otherwise be negative and fail the comparison with 0xE2.
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // substr stops at the end of text, so a sequence cut short there compares unequal and is not
  // read past.
  auto starts = [&](std::string_view seq) { return text.substr(pos, seq.size()) == seq; };
  if (starts("\xC2\x85") || starts("\xC2\xA0")) return 2;  // NEL, NBSP
  if (starts("\xE1\x9A\x80")) return 3;                   // OGHAM SPACE MARK
  if (c == 0xE2 && pos + 2 < text.size()) {
    const auto c1 = static_cast<unsigned char>(text[pos + 1]);
    const auto c2 = static_cast<unsigned char>(text[pos + 2]);
    // With lead bytes E2 80 these are U+2000 to U+200A, the line and paragraph separators U+2028
    // and U+2029, and the narrow no-break space U+202F.
    if (c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c1 == 0x81 && c2 == 0x9F) return 3;  // MEDIUM MATHEMATICAL SPACE
  }
  if (starts("\xE3\x80\x80")) return 3;  // IDEOGRAPHIC SPACE
  return 0;
}

}  // namespace

// A number outside the table, possible through a cast from an integer, reads as "Internal". The
// view points at static text and stays valid.
std::string_view kind_name(ErrorKind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  return index < kKinds.size() ? kKinds[index].name : std::string_view("Internal");
}

bool kind_default_retryable(ErrorKind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  return index < kKinds.size() && kKinds[index].retryable;
}

// Written by hand because unique_ptr cannot be copied. Copying the cause calls this constructor
// again, one level per link of the chain. A new field must be added here and in operator==.
Error::Error(const Error& other)
    : kind(other.kind),
      message(other.message),
      sql_state(other.sql_state),
      error_code(other.error_code),
      query_id(other.query_id),
      location(other.location),
      display_message(other.display_message),
      diagnostic_info(other.diagnostic_info),
      error_details_json(other.error_details_json),
      vendor_code(other.vendor_code),
      http_status(other.http_status),
      retryable(other.retryable),
      cause(other.cause ? std::make_unique<Error>(*other.cause) : nullptr) {}

Error& Error::operator=(const Error& other) {
  if (this != &other) {
    // The full copy is made before anything changes, so a throwing copy leaves this error intact.
    // It also makes assigning an error's own cause to it work, since the source is copied before
    // the old cause is released.
    Error copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// The retry flag follows from the kind chosen: 429, 503 and 504 give a retryable error. By range,
// 418 becomes InvalidArgument, while 500 and 302 become Internal.
Error Error::from_http_status(std::uint16_t status) {
  ErrorKind kind = ErrorKind::Internal;
  switch (status) {
    case 401: kind = ErrorKind::Unauthenticated; break;
    case 403: kind = ErrorKind::PermissionDenied; break;
    case 404: kind = ErrorKind::NotFound; break;
    case 429: kind = ErrorKind::ResourceExhausted; break;
    case 503: kind = ErrorKind::Unavailable; break;
    case 504: kind = ErrorKind::Timeout; break;
    default:
      kind = (status >= 400 && status <= 499) ? ErrorKind::InvalidArgument : ErrorKind::Internal;
  }
  Error error(kind);
  error.http_status = status;
  return error;
}

Error Error::context(std::string_view text) && {
  if (!message.empty()) message += "; ";
  message.append(text);
  // *this is an lvalue even in an && method; without the move, each link of a call chain would
  // copy the error and its causes. The same holds for the with_ methods.
  return std::move(*this);
}

Error Error::with_sql_state(std::string value) && {
  sql_state = std::move(value);
  return std::move(*this);
}

Error Error::with_error_code(std::string value) && {
  error_code = std::move(value);
  return std::move(*this);
}

Error Error::with_query_id(std::string value) && {
  query_id = std::move(value);
  return std::move(*this);
}

Error Error::with_location(std::string value) && {
  location = std::move(value);
  return std::move(*this);
}

Error Error::with_vendor_code(std::int32_t value) && {
  vendor_code = value;
  return std::move(*this);
}

Error Error::with_http_status(std::uint16_t value) && {
  http_status = value;
  return std::move(*this);
}

Error Error::with_retryable(bool value) && {
  retryable = value;
  return std::move(*this);
}

// Replaces an earlier cause. The new one brings its own chain along, and this error's kind and
// retry flag stay as they were.
Error Error::with_cause(Error new_cause) && {
  cause = std::make_unique<Error>(std::move(new_cause));
  return std::move(*this);
}

// The query id, HTTP status and cause are left out. NotFound with message "no table" and vendor
// code 7 gives "NotFound: no table [vendor 7]".
std::string Error::to_string() const {
  std::string out(kind_name(kind));
  out += ": ";
  out += message.empty() ? std::string_view("(no message)") : std::string_view(message);
  if (sql_state) out += " [SQLSTATE " + *sql_state + "]";
  if (error_code) out += " [error_code " + *error_code + "]";
  if (vendor_code) out += " [vendor " + std::to_string(*vendor_code) + "]";
  if (location) out += " (at " + *location + ")";
  return out;
}

bool Error::operator==(const Error& other) const {
  // Causes are compared by content, link by link; comparing the pointers would make an error
  // differ from its own copy.
  const bool causes_equal =
      (!cause && !other.cause) || (cause && other.cause && *cause == *other.cause);
  return kind == other.kind && message == other.message && sql_state == other.sql_state &&
         error_code == other.error_code && query_id == other.query_id && location == other.location &&
         display_message == other.display_message && diagnostic_info == other.diagnostic_info &&
         error_details_json == other.error_details_json && vendor_code == other.vendor_code &&
         http_status == other.http_status && retryable == other.retryable && causes_equal;
}

std::ostream& operator<<(std::ostream& os, const Error& error) { return os << error.to_string(); }

std::optional<std::string> extract_sqlstate_from_message(std::string_view message) {
  constexpr std::string_view kMarker = "SQLSTATE:";
  const auto at = message.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = message.substr(at + kMarker.size());
  std::size_t pos = 0;
  while (pos < rest.size()) {
    const std::size_t len = whitespace_length(rest, pos);
    if (len == 0) break;
    pos += len;
  }
  rest = rest.substr(pos);
  if (rest.size() < 5) return std::nullopt;
  for (std::size_t i = 0; i < 5; ++i) {
    if (!is_ascii_alnum(static_cast<unsigned char>(rest[i]))) return std::nullopt;
  }
  // Later characters are not checked: both "SQLSTATE: 42P01 x" and "SQLSTATE:42P019" give "42P01".
  // Letter case is kept.
  return std::string(rest.substr(0, 5));
}

}  // namespace quorvantel_sql_kernel::kernel_error
