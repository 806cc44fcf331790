/*
 * Turns the shared flag into a Result, so callers can pass the error on.
 */
#include "statement/validity.h"

namespace quorvantel_sql_kernel::statement {

kernel_error::Result<void> ValidityFlag::check() const {
  if (is_valid()) return {};
  return kernel_error::Error::invalid_statement_handle().context(kInvalidatedHandleMessage);
}

}  // namespace quorvantel_sql_kernel::statement
