// Columnar headers come before any ODBC header: sqltypes.h defines BOOL as a macro.
#include "columnar/c/abi.h"

#include "catalog/catalog_columns.h"
#include "catalog/type_info.h"
#include "statement/kernel_statement.h"
#include "statement/result_set_factory.h"
#include "util/log_internal.h"

// The catalog operations of the driver statement: argument rules, one kernel catalog call each,
// and the reshaping of its answer into the ODBC result columns.
namespace quorvantel::odbc {

std::shared_ptr<core::ResultSet> KernelStatement::GetTypeInfo_V2(int16_t data_type) {
  return GetTypeInfo_V3(data_type);
}

// Answered from the driver's own type table: no session is needed.
std::shared_ptr<core::ResultSet> KernelStatement::GetTypeInfo_V3(int16_t data_type) {
  LogDriver(DEBUG, "GetTypeInfo: data_type=", data_type);
  return MakeCatalogResultSet(kTypeInfoDescriptors, kTypeInfoDescriptorCount, "type info", BuildTypeInfo(data_type));
}

}  // namespace quorvantel::odbc
