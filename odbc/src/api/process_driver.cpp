#include "api/process_driver.h"

#include <mutex>

#include "handles/odbc_environment.h"
#include "quorvantel/odbc/driver_services.h"

namespace quorvantel::odbc::core {

std::shared_ptr<Driver> GetOrCreateProcessDriver() {
  // Never destroyed: the driver may still be referenced by handles while the process exits. Made
  // under the environments' lock, which fork() holds, so that a child can always make environments.
  static std::shared_ptr<Driver>* driver = new std::shared_ptr<Driver>();
  std::lock_guard<std::mutex> lock(ODBC::ODBCEnvironment::SharedMutex());
  if (!*driver) *driver = quorvantel::odbc::CreateDriver();
  return *driver;
}

}  // namespace quorvantel::odbc::core
