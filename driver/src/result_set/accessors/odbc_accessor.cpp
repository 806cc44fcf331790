/*
 * Turns failed statuses and unreportable NULLs into driver exceptions, out of line from the
 * accessor templates.
 */
#include "result_set/accessors/odbc_accessor.h"

namespace quorvantel::odbc::core {

void ThrowIfStatusNotOk(const columnar::Status& status) {
  if (!status.ok()) throw DriverException::General(status.message());
}

void ThrowNullWithoutIndicator() { throw NullWithoutIndicatorException(); }

}  // namespace quorvantel::odbc::core
