#include "api/process_driver.h"

#include <mutex>

#include "quorvantel/odbc/driver_services.h"

namespace quorvantel::odbc::core {

std::shared_ptr<Driver> GetOrCreateProcessDriver() {
  // Never destroyed: the driver may still be referenced by handles while the process exits.
  static std::mutex* mutex = new std::mutex();
  static std::shared_ptr<Driver>* driver = new std::shared_ptr<Driver>();
  std::lock_guard<std::mutex> lock(*mutex);
  if (!*driver) *driver = quorvantel::odbc::CreateDriver();
  return *driver;
}

}  // namespace quorvantel::odbc::core
