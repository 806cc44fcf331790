/*
 * Turns a failed kernel status into the exception the driver reports. A SQLSTATE from the kernel's
 * last error comes first and is translated if the table lists it; without one, the status code
 * picks a more general state. CheckKernel joins both ways and throws, while the Arrow stream
 * adapter calls the same two mappings and stores the result instead.
 */
#include "kernel/kernel_status.h"

#include <unordered_map>

#include "quorvantel/odbc/core/driver_exception.h"

namespace quorvantel::odbc {

std::string MapToOdbcSqlState(const std::string& sql_state) {
  static const std::unordered_map<std::string, std::string> kServerToOdbc = {
      {"42P01", "42S02"}, {"42P07", "42S01"}, {"42703", "42S22"}, {"42701", "42S21"},
      {"42P06", "42S12"}, {"22P02", "22018"}, {"22P03", "22003"}, {"22P05", "22018"},
  };
  const auto it = kServerToOdbc.find(sql_state);
  // 42P01 becomes 42S02, while a state outside the table, such as 22012, passes through as it is.
  return it == kServerToOdbc.end() ? sql_state : it->second;
}

std::string KernelStatusToSqlState(KernelStatusCode status) {
  switch (static_cast<int>(status)) {
    case KERNEL_STATUS_INVALID_ARGUMENT:
      return "HY009";
    case KERNEL_STATUS_UNAUTHENTICATED:
      return "28000";
    case KERNEL_STATUS_PERMISSION_DENIED:
      return "42501";
    case KERNEL_STATUS_NOT_FOUND:
      return "42S02";
    // The link to the service failed on an open connection; connecting reports its own 08001.
    case KERNEL_STATUS_RESOURCE_EXHAUSTED:
    case KERNEL_STATUS_UNAVAILABLE:
    case KERNEL_STATUS_NETWORK_ERROR:
      return "08S01";
    case KERNEL_STATUS_TIMEOUT:
      return "HYT00";
    case KERNEL_STATUS_CANCELLED:
      return "HY008";
    case KERNEL_STATUS_INVALID_STATEMENT_HANDLE:
      return "HY010";
    default:
      return "HY000";
  }
}

void CheckKernel(KernelStatusCode status, const std::string& context) {
  if (status == KERNEL_STATUS_SUCCESS) return;
  kernel_last_error_t error{};
  const bool have = kernel_get_last_error(&error);
  // With context "execute" and kernel text "no such table" the message is "execute: no such
  // table"; without kernel text it is the context alone.
  std::string message = context;
  if (have && error.message != nullptr && error.message[0] != '\0') {
    message += ": ";
    message += error.message;
  }
  const std::string sql_state = have && error.sql_state != nullptr && error.sql_state[0] != '\0'
                                    ? MapToOdbcSqlState(error.sql_state)
                                    : KernelStatusToSqlState(status);
  const int32_t native_error = have && error.vendor_code != 0 ? error.vendor_code : 100;
  throw core::DriverException(std::move(message), sql_state, native_error);
}

}  // namespace quorvantel::odbc
