/*
 * Connects the ODBC core to this driver's own classes by creating the driver object and its
 * connections, and forwards environment open and close events to the process-wide background
 * executor.
 */
#include "driver/kernel_driver.h"

#include "connection/kernel_connection.h"
#include "executor/background_executor.h"
#include "quorvantel/odbc/driver_services.h"

namespace quorvantel::odbc {

KernelDriver::KernelDriver() : diagnostics_("Quorvantel", "Quorvantel ODBC Driver", core::V_3) {}

std::shared_ptr<core::Connection> KernelDriver::CreateConnection(core::OdbcVersion version) {
  return std::make_shared<KernelConnection>(version);
}

// Each call builds a new object; nothing is cached here.
std::shared_ptr<core::Driver> CreateDriver() { return std::make_shared<KernelDriver>(); }

void BackgroundExecutorEnvironmentOpened() { BackgroundExecutor::Instance().EnvironmentOpened(); }

void BackgroundExecutorEnvironmentClosed(std::chrono::milliseconds bound) {
  BackgroundExecutor::Instance().EnvironmentClosed(bound);
}

}  // namespace quorvantel::odbc
