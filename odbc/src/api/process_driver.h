#pragma once

#include <memory>

#include "quorvantel/odbc/core/driver.h"

namespace quorvantel::odbc::core {

// The one driver object of the process, made by the first environment allocation and kept until
// the process ends. A failed creation is tried again by the next allocation.
std::shared_ptr<Driver> GetOrCreateProcessDriver();

}  // namespace quorvantel::odbc::core
