#include "quorvantel/odbc/core/driver_exception.h"

#include <utility>

namespace quorvantel::odbc::core {

DriverException::DriverException(std::string message, std::string sql_state, int32_t native_error)
    : message_(std::move(message)), sql_state_(std::move(sql_state)), native_error_(native_error) {}

const char* DriverException::what() const noexcept { return message_.c_str(); }

CommunicationException::CommunicationException(std::string message, std::string sql_state, int32_t native_error)
    : DriverException(message + ". Please ensure your encryption settings match the server.", std::move(sql_state),
                      native_error) {}

NullWithoutIndicatorException::NullWithoutIndicatorException()
    : DriverException("Indicator variable required but not supplied", "22002", 100) {}

}  // namespace quorvantel::odbc::core
