/*
 * Keeps one error record per thread and turns errors into the status codes the exports return. A
 * failing call stores its error here and returns the matching status; the same thread then reads
 * the details back through read_last_error. Text is capped and converted for C before it is
 * stored, so reading needs no allocation.
 */
#include "c_abi/last_error.h"

#include <optional>

#include "util/text/text_rules.h"
#include "util/text/utf8.h"

namespace quorvantel_sql_kernel::c_abi {

using util::to_cstring_lossy;

namespace {

struct LastError {
  std::optional<std::string> message;
  std::optional<std::string> sql_state;
  std::optional<std::string> query_id;
  std::int32_t vendor_code = 0;
  std::uint16_t http_status = 0;
  std::optional<kernel_error::ErrorKind> kind;
  bool retryable = false;
};

thread_local LastError tls_last_error;

// Every message the host receives stays well inside what its diagnostics can count (a 16-bit length
// in ODBC), whatever a server or a lower layer put into it.
constexpr std::size_t kMaxMessageBytes = 16384;
constexpr std::size_t kMaxErrorCodeBytes = 256;

}  // namespace

void clear_last_error() noexcept {
  LastError& slot = tls_last_error;
  // An empty slot is left as it is, which makes clearing cheap when nothing failed before.
  if (!slot.kind && !slot.message) return;
  slot = LastError{};
}

void store_last_error(kernel_error::Error error) noexcept {
  try {
    // Message and service code are capped separately, so a very long message cannot crowd out the
    // code appended after it.
    std::string message = util::cap_text(error.message, kMaxMessageBytes);
    if (error.error_code) {
      if (!message.empty()) message += "; ";
      message += "error_code=" + util::cap_text(*error.error_code, kMaxErrorCodeBytes);
    }
    // Filled aside and moved in at the end, so a throw halfway does not leave a mix of old and new
    // fields.
    LastError next;
    next.message = to_cstring_lossy(message);
    if (error.sql_state) next.sql_state = to_cstring_lossy(*error.sql_state);
    if (error.query_id) next.query_id = to_cstring_lossy(*error.query_id);
    next.vendor_code = error.vendor_code.value_or(0);
    next.http_status = error.http_status.value_or(0);
    next.kind = error.kind;
    next.retryable = error.retryable;
    tls_last_error = std::move(next);
  } catch (...) {
    // Out of memory while recording: keep at least the kind so the status is explained.
    tls_last_error = LastError{};
    tls_last_error.kind = error.kind;
  }
}

KernelStatusCode set_last_error(kernel_error::Error error) noexcept {
  // Read before the error is moved away on the next line.
  const auto kind = error.kind;
  store_last_error(std::move(error));
  return status_of(kind);
}

KernelStatusCode invalid_argument_status(std::string_view message) noexcept {
  try {
    return set_last_error(kernel_error::Error::invalid_argument().context(message));
  } catch (...) {
    return set_last_error(kernel_error::Error::invalid_argument());
  }
}

bool read_last_error(kernel_last_error_t* out) noexcept {
  if (out == nullptr) return false;
  const LastError& slot = tls_last_error;
  if (!slot.kind) return false;
  // Same shift as status_of: InvalidArgument is 0 and is reported as 1.
  out->code = static_cast<std::int32_t>(static_cast<int>(*slot.kind) + 1);
  // The pointers borrow the slot's strings and stay good until this thread's slot is cleared or
  // overwritten. A missing message reads as an empty string, while a missing state or query id
  // reads as NULL.
  out->message = slot.message ? slot.message->c_str() : "";
  out->sql_state = slot.sql_state ? slot.sql_state->c_str() : nullptr;
  out->vendor_code = slot.vendor_code;
  out->http_status = slot.http_status;
  out->retryable = slot.retryable ? 1 : 0;
  out->query_id = slot.query_id ? slot.query_id->c_str() : nullptr;
  return true;
}

}  // namespace quorvantel_sql_kernel::c_abi
