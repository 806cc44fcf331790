#include "result_set/accessors/odbc_accessor.h"

namespace quorvantel::odbc::core {

void ThrowIfStatusNotOk(const columnar::Status& status) {
  if (!status.ok()) throw DriverException(status.message(), "HY000", 100);
}

void ThrowNullWithoutIndicator() { throw NullWithoutIndicatorException(); }

}  // namespace quorvantel::odbc::core
