#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "columnar/type.h"
#include "quorvantel/odbc/core/odbc_types.h"

namespace quorvantel::odbc::core::util {

// Translations between ODBC SQL type codes, ODBC C type codes and columnar types. Unknown codes
// throw DriverException (HY000).
std::string GetTypeNameFromSqlDataType(int16_t sql_type);
std::optional<int16_t> GetRadixFromSqlDataType(SqlDataType sql_type);
SqlDataType GetNonConciseDataType(SqlDataType sql_type);
std::optional<int16_t> GetSqlDateTimeSubCode(SqlDataType sql_type);
columnar::Type::type ConvertCToArrowType(CDataType c_type);
std::shared_ptr<columnar::DataType> GetDefaultDataTypeForTypeId(columnar::Type::type type_id);
int32_t GetDecimalTypePrecision(const std::shared_ptr<columnar::DataType>& type);
int32_t GetDecimalTypeScale(const std::shared_ptr<columnar::DataType>& type);

}  // namespace quorvantel::odbc::core::util
