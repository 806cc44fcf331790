#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kernel_error/error.h"
#include "types/sea/statement_response.h"

namespace quorvantel_sql_kernel::statement {

// Where a submitted statement stands; the kind numbers are the C interface's status kinds.
class StatementStatus {
 public:
  enum class Kind : std::uint8_t { Pending = 0, Running = 1, Succeeded = 2, Failed = 3, Canceled = 4, Closed = 5 };

  static StatementStatus of(Kind kind) { return StatementStatus(kind, std::nullopt); }
  static StatementStatus failed(kernel_error::Error error) { return StatementStatus(Kind::Failed, std::move(error)); }

  // The service's status mapped to a kind; FAILED carries a SqlError built from the status.
  static StatementStatus from_sea_status(const std::string& statement_id, const types::sea::StatementStatus& status);

  Kind kind() const { return kind_; }
  bool is_terminal() const { return kind_ >= Kind::Succeeded; }
  const std::optional<kernel_error::Error>& error() const { return error_; }

 private:
  StatementStatus(Kind kind, std::optional<kernel_error::Error> error) : kind_(kind), error_(std::move(error)) {}
  Kind kind_;
  std::optional<kernel_error::Error> error_;
};

// The SqlError of a FAILED status: the service's message (or "Unknown error"), the statement id as
// query id, its SQLSTATE, error code and service texts.
kernel_error::Error sql_error_from_status(const std::string& statement_id, const types::sea::StatementStatus& status);

}  // namespace quorvantel_sql_kernel::statement
