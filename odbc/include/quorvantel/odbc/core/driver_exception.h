#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace quorvantel::odbc::core {

// The one way failures travel inside the ODBC half; entry points turn it into a diagnostic record.
// The named factories cover the SQLSTATEs that recur; their default texts are the ones most call
// sites use.
class DriverException : public std::exception {
 public:
  static constexpr int32_t kDefaultNativeError = 100;

  DriverException(std::string message, std::string sql_state = "HY000", int32_t native_error = kDefaultNativeError);

  // HY000
  static DriverException General(std::string message);
  // HY090
  static DriverException InvalidLength(std::string message = "Invalid string or buffer length");
  // HY024
  static DriverException InvalidAttributeValue(std::string message);
  // HY092
  static DriverException InvalidAttribute(std::string message = "Invalid attribute");
  // HYC00
  static DriverException OptionalFeature(std::string message = "Optional feature not supported.");
  // HY010
  static DriverException FunctionSequence(std::string message = "Function sequence error");
  // HY009
  static DriverException NullPointer(std::string message = "Invalid use of null pointer");
  // 07009
  static DriverException InvalidDescriptorIndex(std::string message = "Invalid descriptor index");
  // HY091
  static DriverException InvalidDescriptorField(std::string message = "Invalid descriptor field");
  // HY017
  static DriverException InvalidDescriptorUse(std::string message);
  // 24000
  static DriverException InvalidCursorState(std::string message = "Invalid cursor state");
  // 08003
  static DriverException ConnectionNotOpen(std::string message = "Connection not open");
  // HY008
  static DriverException Cancelled(std::string message = "Operation cancelled");

  const char* what() const noexcept override;
  const std::string& GetMessageText() const noexcept { return message_; }
  const std::string& GetSqlState() const noexcept { return sql_state_; }
  int32_t GetNativeError() const noexcept { return native_error_; }

 private:
  std::string message_;
  std::string sql_state_;
  int32_t native_error_;
};

class AuthenticationException : public DriverException {
 public:
  using DriverException::DriverException;
};

// Appends a hint about encryption settings to the message.
class CommunicationException : public DriverException {
 public:
  CommunicationException(std::string message, std::string sql_state = "08S01",
                         int32_t native_error = kDefaultNativeError);
};

// A NULL value met a bound column without an indicator pointer. Its own native error sets it
// apart from the driver's other errors.
class NullWithoutIndicatorException : public DriverException {
 public:
  static constexpr int32_t kNativeError = 1000200;

  NullWithoutIndicatorException();
};

}  // namespace quorvantel::odbc::core
