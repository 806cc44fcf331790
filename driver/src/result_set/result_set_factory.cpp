// Columnar headers come before any ODBC header: sqltypes.h defines BOOL as a macro.
#include "columnar/c/bridge.h"
#include "columnar/type.h"

#include "quorvantel/odbc/core/driver_exception.h"
#include "result_set/kernel_result_set.h"
#include "result_set/kernel_result_set_metadata.h"
#include "statement/result_set_factory.h"

// Only the factory functions live here, so a test that supplies its own doubles of them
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

std::shared_ptr<core::ResultSet> MakeCatalogResultSet(core::Diagnostics* statement_diagnostics,
                                                      const ColumnDescriptor* descriptors, size_t count,
                                                      const char* label, ArrowArrayStream stream) {
  try {
    ArrowSchema c_schema{};
    if (stream.get_schema(&stream, &c_schema) != 0) {
      throw core::DriverException::General(std::string("Failed to get schema from ") + label + " stream");
    }
    auto schema = columnar::ImportSchema(&c_schema);
    if (!schema.ok()) throw core::DriverException::General("ImportSchema: " + schema.status().ToString());
    // Catalog columns are sized by their descriptors, never by the connection's options.
    auto metadata =
        std::make_shared<KernelResultSetMetadata>(std::move(*schema), descriptors, count, TypeReportingOptions{});
    auto result_set = std::make_shared<KernelResultSet>(stream, std::move(metadata));
    result_set->SetStatementDiagnostics(statement_diagnostics);
    return result_set;
  } catch (...) {
    // The result set never took the stream over: close it here.
    if (stream.release != nullptr) stream.release(&stream);
    throw;
  }
}

}  // namespace quorvantel::odbc
