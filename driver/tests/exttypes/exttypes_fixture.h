#pragma once

// Shared helpers for the extended-type accessor tests: read one cell as text, expect a driver error.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "columnar/testing/gtest_util.h"
#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/odbc_headers.h"
#include "quorvantel/odbc/wide_text.h"
#include "result_set/create_accessor.h"

namespace exttypes_fixture {

using quorvantel::odbc::core::DriverException;

inline quorvantel::odbc::core::Diagnostics MakeDiagnostics() {
  return quorvantel::odbc::core::Diagnostics("Quorvantel", "Quorvantel ODBC Driver", quorvantel::odbc::core::V_3);
}

// The text of one cell read as SQL_C_CHAR or SQL_C_WCHAR through the dispatch (wide text back in
// UTF-8), or "<NULL>".
inline std::string TextCell(const std::shared_ptr<columnar::Array>& column, int64_t row, SQLSMALLINT c_type) {
  auto accessor = quorvantel::odbc::CreateAccessor(column, c_type);
  std::string buffer(8192 * 4, '\0');
  int64_t indicator = 0;
  int64_t offset = 0;
  quorvantel::odbc::core::ColumnBinding binding{buffer.data(), &indicator, buffer.size(),
                                                static_cast<quorvantel::odbc::core::CDataType>(c_type), 0, 0};
  auto diagnostics = MakeDiagnostics();
  accessor->GetColumnarData(&binding, row, 1, offset, true, diagnostics, nullptr);
  if (indicator == SQL_NULL_DATA) return "<NULL>";
  if (c_type == SQL_C_CHAR) return buffer.substr(0, static_cast<size_t>(indicator));
  return ODBC::SqlWcharToString(reinterpret_cast<const SQLWCHAR*>(buffer.data()),
                                static_cast<int32_t>(indicator / quorvantel::odbc::core::GetSqlWCharSize()));
}

inline std::string CharCell(const std::shared_ptr<columnar::Array>& column, int64_t row) {
  return TextCell(column, row, SQL_C_CHAR);
}

inline std::string WideCell(const std::shared_ptr<columnar::Array>& column, int64_t row) {
  return TextCell(column, row, SQL_C_WCHAR);
}

// Runs the call and checks that it fails with a driver error of this state whose message starts
// with the given text.
inline void ExpectDriverError(const std::function<void()>& call, const std::string& sql_state,
                              const std::string& message_prefix) {
  try {
    call();
    ADD_FAILURE() << "expected " << sql_state << ": " << message_prefix;
  } catch (const DriverException& e) {
    EXPECT_EQ(e.GetSqlState(), sql_state) << e.GetMessageText();
    EXPECT_EQ(e.GetMessageText().substr(0, message_prefix.size()), message_prefix);
  }
}

}  // namespace exttypes_fixture
