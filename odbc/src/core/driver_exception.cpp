/*
 * Builds the exceptions that carry an ODBC failure as message, SQLSTATE and native error code.
 * Each named factory fixes the SQLSTATE for one kind of failure, and Diagnostics::AddError later
 * reads the three values back to make a record. The two derived classes adjust or fix these values
 * before passing them to the base constructor.
 */
#include "quorvantel/odbc/core/driver_exception.h"

#include <utility>

namespace quorvantel::odbc::core {

DriverException::DriverException(std::string message, std::string sql_state, int32_t native_error)
    : message_(std::move(message)), sql_state_(std::move(sql_state)), native_error_(native_error) {}

// With two values given, the native error takes the constructor's default. States keep their HY
// form here, because Diagnostics rewrites them for a V_2 application.
DriverException DriverException::General(std::string message) { return {std::move(message), "HY000"}; }
DriverException DriverException::InvalidLength(std::string message) { return {std::move(message), "HY090"}; }
DriverException DriverException::InvalidAttributeValue(std::string message) { return {std::move(message), "HY024"}; }
DriverException DriverException::InvalidAttribute(std::string message) { return {std::move(message), "HY092"}; }
DriverException DriverException::OptionalFeature(std::string message) { return {std::move(message), "HYC00"}; }
DriverException DriverException::FunctionSequence(std::string message) { return {std::move(message), "HY010"}; }
DriverException DriverException::NullPointer(std::string message) { return {std::move(message), "HY009"}; }
DriverException DriverException::InvalidDescriptorIndex(std::string message) { return {std::move(message), "07009"}; }
DriverException DriverException::InvalidDescriptorField(std::string message) { return {std::move(message), "HY091"}; }
DriverException DriverException::InvalidDescriptorUse(std::string message) { return {std::move(message), "HY017"}; }
DriverException DriverException::InvalidCursorState(std::string message) { return {std::move(message), "24000"}; }
DriverException DriverException::ConnectionNotOpen(std::string message) { return {std::move(message), "08003"}; }
DriverException DriverException::Cancelled(std::string message) { return {std::move(message), "HY008"}; }

// The pointer refers to this exception's own message_, so it is valid only while that object
// lives.
const char* DriverException::what() const noexcept { return message_.c_str(); }

// The appended hint starts with its own full stop, so pass a message that does not end in one.
CommunicationException::CommunicationException(std::string message, std::string sql_state, int32_t native_error)
    : DriverException(message + ". Please ensure your encryption settings match the server.", std::move(sql_state),
                      native_error) {}

NullWithoutIndicatorException::NullWithoutIndicatorException()
    : DriverException("Indicator variable required but not supplied", "22002", kNativeError) {}

}  // namespace quorvantel::odbc::core
