// Columnar headers come before any ODBC header: sqltypes.h defines BOOL as a macro.
#include "columnar/type.h"

#include "result_set/kernel_result_set.h"
#include "result_set/kernel_result_set_metadata.h"
#include "statement/result_set_factory.h"

// Only the two factory functions live here, so a test that supplies its own doubles of them
// never links this object.
namespace quorvantel::odbc {

std::shared_ptr<core::ResultSet> MakeKernelResultSet(ArrowArrayStream stream, const TypeReportingOptions& options,
                                                     core::Diagnostics* statement_diagnostics) {
  std::shared_ptr<KernelResultSet> result_set;
  try {
    result_set = std::make_shared<KernelResultSet>(stream, options);
  } catch (...) {
    // The result set never took the stream over: close it here.
    if (stream.release != nullptr) stream.release(&stream);
    throw;
  }
  result_set->SetStatementDiagnostics(statement_diagnostics);
  return result_set;
}

std::shared_ptr<core::ResultSetMetadata> MakeKernelResultSetMetadata(std::shared_ptr<columnar::Schema> schema,
                                                                     const TypeReportingOptions& options) {
  return std::make_shared<KernelResultSetMetadata>(std::move(schema), options);
}

}  // namespace quorvantel::odbc
