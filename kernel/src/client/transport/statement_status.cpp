/*
 * Turns the service's statement status into the kernel's own status kind, and a failed status into
 * a SqlError. from_sea_status() picks the kind and calls sql_error_from_status() only for a
 * failure, so the other kinds carry no error.
 */
#include "client/transport/statement_status.h"

namespace quorvantel_sql_kernel::statement {

using kernel_error::Error;
using types::sea::StatementState;

Error sql_error_from_status(const std::string& statement_id, const types::sea::StatementStatus& status) {
  const bool has_message = status.error && status.error->message;
  Error error = Error::sql_error().context(has_message ? *status.error->message : std::string("Unknown error"));
  error = std::move(error).with_query_id(statement_id);
  // The status's own SQLSTATE wins when it has exactly five characters. One of four characters, or
  // none, falls through to a search of the message, and if that finds nothing the error gets no
  // SQLSTATE here.
  if (status.sql_state && status.sql_state->size() == 5) {
    error = std::move(error).with_sql_state(*status.sql_state);
  } else if (has_message) {
    if (auto extracted = kernel_error::extract_sqlstate_from_message(*status.error->message)) {
      error = std::move(error).with_sql_state(*extracted);
    }
  }
  if (status.error && status.error->error_code && !status.error->error_code->empty()) {
    error = std::move(error).with_error_code(*status.error->error_code);
  }
  return std::move(error).with_service_details(status);
}

StatementStatus StatementStatus::from_sea_status(const std::string& statement_id,
                                                 const types::sea::StatementStatus& status) {
  switch (status.state) {
    case StatementState::Pending:
      return of(Kind::Pending);
    case StatementState::Running:
      return of(Kind::Running);
    case StatementState::Succeeded:
      return of(Kind::Succeeded);
    case StatementState::Failed:
      return failed(sql_error_from_status(statement_id, status));
    case StatementState::Canceled:
      return of(Kind::Canceled);
    case StatementState::Closed:
      return of(Kind::Closed);
  }
  // Reached only by a value outside the enumerators. Pending is not terminal, so such a statement
  // is not taken for finished.
  return of(Kind::Pending);
}

}  // namespace quorvantel_sql_kernel::statement
