#include "quorvantel/odbc/core/driver_exception.h"
#include "statement/kernel_statement.h"

// Weak definitions of the catalog operations so the library links before the catalog module is part
// of it; that module's strong definitions replace them. Until then each reports that the function
// is not available rather than answering with an invented result.
namespace quorvantel::odbc {
namespace {

[[noreturn]] void ThrowCatalogUnavailable() {
  throw core::DriverException("Catalog functions are not available in this build of the driver", "HYC00", 100);
}

using Name = const std::string*;

}  // namespace

[[gnu::weak]] std::shared_ptr<core::ResultSet> KernelStatement::GetTables_V2(Name, Name, Name, Name) {
  ThrowCatalogUnavailable();
}
[[gnu::weak]] std::shared_ptr<core::ResultSet> KernelStatement::GetTables_V3(Name, Name, Name, Name) {
  ThrowCatalogUnavailable();
}
[[gnu::weak]] std::shared_ptr<core::ResultSet> KernelStatement::GetColumns_V2(Name, Name, Name, Name) {
  ThrowCatalogUnavailable();
}
[[gnu::weak]] std::shared_ptr<core::ResultSet> KernelStatement::GetColumns_V3(Name, Name, Name, Name) {
  ThrowCatalogUnavailable();
}
[[gnu::weak]] std::shared_ptr<core::ResultSet> KernelStatement::GetStatistics(Name, Name, Name, uint16_t, uint16_t) {
  ThrowCatalogUnavailable();
}
[[gnu::weak]] std::shared_ptr<core::ResultSet> KernelStatement::GetSpecialColumns(uint16_t, Name, Name, Name, uint16_t,
                                                                                  uint16_t) {
  ThrowCatalogUnavailable();
}
[[gnu::weak]] std::shared_ptr<core::ResultSet> KernelStatement::GetProcedureColumns(Name, Name, Name, Name) {
  ThrowCatalogUnavailable();
}
[[gnu::weak]] std::shared_ptr<core::ResultSet> KernelStatement::GetTablePrivileges(Name, Name, Name) {
  ThrowCatalogUnavailable();
}
[[gnu::weak]] std::shared_ptr<core::ResultSet> KernelStatement::GetColumnPrivileges(Name, Name, Name, Name) {
  ThrowCatalogUnavailable();
}
[[gnu::weak]] std::shared_ptr<core::ResultSet> KernelStatement::GetProcedures(Name, Name, Name) {
  ThrowCatalogUnavailable();
}
[[gnu::weak]] std::shared_ptr<core::ResultSet> KernelStatement::GetPrimaryKeys(Name, Name, Name) {
  ThrowCatalogUnavailable();
}
[[gnu::weak]] std::shared_ptr<core::ResultSet> KernelStatement::GetForeignKeys(Name, Name, Name, Name, Name, Name) {
  ThrowCatalogUnavailable();
}

}  // namespace quorvantel::odbc
