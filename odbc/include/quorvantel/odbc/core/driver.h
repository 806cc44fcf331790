/*
 * Abstract interface through which callers obtain connections, each made for a given ODBC version,
 * and reach the driver object's own diagnostics.
 */
#pragma once

#include <memory>
#include <string>

#include "quorvantel/odbc/core/connection.h"
#include "quorvantel/odbc/core/odbc_types.h"

namespace quorvantel::odbc::core {

class Diagnostics;

// The process-wide driver object that makes connections.
class Driver {
 public:
  virtual ~Driver() = default;

  virtual std::shared_ptr<Connection> CreateConnection(OdbcVersion version) = 0;
  virtual Diagnostics& GetDiagnostics() = 0;
  // Text, separate from the OdbcVersion given to CreateConnection.
  virtual void SetVersion(std::string version) = 0;
  virtual void RegisterLog() = 0;
};

}  // namespace quorvantel::odbc::core
