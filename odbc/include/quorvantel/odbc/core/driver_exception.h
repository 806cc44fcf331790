#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace quorvantel::odbc::core {

// The one way failures travel inside the ODBC half; entry points turn it into a diagnostic record.
class DriverException : public std::exception {
 public:
  DriverException(std::string message, std::string sql_state = "HY000", int32_t native_error = 100);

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
  CommunicationException(std::string message, std::string sql_state = "08S01", int32_t native_error = 100);
};

// A NULL value met a bound column without an indicator pointer.
class NullWithoutIndicatorException : public DriverException {
 public:
  NullWithoutIndicatorException();
};

}  // namespace quorvantel::odbc::core
