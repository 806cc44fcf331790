#pragma once

#include <memory>
#include <string>

#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/driver.h"

namespace quorvantel::odbc {

// The process-wide driver object. It owns no connections: each belongs to its connection handle.
class KernelDriver : public core::Driver {
 public:
  KernelDriver();
  ~KernelDriver() override = default;

  std::shared_ptr<core::Connection> CreateConnection(core::OdbcVersion version) override;
  core::Diagnostics& GetDiagnostics() override { return diagnostics_; }
  void SetVersion(std::string version) override { version_ = std::move(version); }
  // Logging is set up per connection.
  void RegisterLog() override {}

 private:
  core::Diagnostics diagnostics_;
  std::string version_;
};

}  // namespace quorvantel::odbc
