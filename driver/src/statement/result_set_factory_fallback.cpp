// Columnar headers come before any ODBC header: sqltypes.h defines BOOL as a macro.
#include "columnar/type.h"

#include "quorvantel/odbc/core/driver_exception.h"
#include "statement/result_set_factory.h"

// Weak definitions so the library links before the result-set module is part of it; that module's
// strong definitions replace them.
namespace quorvantel::odbc {

[[gnu::weak]] std::shared_ptr<core::ResultSet> MakeKernelResultSet(ArrowArrayStream stream,
                                                                   const TypeReportingOptions&, core::Diagnostics*) {
  if (stream.release != nullptr) stream.release(&stream);
  throw core::DriverException("Result sets are not available in this build of the driver", "HYC00", 100);
}

[[gnu::weak]] std::shared_ptr<core::ResultSetMetadata> MakeKernelResultSetMetadata(std::shared_ptr<columnar::Schema>,
                                                                                   const TypeReportingOptions&) {
  throw core::DriverException("Result metadata is not available in this build of the driver", "HYC00", 100);
}

}  // namespace quorvantel::odbc
